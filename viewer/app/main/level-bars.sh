#!/usr/bin/env bash
# Makes the level meters' pictures with ImageMagick: "AudioLevelBar", a 7 x 251 colour ramp from
# green at the bottom through yellow to red at the top, and "AudioLevelBar_BW", white at the top
# down to grey 97 at the bottom. Usage: level-bars.sh <folder>
set -euo pipefail
out=$1
mkdir -p "$out"
convert -size 7x126 gradient:'rgb(255,0,0)-rgb(255,255,0)' -size 7x125 gradient:'rgb(255,255,0)-rgb(0,255,0)' \
  -append "PNG32:$out/AudioLevelBar.png"
convert -size 7x251 gradient:'rgb(255,255,255)-rgb(97,97,97)' "PNG32:$out/AudioLevelBar_BW.png"
