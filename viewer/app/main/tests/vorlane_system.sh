#!/usr/bin/env bash
# The whole system end to end, as an operator uses it: the simulated camera head (camserver-sim) in a
# network namespace of its own behind eth0, a test sender and a VISCA test camera in a second one, two
# test senders here, and Vorlane.exe under Wine on the test Xvfb, driven with xdotool: the view menu,
# each view showing its own source's picture, the controller keys and their rings, the stops and
# R/S/T sent to the cameras, the mouse (double click, middle click, right click), the covered views'
# connections dropped, "Disconnect", a VISCA controller steering the head through the relay, the
# views coming back after a restart of the viewer and after a restart of the head.
# Usage: vorlane_system.sh <win bin> <native bin> <wine-run>
set -uo pipefail
win=$1 native=$2 wine_run=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$(dirname "$wine_run")/.." && pwd)
# Skipped without root (the test command counts it); as root, where CI runs, a missing iproute2 fails.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root for network namespaces"; exit 77
fi
command -v ip >/dev/null || { echo "FAIL: iproute2 (ip) is missing"; exit 1; }
for tool in camserver-sim ndi-test-sender ndi-list-sources; do
  [ -x "$native/$tool" ] || { echo "SKIP: no $native/$tool (build the native tree)"; exit 77; }
done
source "$root/scripts/wine-env.sh"
source "$root/scripts/xvfb.sh"
source "$root/scripts/head-netns.sh"
[ -n "${DISPLAY:-}" ] || vor_xvfb_ensure "$WINEPREFIX.display"
"$wine_run" cmd /c exit >/dev/null 2>&1 </dev/null

source "$here/viewer_run_lib.sh"
cleanup_more() { vor_netns_down_all; }

n=$(($$ % 30 * 2))
head_ns=vorsysh$$ peer_ns=vorsysp$$
vor_netns_up "$head_ns" "$n" || { fail "no namespace for the head"; exit 1; }
head_host=$VOR_HOST_IP head_ip=$VOR_NS_IP
vor_netns_up "$peer_ns" $((n + 1)) || { fail "no namespace for the test camera"; exit 1; }
peer_host=$VOR_HOST_IP peer_ip=$VOR_NS_IP
# Discovery here runs on loopback and the two links only.
export NDI_INTERFACES="$head_host,$peer_host" NDI_EXTRA_IPS=

start_head() {
  ip netns exec "$head_ns" env -u NDI_INTERFACES CAMHEAD_SIM_ROOT="$tmp/sim" CAMHEAD_SIM_MOTOR_SPEEDUP=8 \
    "$native/camserver-sim" </dev/null >>"$tmp/head.log" 2>&1 &
  head_pid=$!
  pids+=("$head_pid")
}
start_head
# The senders' pictures carry marks: CAM 1 and CAM 2 the marks 1 and 2, PEER the mark 3.
"$native/ndi-test-sender" --name CAM --count 2 --mark 1 --size 640x360 --fps 30 --seconds 600 >"$tmp/senders.log" 2>&1 &
pids+=($!)
ip netns exec "$peer_ns" env -u NDI_INTERFACES "$native/ndi-test-sender" --name PEER --mark 3 --size 640x360 --fps 30 \
  --seconds 600 >"$tmp/peer-sender.log" 2>&1 &
pids+=($!)
ip netns exec "$peer_ns" python3 "$here/visca_peer.py" "$tmp/peer.log" &
pids+=($!)

