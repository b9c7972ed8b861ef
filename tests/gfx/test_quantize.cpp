// The quantiser: exact colours, the median cut with a bounded error, dithering, transparency by mask,
// alpha and pen, the wanted transparent pen, remapping with a kept palette, reducing in place, pen
// allocation for a pen source, and argument errors.
#include "gfx/kernels/quantizepixels.h"
#include "gfx/quantizebitmap.h"
#include "support/rgbfixture.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An RGB picture with its planes and what QuantizeBitmap handed back.
class Quantize : public ::testing::Test {
protected:
    // The fixture owns these four. They start null, and a test that reads raw words or a chunky
    // bitmap leaves rgb and mask that way.
    bitmapinfo *rgb = nullptr, *mask = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    // The -2 is neither a pen number nor the -1 expected when there is no transparency, so a call
    // that never writes transparentpen shows up in the checks.
    int32_t colours = 0, transparentpen = -2, w = 0, h = 0;

    // Runs after a failed ASSERT too, so whatever the test had made by then is released. Tests
    // that free pens and palette between runs pass the same two pointers here again.
    void TearDown() override { DeleteBitmapSet(&rgb, &mask, nullptr, &pens, &palette); }
    // Pixels are addressed through RowLength, which need not equal the width. Call it once per
    // test: rgb is overwritten without releasing an earlier picture.
    void Picture(int32_t width, int32_t height, uint32_t (*colour)(int32_t x, int32_t y)) {
        w = width, h = height;
        rgb = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) Pixels(rgb)[y * RowLength(rgb) + x] = colour(x, y);
    }
    // Copies the pointers as they stand, so a mask has to be created before this is called. The
    // transparentpen of 0xFFFFFFFF says that no source pen is transparent.
    quantizesourceinfo Source() const {
        quantizesourceinfo s{};
        s.rgb = rgb, s.mask = mask, s.width = w, s.height = h, s.transparentpen = 0xFFFFFFFF;
        return s;
    }
    // The colours member goes both ways: the wanted number goes in and the number made comes out
    // through the pointer. Each run therefore needs a fresh Request. A threshold of -1 leaves the
    // default of 128, and a transparentpen of -1 asks for no particular pen.
    quantizerequestinfo Request(int32_t wanted, int32_t dither = 0) {
        colours = wanted;
        quantizerequestinfo r{};
        r.colours = &colours, r.dither = dither, r.transparentcolour = 0xFFFFFFFF, r.transparentpen = -1;
        r.threshold = -1, r.outchunky = &pens, r.outpalette = &palette, r.outtransparentpen = &transparentpen;
        return r;
    }
    int Run(int32_t wanted, int32_t dither = 0) {
        const quantizesourceinfo s = Source();
        const quantizerequestinfo r = Request(wanted, dither);
        return QuantizeBitmap(&s, &r);
    }
    // The row stride is worked out from w, so tests that don't call Picture must set w themselves
    // before reading pens.
    uint8_t Pen(int32_t x, int32_t y) const { return Raster(pens)[y * PlaneBytesPerRow(uint32_t(w)) + x]; }
    // Drops the top byte, which some pictures fill with 0xFF or 0xAA, because palette entries are
    // compared as 0x00RRGGBB.
    uint32_t Colour(int32_t x, int32_t y) { return Pixels(rgb)[y * RowLength(rgb) + x] & 0xFFFFFF; }
    // Red, green and blue in a row of four whose last pixel is masked out, and a palette for it.
    const uint32_t fixed[256] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00};
    // Red is entry 2 of the palette and green is entry 3, the last of the four that the tests ask
    // for, so green competes with transparency for a pen. Blue has no entry, which doesn't matter
    // while its pixel is hidden.
    void RedGreenAndHiddenColumn() {
        Picture(4, 1, [](int32_t x, int32_t) { return x == 0 ? 0xFF0000u : x == 1 ? 0x00FF00u : 0x0000FFu; });
        mask = CreateMaskBitmap(rgb, 4, 1, 1, nullptr, 0);
        Raster(mask)[0] = 0xE0; // column 3 is transparent
    }
};

