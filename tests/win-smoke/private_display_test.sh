#!/usr/bin/env bash
# The displays our scripts start for Wine (the tests', the main job's, wine-run's own when no display
# is set) offer no shared-memory images, with which Wine and libX11 1.8.4 can deadlock the viewer.
# Usage: private_display_test.sh SCRIPTS_DIR
set -euo pipefail
scripts=$1
source "$scripts/xvfb.sh"
file=$(mktemp)
trap 'vor_xvfb_stop "$file"' EXIT
unset DISPLAY
vor_xvfb_start "$file"
extensions=$(xdpyinfo -queryExtensions)
grep -q "XTEST" <<<"$extensions" || { echo "FAIL: xdpyinfo listed no extensions"; exit 1; }
if grep -q "MIT-SHM" <<<"$extensions"; then
  echo "FAIL: the display $DISPLAY offers MIT-SHM"
  exit 1
fi
echo "PASS: $DISPLAY without MIT-SHM"
