// The palette drivers: pens to RGB, pens into pen and alpha planes, RGB and coverage to pens.
#include "gfx/drawmodes.h"
#include "gfx/pens.h"
#include "gfx/remap.h"
#include "support/rgbfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using Row8 = std::vector<uint8_t>;

// A one-row pen plane holding the given pens.
bitmapinfo *PenRow(const Row8 &pens) {
    bitmapinfo *b = CreateChunkyBitmap(uint32_t(pens.size()), 1, 1);
    std::copy(pens.begin(), pens.end(), Raster(b));
    return b;
}
Row8 Pens(bitmapinfo *b) { return Row8(Raster(b), Raster(b) + b->width); }

// Palettes of four greys far enough apart for the colour cells: pen i of `grey` is i * 0x404040,
// `shuffled` holds them in reverse order.
struct palettes {
    std::array<uint32_t, 256> grey{}, shuffled{};
    palettes() {
        for (uint32_t i = 0; i < 4; i++) grey[i] = i * 0x404040u, shuffled[3 - i] = grey[i];
    }
};

TEST(GfxPens, RemapFlagWords) {
    const struct {
        int32_t dither, keep;
        uint32_t flags;
    } cases[] = {{DITHERMODE_NONE, 1, 0x24},
                 {DITHERMODE_FLOYDSTEINBERG, 1, 0x26},
                 {DITHERMODE_NONE, 0, 0x2C},
                 {DITHERMODE_FLOYDSTEINBERG, 0, 0x2E}};
    for (const auto &c : cases) EXPECT_EQ(RemapRectFlags(c.dither, c.keep), c.flags) << c.dither << c.keep;
    DrawModes().dithermode = DITHERMODE_FLOYDSTEINBERG; // -1 takes the current setting
    EXPECT_EQ(RemapRectFlags(-1, 0), 0x2Eu);
    DrawModes().dithermode = DITHERMODE_NONE;
    EXPECT_EQ(RemapRectFlags(-1, 0), 0x2Cu);
}

TEST(GfxPens, ChunkyToRGBSkipsTheTransparentPenAndMaskedPixels) {
    palettes p;
    bitmapinfo *pens = PenRow({0, 1, 2, 3, 4}), *rgb = CreateRGBBitmap(5, 1, 0, nullptr);
    bitmapinfo *mask = CreateMaskBitmap(nullptr, 5, 1, 1, nullptr, 0);
    std::fill_n(Pixels(rgb), 5, 0xEEu);
    Raster(mask)[0] = 0xE0; // the first three pixels
    BlitChunkyToBitmap(pens, 0, 0, rgb, 0, 0, 5, 1, p.grey.data(), 1, mask);
    EXPECT_EQ(std::vector<uint32_t>(Pixels(rgb), Pixels(rgb) + 5),
              (std::vector<uint32_t>{0, 0xEE, 0x808080, 0xEE, 0xEE}));
    // Into pens every pen but 0 is copied, whatever the transparent pen.
    bitmapinfo *dest = PenRow({9, 9, 9, 9, 9});
    BlitChunkyToBitmap(pens, 0, 0, dest, 0, 0, 5, 1, p.grey.data(), 3, nullptr);
    EXPECT_EQ(Pens(dest), (Row8{9, 1, 2, 3, 4}));
    for (bitmapinfo *b : {pens, mask, dest}) DeleteChunkyBitmap(b);
    DeleteRGBBitmap(rgb);
}

TEST(GfxPens, PensIntoPenAndAlphaPlanes) {
    palettes p;
    const Row8 source{0, 1, 2, 3}, before{7, 7, 7, 7};
    const struct {
        const char *name;
        uint32_t modeword;
        int32_t palettemode;
        bool samepalette;
        uint32_t transparentpen;
        Row8 after;
    } cases[] = {
        {"pen mode copies", 0, PALETTEMODE_PEN, false, kNoPen, {0, 1, 2, 3}},
        {"pen mode keys", 0, PALETTEMODE_PEN, false, 0, {7, 1, 2, 3}},
        {"equal palettes copy", 0, PALETTEMODE_REMAP, true, kNoPen, {0, 1, 2, 3}},
        {"other palettes remap", 0, PALETTEMODE_REMAP, false, kNoPen, {3, 2, 1, 0}},
        {"other palettes keep pen 0", 0, PALETTEMODE_REMAP, false, 0, {7, 2, 1, 0}},
        {"unknown mode draws nothing", 0, 5, false, kNoPen, {7, 7, 7, 7}},
        {"alpha intensity", CHUNKYTARGET_ALPHA, 0, false, 0, {7, 128, 128, 128}},
        {"alpha after RGB", CHUNKYTARGET_ALPHA | CHUNKYTARGET_RGBDRAWN, 0, false, 0, {7, 255, 255, 255}},
        {"alpha without key", CHUNKYTARGET_ALPHA, 0, false, kNoPen, {128, 128, 128, 128}},
    };
    for (const auto &c : cases) {
        bitmapinfo *s = PenRow(source), *d = PenRow(before);
        const uint32_t *sourcepalette = c.samepalette ? p.shuffled.data() : p.grey.data();
        uint32_t out = 0;
        BlitToChunkyTarget(s, 0, 0, d, 0, 0, 4, 1, sourcepalette, p.shuffled.data(), 2, c.transparentpen,
                           c.modeword, c.palettemode, 0, DITHERMODE_NONE, nullptr, &out);
        EXPECT_EQ(Pens(d), c.after) << c.name;
        EXPECT_EQ(out, c.transparentpen) << c.name;
        // A mask whose bits are all clear leaves the destination as it was.
        bitmapinfo *mask = CreateMaskBitmap(nullptr, 4, 1, 1, nullptr, 0);
        std::copy(before.begin(), before.end(), Raster(d));
        BlitToChunkyTarget(s, 0, 0, d, 0, 0, 4, 1, sourcepalette, p.shuffled.data(), 2, c.transparentpen,
                           c.modeword, c.palettemode, 0, DITHERMODE_FLOYDSTEINBERG, mask, nullptr);
        EXPECT_EQ(Pens(d), before) << c.name;
        for (bitmapinfo *b : {s, d, mask}) DeleteChunkyBitmap(b);
    }
}

