#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_wave into tests/fuzz/seeds/wave/.

The seeds are the sound example's own file (examples/sound.wav) and small files in the layouts and
shapes that the RIFF WAVE reader must handle: 8-bit mono and stereo, 16-bit mono, "fmt " chunks of
18 and 40 bytes, an odd-length chunk before "fmt ", a "data" length beyond the file, a file cut
inside a chunk header, and a 1084-byte Protracker file.
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "seeds", "wave")
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "sound.wav")


def chunk(kind, body, length=None):
    pad = b"\0" if len(body) % 2 else b""
    return kind + struct.pack("<I", len(body) if length is None else length) + body + pad


def fmt(channels, rate, bits, size=16):
    body = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    return chunk(b"fmt ", body + b"\0" * (size - 16))


def riff(chunks):
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


SEEDS = {
    "mono8": riff(fmt(1, 8000, 8) + chunk(b"data", bytes(range(0, 256, 3)))),
    "stereo8": riff(fmt(2, 11025, 8) + chunk(b"data", bytes(range(64)))),
    "mono16": riff(fmt(1, 22050, 16) + chunk(b"data", struct.pack("<8h", 0, 1000, -1000, 32767, -32768, 5, -5, 0))),
    "fmt18": riff(fmt(2, 44100, 16, 18) + chunk(b"data", bytes(16))),
    "fmt40": riff(fmt(1, 48000, 8, 40) + chunk(b"data", bytes(9))),
    "oddchunk": riff(chunk(b"LIST", b"abc") + fmt(1, 8000, 16) + chunk(b"data", bytes(6))),
    "longdata": riff(fmt(2, 48000, 16) + chunk(b"data", bytes(40), 0xFFFFFFF0)),
    "cutheader": riff(fmt(1, 8000, 8))[:-3] + b"dat",
    "protracker": bytes(1080) + b"M.K.",
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
shutil.copyfile(EXAMPLE, os.path.join(OUT, "example"))
