#!/usr/bin/env bash
# The mixer benchmark: N = 8 and 32 looping 8-bit samples at different pitches, volumes and pans
# (bench/sound/score.h) mixed into 60 s of 44100-Hz stereo.
#   1. In-process: our mixer (ks_bench_sound_mixer, ksos_MixerRender in blocks of 512 frames)
#      against libopenmpt rendering a generated N-channel module of the same samples and notes with
#      its 8-tap interpolation (ks_bench_sound_openmpt). The two take turns for ROUNDS rounds
#      (default 5); each side's best time counts. Prints the ratio ours / libopenmpt (goal <= 1.0).
#   2. Whole process: an applet that loads the sample and plays the N voices endlessly, run by the
#      kestrelle executable under SDL's disk driver at delay 0: the time until the capture holds
#      60 s of output (the device runs at the 48000 Hz it asks for).
#   bench/sound/compare.sh [build-bench folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-bench}" && pwd)
ours=$build/bench/sound/ks_bench_sound_mixer
peer=$build/bench/sound/ks_bench_sound_openmpt
player=$build/kestrelle
ksasm=$build/tools/ksasm/ksasm
rounds=${ROUNDS:-5}
for f in "$ours" "$peer" "$player" "$ksasm"; do
  [ -x "$f" ] || { echo "compare.sh: build it first (make bench): $f" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source "$here/rounds.sh"

echo "in-process, 60 s of 44100-Hz stereo (best of $rounds, ms):"
for n in 8 32; do
  in_turn "$rounds" "$tmp/ours" "$ours" "$n" -- "$tmp/peer" "$peer" "$n"
  o=$(best <"$tmp/ours") && p=$(best <"$tmp/peer")
  printf "  N=%-3s ours %8.1f  libopenmpt %8.1f  ratio %.2f\n" "$n" "$o" "$p" "$(echo "$o / $p" | bc -l)"
done

# The applet: the score's sample as an 8-bit WAVE, then N PlaySample calls with the voices' pitch,
# volume and panning, endless; then it waits for events until it is stopped.
python3 - "$tmp" <<'PY'
import math, struct, sys
tmp = sys.argv[1]
frames = 4096
data = bytes((round(90 * (2 * (t - math.floor(t)) - 1) + 30 * math.sin(6 * math.pi * t)) + 128) & 255
             for t in (i / frames * 32 for i in range(frames)))
fmt = struct.pack("<HHIIHH", 1, 1, 8000, 8000, 1, 8)
open(f"{tmp}/voice.wav", "wb").write(b"RIFF" + struct.pack("<I", 36 + frames) + b"WAVE" + b"fmt " +
                                      struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", frames) + data)
periods = [428, 381, 339, 320, 285, 254, 226, 214, 190, 170, 160, 143]
for n in (8, 32):
    lines = [".applet", ".function main", '  GETGLOBAL r0 "loadsample"', "  LOADCONST r1 1",
             '  LOADCONST r2 "voice.wav"', "  CALL r0 3 1"]
    for v in range(n):
        pitch = round(7093789.2 / (2 * periods[v % 12]))
        lines += ["  NEWTABLE r2 0 0", f'  SETINDEX r2 "pitch" {pitch}', f'  SETINDEX r2 "volume" {16 + (v * 13) % 49}',
                  f'  SETINDEX r2 "panning" {(v * 37 + 20) % 256}', '  SETINDEX r2 "times" 0',
                  '  GETGLOBAL r0 "playsample"', "  LOADCONST r1 1", "  CALL r0 3 1"]
    lines += ["wait:", '  GETGLOBAL r0 "waitevent"', "  CALL r0 1 1", "  JUMP wait", "  RETURN r0 1", ".end"]
    open(f"{tmp}/mix{n}.kasm", "w").write("\n".join(lines) + "\n")
PY
echo "whole process under the disk driver, time to 60 s of capture (best of $rounds, s):"
target=$((60 * 48000 * 8))
for n in 8 32; do
  "$ksasm" "$tmp/mix$n.kasm" -o "$tmp/mix$n.ksa"
  : >"$tmp/times"
  for _ in $(seq "$rounds"); do
    rm -f "$tmp/capture.raw"
    start=$(date +%s.%N)
    (cd "$tmp" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 \
      SDL_DISKAUDIOFILE="$tmp/capture.raw" exec "$player" "mix$n.ksa" -QUIET -NUMCHANNELS "$n") >/dev/null 2>&1 &
    pid=$!
    while [ "$(stat -c %s "$tmp/capture.raw" 2>/dev/null || echo 0)" -lt "$target" ]; do
      kill -0 "$pid" 2>/dev/null || { echo "compare.sh: the player ended early" >&2; exit 1; }
      sleep 0.01
    done
    end=$(date +%s.%N)
    kill "$pid" && wait "$pid" 2>/dev/null || true
    echo "$end - $start" | bc -l >>"$tmp/times"
  done
  printf "  N=%-3s %.2f s\n" "$n" "$(best <"$tmp/times")"
done
