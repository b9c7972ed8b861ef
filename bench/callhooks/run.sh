#!/usr/bin/env bash
# The cost of call hooks to the interpreter: 1e7 calls of a plugin command that does nothing
# (calls1e7.kasm, through the kestrelle executable) with no call hook, with a call hook watching
# another command, and with a pass-through call hook on the called command, side by side with the
# same applet on the player as it was before call hooks existed (the commit BASE, default the parent
# of the commit that brought them, built once into build-callbase/ in Release). The four runs take
# turns for ROUNDS rounds (default 7) and each one's best processor time counts.
#   bench/callhooks/run.sh [build folder of ours, default build-bench]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
ours=$(cd "${1:-$root/build-bench}" && pwd)
base_commit=${BASE:-47fc2c6^}
base=$root/build-callbase
rounds=${ROUNDS:-7}
[ -x "$ours/kestrelle" ] && [ -x "$ours/tools/ksasm/ksasm" ] ||
  { echo "run.sh: build kestrelle and ksasm in $ours first" >&2; exit 1; }

if [ ! -x "$base/build/kestrelle" ]; then
  rm -rf "$base" && mkdir -p "$base/src"
  git -C "$root" archive "$base_commit" | tar -x -C "$base/src"
  cmake -S "$base/src" -B "$base/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$base/build" -j "$(nproc)" --target kestrelle >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Each player runs from its own folder, whose Plugins folder holds the benchmark's plugin.
for side in base ours; do
  mkdir -p "$tmp/$side/Plugins"
  cc -O2 -shared -fPIC -fvisibility=hidden -I"$root/src" "$here/kspcallbench.c" -o "$tmp/$side/Plugins/kspbench.ksp"
  chmod go-w "$tmp/$side/Plugins/kspbench.ksp" "$tmp/$side/Plugins"
done
cp "$base/build/kestrelle" "$tmp/base/kestrelle"
cp "$ours/kestrelle" "$tmp/ours/kestrelle"
"$ours/tools/ksasm/ksasm" "$here/calls1e7.kasm" -o "$tmp/calls.ksa" --applet >/dev/null
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# Processor seconds (user and system) of one run: the player, the hook mode. Processor time rather
# than the clock, so that other work on a busy machine counts less.
run() {
  local TIMEFORMAT='%3U %3S'
  { time KSPBENCH_HOOK=$2 "$tmp/$1/kestrelle" "$tmp/calls.ksa" >/dev/null; } 2> "$tmp/cpu"
  awk '{ print $1 + $2 }' "$tmp/cpu"
}

for ((r = 0; r < rounds; r++)); do
  echo "base none $(run base none)"
  echo "ours none $(run ours none)"
  echo "ours other $(run ours other)"
  echo "ours same $(run ours same)"
done > "$tmp/times"

awk '
  { k = $1 " " $2; if (!(k in best) || $3 < best[k]) best[k] = $3 }
  END {
    b = best["base none"]
    printf "%-30s %9s %8s\n", "1e7 plugin command calls", "best s", "/before"
    printf "%-30s %9.3f %8s\n", "before call hooks", b, "1.000"
    printf "%-30s %9.3f %8.3f\n", "no call hook", best["ours none"], best["ours none"] / b
    printf "%-30s %9.3f %8.3f\n", "hook on another command", best["ours other"], best["ours other"] / b
    printf "%-30s %9.3f %8.3f\n", "pass-through hook on it", best["ours same"], best["ours same"] / b
  }' "$tmp/times"
