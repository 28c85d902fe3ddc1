#!/usr/bin/env bash
# Vorlane.exe run as a user runs it, under Wine on the test Xvfb: the window over the whole screen
# with its title bar and the grid, a second start refused, the relay answering on 5001-5003, and a
# close with "X" that frees the ports and leaves the monitor in the registry and the view sources in
# the Documents folder. Screenshots of the X server are read with ImageMagick.
# Usage: vorlane_run.sh <win bin> <native bin> <wine-run>
set -uo pipefail
win=$1 native=$2 wine_run=$3
root=$(cd "$(dirname "$wine_run")/.." && pwd)
source "$root/scripts/wine-env.sh"
source "$root/scripts/xvfb.sh"
[ -n "${DISPLAY:-}" ] || vor_xvfb_ensure "$WINEPREFIX.display"
"$wine_run" cmd /c exit >/dev/null 2>&1 </dev/null  # the prefix exists from here on

tmp=$(mktemp -d)
pids=()
failures=0
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

docs="$WINEPREFIX/drive_c/users/$(id -un)/Documents"
config="$docs/Vorlane"

# px <png> <x> <y>: "r,g,b" of one pixel.
px() { convert "$1" -format '%[fx:int(255*p{'"$2,$3"'}.r+.5)],%[fx:int(255*p{'"$2,$3"'}.g+.5)],%[fx:int(255*p{'"$2,$3"'}.b+.5)]' info:; }
# near <rgb> <r> <g> <b> <tolerance>
near() {
  local IFS=, a
  read -r -a a <<<"$1"
  for i in 0 1 2; do
    local want=$(($2)) d
    [ "$i" -eq 1 ] && want=$3
    [ "$i" -eq 2 ] && want=$4
    d=$((a[i] - want))
    [ "${d#-}" -le "$5" ] || return 1
  done
}
# expect_px <png> <x> <y> <r> <g> <b> <tolerance> <what>
expect_px() {
  local got
  got=$(px "$1" "$2" "$3")
  if near "$got" "$4" "$5" "$6" "$7"; then ok "$8"; else fail "$8: pixel $2,$3 is $got, expected $4,$5,$6"; fi
}
# wait_for <seconds> <command...>: true once the command succeeds.
wait_for() {
  local limit=$(($(date +%s) + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$limit" ] || return 1
    sleep 0.2
  done
}
window_of() { xdotool search --name "^$1\$" 2>/dev/null | head -n 1; }
log_has() { grep -q "$2" "$1"; }
# relay_answers <port>: a controller's VISCA command gets 90 40 FF and 90 50 FF back.
relay_answers() {
  python3 - "$1" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(5)
s.sendto(bytes.fromhex("8101060105050103FF"), ("127.0.0.1", int(sys.argv[1])))
got = [s.recvfrom(64)[0].hex() for _ in range(2)]
sys.exit(0 if got == ["9040ff", "9050ff"] else 1)
EOF
}
port_free() {
  python3 - "$1" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
try:
    s.bind(("0.0.0.0", int(sys.argv[1])))
except OSError:
    sys.exit(1)
EOF
}
# start_viewer <folder> <log>: Vorlane.exe from that folder; sets viewer_pid.
start_viewer() {
  (cd "$1" && WINEDEBUG=-all,err+module,warn+debugstr exec "$wine_run" ./Vorlane.exe) >"$2" 2>&1 &
  viewer_pid=$!
  pids+=("$viewer_pid")
}
# close_viewer <what>: clicks "X" in the title bar and waits for the process to end.
close_viewer() {
  local win_id start
  win_id=$(window_of Tessaview)
  xdotool mousemove --sync 1904 16 click 1
  start=$(date +%s)
  if wait_for 15 bash -c "! kill -0 $viewer_pid"; then
    local took=$(($(date +%s) - start))
    if [ "$took" -le 5 ]; then ok "$1: closed by X in ${took}s"; else fail "$1: close took ${took}s"; fi
  else
    fail "$1: still running 15 s after X"
    kill "$viewer_pid" 2>/dev/null
  fi
}

# --- 1. The empty grid ---------------------------------------------------------------------------
rm -rf "$config"
"$VOR_WINE" reg delete 'HKCU\SOFTWARE\Vorlane' /f >/dev/null 2>&1 </dev/null
start_viewer "$win" "$tmp/viewer1.log"
if ! wait_for 60 log_has "$tmp/viewer1.log" "View grid: 1920x1080"; then
  fail "the viewer did not start its grid"; cat "$tmp/viewer1.log"; exit 1
fi
# The pointer at the top of the view area shows the title bar of the maximised window.
xdotool mousemove --sync 960 40 mousemove --sync 960 10
# shot <png>: a screenshot once the grid's first frames are on the screen (a silver line between
# the first two columns).
shot() {
  local limit=$(($(date +%s) + 30))
  while :; do
    import -window root "$1"
    near "$(px "$1" 479 600)" 192 192 192 8 && return 0
    [ "$(date +%s)" -lt "$limit" ] || return 1
    sleep 0.5
  done
}
shot "$tmp/grid.png"
mkdir -p "$win/saved"
cp "$tmp/grid.png" "$win/saved/vorlane-grid.png"
expect_px "$tmp/grid.png" 300 16 0 0 0 0 "title bar black"
expect_px "$tmp/grid.png" 300 32 240 250 255 0 "1-pixel line below the title bar"
expect_px "$tmp/grid.png" 479 600 192 192 192 8 "silver line between columns"
expect_px "$tmp/grid.png" 1700 950 0 0 0 8 "cells black"
expect_px "$tmp/grid.png" 3 150 127 127 127 12 "selection ring on view 0"
expect_px "$tmp/grid.png" 484 150 0 0 0 8 "no ring on view 1"
title_text=$(convert "$tmp/grid.png" -crop 80x20+8+6 -format '%[fx:maxima.r]' info:)
[ "$title_text" != "0" ] && ok "title text drawn" || fail "no title text"

# --- 2. A second start is refused while the first runs on ----------------------------------------
(cd "$win" && exec "$wine_run" ./Vorlane.exe) >"$tmp/viewer2.log" 2>&1 &
second=$!
pids+=("$second")
if wait_for 30 window_of Vorlane; then
  box=$(window_of Vorlane)
  import -window root "$tmp/second.png"
  # Return on the box's button (again while the box is still coming up).
  answer_box() {
    for id in $(xdotool search --name '^Vorlane$'); do xdotool windowfocus "$id" key Return; done
    sleep 0.5
    ! kill -0 "$second"
  }
  if wait_for 20 answer_box; then ok "second start shows its message and ends"; else fail "second start still runs"; fi
else
  fail "no \"Process already exists...\" box"
fi
kill -0 "$viewer_pid" 2>/dev/null && ok "first instance runs on" || fail "first instance ended"

# --- 3. The relay ----------------------------------------------------------------------------------
for port in 5001 5002 5003; do
  relay_answers "$port" && ok "relay answers on $port" || fail "no relay answer on $port"
done

# --- 4. Close with X -------------------------------------------------------------------------------
close_viewer "empty grid"
for port in 5001 5002 5003; do
  port_free "$port" && ok "port $port free" || fail "port $port still bound"
done
monnum=$("$VOR_WINE" reg query 'HKCU\SOFTWARE\Vorlane' /v MonNumS 2>/dev/null </dev/null | tr -d '\r' | awk '/MonNumS/ {print $3}')
[ "$monnum" = "0" ] && ok "MonNumS 0" || fail "MonNumS is '$monnum'"
if [ -f "$config/ViewSources.txt" ] && [ "$(wc -l <"$config/ViewSources.txt")" -eq 32 ]; then
  ok "ViewSources.txt written"
else
  fail "no ViewSources.txt of 32 lines"
fi

# --- 5. Without the NDI runtime beside it: an empty grid and a clean close ----------------------------
mkdir -p "$tmp/no-runtime"
cp "$win/Vorlane.exe" "$tmp/no-runtime/"
start_viewer "$tmp/no-runtime" "$tmp/viewer-no-runtime.log"
if wait_for 60 log_has "$tmp/viewer-no-runtime.log" "View grid: 1920x1080"; then
  xdotool mousemove --sync 960 40 mousemove --sync 960 10
  if shot "$tmp/no-runtime.png"; then ok "no runtime: the grid"; else fail "no runtime: no grid on the screen"; fi
  expect_px "$tmp/no-runtime.png" 1700 950 0 0 0 8 "no runtime: cells black"
  close_viewer "no runtime"
else
  fail "no runtime: the viewer did not start its grid"; cat "$tmp/viewer-no-runtime.log"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
