#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/fuzz/seeds/ (run again after changing it).

fuzz_applet: plain and packed applets in the shapes that once stalled the loader or made it take far
more memory than the file's size: display sections over a declaration list, linked-file and include
records of a few bytes, declarations that all name one region, and a packed stream that unpacks far
beyond its size. fuzz_library: ELF files cut inside the header, inside the program headers and inside
a segment, and headers whose tables point past the end. fuzz_json: documents of the serializer
"default" with every kind of value, escapes, marked keys, nesting and numbers in all their forms.
fuzz_fonts: a one-colour and a colour ".font" font file, the Vera Serif file of the ttf-bitstream-vera
package for the name reader, and UTF-8 with over-long forms and surrogates. fuzz_formatted: tagged
text with every tag, doubled brackets, soft hyphens and zero-width spaces; a list of three levels;
justified text wrapped narrow (the first four bytes are the settings).
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
# The smallest compiled chunk the loader accepts: one function that returns (as ksasm writes it).
CHUNK = open(os.path.join(HERE, "seed_chunk.bin"), "rb").read()


def u32(v):
    return struct.pack(">I", v)


def version():
    return bytes([10, 9, 1])


def program():
    return bytes([1]) + u32(len(CHUNK)) + CHUNK


def applet(*sections):
    return b"KSA\0" + version() + b"".join(sections) + program()


def declaration(kind, nameoffset=0, namelength=0):
    # kind, id, name offset and length, data offset and length, value, flags, line; loader and adapter
    return bytes([kind]) + struct.pack(">iIIIIiIi", 1, nameoffset, namelength, 0, 0, 0, 0, 0) + b"\0\0\0\0"


def display_sections(declarations, rounds):
    decls = bytes([2]) + u32(declarations) + declaration(14) * declarations
    size = bytes([3]) + struct.pack(">hh", 320, 200)
    colour = bytes([5]) + u32(0x112233)
    position = bytes([6]) + struct.pack(">ii", 10, 20)
    return applet(decls, (size + colour + position) * rounds)


def linked_files(count):
    return applet(bytes([26]) + u32(count) + u32(0) + (b"\0" + u32(0)) * count)


def includes(count):
    return applet(bytes([8]) + u32(count) + (u32(0) * 3 + b"\0") * count)


def shared_region(count, length):
    skip_offset = 4 + 3 + 5  # magic, version section, skip section header
    region = bytes([0]) + u32(length) + b"x" * length
    decls = bytes([2]) + u32(count) + declaration(14, skip_offset, length) * count
    return applet(region, decls)


def packed(plain):
    return b"KSZ\0" + b"\0" * 4 + zlib.compress(plain, 9)


def packed_bomb(length):
    # A skip section of zero bytes far larger than the packed file.
    head = b"KSA\0" + bytes([0]) + u32(length)
    z = zlib.compressobj(9)
    out = z.compress(head)
    block = b"\0" * (1 << 20)
    for _ in range(length >> 20):
        out += z.compress(block)
    return b"KSZ\0" + b"\0" * 4 + out + z.flush()


def elf(phdrs, size, phoff=64):
    """A 64-bit little-endian x86-64 shared object header with the given program headers
    (type, offset, file size), cut or padded to size bytes."""
    header = b"\x7fELF" + bytes([2, 1, 1, 0]) + b"\0" * 8
    header += struct.pack("<HHIQQQIHHHHHH", 3, 62, 1, 0, phoff, 0, 0, 64, 56, len(phdrs), 64, 0, 0)
    table = b"".join(struct.pack("<IIQQQQQQ", t, 5, off, 0, 0, filesz, filesz, 0x1000)
                     for t, off, filesz in phdrs)
    body = header + (b"\0" * (phoff - 64) + table if phoff < size else b"")
    body += b"\0" * max(0, size - len(body))
    return body[:size]


