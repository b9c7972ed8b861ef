# Shell functions the benchmark scripts share; source it from bash.

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# open_bench BUILD [PEER...]: the Release build folder (BUILD, or build-bench at the top of the tree
# when it is empty) with kestrelle, ksasm and the named peer programs of its bench/ folder, each
# checked. Sets build, player, ksasm and peer (the first peer's path); makes the scratch folder
# $tmp, which goes at exit with the X server $xpid when one was started.
open_bench() {
  build=$(cd "${1:-$bench_dir/../build-bench}" && pwd)
  shift
  player=$build/kestrelle
  ksasm=$build/tools/ksasm/ksasm
  peer=${1:+$build/bench/$1}
  local f
  for f in "$player" "$ksasm" "${@/#/$build/bench/}"; do
    [ -x "$f" ] || { echo "$(basename "$0"): $f is missing (build kestrelle, ksasm $*)" >&2; exit 1; }
  done
  tmp=$(mktemp -d)
  xpid=
  trap close_bench EXIT
}
close_bench() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  rm -rf "$tmp"
}

# start_xvfb WIDTHxHEIGHTxDEPTH: a private X server with that screen on a free display number. Sets
# xdisplay (":N") and xpid; the caller kills xpid when it ends.
start_xvfb() {
  local n i
  for n in $(seq 70 160); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 "$1" -nolisten tcp >/dev/null 2>&1 &
  xpid=$!
  for ((i = 0; i < 200; i++)); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.05
  done
  [ -e "/tmp/.X11-unix/X$n" ] || { echo "Xvfb did not start" >&2; exit 1; }
  xdisplay=":$n"
}

# best_wall_cpu COMMAND...: the best wall time and the best CPU time (user + system) in seconds of
# $rounds runs, as "WALL CPU"; $tmp is a scratch folder.
best_wall_cpu() {
  local bw= bc= s e w c r
  for ((r = 0; r < rounds; r++)); do
    s=$(date +%s.%N)
    /usr/bin/time -f "%U %S" -o "$tmp/t" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    e=$(date +%s.%N)
    w=$(echo "$e - $s" | bc -l)
    c=$(awk '{ print $1 + $2 }' "$tmp/t")
    if [ -z "$bw" ] || (($(echo "$w < $bw" | bc -l))); then bw=$w; fi
    if [ -z "$bc" ] || (($(echo "$c < $bc" | bc -l))); then bc=$c; fi
  done
  echo "$bw $bc"
}
