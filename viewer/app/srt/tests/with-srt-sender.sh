#!/usr/bin/env bash
# Usage: with-srt-sender.sh <port> <command...>
# Runs the command while Debian's ffmpeg keeps calling srt://127.0.0.1:<port> with SMPTE bars
# (MPEG-2 video) and a 1 kHz tone (MP2, 48 kHz stereo) in MPEG-TS, calling again whenever the
# listener is not (yet) there.
set -uo pipefail
port=$1
shift
# In a process group of its own, so that the loop and its ffmpeg end together.
setsid bash -c '
  while :; do
    ffmpeg -nostdin -hide_banner -loglevel quiet -re \
      -f lavfi -i smptebars=size=320x240:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 \
      -c:v mpeg2video -b:v 2M -g 10 -c:a mp2 -ac 2 -f mpegts \
      "srt://127.0.0.1:$0?mode=caller&pkt_size=1316&connect_timeout=1000" </dev/null >/dev/null 2>&1
    sleep 0.2
  done' "$port" &
sender=$!
stop_sender() {
  kill -- "-$sender" 2>/dev/null
  wait "$sender" 2>/dev/null
}
trap stop_sender EXIT
"$@"
