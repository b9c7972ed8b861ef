#!/bin/bash
# The echo benchmark: an echo-server applet run by the kestrelle executable, against a python3
# asyncio echo server, each loaded by 16, 128 and 512 clients of loadgen.c (64-byte messages, 5 s):
# messages per second, the 99th percentile of the round trips, and the ratios ours/peer.
# Usage: bench/net/echo.sh [SECONDS]   (default 5; needs a Release build in ./build-bench)
set -euo pipefail
SECONDS_RUN=${1:-5}
source "$(dirname "$0")/common.sh"
cc -O2 -o "$WORK/loadgen" "$HERE/loadgen.c"
ulimit -n 4096 || true
freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
waitport() { for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }
run() { # server-kind clients: prints "messages/s p99-us"
    local port
    port=$(freeport)
    if [ "$1" = ours ]; then
        sed "s|PORT|$port|" "$HERE/echo.kasm" >"$WORK/echo.kasm"
        "$KSASM" "$WORK/echo.kasm" -o "$WORK/echo.ksa" --applet
        "$PLAYER" "$WORK/echo.ksa" -QUIET -PRINTERROR &
    else
        python3 "$HERE/echo_peer.py" "$port" &
    fi
    SERVER=$!
    waitport "$port"
    "$WORK/loadgen" "$port" "$2" "$SECONDS_RUN"
    kill "$SERVER"
    wait "$SERVER" 2>/dev/null || true
    SERVER=
}
for n in 16 128 512; do
    read -r ours_rate ours_p99 < <(run ours "$n")
    read -r peer_rate peer_p99 < <(run peer "$n")
    printf 'N=%3d  kestrelle %7d msg/s p99 %6d us   asyncio %7d msg/s p99 %6d us   rate ratio %.2f, p99 ratio (peer/ours) %.2f\n' \
        "$n" "$ours_rate" "$ours_p99" "$peer_rate" "$peer_p99" \
        "$(echo "$ours_rate / $peer_rate" | bc -l)" "$(echo "$peer_p99 / $ours_p99" | bc -l)"
done
