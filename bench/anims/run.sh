#!/usr/bin/env bash
# Anim frames through the player beside FFmpeg, from a Release build (cmake -S . -B build-bench
# -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON; build kestrelle and ksasm):
#  1. A 300-frame 640x480 Motion JPEG AVI made by FFmpeg (a blurred test pattern): the applet
#     frames.kasm.in opens it with OpenAnim and shows each frame with DisplayAnimFrame, beside
#     `ffmpeg -i file.avi -pix_fmt bgra -f null -` decoding every frame to BGRA. Both are whole
#     processes; the figure is each side's best wall-clock and CPU (user + system) time of ROUNDS
#     (default 3) runs, the two sides run in turn. Goal: ours / FFmpeg at most 1.0.
#  2. PlayAnim at speed 0 (play.kasm.in): (the run that plays - the run that only opens) / frames,
#     the time a frame takes.
# Everything runs under SDL's dummy video driver.
#   bench/anims/run.sh [BUILD]   (default build-bench)
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-bench}" && pwd)
player=$build/kestrelle
ksasm=$build/tools/ksasm/ksasm
frames=${FRAMES:-300}
rounds=${ROUNDS:-3}
for f in "$player" "$ksasm"; do
  [ -x "$f" ] || { echo "run.sh: $f is missing" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "testsrc=size=640x480:rate=25" -frames:v "$frames" \
  -vf "boxblur=2:1" -c:v mjpeg -q:v 3 "$tmp/clip.avi"

# assemble TEMPLATE OUTPUT FRAMES PLAY
assemble() {
  sed -e "s|@FILE@|$tmp/clip.avi|g" -e "s|@FRAMES@|$3|g" -e "s|@PLAY@|$4|g" "$here/$1.kasm.in" >"$tmp/a.kasm"
  "$ksasm" "$tmp/a.kasm" -o "$2" --applet
}
assemble frames "$tmp/frames.ksa" "$frames" 0
assemble play "$tmp/open.ksa" 0 0
assemble play "$tmp/play.ksa" 0 1

read -r ow oc <<<"$(best_wall_cpu "$player" "$tmp/frames.ksa" -QUIET)"
read -r pw pc <<<"$(best_wall_cpu ffmpeg -hide_banner -nostdin -loglevel error -i "$tmp/clip.avi" -pix_fmt bgra -f null -)"
printf '%-34s %10s %10s %8s\n' case "ours s" "ffmpeg s" ratio
printf '%-34s %10.3f %10.3f %8.2f\n' "$frames MJPEG frames, wall" "$ow" "$pw" "$(echo "$ow / $pw" | bc -l)"
printf '%-34s %10.3f %10.3f %8.2f\n' "$frames MJPEG frames, CPU" "$oc" "$pc" "$(echo "$oc / $pc" | bc -l)"
read -r opw _ <<<"$(best_wall_cpu "$player" "$tmp/open.ksa" -QUIET)"
read -r ppw _ <<<"$(best_wall_cpu "$player" "$tmp/play.ksa" -QUIET)"
printf 'PlayAnim at speed 0: %.3f ms a frame\n' "$(echo "($ppw - $opw) * 1000 / $frames" | bc -l)"
