#!/usr/bin/env bash
# Small movies, HAP frames and WAVs made with ffmpeg and sox as starting points for the media fuzz
# targets, written into their corpus folders in the build tree (no media live in the repository).
# Usage: media_seeds.sh BUILD_FUZZ_DIR
set -euo pipefail
stamp=$(md5sum "$0" | cut -d' ' -f1)
out=$1
[ "$(cat "$out/.media-seeds" 2>/dev/null || true)" = "$stamp" ] && exit 0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
src="testsrc2=size=16x16:rate=25,format=rgba"
tone="aevalsrc=exprs='sin(440*2*PI*t)|0.5*sin(220*2*PI*t)':s=8000:d=0.1"
video="$out/fuzz_read_video_track-corpus" sound="$out/fuzz_read_sound_track-corpus"
hap="$out/fuzz_parse_hap_frame-corpus" wav="$out/fuzz_read_wav_info-corpus"
mkdir -p "$video" "$sound" "$hap" "$wav"
for f in hap hap_alpha hap_q; do
  for c in 1 4; do
    ff -f lavfi -i "$src" -frames:v 2 -c:v hap -format $f -chunks $c "$video/$f-$c.mov"
    ff -i "$video/$f-$c.mov" -map 0:v -frames:v 1 -c:v copy -f data "$hap/$f-$c.frame"
  done
  ff -f lavfi -i "$src" -frames:v 1 -c:v hap -format $f -compressor none "$tmp/none.mov"
  ff -i "$tmp/none.mov" -map 0:v -c:v copy -f data "$hap/$f-none.frame"
done
for a in pcm_s16le pcm_s16be pcm_s24le pcm_f32be pcm_f64le pcm_u8; do
  ff -f lavfi -i "$src" -f lavfi -i "$tone" -t 0.1 -c:v hap -c:a $a "$sound/$a.mov"
  ff -i "$sound/$a.mov" -c copy -movflags +faststart "$sound/$a-faststart.mov"
done
ff -f lavfi -i "$tone" -c:a pcm_s16le "$wav/s16.wav"
ff -f lavfi -i "$tone" -c:a pcm_f32le "$wav/f32.wav"
ff -f lavfi -i "$tone" -c:a pcm_s24le -rf64 always "$wav/rf64.wav"
sox -n -r 8000 -c 3 -b 24 "$wav/extensible.wav" synth 0.02 sine 300
sox -n -r 8000 -c 1 -b 8 -e unsigned-integer "$wav/u8.wav" synth 0.02 sine 300
echo "$stamp" > "$out/.media-seeds"
