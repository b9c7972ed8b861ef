// The GIF reader and writer on files the tests build byte by byte (with literal LZW codes, as simple
// writers do) or write with our writer, checked pixel for pixel; hostile files end with an error.
// giflib's tools and ImageMagick check the files both ways where they are installed.
#include "format_files.h"

#include "core/files/filestream.h"
#include "gfx/picture/decode.h"
#include "gfx/picture/gif.h"
#include "gfx/picture/loader.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace formatfiles;

namespace {

// Codes of any width given as (code, bits) pairs, packed least significant bit first.
std::vector<uint8_t> PackCodes(const std::vector<std::pair<uint32_t, uint32_t>> &codes) {
    std::vector<uint8_t> packed;
    uint64_t acc = 0;
    uint32_t bits = 0;
    for (auto [c, n] : codes) {
        // Fewer than 8 bits are left over from the code before, so a code of up to 32 bits fits.
        // The codes 4, 1, 5 at 3 bits make 4 + 8 + 320 = 0x14C, stored as 0x4C 0x01.
        acc |= uint64_t{c} << bits;
        bits += n;
        while (bits >= 8) packed.push_back(uint8_t(acc)), acc >>= 8, bits -= 8;
    }
    // The last byte is filled up with zero bits.
    if (bits) packed.push_back(uint8_t(acc));
    return packed;
}

// LZW data of literal codes only: a clear code before every 2^min - 2 pens keeps the code size at
// min + 1 bits. Without the leading clear code the first group starts directly.
std::vector<uint8_t> LiteralLzw(uint32_t minimum, const std::vector<uint8_t> &pens,
                                bool leadingclear = true) {
    // With minimum 2 the clear code is 4, codes have 3 bits and a group is 2 pens. A decoder adds
    // a string for each code after the first, so a group takes the next free entry from 6 to 7; at
    // 8 the codes would grow to 4 bits. The minimum must be at least 2, because 1 makes the group
    // 0 and the modulo below divides by it.
    const uint32_t clear = 1u << minimum, size = minimum + 1, group = clear - 2;
    std::vector<std::pair<uint32_t, uint32_t>> codes;
    for (size_t i = 0; i < pens.size(); i++) {
        if (i % group == 0 && (i > 0 || leadingclear)) codes.push_back({clear, size});
        codes.push_back({pens[i], size});
    }
    // The end code follows the clear code and still has the same width, since the last group is
    // never longer than the others.
    codes.push_back({clear + 1, size});
    return PackCodes(codes);
}

struct gifbuilder {
    // The bytes are appended in call order, so control() has to come right before the image it
    // applies to, and done() last.
    bytes b;
    gifbuilder(uint32_t w, uint32_t h, const std::vector<uint32_t> &global, uint32_t background = 0) {
        b.text("GIF89a").le16(w).le16(h);
        // The table holds a power of two entries and at least two. Four colours give 2 bits and
        // the flag byte 0x81: table present, size field bits - 1.
        uint32_t bits = 1;
        while ((1u << bits) < global.size()) bits++;
        b.u8(global.empty() ? 0 : 0x80 | (bits - 1)).u8(background).u8(0);
        // Missing entries are filled with black, since a reader takes the full 2^bits entries that
        // the size field promises.
        for (uint32_t i = 0; i < (global.empty() ? 0 : 1u << bits); i++) {
            const uint32_t c = i < global.size() ? global[i] : 0;
            b.u8(c >> 16).u8(c >> 8).u8(c);
        }
    }
    gifbuilder &control(uint32_t disposal, uint32_t delay, int32_t transparent) {
        // The disposal sits above the transparency bit: disposal 1 with a transparent pen gives
        // 0x05, without one 0x04. A negative pen means none, and its byte is then written as 0.
        // The delay counts hundredths of a second.
        b.u8(0x21).u8(0xF9).u8(4).u8((disposal << 2) | (transparent >= 0 ? 1 : 0)).le16(delay);
        b.u8(transparent >= 0 ? transparent : 0).u8(0);
        return *this;
    }
    gifbuilder &data(uint32_t minimum, const std::vector<uint8_t> &lzw) {
        // The minimum is written without checking it against the codes, which lets a test claim 9
        // for data made with 2. The codes are cut into sub-blocks of at most 255 bytes, and a zero
        // length ends them: 300 bytes become 255, 45 and 0.
        b.u8(minimum);
        for (size_t i = 0; i < lzw.size(); i += 255) {
            const size_t n = std::min<size_t>(255, lzw.size() - i);
            b.u8(uint32_t(n));
            b.insert(b.end(), lzw.begin() + long(i), lzw.begin() + long(i + n));
        }
        b.u8(0);
        return *this;
    }
    gifbuilder &descriptor(uint32_t l, uint32_t t, uint32_t w, uint32_t h, uint32_t packed = 0) {
        b.u8(0x2C).le16(l).le16(t).le16(w).le16(h).u8(packed);
        return *this;
    }
    gifbuilder &image(uint32_t l, uint32_t t, uint32_t w, uint32_t h, const std::vector<uint8_t> &pens,
                      bool interlaced = false, bool leadingclear = true) {
        descriptor(l, t, w, h, interlaced ? 0x40 : 0);
        // The minimum code size is fixed at 2, so the pens must be 0 to 3; a pen of 4 would be
        // read as the clear code.
        return data(2, LiteralLzw(2, pens, leadingclear));
    }
    std::vector<uint8_t> done() {
        // Call it once: each call appends another trailer byte.
        b.u8(0x3B);
        return b;
    }
};

const std::vector<uint32_t> kFour = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

// An open reader over a file written from bytes.
struct openedgif {
    // The stream has to outlive the reader, which decodes from it.
    filestreaminfo *stream = nullptr;
    gifreaderinfo *reader = nullptr;
    uint32_t width = 0, height = 0, depth = 0, frames = 0;
    // Readers that decode side by side in one test need different names, or the second would
    // rewrite the file of the first.
    openedgif(const std::vector<uint8_t> &file, uint32_t flags, const char *name = "reader.gif") {
        const std::string path = TempPath(name);
        WriteBytes(path, file);
        stream = OpenFileStream(path.c_str(), FSMODE_READ, nullptr);
        // GIFF_KEEPSTREAM leaves closing the stream to this struct. The reader stays null when the
        // file is refused, so tests check it before they call Frame().
        if (stream) reader = OpenGifReader(stream, flags | GIFF_KEEPSTREAM, &width, &height, &depth, &frames);
    }
    ~openedgif() {
        if (reader) CloseGifReader(reader);
        if (stream) CloseFileStream(stream);
    }
    // Frame n as words (ARGB) or pens widened to words.
    std::vector<uint32_t> Frame(uint32_t n, int32_t *transparent = nullptr, bool pens = false) {
        int32_t t = 0;
        uint32_t d = 0;
        // The decoder hands out a new buffer for each frame, and it is freed here after copying. A
        // null buffer becomes an empty vector, which no expected frame equals.
        uint32_t *pixels = DecodeGifFrame(reader, n, nullptr, &d, &t);
        if (transparent) *transparent = t;
        std::vector<uint32_t> out;
        if (!pixels) return out;
        // A frame is the whole canvas, not the rectangle of its image. Pens may be asked for only
        // when the reader was opened with LOADF_PALETTE, since the buffer then holds bytes.
        for (size_t i = 0; i < size_t(width) * height; i++)
            out.push_back(pens ? reinterpret_cast<uint8_t *>(pixels)[i] : pixels[i]);
        ksos_FreeMem(pixels);
        return out;
    }
};

TEST(GifReader, TransparentIndexBecomesAlphaOnlyWithLoadTransparency) {
    const auto file = gifbuilder(3, 1, kFour).control(0, 0, 2).image(0, 0, 3, 1, {1, 2, 3}).done();
    struct {
        uint32_t flags;
        // Pen 2 is transparent, so pixel 1 keeps what the canvas held: a zero word in colours, and
        // pen 0, not 2, when pens are asked for.
        std::vector<uint32_t> pixels;
        int32_t transparent;
    } cases[] = {
        {LOADF_TRANSPARENCY, {0xFFFF0000, 0x00000000, 0xFF0000FF}, -2},
        {0, {0xFFFF0000, 0x00000000, 0xFF0000FF}, -1},
        {LOADF_TRANSPARENCY | LOADF_PALETTE, {1, 0, 3}, 2},
    };
    for (const auto &c : cases) {
        // The canvas starts transparent black (the decoding front's request) so pixel 1 shows it.
        openedgif g(file, c.flags | GIFF_CLEARCANVAS);
        ASSERT_TRUE(g.reader);
        int32_t transparent = 0;
        auto pixels = g.Frame(0, &transparent, c.flags & LOADF_PALETTE);
        EXPECT_EQ(pixels, c.pixels) << c.flags;
        EXPECT_EQ(transparent, c.transparent) << c.flags;
    }
}

TEST(GifReader, LoadPictureTurnsTheTransparentIndexIntoAlpha) {
    const std::string path = TempPath("alpha.gif");
    WriteBytes(path, gifbuilder(3, 1, kFour).control(0, 0, 2).image(0, 0, 3, 1, {1, 2, 3}).done());
    pictureloadinfo request{};
    request.loader = "inbuilt";
    request.flags = LOADF_TRANSPARENCY;
    pictureinfo *picture = nullptr;
    int32_t w = 0, h = 0, row = 0;
    ASSERT_EQ(LoadPicture(path.c_str(), &request, &picture, &w, &h, &row, nullptr), 0);
    EXPECT_EQ(request.format, IMGFMT_GIF);
    EXPECT_EQ(request.alpha, 1u);
    EXPECT_EQ(request.transparentout, -1);
    // Only the alpha of the transparent pixel is checked, while the opaque red one must match in
    // full.
    EXPECT_EQ(GetPicturePixels(picture)[1] >> 24, 0u);
    EXPECT_EQ(GetPicturePixels(picture)[0], 0xFFFF0000u);
    ReleasePicture(picture);
    // The palette belongs to the request and is freed apart from the picture.
    ksos_FreeMem(request.palette);
}

TEST(GifReader, InterlacedRowsAndMissingClearCode) {
    // Height 3 interlaced: the data rows go to rows 0, 2 and 1.
    openedgif interlaced(gifbuilder(1, 3, kFour).image(0, 0, 1, 3, {1, 2, 3}, true).done(), LOADF_PALETTE);
    ASSERT_TRUE(interlaced.reader);
    // The passes start at rows 0, 4, 2 and 1. With three rows the second pass is empty, so the
    // data 1, 2, 3 lands in rows 0, 2 and 1 and reads 1, 3, 2 from the top.
    EXPECT_EQ(interlaced.Frame(0, nullptr, true), (std::vector<uint32_t>{1, 3, 2}));
    // A stream without its leading clear code decodes like the same stream with it.
    const std::vector<uint8_t> pens = {3, 1, 0, 2, 2, 1, 3, 0};
    // Only the leading clear code differs between the two files; the ones between the groups of
    // two pens stay in both. The first pen is 3, opaque blue.
    openedgif with(gifbuilder(4, 2, kFour).image(0, 0, 4, 2, pens).done(), 0, "with.gif");
    openedgif without(gifbuilder(4, 2, kFour).image(0, 0, 4, 2, pens, false, false).done(), 0, "without.gif");
    ASSERT_TRUE(with.reader && without.reader);
    EXPECT_EQ(with.Frame(0), without.Frame(0));
    EXPECT_EQ(with.Frame(0)[0], 0xFF0000FFu);
}

TEST(GifReader, DelaysAndImagesPartlyOutsideTheScreen) {
    const auto file = gifbuilder(4, 4, kFour)
                          .control(0, 7, -1)
                          .image(0, 0, 4, 4, std::vector<uint8_t>(16, 0))
                          .control(1, 300, -1)
                          .image(3, 3, 2, 2, {1, 1, 1, 1})
                          .done();
    openedgif g(file, LOADF_PALETTE);
    ASSERT_TRUE(g.reader);
    EXPECT_EQ(g.frames, 2u);
    // Delays are stored in hundredths of a second and returned in milliseconds: 7 becomes 70 and
    // 300 becomes 3000.
    EXPECT_EQ(GetGifFrameDelay(g.reader, 0), 70u);
    EXPECT_EQ(GetGifFrameDelay(g.reader, 1), 3000u);
    std::vector<uint32_t> expected(16, 0);
    // The 2 x 2 image at (3,3) has one pixel on the 4 x 4 screen, at 3 * 4 + 3 = 15. The other
    // three must be dropped and not wrap into the next row.
    expected[15] = 1;
    EXPECT_EQ(g.Frame(1, nullptr, true), expected);
}

// Frames of a 4 x 1 animation: full key frames at 0 and 3, partial frames elsewhere.
std::vector<uint8_t> KeyFrameAnimation(bool transparent) {
    gifbuilder g(4, 1, kFour);
    for (uint32_t f = 0; f < 7; f++) {
        // With transparency no frame is full, so there is no key frame to start from and every
        // frame builds on all those before it.
        const bool full = !transparent && (f == 0 || f == 3);
        // Disposal 1 leaves each image on the canvas, so a partial frame depends on its
        // predecessors. Without transparency frame 3 is 3 1 2 3, and frame 4 puts pen 2 at column
        // 0, giving 2 1 2 3. The partial images use pens 1 to 3 and so never the transparent pen
        // 0.
        g.control(1, f, transparent ? 0 : -1);
        if (full)
            g.image(0, 0, 4, 1, {uint8_t(f & 3), 1, 2, 3});
        else
            g.image(f & 3, 0, 1, 1, {uint8_t(1 + f % 3)});
    }
    return g.done();
}

TEST(GifReader, RandomFramesComposeFromTheNearestKeyFrame) {
    for (bool transparent : {false, true}) {
        const auto file = KeyFrameAnimation(transparent);
        openedgif sequential(file, LOADF_PALETTE, "sequential.gif");
        ASSERT_TRUE(sequential.reader);
        ASSERT_EQ(sequential.frames, 7u);
        std::vector<std::vector<uint32_t>> frames;
        // Decoding in order gives the reference frames and must work without a single restart.
        for (uint32_t f = 0; f < 7; f++) frames.push_back(sequential.Frame(f, nullptr, true));
        EXPECT_EQ(GetGifReaderRestarts(sequential.reader), 0u);

        openedgif g(file, LOADF_PALETTE, "random.gif");
        ASSERT_TRUE(g.reader);
        EXPECT_EQ(g.Frame(4, nullptr, true), frames[4]);
        // What the jump to frame 4 costs is left open; only the changes from here on are checked.
        const uint32_t afterfour = GetGifReaderRestarts(g.reader);
        EXPECT_EQ(g.Frame(5, nullptr, true), frames[5]);
        EXPECT_EQ(GetGifReaderRestarts(g.reader), afterfour) << "frame 5 after 4 needs no restart";
        EXPECT_EQ(g.Frame(2, nullptr, true), frames[2]);
        // Going back from 5 to 2 needs an earlier canvas, which takes exactly one restart.
        EXPECT_EQ(GetGifReaderRestarts(g.reader), afterfour + 1);
        // The order mixes steps forward (6, 3, 5) with steps back (1, 0), so a canvas left over
        // from any of them would show in the next frame.
        for (uint32_t f : {6u, 1u, 3u, 0u, 5u}) EXPECT_EQ(g.Frame(f, nullptr, true), frames[f]) << f;
    }
}

TEST(GifReader, HostileFilesEndWithAnError) {
    const std::vector<uint8_t> pens = {1, 2, 3, 0};
    // Wraps codes in an otherwise valid 2 x 2 file, so that only the LZW data can be the reason
    // for the error.
    auto withdata = [](std::vector<uint8_t> lzw, uint32_t minimum = 2) {
        return gifbuilder(2, 2, kFour).descriptor(0, 0, 2, 2).data(minimum, lzw).done();
    };
    auto good = gifbuilder(2, 2, kFour).image(0, 0, 2, 2, pens).done();
    auto cut = good;
    cut.resize(cut.size() - 6);
    // At minimum 2 the codes 4 and 5 are clear and end, and 6 is the first string. It does not
    // exist right after a clear code, and after the single pen 1 the code 6 could follow but 7
    // could not. The cases that end too early deliver one pen of four. The flag byte 0x87 promises
    // 256 colours, 768 bytes, of which one is there.
    struct {
        const char *name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"huge", gifbuilder(65535, 65535, kFour).image(0, 0, 2, 2, pens).done()},
        {"zero width", gifbuilder(0, 5, kFour).image(0, 0, 2, 2, pens).done()},
        {"zero height", gifbuilder(5, 0, kFour).image(0, 0, 2, 2, pens).done()},
        // Clear, then a code that needs a previous string.
        {"first code needs a string", withdata(PackCodes({{4, 3}, {6, 3}, {1, 3}, {1, 3}, {1, 3}, {5, 3}}))},
        {"code beyond the table", withdata(PackCodes({{4, 3}, {1, 3}, {7, 3}, {1, 3}, {5, 3}}))},
        {"end code too early", withdata(PackCodes({{4, 3}, {1, 3}, {5, 3}}))},
        {"data end too early", withdata(PackCodes({{4, 3}, {1, 3}}))},
        {"minimum code size 9", withdata(LiteralLzw(2, pens), 9)},
        {"cut inside a sub-block", cut},
        {"global table past the end", bytes().text("GIF89a").le16(2).le16(2).u8(0x87).u8(0).u8(0).u8(1)},
        {"extension past the end",
         bytes().text("GIF89a").le16(2).le16(2).u8(0).u8(0).u8(0).u8(0x21).u8(0xF9).u8(9)},
    };
    for (const auto &c : cases) {
        const std::string path = TempPath("hostile.gif");
        WriteBytes(path, c.file);
        // These files go through LoadPicture and not through the reader itself, so one error code
        // covers every kind of damage.
        pictureloadinfo request{};
        request.loader = "inbuilt";
        pictureinfo *picture = nullptr;
        EXPECT_EQ(LoadPicture(path.c_str(), &request, &picture, nullptr, nullptr, nullptr, nullptr),
                  ERR_LOADPICTURE2)
            << c.name;
        ReleasePicture(picture);
    }
}

