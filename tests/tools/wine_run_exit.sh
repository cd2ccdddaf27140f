#!/usr/bin/env bash
# wine_run_exit.sh PROBE_EXE: tools/wine-run reports the exit code Windows gives a program, whatever
# Wine does with what is left of it afterwards; a crash is a failure; arguments, input and output
# pass unchanged; killing wine-run ends the program.
set -u
probe=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
run="$top/tools/wine-run"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# mode and arguments | exit code wanted
while IFS='|' read -r args want; do
  # shellcheck disable=SC2086
  "$run" "$probe" $args </dev/null >/dev/null 2>&1
  got=$?
  [ "$got" = "$want" ] || fail "exit_probe $args: exit $got, wanted $want"
done <<'CASES'
exit 0|0
exit 3|3
exit 255|255
threads 0|0
threads 4|4
crash|5
CASES

out=$("$run" "$probe" args "two words" 'a "quoted" one' 'back\slash' "" last 2>&1)
want=$(printf '%s\n' "two words" 'a "quoted" one' 'back\slash' "" last)
[ "${out//$'\r'/}" = "$want" ] || fail "arguments arrived as [${out//$'\r'/}]"

out=$(printf 'first\nsecond\n' | "$run" "$probe" stdin 2>&1)
[ "${out//$'\r'/}" = $'first\nsecond' ] || fail "input came back as [${out//$'\r'/}]"

# Killing wine-run, as a test does with a program it gave up on, ends the program too.
mark="wine-run-exit-$$"
log=$(mktemp)
"$run" "$probe" sleep "$mark" >"$log" 2>&1 &
runner=$!
for _ in $(seq 600); do grep -q "sleeping $mark" "$log" && break; sleep 0.1; done
grep -q "sleeping $mark" "$log" || fail "the sleeping program did not start"
kill -9 "$runner"
wait "$runner" 2>/dev/null
gone=0
for _ in $(seq 200); do
  pgrep -f "sleep $mark" >/dev/null || { gone=1; break; }
  sleep 0.1
done
[ $gone = 1 ] || { fail "the program outlived its killed wine-run"; kill -9 $(pgrep -f "sleep $mark") 2>/dev/null; }
rm -f "$log"

[ $failed = 0 ] && echo "wine-run exit codes: all passed"
exit $failed
