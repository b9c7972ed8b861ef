#!/usr/bin/env bash
# The layer benchmark's scene as a whole applet through the player (domove.kasm.in): 500 moving
# 64x64 alpha layers on a 1920x1080 display, each frame one DoMove of 500 LAYER entries (built with
# AddMove and cleared again, as a script does), beside the pixman floor of the layer benchmark
# (ks_layers_peer: the same 500 sprites composited from scratch every frame). From a Release build
# with the benchmarks (cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON; build
# kestrelle, ksasm and ks_layers_peer). Our figure is the CPU time (user + system) of a frame: (the
# run with FRAMES frames - the run with 0 frames) / FRAMES, under SDL's dummy video driver; the peer's
# is its own CPU time per frame. On a machine shared with other work both swing with its load, so the
# runs go in ROUNDS (default 5) interleaved rounds, each with its own ratio, and the last line has the
# medians over the rounds. The ratio is that of frames run back to back, as the peer runs them; the
# same applet paced by VWait at the screen's rate is shown beside it (a process that sleeps between
# frames finds its caches cold and its processor slowed down when it wakes, which the peer is not
# asked to pay).
# With CPU=N every run is bound to that processor, so that both sides of a round share its caches.
#   bench/layers/domove.sh [BUILD]   (default build-bench)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-bench}" && pwd)
player=$build/kestrelle
ksasm=$build/tools/ksasm/ksasm
peer=$build/bench/ks_layers_peer
frames=${FRAMES:-300}
rounds=${ROUNDS:-5}
pin=(${CPU:+taskset -c "$CPU"})
for f in "$player" "$ksasm" "$peer"; do
  [ -x "$f" ] || { echo "domove.sh: $f is missing" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
python3 "$here/../sprites/make_sprite32.py" 64 "$tmp/sprite64.png"

# assemble FRAMES OUTPUT [paced]
assemble() {
  local wait="" name="nothing"
  if [ "${3:-}" = paced ]; then
    wait='  GETGLOBAL r0 "vwait"\n  CALL r0 1 1'
    name=VWait
  fi
  sed -e "s|@BRUSH@|$tmp/sprite64.png|g" -e "s|@FRAMES@|$1|g" -e "s|@WAIT@|$name|" \
    -e "s|^@WAITCALL@\$|$wait|" "$here/domove.kasm.in" >"$tmp/a.kasm"
  "$ksasm" "$tmp/a.kasm" -o "$2" --applet
}

# cpu COMMAND...: the CPU time (user + system, seconds) of the player's run
cpu() {
  /usr/bin/time -f "%U %S" -o "$tmp/t" "${pin[@]}" "$@" >/dev/null 2>&1 || { echo "domove.sh: failed: $*" >&2; exit 1; }
  awk '{ print $1 + $2 }' "$tmp/t"
}

assemble "$frames" "$tmp/domove.ksa"
assemble "$frames" "$tmp/paced.ksa" paced
assemble 0 "$tmp/domove0.ksa"
: >"$tmp/rounds"
for ((r = 1; r <= rounds; r++)); do
  start=$(cpu "$player" "$tmp/domove0.ksa" -QUIET)
  ours=$(echo "($(cpu "$player" "$tmp/domove.ksa" -QUIET) - $start) * 1000 / $frames" | bc -l)
  paced=$(echo "($(cpu "$player" "$tmp/paced.ksa" -QUIET) - $start) * 1000 / $frames" | bc -l)
  floor=$("${pin[@]}" "$peer" "$frames" | awk '{ print $1 }')
  echo "$ours $paced $floor" >>"$tmp/rounds"
  printf 'round %d: ours %.3f ms, paced %.3f ms, pixman %.3f ms, ratio %.2f\n' "$r" "$ours" "$paced" "$floor" \
    "$(echo "$ours / $floor" | bc -l)"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-34s %10s %10s %10s %7s %5s\n' case "ours ms" "paced ms" "pixman ms" ratio goal
printf '%-34s %10.3f %10.3f %10.3f %7.2f %5s\n' "DoMove of 500 layers, 1920x1080" \
  "$(awk '{ print $1 }' "$tmp/rounds" | median)" "$(awk '{ print $2 }' "$tmp/rounds" | median)" \
  "$(awk '{ print $3 }' "$tmp/rounds" | median)" "$(awk '{ print $1 / $3 }' "$tmp/rounds" | median)" 1.0
