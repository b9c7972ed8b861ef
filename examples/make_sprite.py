#!/usr/bin/env python3
"""Writes examples/sprite.png, the 40x40 RGB brush of the sprites example: four 20x20 quadrants, red
top left, green top right, blue bottom left and yellow bottom right, so that every turn and flip of
the brush shows on screen."""
import struct
import zlib

SIDE = 40
COLOURS = {(0, 0): (255, 0, 0), (1, 0): (0, 255, 0), (0, 1): (0, 0, 255), (1, 1): (255, 255, 0)}


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


rows = b"".join(b"\x00" + bytes(c for x in range(SIDE) for c in COLOURS[(x // 20, y // 20)]) for y in range(SIDE))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIDE, SIDE, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
with open(__file__.replace("make_sprite.py", "sprite.png"), "wb") as f:
    f.write(png)
