#!/usr/bin/env bash
# The replayer benchmark: 60 s of a generated 4-channel module (bench/sound/module_score.h, made
# with the module writer) rendered at 48000 Hz:
#   1. In process: RenderModuleSamples (ks_bench_module_render) against libxmp with nearest
#      interpolation (ks_bench_module_xmp) and libopenmpt with a filter of length 1
#      (ks_bench_module_openmpt), each the best of 3 renders in one process, the three run in turn
#      ROUNDS (default 5) times; the medians and ours / libxmp (goal at most 1.0).
#   2. Through the player: an applet that plays the module under SDL's disk driver at delay 0 until
#      its song reaches position 3 (23.04 s of song), against libxmp's process for the same length.
#   bench/sound/compare_module.sh [build-bench folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-bench}" && pwd)
ours=$build/bench/sound/ks_bench_module_render
xmp=$build/bench/sound/ks_bench_module_xmp
mpt=$build/bench/sound/ks_bench_module_openmpt
player=$build/kestrelle
ksasm=$build/tools/ksasm/ksasm
rounds=${ROUNDS:-5}
for f in "$ours" "$xmp" "$mpt" "$player" "$ksasm"; do
  [ -x "$f" ] || { echo "compare_module.sh: build it first (make bench): $f" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source "$here/rounds.sh"
"$ours" --write "$tmp/bench.mod"

in_turn "$rounds" "$tmp/o" "$ours" "$tmp/bench.mod" 3 -- "$tmp/x" "$xmp" "$tmp/bench.mod" 3 \
  -- "$tmp/m" "$mpt" "$tmp/bench.mod" 3
o=$(median <"$tmp/o") && x=$(median <"$tmp/x") && m=$(median <"$tmp/m")
printf "in process:  ours %.1f ms, libxmp %.1f ms, libopenmpt %.1f ms; ours/libxmp %.2f, ours/libopenmpt %.2f\n" \
  "$o" "$x" "$m" "$(echo "$o / $x" | bc -l)" "$(echo "$o / $m" | bc -l)"

# The applet: plays the module until song position 3 (3 positions of 64 rows at speed 6, 23.04 s
# after 20 ms of silence), then ends.
cat >"$tmp/play.kasm" <<KASM
.applet
.function main
  GETGLOBAL r0 "loadmodule"
  LOADCONST r1 1
  LOADCONST r2 "$tmp/bench.mod"
  CALL r0 3 1
  GETGLOBAL r0 "playmodule"
  LOADCONST r1 1
  LOADCONST r2 0
  CALL r0 3 1
  GETGLOBAL r0 "waitsongposition"
  LOADCONST r1 3
  CALL r0 2 1
  RETURN r0 1
.end
KASM
"$ksasm" "$tmp/play.kasm" -o "$tmp/play.ksa"
in_turn "$rounds" "$tmp/a" ptime env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 \
  SDL_DISKAUDIOFILE=/dev/null "$player" "$tmp/play.ksa" -QUIET -- "$tmp/b" ptime "$xmp" "$tmp/bench.mod" 1
a=$(median <"$tmp/a") && b=$(median <"$tmp/b")
# The peer's process renders 60 s: its time for 23.04 s is scaled (its start-up is not).
printf "applet:      kestrelle %.1f ms for 23.04 s of song; libxmp process %.1f ms for 60 s; ratio %.2f\n" \
  "$a" "$b" "$(echo "$a / ($b * 23.04 / 60)" | bc -l)"
