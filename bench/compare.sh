#!/usr/bin/env bash
# Runs the interpreter benchmarks (ks_bench_vm_interp) and the same algorithms in python3 and in
# node --jitless on this machine, and prints our time as a ratio to each (below 1 means faster).
# The three take turns for ROUNDS rounds (default 5); each side's best time counts, so that a busy
# moment of the machine does not favour one of them.
#   bench/compare.sh [path/to/ks_bench_vm_interp]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build-bench/bench/ks_bench_vm_interp}
rounds=${ROUNDS:-5}
[ -x "$bin" ] || { echo "compare.sh: build the benchmarks first (make bench): $bin" >&2; exit 1; }
command -v python3 >/dev/null || { echo "compare.sh: python3 is missing" >&2; exit 1; }
command -v node >/dev/null || { echo "compare.sh: node is missing" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for ((r = 0; r < rounds; r++)); do
  "$bin" --benchmark_min_time=0.05 --benchmark_format=csv 2>/dev/null |
    awk -F, '
      BEGIN { n["\"BM_Fib32\""] = "fib32"; n["\"BM_Loop1e7\""] = "loop1e7"; n["\"BM_TableFillSum1e6\""] = "table1e6";
              n["\"BM_StringBuild2e5\""] = "strings2e5"; n["\"BM_MethodCalls1e6\""] = "methods1e6" }
      ($1 in n) { t = $3; if ($5 == "\"ns\"") t /= 1e6; else if ($5 == "\"us\"") t /= 1e3; else if ($5 == "\"s\"") t *= 1e3;
                  printf "ours %s %.3f\n", n[$1], t }' >> "$tmp/times"
  python3 "$here/interp_peers.py" 1 | sed 's/^/python /' >> "$tmp/times"
  node --jitless "$here/interp_peers.js" 1 2>/dev/null | sed 's/^/node /' >> "$tmp/times"
done

echo "$(python3 --version 2>&1), node $(node --version) --jitless, best of $rounds rounds"
awk '
  { k = $1 " " $2; if (!(k in best) || $3 < best[k]) best[k] = $3 }
  END {
    printf "%-12s %10s %10s %10s %10s %10s\n", "benchmark", "ours ms", "python ms", "node ms", "/python", "/node"
    split("fib32 loop1e7 table1e6 strings2e5 methods1e6", order, " ")
    for (i = 1; i <= 5; i++) {
      b = order[i]; o = best["ours " b]; p = best["python " b]; j = best["node " b]
      printf "%-12s %10.1f %10.1f %10.1f %10.2f %10.2f\n", b, o, p, j, o / p, o / j
    }
  }' "$tmp/times"
