#!/usr/bin/env bash
# Makes examples/video.mp4 for examples/video.kasm with FFmpeg: FFmpeg's moving test pattern
# (testsrc2) of 320x240 at 25 fps for 5 seconds in H.264, with a 440 Hz tone in AAC.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=320x240:rate=25:duration=5" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=5" -c:v libx264 -crf 30 -pix_fmt yuv420p -g 25 \
  -c:a aac -b:a 64k -shortest video.mp4
