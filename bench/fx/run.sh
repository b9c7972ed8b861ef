#!/usr/bin/env bash
# The crossfade's figures, from a Release build with the benchmarks
# (cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON; build kestrelle, ksasm and
# ks_fx_crossfade_peer):
#  1. A CROSSFADE frame at 1920x1080 through `kestrelle` under Xvfb with DisableVWait, drawn straight
#     onto a display without layers and into a layer's images on a display with layers: (the whole
#     run with ROUNDS crossfades of 255 frames - the same applet with none) / the frames; beside
#     ks_fx_crossfade_peer (crossfade_peer.c: pixman composites the new picture over the old one
#     through a constant mask and copies the result into a window-sized buffer). Best of TRIES runs.
#  2. Frames per second of CROSSFADE at 1920x1080 with VWait (the pacing's 60 a second) and with
#     DisableVWait.
#   bench/fx/run.sh [BUILD]   (default build-bench)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
open_bench "${1:-}" ks_fx_crossfade_peer
rounds=${ROUNDS:-2}
tries=${TRIES:-3}

# assemble LAYERS SPEED ROUNDS VWAIT OUTPUT
assemble() {
  sed -e "s|@LAYERS@|$1|g" -e "s|@SPEED@|$2|g" -e "s|@ROUNDS@|$3|g" -e "s|@VWAIT@|$4|g" \
    "$here/crossfade.kasm.in" >"$tmp/a.kasm"
  "$ksasm" "$tmp/a.kasm" -o "$5" --applet
}
wall() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "run.sh: failed: $*" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  echo "$t1 - $t0" | bc -l
}
best() {
  local b= t
  for ((r = 0; r < tries; r++)); do
    t=$(wall "$@")
    if [ -z "$b" ] || (($(echo "$t < $b" | bc -l))); then b=$t; fi
  done
  echo "$b"
}
for n in $(seq 70 160); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
for ((i = 0; i < 200; i++)); do
  [ -e "/tmp/.X11-unix/X$n" ] && break
  sleep 0.05
done
xenv=(env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy DISPLAY=:$n)

frames=$((rounds * 255))
peerms=$(for ((r = 0; r < tries; r++)); do "$peer" 255; done | sort -g | head -1)
printf '%-8s %14s %14s %10s\n' mode "ours ms/frame" "pixman ms" ours/pixman
for layers in 0 1; do
  assemble $layers 1 "$rounds" 0 "$tmp/f.ksa"
  assemble $layers 1 0 0 "$tmp/f0.ksa"
  t=$(best "${xenv[@]}" "$player" "$tmp/f.ksa" -QUIET)
  t0=$(best "${xenv[@]}" "$player" "$tmp/f0.ksa" -QUIET)
  ms=$(echo "($t - $t0) * 1000 / $frames" | bc -l)
  mode=direct
  [ $layers = 1 ] && mode=layer
  printf '%-8s %14.2f %14.2f %10.2f\n' $mode "$ms" "$peerms" "$(echo "$ms / $peerms" | bc -l)"
done
echo
for vwait in 1 0; do
  assemble 0 1 1 $vwait "$tmp/v.ksa"
  assemble 0 1 0 $vwait "$tmp/v0.ksa"
  t=$(best "${xenv[@]}" "$player" "$tmp/v.ksa" -QUIET)
  t0=$(best "${xenv[@]}" "$player" "$tmp/v0.ksa" -QUIET)
  label="with VWait"
  [ $vwait = 0 ] && label="with DisableVWait"
  printf 'CROSSFADE at 1920x1080 %-18s %8.1f frames/s\n' "$label" "$(echo "255 / ($t - $t0)" | bc -l)"
done
