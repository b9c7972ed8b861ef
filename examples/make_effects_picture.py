#!/usr/bin/env python3
"""Writes examples/effects.png, the 120x90 RGB picture of the effects example: red rising to the
right, green rising downwards, blue in 15-pixel checks, and a white disc of radius 20 in the middle.
Rows use PNG's Sub filter so that the file stays small."""
import struct
import zlib

W, H = 120, 90


def pixel(x, y):
    if (x - 60) ** 2 + (y - 45) ** 2 < 20 * 20:
        return 255, 255, 255
    return (x * 255) // (W - 1), (y * 255) // (H - 1), 255 if ((x // 15) + (y // 15)) % 2 else 64


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


rows = b""
for y in range(H):
    raw = bytes(c for x in range(W) for c in pixel(x, y))
    rows += b"\x01" + bytes((raw[i] - (raw[i - 3] if i >= 3 else 0)) & 255 for i in range(len(raw)))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
with open(__file__.replace("make_effects_picture.py", "effects.png"), "wb") as f:
    f.write(png)
