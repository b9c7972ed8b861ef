#!/usr/bin/env bash
# DumpVideo through the player beside FFmpeg, from a Release build (cmake -S . -B build-bench
# -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON; build kestrelle and ksasm): a 10 s 1920x1080 30 fps
# H.264 clip made by FFmpeg (testsrc2) is decoded to its end by DumpVideo without a base name
# (dump.kasm.in: every picture converted to 32-bit pixels and shown on the display), beside
# `ffmpeg -i clip.mp4 -pix_fmt bgra -f null -`. Both are whole processes; the figure is each side's
# best wall-clock and CPU (user + system) time of ROUNDS (default 3) runs, and ours less the run
# that only opens the clip. Goal: ours / FFmpeg at most 1.2. Under SDL's dummy video driver.
# Then real-time playback under a private Xvfb (play.kasm.in: PlayVideo of the same clip on a
# 1920x1080 window until OnVideoEnd) beside `ffmpeg -re -i clip.mp4 -pix_fmt bgra -f null -`, which
# decodes at the clip's own pace: each side's CPU time, and the pictures our engine dropped (goal:
# none; CPU ratio at most 1.5).
#   bench/video/run.sh [BUILD]   (default build-bench)
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-bench}" && pwd)
player=$build/kestrelle
ksasm=$build/tools/ksasm/ksasm
rounds=${ROUNDS:-3}
seconds=${SECONDS_OF_CLIP:-10}
for f in "$player" "$ksasm"; do
  [ -x "$f" ] || { echo "run.sh: $f is missing" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$seconds" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p "$tmp/clip.mp4"
sed -e "s|@FILE@|$tmp/clip.mp4|g" "$here/dump.kasm.in" >"$tmp/dump.kasm"
grep -v '; dump$' "$tmp/dump.kasm" >"$tmp/open.kasm"
sed -e "s|@FILE@|$tmp/clip.mp4|g" "$here/play.kasm.in" >"$tmp/play.kasm"
"$ksasm" "$tmp/play.kasm" -o "$tmp/play.ksa" --applet
"$ksasm" "$tmp/dump.kasm" -o "$tmp/dump.ksa" --applet
"$ksasm" "$tmp/open.kasm" -o "$tmp/open.ksa" --applet

read -r ow oc <<<"$(best_wall_cpu "$player" "$tmp/dump.ksa" -QUIET)"
read -r sw sc <<<"$(best_wall_cpu "$player" "$tmp/open.ksa" -QUIET)"
read -r pw pc <<<"$(best_wall_cpu ffmpeg -hide_banner -nostdin -loglevel error -i "$tmp/clip.mp4" -pix_fmt bgra -f null -)"
printf '%-40s %10s %10s %8s\n' case "ours s" "ffmpeg s" ratio
printf '%-40s %10.3f %10.3f %8.2f\n' "DumpVideo 1080p30 ${seconds} s, wall" "$ow" "$pw" "$(echo "$ow / $pw" | bc -l)"
printf '%-40s %10.3f %10.3f %8.2f\n' "DumpVideo 1080p30 ${seconds} s, CPU" "$oc" "$pc" "$(echo "$oc / $pc" | bc -l)"
printf '%-40s %10.3f %10.3f %8.2f\n' "the same less opening, wall" "$(echo "$ow - $sw" | bc -l)" "$pw" \
  "$(echo "($ow - $sw) / $pw" | bc -l)"

# A private X server with a 1920x1080 screen on a free display number.
n=70
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
trap 'kill $xpid 2>/dev/null; rm -rf "$tmp"' EXIT
for ((i = 0; i < 200; i++)); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
[ -e "/tmp/.X11-unix/X$n" ] || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
read -r rw rc <<<"$(best_wall_cpu env SDL_VIDEODRIVER=x11 DISPLAY=":$n" "$player" "$tmp/play.ksa" -QUIET)"
read -r fw fc <<<"$(best_wall_cpu ffmpeg -hide_banner -nostdin -loglevel error -re -i "$tmp/clip.mp4" -pix_fmt bgra -f null -)"
env SDL_VIDEODRIVER=x11 DISPLAY=":$n" KS_VIDEO_STATS=1 "$player" "$tmp/play.ksa" -QUIET 2>"$tmp/stats" >/dev/null
printf '%-40s %10.3f %10.3f %8.2f\n' "playback 1080p30 ${seconds} s (Xvfb), wall" "$rw" "$fw" "$(echo "$rw / $fw" | bc -l)"
printf '%-40s %10.3f %10.3f %8.2f\n' "playback 1080p30 ${seconds} s (Xvfb), CPU" "$rc" "$fc" "$(echo "$rc / $fc" | bc -l)"
grep '^video:' "$tmp/stats" || true
