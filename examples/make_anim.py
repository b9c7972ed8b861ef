#!/usr/bin/env python3
"""Writes examples/anim.avi, the AVI of the anims example: six 64x48 frames of 24-bit DIB rows
(bottom-up, blue green red), frame k filled with COLOURS[k] and a white 16x16 square at x = 8 k,
y = 16, with an index whose offsets count from the "movi" list."""
import struct

W, H = 64, 48
COLOURS = [(255, 0, 0), (255, 128, 0), (255, 255, 0), (0, 255, 0), (0, 128, 255), (128, 0, 255)]


def chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def lst(kind, body):
    return chunk(b"LIST", kind + body)


def frame(k):
    rows = []
    for y in range(H):
        row = bytearray()
        for x in range(W):
            r, g, b = (255, 255, 255) if 8 * k <= x < 8 * k + 16 and 16 <= y < 32 else COLOURS[k]
            row += bytes((b, g, r))
        rows.append(bytes(row))
    return b"".join(reversed(rows))


avih = struct.pack("<IIIIIIIIII16x", 100000, 0, 0, 0x10, len(COLOURS), 0, 1, 0, W, H)
strh = b"vids" + b"DIB " + bytes(48)
strf = struct.pack("<IiiHHI20x", 40, W, H, 1, 24, 0)
hdrl = lst(b"hdrl", chunk(b"avih", avih) + lst(b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
movi, idx = b"", b""
for k in range(len(COLOURS)):
    data = frame(k)
    idx += b"00dc" + struct.pack("<III", 0x10, 4 + len(movi), len(data))
    movi += chunk(b"00dc", data)
body = b"AVI " + hdrl + lst(b"movi", movi) + chunk(b"idx1", idx)
with open(__file__.replace("make_anim.py", "anim.avi"), "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
