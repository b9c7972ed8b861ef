// The BMP reader and writer on files the tests build byte by byte or write themselves, checked pixel
// for pixel; netpbm and ImageMagick check them both ways where they are installed.
#include "format_files.h"

#include "gfx/picture/bmp.h"
#include "gfx/picture/loader.h"
#include "gfx/picture/loadrequest.h"
#include "gfx/picture/save.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

using namespace formatfiles;

namespace {

// A BMP with a 40-byte info header; rows are given as the file stores them (bottom row first).
std::vector<uint8_t> Bmp(int32_t w, int32_t h, uint32_t bits, const std::vector<uint32_t> &palette,
                         const std::vector<uint8_t> &data, uint32_t compression = 0, uint32_t used = 0) {
    bytes b;
    // The file header takes 14 bytes and the info header 40, so without a palette the pixels start
    // at byte 54. Each palette entry adds four bytes: 16 entries put them at 54 + 64 = 118.
    const uint32_t offset = 54 + 4 * uint32_t(palette.size());
    b.text("BM").le32(offset + uint32_t(data.size())).le32(0).le32(offset);
    b.le32(40)
        .le32(uint32_t(w))
        .le32(uint32_t(h))
        .le16(1)
        .le16(bits)
        .le32(compression)
        .le32(0)
        .le32(0)
        .le32(0);
    // The colour count is written as given and not taken from the palette, so a case can claim
    // 100000 colours while it stores one. With 0 the reader has to derive the count from the bits
    // per pixel.
    b.le32(used).le32(0);
    for (uint32_t c : palette) b.le32(c);
    return b.add(data);
}

// Reads one file in its constructor and owns the two buffers ReadBmp hands out. Don't copy an
// object: the implicit copy would share the pointers and both destructors would free them.
struct readbmp {
    int error = -1;
    uint32_t width = 0, height = 0, depth = 0;
    uint32_t *pixels = nullptr, *palette = nullptr;
    readbmp(const std::vector<uint8_t> &file, uint32_t flags) {
        const std::string path = TempPath("read.bmp");
        WriteBytes(path, file);
        filestreaminfo *s = OpenFileStream(path.c_str(), FSMODE_READ, nullptr);
        error = ReadBmp(s, flags, &width, &height, &depth, &pixels, &palette);
        CloseFileStream(s);
    }
    ~readbmp() {
        ksos_FreeMem(pixels);
        ksos_FreeMem(palette);
    }
    // Only for reads with LOADF_PALETTE, where a pixel is one byte. The range constructor widens
    // each byte to a word, so that the expected values can be plain number lists.
    std::vector<uint32_t> Pens() const {
        const auto *p = reinterpret_cast<const uint8_t *>(pixels);
        return std::vector<uint32_t>(p, p + size_t(width) * height);
    }
    // Only for reads without LOADF_PALETTE: a pixel is a whole word here, and on a pen buffer this
    // would read four times too far.
    std::vector<uint32_t> Words() const {
        return std::vector<uint32_t>(pixels, pixels + size_t(width) * height);
    }
};

// Entry i has the value i in red, green and blue, so entry 5 is 0x050505 and up to 256 entries all
// differ.
std::vector<uint32_t> Grey(uint32_t n) {
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < n; i++) p.push_back(i * 0x010101u);
    return p;
}