// ---- The writer ----

struct writtengif {
    std::string path;
    std::vector<uint8_t> file;
};

// Writes frames (pens w x h each) with one palette; per frame delay, transparent pen, difference.
int WriteFrames(const std::string &path, uint32_t w, uint32_t h,
                const std::vector<std::vector<uint8_t>> &frames, const uint32_t *palette, uint32_t depth,
                int32_t transparent, int difference, int animation, uint32_t delay = 0) {
    gifwriterinfo *writer = nullptr;
    // A failed start returns at once, as there is no writer to finish.
    if (int error = BeginGifWriter(path.c_str(), int32_t(w), int32_t(h), &writer)) return error;
    int error = 0;
    for (const auto &pens : frames) {
        // Each bitmap is deleted before the next frame is written, so the writer can't compare
        // frames through the earlier pointer and needs a copy of its own.
        bitmapinfo *b = MakePens(w, h, pens);
        if (!error)
            error = WriteGifFrame(writer, b, delay, palette, depth, transparent, difference, animation);
        DeleteChunkyBitmap(b);
    }
    // Finishing also runs after a failed frame, so that the writer is always ended. The first
    // error wins, but an error that shows only on finishing is returned too.
    const int finished = FinishGifWriter(writer);
    return error ? error : finished;
}

