#!/usr/bin/env bash
# make_media.sh DIR: movies and WAVs for the tool tests, made again when this script changes, with
# ffmpeg's own decode of every movie frame as raw RGBA and of every sound as raw float next to them.
set -euo pipefail
stamp=$(md5sum "$0" | cut -d' ' -f1)
dir=$1
mkdir -p "$dir"
cd "$dir"
[ "$(cat tools-media.made 2>/dev/null || true)" = "$stamp" ] && exit 0
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
src="testsrc2=s=320x180:r=25:d=2"
ff -f lavfi -i "$src" -c:v hap -format hap -chunks 2 tools-hap.mov
ff -f lavfi -i "$src" -c:v hap -format hap_q -chunks 4 tools-hap-q.mov
ff -f lavfi -i "$src,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='Y*255/H'" \
  -c:v hap -format hap_alpha tools-hap-alpha.mov
# 30000/1001 with sound: the probe reports the reduced rate and the sound track's facts.
ff -f lavfi -i "testsrc2=s=128x72:r=30000/1001:d=1" -f lavfi -i "sine=f=440:r=48000:d=1" -ac 2 \
  -c:v hap -c:a pcm_s16le -shortest tools-sound.mov
ff -f lavfi -i "$src" -c:v mpeg4 tools-mpeg4.mov
for m in tools-hap tools-hap-q tools-hap-alpha; do
  ff -i $m.mov -f rawvideo -pix_fmt rgba $m.rgba
done
# WAVs: 16-bit stereo, 24-bit mono, float; each with ffmpeg's float decode.
ff -f lavfi -i "sine=f=1000:r=44100:d=0.5" -af "pan=stereo|c0=c0|c1=-0.5*c0" -c:a pcm_s16le tools-s16.wav
ff -f lavfi -i "sine=f=300:r=48000:d=0.25" -c:a pcm_s24le tools-s24.wav
ff -f lavfi -i "sine=f=300:r=32000:d=0.25" -c:a pcm_f32le tools-f32.wav
for w in tools-s16 tools-s24 tools-f32; do
  ff -i $w.wav -f f32le -c:a pcm_f32le $w.f32
done
ff -i tools-sound.mov -vn -f f32le -c:a pcm_f32le tools-sound.f32
echo "$stamp" > tools-media.made