# Screen y of an engine row while the pointer keeps the title bar hidden: the view area starts below
# the 1-pixel line, 1079 rows for 1080.
sy() { echo $((1 + $1 * 1079 / 1080)); }
# View v's centre and a region around it, on the screen; its band: the top of its picture, where
# the senders' counters and the head's frame cells change with every frame (the rest of the head's
# picture stays still until the head moves).
centre() { echo "$(($1 % 4 * 480 + 240)) $(sy $(($1 / 4 * 270 + 135)))"; }
region() { local x y; read -r x y <<<"$(centre "$1")"; echo "200x100+$((x - 100))+$((y - 50))"; }
band() { top_band $(view_rect "$1"); }
not_black() { [ "$(convert "$1" -format '%[fx:maxima]' info:)" != "0" ]; }
# shows <view>: something is drawn in its band. live <view>: the band changes within half a second.
shows() { grab "$tmp/a.png" "$(band "$1")" && not_black "$tmp/a.png"; }
live() { band_changes "$(band "$1")" && not_black "$tmp/band-b.png"; }
black() { grab "$tmp/a.png" "$(region "$1")" && ! not_black "$tmp/a.png"; }
# pick <view> <pattern>: chooses the first item whose log line matches from the view's menu, with the
# keyboard once the menu is on the screen (the log shows a tab as \t), and waits until the viewer
# reports the choice. Exit 2: the menu does not list it (yet).
pick() {
  local x y lines index
  read -r x y <<<"$(centre "$1")"
  lines=$(wc -l <"$tmp/viewer.log")
  xdotool mousemove --sync "$x" "$y" click 3
  wait_for 10 bash -c "tail -n +$((lines + 1)) '$tmp/viewer.log' | grep -q 'View menu 0'" ||
    { echo "(view $1's menu did not open)"; dump_viewer_threads menu; return 1; }
  wait_for 10 menu_window_at "$x" "$y" || { echo "(no menu on the screen for view $1)"; return 1; }
  tail -n +$((lines + 1)) "$tmp/viewer.log" | grep 'View menu [0-9]' >"$tmp/menu.txt"
  index=$(grep -E "$2" "$tmp/menu.txt" | head -n 1 | sed -E 's/.*View menu ([0-9]+).*/\1/')
  [ -n "$index" ] || { xdotool key Escape; return 2; }
  screenshot "$tmp/menu.png" || echo "($grab_error)"
  xdotool key --repeat $((index + 1)) --delay 80 Down key Return
  wait_for 10 bash -c "tail -n +$((lines + 1)) '$tmp/viewer.log' | grep -q 'View menu chose $index for view $1'" ||
    { echo "(the menu did not report choosing $index for view $1)"; dump_viewer_threads choice; return 1; }
  picked_at=$(date +%s.%N)
}
# since <seconds.nanoseconds>: the time since then, to a tenth of a second.
since() { echo "$(date +%s.%N) $1" | awk '{ printf "%.1f", $1 - $2 }'; }
viewer_alive() { kill -0 "$viewer_pid" 2>/dev/null; }

# --- The viewer with no sources; the head ready ---------------------------------------------------
rm -rf "$config"
wait_for 60 grep -q "Successfully initialized" "$tmp/head.log" || fail "the head did not finish its start"
start_viewer "$win" "$tmp/viewer.log"
wait_for 60 log_has "$tmp/viewer.log" "View grid: 1920x1080" || { fail "the viewer did not start"; exit 1; }
xdotool mousemove --sync 960 600
shot "$tmp/grid.png" || fail "no grid on the screen"

# X and Z before any controller has a target: the selection (view 0 at the start, with its ring) goes
# to no view, and nothing is expanded or filled: the grid's lines stay, view 0's right edge among them.
expect_screen 4 "$(sy 150)" 127 127 127 12 "view 0 selected at the start"
xdotool key x key z key z key x
no_target_state() {
  screen_near 4 "$(sy 150)" 0 0 0 8 && near "$(px "$tmp/now.png" 479 "$(sy 135)")" 192 192 192 8 &&
    near "$(px "$tmp/now.png" 479 600)" 192 192 192 8
}
if wait_for 10 no_target_state; then
  ok "X and Z without a target: no view selected, none expanded or filled"
else
  viewer_alive || { fail "the viewer ended on X or Z without a target"; exit 1; }
  fail "X and Z without a target: ring spot $(px "$tmp/now.png" 4 "$(sy 150)"), view 0's edge $(px "$tmp/now.png" 479 "$(sy 135)"), grid line $(px "$tmp/now.png" 479 600)"
fi

# --- The view menu -----------------------------------------------------------------------------------
# choose <view> <pattern> <what> [mark]: picks from the view's menu and waits for its moving picture,
# and for a test sender's source, its mark. (A screenshot takes about a second here, so the time is
# that coarse.)
choose() {
  # The menu lists what discovery has found when it opens: a source announced late shows on a later try.
  local limit=$(($(date +%s) + 20 * patience)) picked
  while :; do
    picked=0
    pick "$1" "$2" || picked=$?
    [ "$picked" -eq 2 ] && [ "$(date +%s)" -lt "$limit" ] || break
    sleep 2
  done
  if [ "$picked" -ne 0 ]; then
    fail "no $3 chosen for view $1"
    [ "$picked" -ne 2 ] || { echo "(its menu:)"; cat "$tmp/menu.txt"; }
    return 1
  fi
  if ! wait_for 20 shows "$1"; then fail "view $1 does not show $3"; dump_viewer_threads picture; return 1; fi
  local took; took=$(since "$picked_at")
  if wait_for 10 live "$1"; then ok "view $1 shows $3 (moving) ${took} s after the choice"
  else fail "view $1 shows a still picture of $3"; dump_viewer_threads picture; return 1; fi
  [ -z "${4:-}" ] || expect_marks "view $1 shows $3's own picture" "$1 $4"
}
# expect_marks <what> "<view> <mark>"...: each view shows the picture of the sender with that mark,
# and that picture moves.
expect_marks() {
  local what=$1 v m vm
  shift
  screen_to "$tmp/marks.png" "$what" || return 1
  for vm in "$@"; do
    read -r v m <<<"$vm"
    expect_mark "$tmp/marks.png" "$what (view $v: mark $m)" "$m" $(view_rect "$v")
    expect_live "$what (view $v moves)" $(view_rect "$v")
  done
}
if choose 0 '\(PTZ\)\\t'"$head_ip"':' "the head"; then
  ok "the menu lists the head: $(grep '(PTZ)' "$tmp/menu.txt" | sed -e 's/.*: //' -e 's/\\t/ /' -e 's/\\n"//')"
  cp "$tmp/menu.png" "$win/saved/vorlane-menu.png" 2>/dev/null
