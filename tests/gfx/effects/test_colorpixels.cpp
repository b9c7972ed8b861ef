// The colour kernels: grey, inversion, replacement, translucent fills and mixing, in every 4-byte
// format and through the 2-byte kernels in formats 4 and 5; the grey and invert drivers on a real
// bitmap.
#include "effectfixture.h"

#include "gfx/effects.h"
#include "gfx/effects/colorpixels.h"
#include "support/rgbfixture.h"

#include <functional>

using namespace fxtest;

namespace {

// Runs the colour kernels on small in-memory pictures and compares the resulting words with
// hand-worked values or with a plain scalar version given the same input. A kernel that fits the
// common pointkernel shape goes through RunOne for a single pixel, with any extra argument
// captured in a lambda, as the threshold is here. The others get a picture and an argument struct
// built in the test. Pictures carry padding words after each row, so comparing whole byte vectors
// also catches writes past the width. The last test goes through a real bitmap and makes a lock
// fail, which sets shared state that has to be cleared again afterwards.
pointkernel Gray(int threshold) {
    return [threshold](uint8_t *px, int32_t w, int32_t h, int32_t row, uint32_t f) {
        (BytesOf(f) == 4 ? ConvertPixelsToGray32 : ConvertPixelsToGray16)(px, w, h, f, row, threshold);
    };
}

// A threshold of 0 keeps the grey level, while 1 turns the pixel black or white. The 1 is not
// itself compared with the level: 0x808080 has grey 127 and still goes black, while 0x818181 goes
// white, so the cut lies between those two.
TEST(GrayKernels, LuminanceTruncatedAndThreshold) {
    struct row {
        uint32_t in;
        int threshold;
        uint32_t out;
    } cases[] = {
        {0x808080, 0, 0x7F7F7F}, // one of the grey levels that lose a step
        {0x818181, 0, 0x818181}, {0x808080, 1, 0x000000},
        {0x818181, 1, 0xFFFFFF}, {Rgb(200, 100, 50), 0, 0x7C7C7C}, // (59.8 + 58.7) + 5.7 = 124.2
        {0xFFFFFF, 0, 0xFFFFFF}, {0x000000, 1, 0x000000},
    };
    for (const row &c : cases)
        for (uint32_t f : kFormats32) {
            const uint32_t w = RunOne(Gray(c.threshold), f, c.in);
            EXPECT_EQ(Colour(f, w), c.out) << std::hex << c.in << " format " << std::dec << f;
            // The kernel clears the alpha byte, although RunOne feeds it 0xFF.
            EXPECT_EQ(Fourth(f, w), 0u);
        }
    EXPECT_EQ(RunOne(Gray(0), PIXFMT_ARGB32, 0x808080), 0x007F7F7Fu);
    EXPECT_EQ(RunOne(Gray(0), PIXFMT_ARGB32, 0x818181), 0x00818181u);
    // 2-byte: grey 128 becomes 127 packed by truncation; a light colour over the threshold sets
    // every channel bit.
    for (uint32_t f : kFormats16) {
        // Grey 127 is 0x7F, which packing cuts to 0x78 in the 5-bit channels and 0x7C in the 6-bit
        // one.
        EXPECT_EQ(Colour(f, RunOne(Gray(0), f, 0x808080)), Cut565(0x7F7F7F));
        EXPECT_EQ(RunOne(Gray(1), f, 0x808080), 0u);
        // 0xF8FCF8 is the lightest colour that survives packing to 5, 6 and 5 bits unchanged.
        EXPECT_EQ(RunOne(Gray(1), f, 0xF8FCF8), 0xFFFFu);
    }
}

TEST(GrayKernels, WideRowsEqualThePlainDefinition) {
    for (uint32_t f : kFormats32)
        for (int threshold : {0, 1})
            for (int32_t width : {1, 7, 8, 9, 31}) {
                // Eight 4-byte pixels make 32 bytes, so these widths fall below, on and just past
                // one such block, and 31 leaves a remainder of seven after three blocks.
                picture a(f, width, 3);
                a.Random(uint32_t(width + 100 * threshold));
                // Random colours may miss the delicate levels, so 0x808080, which loses a step,
                // and full white are planted at the start of the first two rows.
                a.Set(0, 0, Word(f, 0x808080)), a.Set(0, 1, Word(f, 0xFFFFFF)); // levels at the edges
                picture b = a;
                ConvertPixelsToGray32(a.data(), width, 3, f, a.rowlength, threshold);
                ConvertPixelsToGray32Scalar(b.data(), width, 3, f, b.rowlength, threshold);
                EXPECT_EQ(a.bytes, b.bytes) << "format " << f << " width " << width;
            }
}

// Inversion flips the alpha byte along with the colour: opaque black 0xFF000000 in ARGB32 becomes
// 0x00FFFFFF.
TEST(InvertKernels, ComplementEveryBitAndTwiceRestores) {
    for (uint32_t f : kFormats32)
        EXPECT_EQ(
            RunOne([](uint8_t *p, int32_t w, int32_t h, int32_t r, uint32_t) { InvertPixels32(p, w, h, r); },
                   f, 0),
            ~Word(f, 0));
    picture p(PIXFMT_ARGB32, 1, 1);
    p.Set(0, 0, 0xFF102030);
    InvertPixels32(p.data(), 1, 1, p.rowlength);
    EXPECT_EQ(p.Get(0, 0), 0x00EFDFCFu);
    // Wide rows against the word-by-word definition, for row widths around the 32-byte steps; the
    // padding after each row stays as it was.
    for (uint32_t f : {PIXFMT_ARGB32, PIXFMT_RGB16, PIXFMT_RGB15})
        for (int32_t width : {1, 7, 8, 15, 16, 17, 33, 70}) {
            // The invert kernels take no pixel format, only the word size matters, so the 15-bit
            // case runs on a picture laid out as RGB16.
            picture a(f == PIXFMT_RGB15 ? PIXFMT_RGB16 : f, width, 3), b = a;
            // The copy has to be taken again after the random fill, or the two kernels would start
            // from different pixels.
            a.Random(uint32_t(width)), b = a;
            const picture before = a;
            const int32_t bytes = int32_t(BytesOf(a.format));
            (bytes == 4 ? InvertPixels32 : InvertPixels16)(a.data(), width, 3, a.rowlength);
            InvertPixelsScalar(b.data(), width, 3, b.rowlength, bytes);
            EXPECT_EQ(a.bytes, b.bytes) << "width " << width;
            (bytes == 4 ? InvertPixels32 : InvertPixels16)(a.data(), width, 3, a.rowlength);
            EXPECT_EQ(a.bytes, before.bytes) << "width " << width;
        }
    std::vector<uint8_t> plane = {0x00, 0xFF, 0x0F, 0x80, 0x01, 0x7E}; // the last two are padding
    // The call covers 2 x 3 = 6 bytes, so the padding bytes are inverted too: 0x01 becomes 0xFE
    // and 0x7E becomes 0x81.
    InvertPlaneBytes(plane.data(), 2, 3);
    EXPECT_EQ(plane, (std::vector<uint8_t>{0xFF, 0x00, 0xF0, 0x7F, 0xFE, 0x81}));
}

// Pairs are applied one after the other to the running colour, so a later pair sees what an
// earlier one produced. With A->B then B->C, a pixel of A ends as C.
TEST(ReplaceKernels, ListOrderChainsAndCompareMask) {
    const uint32_t A = Rgb(0x11, 0x22, 0x33), B = Rgb(0x44, 0x55, 0x66), C = Rgb(0x77, 0x88, 0x99),
                   D = Rgb(0xAA, 0xBB, 0xCC);
    struct row {
        // Each list is one pair of old and new colour: from is the first pair in the array and to
        // is the second, not a list of old colours beside a list of new ones.
        std::vector<uint32_t> from, to; // pairs as colours
        uint32_t in, out;
    } cases[] = {
        {{B, A}, {A, B}, A, B}, // {B->A}, {A->B}: A becomes B
        {{B, A}, {A, B}, B, B}, // and B comes back to B
        {{A, B}, {B, C}, A, C}, // a chain
        {{A, B}, {B, C}, D, D}, // no match
    };
    for (const row &c : cases) {
        for (uint32_t f : kFormats32) {
            // Colours as the caller converts them (no alpha) against pixels whose alpha byte is set.
            const uint32_t pairs[] = {Word(f, c.from[0], 0),
                                      Word(f, c.from[1], 0),
                                      Word(f, c.to[0], 0),
                                      Word(f, c.to[1], 0),
                                      0xFFFFFFFF,
                                      0};
            // BGRA32 and RGBA32 keep alpha in the lowest byte of the word, the other two in the
            // highest. The mask drops that byte from the comparison, so the pixels with alpha 0xFF
            // and 0x00 below both match pairs whose alpha is 0.
            const uint32_t mask = f == PIXFMT_BGRA32 || f == PIXFMT_RGBA32 ? 0xFFFFFF00 : 0x00FFFFFF;
            picture p(f, 2, 1);
            p.Set(0, 0, Word(f, c.in, 0xFF));
            p.Set(1, 0, Word(f, c.in, 0x00));
            ReplacePixelColors32(2, 1, pairs, p.data(), p.rowlength, mask);
            for (int32_t x = 0; x < 2; x++) EXPECT_EQ(Colour(f, p.Get(x, 0)), c.out) << "format " << f;
        }
        for (uint32_t f : kFormats16) {
            // The list has no count and ends at 0xFFFFFFFF, a value no 2-byte pixel word can
            // equal.
            const uint32_t pairs[] = {Word(f, c.from[0]), Word(f, c.from[1]), Word(f, c.to[0]),
                                      Word(f, c.to[1]),   0xFFFFFFFF,         0};
            picture p(f, 1, 1);
            p.Set(0, 0, Word(f, c.in));
            ReplacePixelColors16(1, 1, pairs, p.data(), p.rowlength);
            EXPECT_EQ(p.Get(0, 0), Word(f, c.out)) << "format " << f;
        }
    }
}

// Fills a rectangle of the picture through the kernel for its word size. The 4-byte kernel gets
// the colour as 0xRRGGBB.
void BlendFill(picture &p, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, int32_t opacity) {
    blendfillinfo b{p.data(), x, y, w, h, colour, opacity, p.rowlength, int32_t(p.format)};
    if (BytesOf(p.format) == 4) {
        BlendFillPixels32(&b);
    } else {
        // The 2-byte kernel gets the colour packed as RGB16 even when the picture is BGR16; the
        // picture's own format travels separately in the struct.
        b.colour = ConvertColorToPixel(colour, PIXFMT_RGB16, 0);
        BlendFillPixels16(&b);
    }
}

// Each channel becomes dest + floor((colour - dest) * opacity / 256). For 100 towards 0 at opacity
// 64 that is 100 - 25 = 75, and for 0 towards 100 it is 25.
TEST(BlendFillKernels, FloorOfTheScaledDifferenceInsideTheRectangle) {
    struct row {
        uint32_t dest, colour;
        int32_t opacity;
        uint32_t out;
    } cases[] = {
        {Rgb(10, 20, 30), 0xFFFFFF, 0, Rgb(10, 20, 30)}, // only the fourth byte changes
        {0x000000, 0xFFFFFF, 128, 0x7F7F7F},
        {0xFFFFFF, 0x000000, 128, 0x7F7F7F}, // -127.5 floors to -128
        {Rgb(100, 0, 200), Rgb(0, 100, 200), 64, Rgb(75, 25, 200)},
    };
    for (const row &c : cases)
        for (uint32_t f : kFormats32) {
            picture p(f, 3, 2);
            p.Fill(c.dest);
            BlendFill(p, 1, 1, 1, 1, c.colour, c.opacity);
            EXPECT_EQ(Colour(f, p.Get(1, 1)), c.out) << "format " << f;
            // The filled pixel loses its alpha byte, even at opacity 0, whereas the neighbours
            // checked next keep their whole word.
            EXPECT_EQ(Fourth(f, p.Get(1, 1)), 0u);
            EXPECT_EQ(p.Get(0, 1), Word(f, c.dest)); // outside the rectangle
            EXPECT_EQ(p.Get(1, 0), Word(f, c.dest));
        }
    for (uint32_t f : kFormats16) {
        picture p(f, 2, 1);
        p.Fill(0);
        BlendFill(p, 0, 0, 1, 1, 0xFFFFFF, 128); // 248 * 128 / 256 = 124, 252 -> 126, packed
        EXPECT_EQ(Colour(f, p.Get(0, 0)), Cut565(Rgb(124, 126, 124)));
        EXPECT_EQ(p.Get(1, 0), 0u);
    }
}

TEST(MixKernels, LevelsPensAndMask) {
    for (uint32_t f : kFormats32) {
        picture src(f, 4, 1), dst(f, 4, 1);
        src.Random(1), dst.Random(2);
        for (int32_t x = 0; x < 4; x++) dst.Set(x, 0, dst.Get(x, 0) | Word(f, 0, 0xFF)); // fourth byte set
        const picture before = dst;
        // The leftmost column is the highest bit: 0xA0 is 1010 0000, so columns 1 and 3 are
        // hidden.
        const uint8_t mask[2] = {0xA0, 0}; // columns 0 and 2 visible
        // Level 255 copies the source colour exactly. The 4 after the format is the size of a
        // source pixel in bytes, and the closing null palette and -1 mean direct colours with no
        // transparent pen.
        mixinfo m{src.data(),    dst.data(), 0,          0, 0,    0, 4,       1, src.rowlength,
                  dst.rowlength, 255,        int32_t(f), 4, mask, 2, nullptr, -1};
        MixPixels32(&m);
        for (int32_t x = 0; x < 4; x++)
            EXPECT_EQ(dst.Get(x, 0), x % 2 ? before.Get(x, 0) : Word(f, Colour(f, src.Get(x, 0)), 0)) << x;
        // Level 128 of white onto black: 255 + floor(-255 * 127 / 256) = 128.
        src.Fill(0xFFFFFF), dst.Fill(0);
        // Without a mask every column is drawn, so column 3, hidden before, can now be checked.
        m.level = 128, m.mask = nullptr;
        MixPixels32(&m);
        EXPECT_EQ(Colour(f, dst.Get(3, 0)), 0x808080u);
        // Width 0 touches nothing.
        const picture same = dst;
        m.width = 0;
        MixPixels32(&m);
        EXPECT_EQ(dst.bytes, same.bytes);
    }
    // Pens through a palette; the transparent pen keeps the destination and its fourth byte.
    uint32_t palette[256] = {};
    palette[1] = Rgb(200, 100, 48), palette[5] = 0xFFFFFF;
    const uint8_t pens[3] = {1, 5, 1};
    for (uint32_t f : {PIXFMT_ARGB32, PIXFMT_RGB16, PIXFMT_BGR16}) {
        picture dst(f, 3, 1);
        // Grey 8 survives packing to 5 and 6 bits and differs from both palette colours, so a
        // wrongly drawn middle pixel would show.
        dst.Fill(Rgb(8, 8, 8));
        const uint32_t kept = dst.Get(1, 0);
        // The source is now one byte per pixel, looked up in the palette, and pen 5 is the
        // transparent one, so its white must not appear.
        mixinfo m{pens,          dst.data(), 0,          0, 0,       0, 3,       1, 3,
                  dst.rowlength, 255,        int32_t(f), 1, nullptr, 0, palette, 5};
        (BytesOf(f) == 4 ? MixPixels32 : MixPixels16)(&m);
        EXPECT_EQ(dst.Get(1, 0), kept);
        EXPECT_EQ(Colour(f, dst.Get(0, 0)), BytesOf(f) == 4 ? palette[1] : Cut565(palette[1]));
    }
}

TEST(ColourKernels, WidthOrHeightZeroTouchesNothing) {
    const uint32_t pairs[] = {0, 1, 0xFFFFFFFF, 0};
    std::vector<std::function<void(picture &, int32_t, int32_t)>> kernels = {
        [](picture &p, int32_t w, int32_t h) {
            ConvertPixelsToGray32(p.data(), w, h, p.format, p.rowlength, 0);
        },
        [](picture &p, int32_t w, int32_t h) { InvertPixels32(p.data(), w, h, p.rowlength); },
        [&](picture &p, int32_t w, int32_t h) {
            ReplacePixelColors32(w, h, pairs, p.data(), p.rowlength, ~0u);
        },
        [](picture &p, int32_t w, int32_t h) { BlendFill(p, 0, 0, w, h, 0xFFFFFF, 100); },
    };
    // A negative width has to behave like an empty one, not wrap into a huge count.
    for (auto &k : kernels)
        for (auto [w, h] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{-1, 2}}) {
            picture p(PIXFMT_ARGB32, 2, 2);
            const picture before = p;
            k(p, w, h);
            EXPECT_EQ(p.bytes, before.bytes);
        }
}