// Products carry from one channel into the next (9 * 0x0F1F2F is 0x8818A7) but stay within 24
// bits, so the ten colours remain distinct. Row 0 shows 0 to 7 and row 1 adds 8 and 9, so entry k
// of the palette must be colour k.
uint32_t TenColours(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(((x + 3 * y) % 10) * 0x0F1F2F); }

TEST_F(Quantize, FewColoursComeBackExactlyInOrderOfAppearance) {
    Picture(8, 4, TenColours);
    // Ten is the boundary: as many colours as wanted still takes the exact path.
    for (int32_t wanted : {10, 16, 256}) {
        SCOPED_TRACE(wanted);
        ASSERT_EQ(Run(wanted), 0);
        EXPECT_EQ(colours, 10);
        EXPECT_EQ(transparentpen, -1);
        for (int32_t k = 0; k < 10; k++) EXPECT_EQ(palette[k], uint32_t(k * 0x0F1F2F)) << k;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) EXPECT_EQ(palette[Pen(x, y)], Colour(x, y));
        DeleteBitmapSet(nullptr, nullptr, nullptr, &pens, &palette);
    }
}

// 256 colours to 256 stay exact; one more colour than wanted goes through the median cut.
TEST_F(Quantize, AFullPaletteOfColoursIsKeptExactly) {
    // 97 is odd, so multiplying by it modulo 256 visits each grey once in every 256 pixels, in
    // scattered order. The 1024 pixels hold each grey four times.
    Picture(64, 16, [](int32_t x, int32_t y) { return uint32_t(((x + 64 * y) * 97) % 256) * 0x010101u; });
    ASSERT_EQ(Run(256), 0);
    EXPECT_EQ(colours, 256);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) ASSERT_EQ(palette[Pen(x, y)], Colour(x, y)) << x << "," << y;
    DeleteBitmapSet(nullptr, nullptr, nullptr, &pens, &palette);
    ASSERT_EQ(Run(255), 0);
    EXPECT_LE(colours, 255);
}

TEST_F(Quantize, AMaskAddsTheTransparentEntry) {
    Picture(8, 4, TenColours);
    mask = CreateMaskBitmap(rgb, 8, 4, 1, nullptr, 0);
    Raster(mask)[0] = 0x7F; // (0, 0) is transparent; its colour still counts
    ASSERT_EQ(Run(16), 0);
    // Ten colours plus the transparent entry. Black is then in the palette twice, as entries 0 and
    // 10, so transparency can only be told by the pen number and not by the colour.
    EXPECT_EQ(colours, 11);
    EXPECT_EQ(transparentpen, 10);
    EXPECT_EQ(palette[10], 0u); // black without a transparent colour
    EXPECT_EQ(Pen(0, 0), 10);
    EXPECT_EQ(palette[Pen(1, 0)], Colour(1, 0));
    EXPECT_EQ(palette[0], 0u); // the colour under the clear bit is entry 0 all the same
}

// With x and y up to 63 the channels reach 252, so nothing spills over. A 64 x 64 picture has 4096
// different colours, more than any palette holds, which forces the median cut.
uint32_t Gradient(int32_t x, int32_t y) { return uint32_t((x * 4) << 16 | (y * 4) << 8 | 0x80); }

