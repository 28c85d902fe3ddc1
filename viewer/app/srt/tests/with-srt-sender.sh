#!/usr/bin/env bash
# Usage: with-srt-sender.sh <port> <command...>
# Runs the command while Debian's ffmpeg keeps calling srt://127.0.0.1:<port> with SMPTE bars
# (MPEG-2 video) and a 1 kHz tone (MP2, 48 kHz stereo) in MPEG-TS, calling again whenever the
# listener is not (yet) there. Every call's start, end and ffmpeg's own errors go to a log that is
# printed when the command fails.
set -uo pipefail
port=$1
shift
log=$(mktemp "${TMPDIR:-/tmp}/vor-srt-sender.XXXXXX")
# In a process group of its own, so that the loop and its ffmpeg end together.
setsid bash -c '
  port=$0 log=$1
  while :; do
    echo "$(date +%T.%N | cut -c1-12) sender: calling port $port" >>"$log"
    ffmpeg -nostdin -hide_banner -loglevel error -re \
      -f lavfi -i smptebars=size=320x240:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 \
      -c:v mpeg2video -b:v 2M -g 10 -c:a mp2 -ac 2 -f mpegts \
      "srt://127.0.0.1:$port?mode=caller&pkt_size=1316&connect_timeout=1000" </dev/null >/dev/null 2>>"$log"
    status=$?
    echo "$(date +%T.%N | cut -c1-12) sender: ffmpeg ended with $status" >>"$log"
    sleep 0.2
  done' "$port" "$log" &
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
