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
  screenshot "$tmp/second.png" || echo "($grab_error)"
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
# meter_in <png> <left> <top> <width> <height> <left dB> <right dB>: whether the level meter drawn
# over the picture in that engine rectangle stands at those levels of its sender ("-inf" for none):
# "ok", else what each column shows. A column stands at a level when the ramp lights it from its
# foot up to `meter_margin` engine rows below the bar's top for that level (0 dB at the column's top,
# -60 dB and below at its foot), and nothing lights it from `meter_margin` rows above the bar's hold
# line (g rows thick, whitish, on the bar when the level holds still) up to its top, as far as the
# sender's dark margin reaches. Neighbouring senders differ by 2.9 dB, 9 rows of a normal view's
# column: a margin of 4 rows tells them apart, and a meter at full scale is lit where it must be dark.
meter_margin=4
meter_in() {
  local png=$1 left=$2 top=$3 width=$4 height=$5 x0 y0 y1
  # The crop: both columns (a tenth of the cell's width from the bars' left), every row of the cell.
  x0=$((left + 10)) y0=$(sy "$top") y1=$(sy $((top + height)))
  convert "$png" -crop "$((width / 10))x$((y1 - y0 + 1))+$x0+$y0" +repage -depth 8 ppm:- | python3 -c '
import sys
left, top, width, height, sy0, sy1080 = (int(a) for a in sys.argv[1:7])
want = [float(a) for a in sys.argv[7:9]]
margin = int(sys.argv[9])
header, size, _, pixels = sys.stdin.buffer.read().split(b"\n", 3)
cw, ch = (int(a) for a in size.split())
sy = lambda y: sy0 + y * (sy1080 - sy0) // 1080
def pixel(x, y):  # engine column x, engine row y
    i = 3 * ((sy(y) - sy(top)) * cw + x - (left + 10))
    return pixels[i:i + 3]
lit = lambda p: p[2] < 40 and max(p[0], p[1]) > 56   # the ramp: green, yellow, red
dark = lambda p: max(p) < 30
# The geometry that the viewer draws the meter with: Bars, then the two columns and the gap g.
bl, bt, br, bb = round(left + 10), round(top + 30), round(left + width - 10), round(top + height - 30)
wb, hb = br - bl, bb - bt
g = round(hb / 128)
cl, cr, ct, cb = bl + wb / 64, bl + wb * 23 / 960, bt + 0.05 * hb, bb - 0.05 * hb
shift = round(cr) - round(cl) + g
# The sender draws black from a fifth of its picture down (two rows more for the scaling).
dark_from = top + (height + 4) // 5 + 2
level_at = lambda y: 60 * (cb - y) / (cb - ct) - 60
problems = []
for side, db in enumerate(want):
    f = max(0.0, (db + 60) / 60)
    bar_top = round(cb * (1 - f) + ct * f)
    x = (round(cl) + round(cr)) // 2 + side * shift
    foot = round(cb) - 2
    lit_to = foot + 1
    while lit_to > round(ct) and lit(pixel(x, lit_to - 1)):
        lit_to -= 1
    light = [y for y in range(max(round(ct), dark_from), bar_top - g - margin + 1) if not dark(pixel(x, y))]
    if (f > 0 and lit_to > bar_top + margin) or light:
        text = "%s lit to %s" % (("left", "right")[side], "%.1f dB" % level_at(lit_to) if lit_to <= foot else "none")
        if light:
            text += ", light up to %.1f dB" % level_at(light[0])
        problems.append(text + ", its sender %s dB" % db)
print("; ".join(problems) or "ok")
' "$left" "$top" "$width" "$height" "$(sy 0)" "$(sy 1080)" "$6" "$7" "$meter_margin"
}
# captions_in <png> <view>:<number>:<left>:<top>:<width>:<height>:<selected>...: whether those views'
# captions read as their sources' names, "HOST (CAM <number>)", every view's the same but for the
# number: "ok", else what does not. Without a reference font the text is read against itself: each
# caption's ink is cut into glyphs at blank columns, and the last glyphs must be the "M" of "CAM",
# the number's digits and ")", with each of these drawn alike wherever it appears (CAM 12's "2" as
# CAM 2's, CAM 1x's "1" as CAM 1's) and no two digits alike. So two views that show each other's
# name fail, unless both names' digits appear nowhere else on the screen (CAM 8 and CAM 9 here).
# A glyph is compared by its columns' ink, which the screen's vertical scaling keeps; the selected
# view's caption bar is drawn a pixel wider than its text, and its glyphs are compared with the
# others' drawn so.
captions_in() {
  local png=$1
  shift
  convert "$png" -depth 8 ppm:- | python3 -c '
import sys
sy0, sy1080 = int(sys.argv[1]), int(sys.argv[2])
header, size, _, pixels = sys.stdin.buffer.read().split(b"\n", 3)
width = int(size.split()[0])
sy = lambda y: sy0 + y * (sy1080 - sy0) // 1080
def glyphs(x0, x1, y0, y1):
    """The ink of that part of the screen as white over its commonest colour (the bar), summed down
    each column and cut at blank columns: (first column, column sums) of each glyph, and whether
    the ink reaches the right end."""
    low = lambda x, y: min(pixels[3 * (y * width + x) + c] for c in range(3))
    levels = [low(x, y) for x in range(x0, x1) for y in range(y0, y1)]
    ground = max(set(levels), key=levels.count)
    cols = [sum(max(0, low(x, y) - ground) for y in range(y0, y1)) * 255 // max(1, 255 - ground) for x in range(x0, x1)]
    cut, start = [], None
    for x, c in enumerate(cols + [0]):
        if c > 255 and start is None:
            start = x
        elif c <= 255 and start is not None:
            cut.append((start, cols[start:x]))
            start = None
    return cut, cols[-1] > 255
def unlike(a, b):
    """How far apart two glyphs (stretch, first column, column sums) are, 0 for alike. A plain one
    is drawn as the other one is (its screen column x shows texel (x + 0.5) * stretch - 0.5), at
    the best of three alignments."""
    if a[0] != 1:
        a, b = b, a
    ga, (sb, xb, gb) = a[2], b
    u0 = round((xb + 0.5) * sb - 0.5)
    at = lambda u: ga[u] if 0 <= u < len(ga) else 0
    lerp = lambda u: at(int(u // 1)) * (1 - u % 1) + at(int(u // 1) + 1) * (u % 1)
    seen = [0, 0] + gb + [0, 0]
    return min(sum(abs(lerp((x + 0.5) * sb - 0.5 - u0 + s) - q) for x, q in zip(range(xb - 2, xb + len(gb) + 2), seen)) /
               max(1, sum(seen)) for s in (-1, 0, 1))
problems, read = [], {}   # read: each character, the views and glyphs read for it
for arg in sys.argv[3:]:
    v, n, left, top, w, h, selected = (int(a) for a in arg.split(":"))
    # The bar: 32 rows at the bottom of the picture; when selected, inside the ring (1/64 of the
    # width), its text drawn at the width rounded into the bar rounded.
    r = w / 64 if selected else 0
    x0, x1 = round(left + r), round(left + w - r)
    cut, clipped = glyphs(x0, x1, sy(round(top + h - r - 32)), sy(round(top + h - r)))
    text = "M%d)" % n
    if clipped or len(cut) < len(text):
        problems.append("view %d: %d glyphs%s" % (v, len(cut), ", up to the end of the bar" if clipped else ""))
        continue
    for ch, (x, g) in zip(text, cut[-len(text):]):
        read.setdefault(ch, []).append((v, (round(w - 2 * r) / (x1 - x0), x, g)))
alike = 0.08   # the same glyph in two views reads within 0.03, two digits 0.17 and more apart
for ch, seen in sorted(read.items()):
    for v, g in seen[1:]:
        if unlike(seen[0][1], g) > alike:
            problems.append("view %d\x27s \"%s\" unlike view %d\x27s" % (v, ch, seen[0][0]))
digits = sorted(ch for ch in read if ch.isdigit())
for i, a in enumerate(digits):
    for b in digits[i + 1:]:
        if unlike(read[a][0][1], read[b][0][1]) <= alike:
            problems.append("view %d\x27s \"%s\" like view %d\x27s \"%s\"" % (read[a][0][0], a, read[b][0][0], b))
print("; ".join(problems) or "ok")
' "$(sy 0)" "$(sy 1080)" "$@"
}
skipped=0
if [ -x "$native/ndi-test-sender" ] && [ -x "$native/ndi-list-sources" ]; then
  # CAM n's pictures carry the mark n; each sender's tone has levels of its own (its line in the
  # senders' log: name, URL, left and right dB); CAM 8 and CAM 13 (views 7 and 12) send no sound. The
  # pictures are black where the viewer draws each view's meter and caption, so that only those light it.
  silent_views="7 12"
  "$native/ndi-test-sender" --name CAM --count 16 --mark 1 --levels --silent 8 --silent 13 --dark-margins \
    --size 640x360 --fps 30 --seconds 300 >"$tmp/senders.log" 2>&1 &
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
      shot "$tmp/live1.png" || fail "sixteen senders: no grid on the screen${grab_error:+ ($grab_error)}"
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
      screen_to "$tmp/first-pictures.png" "the views' first pictures"
      for v in $drawn; do
        x=$((v % 4 * 480 + 240)) y=$(sy $((v / 4 * 270 + 135)))
        [ "$v" -eq 5 ] && x=960 y=$(sy 540)
        moves_from "$tmp/first-pictures.png" "200x100+$((x - 100))+$((y - 50))" 20 && ok "view $v changes" ||
          fail "view $v changes: $moves_error"
      done
      # View 5 covers its neighbours: where the lines between 5, 6, 9 and 10 would be, the picture moves.
      for g in "900x2+510+$(sy 539)" "2x480+959+$(sy 300)"; do
        moves_from "$tmp/first-pictures.png" "$g" 20 && ok "view 5 covers $g" || fail "view 5 covers $g: $moves_error"
      done
      # Each view's meter stands at its own sender's levels, left and right, read over the senders' dark
      # margin; the silent CAM 8 and CAM 13 (views 7 and 12) leave theirs at the floor.
      meter_misses=""
      meters_follow_senders() {
        meter_misses=""
        screenshot "$tmp/meters.png" || { meter_misses=" $grab_error"; return 1; }
        local v levels got
        for v in $drawn; do
          levels=$(awk -F '\t' -v n="(CAM $((v + 1)))" 'index($1, n) { print $3, $4; exit }' "$tmp/senders.log")
          [ -n "$levels" ] || { meter_misses+=" view $v: no levels of CAM $((v + 1)) in the senders' log;"; continue; }
          got=$(meter_in "$tmp/meters.png" $(rect_of "$v") $levels)
          [ "$got" = ok ] || meter_misses+=" view $v: $got;"
        done
        [ -z "$meter_misses" ]
      }
      if wait_for 30 meters_follow_senders; then
        ok "each view's meter stands at its own sender's levels, left and right; views $silent_views (silent senders) at the floor"
      else
        fail "meters not at their senders' levels:$meter_misses"
      fi
      [ ! -f "$tmp/meters.png" ] || cp "$tmp/meters.png" "$win/saved/vorlane-grid.png"
      # Each view's caption: its source's name in white in the bar, over the dark margin (a view that
      # connected late on a busy machine gets its caption late); view 0 is the selected one.
      caption_misses=""
      captions_read() {
        caption_misses=""
        screenshot "$tmp/cap.png" || { caption_misses=$grab_error; return 1; }
        local v views=() r
        for v in $drawn; do
          read -r -a r <<<"$(rect_of "$v")"
          views+=("$v:$((v + 1)):${r[0]}:${r[1]}:${r[2]}:${r[3]}:$((v == 0))")
        done
        caption_misses=$(captions_in "$tmp/cap.png" "${views[@]}")
        [ "$caption_misses" = ok ]
      }
      if wait_for 20 captions_read; then
        ok "each view's caption ends in \"CAM n)\" of its source: \"M\", the digits and \")\" drawn alike in every view, no two digits alike"
      else
        fail "captions not their sources' names: $caption_misses"
      fi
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