TEST_F(Quantize, AGradientTo16ColoursStaysClose) {
    Picture(64, 64, Gradient);
    ASSERT_EQ(Run(16), 0);
    EXPECT_EQ(colours, 16);
    int64_t total = 0;
    int32_t worst = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            ASSERT_LT(Pen(x, y), 16);
            const uint32_t a = palette[Pen(x, y)], b = Colour(x, y);
            for (int shift : {16, 8, 0}) {
                const int32_t e = std::abs(int32_t((a >> shift) & 0xFF) - int32_t((b >> shift) & 0xFF));
                worst = std::max(worst, e), total += e;
            }
        }
    // 16 boxes over a 256 x 256 plane: about 64 x 64 each, so no channel is off by much more than half.
    EXPECT_LE(worst, 40);
    // In an ideal box 64 wide the 16 levels lie 2, 6, ... 30 from the centre, 16 on average. Red
    // and green give 16 each and the constant blue gives 0, so the mean over three channels is
    // about 10.7, just under the limit.
    EXPECT_LE(total / (64 * 64 * 3), 12);

    // Dithered, every 8 x 8 block inside the palette's range keeps the mean of its reds.
    DeleteBitmapSet(nullptr, nullptr, nullptr, &pens, &palette);
    ASSERT_EQ(Run(16, 1), 0);
    // No mixture of pens can average a red outside the range of the palette's reds, so the range
    // is measured first.
    int32_t lowest = 255, highest = 0;
    for (int32_t k = 0; k < colours; k++)
        lowest = std::min(lowest, int32_t(palette[k] >> 16)),
        highest = std::max(highest, int32_t(palette[k] >> 16));
    int blocks = 0;
    for (int32_t by = 0; by < h; by += 8)
        for (int32_t bx = 0; bx < w; bx += 8) {
            int32_t sum = 0, want = 0;
            for (int32_t y = by; y < by + 8; y++)
                for (int32_t x = bx; x < bx + 8; x++)
                    sum += int32_t(palette[Pen(x, y)] >> 16), want += int32_t(Colour(x, y) >> 16);
            // Box colours lie inside the gradient, so blocks at its edges can be out of reach. If
            // the lowest red were 30, the first column of blocks, whose reds average 14, would be
            // left out, while the next, averaging 46, would be compared.
            if (want / 64 < lowest || want / 64 > highest) continue;
            blocks++;
            EXPECT_NEAR(sum / 64, want / 64, 8) << bx << "," << by;
        }
    // Half of the 64 blocks must have been compared, or skipping could leave the test with nothing
    // to check.
    EXPECT_GE(blocks, 32);
}

TEST_F(Quantize, MedianCutKeepsAPenForTheMask) {
    Picture(64, 64, Gradient);
    mask = CreateMaskBitmap(rgb, 64, 64, 1, nullptr, 0);
    // The mask's row size follows from the row length of the picture, not from its width, so the
    // fill has to use the same figure to cover all 64 rows.
    std::fill_n(Raster(mask), MaskBytesPerRow(uint32_t(RowLength(rgb))) * 64, uint8_t(0xFF));
    Raster(mask)[0] = 0x7F;
    ASSERT_EQ(Run(256), 0);
    EXPECT_LE(colours, 256);
    EXPECT_EQ(transparentpen, colours - 1); // right after the last box colour
    EXPECT_EQ(Pen(0, 0), transparentpen);
    // The first seven of these pixels share a mask byte with the cleared bit, so a wrong bit order
    // or a whole byte taken as transparent would show here.
    for (int32_t x = 1; x < w; x++) EXPECT_NE(Pen(x, 0), transparentpen);
}

TEST_F(Quantize, AFullyTransparentPictureIsOneWhiteBox) {
    std::vector<uint32_t> raw(40 * 10);
    // The multiplier is odd, so the 400 values stay distinct even after wrapping at 24 bits.
    // Invisible colours still count towards the limit, and 400 against 16 wanted leads to the
    // median cut, which then has no opaque pixel to build boxes from.
    for (size_t i = 0; i < raw.size(); i++) raw[i] = uint32_t(i * 0x010305) & 0x00FFFFFF; // alpha 0
    quantizesourceinfo s{};
    s.raw = raw.data(), s.rawdepth = 32, s.width = 40, s.height = 10, s.transparentpen = 0xFFFFFFFF;
    w = 40, h = 10;
    quantizerequestinfo r = Request(16);
    ASSERT_EQ(QuantizeBitmap(&s, &r), 0);
    EXPECT_EQ(colours, 2); // the box and the transparent entry
    EXPECT_EQ(palette[0], 0xFFFFFFu);
    EXPECT_EQ(transparentpen, 1);
    EXPECT_EQ(Pen(5, 5), 1);
}

