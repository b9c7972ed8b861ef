#!/bin/bash
# The brush commands as whole applets through `kestrelle` beside their kernels called in-process
# (ks_brushcmd_kernels): BlurBrush 3, SwirlBrush 180, PerspectiveDistortBrush smooth (the top edge
# pulled in by a fifth on each side), ScaleBrush smooth to 2560x1440 and RotateBrush 30 on a
# 1920x1080 brush. Each applet makes the brush, then RUNS times copies it and runs the command on the
# copy, timing only the command with a script timer (microseconds summed, paused around the copies);
# the kernel program likewise times only the kernel. The rounds interleave applet and kernel; the
# medians of the mean times are reported with the ratio command / kernel (the command layer's share,
# interpreter and argument reading included, is ratio - 1).
# A second table sets the commands called in-process through the brush library beside the kernel,
# run by run in one process (ks_brushcmd_kernels OP RUNS command).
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

# One applet: a 1920x1080 gradient brush, then RUNS times CopyBrush and the command on the copy with
# timer 1 running only around the command; it prints the timer's milliseconds at the end.
python3 - "$WORK" "$RUNS" <<'PY'
import sys
work, runs = sys.argv[1], int(sys.argv[2])
ops = {
    "blur": ("blurbrush", [3]),
    "swirl": ("swirlbrush", [180]),
    "perspective": ("perspectivedistortbrush", [384, 0, 1536, 0, 1920, 1080, 0, 1080, 1]),
    "scale": ("scalebrush", [2560, 1440, 1]),
    "rotate": ("rotatebrush", [30]),
}
def call(name, args, results=0):
    out = [f'  GETGLOBAL r4 "{name}"']
    out += [f"  LOADCONST r{5 + i} {a}" for i, a in enumerate(args)]
    out.append(f"  CALL r4 {len(args) + 1} {results + 1}")
    return out
for name, (command, args) in ops.items():
    lines = [".applet", ".displayhidden", ".function main"]
    lines += call("creategradientbrush", [1, 1920, 1080, 2, 16711680, 255, 30])
    lines += call("starttimer", [1]) + call("pausetimer", [1])
    lines += ["  LOADCONST r1 0", f"  LOADCONST r2 {runs}", "  LOADCONST r3 1", "  JUMP check", "body:"]
    lines += call("copybrush", [1, 2]) + call("resumetimer", [1])
    lines += call(command, [2] + args) + call("pausetimer", [1])
    lines += ["check:", "  FORSTEP r1 body"]
    lines += ['  GETGLOBAL r5 "debugprint"', '  GETGLOBAL r6 "gettimer"', "  LOADCONST r7 1", "  CALL r6 2 2",
              "  CALL r5 2 1", "  RETURN r0 1", ".end"]
    open(f"{work}/{name}.kasm", "w").write("\n".join(lines) + "\n")
PY
for f in "$WORK"/*.kasm; do "$KSASM" "$f" -o "${f%.kasm}.ksa"; done

applet_ms() { # applet: milliseconds of one command
    local total
    total=$(SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$PLAYER" "$1" -QUIET -PRINTERROR -DEBUGOUTPUT | tail -n 1)
    echo "$total / $RUNS" | bc -l
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

printf '%-12s %12s %12s %8s\n' command "command ms" "kernel ms" ratio
for op in blur swirl perspective scale rotate; do
    : >"$WORK/$op.cmd"
    : >"$WORK/$op.kernel"
    for _ in $(seq "$ROUNDS"); do
        applet_ms "$WORK/$op.ksa" >>"$WORK/$op.cmd"
        "$KERNELS" "$op" "$RUNS" >>"$WORK/$op.kernel"
    done
    cmd=$(median <"$WORK/$op.cmd")
    kernel=$(median <"$WORK/$op.kernel")
    printf '%-12s %12.2f %12.2f %8.3f\n' "$op" "$cmd" "$kernel" "$(echo "$cmd / $kernel" | bc -l)"
done

# The same commands called in-process through the brush library, run by run beside the kernel.
printf '\n%-12s %12s %12s %8s   (in-process, same heap)\n' command "kernel ms" "command ms" ratio
for op in blur swirl perspective scale rotate; do
    : >"$WORK/$op.pair"
    for _ in $(seq "$ROUNDS"); do "$KERNELS" "$op" "$RUNS" command >>"$WORK/$op.pair"; done
    kernel=$(cut -d' ' -f1 <"$WORK/$op.pair" | median)
    cmd=$(cut -d' ' -f2 <"$WORK/$op.pair" | median)
    printf '%-12s %12.2f %12.2f %8.3f\n' "$op" "$kernel" "$cmd" "$(echo "$cmd / $kernel" | bc -l)"
done
