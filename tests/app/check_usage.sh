#!/usr/bin/env bash
# The engine with no arguments: the exact usage text on stderr, nothing on stdout, exit code 2.
set -u
exe=$1
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
out=$(mktemp); err=$(mktemp); want=$(mktemp)
trap 'rm -f "$out" "$err" "$want"' EXIT
"$tools/wine-run" "$exe" >"$out" 2>"$err"; code=$?
cat >"$want" <<'EOT'
usage:
  nuvra_player_engine.exe --play <file.mov> [--deck-b <file.mov>] [--xfade S] [--start-b S]
                        [--monitor N[,N...] | --window WxH[,WxH...] | --offscreen WxH[@HZ][,...]]
                        [--loop] [--stats] [--bench] [--seconds S] [--threads N] [--ahead N]
                        [--no-checker] [--point] [--no-waitable]
  nuvra_player_engine.exe --serve --pipe \\.\pipe\NAME --key-file PATH [--preview Local\NAME]
                        [--log PATH] [--threads N] [--idle-exit S]
  nuvra_player_engine.exe --selftest
  nuvra_player_engine.exe --dump-frame <file.mov> <N> <out.rgba>
  nuvra_player_engine.exe --list-monitors
  nuvra_player_engine.exe --probe <file.mov>
EOT
# Wine's console may turn line feeds into CR LF; the program writes LF.
tr -d '\r' <"$err" >"$err.lf"; mv "$err.lf" "$err"
fail=0
[ "$code" = 2 ] || { echo "exit code $code, expected 2"; fail=1; }
[ -s "$out" ] && { echo "unexpected stdout:"; cat "$out"; fail=1; }
cmp -s "$err" "$want" || { echo "usage text differs:"; diff "$want" "$err"; fail=1; }
[ $fail = 0 ] && echo "usage text exact"
exit $fail
