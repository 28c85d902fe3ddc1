#!/usr/bin/env bash
# The main job (scripts/run-main) after the tests have run: it keeps a Wine prefix of its own, so the
# view sources that the tests leave in theirs never reach it. With a stale ViewSources.txt planted in
# the tests' prefix (sources at addresses nobody serves, as the end-to-end tests leave them), a first
# run shows the head in view 0 and the three test senders in views 1-3; the operator's choices (here
# views 2 and 3 swapped in the job's own file) are what the next run shows.
# Usage: main_job.sh <win bin> <native bin> <wine-run>
set -uo pipefail
win=$1 native=$2 wine_run=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$(dirname "$wine_run")/.." && pwd)
for tool in camserver-sim ndi-test-sender ndi-list-sources; do
  [ -x "$native/$tool" ] || { echo "SKIP: no $native/$tool (build the native tree)"; exit 77; }
done
source "$root/scripts/wine-env.sh"
source "$root/scripts/xvfb.sh"
[ -n "${DISPLAY:-}" ] || vor_xvfb_ensure "$WINEPREFIX.display"
"$wine_run" cmd /c exit >/dev/null 2>&1 </dev/null
source "$here/viewer_run_lib.sh"

# What the end-to-end tests leave behind in the tests' prefix: their sources, at an address gone.
stale=10.77.1.254
mkdir -p "$config"
{
  for name in PTZ "CAM 1" PEER; do printf '%s (%s)\t%s:5961\r\n' "$(hostname)" "$name" "$stale"; done
  for _ in $(seq 4 16); do printf '\t\r\n'; done
  for _ in $(seq 1 16); do printf 'normal\r\n'; done
} >"$config/ViewSources.txt"

job="$tmp/main"
job_config="$job/prefix/drive_c/users/$(id -un)/Documents/Vorlane"
job_pid=""
# run_job <log>: the main job in the background, on this test's display; sets job_pid.
run_job() {
  VOR_MAIN_DIR="$job" VOR_RUN_SECONDS=3600 "$root/scripts/run-main" >"$1" 2>&1 &
  job_pid=$!
  pids+=("$job_pid")
}
# stop_job: as Ctrl+C would (a background job of a script ignores SIGINT: SIGTERM takes the same way
# out); the job closes the viewer, which writes its view sources.
stop_job() {
  local before
  before=$(stat -c %.9Y "$job_config/ViewSources.txt")
  kill -TERM "$job_pid" 2>/dev/null
  wait_for 60 bash -c "! kill -0 $job_pid" || { fail "the main job did not stop"; kill "$job_pid"; }
  [ "$(stat -c %.9Y "$job_config/ViewSources.txt")" != "$before" ] &&
    ok "the viewer wrote its view sources as the job stopped" || fail "the view sources were not written at the stop"
}
# The title bar stays hidden with the pointer below it: the view area starts below its 1-pixel line.
sy() { echo $((1 + $1 * 1079 / 1080)); }
# expect_views <what> <mark of view 1> <of view 2> <of view 3>: view 0 shows the head (its own picture,
# read from its frame cells, at a later frame after a while) and views 1-3 the senders with those
# marks, each moving.
expect_views() {
  local what=$1 marks=("$2" "$3" "$4") v
  expect_head "$what: view 0 shows the head"
  screen_to "$tmp/views.png" "$what: views 1-3" || return 1
  for v in 1 2 3; do
    expect_mark "$tmp/views.png" "$what: view $v shows CAM ${marks[v - 1]}" "${marks[v - 1]}" $(view_rect "$v")
    expect_live "$what: view $v is live" $(view_rect "$v")
  done
}

run_job "$tmp/job1.log"
if ! wait_for 120 log_has "$job/vorlane.log" "View grid: 1920x1080"; then
  fail "the main job's viewer did not start its grid"; cat "$tmp/job1.log"; exit 1
fi
# A click in an empty view takes the selection ring off view 0, where it would cover the head's cells.
xdotool mousemove --sync 960 600 click 1
expect_views "first run after the tests" 1 2 3
screenshot "$tmp/first.png" && mkdir -p "$win/saved" && cp "$tmp/first.png" "$win/saved/main-job.png" || echo "($grab_error)"
grep -q '(PTZ)' "$job_config/ViewSources.txt" && ! grep -q "$stale" "$job_config/ViewSources.txt" &&
  ok "the job seeded its own ViewSources.txt" || fail "the job's ViewSources.txt: $(head -n 4 "$job_config/ViewSources.txt" | tr '\r\n' '  ')"
stop_job

# The operator's choice, as the viewer keeps it: CAM 3 in view 2, CAM 2 in view 3.
awk 'NR == 3 { l3 = $0; next } NR == 4 { print; print l3; next } { print }' "$job_config/ViewSources.txt" >"$tmp/swapped"
cp "$tmp/swapped" "$job_config/ViewSources.txt"
rm -f "$job/vorlane.log"
run_job "$tmp/job2.log"
wait_for 120 log_has "$job/vorlane.log" "View grid: 1920x1080" || { fail "the second run's viewer did not start"; exit 1; }
xdotool mousemove --sync 960 600 click 1
expect_views "second run" 1 3 2
stop_job

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
