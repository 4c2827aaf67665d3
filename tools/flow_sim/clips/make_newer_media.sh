#!/usr/bin/env sh
# Regenerates what the newer page's tile menu offers beside each clip: the
# "1080p (Upscaled)" file (the clip scaled to 1920x1080, its sound untouched,
# so it is larger and plays as long) and the "GIF" (160x90, 8 frames a
# second). The outputs are committed; run this only to change them (from this
# folder, after make_clips.sh).
set -eu
for i in 1 2 3 4 5 6 7 8; do
  ffmpeg -hide_banner -loglevel error -y -i "clip${i}.mp4" \
    -vf scale=1920:1080 -c:v libx264 -profile:v high -pix_fmt yuv420p -g 24 -c:a copy \
    -map_metadata -1 -fflags +bitexact -flags:v +bitexact \
    -movflags +faststart "newer/clip${i}_1080p.mp4"
  ffmpeg -hide_banner -loglevel error -y -i "clip${i}.mp4" \
    -vf "fps=8,scale=160:90" -map_metadata -1 -fflags +bitexact -flags:v +bitexact \
    "newer/clip${i}.gif"
done
