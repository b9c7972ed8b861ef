#!/usr/bin/env bash
# Frame times of the dissolve, pixel-zoom, strange-push, wipe, zoom, flip-coin and crush effects at
# 1920x1080, from a Release build with the benchmarks (cmake -S . -B build-bench
# -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON; build kestrelle and ksasm), through `kestrelle` under
# Xvfb with DisableVWait: (the whole run with ROUNDS rounds of two transitions - the same applet with
# none) / the frames drawn. Objects are 1920x1080 brushes shown straight onto a display without
# layers; the background effects run on 1920x1080 background pictures. The frames of an object
# effect are counted by the applet itself (an async ShowLayerFX stepped to its end); those of the
# background effects follow from their steps at NORMALSPEED. Best of TRIES runs.
#   bench/fx_masks/run.sh [BUILD]   (default build-bench)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
open_bench "${1:-}"
pairs=${ROUNDS:-2}
# best_wall_cpu (bench/lib.sh) takes the best of $rounds runs.
rounds=${TRIES:-3}

# assemble EFFECT PICTURE ROUNDS SPEED COUNT OUTPUT
assemble() {
  sed -e "s|@EFFECT@|$1|g" -e "s|@PICTURE@|$2|g" -e "s|@ROUNDS@|$3|g" -e "s|@SPEED@|$4|g" -e "s|@COUNT@|$5|g" \
    "$here/effect.kasm.in" >"$tmp/a.kasm"
  "$ksasm" "$tmp/a.kasm" -o "$6" --applet
}
best() {
  local w c
  read -r w c <<<"$(best_wall_cpu "$@")"
  echo "$w"
}
start_xvfb 1920x1080x24
xenv=(env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy DISPLAY=$xdisplay)

# effect, 1 for a background effect, speed, frames (background effects: from the steps at
# NORMALSPEED: ZOOM and the flip-coins 2s / step, the crushes s / step, PIXELZOOM2 49)
rows=(
  "#DISSOLVE 0 -1 -" "#PIXELZOOM1 0 -1 -" "#PIXELZOOM2 1 -1 49"
  "#HSTRANGEPUSH 0 -1 -" "#VSTRANGEPUSH 0 -1 -"
  "#ZOOMIN 1 -1 120" "#ZOOMOUT 1 -1 120" "#HFLIPCOIN 1 -1 120" "#VFLIPCOIN 1 -1 120"
  "#CRUSHLEFT 1 -1 60" "#CRUSHTOP 1 -1 60"
  "#CLOCKWIPE 0 30 -" "#SUN 0 -1 -" "#STAR 0 -1 -"
)
printf '%-14s %8s %14s\n' effect frames "ms/frame"
for row in "${rows[@]}"; do
  read -r effect picture speed frames <<<"$row"
  if [ "$frames" = - ]; then
    assemble "$effect" 0 0 "$speed" 1 "$tmp/c.ksa"
    frames=$("${xenv[@]}" "$player" "$tmp/c.ksa" -quiet | tail -1)
  fi
  assemble "$effect" "$picture" "$pairs" "$speed" 0 "$tmp/f.ksa"
  assemble "$effect" "$picture" 0 "$speed" 0 "$tmp/f0.ksa"
  t=$(best "${xenv[@]}" "$player" "$tmp/f.ksa" -QUIET)
  t0=$(best "${xenv[@]}" "$player" "$tmp/f0.ksa" -QUIET)
  printf '%-14s %8d %14.2f\n' "${effect#\#}" "$frames" "$(echo "($t - $t0) * 1000 / (2 * $pairs * $frames)" | bc -l)"
done
