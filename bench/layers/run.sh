#!/bin/sh
# The layer engine beside pixman: 500 moving 64x64 alpha layers on a 1920x1080 display, the time per
# frame of the engine (place, merge, recompose, show) and of pixman compositing the same sprites into
# a 1920x1080 buffer from scratch, as CPU time per frame (steadier than wall time on a shared
# machine); BM_BlitFloor500 is the same frame through our own blit. Run from a Release build folder
# made with -DKS_BENCH=ON:
#   cmake --build build-bench --target ks_bench_display_layers ks_layers_peer && sh bench/layers/run.sh build-bench
set -e
dir=${1:-build-bench}
table=$(SDL_VIDEODRIVER=dummy "$dir/bench/ks_bench_display_layers" --benchmark_format=csv 2>/dev/null)
ours=$(echo "$table" | awk -F, '/BM_Layers500Moving/ { print $4 }')
floor=$(echo "$table" | awk -F, '/BM_BlitFloor500/ { print $4 }')
peer=$("$dir/bench/ks_layers_peer" 300 | awk '{ print $1 }')
echo "ours:       $ours ms CPU per frame"
echo "our blits:  $floor ms CPU per frame (full recomposition through our blit)"
echo "pixman:     $peer ms CPU per frame"
awk -v a="$ours" -v b="$peer" 'BEGIN { printf "ratio ours/pixman: %.2f\n", a / b }'
