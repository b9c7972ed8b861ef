#!/usr/bin/env bash
# The string benchmarks side by side with CPython: string building, splitting and pattern matching on
# a 10 MB text (bench/text/). Two measures, each printed as ours/CPython (below 1 means faster):
#  - whole programs: the applet run by the kestrelle executable against python3 running the same
#    steps, start-up included (best of ROUNDS wall-clock runs each, taking turns); the applets declare
#    their displays hidden, as a computing applet's would be, so no window system starts (python
#    opens none either);
#  - in process: ks_bench_text_strings against the same work timed inside python3.
# The two sides print the same result line; a difference stops the comparison.
#   bench/compare_text.sh [build-dir]      (default: build-bench; ROUNDS=5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
rounds=${ROUNDS:-5}
python=${PYTHON:-/usr/bin/python3}
player=$build/kestrelle
asm=$build/tools/ksasm/ksasm
inproc=$build/bench/ks_bench_text_strings
for f in "$player" "$asm" "$inproc"; do
  [ -x "$f" ] || { echo "compare_text.sh: build the benchmarks first (make bench): $f" >&2; exit 1; }
done
para=$here/text/paragraph.txt
count=$(( 10 * 1024 * 1024 / $(wc -c < "$para") ))
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

workloads="build split pattern"
for w in $workloads; do
  # The paragraph goes in as an assembler string: its newlines become \n.
  "$python" -c 'import sys
para, count, src = open(sys.argv[1]).read(), sys.argv[2], open(sys.argv[3]).read()
sys.stdout.write(src.replace("@PARA@", para.replace("\n", "\\n")).replace("@COUNT@", count).replace("@PRINT@", "consoleprint"))' \
    "$para" "$count" "$here/text/$w.kasm" > "$tmp/$w.kasm"
  "$asm" "$tmp/$w.kasm" -o "$tmp/$w.ksa"
  ours=$("$player" "$tmp/$w.ksa" -QUIET)
  theirs=$("$python" "$here/text/peers.py" "$para" run "$w")
  if [ "$ours" != "$theirs" ]; then
    echo "compare_text.sh: $w gives '$ours' here and '$theirs' in python" >&2
    exit 1
  fi
done

now_ms() { date +%s%N | awk '{ printf "%.3f", $1 / 1e6 }'; }
for ((r = 0; r < rounds; r++)); do
  for w in $workloads; do
    t0=$(now_ms); "$player" "$tmp/$w.ksa" -QUIET > /dev/null; t1=$(now_ms)
    echo "ours $w $(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" >> "$tmp/whole"
    t0=$(now_ms); "$python" "$here/text/peers.py" "$para" run "$w" > /dev/null; t1=$(now_ms)
    echo "python $w $(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" >> "$tmp/whole"
  done
done

"$inproc" --benchmark_repetitions="$rounds" --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /^"BM_Text[A-Za-z]+"$/ {
             n = tolower(substr($1, 9, length($1) - 9)); t = $3
             if ($5 == "\"ns\"") t /= 1e6; else if ($5 == "\"us\"") t /= 1e3; else if ($5 == "\"s\"") t *= 1e3
             printf "ours %s %.3f\n", n, t }' > "$tmp/inproc"
"$python" "$here/text/peers.py" "$para" "$rounds" | sed 's/^/python /' >> "$tmp/inproc"

report() {
  awk -v title="$1" '
    { k = $1 " " $2; if (!(k in best) || $3 < best[k]) best[k] = $3 }
    END {
      printf "%s\n%-10s %10s %10s %10s\n", title, "workload", "ours ms", "python ms", "ratio"
      split("build split pattern", order, " ")
      for (i = 1; i <= 3; i++) {
        w = order[i]; o = best["ours " w]; p = best["python " w]
        printf "%-10s %10.1f %10.1f %10.2f\n", w, o, p, o / p
      }
    }' "$2"
}
echo "$("$python" --version 2>&1), 10 MB text, best of $rounds"
report "whole programs (kestrelle applet vs python3 script, start-up included)" "$tmp/whole"
report "in process (the work alone)" "$tmp/inproc"