TEST(ColourDrivers, GreyAndInvertOnABitmapAndFailedLocks) {
    // The injected failure is global, so the guard clears it even when an ASSERT leaves the test
    // early; otherwise later tests would fail to lock.
    faultguard guard;
    bitmapinfo *bm = CreateRGBBitmap(3, 2, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    for (int32_t i = 0; i < 3; i++) Pixels(bm)[i] = 0xFF808080, Pixels(bm)[RowLength(bm) + i] = 0xFF102030;
    EXPECT_EQ(ConvertBitmapToGray(bm, 2, 1, 0), 0);
    EXPECT_EQ(Pixels(bm)[0], 0x007F7F7Fu);
    EXPECT_EQ(Pixels(bm)[2], 0xFF808080u); // outside the width
    EXPECT_EQ(InvertBitmap(bm, 3, 2), 0);
    EXPECT_EQ(Pixels(bm)[RowLength(bm)], 0x00EFDFCFu);
    // The 0 in the second argument makes the next lock fail, while -1 leaves the other kind of
    // failure off.
    SetEffectFaults(-1, 0);
    EXPECT_EQ(InvertBitmap(bm, 3, 2), ERR_LOCKBMAP);
    // A failed lock must leave the pixels alone; a second inversion would have brought back
    // 0xFF102030.
    EXPECT_EQ(Pixels(bm)[RowLength(bm)], 0x00EFDFCFu);
    DeleteRGBBitmap(bm);
}

} // namespace
