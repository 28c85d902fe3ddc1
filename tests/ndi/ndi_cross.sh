#!/usr/bin/env bash
# Two network namespaces joined by a veth pair: the test's own namespace for the camera end
# (interface eth0) and the root namespace. Senders and receivers of both builds find and receive
# each other across it. Usage: ndi_cross.sh <native bin> <win bin> <wine-run>
set -uo pipefail
native=$1 win=$2 wine_run=$3

# Skipped without root (the test command counts it); as root, where CI runs, a missing iproute2 fails.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root for network namespaces"; exit 77
fi
command -v ip >/dev/null || { echo "FAIL: iproute2 (ip) is missing"; exit 1; }
have_win=1
[ -x "$win/ndi-test-sender.exe" ] && [ -f "$win/Processing.NDI.Lib.x64.dll" ] || have_win=0

ns=vorndi$$
host_if=vndi$(($$ % 100000))
k=$(($$ % 30 + 32))                      # a /30 of its own inside 10.77.0.128/25
host_ip=10.77.0.$((4 * k + 1))
cam_ip=10.77.0.$((4 * k + 2))
tmp=$(mktemp -d)
pids=()

# A sender runs in a subshell of its own (a function started in the background): stop the sender
# beneath it, then the subshell.
stop_senders() {
  for p in "${pids[@]}"; do pkill -P "$p" 2>/dev/null; kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  pids=()
}
cleanup() {
  stop_senders
  ip netns del "$ns" 2>/dev/null
  ip link del "$host_if" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

ip netns add "$ns" || exit 1
ip link add "$host_if" type veth peer name eth0 netns "$ns" || exit 1
ip addr add "$host_ip/30" dev "$host_if"
ip link set "$host_if" up
ip -n "$ns" addr add "$cam_ip/30" dev eth0
ip -n "$ns" link set eth0 up
ip -n "$ns" link set lo up

# Processes in the root namespace announce and query only on the veth (and loopback).
in_root() { env NDI_INTERFACES="$host_ip" NDI_EXTRA_IPS= "$@"; }
in_cam() { ip netns exec "$ns" env -u NDI_INTERFACES NDI_EXTRA_IPS= "$@"; }

failures=0
check() {  # check <what> <file> <regex>...
  local what=$1 file=$2; shift 2
  for re in "$@"; do
    if ! grep -Eq -- "$re" "$file"; then
      echo "FAIL: $what: no match for '$re' in:"; sed 's/^/    /' "$file"
      failures=$((failures + 1)); return
    fi
  done
  echo "ok: $what"
}
# Waits until every regex matches in the file (what a running sender prints as it arrives); the
# 30 s only bound a hang.
wait_for_lines() {  # wait_for_lines <file> <regex>...
  local file=$1 re i; shift
  for ((i = 0; i < 300; i++)); do
    for re in "$@"; do grep -Eq -- "$re" "$file" 2>/dev/null || { sleep 0.1; continue 2; }; done
    return 0
  done
  return 1
}
start() {  # start <log> <command...>: a sender in the background, until the script stops it
  local log=$1; shift
  "$@" >"$log" 2>&1 &
  pids+=($!)
}

sender_args=(--size 320x180 --fps 25 --caps --print-control)
name="Cross $$"

# 1. Linux sender in the camera namespace, Linux receiver at the root, multicast discovery.
start "$tmp/s1" in_cam "$native/ndi-test-sender" --name "$name L" "${sender_args[@]}"
in_root "$native/ndi-recv-check" --name "($name L)" --frames 15 --ptz --tally --timeout 60 >"$tmp/r1" 2>&1
check "linux to linux across namespaces" "$tmp/r1" "url=$cam_ip:" "video=15 exact=15" "audio=[1-9]" "ptz=1"

# 2. The same source found by unicast only: no multicast on the veth, its address in the list.
env NDI_INTERFACES=127.0.0.1 NDI_EXTRA_IPS="$cam_ip" "$native/ndi-recv-check" --name "($name L)" --frames 5 --timeout 60 \
  >"$tmp/r2" 2>&1
check "unicast discovery through NDI_EXTRA_IPS" "$tmp/r2" "url=$cam_ip:" "video=5 exact=5"

if [ "$have_win" -eq 1 ]; then
  # 3. Linux SpeedHQ sender with a preview stream, Wine receiver at the lowest bandwidth.
  start "$tmp/s3" in_cam "$native/ndi-test-sender" --name "$name Q" --format shq --preview "${sender_args[@]}"
  in_root "$wine_run" "$win/ndi-recv-check.exe" --name "($name Q)" --frames 10 --bandwidth lowest --timeout 60 \
    >"$tmp/r3" 2>&1
  check "linux SpeedHQ preview to wine" "$tmp/r3" "url=$cam_ip:" "video=10 exact=0 close=10" "size=160x90" "audio=[1-9]"

  # 4. Wine sender at the root, Linux receiver in the camera namespace, with PTZ and tally back.
  start "$tmp/s4" in_root "$wine_run" "$win/ndi-test-sender.exe" --name "$name W" "${sender_args[@]}"
  in_cam "$native/ndi-recv-check" --name "($name W)" --frames 15 --ptz --tally --timeout 60 >"$tmp/r4" 2>&1
  check "wine to linux across namespaces" "$tmp/r4" "url=$host_ip:" "video=15 exact=15" "audio=[1-9]" "ptz=1"
else
  echo "note: win tree not built ($win): the Wine cases are skipped"
fi

# What the senders printed shows the control path (they print as it arrives).
s1_lines=("metadata: <ntk_ptz_zoom zoom=\"0.500000\"/>" "metadata: <ntk_ptz_pan_tilt pan=\"0.250000\" tilt=\"-0.250000\"/>"
  "tally: program=1 preview=0")
s4_lines=("metadata: <ntk_ptz_zoom zoom=\"0.500000\"/>" "tally: program=1 preview=0")
wait_for_lines "$tmp/s1" "${s1_lines[@]}"
[ "$have_win" -eq 0 ] || wait_for_lines "$tmp/s4" "${s4_lines[@]}"
stop_senders
check "PTZ and tally reach a Linux sender" "$tmp/s1" "${s1_lines[@]}"
[ "$have_win" -eq 0 ] || check "PTZ and tally reach a Wine sender" "$tmp/s4" "${s4_lines[@]}"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
[ "$have_win" -eq 1 ] || { echo "SKIP: Linux cases passed; Wine cases need the win tree"; exit 77; }
echo "all cross-namespace checks passed"
