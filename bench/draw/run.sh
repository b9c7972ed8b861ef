#!/bin/bash
# The draw library's shapes as whole applets through `kestrelle` beside cairo drawing the same
# shapes at the same places into an image surface (ks_draw_cairo_peer): COUNT each of a rounded box
# with a 2-pixel border (corner level 20), an anti-aliased circle of radius 30, a 20-point polygon
# and an anti-aliased line of thickness 3 on a 1920x1080 display with layers off, and a 999-vertex
# polygon (the most a Polygon call takes) filled BIG times into a 3840x2160 brush. The applets time
# only the drawing loop with a script timer, after a first shape of the kind has loaded the scan
# converter's module, a first Plot has made the target's pixels real and the window has shown its
# first picture; the peer times only its drawing. The rounds interleave
# applet and peer; the medians are reported with the median of the paired ratios ours / cairo.
# Usage: bench/draw/run.sh [ROUNDS [COUNT [BIG]]]   (needs the Release build in ./build-bench:
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON
#   cmake --build build-bench --target kestrelle ksasm ks_draw_cairo_peer)
set -euo pipefail
ROUNDS=${1:-5}
COUNT=${2:-10000}
BIG=${3:-20}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$ROOT/build-bench
PLAYER=$BUILD/kestrelle
KSASM=$BUILD/tools/ksasm/ksasm
PEER=$BUILD/bench/draw/ks_draw_cairo_peer
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK" "$COUNT" "$BIG" <<'PY'
import math, sys
work, count, big = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def star(n, r):
    pts = []
    for i in range(n):
        a = math.pi / 2 + i * 2 * math.pi / n
        rr = r / 2.5 if i % 2 else r
        # rint: ties to even, as the peer's rint
        pts += [int(r + round(rr * math.cos(a))), int(r - round(rr * math.sin(a)))]
    return pts
def call(name, args, base=20):
    out = []
    for i, a in enumerate(args):
        r = f"r{base + 1 + i}"
        if isinstance(a, dict):
            out.append(f"  NEWTABLE {r} 0 0")
            out += [f'  SETINDEX {r} "{k}" {v}' for k, v in a.items()]
        elif isinstance(a, str) and a.startswith("r"):
            out.append(f"  MOVE {r} {a}")
        else:
            out.append(f"  LOADCONST {r} {a}")
    out += [f'  GETGLOBAL r{base} "{name}"', f"  CALL r{base} {len(args) + 1} 1"]
    return out
setup = {
    "box": call("setfillstyle", [1]) + call("setformstyle", [64, 16777215, 2]),
    "circle": call("setfillstyle", [1]) + call("setformstyle", [16]),
    "polygon": call("setfillstyle", [1]),
    "line": call("setformstyle", [16]),
    "bigpolygon": call("setfillstyle", [1]) + call("createbrush", [1, 3840, 2160, 0]) + call("selectbrush", [1]),
}
# r1 loop counter, r5 x, r6 y, r7 colour, r10 the polygon table.
shape = {
    "box": call("box", ["r5", "r6", 100, 60, "r7", 20]),
    "circle": call("circle", ["r5", "r6", 30, "r7"]),
    "polygon": call("polygon", ["r5", "r6", "r10", 20, "r7"]),
    "line": ["  ADD r8 r5 r31", "  ADD r9 r6 r16"] + call("line", ["r5", "r6", "r8", "r9", "r7", 3]),
    "bigpolygon": call("polygon", [20, 20, "r10", 999, "r7"]),
}
for op in shape:
    n = big if op == "bigpolygon" else count
    pts = star(999, 1000) if op == "bigpolygon" else star(20, 40)
    lines = [".applet", ".displayhidden", ".function main"]
    lines += call("createdisplay", [2, {"width": 1920, "height": 1080}]) + call("opendisplay", [2])
    lines += call("selectdisplay", [2]) + setup[op]
    # The loop's numbers in registers: after a big table the constants outgrow an operand.
    lines += ["  LOADCONST r16 100", "  LOADCONST r17 18", "  LOADCONST r18 10", "  LOADCONST r19 77",
              "  LOADCONST r30 1056816", "  LOADCONST r31 200"]
    lines.append("  NEWTABLE r10 0 0")
    for i, v in enumerate(pts):  # through registers: a big table has more constants than an operand holds
        lines += [f"  LOADCONST r14 {i}", f"  LOADCONST r15 {v}", "  SETINDEX r10 r14 r15"]
    # A first pixel makes the target's pixels real (a fresh picture's fill is deferred until its
    # pixels are first locked), as the peer paints its surface before it times.
    # One shape of the kind, black at the origin, loads the scan converter's module (the peer's
    # libraries are loaded before it times, too).
    lines += ["  LOADCONST r5 0", "  LOADCONST r6 0", "  LOADCONST r7 0"] + shape[op]
    # Two waits for the display's refresh let the window take its first picture (its texture made,
    # the picture's deferred fill written) before the timer starts: one-time costs of a new window,
    # not of drawing.
    lines += call("plot", [0, 0, 0]) + call("vwait", []) + call("vwait", []) + call("starttimer", [1])
    lines += ["  LOADCONST r1 -1", f"  LOADCONST r2 {n - 1}", "  LOADCONST r3 1", "  JUMP check", "body:"]
    # x = (i % 100) * 18, y = (i // 100 % 100) * 10, colour = 0x102030 + 77 i
    lines += ["  MOD r11 r1 r16", "  MUL r5 r11 r17", "  IDIV r12 r1 r16", "  MOD r12 r12 r16",
              "  MUL r6 r12 r18", "  MUL r13 r1 r19", "  ADD r7 r13 r30"]
    lines += shape[op]
    lines += ["check:", "  FORSTEP r1 body"]
    lines += ['  GETGLOBAL r20 "debugprint"', '  GETGLOBAL r21 "gettimer"', "  LOADCONST r22 1", "  CALL r21 2 2",
              "  CALL r20 2 1", "  RETURN r0 1", ".end"]
    open(f"{work}/{op}.kasm", "w").write("\n".join(lines) + "\n")
PY
for f in "$WORK"/*.kasm; do "$KSASM" "$f" -o "${f%.kasm}.ksa"; done

applet_ms() {
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$PLAYER" "$1" -QUIET -PRINTERROR -DEBUGOUTPUT | tail -n 1
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# Each round's ratio pairs the applet with the peer run just after it, so that a change of the
# machine's load between rounds moves both sides of a ratio alike; the median of those ratios is
# reported with the spread of the rounds and the load average.
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-12s %8s %12s %12s %8s %16s\n' shape count "ours ms" "cairo ms" ratio "ratio range"
for op in box circle polygon line bigpolygon; do
    n=$COUNT
    [ "$op" = bigpolygon ] && n=$BIG
    : >"$WORK/$op.ours"
    : >"$WORK/$op.peer"
    : >"$WORK/$op.ratio"
    for _ in $(seq "$ROUNDS"); do
        a=$(applet_ms "$WORK/$op.ksa")
        b=$("$PEER" "$op" "$n")
        echo "$a" >>"$WORK/$op.ours"
        echo "$b" >>"$WORK/$op.peer"
        echo "$a / $b" | bc -l >>"$WORK/$op.ratio"
    done
    ours=$(median <"$WORK/$op.ours")
    peer=$(median <"$WORK/$op.peer")
    ratio=$(median <"$WORK/$op.ratio")
    range=$(sort -g "$WORK/$op.ratio" | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.2f-%.2f", lo, hi}')
    printf '%-12s %8d %12.1f %12.1f %8.3f %16s\n' "$op" "$n" "$ours" "$peer" "$ratio" "$range"
done
