#!/bin/bash
# Whole-process figures of the player on two hostile big applets (Release build):
#  - a file of zeros behind the applet magic (millions of empty sections): the time until it is
#    refused;
#  - an applet whose program holds one string constant of that size: the peak resident memory.
# Usage: bench/big_applets.sh [MEGABYTES]   (default 200; needs a Release build in ./build)
set -euo pipefail
MB=${1:-200}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PLAYER=$ROOT/build/kestrelle
KSASM=$ROOT/build/tools/ksasm/ksasm
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

printf 'KSA\0' >"$WORK/zeros.ksa"
truncate -s "${MB}M" "$WORK/zeros.ksa"

python3 - "$WORK/string.kasm" "$MB" <<'PY'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write('.applet\n.displayhidden\n.function\n  LOADCONST r0 "')
    chunk = "x" * (1 << 20)
    for _ in range(mb):
        f.write(chunk)
    f.write('"\n  RETURN r0 1\n.end\n')
PY
"$KSASM" "$WORK/string.kasm" -o "$WORK/string.ksa"
rm "$WORK/string.kasm"

report() { # name file
    local size
    size=$(stat -c %s "$2")
    /usr/bin/time -f "%e %M" -o "$WORK/time" "$PLAYER" "$2" -QUIET -PRINTERROR >"$WORK/out" 2>&1 || true
    read -r seconds kb < <(tail -n 1 "$WORK/time")
    printf '%-16s %5d MB file: %6.2f s, peak %7d KB (%.2f times the file): %s\n' "$1" $((size >> 20)) \
        "$seconds" "$kb" "$(echo "$kb * 1024 / $size" | bc -l)" "$(tr '\n' ' ' <"$WORK/out")"
}
report "zeros" "$WORK/zeros.ksa"
report "string constant" "$WORK/string.ksa"
