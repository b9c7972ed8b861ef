#!/usr/bin/env python3
"""Writes the two 1280x720 scene pictures of the showcase applet: showcase1.png, an evening sky
(deep blue above, orange at the horizon) with a pale sun and two rows of hills, and showcase2.png, a
night-blue picture that brightens towards its middle under a faint grid of lines."""
import math
import os
import struct
import zlib

from make_picture import chunk

W, H = 1280, 720


def png(pixel):
    rows = bytearray()
    for y in range(H):
        raw = bytes(c for x in range(W) for c in pixel(x, y))
        rows += b"\x01" + bytes((raw[i] - (raw[i - 3] if i >= 3 else 0)) & 255 for i in range(len(raw)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t + 0.5) for i in range(3))


def evening(x, y):
    far = 520 + 40 * math.sin(x / 170.0) + 18 * math.sin(x / 53.0 + 1.0)
    near = 600 + 50 * math.sin(x / 260.0 + 2.0) + 12 * math.sin(x / 41.0)
    if y >= near:
        return mix((40, 20, 56), (20, 10, 30), min(1.0, (y - near) / 120.0))
    if y >= far:
        return (74, 38, 84)
    d = math.hypot(x - 900, y - 470)
    if d < 70:
        return (255, 236, 190)
    sky = mix((11, 26, 58), (240, 138, 75), (y / 560.0) ** 1.6)
    glow = max(0.0, 1.0 - d / 420.0) ** 2
    return mix(sky, (255, 210, 150), glow * 0.6)


def night(x, y):
    d = math.hypot((x - W / 2) / W, (y - H / 2) / H)
    base = mix((24, 70, 110), (6, 14, 34), min(1.0, d * 1.6))
    if x % 80 == 0 or y % 80 == 0:
        return mix(base, (90, 160, 200), 0.25)
    return base


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, pixel in (("showcase1.png", evening), ("showcase2.png", night)):
        with open(os.path.join(here, name), "wb") as f:
            f.write(png(pixel))