std::vector<uint32_t> Palette256(uint32_t seed) {
    std::vector<uint32_t> p(256);
    auto noise = Noise(768, seed);
    for (size_t i = 0; i < 256; i++)
        p[i] = (uint32_t{noise[i * 3]} << 16) | (uint32_t{noise[i * 3 + 1]} << 8) | noise[i * 3 + 2];
    // Distinct colours, so that pens map back one to one.
    for (size_t i = 0; i < 256; i++) p[i] = (p[i] & 0xFFFF00) | uint32_t(i);
    return p;
}

// Offset of the first image descriptor of one of our files: header, screen, global table,
// control extension and loop extension.
constexpr size_t kFirstDescriptor = 6 + 7 + 768 + 8 + 19;

TEST(GifWriter, OneBitPictureLayout) {
    const std::string path = TempPath("onebit.gif");
    const auto palette = Palette256(1);
    ASSERT_EQ(WriteFrames(path, 5, 3, {Noise(15, 3, 2)}, palette.data(), 1, -1, 0, 0, 95), 0);
    const auto f = ReadBytes(path);
    // The fixed offsets below are read without further checks, so the length is tested first.
    ASSERT_GT(f.size(), kFirstDescriptor + 20);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF89a");
    // 0xF7 is the table flag, 8 bits of colour resolution and the size field 7, which stands for
    // 2^8 entries.
    EXPECT_EQ(f[10], 0xF7);
    // The control extension: disposal 1, no transparency, 95 ms stored as 9.
    EXPECT_EQ(f[781], 0x21);
    EXPECT_EQ(f[782], 0xF9);
    EXPECT_EQ(f[784], 0x04);
    // The delay is cut down to whole hundredths and not rounded: 95 / 10 gives 9.
    EXPECT_EQ(f[785], 9);
    EXPECT_EQ(std::string(f.begin() + 792, f.begin() + 803), "NETSCAPE2.0");
    EXPECT_EQ(f[kFirstDescriptor], 0x2C);
    EXPECT_EQ(f[kFirstDescriptor + 9], 0x80) << "a local table of 2 entries";
    // The local table takes 2 x 3 bytes after the ten of the descriptor. GIF has no minimum code
    // size below 2, so a one-bit picture uses 2 as well.
    EXPECT_EQ(f[kFirstDescriptor + 10 + 6], 2) << "minimum code size 2";
    EXPECT_EQ(f.back(), 0x3B);
}

