#!/usr/bin/env bash
# Anim saving through the player beside FFmpeg, from a Release build (cmake -S . -B build-bench
# -DCMAKE_BUILD_TYPE=Release -DKS_BENCH=ON; build kestrelle and ksasm):
#  1. A memory anim of FRAMES (default 300) 1920x1080 frames of FFmpeg's moving test pattern, loaded
#     from a 24-bit DIB AVI, saved with SaveAnim as Motion JPEG at quality 90. The applet times
#     SaveAnim alone with a script timer. Beside it FFmpeg encodes the same frames as raw BGRA
#     (`-f rawvideo -pix_fmt bgra -s 1920x1080 -i frames.raw -c:v mjpeg -q:v N -f avi`, one thread),
#     N chosen on the first frames so that its file size is nearest to ours. Both sides: the best of
#     ROUNDS (default 3) runs, in turn. Goal: ours / FFmpeg at most 1.0.
#  2. SaveAnim as IFF ANIM of PENFRAMES (default 200) 640x480 pen frames (a GIF loaded with
#     "loadpalette"): the time per frame.
#   bench/animsave/run.sh [BUILD]   (default build-bench)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-bench}" && pwd)
player=$build/kestrelle
ksasm=$build/tools/ksasm/ksasm
frames=${FRAMES:-300}
penframes=${PENFRAMES:-200}
rounds=${ROUNDS:-3}
for f in "$player" "$ksasm"; do
  [ -x "$f" ] || { echo "run.sh: $f is missing" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }

src="testsrc2=size=1920x1080:rate=25"
ff -f lavfi -i "$src" -frames:v "$frames" -c:v rawvideo -pix_fmt bgr24 -flipped_raw_rgb 1 "$tmp/clip.avi"
ff -f lavfi -i "$src" -frames:v "$frames" -f rawvideo -pix_fmt bgra "$tmp/frames.raw"
# One palette from the first frame, so that FFmpeg holds no frames back while it makes it.
ff -f lavfi -i "testsrc2=size=640x480:rate=25:duration=0.04" -vf palettegen -update 1 "$tmp/palette.png"
ff -f lavfi -i "testsrc2=size=640x480:rate=25" -i "$tmp/palette.png" -frames:v "$penframes" \
  -lavfi "paletteuse=dither=none" "$tmp/pens.gif"

# applet NAME FILE FORMAT OPTIONS: LoadAnim(1, FILE, OPTIONS), then SaveAnim(1, out, FORMAT,
# {quality = 90}) timed; prints the milliseconds.
applet() {
  cat >"$tmp/$1.kasm" <<KASM
.applet
.displayhidden
.function main
  GETGLOBAL r0 "loadanim"
  LOADCONST r1 1
  LOADCONST r2 "$2"
  NEWTABLE r3 0 0
  SETINDEX r3 "loadpalette" $4
  CALL r0 4 1
  GETGLOBAL r0 "starttimer"
  LOADCONST r1 1
  CALL r0 2 1
  GETGLOBAL r0 "saveanim"
  LOADCONST r1 1
  LOADCONST r2 "$tmp/$1.out"
  LOADCONST r3 $3
  NEWTABLE r4 0 0
  SETINDEX r4 "quality" 90
  CALL r0 5 1
  GETGLOBAL r5 "debugprint"
  GETGLOBAL r6 "gettimer"
  LOADCONST r7 1
  CALL r6 2 2
  CALL r5 2 1
  RETURN r0 1
.end
KASM
  "$ksasm" "$tmp/$1.kasm" -o "$tmp/$1.ksa" --applet
}
applet mjpeg "$tmp/clip.avi" 1 0
applet iff "$tmp/pens.gif" 2 1
ours_ms() { "$player" "$tmp/$1.ksa" -QUIET -PRINTERROR -DEBUGOUTPUT | tail -n 1; }

# FFmpeg's quantiser nearest to our size per frame, tried on the first frames.
ours_first=$(ours_ms mjpeg)
per_frame=$(($(stat -c %s "$tmp/mjpeg.out") / frames))
calib=$((frames < 20 ? frames : 20))
best_q=2 best_d=
for q in 1 2 3 4 5 6 7 8; do
  ff -f rawvideo -pix_fmt bgra -s 1920x1080 -i "$tmp/frames.raw" -frames:v "$calib" -threads 1 -c:v mjpeg \
    -q:v "$q" -f avi "$tmp/calib.avi"
  d=$(($(stat -c %s "$tmp/calib.avi") / calib - per_frame))
  d=${d#-}
  if [ -z "$best_d" ] || [ "$d" -lt "$best_d" ]; then best_q=$q best_d=$d; fi
done

ours=$ours_first theirs=
for ((r = 0; r < rounds; r++)); do
  if ((r > 0)); then
    o=$(ours_ms mjpeg)
    (($(echo "$o < $ours" | bc -l))) && ours=$o
  fi
  s=$(date +%s.%N)
  ff -f rawvideo -pix_fmt bgra -s 1920x1080 -i "$tmp/frames.raw" -threads 1 -filter_threads 1 -c:v mjpeg \
    -q:v "$best_q" -f avi "$tmp/ffmpeg.avi"
  e=$(date +%s.%N)
  t=$(echo "($e - $s) * 1000" | bc -l)
  if [ -z "$theirs" ] || (($(echo "$t < $theirs" | bc -l))); then theirs=$t; fi
done
osize=$(stat -c %s "$tmp/mjpeg.out")
fsize=$(stat -c %s "$tmp/ffmpeg.avi")
printf '%-40s %10s %10s %8s\n' case "ours ms" "ffmpeg ms" ratio
printf '%-40s %10.0f %10.0f %8.3f\n' "$frames 1920x1080 frames to MJPEG AVI" "$ours" "$theirs" \
  "$(echo "$ours / $theirs" | bc -l)"
printf 'file sizes: ours %d, ffmpeg %d (-q:v %d), ours / ffmpeg %.3f\n' "$osize" "$fsize" "$best_q" \
  "$(echo "$osize / $fsize" | bc -l)"

pens=
for ((r = 0; r < rounds; r++)); do
  o=$(ours_ms iff)
  if [ -z "$pens" ] || (($(echo "$o < $pens" | bc -l))); then pens=$o; fi
done
printf 'SaveAnim as IFF ANIM, %d 640x480 pen frames: %.3f ms a frame\n' "$penframes" \
  "$(echo "$pens / $penframes" | bc -l)"