else
  cat "$tmp/menu.txt"
fi
# The selection goes to the empty view 5, so that its ring leaves the head's cells bare.
read -r x y <<<"$(centre 5)"
xdotool mousemove --sync "$x" "$y" click 1
expect_head "view 0 shows the head's own picture"

grep -qE 'View menu [0-9]+: .+ \(CAM 1\)\\t[0-9.]+:[0-9]+' "$tmp/menu.txt" &&
  ok "the menu lists the test senders with their URLs" ||
  fail "no \"HOST (CAM 1)\" with its URL in the menu"
choose 1 '\(CAM 1\)\\t' "CAM 1" 1
choose 2 '\(CAM 2\)\\t' "CAM 2" 2
choose 3 '\(PEER\)\\t'"$peer_ip"':' "the test camera" 3
if pick 1 'no such item'; then :; fi  # opens view 1's menu and closes it again
grep -qE 'View menu [0-9]+ \(ticked\): .*\(CAM 1\)\\t' "$tmp/menu.txt" && ok "view 1's source is ticked in its menu" ||
  fail "CAM 1 not ticked in view 1's menu"
xdotool mousemove --sync 960 600 click 1  # select view 10 (no picture)
sleep 0.5

# --- Keys: controller targets, their rings, the stops and R, S, T ---------------------------------------
xdotool key 4 key 5
wait_for 5 bash -c "grep -c . '$tmp/peer.log' 2>/dev/null | grep -qx 3" || true
if [ "$(cat "$tmp/peer.log" 2>/dev/null)" = "$(printf '%s\n' 8101060100000303ff 8101040700ff 8101040800ff)" ]; then
  ok "leaving view 3 sends pan-tilt, zoom and focus stops to its camera"
else
  fail "stops at the test camera: $(tr '\n' ' ' <"$tmp/peer.log" 2>/dev/null)"
fi
# Back to view 3 (leaving view 4, which has no camera, sends nothing anywhere), then view 3 again:
# that sends its camera no stops, so R, S and T are all it gets.
xdotool key 4
: >"$tmp/peer.log"
xdotool key 4 key r key s key t
rst=$(printf '%s\n' 8101043f227fff 8101043f237fff 81110605ff)
rst_arrived() { [ "$(grep -c . "$tmp/peer.log")" -ge 3 ]; }
wait_for 5 rst_arrived || true
if [ "$(cat "$tmp/peer.log")" = "$rst" ]; then
  ok "the same target again sends nothing; R, S and T reach the targeted view's camera"
else
  fail "after the same target again and R/S/T the test camera got: $(tr '\n' ' ' <"$tmp/peer.log")"
fi
xdotool key 5
xdotool key shift+6 key ctrl+7
y=$(sy 405)
expect_screen 4 "$y" 127 0 0 14 "controller 0's red ring on view 4"
expect_screen 485 "$y" 0 127 0 14 "controller 1's green ring on view 5"
expect_screen 965 "$y" 0 0 127 14 "controller 2's blue ring on view 6"
cp "$tmp/now.png" "$win/saved/vorlane-rings.png" 2>/dev/null

# --- Mouse: double click expands, covered views let go; middle click fills, right click leaves ---------
lines=$(wc -l <"$tmp/viewer.log")
read -r x y <<<"$(centre 1)"
xdotool mousemove --sync "$x" "$y" click --repeat 2 --delay 100 1
start=$(date +%s)
if wait_for 10 bash -c "tail -n +$((lines + 1)) '$tmp/viewer.log' | grep -q 'View 2: not shown, disconnected'"; then
  ok "expanding view 1 drops view 2's connection after $(($(date +%s) - start)) s"
else
  fail "view 2 kept its connection under the expanded view 1"
