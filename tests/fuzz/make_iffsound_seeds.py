#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_iffsound into tests/fuzz/seeds/iffsound/.

Small IFF files in the shapes the 8SVX and 16SV readers must handle: mono and stereo ("CHAN" 6),
"CHAN" 2, an odd "NAME" chunk before "BODY", a BODY that claims more than the file holds, an odd
16SV BODY, and a voice header of the wrong length.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "seeds", "iffsound")


def chunk(kind, body, length=None):
    pad = b"\0" if len(body) % 2 else b""
    return kind + struct.pack(">I", len(body) if length is None else length) + body + pad


def voice(rate, compression=0, extra=b""):
    return chunk(b"VHDR", struct.pack(">IIIHBBI", 0, 0, 0, rate, 1, compression, 0x10000) + extra)


def form(kind, chunks):
    return b"FORM" + struct.pack(">I", 4 + len(chunks)) + kind + chunks


def ramp(n):
    return bytes(i % 256 for i in range(n))


SEEDS = {
    "mono8": form(b"8SVX", voice(8363) + chunk(b"BODY", ramp(64))),
    "stereo8": form(b"8SVX", voice(8363) + chunk(b"CHAN", struct.pack(">I", 6)) + chunk(b"BODY", ramp(64))),
    "chan2": form(b"8SVX", voice(8000) + chunk(b"CHAN", struct.pack(">I", 2)) + chunk(b"BODY", ramp(10))),
    "oddname": form(b"8SVX", voice(8000) + chunk(b"NAME", b"abc") + chunk(b"BODY", ramp(9))),
    "longbody": form(b"8SVX", voice(8000) + chunk(b"BODY", ramp(30), 0x80000000)),
    "mono16": form(b"16SV", voice(22050) + chunk(b"BODY", ramp(33))),
    "stereo16": form(b"16SV", voice(44100) + chunk(b"CHAN", struct.pack(">I", 6)) + chunk(b"BODY", ramp(80))),
    "voice24": form(b"16SV", voice(8000, 0, b"\0" * 4) + chunk(b"BODY", ramp(8))),
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
