#!/bin/bash
# The brush commands as whole applets through `kestrelle` beside their kernels called in-process
# (ks_brushcmd_kernels): BlurBrush 3, SwirlBrush 180, PerspectiveDistortBrush smooth (the top edge
# pulled in by a fifth on each side), ScaleBrush smooth to 2560x1440 and RotateBrush 30 on a
# 1920x1080 brush. Each applet makes the brush, then RUNS times copies it and runs the command on the
# copy; a base applet does the same without the command. The command's time is (applet - base) /
# RUNS; the rounds interleave applet, base and kernel, and the medians are reported with the ratio
# command / kernel (the command layer's share is ratio - 1).
# Usage: bench/brushcmd/run.sh [ROUNDS [RUNS]]   (needs the Release build in ./build-bench:
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON
#   cmake --build build-bench --target kestrelle ksasm ks_brushcmd_kernels)
set -euo pipefail
ROUNDS=${1:-5}
RUNS=${2:-8}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$ROOT/build-bench
PLAYER=$BUILD/kestrelle
KSASM=$BUILD/tools/ksasm/ksasm
KERNELS=$BUILD/bench/brushcmd/ks_brushcmd_kernels
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# One applet: a 1920x1080 gradient brush, then RUNS times CopyBrush and the command (none: base).
python3 - "$WORK" "$RUNS" <<'PY'
import sys
work, runs = sys.argv[1], int(sys.argv[2])
ops = {
    "base": None,
    "blur": ("blurbrush", [3]),
    "swirl": ("swirlbrush", [180]),
    "perspective": ("perspectivedistortbrush", [384, 0, 1536, 0, 1920, 1080, 0, 1080, 1]),
    "scale": ("scalebrush", [2560, 1440, 1]),
    "rotate": ("rotatebrush", [30]),
}
for name, op in ops.items():
    lines = [".applet", ".displayhidden", ".function main",
             '  GETGLOBAL r4 "creategradientbrush"', "  LOADCONST r5 1", "  LOADCONST r6 1920",
             "  LOADCONST r7 1080", "  LOADCONST r8 2", "  LOADCONST r9 16711680", "  LOADCONST r10 255",
             "  LOADCONST r11 30", "  CALL r4 8 1",
             "  LOADCONST r1 0", f"  LOADCONST r2 {runs}", "  LOADCONST r3 1", "  JUMP check", "body:",
             '  GETGLOBAL r4 "copybrush"', "  LOADCONST r5 1", "  LOADCONST r6 2", "  CALL r4 3 1"]
    if op:
        lines.append(f'  GETGLOBAL r4 "{op[0]}"')
        lines.append("  LOADCONST r5 2")
        for i, a in enumerate(op[1]):
            lines.append(f"  LOADCONST r{6 + i} {a}")
        lines.append(f"  CALL r4 {len(op[1]) + 2} 1")
    lines += ["check:", "  FORSTEP r1 body", "  RETURN r0 1", ".end"]
    open(f"{work}/{name}.kasm", "w").write("\n".join(lines) + "\n")
PY
for f in "$WORK"/*.kasm; do "$KSASM" "$f" -o "${f%.kasm}.ksa"; done

seconds() { # applet
    local start end
    start=$(date +%s%N)
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$PLAYER" "$1" -QUIET -PRINTERROR >/dev/null
    end=$(date +%s%N)
    echo "($end - $start) / 1000000" | bc -l
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

printf '%-12s %12s %12s %8s\n' command "command ms" "kernel ms" ratio
for op in blur swirl perspective scale rotate; do
    : >"$WORK/$op.cmd"
    : >"$WORK/$op.kernel"
    for _ in $(seq "$ROUNDS"); do
        t_op=$(seconds "$WORK/$op.ksa")
        t_base=$(seconds "$WORK/base.ksa")
        echo "($t_op - $t_base) / $RUNS" | bc -l >>"$WORK/$op.cmd"
        "$KERNELS" "$op" "$RUNS" >>"$WORK/$op.kernel"
    done
    cmd=$(median <"$WORK/$op.cmd")
    kernel=$(median <"$WORK/$op.kernel")
    printf '%-12s %12.2f %12.2f %8.3f\n' "$op" "$cmd" "$kernel" "$(echo "$cmd / $kernel" | bc -l)"
done