fi
what="view 1 shows CAM 1 at double size over views 2, 5 and 6"
if screen_to "$tmp/expanded.png" "$what"; then expect_mark "$tmp/expanded.png" "$what" 1 $(view_rect 1 expanded); fi
expect_live "view 1 at double size moves" $(view_rect 1 expanded)
xdotool click --repeat 2 --delay 100 1  # back to normal size
# CAM 1 in view 1's own cell again, and view 2 connected again with CAM 2.
expect_marks "back to normal size" "1 1" "2 2"
read -r x y <<<"$(centre 3)"
xdotool mousemove --sync "$x" "$y" click 2
what="a middle click fills the screen with view 3's picture (the test camera)"
if screen_to "$tmp/filled.png" "$what"; then expect_mark "$tmp/filled.png" "$what" 3 0 0 1920 1080; fi
expect_live "the filled view 3 moves" 0 0 1920 1080
xdotool click 3
wait_for 10 menu_window_at "$x" "$y"
xdotool key Escape  # the menu the right click opened
expect_screen 479 600 192 192 192 8 "a right click leaves the fill mode"
pick 2 'View menu 0' && wait_for 10 black 2 && ok "Disconnect blacks view 2 out" || fail "view 2 not black after Disconnect"

# --- A controller steers the head through the relay -------------------------------------------------
xdotool key 1
# (Over a picture the ring is blended with it: that its old place is bare again shows the key was taken.)
expect_screen 4 "$(sy 405)" 0 0 0 14 "key 1 takes controller 0's red ring off view 4"
# The head's answer comes back as it left the head, in its VISCA-over-IP header (01 11 ...).
inquiry() {
  python3 "$here/visca_controller.py" 5001 $((5000 * patience)) --until '9050[0-9a-f]{16}ff$' 81090612ff |
    tee -a "$tmp/inquiries.txt" |
    sed -nE 's/^(0111[0-9a-f]{12})?(9050[0-9a-f]{16}ff)$/\2/p' | head -n 1
}
pan0=$(inquiry)
grab "$tmp/still0.png" "$(region 0)" || fail "the head's picture before the move: $grab_error"
drive=$(python3 "$here/visca_controller.py" 5001 $((5000 * patience)) --until '^9050ff$' 8101060110100103ff)
sleep 3
stop=$(python3 "$here/visca_controller.py" 5001 $((5000 * patience)) --until '^9050ff$' 8101060100000303ff)
sleep 1
pan1=$(inquiry)
[ "$(echo "$drive" | head -n 2 | tr '\n' ' ')" = "9040ff 9050ff " ] && [ "$(echo "$stop" | head -n 2 | tr '\n' ' ')" = "9040ff 9050ff " ] &&
  ok "drive and stop answered 90 40 FF / 90 50 FF" ||
  { fail "relay answers: drive '$drive' stop '$stop'"; dump_viewer_threads relay; }
[ -n "$pan0" ] && [ -n "$pan1" ] && [ "$pan0" != "$pan1" ] && ok "the head moved: pan $pan0 -> $pan1" ||
  { fail "the pan inquiry did not change ('$pan0' -> '$pan1')"; cat "$tmp/inquiries.txt"; dump_viewer_threads relay; }
# (A loaded machine may keep the moving picture from the view for a few seconds.)
moved() { grab "$tmp/still1.png" "$(region 0)" && not_black "$tmp/still1.png" && differ "$tmp/still0.png" "$tmp/still1.png"; }
if wait_for 10 moved; then ok "the picture in view 0 moved with the head"
elif [ ! -f "$tmp/still0.png" ]; then fail "the picture in view 0 moved with the head: no picture from before the move"
elif [ ! -f "$tmp/still1.png" ]; then fail "the picture in view 0 moved with the head: $grab_error"
else fail "the picture in view 0 is the same after the move, or black"; fi

# --- Restart the viewer: the views come back from ViewSources.txt -----------------------------------
close_viewer "operator flow"
cp "$tmp/viewer.log" "$tmp/viewer-first.log"
start_viewer "$win" "$tmp/viewer.log"
wait_for 60 log_has "$tmp/viewer.log" "View grid: 1920x1080" || fail "the viewer did not start again"
# A click on an empty view takes the selection (view 0 at the start) off the head's cells.
xdotool mousemove --sync 960 600 click 1
wait_for 30 live 0 && ok "after a restart view 0 shows a moving picture again" || fail "view 0 empty after a restart"
expect_head "after a restart view 0 shows the head again"
expect_marks "after a restart" "1 1" "3 3"

# --- Restart the head: its new NDI port is followed by itself --------------------------------------
kill "$head_pid"; wait "$head_pid" 2>/dev/null
sleep 2
start_head
start=$(date +%s)
if wait_for 90 live 0; then ok "view 0 moves again after $(($(date +%s) - start)) s"
else fail "view 0 did not come back after the head's restart"; fi
expect_head "view 0 shows the restarted head"
mkdir -p "$win/saved"
screenshot "$win/saved/vorlane-system.png" || echo "($grab_error)"
close_viewer "end"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
