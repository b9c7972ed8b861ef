#!/usr/bin/env bash
# The sample-loading benchmark: 60 s of 44100-Hz stereo (two tones) as WAVE and IFF 16SV (our
# readers), FLAC and MP3 (FFmpeg's decoders through the platform decoder), each loaded whole into
# memory:
#   1. In process: LoadSoundStreamPcm (ks_bench_sound_load) against libsndfile 1.2 reading the same
#      file into 16-bit memory (ks_bench_sound_sndfile), each the best of 3 loads in one process,
#      the two programs run in turn ROUNDS (default 5) times; the median of each.
#   2. Whole process: an applet that calls LoadSample on the file and ends, run by the kestrelle
#      executable, against the libsndfile program run once, in turn ROUNDS times; the medians.
# Ours and the peer alternate, so that a machine loaded by others slows both alike.
# Prints ours / libsndfile per format (goal: at most 1.0 for WAVE and 16SV, 1.5 for FLAC and MP3).
#   bench/sound/compare_load.sh [build-bench folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-bench}" && pwd)
ours=$build/bench/sound/ks_bench_sound_load
peer=$build/bench/sound/ks_bench_sound_sndfile
player=$build/kestrelle
ksasm=$build/tools/ksasm/ksasm
rounds=${ROUNDS:-5}
for f in "$ours" "$peer" "$player" "$ksasm"; do
  [ -x "$f" ] || { echo "compare_load.sh: build it first (make bench): $f" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source "$here/rounds.sh"

ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
ff -f lavfi -i "sine=frequency=441:sample_rate=44100:duration=60" \
   -f lavfi -i "sine=frequency=882:sample_rate=44100:duration=60" \
   -filter_complex "[0][1]amerge=inputs=2" -map_metadata -1 -c:a pcm_s16le "$tmp/sound.wav"
ff -i "$tmp/sound.wav" -c:a flac "$tmp/sound.flac"
ff -i "$tmp/sound.wav" -c:a libmp3lame -b:a 128k "$tmp/sound.mp3"
# 16SV: the WAVE's frames as big-endian halves (all left samples, then all right ones).
python3 - "$tmp" <<'PY'
import array, struct, sys
tmp = sys.argv[1]
raw = open(f"{tmp}/sound.wav", "rb").read()
at = raw.find(b"data")
samples = array.array("h", raw[at + 8:at + 8 + struct.unpack("<I", raw[at + 4:at + 8])[0]])
halves = samples[0::2] + samples[1::2]
halves.byteswap()
body = halves.tobytes()
voice = struct.pack(">IIIHBBI", 0, 0, 0, 44100, 1, 0, 0x10000)
chunks = b"VHDR" + struct.pack(">I", 20) + voice + b"CHAN" + struct.pack(">II", 4, 6) + \
    b"BODY" + struct.pack(">I", len(body)) + body
open(f"{tmp}/sound.16sv", "wb").write(b"FORM" + struct.pack(">I", 4 + len(chunks)) + b"16SV" + chunks)
PY

printf "%-6s %12s %12s %7s   %12s %12s %7s\n" format "ours ms" "sndfile ms" ratio "applet ms" "process ms" ratio
for ext in wav 16sv flac mp3; do
  file="$tmp/sound.$ext"
  in_turn "$rounds" "$tmp/o" "$ours" "$file" 3 -- "$tmp/p" "$peer" "$file" 3
  o=$(median <"$tmp/o") && p=$(median <"$tmp/p")
  printf '.applet\n.function main\n  GETGLOBAL r0 "loadsample"\n  LOADCONST r1 1\n  LOADCONST r2 "%s"\n  CALL r0 3 1\n  RETURN r0 1\n.end\n' \
    "$file" >"$tmp/load.kasm"
  "$ksasm" "$tmp/load.kasm" -o "$tmp/load.ksa"
  in_turn "$rounds" "$tmp/a" ptime env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$player" "$tmp/load.ksa" -QUIET \
    -- "$tmp/b" ptime "$peer" "$file" 1
  a=$(median <"$tmp/a") && b=$(median <"$tmp/b")
  printf "%-6s %12.1f %12.1f %7.2f   %12.1f %12.1f %7.2f\n" "$ext" "$o" "$p" "$(echo "$o / $p" | bc -l)" \
    "$a" "$b" "$(echo "$a / $b" | bc -l)"
done
