# Sourced by the tests that run Vorlane.exe as a user runs it: checks, screenshots read with
# ImageMagick, the relay's answers, and starting and closing the viewer. Source it after WINEPREFIX
# and wine_run (scripts/wine-run) are set; config is the viewer's configuration folder in that prefix.
# Processes in pids are stopped at the exit, after which a function cleanup_more runs when defined;
# VOR_KEEP_TMP=1 keeps the run's folder (logs, screenshots) and prints its path.
tmp=$(mktemp -d)
pids=()
failures=0
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  [ "$(type -t cleanup_more)" != function ] || cleanup_more
  [ -n "${VOR_KEEP_TMP:-}" ] && echo "kept $tmp" || rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The test's mouse and keyboard, ahead of any load (as a user's hand is): a starved xdotool can leave a
# key down past the repeat delay, or part a double click's clicks by more than the double-click time.
xdotool() { vor_realtime "$(type -P xdotool)" "$@"; }
ok() { echo "ok: $*"; }

# screenshot <png> [<geometry>]: the screen, or that part of it; false when the grab fails or leaves
# no picture (grab_error then says why). The old file goes first, so that a failed grab leaves nothing
# for a check to read in its place.
grab_error=""
screenshot() {
  rm -f "$1"
  grab_error=""
  if import -window root ${2:+-crop "$2" +repage} "$1" 2>"$tmp/import.err" && [ -s "$1" ]; then return 0; fi
  grab_error="the screenshot $(basename "$1") failed: $(tr '\n' ' ' <"$tmp/import.err" | cut -c 1-200)"
  rm -f "$1"
  return 1
}
# screen_to <png> <what>: a screenshot, or a failure of the check <what> that needs it.
screen_to() { screenshot "$1" || { fail "$2: $grab_error"; return 1; }; }

docs="$WINEPREFIX/drive_c/users/$(id -un)/Documents"
config="$docs/Vorlane"

