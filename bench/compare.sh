#!/usr/bin/env bash
# Compares the interpreter with python3 (Debian's own, /usr/bin/python3) and node --jitless on this
# machine, and prints our time as a ratio to each (below 1 means faster). In every part the three
# take turns for ROUNDS rounds (default 5) and each side's best time counts, so that a busy moment
# of the machine does not favour one of them.
#   1. In-process: the interpreter benchmarks (ks_bench_vm_interp) against the same algorithms timed
#      inside the peers.
#   2. Whole processes: the five programs as applets (bench/applets/, assembled with line
#      information on every instruction, as a compiler emits them; their displays are declared
#      hidden, as a computing applet's would be, so no window system starts) run by the kestrelle
#      executable, against the peers running one program each as a process; then the peak memory of
#      a table of 1e6 numbers and of 1e6 short strings against CPython lists.
#   bench/compare.sh [path/to/ks_bench_vm_interp]   (the player and the assembler are taken from the
#                                                  same build folder)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build-bench/bench/ks_bench_vm_interp}
build=$(cd "$(dirname "$bin")/.." && pwd)
player=$build/kestrelle
ksasm=$build/tools/ksasm/ksasm
python=/usr/bin/python3
rounds=${ROUNDS:-5}
programs="fib32 loop1e7 table1e6 strings2e5 methods1e6"
[ -x "$bin" ] || { echo "compare.sh: build the benchmarks first (make bench): $bin" >&2; exit 1; }
[ -x "$player" ] && [ -x "$ksasm" ] || { echo "compare.sh: kestrelle or ksasm missing in $build" >&2; exit 1; }
[ -x "$python" ] || { echo "compare.sh: $python is missing (Debian's python3 package)" >&2; exit 1; }
command -v node >/dev/null || { echo "compare.sh: node is missing" >&2; exit 1; }
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for ((r = 0; r < rounds; r++)); do
  "$bin" --benchmark_min_time=0.05 --benchmark_format=csv 2>/dev/null |
    awk -F, '
      BEGIN { n["\"BM_Fib32\""] = "fib32"; n["\"BM_Loop1e7\""] = "loop1e7"; n["\"BM_TableFillSum1e6\""] = "table1e6";
              n["\"BM_StringBuild2e5\""] = "strings2e5"; n["\"BM_MethodCalls1e6\""] = "methods1e6" }
      ($1 in n) { t = $3; if ($5 == "\"ns\"") t /= 1e6; else if ($5 == "\"us\"") t /= 1e3; else if ($5 == "\"s\"") t *= 1e3;
                  printf "ours %s %.3f\n", n[$1], t }' >> "$tmp/times"
  "$python" "$here/interp_peers.py" 1 | sed 's/^/python /' >> "$tmp/times"
  node --jitless "$here/interp_peers.js" 1 2>/dev/null | sed 's/^/node /' >> "$tmp/times"
done

# Prints the table of best times in the file $1.
table() {
  awk '
  { k = $1 " " $2; if (!(k in best) || $3 < best[k]) best[k] = $3 }
  END {
    printf "%-12s %10s %10s %10s %10s %10s\n", "benchmark", "ours ms", "python ms", "node ms", "/python", "/node"
    split("fib32 loop1e7 table1e6 strings2e5 methods1e6", order, " ")
    for (i = 1; i <= 5; i++) {
      b = order[i]; o = best["ours " b]; p = best["python " b]; j = best["node " b]
      printf "%-12s %10.1f %10.1f %10.1f %10.2f %10.2f\n", b, o, p, j, o / p, o / j
    }
  }' "$1"
}

echo "$("$python" --version 2>&1), node $(node --version) --jitless, best of $rounds rounds"
echo "In-process:"
table "$tmp/times"

# ---- whole processes ----

# A .line before every instruction (lines that are not blank, comments, directives or lone labels).
for name in $programs numbers1e6 shortstrings1e6 empty; do
  src=$here/applets/$name.kasm
  [ "$name" = empty ] && { printf '.displayhidden\n.function main\n  RETURN r0 1\n.end\n' > "$tmp/empty.kasm"; src=$tmp/empty.kasm; }
  awk '/^[ \t]*($|;|\.)/ || /^[ \t]*[A-Za-z_0-9]+:[ \t]*$/ { print; next } { print ".line " ++n; print }' \
    "$src" > "$tmp/$name.lines.kasm"
  "$ksasm" "$tmp/$name.lines.kasm" -o "$tmp/$name.ksa" --applet
done

# Milliseconds that a command takes as a whole process: wall-clock time, or with TIME=cpu its
# processor time (user + system), which a machine busy with other work stretches less. A failing run
# is reported and counts as 0.
elapsed() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$( { time "$@" > /dev/null 2>&1 || echo "compare.sh: failed: $*" >&2; } 2>&1 | tail -1)
  awk -v t="$t" -v mode="${TIME:-wall}" \
    'BEGIN { split(t, f, " "); printf "%.3f\n", (mode == "cpu" ? f[2] + f[3] : f[1]) * 1000 }'
}

for ((r = 0; r < rounds; r++)); do
  for name in $programs; do
    echo "ours $name $(elapsed "$player" "$tmp/$name.ksa" -QUIET)" >> "$tmp/applets"
    echo "python $name $(elapsed "$python" "$here/interp_peers.py" run "$name")" >> "$tmp/applets"
    echo "node $name $(elapsed node --jitless "$here/interp_peers.js" run "$name")" >> "$tmp/applets"
  done
done
echo "Whole processes (applets through kestrelle), ${TIME:-wall} time:"
table "$tmp/applets"

# Peak resident memory in KiB of a command.
peak() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1; }
echo "Peak memory of 1e6 items (above an empty run of the same program):"
printf "%-14s %12s %12s %10s\n" "1e6 items" "ours B/item" "python B/item" "/python"
ours0=$(peak "$player" "$tmp/empty.ksa" -QUIET)
python0=$(peak "$python" -c pass)
for kind in numbers shortstrings; do
  case $kind in numbers) applet=numbers1e6 peer=numbers ;; shortstrings) applet=shortstrings1e6 peer=strings ;; esac
  ours=$(peak "$player" "$tmp/$applet.ksa" -QUIET)
  py=$(peak "$python" "$here/interp_peers.py" mem "$peer")
  awk -v k=$kind -v o=$((ours - ours0)) -v p=$((py - python0)) \
    'BEGIN { printf "%-14s %12.1f %12.1f %10.2f\n", k, o * 1024 / 1e6, p * 1024 / 1e6, o / p }'
done
