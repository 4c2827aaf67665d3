#!/usr/bin/env sh
# Regenerates the simulator's clips: 1 s-ish H.264 + AAC MP4s of one colour and
# one tone each, all with the same stream parameters so that a stream-copy
# join of several of them works. The outputs are committed; run this only to
# change them (from this folder).
set -eu
i=0
for entry in "red:440:24" "green:494:26" "blue:523:22" "yellow:587:28" "magenta:659:20" "cyan:698:30" "orange:784:25" "purple:880:23"; do
  i=$((i + 1))
  colour=${entry%%:*}; rest=${entry#*:}; tone=${rest%%:*}; frames=${rest#*:}
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "color=c=${colour}:s=320x180:r=24" \
    -f lavfi -i "sine=frequency=${tone}:sample_rate=44100" \
    -t "$(awk "BEGIN{printf \"%.3f\", ${frames}/24}")" \
    -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 24 \
    -c:a aac -b:a 32k -ac 1 \
    -map_metadata -1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
    -movflags +faststart "clip${i}.mp4"
done
