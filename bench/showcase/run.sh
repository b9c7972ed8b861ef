#!/usr/bin/env bash
# The showcase applet (examples/showcase.ksa) played to its end on a private X server with a
# 1600x900 screen: the frames it showed in its 18 seconds (it paces them with VWait at the display's
# rate, 60 a second), and the CPU time of the whole run per frame (start-up and loading included).
#   bash bench/showcase/run.sh [build-dir]     (a Release build with the examples: default build-bench)
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
player=$build/kestrelle
applet=$build/examples/showcase.ksa
[ -x "$player" ] && [ -f "$applet" ] || { echo "run.sh: build kestrelle and the examples in $build first" >&2; exit 1; }
tmp=$(mktemp -d)
xpid=
cleanup() { [ -n "$xpid" ] && kill "$xpid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

start_xvfb 1600x900x24

/usr/bin/time -f "%e %U %S" -o "$tmp/t" env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy DISPLAY="$xdisplay" \
  "$player" "$applet" -QUIET >"$tmp/out"
read -r e u s <"$tmp/t"
cat "$tmp/out"
read -r frames ms < <(sed -n 's/^the end: \([0-9]*\) frames in \([0-9]*\) ms$/\1 \2/p' "$tmp/out")
[ -n "${frames:-}" ] || { echo "run.sh: the showcase did not end normally" >&2; exit 1; }
printf 'showcase at 1280x720 under Xvfb: %d frames in %.1f s, %.1f frames/s; CPU %.2f ms a frame (%.2f s in all)\n' \
  "$frames" "$(echo "$ms / 1000" | bc -l)" "$(echo "$frames * 1000 / $ms" | bc -l)" \
  "$(echo "($u + $s) * 1000 / $frames" | bc -l)" "$(echo "$u + $s" | bc -l)"
