#!/usr/bin/env python3
"""Writes the two 40x40 brushes of the drawing-road benchmarks: brush_plain.png (RGB, four coloured
quadrants with a diagonal stripe) and brush_alpha.png (the same colours with an alpha channel that
runs from opaque at the centre to clear at the corners, so every pixel blends differently)."""
import math
import struct
import zlib

SIDE = 40


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def colour(x, y):
    if abs(x - y) < 3:
        return (255, 255, 255)
    return [(230, 40, 40), (40, 200, 60), (50, 80, 240), (240, 220, 30)][(y >= SIDE // 2) * 2 + (x >= SIDE // 2)]


def alpha(x, y):
    d = math.hypot(x - (SIDE - 1) / 2, y - (SIDE - 1) / 2) / math.hypot((SIDE - 1) / 2, (SIDE - 1) / 2)
    return max(0, min(255, round(255 * (1.0 - d))))


def png(with_alpha):
    rows = b""
    for y in range(SIDE):
        row = b"\x00"
        for x in range(SIDE):
            row += bytes(colour(x, y)) + (bytes([alpha(x, y)]) if with_alpha else b"")
        rows += row
    kind = 6 if with_alpha else 2
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIDE, SIDE, 8, kind, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


for name, with_alpha in (("brush_plain.png", False), ("brush_alpha.png", True)):
    with open(__file__.replace("make_brushes.py", name), "wb") as f:
        f.write(png(with_alpha))
