#!/bin/sh
# The layer engine beside pixman: 500 moving 64x64 alpha layers on a 1920x1080 display, the time per
# frame of the engine (place, merge, recompose, show) and of pixman compositing the same sprites into
# a 1920x1080 buffer from scratch. Run from a Release build folder made with -DKS_BENCH=ON:
#   cmake --build build-bench --target ks_bench_display_layers ks_layers_peer && sh bench/layers/run.sh build-bench
set -e
dir=${1:-build-bench}
ours=$(SDL_VIDEODRIVER=dummy "$dir/bench/ks_bench_display_layers" --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_Layers500Moving/ { print $3 }')
peer=$("$dir/bench/ks_layers_peer" 300 | awk '{ print $1 }')
echo "ours:   $ours ms per frame"
echo "pixman: $peer ms per frame"
awk -v a="$ours" -v b="$peer" 'BEGIN { printf "ratio ours/pixman: %.2f\n", a / b }'
