#!/usr/bin/env bash
# Sound files for the mixer tests, made with ffmpeg once per version of this script. Sample values are
# exact in 32-bit float, so the tests can tell file positions from the samples they hear.
set -euo pipefail
stamp=$(md5sum "$0" | cut -d' ' -f1)
dir=${NUVRA_TEST_MEDIA_DIR:?}/mixer
mkdir -p "$dir"
# Files made by an earlier version of this script go, so that an edit here takes effect.
if [ "$(cat "$dir/.made" 2>/dev/null || true)" != "$stamp" ]; then
  rm -f "$dir"/*.wav
  echo "$stamp" > "$dir/.made"
fi
make() { # name, seconds, rate, expressions separated by |
  local out="$dir/$1.wav"
  [ -s "$out" ] && return 0
  ffmpeg -v error -nostdin -y -f lavfi -i "aevalsrc=exprs=$4:s=$3:d=$2" -c:a pcm_f32le "$out.tmp.wav"
  mv "$out.tmp.wav" "$out"
}
ramp='(mod(n\,32768)-16384)/32768'
make ramp 8 48000 "$ramp|-$ramp"
make ramp_mono 10 48000 "$ramp"
make half 3 48000 "0.5|0.5"
make one 1 48000 "1|1"
make six 1 48000 "0.125|0.25|0.375|0.5|0.625|0.75"
# What a plan names as the sound of pictures and clips: a picture and a movie without a sound track
# (nothing to hear), and a movie whose sound track lost its sample sizes (damaged).
if [ ! -s "$dir/still.PNG" ]; then
  ffmpeg -v error -nostdin -y -f lavfi -i "color=c=red:s=32x16" -frames:v 1 "$dir/still.tmp.png"
  mv "$dir/still.tmp.png" "$dir/still.PNG"
fi
if [ ! -s "$dir/silent.mov" ]; then
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc=s=32x16:r=25:d=1" -c:v hap "$dir/silent.tmp.mov"
  mv "$dir/silent.tmp.mov" "$dir/silent.mov"
fi
if [ ! -s "$dir/damaged_sound.mov" ]; then
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc=s=32x16:r=25:d=1" -f lavfi -i "sine=d=1" \
    -c:v hap -c:a pcm_s16le "$dir/damaged_sound.tmp.mov"
  # The sound track comes after the picture's, so the last sample size table is the sound's.
  python3 - "$dir/damaged_sound.tmp.mov" <<'EOT'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.rfind(b"stsz")
data[at:at + 4] = b"xxxx"
open(sys.argv[1], "wb").write(data)
EOT
  mv "$dir/damaged_sound.tmp.mov" "$dir/damaged_sound.mov"
fi
echo "mixer media ready"
