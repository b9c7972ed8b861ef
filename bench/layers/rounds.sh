#!/bin/sh
# The layer benchmark in interleaved rounds, for a machine shared with other work: each round runs
# our engine's frame (BM_Layers500Moving) and then the pixman peer, and prints both CPU times per
# frame and their ratio; the last line has the medians over the rounds. A second build folder puts
# an older build's engine beside them in the same rounds. The line after it has the best (least) time
# of each side over the rounds and their ratio: the medians say what the machine's usual load gives,
# the bests what each side does in the quietest moments it found.
# FRAMES=N makes every run that many frames (default: our engine 3 s of frames, the peer 300), so that
# many short rounds can sample a machine whose load comes and goes.
# With CPU=N every run is bound to that processor, so that both sides of a round share its caches.
#   sh bench/layers/rounds.sh ROUNDS build-bench [OTHER-BUILD-FOLDER]
set -e
rounds=${1:-7}
dir=${2:-build-bench}
other=${3:-}
pin=${CPU:+taskset -c $CPU}
ours() { # build folder -> ms CPU per frame
    SDL_VIDEODRIVER=dummy KS_BENCH_FRAMES=${FRAMES:-} $pin "$1/bench/ks_bench_display_layers" --benchmark_filter=BM_Layers500Moving \
        --benchmark_format=csv 2>/dev/null | awk -F, '/BM_Layers500Moving/ { print $4 }'
}
all=""
for r in $(seq "$rounds"); do
    a=$(ours "$dir")
    p=$($pin "$dir/bench/ks_layers_peer" "${FRAMES:-300}" | awk '{ print $1 }')
    o=""
    [ -n "$other" ] && o=$(ours "$other")
    line="$a $p ${o:-0}"
    all="$all$line
"
    echo "$line" | awk -v r="$r" '{ printf "round %d: ours %.3f ms, pixman %.3f ms, ratio %.2f", r, $1, $2, $1 / $2;
        if ($3 > 0) printf "; other build %.3f ms, ratio %.2f", $3, $3 / $2; printf "\n" }'
done
printf '%s' "$all" | awk '{ a[NR] = $1; p[NR] = $2; o[NR] = $3; ra[NR] = $1 / $2; ro[NR] = $3 / $2 }
    function median(v, n,   i, j, t) { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }
    END { n = NR; printf "medians over %d rounds: ours %.3f ms, pixman %.3f ms, ratio %.2f", n, median(a, n), median(p, n), median(ra, n);
        if (o[1] > 0) printf "; other build %.3f ms, ratio %.2f", median(o, n), median(ro, n); printf "\n";
        ba = a[1]; bp = p[1]; bo = o[1]
        for (i = 2; i <= n; i++) { if (a[i] < ba) ba = a[i]; if (p[i] < bp) bp = p[i]; if (o[i] < bo) bo = o[i] }
        printf "bests over %d rounds: ours %.3f ms, pixman %.3f ms, ratio %.2f", n, ba, bp, ba / bp;
        if (bo > 0) printf "; other build %.3f ms, ratio %.2f", bo, bo / bp; printf "\n" }'
