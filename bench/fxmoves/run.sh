#!/usr/bin/env bash
# The whole-picture moves' figures, from a Release build with the benchmarks
# (cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON; build kestrelle, ksasm and
# ks_fxmoves_peer):
#  1. A TURNDOWNTOP frame (60 a transition) and a PUSHLEFT frame (40) at 1920x1080 at NORMALSPEED
#     through `kestrelle` under Xvfb with DisableVWait, drawn onto a display's background picture
#     by DisplayTransitionFX: (the whole run with ROUNDS transitions - the same applet with none) /
#     the frames; beside ks_fxmoves_peer (moves_peer.c: pixman's nearest-scaled composites of the
#     same rectangles for turn-down, two SRC composites at the frame's offsets for push, each frame
#     copied into a window-sized buffer). Best of TRIES runs.
#  2. Frames per second of both with VWait, against the pacing rate (60 a second).
#   bench/fxmoves/run.sh [BUILD]   (default build-bench)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
open_bench "${1:-}" ks_fxmoves_peer
rounds=${ROUNDS:-4}
tries=${TRIES:-3}

# assemble EFFECT ROUNDS VWAIT OUTPUT
assemble() {
  sed -e "s|@EFFECT@|$1|g" -e "s|@ROUNDS@|$2|g" -e "s|@VWAIT@|$3|g" "$here/moves.kasm.in" >"$tmp/a.kasm"
  "$ksasm" "$tmp/a.kasm" -o "$4" --applet
}
# best COMMAND...: the best wall time in seconds of TRIES runs.
best() {
  local w
  w=$(rounds=$tries best_wall_cpu "$@")
  echo "${w%% *}"
}
start_xvfb 1920x1080x24
xenv=(env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy DISPLAY=$xdisplay)

declare -A peerms
while read -r name ms; do
  if [ -z "${peerms[$name]:-}" ] || (($(echo "$ms < ${peerms[$name]}" | bc -l))); then peerms[$name]=$ms; fi
done < <(for ((r = 0; r < tries; r++)); do "$peer" "$rounds"; done)

printf '%-12s %14s %14s %10s\n' effect "ours ms/frame" "pixman ms" ours/pixman
declare -A secs
for row in "TURNDOWNTOP 128 60" "PUSHLEFT 78 40"; do
  read -r name id perround <<<"$row"
  assemble "$id" "$rounds" 0 "$tmp/f.ksa"
  assemble "$id" 0 0 "$tmp/f0.ksa"
  t=$(best "${xenv[@]}" "$player" "$tmp/f.ksa" -QUIET)
  t0=$(best "${xenv[@]}" "$player" "$tmp/f0.ksa" -QUIET)
  ms=$(echo "($t - $t0) * 1000 / ($rounds * $perround)" | bc -l)
  printf '%-12s %14.2f %14.2f %10.2f\n' "$name" "$ms" "${peerms[$name]}" "$(echo "$ms / ${peerms[$name]}" | bc -l)"
done
echo
for row in "TURNDOWNTOP 128 60" "PUSHLEFT 78 40"; do
  read -r name id perround <<<"$row"
  assemble "$id" "$rounds" 1 "$tmp/v.ksa"
  assemble "$id" 0 1 "$tmp/v0.ksa"
  t=$(best "${xenv[@]}" "$player" "$tmp/v.ksa" -QUIET)
  t0=$(best "${xenv[@]}" "$player" "$tmp/v0.ksa" -QUIET)
  printf '%-12s at 1920x1080 with VWait %8.1f frames/s (pacing 60)\n' "$name" "$(echo "$rounds * $perround / ($t - $t0)" | bc -l)"
done
