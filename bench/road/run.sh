#!/usr/bin/env bash
# The drawing road's figures, from a Release build with the benchmarks
# (cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON; build kestrelle, ksasm and
# ks_road_peer):
#  1. DisplayBrush: COUNT calls (default 200000) of a 40x40 brush, plain and with alpha, on a
#     1920x1080 display (brushes.kasm.in), beside ks_road_peer (blit_peer.c: SDL_BlitSurface at the
#     same places), under SDL's dummy driver and under Xvfb. The cost of a call is (the time of the
#     whole process with COUNT calls - the same with 0 calls) / COUNT; each side's best of ROUNDS
#     (default 3) runs counts.
#  2. The frame loop (frameloop.kasm.in): FRAMES frames (default 300) of clear, 200 brushes and
#     VWait at 1920x1080 under Xvfb: frames per second and the CPU time of a frame, both less the
#     same applet with no frames (start-up and exit).
#  3. Start-up: the empty applet with the default display (empty.kasm) against the same applet with
#     a hidden display (empty_hidden.kasm), in STARTS (default 21) paired runs: median times and
#     minor page faults, under the dummy driver and under Xvfb. Beside them the floor that SDL puts
#     under any start that shows a window: ks_startup_peer (startup_peer.c), a C program that opens
#     the same window with SDL and ends.
#   bench/road/run.sh [BUILD]   (default build-bench)
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-bench}" && pwd)
player=$build/kestrelle
ksasm=$build/tools/ksasm/ksasm
peer=$build/bench/ks_road_peer
startpeer=$build/bench/ks_startup_peer
count=${COUNT:-200000}
rounds=${ROUNDS:-3}
frames=${FRAMES:-300}
starts=${STARTS:-21}
for f in "$player" "$ksasm" "$peer" "$startpeer"; do
  [ -x "$f" ] || { echo "run.sh: $f is missing (build kestrelle, ksasm, ks_road_peer and ks_startup_peer)" >&2; exit 1; }
done

tmp=$(mktemp -d)
xpid=
cleanup() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# assemble TEMPLATE BRUSH N OUTPUT
assemble() {
  sed -e "s|@BRUSH@|$2|g" -e "s|@COUNT@|$3|g" -e "s|@FRAMES@|$3|g" "$here/$1.kasm.in" >"$tmp/a.kasm"
  "$ksasm" "$tmp/a.kasm" -o "$4" --applet
}

# wall COMMAND...: seconds of the whole process (microsecond clock)
wall() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "run.sh: failed: $*" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  echo "$t1 - $t0" | bc -l
}

# best COMMAND...: the best wall time of ROUNDS runs
best() {
  local b= t
  for ((r = 0; r < rounds; r++)); do
    t=$(wall "$@")
    if [ -z "$b" ] || (($(echo "$t < $b" | bc -l))); then b=$t; fi
  done
  echo "$b"
}


for kind in plain alpha; do
  assemble brushes "$here/brush_$kind.png" "$count" "$tmp/brush_$kind.ksa"
  assemble brushes "$here/brush_$kind.png" 0 "$tmp/brush_${kind}_0.ksa"
done

start_xvfb 1920x1080x24

printf '%-6s %-6s %12s %12s %8s\n' driver brush "ours us/call" "peer us/call" ours/peer
for driver in dummy x11; do
  if [ $driver = dummy ]; then env=(env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy); else
    env=(env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy DISPLAY=$xdisplay); fi
  for kind in plain alpha; do
    png=$here/brush_$kind.png
    ours=$(best "${env[@]}" "$player" "$tmp/brush_$kind.ksa" -QUIET)
    ours0=$(best "${env[@]}" "$player" "$tmp/brush_${kind}_0.ksa" -QUIET)
    theirs=$(best "${env[@]}" "$peer" "$png" "$count")
    theirs0=$(best "${env[@]}" "$peer" "$png" 0)
    o=$(echo "($ours - $ours0) * 1000000 / $count" | bc -l)
    p=$(echo "($theirs - $theirs0) * 1000000 / $count" | bc -l)
    printf '%-6s %-6s %12.2f %12.2f %8.2f\n' $driver $kind "$o" "$p" "$(echo "$o / $p" | bc -l)"
  done
done

echo
assemble frameloop "$here/brush_alpha.png" "$frames" "$tmp/frames.ksa"
assemble frameloop "$here/brush_alpha.png" 0 "$tmp/frames_0.ksa"
xenv=(env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy DISPLAY=$xdisplay)
# The frames' own time: the whole run less the same applet with no frames (start-up, loading, exit).
/usr/bin/time -f "%e %U %S" -o "$tmp/t" "${xenv[@]}" "$player" "$tmp/frames.ksa" -QUIET >/dev/null 2>&1
read -r e u s <"$tmp/t"
/usr/bin/time -f "%e %U %S" -o "$tmp/t" "${xenv[@]}" "$player" "$tmp/frames_0.ksa" -QUIET >/dev/null 2>&1
read -r e0 u0 s0 <"$tmp/t"
printf 'frame loop (Xvfb, %d frames of clear + 200 alpha brushes + VWait): %.1f frames/s, CPU %.2f ms a frame\n' \
  "$frames" "$(echo "$frames / ($e - $e0)" | bc -l)" "$(echo "($u + $s - $u0 - $s0) * 1000 / $frames" | bc -l)"

echo
"$ksasm" "$here/empty.kasm" -o "$tmp/empty.ksa" --applet
"$ksasm" "$here/empty_hidden.kasm" -o "$tmp/hidden.ksa" --applet
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for driver in dummy x11; do
  if [ $driver = dummy ]; then env=(env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy); else
    env=(env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy DISPLAY=$xdisplay); fi
  : >"$tmp/shown"
  : >"$tmp/hidden"
  : >"$tmp/sdl"
  for ((r = 0; r < starts; r++)); do
    for which in shown hidden sdl; do
      run=("$player" "$tmp/empty.ksa" -QUIET)
      [ $which = hidden ] && run=("$player" "$tmp/hidden.ksa" -QUIET)
      [ $which = sdl ] && run=("$startpeer")
      t0=$EPOCHREALTIME
      /usr/bin/time -f "%R" -o "$tmp/t" "${env[@]}" "${run[@]}" >/dev/null 2>&1
      t1=$EPOCHREALTIME
      echo "$(echo "($t1 - $t0) * 1000" | bc -l) $(tail -n 1 "$tmp/t")" >>"$tmp/$which"
    done
  done
  ts=$(cut -d' ' -f1 "$tmp/shown" | median)
  th=$(cut -d' ' -f1 "$tmp/hidden" | median)
  tp=$(cut -d' ' -f1 "$tmp/sdl" | median)
  fs=$(cut -d' ' -f2 "$tmp/shown" | median)
  fh=$(cut -d' ' -f2 "$tmp/hidden" | median)
  fp=$(cut -d' ' -f2 "$tmp/sdl" | median)
  printf 'start-up (%s, median of %d): default display %.1f ms, %d faults; hidden %.1f ms, %d faults; ratio %.2f\n' \
    $driver "$starts" "$ts" "$fs" "$th" "$fh" "$(echo "$ts / $th" | bc -l)"
  printf '  SDL alone opening the same window: %.1f ms, %d faults; default display / SDL alone %.2f\n' \
    "$tp" "$fp" "$(echo "$ts / $tp" | bc -l)"
done
