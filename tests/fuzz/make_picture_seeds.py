#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_picture into tests/fuzz/seeds/picture/.

Each seed is one mode byte (0 inbuilt ARGB, 1 inbuilt pens, 2 native, 3 both lists) and a picture
file: PNGs of every colour type (grey 1, 4 and 16 bits, palette with tRNS, RGB, grey with alpha,
RGBA, interlaced), a baseline RGB TIFF for the platform decoder, and the JPEGs that the gfx tests
write into the build folder (Exif orientation 6, CMYK with and without the Adobe marker, a cut one),
when that folder is given as the first argument.
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "seeds", "picture")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, depth, colour, rows, extra=b"", interlace=0):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def tiff(width, height, rgb):
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 3, 8 + 2 + 9 * 12 + 4), (259, 3, 1, 1),
               (262, 3, 1, 2), (273, 4, 1, 8 + 2 + 9 * 12 + 4 + 6), (277, 3, 1, 3), (278, 3, 1, height),
               (279, 4, 1, len(rgb))]
    out = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        out += struct.pack("<HHI", tag, kind, count)
        out += struct.pack("<HH", value, 0) if kind == 3 and count == 1 else struct.pack("<I", value)
    return out + struct.pack("<I", 0) + struct.pack("<HHH", 8, 8, 8) + rgb


def seeds():
    grey = [bytes([0x0F, 0xF0]), bytes([0xA5, 0x5A])]
    plte = chunk(b"PLTE", bytes(range(48)))
    trns = chunk(b"tRNS", bytes([255, 0, 255]))
    yield "grey1", 1, png(16, 2, 1, 0, grey)
    yield "grey4", 1, png(4, 1, 4, 0, [bytes([0x01, 0x2F])])
    yield "grey16", 0, png(2, 1, 16, 0, [bytes([1, 2, 3, 4])])
    yield "palette", 1, png(2, 2, 8, 3, [bytes([0, 1]), bytes([2, 15])], plte + trns)
    yield "rgb", 0, png(2, 1, 8, 2, [bytes([1, 2, 3, 4, 5, 6])])
    yield "greyalpha", 0, png(2, 1, 8, 4, [bytes([9, 128, 200, 255])])
    yield "rgba", 2, png(2, 1, 8, 6, [bytes([1, 2, 3, 128, 4, 5, 6, 255])])
    yield "interlaced", 3, png(9, 9, 8, 2, [bytes(range(27))] * 9, interlace=1)
    yield "tiff", 2, tiff(2, 2, bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255]))
    if len(sys.argv) > 1:
        for name, mode in (("orient6", 0), ("cmyk_adobe", 0), ("cmyk", 2), ("cut", 3)):
            path = os.path.join(sys.argv[1], "picture_%s.jpg" % name)
            if os.path.exists(path):
                yield "jpeg_" + name, mode, open(path, "rb").read()


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, mode, data in seeds():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(bytes([mode]) + data)


if __name__ == "__main__":
    main()
