#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_gif, fuzz_bmp and fuzz_ilbm into tests/fuzz/seeds/{gif,bmp,ilbm}/.

fuzz_gif seeds are five header bytes (flags, then four frame numbers) and a GIF: single pictures
with global or local tables, transparency, interlacing, and an animation with every disposal.
fuzz_bmp seeds are a flag byte and a BMP of 1, 4, 8 (also RLE8), 16, 24 or 32 bits.
fuzz_ilbm seeds are a flag byte (bit 0: PBM) and an IFF file: raw and ByteRun1 bit-planes, a mask
plane, HAM6, HAM8, Extra-Half-Brite, 24 planes, PBM, colour-cycling ranges and a palette file without body.
LZW data are literal codes (a clear code before every 2^min - 2 pens). When the build folder is
given as the first argument, the files that the picture-format tests wrote there with our writers,
ImageMagick and netpbm are added as well.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def literal_lzw(minimum, pens):
    clear, size = 1 << minimum, minimum + 1
    codes = []
    for i, p in enumerate(pens):
        if i % (clear - 2) == 0:
            codes.append(clear)
        codes.append(p)
    codes.append(clear + 1)
    acc = bits = 0
    out = bytearray()
    for c in codes:
        acc |= c << bits
        bits += size
        while bits >= 8:
            out.append(acc & 255)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 255)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        part = data[i:i + 255]
        out += bytes([len(part)]) + part
    return bytes(out + b"\0")


def table(colours, bits):
    out = bytearray()
    for i in range(1 << bits):
        c = colours[i] if i < len(colours) else 0
        out += bytes([(c >> 16) & 255, (c >> 8) & 255, c & 255])
    return bytes(out)


def gif(w, h, frames, global_colours=(0, 0xFF0000, 0x00FF00, 0x0000FF), background=0):
    out = b"GIF89a" + struct.pack("<HHBBB", w, h, 0x81, background, 0) + table(global_colours, 2)
    for f in frames:
        disposal, delay, transparent = f.get("disposal", 0), f.get("delay", 0), f.get("transparent", -1)
        out += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, (disposal << 2) | (transparent >= 0), delay,
                           max(transparent, 0), 0)
        left, top, iw, ih = f["rect"]
        packed = 0x40 if f.get("interlaced") else 0
        local = f.get("local")
        if local:
            packed |= 0x80 | 1
        out += b"\x2C" + struct.pack("<HHHHB", left, top, iw, ih, packed)
        if local:
            out += table(local, 2)
        out += b"\x02" + sub_blocks(literal_lzw(2, f["pens"]))
    return out + b"\x3B"


def gif_seeds():
    yield "single", bytes([0, 0, 0, 0, 0]), gif(4, 2, [{"rect": (0, 0, 4, 2), "pens": [0, 1, 2, 3, 3, 2, 1, 0]}])
    yield "transparent", bytes([1, 0, 0, 0, 0]), gif(3, 1, [{"rect": (0, 0, 3, 1), "pens": [1, 2, 3],
                                                              "transparent": 2}])
    yield "interlaced", bytes([2, 0, 0, 0, 0]), gif(2, 9, [{"rect": (0, 0, 2, 9), "pens": [i % 4 for i in range(18)],
                                                             "interlaced": True}])
    frames = [{"rect": (0, 0, 6, 4), "pens": [i % 4 for i in range(24)], "delay": 5},
              {"rect": (1, 1, 2, 2), "pens": [1, 2, 3, 1], "disposal": 2, "transparent": 1},
              {"rect": (4, 2, 3, 3), "pens": [2] * 9, "disposal": 3},
              {"rect": (0, 0, 6, 4), "pens": [3] * 24, "local": [0x111111, 0x222222, 0x333333, 0x444444]},
              {"rect": (5, 3, 1, 1), "pens": [0], "disposal": 1, "transparent": 0}]
    yield "animation", bytes([3, 4, 1, 3, 0]), gif(6, 4, frames)
    yield "animation_argb", bytes([1, 2, 0, 4, 1]), gif(6, 4, frames)


