#!/usr/bin/env bash
# make_pictures.sh DIR: PNG and JPEG pictures made by ffmpeg for the picture tests, with ffmpeg's own
# decode of each as raw RGBA next to it, and copies whose extensions differ in letter case.
set -euo pipefail
stamp=$(md5sum "$0" | cut -d' ' -f1)
dir=$1
mkdir -p "$dir"
cd "$dir"
[ "$(cat present-pictures.made 2>/dev/null || true)" = "$stamp" ] && exit 0
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
# Every pixel different, with straight alpha that rises across the picture.
ff -f lavfi -i "color=s=96x54:d=1,format=rgba,geq=r='X*2':g='Y*4':b='255-X-Y':a='X*255/W'" \
  -frames:v 1 present-pic.png
# JPEG decoders differ in their IDCT; a smooth picture keeps the differences to a few levels.
ff -f lavfi -i "gradients=s=96x54:c0=red:c1=blue:x0=0:y0=0:x1=96:y1=54:d=1" -frames:v 1 -q:v 2 present-pic.jpg
# Wider than the largest texture side, so it is shown from two column tiles.
ff -f lavfi -i "color=s=20000x4:d=1,format=rgba,geq=r='mod(X,256)':g='mod(floor(X/256),256)':b='Y*60':a=255" \
  -frames:v 1 present-wide.png
for p in present-pic.png present-pic.jpg present-wide.png; do
  ff -i "$p" -f rawvideo -pix_fmt rgba "$p.rgba"
done
cp present-pic.png present-pic-upper.PNG
cp present-pic.jpg present-pic-mixed.JpEg
cp present-pic.jpg present-pic-upper.JPG
echo "$stamp" > present-pictures.made
