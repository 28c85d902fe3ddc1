#!/usr/bin/env bash
# The launcher as scripts/wine-run uses it for every Windows program of the tree: the program's exit
# code, a crash, its arguments and both output streams come through unchanged, and killing the launcher
# (as a CTest time-out or a script does) ends the program.
# Usage: wine_wait_run.sh <wine_wait_probe.exe> <wine-run>
set -uo pipefail
probe=$1 wine_run=$2
tmp=$(mktemp -d)
stray=()
cleanup() {
  for p in "${stray[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
# wait_for <seconds> <command...>: true once the command succeeds (the bound only catches a hang).
wait_for() {
  local limit=$(($(date +%s) + $1)); shift
  until "$@"; do
    [ "$(date +%s)" -lt "$limit" ] || return 1
    sleep 0.2
  done
}

# --- Exit codes and output: "<program's code> <status the caller sees>". The Unix status keeps only
# the low 8 bits, so a failure whose low byte is 0 must still read as a failure.
while read -r code want; do
  "$wine_run" "$probe" --exit "$code" >"$tmp/out" 2>"$tmp/err"
  got=$?
  [ "$got" -eq "$want" ] && ok "exit code $code reads $want" || fail "exit code $code reads $got, expected $want"
  tr -d '\r' <"$tmp/out" | grep -qx 'probe stdout' || fail "exit $code: stdout lost: $(cat "$tmp/out")"
  tr -d '\r' <"$tmp/err" | grep -qx 'probe stderr' || fail "exit $code: stderr lost: $(cat "$tmp/err")"
done <<'CASES'
0 0
1 1
3 3
256 1
CASES

# --- A crash fails, and says so.
"$wine_run" "$probe" --crash >"$tmp/out" 2>"$tmp/err"
got=$?
[ "$got" -ne 0 ] && ok "a crash reads $got" || fail "a crash reads 0"
grep -q 'ended with exception 0xC0000005' "$tmp/err" && ok "the crash is named" || fail "no exception line: $(cat "$tmp/err")"

# --- Arguments arrive whole.
args=(plain "two words" "" 'say "hi"' '"' 'C:\dir\' 'C:\Program Files\dir\' 'a\\"b' '\\server\share'
  '--gtest_filter=Suite.*-Suite.Slow*:Other.Case' 'ünïcödé 日本' ' edge spaces ' "tab	inside" '*' '%PATH%')
"$wine_run" "$probe" --args "${args[@]}" >"$tmp/out" 2>"$tmp/err"
printf '[%s]\n' "${args[@]}" >"$tmp/want"
if diff <(tr -d '\r' <"$tmp/out") "$tmp/want" >"$tmp/diff"; then
  ok "${#args[@]} arguments arrive whole"
else
  fail "arguments changed on the way (< received, > sent):"; cat "$tmp/diff"
fi

# --- Killing the launcher ends the program. The program's own Unix process is found by a mark in its
# environment and by its command line, which Wine starts with the program's Windows path.
program_pid() {  # program_pid <mark> <launcher pid>: the probe's Unix pid, once it runs
  local environ p
  for environ in $(grep -lzx "VOR_WINE_WAIT_MARK=$1" /proc/[0-9]*/environ 2>/dev/null); do
    p=${environ#/proc/} p=${p%/environ}
    [ "$p" != "$2" ] || continue
    [[ "$(tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | head -n 1)" == *wine_wait_probe.exe ]] || continue
    echo "$p"
    return 0
  done
  return 1
}
for signal in KILL TERM; do
  mark="$$-$signal"
  VOR_WINE_WAIT_MARK=$mark "$wine_run" "$probe" --hang >/dev/null 2>&1 &
  launcher=$!
  stray+=("$launcher")
  if ! wait_for 60 program_pid "$mark" "$launcher" >/dev/null; then
    fail "SIG$signal: the program did not start"
    continue
  fi
  program=$(program_pid "$mark" "$launcher")
  stray+=("$program")
  kill "-$signal" "$launcher"
  wait "$launcher" 2>/dev/null
  if wait_for 60 bash -c "! kill -0 $program 2>/dev/null"; then
    ok "SIG$signal to the launcher ends the program"
  else
    fail "SIG$signal to the launcher leaves the program running"
  fi
done

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