def bmp(w, h, bits, palette, data, compression=0):
    offset = 54 + 4 * len(palette)
    out = b"BM" + struct.pack("<IIIIiiHHIIiiII", offset + len(data), 0, offset, 40, w, h, 1, bits, compression,
                              0, 0, 0, 0, 0)
    for c in palette:
        out += struct.pack("<I", c)
    return out + data


def bmp_seeds():
    grey = [i * 0x010101 for i in range(256)]
    yield "bits1", 1, bmp(9, 2, 1, grey[:2], bytes([0x80, 0x80, 0, 0, 0x55, 0, 0, 0]))
    yield "bits4", 0, bmp(3, 1, 4, grey[:16], bytes([0x12, 0x30, 0, 0]))
    yield "bits8", 1, bmp(2, 2, 8, grey, bytes([1, 2, 0, 0, 3, 4, 0, 0]))
    yield "bits16", 0, bmp(2, 1, 16, [], bytes([0, 0xF8, 0xE0, 0x07]))
    yield "bits24", 3, bmp(1, 2, 24, [], bytes([1, 2, 3, 0, 4, 5, 6, 0]))
    yield "bits32", 0, bmp(2, 1, 32, [], bytes([1, 2, 3, 4, 5, 6, 7, 8]))
    rle = bytes([4, 7, 0, 0, 2, 8, 0, 3, 9, 8, 7, 0, 0, 0, 0, 2, 1, 0, 1, 5, 0, 1])
    yield "rle8", 1, bmp(4, 5, 8, grey[:16], rle, 1)


def chunk(kind, data):
    return kind + struct.pack(">I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def form(kind, chunks):
    inner = kind + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(inner)) + inner


def bmhd(w, h, planes, masking=0, compression=0, transparent=0):
    return chunk(b"BMHD", struct.pack(">HHhhBBBBHBBhh", w, h, 0, 0, planes, masking, compression, 0, transparent,
                                      1, 1, w, h))


def cmap(colours):
    return chunk(b"CMAP", b"".join(bytes([(c >> 16) & 255, (c >> 8) & 255, c & 255]) for c in colours))


def planar(w, h, planes, values, mask=False):
    rowsize = ((w + 15) >> 4) * 2
    out = bytearray()
    for y in range(h):
        for p in range(planes + (1 if mask else 0)):
            row = bytearray(rowsize)
            for x in range(w):
                if p < planes and values[y * w + x] & (1 << p):
                    row[x >> 3] |= 0x80 >> (x & 7)
            out += row
    return bytes(out)


def literal_rows(data, rowsize):
    # ByteRun1 with one literal per row (rows of at most 128 bytes).
    out = bytearray()
    for i in range(0, len(data), rowsize):
        out += bytes([rowsize - 1]) + data[i:i + rowsize]
    return bytes(out)


