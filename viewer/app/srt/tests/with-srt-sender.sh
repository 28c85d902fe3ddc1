#!/usr/bin/env bash
# Usage: with-srt-sender.sh <port> <command...>
# Runs the command while Debian's ffmpeg keeps calling srt://127.0.0.1:<port> with SMPTE bars
# (MPEG-2 video) and a 1 kHz tone (MP2, 48 kHz stereo) in MPEG-TS, calling again whenever the
# listener is not (yet) there. Before the first call, srt-callers-that-leave.py leaves the listener
# a caller that went away while it waited to be accepted, which it must get past.
# A call waits up to 5 s for the handshake: a listener slowed down by a loaded machine answers late,
# and a caller that gave up by then leaves it a connection from nobody that holds it until libsrt
# finds the peer gone. Every call's start, end and ffmpeg's own errors go to a log that is printed
# when the command fails.
set -uo pipefail
port=$1
shift
log=$(mktemp "${TMPDIR:-/tmp}/vor-srt-sender.XXXXXX")
# In a process group of its own, so that the loop and its ffmpeg end together.
setsid bash -c '
  port=$0 log=$1 leave=$2
  "$leave" "$port" 120 2>>"$log"
  while :; do
    echo "$(date +%T.%N | cut -c1-12) sender: calling port $port" >>"$log"
    ffmpeg -nostdin -hide_banner -loglevel error -re \
      -f lavfi -i smptebars=size=320x240:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 \
      -c:v mpeg2video -b:v 2M -g 10 -c:a mp2 -ac 2 -f mpegts \
      "srt://127.0.0.1:$port?mode=caller&pkt_size=1316&connect_timeout=5000" </dev/null >/dev/null 2>>"$log"
    status=$?
    echo "$(date +%T.%N | cut -c1-12) sender: ffmpeg ended with $status" >>"$log"
    sleep 0.2
  done' "$port" "$log" "$(dirname "$0")/srt-callers-that-leave.py" &
sender=$!
stop_sender() {
  kill -- "-$sender" 2>/dev/null
  wait "$sender" 2>/dev/null
  rm -f "$log"
}
trap stop_sender EXIT
"$@"
status=$?
if [ "$status" -ne 0 ]; then
  echo "== the SRT sender's log (last 200 lines):" >&2
  tail -n 200 "$log" >&2
fi
exit "$status"