# px <png> <x> <y>: "r,g,b" of one pixel.
px() { convert "$1" -format '%[fx:int(255*p{'"$2,$3"'}.r+.5)],%[fx:int(255*p{'"$2,$3"'}.g+.5)],%[fx:int(255*p{'"$2,$3"'}.b+.5)]' info:; }
# pixels <png> <x> <y> [<x> <y>...]: "r,g,b" of each of those pixels, on one line.
pixels() {
  local png=$1 fx=""
  shift
  while [ $# -ge 2 ]; do
    fx+="%[fx:int(255*p{$1,$2}.r+.5)],%[fx:int(255*p{$1,$2}.g+.5)],%[fx:int(255*p{$1,$2}.b+.5)] "
    shift 2
  done
  convert "$png" -format "$fx" info:
}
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
# Every bound below only catches a hang: on a loaded 2-core machine the viewer, Wine and the peers share
# two cores with a build, so each bound stretches by this factor (a passing check ends as soon as it holds).
patience=${VOR_PATIENCE:-4}
# wait_for <seconds> <command...>: true once the command succeeds.
wait_for() {
  local limit=$(($(date +%s) + $1 * patience)); shift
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
s.settimeout(30)  # bounds a hang only: a loaded machine can keep the relay's thread waiting for seconds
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
# dump_viewer_threads <kind>: every thread's stack of the running Vorlane.exe, with the program's own
# frames named, and the screen beside the run's logs; once a run for each kind of trouble (winedbg
# takes most of a minute).
dumped_kinds=" "
dump_viewer_threads() {
  [[ "$dumped_kinds" != *" $1 "* ]] || return 0
  dumped_kinds+="$1 "
  echo "--- the viewer's threads ($1)"
  screenshot "$tmp/stuck-$1.png" || echo "($grab_error)"
  mkdir -p "$win/saved" && cp "$tmp/stuck-$1.png" "$win/saved/" 2>/dev/null
  echo "keyboard focus: $(xdotool getwindowfocus getwindowname 2>&1 | head -n 1)"
  # The viewer's windows on the X side, in X's stacking order (xwininfo lists the topmost first): which
  # is mapped, where, and whether the view area still lies above the form.
  echo "X windows, topmost first:"
  local id
  for id in $(xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ { print $1 }'); do
    xwininfo -id "$id" 2>/dev/null | awk -v id="$id" '
      /xwininfo: Window id/ { sub(/.*0x[0-9a-f]+ /, ""); name = $0 }
      /Map State:/ { map = $3 }
      /-geometry/ { geo = $2 }
      END { if (map != "IsUnMapped" || name != "(has no name)") print "  " id " " name " " map " " geo }'
  done
  "$wine_run" winedbg --command "bt all" "0x$("$wine_run" winedbg --command "info process" 2>/dev/null |
    awk '/Vorlane.exe/ { sub(/^=/, "", $1); print $1; exit }')" 2>&1 </dev/null >"$tmp/threads.txt"
  x86_64-w64-mingw32-nm -n -C --defined-only "$win/Vorlane.exe" 2>/dev/null |
    python3 -c '
import bisect, re, sys
syms = [(int(f[0], 16), f[2]) for f in (l.rstrip("\n").split(" ", 2) for l in sys.stdin) if len(f) == 3]
addrs = [a for a, _ in syms]
def name(m):
    at = 0x140000000 + int(m.group(1), 16)
    i = bisect.bisect_right(addrs, at) - 1
    return "in vorlane " + (syms[i][1] if i >= 0 else "?") + " (+0x%x)" % (at - (addrs[i] if i >= 0 else 0))
on = False
for line in open(sys.argv[1], errors="replace"):
    if line.startswith("Backtracing"):
        on = "Vorlane.exe" in line
    if on:
        print(re.sub(r"in vorlane \(\+0x([0-9a-f]+)\)", name, line), end="")
' "$tmp/threads.txt"
  echo "--- (the screen then: $win/saved/stuck-$1.png)"
}
# title_bar_shown: the title bar's "X" button (its face) is on the screen.
title_bar_shown() {
  screenshot "$tmp/top.png" && near "$(px "$tmp/top.png" 1904 5)" 245 245 245 4 &&
    near "$(px "$tmp/top.png" 1000 16)" 0 0 0 0
}
# close_viewer <what>: clicks "X" in the title bar, once the pointer has brought the bar up, and waits
# for the process to end.
close_viewer() {
  local start
  xdotool mousemove --sync 1904 40 mousemove --sync 1904 16
  wait_for 10 title_bar_shown || fail "$1: no title bar under the pointer"
  xdotool click 1
  start=$(date +%s)
  # How long closing takes is the bench's business; here only a hang fails.
  if wait_for 60 bash -c "! kill -0 $viewer_pid"; then
    ok "$1: closed by X in $(($(date +%s) - start))s"
  else
    fail "$1: still running $((60 * patience)) s after X"
    dump_viewer_threads close
    kill "$viewer_pid" 2>/dev/null
  fi
}
# menu_window_at <x> <y>: a small window of its own (the menu) holds that point of the screen.
menu_window_at() {
  xwininfo -root -children | awk -v x="$1" -v y="$2" '
    match($0, /[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+  /) {
      split(substr($0, RSTART, RLENGTH - 2), g, /[x+]/)
      if (g[1] > 1 && g[1] < 1920 && x >= g[3] && x <= g[3] + g[1] && y >= g[4] && y <= g[4] + g[2]) found = 1
    }
    END { exit !found }'
}
# screen_near <x> <y> <r> <g> <b> <tolerance>: that pixel of the screen now; for wait_for.
screen_near() {
  screenshot "$tmp/now.png" && near "$(px "$tmp/now.png" "$1" "$2")" "$3" "$4" "$5" "$6"
}
# expect_screen <x> <y> <r> <g> <b> <tolerance> <what>: that pixel comes to be so (a drawing follows
# the keys and clicks that asked for it after a while on a busy machine).
expect_screen() {
  if wait_for 10 screen_near "$1" "$2" "$3" "$4" "$5" "$6"; then ok "$7"
  elif [ ! -f "$tmp/now.png" ]; then fail "$7: $grab_error"
  else fail "$7: pixel $1,$2 is $(px "$tmp/now.png" "$1" "$2"), expected $3,$4,$5"; fi
}

# shot <png>: a screenshot once the grid's first frames are on the screen (a silver line between
# the first two columns); false at once when a grab fails.
shot() {
  local limit=$(($(date +%s) + 30 * patience))
  while :; do
    screenshot "$1" || return 1
    near "$(px "$1" 479 600)" 192 192 192 8 && return 0
    [ "$(date +%s)" -lt "$limit" ] || return 1
    sleep 0.5
  done
}
# Screen y of an engine row: the view area starts below the bar and its line, 1047 rows for 1080.
sy() { echo $((33 + $1 * 1047 / 1080)); }
# view_rect <view> [expanded]: the engine rectangle (left top width height) of the picture drawn in
# a view, at double size with "expanded".
view_rect() {
  local f=1
  [ "${2:-}" != expanded ] || f=2
  echo "$(($1 % 4 * 480 + 1)) $(($1 / 4 * 270 + 1)) $((480 * f - 2)) $((270 * f - 2))"
}
# mark_in <png> <left> <top> <width> <height>: the number that the test sender's --mark stamps on a
# picture, read from the picture drawn over that engine rectangle (its rows placed on the screen by
# sy): six blocks in a row, white for 1 and black for 0, sampled in their middles on two lines.
# "none" when a block is neither (another picture, or a block cut by something drawn over it).
mark_in() {
  local png=$1 left=$2 top=$3 width=$4 height=$5 b line y points=()
  for line in 74 80; do
    y=$(sy $((top + height * line / 100)))
    for b in 0 1 2 3 4 5; do points+=("$((left + width / 8 + width * 3 / 4 * (2 * b + 1) / 12))" "$y"); done
  done
  pixels "$png" "${points[@]}" | awk '{
    for (i = 1; i <= NF; i++) {
      split($i, c, ",")
      if (c[1] > 200 && c[2] > 200 && c[3] > 200) bit = 1
      else if (c[1] < 55 && c[2] < 55 && c[3] < 55) bit = 0
      else { print "none"; exit }
      if (i > 6 && bit != bits[i - 6]) { print "none"; exit }
      bits[i] = bit
    }
    n = 0
    for (i = 1; i <= 6; i++) n = n * 2 + bits[i]
    print n
  }'
}
mark_on_screen() { screenshot "$tmp/mark.png" && [ "$(mark_in "$tmp/mark.png" "${@:2}")" = "$1" ]; }
# expect_mark <png> <what> <mark> <left> <top> <width> <height>: the picture over that rectangle
# carries that mark, in the screenshot or on the screen within a while (a view may connect late).
expect_mark() {
  local png=$1 what=$2 want=$3 got
  shift 3
  got=$(mark_in "$png" "$@")
  if [ "$got" = "$want" ] || wait_for 20 mark_on_screen "$want" "$@"; then
    ok "$what"
  else
    if [ -f "$tmp/mark.png" ]; then
      fail "$what: the picture at $* carries mark $(mark_in "$tmp/mark.png" "$@"), expected $want"
    else
      fail "$what: $grab_error"
    fi
  fi
}
# head_in <png> <left> <top> <width> <height>: the frame number that the head's picture carries in its
# cells across the top, read from the picture drawn over that engine rectangle: 3 rows of 64 cells in
# the top 3/36, one bit each, white for 1, holding six 32-bit words, most significant bit first:
# frame, pan, tilt, zoom with the field and the marker 5A in the top byte, and two check words over
# the first four. "none" when they do not read back so (a sender's picture, or a ring drawn over them).
head_in() {
  local y0 y1
  y0=$(sy "$3") y1=$(sy $(($3 + $5)))
  convert "$1" -depth 8 ppm:- | python3 -c '
import sys
x0, y0, w, h = (int(a) for a in sys.argv[1:])
magic, size, _, pixels = sys.stdin.buffer.read().split(b"\n", 3)
width = int(size.split()[0])
def level(x, y):  # mean brightness of the 3 x 3 pixels around (x, y)
    return sum(pixels[3 * ((y + dy) * width + x + dx) + c] for dx in (-1, 0, 1) for dy in (-1, 0, 1) for c in range(3)) / 27
words = [0] * 6
for i in range(192):
    row, col = divmod(i, 64)
    v = level(int(x0 + (col + 0.5) * w / 64), int(y0 + (row + 0.5) * h / 36))
    if 64 <= v <= 192:
        print("none")
        sys.exit()
    words[i // 32] |= (v > 192) << (31 - i % 32)
rotl = lambda x, n: (x << n | x >> (32 - n)) & 0xFFFFFFFF
f, pan, tilt, zoom, check1, check2 = words
ok = zoom >> 24 == 0x5A and (zoom >> 16 & 0xFF) <= 2 and \
    check1 == f ^ rotl(pan, 7) ^ rotl(tilt, 13) ^ rotl(zoom, 19) ^ 0x9E3779B9 and \
    check2 == (f + 3 * pan + 5 * tilt + 7 * zoom + 0x7F4A7C15) & 0xFFFFFFFF
print(f if ok else "none")
' "$2" "$y0" "$4" "$((y1 - y0))"
}
# head_on_screen [after]: view 0 shows the head's picture (sets head_frame), at a later frame than
# <after> when given.
head_frame=none
head_on_screen() {
  head_frame=none
  screenshot "$tmp/head.png" && head_frame=$(head_in "$tmp/head.png" $(view_rect 0)) &&
    [ "$head_frame" != none ] && [ "$head_frame" -gt "${1:--1}" ]
}
# expect_head <what>: view 0 shows the head's own picture, and a later frame of it after a while.
# Nothing may be drawn over the top of view 0 (no selection or controller ring), which would cover
# the cells.
expect_head() {
  if ! wait_for 20 head_on_screen; then
    [ -f "$tmp/head.png" ] || head_frame="unread: $grab_error"
    fail "$1: view 0 shows no picture of the head (its cells read $head_frame)"
  else
    local first=$head_frame
    if wait_for 10 head_on_screen "$first"; then ok "$1 (its frames $first, then $head_frame)"
    else fail "$1: view 0 holds the head's frame $first still"; fi
  fi
}
# crop_sum <png> <geometry>: a digest of that part of the picture; false, with none, for a picture that
# does not read (two missing pictures must not look alike, nor a missing one unlike a real one).
crop_sum() { local d; d=$(convert "$1" -crop "$2" +repage -format '%#' info:) && [ -n "$d" ] && echo "$d"; }
# grab <png> <geometry>: that part of the screen (as screenshot).
grab() { screenshot "$1" "$2"; }
digest() { local d; d=$(convert "$1" -format '%#' info:) && [ -n "$d" ] && echo "$d"; }
# differ <png> <png>: two pictures that both read, with different digests.
differ() { local a b; a=$(digest "$1") && b=$(digest "$2") && [ "$a" != "$b" ]; }
# top_band <left> <top> <width> <height>: the screen geometry of the top fifth of the picture drawn
# over that engine rectangle, where a sender's counter and the bars' edges, and the head's frame
# cells, change with every frame.
top_band() { local y; y=$(sy "$2"); echo "$3x$(($(sy $(($2 + $4 / 5))) - y))+$1+$y"; }
# band_changes <geometry>: two grabs of that part of the screen differ (a grab takes most of a second).
band_changes() {
  grab "$tmp/band-a.png" "$1" && sleep 0.5 && grab "$tmp/band-b.png" "$1" && differ "$tmp/band-a.png" "$tmp/band-b.png"
}
# expect_live <what> <left> <top> <width> <height>: the picture over that engine rectangle changes
# within a while: it is live, not a right picture held still.
expect_live() {
  local what=$1
  shift
  if wait_for 10 band_changes "$(top_band "$@")"; then ok "$what"
  elif [ ! -f "$tmp/band-a.png" ] || [ ! -f "$tmp/band-b.png" ]; then fail "$what: $grab_error"
  else fail "$what: the top of the picture at $* stays the same"; fi
}
# moves_from <png> <geometry> <seconds>: that part of the screen differs from the screenshot <png>
# now or within <seconds> (a busy machine may hold a picture still for a while). False at once,
# with moves_error set, when <png> does not read or a grab fails.
moves_error=""
moves_from() {
  local limit=$(($(date +%s) + $3 * patience)) was now
  moves_error=""
  was=$(crop_sum "$1" "$2") || { moves_error="the screenshot $(basename "$1") does not read"; return 1; }
  while :; do
    if ! screenshot "$tmp/moves.png"; then moves_error=$grab_error; return 1; fi
    now=$(crop_sum "$tmp/moves.png" "$2") || { moves_error="the screenshot moves.png does not read"; return 1; }
    [ "$was" = "$now" ] || return 0
    [ "$(date +%s)" -lt "$limit" ] || { moves_error="still for $3 s"; return 1; }
    sleep 0.5
  done
}