def ilbm_seeds():
    colours = [(i * 0x0B0703) & 0xFFFFFF for i in range(64)]
    values = [(x * 5 + y * 3) % 16 for y in range(4) for x in range(10)]
    yield "raw", 0, form(b"ILBM", [bmhd(10, 4, 4), cmap(colours[:16]), chunk(b"BODY", planar(10, 4, 4, values))])
    yield "byterun1", 2, form(b"ILBM", [bmhd(10, 4, 4, 0, 1), cmap(colours[:16]),
                                        chunk(b"BODY", literal_rows(planar(10, 4, 4, values), 2))])
    yield "mask", 6, form(b"ILBM", [bmhd(10, 4, 4, 1, 0, 3), cmap(colours[:16]),
                                    chunk(b"BODY", planar(10, 4, 4, values, True))])
    yield "keyed", 2, form(b"ILBM", [bmhd(10, 4, 4, 2, 0, 3), cmap([0xA8A8A8] + colours[1:16]),
                                     chunk(b"BODY", planar(10, 4, 4, values))])
    ham = [(x * 17 + y) % 64 for y in range(2) for x in range(8)]
    yield "ham6", 0, form(b"ILBM", [bmhd(8, 2, 6), cmap(colours[:16]), chunk(b"CAMG", struct.pack(">I", 0x800)),
                                    chunk(b"BODY", planar(8, 2, 6, ham))])
    ham8 = [(x * 67 + y) % 256 for y in range(2) for x in range(8)]
    yield "ham8", 0, form(b"ILBM", [bmhd(8, 2, 8), cmap(colours), chunk(b"CAMG", struct.pack(">I", 0x800)),
                                    chunk(b"BODY", planar(8, 2, 8, ham8))])
    yield "ehb", 6, form(b"ILBM", [bmhd(8, 2, 6), cmap(colours[:32]), chunk(b"CAMG", struct.pack(">I", 0x80)),
                                   chunk(b"BODY", planar(8, 2, 6, ham))])
    deep = [(x * 0x010203 + y * 0x300000) & 0xFFFFFF for y in range(2) for x in range(5)]
    yield "deep24", 0, form(b"ILBM", [bmhd(5, 2, 24), chunk(b"BODY", planar(5, 2, 24, deep))])
    yield "deep24_packed", 0, form(b"ILBM", [bmhd(5, 2, 24, 0, 1),
                                             chunk(b"BODY", literal_rows(planar(5, 2, 24, deep), 48))])
    crng = chunk(b"CRNG", struct.pack(">hhhBB", 0, 0x1000, 1, 2, 9))
    yield "pbm", 1, form(b"PBM ", [bmhd(3, 2, 8), cmap(colours), crng, chunk(b"BODY", bytes([1, 2, 3, 0, 4, 5, 6, 0]))])
    # A palette file as the palette library writes it: no BODY and a size of 0, read for its palette only.
    yield "palette_only", 8, form(b"ILBM", [bmhd(0, 0, 2, 2, 0, 3), cmap(colours[:4]),
                                            chunk(b"CRNG", struct.pack(">hhhBB", 0, 0x1234, 1, 1, 3))])
    yield "pbm_packed", 7, form(b"PBM ", [bmhd(3, 2, 8, 0, 1), cmap(colours), crng,
                                          chunk(b"BODY", bytes([0xFD, 2, 0x02, 1, 2, 3]))])


def tool_files(build):
    # (target, seed name, header, file written by the tests)
    rows = [("gif", "writer_difference", bytes([2, 2, 1, 0, 2]), "format_GifWriter_DifferenceFrames_difference.gif"),
            ("gif", "writer_depth8", bytes([0, 0, 0, 0, 0]), "format_GifWriter_LongRunsAndTheClearCodeCadence_runs.gif"),
            ("gif", "magick", bytes([1, 0, 0, 0, 0]), "format_GifOutside_ToolsAgreeWithOurFiles_magick.gif"),
            ("bmp", "magick_palette", bytes([0]), "format_BmpOutside_ToolsAgreeWithOurFiles_theirs.bmp"),
            ("bmp", "writer_column", bytes([0]), "format_BmpWriter_LayoutAndRoundTrips_column.bmp"),
            ("ilbm", "netpbm", bytes([0]), "format_IlbmOutside_NetpbmAgreesWithOurFiles_theirs.iff"),
            ("ilbm", "writer", bytes([0]), "format_IlbmWriter_LayoutAndRoundTrips_written.iff")]
    for target, name, head, path in rows:
        full = os.path.join(build, path)
        if os.path.exists(full) and os.path.getsize(full) < 65536:
            yield target, name, head + open(full, "rb").read()


def main():
    written = []
    for target, seeds in (("gif", gif_seeds()), ("bmp", bmp_seeds()), ("ilbm", ilbm_seeds())):
        for name, head, data in seeds:
            head = head if isinstance(head, bytes) else bytes([head])
            written.append((target, name, head + data))
    if len(sys.argv) > 1:
        written += list(tool_files(sys.argv[1]))
    for target, name, data in written:
        folder = os.path.join(HERE, "seeds", target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
