#!/usr/bin/env bash
# compare_native.sh ENGINE_EXE NATIVE_RENDERER: the same show rendered by the Windows engine under
# Wine and by the native build of the renderer must give byte-identical WAV files and logs and the
# same report lines. Also: a WAV path in a missing folder fails with exit 2 and leaves no log.
set -euo pipefail
engine=$1 native=$2
here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "$here/../../tools" && pwd)
if [ ! -x "$native" ]; then
  echo "no native renderer at $native: build the native tree first"
  exit 77
fi
dir=${NUVRA_TEST_MEDIA_DIR:?}/render-compare
"$here/make_show.sh" "$dir" >/dev/null
cd "$dir"
rm -f native.wav native.json wine.wav wine.json
"$native" show.json native.wav native.json >native.out
"$tools/wine-run" "$engine" --render-show show.json wine.wav wine.json >wine.out
# How often a block waited for the loader depends on the machine; every other byte must agree.
strip() { sed -e 's/\r$//' -e 's/, [0-9]* blocks rendered again$//' "$1"; }
diff <(strip native.out) <(strip wine.out)
cmp native.wav wine.wav
cmp native.json wine.json
grep -q '^effect black 7.000000 7.020000$' native.out
# The show is not silent: the WAV's peak tells the sound was mixed.
python3 - native.wav <<'EOT'
import struct, sys
data = open(sys.argv[1], "rb").read()[44:]
peak = max(abs(v) for v in struct.unpack("<%df" % (len(data) // 4), data))
assert peak > 0.1, "the rendered show is silent (peak %g)" % peak
EOT

rm -f missing.json
set +e
"$tools/wine-run" "$engine" --render-show show.json no-such-folder/o.wav missing.json >/dev/null 2>missing.err
code=$?
set -e
[ "$code" = 2 ] || { echo "exit code $code for a WAV in a missing folder"; exit 1; }
grep -q '^ERROR: cannot write no-such-folder/o.wav' missing.err
[ ! -e missing.json ] || { echo "a log was written although the WAV failed"; exit 1; }
echo "the Windows engine and the native renderer agree: $(wc -c <wine.wav) WAV bytes, $(wc -c <wine.json) log bytes"