TEST(GifWriter, RoundTripsEveryDepth) {
    const auto palette = Palette256(2);
    for (uint32_t depth = 1; depth <= 8; depth++) {
        const std::string path = TempPath("depth.gif");
        const uint32_t w = 37, h = 23;
        // The modulo keeps the pens below 2^depth, so each depth is tested with pens that fit its
        // table.
        const auto pens = Noise(w * h, depth, 1u << depth);
        ASSERT_EQ(WriteFrames(path, w, h, {pens}, palette.data(), depth, -1, 0, 0), 0);
        openedgif g(ReadBytes(path), LOADF_PALETTE);
        ASSERT_TRUE(g.reader) << depth;
        EXPECT_EQ(g.depth, depth < 2 ? 1u : depth);
        EXPECT_EQ(g.Frame(0, nullptr, true), std::vector<uint32_t>(pens.begin(), pens.end())) << depth;
    }
}

TEST(GifWriter, LongRunsAndTheClearCodeCadence) {
    // A 1-bit picture of 256 equal pens: clear, 0, 6, 7, 8 at 3 bits, as the strings grow.
    const auto palette = Palette256(3);
    const std::string path = TempPath("runs.gif");
    ASSERT_EQ(WriteFrames(path, 256, 1, {std::vector<uint8_t>(256, 0)}, palette.data(), 1, -1, 0, 0), 0);
    auto f = ReadBytes(path);
    // Skips the ten bytes of the descriptor, the 2-entry local table, the minimum code size and
    // the length of the sub-block.
    const size_t data = kFirstDescriptor + 10 + 6 + 2; // the first sub-block's bytes
    std::vector<uint32_t> codes;
    // Four codes of 3 bits and one of 4 fill exactly 16 bits. For 4, 0, 6, 7, 8 the word is
    // 0x8F84, so the bytes are 0x84 0x8F.
    const uint32_t acc = uint32_t(f[data]) | (uint32_t(f[data + 1]) << 8);
    for (int i = 0; i < 4; i++) codes.push_back((acc >> (3 * i)) & 7);
    codes.push_back(acc >> 12); // the code size has grown to 4 bits
    EXPECT_EQ(codes, (std::vector<uint32_t>{4, 0, 6, 7, 8}));

    // Noise of depth 8: after 4096 - 258 new strings comes a clear code, then 9-bit codes again.
    const uint32_t w = 256, h = 64;
    const auto pens = Noise(w * h, 11);
    ASSERT_EQ(WriteFrames(path, w, h, {pens}, palette.data(), 8, -1, 0, 0), 0);
    f = ReadBytes(path);
    std::vector<uint8_t> lzw;
    // At depth 8 the local table has 768 bytes. Each step jumps over a length byte and its data
    // until the zero length, and the pieces are joined because codes run across sub-blocks.
    for (size_t p = kFirstDescriptor + 10 + 768 + 1; f[p] != 0; p += f[p] + 1)
        lzw.insert(lzw.end(), f.begin() + long(p) + 1, f.begin() + long(p) + 1 + f[p]);
    // Walk the codes with the reader's size rule and note where the clear codes fall.
    uint64_t acc2 = 0;
    // 256 and 257 are clear and end, so the first string gets 258 and codes start at 9 bits.
    uint32_t bits = 0, size = 9, next = 258, strings = 0;
    size_t pos = 0;
    bool first = true;
    std::vector<uint32_t> clearsafter;
    while (pos < lzw.size() || bits >= size) {
        while (bits < size && pos < lzw.size()) acc2 |= uint64_t{lzw[pos++]} << bits, bits += 8;
        // Fewer bits than a code are left, which is only padding.
        if (bits < size) break;
        const uint32_t code = uint32_t(acc2 & ((1u << size) - 1));
        acc2 >>= size, bits -= size;
        if (code == 256) {
            // The clear code that opens the data has no strings before it and is not recorded.
            if (!first) clearsafter.push_back(strings);
            size = 9, next = 258, strings = 0, first = true;
            continue;
        }
        if (code == 257) break;
        // The first code after a clear adds no string, since it has no predecessor; each later one
        // adds one until the table is full at 4096.
        if (!first && next < 4096) {
            next++, strings++;
            // The width grows as soon as the next free entry no longer fits: at 512 the codes go
            // to 10 bits, and they stay at 12 from 2048 on.
            if (next >= (1u << size) && size < 12) size++;
        }
        first = false;
    }
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(clearsafter.empty());
    for (uint32_t s : clearsafter) EXPECT_EQ(s, 4096u - 258u);
    openedgif g(f, LOADF_PALETTE);
    ASSERT_TRUE(g.reader);
    EXPECT_EQ(g.Frame(0, nullptr, true), std::vector<uint32_t>(pens.begin(), pens.end()));
}

