#!/usr/bin/env bash
# wine_run_desktop.sh PROBE_EXE DIR: under a server started by `tools/wine-run --start-server`, the
# output of a program that used Wine's desktop ends when the program ends, even while another
# program keeps that desktop in use. Wine closes an unused desktop and starts it again for the next
# program that needs one, and the desktop process holds that program's output open with it.
set -u
probe=$1 dir=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
run="$top/tools/wine-run"
export WINEPREFIX=$dir/wine-prefix-desktop
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -f "${out:-}" "${out2:-}"
}
trap cleanup EXIT

/usr/lib/wine/wineserver -k 2>/dev/null || true
"$run" --start-server || { echo "FAIL: no server"; exit 1; }
# Longer than Wine waits before it closes a desktop nobody uses.
sleep 5

wait_for() { # FILE TEXT: up to two minutes
  for _ in $(seq 1200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
mark=desktop-$$
out=$(mktemp) out2=$(mktemp)
# The first program's output goes through a pipe, as a test runner reads it.
("$run" "$probe" desktop "$mark-first" 10 2>&1 | cat >"$out") &
reader=$!
wait_for "$out" "on the desktop $mark-first" || { echo "FAIL: the first program did not start"; exit 1; }
# The second uses the desktop from before the first ends until long after.
"$run" "$probe" desktop "$mark-second" 90 >"$out2" 2>&1 &
second=$!
wait_for "$out2" "on the desktop $mark-second" || { echo "FAIL: the second program did not start"; exit 1; }
wait "$reader"
if kill -0 "$second" 2>/dev/null; then
  echo "output ended with the program"
  exit 0
fi
echo "FAIL: the first program's output stayed open until the second program ended"
exit 1
