#!/usr/bin/env bash
# make_media.sh DIR: small HAP movies and a PNG made by ffmpeg for the deck cache tests, and damaged
# copies. Made again when this script changes.
set -euo pipefail
stamp=$(md5sum "$0" | cut -d' ' -f1)
dir=$1
mkdir -p "$dir"
cd "$dir"
[ "$(cat tick-media.made 2>/dev/null || true)" = "$stamp" ] && exit 0
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
src="testsrc2=s=64x36:r=12:d=1"
ff -f lavfi -i "$src" -c:v hap -format hap -chunks 1 -compressor snappy tick-hap.mov
ff -f lavfi -i "$src" -c:v hap -format hap_q -chunks 2 -compressor snappy tick-hap-q.mov
ff -f lavfi -i "color=c=0x3080c0:s=48x24:d=1" -frames:v 1 tick-pic.png
# Damaged: a movie of text, a picture cut after its signature and a movie cut in its header.
printf 'not a movie at all\n' > tick-text.mov
head -c 12 tick-pic.png > tick-cut.png
head -c 40 tick-hap.mov > tick-cut.mov
# A whole container whose frames cannot be unpacked: the frame data (the mdat box) overwritten.
python3 - tick-hap.mov tick-bad-frames.mov <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
at = 0
while at + 8 <= len(data):
    size, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"mdat":
        data[at + 8:at + size] = b"\xff" * (size - 8)
        break
    at += size
open(sys.argv[2], "wb").write(data)
PY
echo "$stamp" > tick-media.made