TEST(GifWriter, DifferenceFrames) {
    auto palette = Palette256(4);
    const uint32_t w = 16, h = 8;
    auto a = Noise(w * h, 5, 8);
    auto b = a;
    b[3 * w + 4] = 2, b[5 * w + 9] = 7; // changes inside (4,3)-(9,5)
    // The noise may already hold the new value, and then nothing would change and the rectangle
    // would shrink. Another pen is taken in that case, so both corners really differ.
    if (a[3 * w + 4] == 2) b[3 * w + 4] = 3;
    if (a[5 * w + 9] == 7) b[5 * w + 9] = 6;
    const std::string path = TempPath("difference.gif");
    ASSERT_EQ(WriteFrames(path, w, h, {a, b, b}, palette.data(), 3, -1, 1, 1, 40), 0);
    const auto f = ReadBytes(path);
    openedgif g(f, LOADF_PALETTE);
    ASSERT_TRUE(g.reader);
    ASSERT_EQ(g.frames, 3u);
    // Every frame reads back as written: pens as they were, since the palette is distinct.
    EXPECT_EQ(g.Frame(0, nullptr, true), std::vector<uint32_t>(a.begin(), a.end()));
    EXPECT_EQ(g.Frame(1, nullptr, true), std::vector<uint32_t>(b.begin(), b.end()));
    EXPECT_EQ(g.Frame(2, nullptr, true), std::vector<uint32_t>(b.begin(), b.end()));
    // The second frame's descriptor is the changed rectangle; the third is 2 x 1 at the top left.
    std::vector<size_t> descriptors = {kFirstDescriptor};
    // Looks for 0x2C right behind a complete control extension. The first descriptor has the loop
    // extension in between and can't match, so it is entered by hand.
    for (size_t p = kFirstDescriptor + 1; p + 9 < f.size(); p++)
        if (f[p] == 0x2C && f[p - 1] == 0 && f[p - 8] == 0x21 && f[p - 7] == 0xF9) descriptors.push_back(p);
    ASSERT_EQ(descriptors.size(), 3u);
    // The four 16-bit fields after the marker byte are left, top, width and height, numbered 0 to
    // 3.
    auto field = [&](size_t d, int i) {
        return uint32_t(f[d + 1 + 2 * i]) | (uint32_t(f[d + 2 + 2 * i]) << 8);
    };
    EXPECT_EQ(field(descriptors[1], 0), 4u);
    EXPECT_EQ(field(descriptors[1], 1), 3u);
    // Columns 4 to 9 make a width of 6, rows 3 to 5 a height of 3.
    EXPECT_EQ(field(descriptors[1], 2), 6u);
    EXPECT_EQ(field(descriptors[1], 3), 3u);
    EXPECT_EQ(field(descriptors[2], 0), 0u);
    EXPECT_EQ(field(descriptors[2], 1), 0u);
    EXPECT_EQ(field(descriptors[2], 2), 2u);
    EXPECT_EQ(field(descriptors[2], 3), 1u);
    // Transparency is on, with a pen that the frame does not use, and both pixels of the unchanged
    // frame are that pen: the codes are clear, t, t.
    EXPECT_EQ(f[descriptors[2] - 5], 0x05);
    const uint32_t t = f[descriptors[2] - 2];
    EXPECT_EQ(std::count(b.begin(), b.end(), uint8_t(t)), 0);
    // The size field n stands for 2^(n+1) entries of three bytes, so n = 3 gives 3 << 4 = 48
    // bytes.
    const size_t table = size_t(3) << ((f[descriptors[2] + 9] & 7) + 1);
    const size_t lzw = descriptors[2] + 10 + table;
    const uint32_t m = f[lzw], size = m + 1;
    // The minimum code size and the sub-block length come first. Three bytes hold the three codes
    // as long as each has at most 8 bits.
    const uint32_t bits = uint32_t(f[lzw + 2]) | (uint32_t(f[lzw + 3]) << 8) | (uint32_t(f[lzw + 4]) << 16);
    const uint32_t mask = (1u << size) - 1;
    EXPECT_EQ(bits & mask, 1u << m);
    EXPECT_EQ((bits >> size) & mask, t);
    EXPECT_EQ((bits >> (2 * size)) & mask, t);
}

