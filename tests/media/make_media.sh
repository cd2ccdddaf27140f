#!/usr/bin/env bash
# Makes the test media with ffmpeg and sox, plus the references the tests compare against:
#   NAME.packets  every video frame as ffmpeg's own demuxer delivers it (stream copy), back to back
#   NAME.rgba     every video frame decoded by ffmpeg's own HAP decoder, RGBA rows
#   NAME.f32      the sound decoded by ffmpeg to 32-bit float, interleaved
# Usage: make_media.sh DIR. Skips the work when DIR already holds the media of this script's version.
set -euo pipefail
dir=$1
mkdir -p "$dir"
stamp=$(md5sum "$0" | cut -d' ' -f1)
[ "$(cat "$dir/.made" 2>/dev/null || true)" = "$stamp" ] && exit 0
cd "$dir"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# Pictures with detail everywhere, and with a varying alpha for the alpha formats.
picture() { echo "testsrc2=size=$1:rate=$2,format=rgba"; }
alpha_picture() {
  echo "testsrc2=size=$1:rate=$2,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*5+Y*3,256)'"
}
# Two different channels, so a swapped or shifted channel shows.
stereo="aevalsrc=exprs='0.8*sin(440*2*PI*t)|0.5*random(1)-0.25':s=48000:d=0.5"

video() { # name format chunks compressor size rate source-kind
  local src
  if [ "$7" = alpha ]; then src=$(alpha_picture "$5" "$6"); else src=$(picture "$5" "$6"); fi
  ff -f lavfi -i "$src" -frames:v 10 -c:v hap -format "$2" -chunks "$3" -compressor "$4" "$1.mov"
  ff -i "$1.mov" -map 0:v -c:v copy -f data "$1.packets"
  ff -i "$1.mov" -map 0:v -pix_fmt rgba -f rawvideo "$1.rgba"
}
video hap_c1_snappy hap 1 snappy 128x96 25 plain
video hap_c4_none hap 4 none 128x96 30000/1001 plain
video hap_c64_snappy hap 64 snappy 256x256 25 plain
video hapa_c1_none hap_alpha 1 none 128x96 25 alpha
video hapa_c8_snappy hap_alpha 8 snappy 128x96 25 alpha
video hapq_c1_snappy hap_q 1 snappy 132x100 25 plain
video hapq_c16_none hap_q 16 none 132x100 25 plain
video hapq_c64_snappy hap_q 64 snappy 256x256 50 plain

sound() { # name codec
  ff -f lavfi -i "$(picture 64x48 25)" -f lavfi -i "$stereo" -map 0:v -map 1:a -t 0.5 \
    -c:v hap -c:a "$2" "$1.mov"
  ff -i "$1.mov" -map 0:a -c:a pcm_f32le -f f32le "$1.f32"
}
sound snd_sowt pcm_s16le
sound snd_twos pcm_s16be
sound snd_in24 pcm_s24le
sound snd_in24be pcm_s24be
sound snd_in32 pcm_s32le
sound snd_fl32 pcm_f32le
sound snd_fl32be pcm_f32be
sound snd_fl64 pcm_f64be

wav() { # name codec extra-args...
  local name=$1 codec=$2
  shift 2
  ff -f lavfi -i "$stereo" -c:a "$codec" "$@" "$name.wav"
  ff -i "$name.wav" -c:a pcm_f32le -f f32le "$name.f32"
}
wav wav_s16 pcm_s16le
wav wav_s32 pcm_s32le
wav wav_f32 pcm_f32le
wav wav_f64 pcm_f64le
wav wav_rf64 pcm_s24le -rf64 always
sox -n -r 44100 -c 3 -b 24 -e signed-integer wav_sox_s24.wav synth 0.3 sine 300 sine 500 whitenoise
ff -i wav_sox_s24.wav -c:a pcm_f32le -f f32le wav_sox_s24.f32
sox -n -r 22050 -c 1 -b 8 -e unsigned-integer wav_sox_u8.wav synth 0.3 whitenoise
ff -i wav_sox_u8.wav -c:a pcm_f32le -f f32le wav_sox_u8.f32

echo "$stamp" > .made
