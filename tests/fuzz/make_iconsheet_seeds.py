#!/usr/bin/env python3
"""Writes the seeds of fuzz_iconsheet (tests/fuzz/seeds/iconsheet): a width byte (width - 1) and the
sheet's pixels as little-endian 0xAARRGGBB words. sheet_two: the marker, a 4 x 4 standard image
and an 8 x 8 image with a selected image beside it (16 wide); sheet_one: one 3 x 2 image."""
import os
import struct

MARKER = [0x004B4553, 0x00545245, 0x004C4C45]


def sheet(width, images):
    rows = [MARKER + [0] * (width - 3)]
    for w, h, flags in images:
        rows.append([w, h, flags] + [0] * (width - 3))
        for y in range(h):
            rows.append([0xFF000000 | (x * 0x10101 + y) for x in range(width)])
    data = bytes([width - 1])
    for row in rows:
        data += b"".join(struct.pack("<I", p) for p in row)
    return data


here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "iconsheet")
os.makedirs(here, exist_ok=True)
with open(os.path.join(here, "sheet_two"), "wb") as f:
    f.write(sheet(16, [(4, 4, 4), (8, 8, 1)]))
with open(os.path.join(here, "sheet_one"), "wb") as f:
    f.write(sheet(3, [(3, 2, 0)]))
