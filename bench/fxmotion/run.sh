#!/usr/bin/env bash
# The motion transitions' figures, from a Release build with the benchmarks
# (cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON; build kestrelle, ksasm and
# ks_fx_distort_peer):
#  1. A frame of each family at 1920x1080 through `kestrelle` under Xvfb with DisableVWait, drawn
#     straight onto a display without layers: (the whole run with COUNT transitions - the same
#     applet with none) / the frames. Best wall time of ROUNDS runs.
#  2. WATER1 and STRUDEL beside ks_fx_distort_peer (distort_peer.c: pixman resamples the new
#     picture through a rotation, bilinear, and composites it over the old one through a constant
#     mask, then copies the frame into a window-sized buffer): ratio ours / pixman.
#  3. Frames per second of the heavier of the two at 1920x1080 with VWait (against the pacing's 60).
#   bench/fxmotion/run.sh [BUILD]   (default build-bench)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
open_bench "${1:-}" ks_fx_distort_peer
count=${COUNT:-1}
rounds=${ROUNDS:-3}

# assemble EFFECT SPEED ROUNDS VWAIT OUTPUT
assemble() {
  sed -e "s|@EFFECT@|$1|g" -e "s|@SPEED@|$2|g" -e "s|@ROUNDS@|$3|g" -e "s|@VWAIT@|$4|g" \
    "$here/motion.kasm.in" >"$tmp/a.kasm"
  "$ksasm" "$tmp/a.kasm" -o "$5" --applet
}
best() { best_wall_cpu "$@" | cut -d' ' -f1; }
start_xvfb 1920x1080x24
xenv=(env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy DISPLAY=$xdisplay)

# name, effect id, speed, frames of one transition on 1920x1080
families=(
  "SCROLLLEFT 47 -1 192"
  "STRETCHLEFT 55 -1 31"
  "ZOOMCENTER 61 -1 31"
  "ROLLTOP 84 -2 216"
  "WALLPAPERTOP 86 -2 216"
  "WATER1 134 -1 50"
  "STRUDEL 138 -1 90"
)
assemble 47 -1 0 0 "$tmp/none.ksa"
t0=$(best "${xenv[@]}" "$player" "$tmp/none.ksa" -QUIET)
declare -A perframe
printf '%-14s %8s %14s\n' family frames "ours ms/frame"
for row in "${families[@]}"; do
  read -r name id speed frames <<<"$row"
  assemble "$id" "$speed" "$count" 0 "$tmp/f.ksa"
  t=$(best "${xenv[@]}" "$player" "$tmp/f.ksa" -QUIET)
  ms=$(echo "($t - $t0) * 1000 / ($frames * $count)" | bc -l)
  perframe[$name]=$ms
  printf '%-14s %8d %14.2f\n' "$name" "$frames" "$ms"
done
echo
peerms=$(for ((r = 0; r < rounds; r++)); do "$peer" 90; done | sort -g | head -1)
printf '%-14s %14s %14s %12s\n' effect "ours ms/frame" "pixman ms" ours/pixman
heavy=WATER1
for name in WATER1 STRUDEL; do
  printf '%-14s %14.2f %14.2f %12.2f\n' "$name" "${perframe[$name]}" "$peerms" \
    "$(echo "${perframe[$name]} / $peerms" | bc -l)"
  (($(echo "${perframe[$name]} > ${perframe[$heavy]}" | bc -l))) && heavy=$name
done
echo
id=134 frames=50
[ "$heavy" = STRUDEL ] && id=138 frames=90
assemble "$id" -1 1 1 "$tmp/v.ksa"
assemble "$id" -1 0 1 "$tmp/v0.ksa"
t=$(best "${xenv[@]}" "$player" "$tmp/v.ksa" -QUIET)
t0=$(best "${xenv[@]}" "$player" "$tmp/v0.ksa" -QUIET)
printf '%s at 1920x1080 with VWait %8.1f frames/s (pacing 60)\n' "$heavy" "$(echo "$frames / ($t - $t0)" | bc -l)"
