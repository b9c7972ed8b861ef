#!/bin/bash
# DownloadFile of 1 GiB from lighttpd to a file through the kestrelle executable, against
# `curl -s -o` into the same folder; best of three runs each, and the throughput ratio ours/curl.
# Usage: bench/net/download.sh [MEGABYTES]   (default 1024; needs a Release build in ./build-bench)
set -euo pipefail
MB=${1:-1024}
source "$(dirname "$0")/common.sh"
mkdir "$WORK/www" "$WORK/out"
head -c "${MB}M" /dev/urandom >"$WORK/www/big.bin"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$WORK/lighttpd.conf" <<CONF
server.document-root = "$WORK/www"
server.bind = "127.0.0.1"
server.port = $PORT
server.errorlog = "$WORK/error.log"
CONF
lighttpd -D -f "$WORK/lighttpd.conf" &
SERVER=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break || sleep 0.1; done
URL="http://127.0.0.1:$PORT/big.bin"
sed -e "s|URL|$URL|" -e "s|OUT|$WORK/out/ours.bin|" "$HERE/download.kasm" >"$WORK/download.kasm"
"$KSASM" "$WORK/download.kasm" -o "$WORK/download.ksa" --applet

best() { # command...: the best wall time of three runs in seconds
    local best=999999 t
    for _ in 1 2 3; do
        /usr/bin/time -f "%e" -o "$WORK/time" "$@" >/dev/null 2>&1
        t=$(tail -n 1 "$WORK/time")
        best=$(echo "if ($t < $best) $t else $best" | bc -l)
    done
    echo "$best"
}
OURS=$(best "$PLAYER" "$WORK/download.ksa" -QUIET -PRINTERROR)
cmp -s "$WORK/www/big.bin" "$WORK/out/ours.bin" || { echo "the downloaded file differs"; exit 1; }
CURL=$(best curl -s -o "$WORK/out/curl.bin" "$URL")
printf 'download of %d MB: kestrelle %.2f s (%.0f MB/s), curl %.2f s (%.0f MB/s), ratio ours/curl %.2f\n' \
    "$MB" "$OURS" "$(echo "$MB / $OURS" | bc -l)" "$CURL" "$(echo "$MB / $CURL" | bc -l)" \
    "$(echo "$CURL / $OURS" | bc -l)"
