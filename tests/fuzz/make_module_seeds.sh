#!/usr/bin/env bash
# Writes the seed inputs of fuzz_module into tests/fuzz/seeds/module/ with the module writer:
#   tests/fuzz/make_module_seeds.sh build-test/tools/modwriter/modwriter
# Each seed is one byte of pending song position followed by a module: notes with every effect
# family, a pattern loop, jumps and breaks past the song, an invert loop, cut and delayed notes.
set -euo pipefail
writer=$1
here=$(cd "$(dirname "$0")" && pwd)
out=$here/seeds/module
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

seed() { # name position score
  printf '%s\n' "$3" >"$tmp/$1.txt"
  "$writer" "$tmp/$1.txt" "$tmp/$1.mod"
  { printf "\\x$(printf %02x "$2")"; cat "$tmp/$1.mod"; } >"$out/$1"
}

seed notes 0 "sample 1 square 16 loop 0 16
sample 2 saw 200 volume 40 finetune 3
order 0 1 0
cell 0 0 0 C-2 1 000
cell 0 0 1 E-2 2 C40
cell 0 1 2 G-2 1 037
cell 0 2 3 C-3 2 F20
cell 1 0 0 C-1 1 303
cell 1 1 0 C-2 0 105
cell 1 2 1 --- 0 205
cell 1 3 2 A-2 1 4F4
cell 1 4 3 --- 0 7F8
cell 1 5 0 D-2 2 910
cell 1 6 1 --- 0 A0F"
seed jumps 1 "sample 1 sine 32 loop 0 32
order 0 1 2
cell 0 5 0 C-2 1 E60
cell 0 8 0 --- 0 E62
cell 1 0 1 C-2 1 B7F
cell 2 0 2 C-2 1 D64
cell 2 1 3 C-2 1 EE2"
seed ticks 2 "sample 1 noise 100 loop 10 80
sample 2 const=127 8
order 0
cell 0 0 0 C-2 1 EC2
cell 0 0 1 C-2 2 ED3
cell 0 0 2 C-2 1 E93
cell 0 1 3 C-2 1 E00
cell 0 2 0 C-2 1 EF8
cell 0 3 1 C-2 1 E12
cell 0 4 2 C-2 1 E5F
cell 0 5 3 C-2 1 E3F"