TEST(GifWriter, EveryPenUsedAtDepthEightIsWrittenWhole) {
    const auto palette = Palette256(6);
    const uint32_t w = 32, h = 16;
    std::vector<uint8_t> a(w * h), b(w * h);
    // Since 7 is odd, i * 7 + 1 runs through all 256 pens, so no pen is left over to serve as the
    // transparent one.
    for (size_t i = 0; i < a.size(); i++) a[i] = uint8_t(i), b[i] = uint8_t(i * 7 + 1);
    // Gives the frames one pixel in common. Without it they would differ everywhere, because i * 7
    // + 1 - i = 6i + 1 is odd and never a multiple of 256.
    b[0] = a[0];
    const std::string path = TempPath("full.gif");
    ASSERT_EQ(WriteFrames(path, w, h, {a, b}, palette.data(), 8, -1, 1, 1), 0);
    openedgif g(ReadBytes(path), LOADF_PALETTE);
    ASSERT_TRUE(g.reader);
    EXPECT_EQ(g.Frame(1, nullptr, true), std::vector<uint32_t>(b.begin(), b.end()));
    // Depth 2 with all four pens used goes one bit deeper for its transparent pen.
    std::vector<uint8_t> c(w * h), d(w * h);
    // The second frame runs 0 0 0 1 1 1 and so on, which uses all four pens and still matches the
    // first at some pixels, such as pixel 0.
    for (size_t i = 0; i < c.size(); i++) c[i] = uint8_t(i & 3), d[i] = uint8_t((i / 3) & 3);
    ASSERT_EQ(WriteFrames(path, w, h, {c, d}, palette.data(), 2, -1, 1, 1), 0);
    // Both readers use the default name, so this rewrites the file that g was opened on; g has to
    // be done decoding by now.
    openedgif g2(ReadBytes(path), LOADF_PALETTE);
    ASSERT_TRUE(g2.reader);
    EXPECT_EQ(g2.Frame(1, nullptr, true), std::vector<uint32_t>(d.begin(), d.end()));
}