def bitmap_font(colour):
    """A ".font" font file of glyphs 'A'-'C' (6 rows, 5 pixels wide), one-colour or of depth 2."""
    n, ysize, xsize, modulo = 4, 6, 5, 4
    f = bytearray(186)
    struct.pack_into(">H", f, 50, 0x0F80)
    struct.pack_into(">HBBHHHHBB", f, 110, ysize, 0x40 if colour else 0, 0, xsize, 4, 1, 0, ord("A"), ord("C"))
    struct.pack_into(">H", f, 128, modulo)
    planes = []
    for k in range(2 if colour else 1):
        planes.append(len(f) - 32)
        f += bytes([0x80 >> k, 0x42, 0x10, 0x08]) * ysize
    if colour:
        f[144], f[148] = 2, 3
        struct.pack_into(">II", f, 154, *planes)
        header = len(f)
        struct.pack_into(">I", f, 150, header - 32)
        f += struct.pack(">HHI", 0, 4, header + 8 - 32) + struct.pack(">4H", 0x000, 0xF80, 0x0F0, 0x00F)
    else:
        struct.pack_into(">I", f, 124, planes[0])
    struct.pack_into(">I", f, 130, len(f) - 32)
    f += b"".join(struct.pack(">I", (g * xsize) << 16 | xsize) for g in range(n))
    struct.pack_into(">I", f, 134, len(f) - 32)
    f += struct.pack(">4h", 5, 6, 4, 5)
    return bytes(f)


def main():
    seeds = {
        "applet": {
            "display_sections": display_sections(50, 50),
            "linked_files": linked_files(200),
            "includes": includes(200),
            "shared_region": shared_region(40, 4096),
            "packed_display_sections": packed(display_sections(20, 20)),
            "packed_bomb": packed_bomb(64 << 20),
        },
        "json": {
            "empty": b"[]\n",
            "array": b"[\n\t10,\n\t20\n]\n",
            "object": b'{\n\t"name": "abc",\n\t"list": [\n\t\t1,\n\t\t2\n\t]\n}\n',
            "words": b"[true, false, null, -1.5e3, 0.25, 1E+19, -0]",
            "escapes": b'["a\\"b\\\\c\\/\\b\\f\\n\\r\\t\\u00e4\\u20ac\\ud83d"]',
            "marked": b'{"0 b": "YQBi", "Abc": 1, "7": {}, "f f": "AAAA"}',
            "nested": b"[" * 60 + b"]" * 60,
        },
        "fonts": {
            "bitmap_font": b"\x00" + bitmap_font(False),
            "colour_font": b"\x00" + bitmap_font(True),
            "truetype_names": b"\x01" + open("/usr/share/fonts/truetype/ttf-bitstream-vera/VeraSe.ttf", "rb").read(),
            "utf8": b"\x02" + "a\u00e4\u20ac".encode() + b"\xc0\x80\xed\xa0\x80\xf8\x88\x80\x80\x80",
        },
        "formatted": {
            "tags": b"\x01\x13\x05\x20[b]Bold[/b] [color=$FF0000]red[/color] [shadow=1,2,3]s[/shadow] a]]b [[c\n"
            + b"\tx\xc2\xad\xe2\x80\x8by",
            "list": b"\x81\x02\x48\x11one\n\ttwo\n\t\tthree\n\tfour\nfive\n",
            "justified": b"\x06\x01\x00\x40justified text with several words to wrap at a narrow width",
        },
        "library": {
            "complete": elf([(1, 0, 0x200), (2, 0x100, 0x40)], 0x200),
            "cut_in_header": elf([(1, 0, 0x200)], 40),
            "cut_in_program_headers": elf([(1, 0, 0x200), (1, 0x200, 0x200)], 64 + 70),
            "cut_in_segment": elf([(1, 0, 0x200), (1, 0x200, 0x1000)], 0x300),
            "headers_past_end": elf([(1, 0, 0x80)], 0x80, phoff=0x7FFFFFF0),
            "segment_offset_overflow": elf([(1, 0xFFFFFFFFFFFFFF00, 0x200)], 0x200),
        },
    }
    for target, files in seeds.items():
        folder = os.path.join(HERE, "seeds", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