TEST_F(Quantize, AlphaThresholdInTheMedianCut) {
    std::vector<uint32_t> raw(64 * 4);
    // From i = 85 the product passes 24 bits, but the OR with 0xFF000000 absorbs the excess and
    // alpha stays 255. The lower 24 bits are still different for each word.
    for (size_t i = 0; i < raw.size(); i++) raw[i] = 0xFF000000u | uint32_t(i * 0x030507);
    // Both words are white, so only their alpha can send them to different pens.
    raw[0] = 0x80FFFFFF, raw[1] = 0x81FFFFFF; // 128 is transparent, 129 opaque
    quantizesourceinfo s{};
    s.raw = raw.data(), s.rawdepth = 32, s.width = 64, s.height = 4, s.transparentpen = 0xFFFFFFFF;
    w = 64, h = 4;
    quantizerequestinfo r = Request(8);
    ASSERT_EQ(QuantizeBitmap(&s, &r), 0);
    EXPECT_EQ(Pen(0, 0), transparentpen);
    EXPECT_NE(Pen(1, 0), transparentpen);
}

TEST_F(Quantize, UniformColourOnAnEntryDithersToThatPen) {
    // Hides the fixture's palette of the same name, because this test needs the picture's colour
    // as entry 2.
    const uint32_t fixed[256] = {0x000000, 0xFFFFFF, 0x336699, 0xCC0000};
    Picture(16, 8, [](int32_t, int32_t) { return 0x336699u; });
    const quantizesourceinfo s = Source();
    quantizerequestinfo r = Request(4, 1);
    r.palette = fixed;
    ASSERT_EQ(QuantizeBitmap(&s, &r), 0);
    // The colour matches its entry exactly, so there is no error to spread and no pixel may stray
    // to a neighbouring pen.
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) EXPECT_EQ(Pen(x, y), 2);
}

TEST_F(Quantize, RemapKeepsTheIncomingPaletteAndMovesTransparencyToTheWantedPen) {
    RedGreenAndHiddenColumn();
    const quantizesourceinfo s = Source();
    quantizerequestinfo r = Request(4);
    // Without a wanted pen, transparency takes the last one, 3. Asking for 0 makes black's pen the
    // transparent one instead, and green can be reached under its own number. The palette handed
    // back still lists black at 0.
    r.palette = fixed, r.keeppalette = 1, r.transparentpen = 0;
    ASSERT_EQ(QuantizeBitmap(&s, &r), 0);
    EXPECT_EQ(std::vector<uint32_t>(palette, palette + 4), std::vector<uint32_t>(fixed, fixed + 4));
    EXPECT_EQ(transparentpen, 0);
    EXPECT_EQ(Pen(3, 0), 0);
    EXPECT_EQ(Pen(0, 0), 2);
    EXPECT_EQ(Pen(1, 0), 3); // green moved to the last slot while pen 0 marked transparency
}

// The 0xAA in the top byte must not be read as alpha: four colours are expected, with no fifth
// entry for transparency.
TEST_F(Quantize, ReducingInPlaceKeepsFewColours) {
    Picture(4, 4, [](int32_t x, int32_t y) { return 0xAA000000u | uint32_t(((x + y) % 4) * 0x3F3F3F); });
    const quantizesourceinfo s = Source();
    quantizerequestinfo r = Request(256);
    // Null for both outputs selects reduction in place, so the result is read back from rgb
    // itself.
    r.outchunky = nullptr, r.outpalette = nullptr;
    ASSERT_EQ(QuantizeBitmap(&s, &r), 0);
    EXPECT_EQ(colours, 4);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) // the fourth byte is cleared
            EXPECT_EQ(Pixels(rgb)[y * RowLength(rgb) + x], uint32_t(((x + y) % 4) * 0x3F3F3F));
}

TEST_F(Quantize, APenSourceWithAllPensInUseMergesTheClosestForTransparency) {
    bitmapinfo *source = CreateChunkyBitmap(4, 1, 1);
    for (uint8_t i = 0; i < 4; i++) Raster(source)[i] = i;
    // Serves as the source's palette and as the one to map to. With three colours wanted, only
    // entries 0 to 2 are targets, and entry 3 belongs to the transparent source pen.
    const uint32_t colourset[256] = {0xFF0000, 0x00FF00, 0x00F000, 0x123456};
    quantizesourceinfo s{};
    s.chunky = source, s.sourcepalette = colourset, s.transparentpen = 3, s.width = 4, s.height = 1;
    w = 4, h = 1;
    quantizerequestinfo r = Request(3);
    r.palette = colourset;
    ASSERT_EQ(QuantizeBitmap(&s, &r), 0);
    // The two greens differ by just 15 in one channel. Pixel 1 joins pixel 2 on pen 2, and the
    // freed pen 1 goes to transparency.
    EXPECT_EQ(transparentpen, 1);
    EXPECT_EQ((std::vector<uint8_t>{Pen(0, 0), Pen(1, 0), Pen(2, 0), Pen(3, 0)}),
              (std::vector<uint8_t>{0, 2, 2, 1}));
    DeleteChunkyBitmap(source);
}

