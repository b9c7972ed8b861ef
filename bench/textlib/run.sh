#!/bin/bash
# The text library's output commands as whole applets through `kestrelle` beside the same work done
# in-process by the formatted-text engine (ks_textlib_inproc):
#   print-topaz   NPrint of 5,000 lines of 80 characters in topaz 8 on an 800x600 hidden display,
#                 25 lines a page (Locate(0, 0) before each page)
#   print-vera    the same in Vera Sans 14
#   textout       TextOut of the 100 KB sample text in Vera Sans 14 anti-aliased, wrapped at 800
# Each applet times only the commands with a script timer; the rounds interleave applet and engine
# and the medians are reported with the ratio command / engine (the command layer's share,
# interpreter, argument reading, the display's placement and refresh included, is ratio - 1). When
# ks_bench_formatted_text is built, the same text's figure beside Pango and cairo follows.
# Usage: bench/textlib/run.sh [ROUNDS]   (needs the Release build in ./build-bench:
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON
#   cmake --build build-bench --target kestrelle ksasm ks_textlib_inproc [ks_bench_formatted_text])
set -euo pipefail
ROUNDS=${1:-5}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$ROOT/build-bench
PLAYER=$BUILD/kestrelle
KSASM=$BUILD/tools/ksasm/ksasm
INPROC=$BUILD/bench/textlib/ks_textlib_inproc
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

"$INPROC" sample "$WORK/sample.txt"
python3 - "$WORK" <<'PY'
import sys
work = sys.argv[1]
def quote(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'
def call(name, args, results=0):
    out = [f'  GETGLOBAL r4 "{name}"']
    out += [f"  LOADCONST r{5 + i} {a}" for i, a in enumerate(args)]
    out.append(f"  CALL r4 {len(args) + 1} {results + 1}")
    return out
head = [".applet", ".display 800 600", ".displayhidden", ".function main"]
tail = ['  GETGLOBAL r5 "debugprint"', '  GETGLOBAL r6 "gettimer"', "  LOADCONST r7 1", "  CALL r6 2 2",
        "  CALL r5 2 1", "  RETURN r0 1", ".end"]
alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-+=()"
line = quote("".join(alphabet[(i * 7) % len(alphabet)] for i in range(80)))
for name, font, size in (("print-topaz", ":::default_bitmap", 8), ("print-vera", ":::default_sans", 14)):
    lines = head + call("setfont", [quote(font), size]) + call("starttimer", [1])
    lines += ["  LOADCONST r1 1", "  LOADCONST r2 200", "  LOADCONST r3 1", "  JUMP pagecheck", "page:"]
    lines += call("locate", [0, 0])
    lines += ["  LOADCONST r11 1", "  LOADCONST r12 25", "  LOADCONST r13 1", "  JUMP linecheck", "line:"]
    lines += call("nprint", [line])
    lines += ["linecheck:", "  FORSTEP r11 line", "pagecheck:", "  FORSTEP r1 page"]
    lines += call("pausetimer", [1]) + tail
    open(f"{work}/{name}.kasm", "w").write("\n".join(lines) + "\n")
text = open(f"{work}/sample.txt").read()
lines = head + call("setfont", [quote(":::default_sans"), 14]) + call("setfontstyle", [16])
lines += ["  NEWTABLE r8 0 0", '  SETINDEX r8 "wordwrap" 800']
lines += call("starttimer", [1])
lines += ['  GETGLOBAL r4 "textout"', "  LOADCONST r5 0", "  LOADCONST r6 0", f"  LOADCONST r7 {quote(text)}",
          "  CALL r4 5 1"]
lines += call("pausetimer", [1]) + tail
open(f"{work}/textout.kasm", "w").write("\n".join(lines) + "\n")
PY
for f in "$WORK"/*.kasm; do "$KSASM" "$f" -o "${f%.kasm}.ksa"; done

applet_ms() { SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$PLAYER" "$1" -QUIET -PRINTERROR -DEBUGOUTPUT | tail -n 1; }
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

printf '%-12s %12s %12s %8s\n' work "command ms" "engine ms" ratio
for op in print-topaz print-vera textout; do
    : >"$WORK/$op.cmd"
    : >"$WORK/$op.engine"
    for _ in $(seq "$ROUNDS"); do
        applet_ms "$WORK/$op.ksa" >>"$WORK/$op.cmd"
        case $op in
        print-topaz) "$INPROC" print ":::default_bitmap" 8 5000 ;;
        print-vera) "$INPROC" print ":::default_sans" 14 5000 ;;
        textout) "$INPROC" textout ;;
        esac >>"$WORK/$op.engine"
    done
    cmd=$(median <"$WORK/$op.cmd")
    engine=$(median <"$WORK/$op.engine")
    printf '%-12s %12.2f %12.2f %8.3f\n' "$op" "$cmd" "$engine" "$(echo "$cmd / $engine" | bc -l)"
done

PANGO=$BUILD/bench/ks_bench_formatted_text
if [ -x "$PANGO" ]; then
    printf '\nThe same 100 KB text rendered in-process beside Pango and cairo (ks_bench_formatted_text):\n'
    "$PANGO" "$ROUNDS"
fi