TEST(BmpReader, RowLayoutsByBitsPerPixel) {
    // Width 9 at 1 bit: 2 data bytes padded to 4; the ninth pixel is bit 7 of the second byte.
    readbmp one(Bmp(9, 2, 1, {0, 0xFFFFFF}, {0x80, 0x80, 0, 0, 0x00, 0x00, 0, 0}), LOADF_PALETTE);
    ASSERT_EQ(one.error, 0);
    // The file's first row, 0x80 0x80, sets pixels 0 and 8. It is the bottom row, so its ones come
    // out at index 9 and 17, after the nine zeros of the top row.
    EXPECT_EQ(one.Pens(), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
    // 4 bits: the high nibble first.
    readbmp four(Bmp(3, 1, 4, Grey(16), {0x12, 0x30, 0, 0}), LOADF_PALETTE);
    ASSERT_EQ(four.error, 0);
    EXPECT_EQ(four.Pens(), (std::vector<uint32_t>{1, 2, 3}));
    // 16 bits 5-6-5: 0xF800 is pure red, 0x07E0 green, 0x001F blue.
    readbmp sixteen(Bmp(3, 1, 16, {}, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0}), 0);
    ASSERT_EQ(sixteen.error, 0);
    // The channels are widened by shifting, with zeros in the low bits: 0x1F becomes 0xF8 and the
    // six-bit 0x3F becomes 0xFC, so full red is 0xF80000 and not 0xFF0000.
    EXPECT_EQ(sixteen.Words(), (std::vector<uint32_t>{0xF80000, 0x00FC00, 0x0000F8}));
    // 24 and 32 bits: B, G, R; the fourth byte is dropped.
    readbmp twentyfour(Bmp(1, 2, 24, {}, {1, 2, 3, 0, 4, 5, 6, 0}), 0);
    ASSERT_EQ(twentyfour.error, 0);
    // The row 4, 5, 6 is stored last and so is the top one; blue comes first in the file, which
    // makes it 0x060504.
    EXPECT_EQ(twentyfour.Words(), (std::vector<uint32_t>{0x060504, 0x030201}));
    readbmp thirtytwo(Bmp(2, 1, 32, {}, {1, 2, 3, 0xFF, 4, 5, 6, 0x80}), 0);
    ASSERT_EQ(thirtytwo.error, 0);
    EXPECT_EQ(thirtytwo.Words(), (std::vector<uint32_t>{0x030201, 0x060504}));
    // Colours used 0 in an 8-bit file: 256 entries.
    auto palette = Grey(256);
    // The last entry breaks the grey ramp, so a table that was read only in part, or rebuilt as
    // greys, shows in pixel 0.
    palette[255] = 0x123456;
    readbmp eight(Bmp(2, 1, 8, palette, {255, 1, 0, 0}), LOADF_WANTPALETTE);
    ASSERT_EQ(eight.error, 0);
    // LOADF_WANTPALETTE returns the palette beside pixels that are already colours; LOADF_PALETTE
    // returns pens.
    EXPECT_EQ(eight.Words(), (std::vector<uint32_t>{0x123456, 0x010101}));
    EXPECT_EQ(eight.depth, 8u);
    ASSERT_TRUE(eight.palette);
    EXPECT_EQ(eight.palette[255], 0x123456u);
}

TEST(BmpReader, Rle8) {
    // 4 x 5: rows 0 and 1 (from the bottom) by runs, row 2 a delta and a literal, then end of bitmap.
    const std::vector<uint8_t> rle = {4, 7, 0, 0, 2, 8, 0, 3, 9, 8, 7, 0, 0, 0, 0, 2, 1, 0, 1, 5, 0, 1};
    readbmp r(Bmp(4, 5, 8, Grey(16), rle, 1, 16), LOADF_PALETTE);
    ASSERT_EQ(r.error, 0);
    // Traced from the bottom: 4,7 fills the row. Then 2,8 writes two pens and the literal 9 8 7
    // starts at column 2, so the 7 falls past column 3 and is dropped; the 0 after it pads the
    // literal to an even length. The delta 1,0 skips a column before the single 5, and pixels that
    // no code reaches stay 0.
    EXPECT_EQ(r.Pens(), (std::vector<uint32_t>{0, 0, 0, 0, //
                                               0, 0, 0, 0, //
                                               0, 5, 0, 0, //
                                               8, 8, 9, 8, //
                                               7, 7, 7, 7}));
}