// Raw 0xAARRGGBB words whose alpha is below 255 in some places: the median cut makes them
// transparent by the threshold (128 unless given), the exact path for every alpha below 255.
TEST_F(Quantize, RawWordsWithAlphaBecomeTransparentByThePathsRule) {
    const struct {
        const char *what;
        bool manycolours; // more than wanted: the median cut
        uint32_t alpha;
        bool transparent;
    } cases[] = {
        {"median cut, alpha 0", true, 0x00, true},    {"median cut, alpha 128", true, 0x80, true},
        {"median cut, alpha 200", true, 0xC8, false}, {"exact path, alpha 0", false, 0x00, true},
        {"exact path, alpha 200", false, 0xC8, true}, {"exact path, alpha 255", false, 0xFF, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> raw(64 * 4);
        // 256 different colours or only 3, against 8 wanted, decide which path is taken.
        for (size_t i = 0; i < raw.size(); i++)
            raw[i] = 0xFF000000u | (c.manycolours ? uint32_t(i * 0x030507) : uint32_t(i % 3) * 0x404040);
        // Only the alpha changes, so the pixel's colour can't affect the choice of path.
        raw[5] = (c.alpha << 24) | (raw[5] & 0xFFFFFF);
        quantizesourceinfo s{};
        s.raw = raw.data(), s.rawdepth = 32, s.width = 64, s.height = 4, s.transparentpen = 0xFFFFFFFF;
        w = 64, h = 4;
        quantizerequestinfo r = Request(8);
        ASSERT_EQ(QuantizeBitmap(&s, &r), 0);
        ASSERT_GE(transparentpen, 0); // the alpha plane made of the words is transparency
        EXPECT_EQ(Pen(5, 0) == transparentpen, c.transparent);
        EXPECT_NE(Pen(6, 0), transparentpen);
        DeleteBitmapSet(nullptr, nullptr, nullptr, &pens, &palette);
    }
}

// Remapping with the keep-palette flag hands back the incoming colours, the entry that marked
// transparency during the mapping included.
TEST_F(Quantize, KeepPaletteHandsBackTheIncomingColours) {
    RedGreenAndHiddenColumn();
    const quantizesourceinfo s = Source();
    for (int32_t keep : {0, 1}) {
        SCOPED_TRACE(keep);
        quantizerequestinfo r = Request(4);
        r.palette = fixed, r.keeppalette = keep;
        ASSERT_EQ(QuantizeBitmap(&s, &r), 0);
        // No pen was asked for, so the last of the four is used. Entry 3 is thus the only one in
        // which the two settings of keep can differ.
        EXPECT_EQ(transparentpen, 3);
        EXPECT_EQ(Pen(3, 0), 3);
        EXPECT_EQ(Pen(0, 0), 2);
        EXPECT_EQ(palette[3], keep ? 0x00FF00u : 0x000000u); // the transparency entry (black) or the kept
        EXPECT_EQ(std::vector<uint32_t>(palette, palette + 3), std::vector<uint32_t>(fixed, fixed + 3));
        DeleteBitmapSet(nullptr, nullptr, nullptr, &pens, &palette);
    }
}

TEST_F(Quantize, AChunkySourceReducedInPlaceKeepsItsPens) {
    bitmapinfo *source = CreateChunkyBitmap(8, 2, 1);
    uint32_t colourset[256] = {};
    for (int32_t i = 0; i < 16; i++) colourset[i] = uint32_t(i) * 0x111111;
    // The first row holds pens 15 down to 8 and the second 0 to 7, so all 16 are in use, four
    // times the number wanted.
    for (int32_t i = 0; i < 8; i++) Raster(source)[i] = uint8_t(15 - i), Raster(source)[8 + i] = uint8_t(i);
    std::vector<uint8_t> before(Raster(source), Raster(source) + 16);
    quantizesourceinfo s{};
    s.chunky = source, s.sourcepalette = colourset, s.transparentpen = 15, s.width = 8, s.height = 2;
    w = 8, h = 2;
    quantizerequestinfo r = Request(4);
    r.outchunky = nullptr, r.outpalette = nullptr;
    ASSERT_EQ(QuantizeBitmap(&s, &r), 0);
    // The pens keep their old numbers, up to 15, while the count and transparent pen handed back
    // describe a palette of four.
    EXPECT_EQ(std::vector<uint8_t>(Raster(source), Raster(source) + 16), before);
    EXPECT_EQ(colours, 4);
    EXPECT_EQ(transparentpen, 3);
    DeleteChunkyBitmap(source);
}

// The quantiser's working memory runs out: ERR_MEM, nothing handed out, the source unchanged.
int g_grantedBlocks = 0; // test thread only
// Once the grant is used up the counter goes on below zero, so every later request fails too until
// a test sets it again. The blocks come from malloc or calloc because free is the release function
// paired with it.
void *GrantSome(size_t size, uint32_t clear) {
    if (g_grantedBlocks-- <= 0) return nullptr;
    return clear ? calloc(1, size) : malloc(size);
}

TEST_F(Quantize, AnAllocationFailureInsideTheQuantizerIsOutOfMemory) {
    Picture(64, 64, Gradient);
    // Copies whole rows including any padding, so a stray write beyond the width would be noticed
    // as well.
    std::vector<uint32_t> before(Pixels(rgb), Pixels(rgb) + RowLength(rgb) * h);
    const quantizememoryinfo failing{GrantSome, free};
    for (bool inplace : {false, true})
        for (int32_t granted : {0, 1, 3}) {
            SCOPED_TRACE(std::string(inplace ? "in place" : "new bitmap") + " " + std::to_string(granted));
            const quantizesourceinfo s = Source();
            quantizerequestinfo r = Request(16, 1);
            if (inplace) r.outchunky = nullptr, r.outpalette = nullptr;
            g_grantedBlocks = granted;
            SetQuantizeMemory(&failing);
            const int error = QuantizeBitmap(&s, &r);
            // Restored before the checks, since the setting outlives the call and would otherwise
            // reach other tests and point at a local that is gone.
            SetQuantizeMemory(nullptr);
            EXPECT_EQ(error, ERR_MEM);
            EXPECT_EQ(pens, nullptr);
            EXPECT_EQ(palette, nullptr);
            EXPECT_TRUE(std::equal(before.begin(), before.end(), Pixels(rgb)));
        }
}

TEST_F(Quantize, ArgumentErrorsLeaveNothing) {
    Picture(4, 4, TenColours);
    std::vector<uint32_t> raw(16);
    const struct {
        const char *what;
        void *raw;
        int32_t depth, width, height;
        int error;
    } cases[] = {
        {"raw depth 16", raw.data(), 16, 4, 4, ERR_WRONGUSAGE},
        {"no width", nullptr, 0, 0, 4, ERR_WRONGUSAGE},
        {"taller than the picture", nullptr, 0, 4, 5, ERR_WRONGUSAGE},
        {"raw pens without a palette", raw.data(), 8, 4, 4, ERR_WRONGUSAGE},
    };
    for (const auto &c : cases) {
        // Source() leaves rgb set and the source palette null. Cases with a null raw therefore use
        // the 4 x 4 picture and are wrong only in their size, and the case with 8-bit raw pens
        // lacks its palette.
        quantizesourceinfo s = Source();
        s.raw = c.raw, s.rawdepth = c.depth, s.width = c.width, s.height = c.height;
        quantizerequestinfo r = Request(16);
        EXPECT_EQ(QuantizeBitmap(&s, &r), c.error) << c.what;
        EXPECT_EQ(pens, nullptr) << c.what;
        EXPECT_EQ(palette, nullptr) << c.what;
    }
}

} // namespace
