#!/usr/bin/env python3
"""Writes bench/sprites/sprite32.png, the 32x32 brush of the sprite benchmark: colour 0x613F1F with
an alpha that falls from 255 at the left edge to 64 at the right (the falloff of the layer
benchmark's sprites, bench/layers/sprites.h). With a side and a path it writes that square instead
(bench/layers/domove.sh asks for the 64x64 brush of the layer benchmark)."""
import struct
import sys
import zlib

SIDE = int(sys.argv[1]) if len(sys.argv) > 2 else 32
COLOUR = (0x61, 0x3F, 0x1F)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


rows = b"".join(b"\x00" + bytes(v for x in range(SIDE) for v in COLOUR + (255 - x * 191 // (SIDE - 1),))
               for _ in range(SIDE))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIDE, SIDE, 8, 6, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
with open(sys.argv[2] if len(sys.argv) > 2 else __file__.replace("make_sprite32.py", "sprite32.png"), "wb") as f:
    f.write(png)