TEST(GifWriter, LeavesTheCallersPensAlone) {
    const auto palette = Palette256(7);
    const uint32_t w = 8, h = 4;
    const auto a = Noise(w * h, 8, 4), b = Noise(w * h, 9, 4);
    gifwriterinfo *writer = nullptr;
    ASSERT_EQ(BeginGifWriter(TempPath("untouched.gif").c_str(), w, h, &writer), 0);
    bitmapinfo *first = MakePens(w, h, a), *second = MakePens(w, h, b);
    EXPECT_EQ(WriteGifFrame(writer, first, 0, palette.data(), 2, -1, 1, 1), 0);
    EXPECT_EQ(WriteGifFrame(writer, second, 0, palette.data(), 2, -1, 1, 1), 0);
    EXPECT_EQ(FinishGifWriter(writer), 0);
    // Compared only after finishing, so a writer that marks unchanged pixels in the caller's
    // bitmap, at any point up to the end, would be caught.
    EXPECT_EQ(ReadPens(first), a);
    EXPECT_EQ(ReadPens(second), b);
    DeleteChunkyBitmap(first);
    DeleteChunkyBitmap(second);
}

TEST(GifWriter, AFullDeviceIsAWriteError) {
    const auto palette = Palette256(8);
    // WriteFrames also reports an error from FinishGifWriter, so the test holds even if buffered
    // data reaches the device only there.
    const int error = WriteFrames("/dev/full", 64, 64, {Noise(64 * 64, 1)}, palette.data(), 8, -1, 0, 0);
    EXPECT_EQ(error, ERR_WRITE);
}

