#!/usr/bin/env bash
# Sprites and double buffering beside their floors, whole applets through the player, from a Release
# build with the benchmarks (cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON;
# build kestrelle, ksasm, ks_flip_peer and ks_sprites_peer):
#  1. Flip (flip.kasm.in): FRAMES frames (default 300) of a double-buffered 1920x1080 display with
#     100 8x8 rectangles drawn a frame, and with 1100 (the refresh list overflows: the whole back
#     buffer is copied), beside ks_flip_peer (flip_peer.c: the same rectangles drawn into memory, the
#     whole frame uploaded into an SDL streaming texture and presented: the floor).
#  2. Sprites (sprites.kasm.in): 200 sprites of 32x32 with alpha moved every frame for FRAMES frames,
#     beside ks_sprites_peer (the layer benchmark's pixman floor, bench/layers/pixman_peer.c, built
#     for 200 sprites of 32x32: the same sprites composited from scratch every frame).
# The figure is the CPU time (user + system) of a frame: (the run with FRAMES frames - the run with 0
# frames) / FRAMES, each side's best of ROUNDS (default 3) runs; the waits for the next frame take no
# CPU. Everything runs under SDL's dummy video driver.
#   bench/sprites/run.sh [BUILD]   (default build-bench)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-bench}" && pwd)
player=$build/kestrelle
ksasm=$build/tools/ksasm/ksasm
flippeer=$build/bench/ks_flip_peer
spritepeer=$build/bench/ks_sprites_peer
frames=${FRAMES:-300}
rounds=${ROUNDS:-3}
for f in "$player" "$ksasm" "$flippeer" "$spritepeer"; do
  [ -x "$f" ] || { echo "run.sh: $f is missing" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# assemble TEMPLATE FRAMES RECTS OUTPUT
assemble() {
  sed -e "s|@BRUSH@|$here/sprite32.png|g" -e "s|@FRAMES@|$2|g" -e "s|@RECTS@|$3|g" "$here/$1.kasm.in" >"$tmp/a.kasm"
  "$ksasm" "$tmp/a.kasm" -o "$4" --applet
}

# cpu COMMAND...: the best CPU seconds (user + system) of ROUNDS runs
cpu() {
  local b= t
  for ((r = 0; r < rounds; r++)); do
    /usr/bin/time -f "%U %S" -o "$tmp/t" "$@" >/dev/null 2>&1 || { echo "run.sh: failed: $*" >&2; exit 1; }
    t=$(awk '{ print $1 + $2 }' "$tmp/t")
    if [ -z "$b" ] || (($(echo "$t < $b" | bc -l))); then b=$t; fi
  done
  echo "$b"
}

# perframe FULL EMPTY: milliseconds of CPU a frame
perframe() { echo "($1 - $2) * 1000 / $frames" | bc -l; }

printf '%-26s %12s %12s %8s %6s\n' case "ours ms" "floor ms" ratio goal
for rects in 100 1100; do
  assemble flip "$frames" "$rects" "$tmp/flip.ksa"
  assemble flip 0 "$rects" "$tmp/flip0.ksa"
  o=$(perframe "$(cpu "$player" "$tmp/flip.ksa" -QUIET)" "$(cpu "$player" "$tmp/flip0.ksa" -QUIET)")
  p=$(perframe "$(cpu "$flippeer" "$frames" "$rects")" "$(cpu "$flippeer" 0 "$rects")")
  goal=1.0
  [ "$rects" -gt 1024 ] && goal=1.5
  printf '%-26s %12.3f %12.3f %8.2f %6s\n' "Flip, $rects rectangles" "$o" "$p" "$(echo "$o / $p" | bc -l)" "$goal"
done
assemble sprites "$frames" 0 "$tmp/sprites.ksa"
assemble sprites 0 0 "$tmp/sprites0.ksa"
o=$(perframe "$(cpu "$player" "$tmp/sprites.ksa" -QUIET)" "$(cpu "$player" "$tmp/sprites0.ksa" -QUIET)")
p=$("$spritepeer" "$frames" | awk '{ print $1 }')
printf '%-26s %12.3f %12.3f %8.2f %6s\n' "200 sprites 32x32" "$o" "$p" "$(echo "$o / $p" | bc -l)" "-"