TEST(BmpReader, HostileFilesEndWithAnError) {
    struct {
        const char *name;
        std::vector<uint8_t> file;
        // A bad header gives ERR_LOADPICTURE2 and missing rows ERR_READ: 4 x 40 pixels need 40
        // rows of 12 bytes and the file has 39. The RLE case expects 0, since runs and deltas
        // beyond the picture are cut off and not refused.
        int error;
    } cases[] = {
        {"one byte", {'B'}, ERR_READ},
        {"header cut", {'B', 'M', 1, 2, 3}, ERR_LOADPICTURE2},
        {"huge", Bmp(0x7FFFFFFF, 0x7FFFFFFF, 24, {}, {0, 0, 0, 0}), ERR_LOADPICTURE2},
        {"zero width", Bmp(0, 5, 24, {}, {0, 0, 0, 0}), ERR_LOADPICTURE2},
        {"negative width", Bmp(-3, 5, 24, {}, {0, 0, 0, 0}), ERR_LOADPICTURE2},
        {"top-down", Bmp(1, -1, 24, {}, {0, 0, 0, 0}), ERR_LOADPICTURE2},
        {"depth 2", Bmp(1, 1, 2, {}, {0, 0, 0, 0}), ERR_LOADPICTURE2},
        {"palette past the end", Bmp(1, 1, 8, {0}, {0, 0, 0, 0}, 0, 100000), ERR_LOADPICTURE2},
        {"rows missing", Bmp(4, 40, 24, {}, std::vector<uint8_t>(12 * 39)), ERR_READ},
        {"large size, no rows", Bmp(16000, 16000, 24, {}, {0, 0, 0, 0}), ERR_READ},
        {"rle runs and deltas past the edges",
         Bmp(3, 2, 8, Grey(4), {255, 1, 0, 2, 255, 255, 0, 255, 1}, 1, 4), 0},
    };
    for (const auto &c : cases) {
        readbmp r(c.file, 0);
        EXPECT_EQ(r.error, c.error) << c.name;
        // After an error no pixel buffer may be handed out, or a caller that stops at the error
        // would leak it.
        if (c.error) {
            EXPECT_EQ(r.pixels, nullptr) << c.name;
        }
    }
}

struct savedbmp {
    int error;
    std::vector<uint8_t> file;
};

savedbmp SavePens(uint32_t w, uint32_t h, const std::vector<uint8_t> &pens,
                  const std::vector<uint32_t> &palette, uint32_t depth, const char *path = nullptr) {
    const std::string file = path ? path : TempPath("saved.bmp");
    bitmapinfo *b = MakePens(w, h, pens);
    std::vector<uint32_t> full(palette);
    // WriteBmp gets a table of 256 entries whatever the caller gave; the added ones are black.
    full.resize(256);
    const int error = WriteBmp(file.c_str(), nullptr, int32_t(w), int32_t(h), b, full.data(), depth);
    DeleteChunkyBitmap(b);
    // With a path of its own the file is not read back: reading /dev/full yields zeros without
    // end.
    return {error, path ? std::vector<uint8_t>{} : ReadBytes(file)};
}

uint32_t LE32At(const std::vector<uint8_t> &f, size_t o) {
    // The bytes are widened before the shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return uint32_t(f[o]) | (uint32_t(f[o + 1]) << 8) | (uint32_t(f[o + 2]) << 16) |
           (uint32_t(f[o + 3]) << 24);
}

