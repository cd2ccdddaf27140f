#!/usr/bin/env bash
# make_media.sh DIR: HAP, HAP Alpha and HAP Q movies made by ffmpeg for the deck tests, each with
# ffmpeg's own decode of every frame as raw RGBA next to it. Made again when this script changes.
set -euo pipefail
stamp=$(md5sum "$0" | cut -d' ' -f1)
dir=$1
mkdir -p "$dir"
cd "$dir"
[ "$(cat gpu-media.made 2>/dev/null || true)" = "$stamp" ] && exit 0
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
# 160 x 92 at 12 frames: two chunk counts, both compressors; moov first so a truncated copy keeps
# its frame table.
src="testsrc2=s=160x92:r=12:d=1"
ff -f lavfi -i "$src" -c:v hap -format hap -chunks 4 -compressor snappy -movflags +faststart gpu-hap.mov
ff -f lavfi -i "$src,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*255/W'" \
  -c:v hap -format hap_alpha -chunks 1 -compressor none -movflags +faststart gpu-hap-alpha.mov
ff -f lavfi -i "$src" -c:v hap -format hap_q -chunks 3 -compressor snappy -movflags +faststart gpu-hap-q.mov
ff -f lavfi -i "$src" -c:v mpeg4 -movflags +faststart gpu-mpeg4.mov
for m in gpu-hap gpu-hap-alpha gpu-hap-q; do
  ff -i $m.mov -f rawvideo -pix_fmt rgba $m.rgba
done
echo "$stamp" > gpu-media.made
