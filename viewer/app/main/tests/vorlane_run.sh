#!/usr/bin/env bash
# Vorlane.exe run as a user runs it, under Wine on the test Xvfb: the window over the whole screen
# with its title bar and the grid, a second start refused, the relay answering on 5001-5003, the VISCA
# form shown over the view area by F2 and the keys given back by a press in the view area, the grid
# back over the form after a view menu opened while the VISCA form had the focus, and a close with "X"
# that frees the ports and leaves the monitor in the registry and the view sources in
# the Documents folder. Screenshots of the X server are read with ImageMagick.
# Usage: vorlane_run.sh <win bin> <native bin> <wine-run>
set -uo pipefail
win=$1 native=$2 wine_run=$3
root=$(cd "$(dirname "$wine_run")/.." && pwd)
source "$root/scripts/wine-env.sh"
source "$root/scripts/xvfb.sh"
[ -n "${DISPLAY:-}" ] || vor_xvfb_ensure "$WINEPREFIX.display"
"$wine_run" cmd /c exit >/dev/null 2>&1 </dev/null  # the prefix exists from here on

source "$(dirname "$0")/viewer_run_lib.sh"

# --- 1. The empty grid ---------------------------------------------------------------------------
rm -rf "$config"
"$VOR_WINE" reg delete 'HKCU\SOFTWARE\Vorlane' /f >/dev/null 2>&1 </dev/null
start_viewer "$win" "$tmp/viewer1.log"
if ! wait_for 60 log_has "$tmp/viewer1.log" "View grid: 1920x1080"; then
  fail "the viewer did not start its grid"; cat "$tmp/viewer1.log"; exit 1
fi
# The pointer at the top of the view area shows the title bar of the maximised window.
xdotool mousemove --sync 960 40 mousemove --sync 960 10
# The bar (drawn by the window) and the grid (drawn by the render thread) come up in either order on a
# busy machine: the screenshot waits for the bar's lower line and a line of the grid.
grid_under_bar() {
  shot "$tmp/grid.png" && near "$(px "$tmp/grid.png" 300 32)" 240 250 255 0 &&
    near "$(px "$tmp/grid.png" 479 600)" 192 192 192 8
}
wait_for 60 grid_under_bar || true
mkdir -p "$win/saved"
cp "$tmp/grid.png" "$win/saved/vorlane-grid.png"
# Black where the bar hides the top of the grid: a silver line between columns and view 0's ring.
expect_px "$tmp/grid.png" 479 16 0 0 0 0 "title bar black over the line between views 0 and 1"
expect_px "$tmp/grid.png" 4 16 0 0 0 0 "title bar black over view 0's selection ring"
expect_px "$tmp/grid.png" 300 32 240 250 255 0 "1-pixel line below the title bar"
expect_px "$tmp/grid.png" 479 600 192 192 192 8 "silver line between columns"
expect_px "$tmp/grid.png" 1700 950 0 0 0 8 "cells black"
expect_px "$tmp/grid.png" 3 150 127 127 127 12 "selection ring on view 0"
expect_px "$tmp/grid.png" 484 150 0 0 0 8 "no ring on view 1"
# The name in white at the bar's left (an empty grid has nothing white there: its ring is grey).
title_text=$(convert "$tmp/grid.png" -crop 90x24+10+4 +repage -colorspace gray -threshold 90% -format '%[fx:int(mean*w*h)]' info:)
[ "$title_text" -ge 40 ] && ok "title text drawn ($title_text white pixels)" || fail "no title text ($title_text white pixels)"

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

