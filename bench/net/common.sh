# Shared by the network benchmarks: where the Release build's player and assembler are, a work
# folder removed at the end, and the server process (SERVER) killed at the end.
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
PLAYER=$BUILD/kestrelle
KSASM=$BUILD/tools/ksasm/ksasm
WORK=$(mktemp -d)
cleanup() { [ -n "${SERVER:-}" ] && kill "$SERVER" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
