#!/usr/bin/env bash
# The capture program's card commands on a computer without capture cards (Wine): the device list is
# empty and exits 0; a card that is not there is looked for, said once, until the watchdog stops the
# program after its grace time. Only standard output is judged: Wine's drivers talk on stderr.
set -u
exe=$1
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail=0

# run WANT_CODE WANT_STDOUT ARGS...: the exact standard output (LF line ends) and exit code.
run() {
  local want_code=$1 want=$2; shift 2
  local start=$SECONDS
  "$tools/wine-run" "$exe" "$@" 2>/dev/null | tr -d '\r' >"$out"
  local code=${PIPESTATUS[0]}
  elapsed=$((SECONDS - start))
  if [ "$code" != "$want_code" ]; then echo "$*: exit code $code, expected $want_code"; fail=1; fi
  if [ "$(cat "$out")" != "$want" ]; then
    echo "$*: standard output differs:"; diff <(printf '%s\n' "$want") "$out"; fail=1
  fi
}

run 0 '{"ok": true, "devices": []}' --list
# The list wins over the pattern, and needs no tag or device.
run 0 '{"ok": true, "devices": []}' --test-pattern --list --tag t

# Looked for every second, said once; the grace time is the program's whole life.
run 0 'status looking for "No Such Card"
status stopped (nobody wants the device any more)' \
  --device "No Such Card" --tag e2e-looking --grace 3 --idle-exit 0
if [ "$elapsed" -lt 3 ]; then echo "stopped after $elapsed s, before its grace time of 3 s"; fail=1; fi

# The device text is quoted as given, quotes and all.
run 0 'status looking for "Cam "2" \x"
status stopped (nobody wants the device any more)' \
  --device 'Cam "2" \x' --tag e2e-quote --grace 1 --idle-exit 0

[ $fail = 0 ] && echo "card commands: all passed"
exit $fail