# --- 4. The view menu after another window of the program had the focus ---------------------------
# The menu activates the form again, which Wine raises over the view area on the X screen: the view
# area must come back over it once the menu has gone.
xdotool key F2
focus_on_visca_form() { [ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" = ViscaForm ]; }
if wait_for 10 focus_on_visca_form; then
  # The form opens at the screen's top left: its log's scroll bar must show over the view area.
  expect_screen 615 300 245 245 245 8 "the VISCA form over the view area after F2"
  # A press in the view area gives the keys back to the main window, and the grid comes over the form.
  xdotool mousemove --sync 1200 700 click 1
  focus_on_main() { [ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" = Tessaview ]; }
  wait_for 10 focus_on_main && ok "a press in the view area activates the main window" ||
    fail "the focus stayed on '$(xdotool getwindowfocus getwindowname 2>/dev/null)' after a press in the view area"
  expect_screen 615 300 0 0 0 8 "the grid over the form after a press in the view area"
  xdotool key F2
  wait_for 10 focus_on_visca_form || fail "F2 does not bring the VISCA form back"
  xdotool mousemove --sync 1200 405 click 3
  wait_for 10 menu_window_at 1200 405 || fail "no view menu after F2"
  xdotool key Escape
  expect_screen 479 600 192 192 192 8 "the grid over the form after the view menu"
else
  fail "F2 does not bring up the VISCA form"
fi

# --- 5. Close with X -------------------------------------------------------------------------------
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

# --- 6. Sixteen live sources, view 5 expanded -------------------------------------------------------
# meter_in <png> <left> <top> <width> <height>: the level meter drawn over the picture in that engine
# rectangle, read in both of its columns a sixth and a third of the way up: "lit" when the ramp's
# green shows in all four places (the senders' tone, 12 dB below full scale, lifts the bars four
# fifths of the way), "floor" when all four are black, else the colours read there.
meter_in() {
  local png=$1 left=$2 top=$3 width=$4 height=$5 wb hb low high x y points=()
  # The bars lie 10 pixels in from the sides and 30 from the top and bottom; each column spans their
  # middle nine tenths, the left one from 1/64 to 23/960 of their width, the right one a column and a
  # gap (1/128 of their height) further right.
  wb=$((width - 20)) hb=$((height - 60))
  low=$((top + height - 30 - hb / 20)) high=$((top + 30 + hb / 20))
  for x in $((left + 10 + wb * 38 / 1920)) $((left + 10 + wb * 38 / 1920 + wb / 120 + (hb + 64) / 128)); do
    for y in $((low - (low - high) / 6)) $((low - (low - high) / 3)); do points+=("$x" "$(sy "$y")"); done
  done
  pixels "$png" "${points[@]}" | awk '{
    lit = floor = 1
    for (i = 1; i <= NF; i++) {
      split($i, c, ",")
      if (c[2] < 70 || c[3] > 40) lit = 0
      if (c[1] > 30 || c[2] > 30 || c[3] > 30) floor = 0
    }
    print lit ? "lit" : floor ? "floor" : $0
  }'
}
# caption_in <png> <view> <left> <top> <width> <height>: the white pixels where the caption's text
# begins, in the 32-pixel bar at the bottom of that view's picture (lifted and narrowed by the
# selection ring's width for view 0, the selected one).
caption_in() {
  local png=$1 left=$3 top=$4 width=$5 height=$6 ring=0 y0 y1
  [ "$2" -ne 0 ] || ring=$((width / 64))
  y0=$(sy $((top + height - ring - 30))) y1=$(sy $((top + height - ring - 6)))
  convert "$png" -crop "100x$((y1 - y0))+$((left + ring + 4))+$y0" +repage -colorspace gray -threshold 85% \
    -format '%[fx:int(mean*w*h)]' info:
}
skipped=0
if [ -x "$native/ndi-test-sender" ] && [ -x "$native/ndi-list-sources" ]; then
  # CAM n's pictures carry the mark n; CAM 8 and CAM 13 (views 7 and 12) send no sound. The pictures
  # are black where the viewer draws each view's meter and caption, so that only those light it.
  silent_views="7 12"
  "$native/ndi-test-sender" --name CAM --count 16 --mark 1 --silent 8 --silent 13 --dark-margins --size 640x360 \
    --fps 30 --seconds 300 >"$tmp/senders.log" 2>&1 &
  pids+=($!)
  # The sixteen sources as the finder sees them: "HOST (CAM n)<TAB>url".
  sixteen_found() {
    "$native/ndi-list-sources" --wait 1500 | grep -E '\(CAM [0-9]+\)' >"$tmp/sources.txt"
    [ "$(wc -l <"$tmp/sources.txt")" -ge 16 ]
  }
  if ! wait_for 30 sixteen_found; then
    fail "the sixteen test senders were not found"
  else
    mkdir -p "$config"
    {
      for n in $(seq 1 16); do grep -E "\(CAM $n\)	" "$tmp/sources.txt" | head -n 1 | tr -d '\n'; printf '\r\n'; done
      for v in $(seq 0 15); do if [ "$v" -eq 5 ]; then printf 'expand\r\n'; else printf 'normal\r\n'; fi; done
    } >"$config/ViewSources.txt"
    cp "$config/ViewSources.txt" "$tmp/ViewSources.written"
    start_viewer "$win" "$tmp/viewer3.log"
    if ! wait_for 60 log_has "$tmp/viewer3.log" "View grid: 1920x1080"; then
      fail "the viewer did not start with the senders"
    else
      xdotool mousemove --sync 960 40 mousemove --sync 960 10
      shot "$tmp/live1.png"
      drawn="0 1 2 3 4 5 7 8 11 12 13 14 15"
      rect_of() { if [ "$1" -eq 5 ]; then view_rect 5 expanded; else view_rect "$1"; fi; }
      # Each view shows its own sender's picture (view v: CAM v + 1), view 5's scaled over the four
      # cells it covers.
      for v in $drawn; do
        what="view $v shows CAM $((v + 1))"
        [ "$v" -ne 5 ] || what+=" at double size"
        expect_mark "$tmp/live1.png" "$what" $((v + 1)) $(rect_of "$v")
      done
      # Every view has had its first picture by now: each must move on from it (between this screenshot
      # and a later one, within a while on a busy machine); view 5 at double size in the middle.
      import -window root "$tmp/first-pictures.png"
      for v in $drawn; do
        x=$((v % 4 * 480 + 240)) y=$(sy $((v / 4 * 270 + 135)))
        [ "$v" -eq 5 ] && x=960 y=$(sy 540)
        moves_from "$tmp/first-pictures.png" "200x100+$((x - 100))+$((y - 50))" 20 && ok "view $v changes" ||
          fail "view $v did not change in 20 s"
      done
      # View 5 covers its neighbours: where the lines between 5, 6, 9 and 10 would be, the picture moves.
      for g in "900x2+510+$(sy 539)" "2x480+959+$(sy 300)"; do
        moves_from "$tmp/first-pictures.png" "$g" 20 && ok "view 5 covers $g" || fail "a still line at $g inside view 5"
      done
      # Each view's meter follows its own sender's sound: lifted by the tone, at the floor for the silent
      # CAM 8 and CAM 13 (views 7 and 12), read over the senders' dark margin.
      meter_misses="" silent_lit=""
      meters_follow_senders() {
        import -window root "$tmp/meters.png"
        local v want got
        meter_misses=""
        for v in $drawn; do
          want=lit
          [[ " $silent_views " != *" $v "* ]] || want=floor
          got=$(meter_in "$tmp/meters.png" $(rect_of "$v"))
          [ "$got" = "$want" ] || meter_misses+=" view $v: $got;"
          [ "$want $got" != "floor lit" ] || silent_lit+=" $v"
        done
        [ -z "$meter_misses" ]
      }
      if wait_for 30 meters_follow_senders && [ -z "$silent_lit" ]; then
        ok "each view's meter shows its sender's tone; views $silent_views (silent senders) stay at the floor"
      else
        fail "meters not as their senders sound:${meter_misses}${silent_lit:+ silent views seen lit:$silent_lit}"
      fi
      cp "$tmp/meters.png" "$win/saved/vorlane-grid.png"
      # Each view's caption: its source's name in white at the left of the bar, over the dark margin
      # (a view that connected late on a busy machine gets its caption late).
      caption_misses=""
      captions_drawn() {
        import -window root "$tmp/cap.png"
        local v n
        caption_misses=""
        for v in $drawn; do
          n=$(caption_in "$tmp/cap.png" "$v" $(rect_of "$v"))
          [ "$n" -ge 30 ] || caption_misses+=" view $v: $n white pixels;"
        done
        [ -z "$caption_misses" ]
      }
      wait_for 20 captions_drawn && ok "every view's caption shows its text" || fail "captions missing:$caption_misses"
    fi
    close_viewer "sixteen senders"
    if diff -q "$tmp/ViewSources.written" "$config/ViewSources.txt" >/dev/null; then
      ok "ViewSources.txt reads back to the same layout"
    else
      fail "ViewSources.txt changed:"; diff "$tmp/ViewSources.written" "$config/ViewSources.txt"
    fi
  fi
else
  echo "SKIP: the live sources (no native test sender: build the native tree)"
  skipped=1
fi

# --- 7. Without the NDI runtime beside it: an empty grid and a clean close ----------------------------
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
[ "$failures" -eq 0 ] || exit 1
# Without the live sources the run counts as skipped (77), not passed.
[ "$skipped" -eq 0 ] || exit 77
