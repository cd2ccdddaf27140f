#!/usr/bin/env bash
# Sound for the card loopback test, made once per version of this script: half a second of a 1000 Hz tone at
# half scale as a 48 kHz stereo float WAV.
set -euo pipefail
stamp=$(md5sum "$0" | cut -d' ' -f1)
dir=${NUVRA_TEST_MEDIA_DIR:?}/card
mkdir -p "$dir"
if [ "$(cat "$dir/.made" 2>/dev/null || true)" != "$stamp" ]; then
  rm -f "$dir"/*.wav
  echo "$stamp" > "$dir/.made"
fi
out="$dir/tone_half_second.wav"
if [ ! -s "$out" ]; then
  sox -n -r 48000 -c 2 -e floating-point -b 32 "$out.tmp.wav" synth 0.5 sine 1000 vol 0.5
  mv "$out.tmp.wav" "$out"
fi
echo "card media ready"
