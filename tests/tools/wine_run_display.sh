#!/usr/bin/env bash
# wine_run_display.sh EXE DIR: tools/wine-run called twice without a display shares one Xvfb between
# the calls (per prefix) instead of starting one more every time. The Xvfbs are told apart from
# everybody else's by a mark in their environment.
set -euo pipefail
exe=$1 dir=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX=$dir/wine-prefix-own-display
export NUVRA_WINE_RUN_MARK="wine-run-display-$$"

ours() { # process ids of the Xvfbs carrying our mark
  local p
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = Xvfb ] || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx "NUVRA_WINE_RUN_MARK=$NUVRA_WINE_RUN_MARK" && echo "${p#/proc/}"
  done
  return 0
}
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  for p in $(ours); do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

fail=0
for call in 1 2; do
  if ! out=$(env -u DISPLAY "$top/tools/wine-run" "$exe" --list-monitors 2>&1) || [[ $out != *"  primary"* ]]; then
    echo "FAIL: call $call could not reach its display: $out"
    fail=1
  fi
  n=$(ours | wc -l)
  if [ "$n" != 1 ]; then
    echo "FAIL: after call $call, $n Xvfb processes run for the prefix, want 1"
    fail=1
  fi
done
[ $fail = 0 ] && echo "one shared display"
exit $fail
