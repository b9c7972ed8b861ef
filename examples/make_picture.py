#!/usr/bin/env python3
"""Writes examples/picture.png, the 160x120 RGB test card of the picture example: red rising to the
right, green rising downwards, blue in 20-pixel checks, and a white disc of radius 30 in the middle.
Rows use PNG's Sub filter so that the file stays small. `test_card` serves the other examples'
cards of other sizes."""
import os
import struct
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def test_card(w, h, check, radius):
    """The PNG bytes of a w x h card with checks of `check` pixels and a disc of `radius`."""
    def pixel(x, y):
        if (x - w // 2) ** 2 + (y - h // 2) ** 2 < radius * radius:
            return 255, 255, 255
        return (x * 255) // (w - 1), (y * 255) // (h - 1), 255 if ((x // check) + (y // check)) % 2 else 64

    rows = b""
    for y in range(h):
        raw = bytes(c for x in range(w) for c in pixel(x, y))
        rows += b"\x01" + bytes((raw[i] - (raw[i - 3] if i >= 3 else 0)) & 255 for i in range(len(raw)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "picture.png"), "wb") as f:
        f.write(test_card(160, 120, 20, 30))