TEST(GfxPens, WriteRectToPensFillsWithTheIntensity) {
    for (int32_t rgbdrawn : {0, 1}) {
        bitmapinfo *alpha = CreateAlphaBitmap(4, 2, 1, nullptr, 0);
        WriteRectToPens(nullptr, 0, 0, alpha, 1, 0, 2, 2, nullptr, 8, 0, rgbdrawn, 0, 0, 0);
        EXPECT_EQ(Raster(alpha)[0], 0);
        EXPECT_EQ(Raster(alpha)[1], rgbdrawn ? 255 : 128); // the intensity's default is 128
        DeleteAlphaBitmap(alpha);
    }
}

class GfxRemap : public ::testing::Test {
protected:
    palettes p;
    bitmapinfo *rgb = CreateRGBBitmap(4, 1, 0, nullptr);
    bitmapinfo *dest = PenRow({9, 9, 9, 9});
    void TearDown() override {
        DeleteRGBBitmap(rgb);
        DeleteChunkyBitmap(dest);
    }
    void SetRGB(std::vector<uint32_t> colours) { std::copy(colours.begin(), colours.end(), Pixels(rgb)); }
};

TEST_F(GfxRemap, NearestPenAndTransparency) {
    SetRGB({0x000000, 0x404040, 0xC0C0C0, 0x808080});
    RemapRectToPens(rgb, nullptr, nullptr, nullptr, 0, 0, dest, 0, 0, 4, 1, nullptr, kNoPen, p.grey.data(), 2,
                    DITHERMODE_NONE, 0, 0);
    EXPECT_EQ(Pens(dest), (Row8{0, 1, 3, 2}));
    // Masked pixels keep the destination's pens, or with the keep flag take the transparent pen.
    bitmapinfo *mask = CreateMaskBitmap(nullptr, 4, 1, 1, nullptr, 0);
    Raster(mask)[0] = 0x50; // pixels 1 and 3
    std::fill_n(Raster(dest), 4, 9);
    RemapRectToPens(rgb, mask, nullptr, nullptr, 0, 0, dest, 0, 0, 4, 1, nullptr, kNoPen, p.grey.data(), 2,
                    DITHERMODE_NONE, 0, 0);
    EXPECT_EQ(Pens(dest), (Row8{9, 1, 9, 2}));
    // The last pen of the depth marks transparency and is left out of the mapping.
    RemapRectToPens(rgb, mask, nullptr, nullptr, 0, 0, dest, 0, 0, 4, 1, nullptr, kNoPen, p.grey.data(), 2,
                    DITHERMODE_NONE, 1, 0);
    EXPECT_EQ(Pens(dest), (Row8{3, 1, 3, 2}));
    DeleteMaskBitmap(mask);
}

TEST_F(GfxRemap, DitheringAnExactColourKeepsItsPen) {
    SetRGB({0x808080, 0x808080, 0x808080, 0x808080});
    RemapRectToPens(rgb, nullptr, nullptr, nullptr, 0, 0, dest, 0, 0, 4, 1, nullptr, kNoPen, p.grey.data(), 2,
                    DITHERMODE_FLOYDSTEINBERG, 0, 0);
    EXPECT_EQ(Pens(dest), (Row8{2, 2, 2, 2}));
    // Mid grey between black and white (depth 1) dithers into both pens.
    std::array<uint32_t, 256> bw{};
    bw[1] = 0xFFFFFF;
    RemapRectToPens(rgb, nullptr, nullptr, nullptr, 0, 0, dest, 0, 0, 4, 1, nullptr, kNoPen, bw.data(), 1,
                    DITHERMODE_FLOYDSTEINBERG, 0, 0);
    EXPECT_EQ(std::count(Raster(dest), Raster(dest) + 4, 1), 2);
}

TEST(GfxPens, ColourThroughCoverageOntoPens) {
    palettes p;
    bitmapinfo *coverage = CreateAlphaBitmap(4, 1, 1, nullptr, 0), *dest = PenRow({3, 3, 3, 3});
    const uint8_t cover[4] = {0, 255, 128, 0};
    std::copy(cover, cover + 4, Raster(coverage));
    DrawColorToPens(coverage, 0, 0, dest, 0, 0, 4, 1, p.grey.data(), 2, 0xFF000000);
    // Half of black over 0xC0C0C0 is 0x606060, nearest to pen 2; no coverage leaves the pen.
    EXPECT_EQ(Pens(dest), (Row8{3, 0, 2, 3}));
    DeleteAlphaBitmap(coverage);
    DeleteChunkyBitmap(dest);
}

} // namespace