TEST(BmpWriter, LayoutAndRoundTrips) {
    // 24 bits, width 1: rows of 3 + 1 bytes; file size 54 + 4 x height + 2.
    const std::vector<uint32_t> column = {0x112233, 0x445566, 0x778899};
    const std::string path = TempPath("column.bmp");
    ASSERT_EQ(WriteBmp(path.c_str(), column.data(), 1, 3, nullptr, nullptr, 24), 0);
    const auto f = ReadBytes(path);
    EXPECT_EQ(f.size(), 54u + 4 * 3 + 2);
    EXPECT_EQ(LE32At(f, 2), 54u + 4 * 3 + 2);
    // The first stored row is the bottom pixel, 0x778899, as blue, green, red and one byte of
    // padding.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.begin() + 58),
              (std::vector<uint8_t>{0x99, 0x88, 0x77, 0}));
    readbmp back(f, 0);
    ASSERT_EQ(back.error, 0);
    EXPECT_EQ(back.Words(), column);

    // Depth 3 is written as a 4-bit file with 16 entries.
    const auto three = SavePens(5, 2, {0, 1, 2, 3, 7, 6, 5, 4, 3, 2}, Grey(8), 3);
    ASSERT_EQ(three.error, 0);
    // Byte 28 is the bits per pixel field, and the word at 10 is where the pixels start, 54 + 64 =
    // 118.
    EXPECT_EQ(three.file[28], 4);
    EXPECT_EQ(LE32At(three.file, 10), 54u + 16 * 4);

    // Pens of every depth come back as written.
    for (uint32_t depth = 1; depth <= 8; depth++) {
        const uint32_t w = 13, h = 7;
        // The modulo keeps the pens below 2^depth. Width 13 leaves padding at the end of the rows:
        // 13 pens of 4 bits take 7 bytes, stored as 8.
        const auto pens = Noise(w * h, depth, 1u << depth);
        const auto saved = SavePens(w, h, pens, Grey(256), depth);
        ASSERT_EQ(saved.error, 0) << depth;
        readbmp r(saved.file, LOADF_PALETTE);
        ASSERT_EQ(r.error, 0) << depth;
        EXPECT_EQ(r.Pens(), std::vector<uint32_t>(pens.begin(), pens.end())) << depth;
    }
}

TEST(BmpWriter, AFullDeviceIsAWriteError) {
    // /dev/full opens normally and refuses the data, so the error has to come from writing or
    // closing and not from opening.
    EXPECT_EQ(SavePens(300, 300, Noise(300 * 300, 1), Grey(256), 8, "/dev/full").error, ERR_WRITE);
}

TEST(BmpOutside, ToolsAgreeWithOurFiles) {
    if (!HaveTool("bmptopnm") || !HaveTool("ppmtobmp") || !HaveTool("convert"))
        GTEST_SKIP() << "netpbm or ImageMagick missing";
    const uint32_t w = 29, h = 11;
    std::vector<uint32_t> rgb;
    // The mask drops the carry of large bytes: 255 * 0x010203 is 0x010100FD, which would never
    // equal a 0x00RRGGBB word.
    for (uint8_t b : Noise(w * h, 21)) rgb.push_back(b * 0x010203u & 0xFFFFFF);
    const std::string ours = TempPath("ours.bmp");
    ASSERT_EQ(WriteBmp(ours.c_str(), rgb.data(), int32_t(w), int32_t(h), nullptr, nullptr, 24), 0);
    uint32_t tw = 0, th = 0;
    EXPECT_EQ(ToolPpm("bmptopnm " + ours, &tw, &th), rgb);
    const auto palette = Grey(16);
    const auto pens = Noise(w * h, 22, 16);
    const auto saved = SavePens(w, h, pens, palette, 4, ours.c_str());
    ASSERT_EQ(saved.error, 0);
    const auto theirs = ToolPpm("bmptopnm " + ours, &tw, &th);
    ASSERT_EQ(theirs.size(), pens.size());
    for (size_t i = 0; i < pens.size(); i++) ASSERT_EQ(theirs[i], palette[pens[i]]) << i;

    // Files that ppmtobmp and ImageMagick (RLE8) write decode to their pixels.
    const std::string ppm = TempPath("source.ppm"), bmp = TempPath("theirs.bmp");
    ASSERT_EQ(RunCommand("convert -seed 5 -size 37x19 plasma:fractal " + ppm).status, 0);
    for (const std::string &make : {"{ ppmtobmp " + ppm + " 2>/dev/null; } > " + bmp,
                                    "convert " + ppm + " -colors 60 -compress RLE BMP3:" + bmp,
                                    "convert " + ppm + " -colors 12 -type Palette BMP3:" + bmp}) {
        ASSERT_EQ(RunCommand(make).status, 0) << make;
        // The reference is ImageMagick's reading of the BMP and not the source picture, since
        // -colors has changed the pixels by then.
        const auto expected = ToolPpm("convert " + bmp + " -depth 8 ppm:-", &tw, &th);
        readbmp r(ReadBytes(bmp), 0);
        ASSERT_EQ(r.error, 0) << make;
        EXPECT_EQ(r.Words(), expected) << make;
    }
}

} // namespace