TEST(GifOutside, ToolsAgreeWithOurFiles) {
    if (!HaveTool("giftopnm") || !HaveTool("giftext") || !HaveTool("convert"))
        GTEST_SKIP() << "netpbm, giflib-tools or ImageMagick missing";
    const auto palette = Palette256(9);
    const uint32_t w = 41, h = 17;
    const auto pens = Noise(w * h, 12, 64);
    const std::string path = TempPath("outside.gif");
    ASSERT_EQ(WriteFrames(path, w, h, {pens}, palette.data(), 6, -1, 0, 0), 0);
    // giftext only has to accept the structure of the file; the pixels are compared through
    // giftopnm below.
    EXPECT_EQ(RunCommand("giftext " + path).status, 0);
    uint32_t tw = 0, th = 0;
    const auto theirs = ToolPpm("giftopnm " + path, &tw, &th);
    ASSERT_EQ(theirs.size(), size_t(w) * h);
    for (size_t i = 0; i < theirs.size(); i++) ASSERT_EQ(theirs[i], palette[pens[i]]) << i;

    // A GIF that ImageMagick writes decodes to ImageMagick's own pixels.
    const std::string theirsgif = TempPath("magick.gif");
    ASSERT_EQ(RunCommand("convert -seed 3 -size 50x30 plasma:fractal -colors 200 " + theirsgif).status, 0);
    // Read back from the GIF, because -colors has already changed the picture that was generated.
    const auto expected = ToolPpm("convert " + theirsgif + " -depth 8 ppm:-", &tw, &th);
    ASSERT_FALSE(expected.empty());
    openedgif g(ReadBytes(theirsgif), 0);
    ASSERT_TRUE(g.reader);
    ASSERT_EQ(g.width, tw);
    const auto ours = g.Frame(0);
    ASSERT_EQ(ours.size(), expected.size());
    // Our words carry alpha in the top byte and the PPM words have 0 there, so only the colour is
    // compared.
    for (size_t i = 0; i < ours.size(); i++) ASSERT_EQ(ours[i] & 0xFFFFFF, expected[i]) << i;
}

} // namespace
