#!/usr/bin/env bash
# The glyph rendering benchmark beside FreeType's ftbench (package freetype2-demos): ftbench's
# load-and-render test (-b c) on Vera.ttf at 16 ppem, anti-aliased; ours renders 10,000 glyphs of the
# same file and size into a 1920 x 1080 bitmap with the glyph cache on and off. Prints the time per
# glyph of each and the ratio ours / ftbench (lower is better).
# Usage: bench/fonts/ftbench.sh [build-bench folder]
set -euo pipefail
build=${1:-build-bench}
vera=/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf
peer=$(ftbench -s 16 -r 0 -t 3 -b c "$vera" | awk '/Render/ {print $2}')
ours=$("$build/bench/ks_bench_fonts_glyphs" --benchmark_min_time=2 --benchmark_format=csv 2>/dev/null |
  awk -F, '/RenderGlyphs\/1/ {c=$NF} /RenderGlyphs\/0/ {n=$NF} END {print c, n}')
read -r cached uncached <<<"$ours"
python3 - "$peer" "$cached" "$uncached" <<'PY'
import sys
peer = float(sys.argv[1]) * 1000  # ftbench reports microseconds per glyph
cached, uncached = (float(x) * 1e9 for x in sys.argv[2:4])  # seconds per glyph
print(f"ftbench load+render: {peer:.0f} ns/glyph")
print(f"ours, cache on:  {cached:.0f} ns/glyph  ratio {cached / peer:.2f} (goal <= 0.5)")
print(f"ours, cache off: {uncached:.0f} ns/glyph  ratio {uncached / peer:.2f} (goal <= 1.5)")
PY
