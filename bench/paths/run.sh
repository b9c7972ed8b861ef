#!/bin/bash
# DrawPath through `kestrelle` beside cairo: a closed path of 500 cubic segments (a wavy ring about
# 600 pixels across), filled with an anti-aliased colour and edged with a 1-pixel border (a 2-pixel
# stroke centred on the outline), drawn COUNT times at (100, 50) on a 1920x1080 display with layers
# off; the peer (ks_paths_cairo_peer) fills and strokes the same path COUNT times into a 1920x1080
# image surface. The applet times only the drawing loop with a script timer, after a first DrawPath
# and a first Plot have made the target's pixels real; the peer times only its drawing. The rounds
# interleave applet and peer; the medians are reported with the ratio ours / cairo.
# Usage: bench/paths/run.sh [ROUNDS [COUNT]]   (needs the Release build in ./build-bench:
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON
#   cmake --build build-bench --target kestrelle ksasm ks_paths_cairo_peer)
set -euo pipefail
ROUNDS=${1:-5}
COUNT=${2:-1000}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$ROOT/build-bench
PLAYER=$BUILD/kestrelle
KSASM=$BUILD/tools/ksasm/ksasm
PEER=$BUILD/bench/paths/ks_paths_cairo_peer
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK" "$COUNT" <<'PY'
import math, sys
work, count = sys.argv[1], int(sys.argv[2])
n = 500
# A ring of radius 300 whose radius waves 12 times; each segment a cubic with its control points on
# the tangents, as a smooth curve through the points.
def point(t):
    r = 260 + 40 * math.sin(12 * t)
    return 300 + r * math.cos(t), 300 + r * math.sin(t)
def tangent(t, h=1e-4):
    (x1, y1), (x2, y2) = point(t - h), point(t + h)
    return (x2 - x1) / (2 * h), (y2 - y1) / (2 * h)
step = 2 * math.pi / n
x0, y0 = point(0)
segments = []
for i in range(n):
    a, b = i * step, (i + 1) * step
    (ax, ay), (bx, by) = point(a), point(b)
    (tax, tay), (tbx, tby) = tangent(a), tangent(b)
    k = step / 3
    segments.append((round(ax + k * tax, 3), round(ay + k * tay, 3), round(bx - k * tbx, 3),
                     round(by - k * tby, 3), round(bx, 3), round(by, 3)))
x0, y0 = round(x0, 3), round(y0, 3)
with open(f"{work}/path.txt", "w") as f:
    f.write(f"{x0} {y0}\n")
    for s in segments:
        f.write(" ".join(str(v) for v in s) + "\n")
def call(name, args, base=20):
    out = []
    for i, a in enumerate(args):
        r = f"r{base + 1 + i}"
        if isinstance(a, dict):
            out.append(f"  NEWTABLE {r} 0 0")
            out += [f'  SETINDEX {r} "{k}" {v}' for k, v in a.items()]
        else:
            out.append(f"  LOADCONST {r} {a}")
    out += [f'  GETGLOBAL r{base} "{name}"', f"  CALL r{base} {len(args) + 1} 1"]
    return out
lines = [".applet", ".displayhidden", ".function main"]
lines += call("createdisplay", [2, {"width": 1920, "height": 1080}]) + call("opendisplay", [2])
lines += call("selectdisplay", [2])
lines += call("setfillstyle", [1]) + call("setformstyle", [16]) + call("setformstyle", [64, 16777215, 1])
lines += call("startpath", [1]) + call("moveto", [1, x0, y0])
for s in segments:
    lines += call("curveto", [1, *s])
lines += call("closepath", [1])
# A first pixel and a first path make the target real and FreeType started (the peer's libraries are
# loaded before it times, too).
lines += call("plot", [0, 0, 0]) + call("drawpath", [1, 100, 50, 16744448])
lines += call("starttimer", [1])
lines += ["  LOADCONST r1 -1", f"  LOADCONST r2 {count - 1}", "  LOADCONST r3 1", "  JUMP check", "body:"]
lines += call("drawpath", [1, 100, 50, 16744448])
lines += ["check:", "  FORSTEP r1 body"]
lines += ['  GETGLOBAL r20 "debugprint"', '  GETGLOBAL r21 "gettimer"', "  LOADCONST r22 1", "  CALL r21 2 2",
          "  CALL r20 2 1", "  RETURN r0 1", ".end"]
open(f"{work}/paths.kasm", "w").write("\n".join(lines) + "\n")
PY
"$KSASM" "$WORK/paths.kasm" -o "$WORK/paths.ksa"

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
: >"$WORK/ours"
: >"$WORK/peer"
for _ in $(seq "$ROUNDS"); do
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$PLAYER" "$WORK/paths.ksa" -QUIET -PRINTERROR -DEBUGOUTPUT |
        tail -n 1 >>"$WORK/ours"
    "$PEER" "$WORK/path.txt" "$COUNT" >>"$WORK/peer"
done
ours=$(median <"$WORK/ours")
peer=$(median <"$WORK/peer")
printf '%-8s %8s %12s %12s %8s\n' what count "ours ms" "cairo ms" ratio
printf '%-8s %8d %12.1f %12.1f %8.3f\n' path "$COUNT" "$ours" "$peer" "$(echo "$ours / $peer" | bc -l)"
