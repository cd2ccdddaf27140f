#!/usr/bin/env bash
# make_show.sh DIR: a small show for the offline renderer, made once per version of this script: two HAP clips with
# their sound and a WAV clip (ffmpeg), and show.json, whose playlist crossfades clip A into clip B and
# goes on to the WAV, with a pause and a fade to black. Media paths are relative: render from DIR.
set -euo pipefail
stamp=$(md5sum "$0" | cut -d' ' -f1)
dir=${1:?usage: make_show.sh DIR}
mkdir -p "$dir"
cd "$dir"
if [ "$(cat show.made 2>/dev/null || true)" != "$stamp" ]; then
  rm -f clip_a.mov clip_b.mov tone.wav
  echo "$stamp" > show.made
fi
clip() { # name, picture source, tone frequency
  [ -s "$1.mov" ] && return 0
  ffmpeg -v error -nostdin -y -f lavfi -i "$2=size=128x72:rate=25:duration=4" \
    -f lavfi -i "sine=frequency=$3:sample_rate=48000:duration=4" \
    -c:v hap -format hap -c:a pcm_s16le -shortest "$1.tmp.mov"
  mv "$1.tmp.mov" "$1.mov"
}
clip clip_a testsrc 440
clip clip_b smptebars 660
if [ ! -s tone.wav ]; then
  ffmpeg -v error -nostdin -y -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=3" -ac 2 \
    -c:a pcm_s16le tone.tmp.wav
  mv tone.tmp.wav tone.wav
fi
cat > show.json <<'EOT'
{
  "program": {
    "rev": 1,
    "media": {
      "a": {"path": "clip_a.mov", "duration": 4, "fps": 25},
      "b": {"path": "clip_b.mov", "duration": 4, "fps": 25},
      "w": {"path": "tone.wav", "duration": 3, "audio_only": true}
    },
    "playlists": [
      {"id": "show", "transition": {"type": "fade", "ms": 1000},
       "items": [{"id": "a", "media": "a"}, {"id": "b", "media": "b"}, {"id": "w", "media": "w"}]}
    ]
  },
  "seconds": 10,
  "fps": 50,
  "commands": [
    {"at": 0, "cmd": "play", "target": {"kind": "playlist", "id": "show"}},
    {"at": 5, "cmd": "transport", "action": "pause"},
    {"at": 6, "cmd": "transport", "action": "resume"},
    {"at": 7, "cmd": "transport", "action": "black", "fade_ms": 1000}
  ]
}
EOT
echo "show ready in $dir"
