#!/usr/bin/env bash
# Sound for the card loopback test, made once per build folder: half a second of a 1000 Hz tone at
# half scale as a 48 kHz stereo float WAV.
set -euo pipefail
dir=${NUVRA_TEST_MEDIA_DIR:?}/card
mkdir -p "$dir"
out="$dir/tone_half_second.wav"
if [ ! -s "$out" ]; then
  sox -n -r 48000 -c 2 -e floating-point -b 32 "$out.tmp.wav" synth 0.5 sine 1000 vol 0.5
  mv "$out.tmp.wav" "$out"
fi
echo "card media ready"
