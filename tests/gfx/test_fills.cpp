// Fills, texture tiling, compositing and coverage blends on real bitmaps; the adapter's fill hook.
#include "gfx/fills.h"
#include "gfx/kernels/composite.h"
#include "gfx/kernels/coverage.h"
#include "support/rgbfixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Row32 = std::vector<uint32_t>;

// The row length counts pixels, because it is added to a uint32_t pointer. The copy stops after
// width words, so padding at the end of a row is not compared. y is not checked against the
// height.
Row32 RowOf(bitmapinfo *rgb, int32_t y = 0) {
    uint32_t *p = Pixels(rgb) + y * RowLength(rgb);
    return Row32(p, p + rgb->width);
}

// The row must hold at least four pixels, since the iterators are not checked.
Row32 Head(const Row32 &row) { return Row32(row.begin(), row.begin() + 4); }

// A texture row numbered 100, 101, ...
bitmapinfo *NumberedTexture(uint32_t width) {
    bitmapinfo *t = CreateRGBBitmap(width, 1, 0, nullptr);
    for (uint32_t i = 0; i < width; i++) Pixels(t)[i] = 100 + i;
    return t;
}

// Column x is expected to show texel (x + offset) modulo the tile width. With a tile of 16 and
// offset -1 the first column is texel 15, colour 115, and then the tile restarts at 100. The
// numbered texels make a shift by one column visible.
TEST(GfxFills, TilesStartInsideTheTile) {
    const struct {
        int32_t width, tile, offset;
        Row32 row;
    } cases[] = {
        {3, 16, -1, {115, 100, 101}},                                   // -1 is the tile's last column
        {10, 4, 3, {103, 100, 101, 102, 103, 100, 101, 102, 103, 100}}, // pieces of 1, 4, 4 and 1
        {5, 4, 8, {100, 101, 102, 103, 100}},                           // a multiple of the tile is 0
    };
    for (const auto &c : cases) {
        bitmapinfo *texture = NumberedTexture(uint32_t(c.tile));
        bitmapinfo *dest = CreateRGBBitmap(uint32_t(c.width), 1, 0, nullptr);
        TileTextureRect(dest, nullptr, 0, 0, c.width, 1, texture, nullptr, nullptr, c.offset, 0, c.tile, 1, 0,
                        0);
        EXPECT_EQ(RowOf(dest), c.row) << c.width << " " << c.offset;
        // Raw mode lays out the same words.
        Row32 raw(size_t(c.width), 0);
        // Here both ends are plain pixel pointers, so the texture's row length goes in as the last
        // argument; the bitmap call above passes 0 there.
        TileTextureRect(raw.data(), nullptr, 0, 0, c.width, 1, Pixels(texture), nullptr, nullptr, c.offset, 0,
                        c.tile, 1, 1, RowLength(texture));
        EXPECT_EQ(raw, c.row) << c.width << " " << c.offset;
        DeleteRGBBitmap(texture);
        DeleteRGBBitmap(dest);
    }
}

// A display adapter that owns bitmaps and fills rectangles itself; it records the colours it gets.
struct fillrecorder {
    // The hook is a plain function pointer, so what it records has to live in statics. The colours
    // are cleared before each fill, while the flags keep growing, which is why the test looks at
    // back().
    static inline std::vector<uint32_t> colours;
    static inline std::vector<uint32_t> flags;
    static int RectFill(void *, int32_t, int32_t, int32_t, int32_t, uint32_t colour, uint32_t f, uint32_t) {
        colours.push_back(colour);
        flags.push_back(f);
        return 1;
    }
};

// The adapter receives 255 minus the alpha, with the colour channels unchanged: 0x80112233 arrives
// as 0x7F112233, because 0xFF - 0x80 = 0x7F.
TEST(GfxFills, AdapterFillsWithInvertedAlpha) {
    bitmapinfo *dest = CreateRGBBitmap(4, 4, 0, nullptr); // made before the adapter is installed
    bitmapadapterinfo table{};
    table.caps = ADAPTERCAPS_OWNSBITMAPS | ADAPTERCAPS_FILLALPHAINVERTED;
    table.hookbits = ADAPTERHOOK_FILL;
    table.RectFill = fillrecorder::RectFill;
    SetBitmapAdapter(&table);
    const struct {
        uint32_t colour, received;
    } cases[] = {{0x00112233, 0xFF112233}, {0x80112233, 0x7F112233}, {0xFF112233, 0x00112233}};
    for (const auto &c : cases) {
        fillrecorder::colours.clear();
        FillRGBRect(dest, 0, 0, 2, 2, c.colour);
        // Stops the test unless the hook ran exactly once, since the next line reads element 0.
        ASSERT_EQ(fillrecorder::colours.size(), 1u);
        EXPECT_EQ(fillrecorder::colours[0], c.received) << std::hex << c.colour;
        EXPECT_EQ(fillrecorder::flags.back(), ADAPTERFILL_ORDINARY);
    }
    fillrecorder::colours.clear();
    FillRGBRect(dest, 4, 0, 2, 2, 0); // outside: nothing reaches the adapter
    EXPECT_TRUE(fillrecorder::colours.empty());
    // The adapter is global state. It comes out before dest is deleted, so the bitmap is freed
    // without an adapter, just as it was made, and later tests do not reach the hook.
    SetBitmapAdapter(nullptr);
    DeleteRGBBitmap(dest);
}

class GfxFillsRGB : public RGBPair {};

// x -2 with width 5 covers columns -2 to 2, of which 0 to 2 remain, hence three coloured pixels.
// The fill starts at y 1, so row 0 stays clear.
TEST_F(GfxFillsRGB, SoftwareFillIsClipped) {
    FillRGBRect(dst, -2, 1, 5, 9, 0x123456);
    EXPECT_EQ(DestRow(0), Row32(10, 0));
    EXPECT_EQ(DestRow(3), (Row32{0x123456, 0x123456, 0x123456, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(GfxFillsRGB, CompositeThroughThePlane) {
    bitmapinfo *alpha = CreateAlphaBitmap(10, 4, 1, nullptr, 0);
    const uint8_t row[4] = {0, 255, 128, 0};
    // Just the plane's first row is set. The three draws below all read that row but write to
    // destination rows 0, 1 and 2, so they do not disturb one another.
    std::copy(row, row + 4, Raster(alpha));
    for (int32_t i = 0; i < 4; i++) Pixels(dst)[i] = 0x00FFFFFF;
    CompositeBitmapRectSoft(src, 0, 0, dst, 0, 0, 4, 1, alpha, nullptr, COMPOSITE_BLEND, 0);
    // 128 of 3 over white: 255 + (3 - 255) * 128 / 256 = 129 in blue, 127 in red and green.
    EXPECT_EQ(Head(DestRow(0)), (Row32{0x00FFFFFF, 2, 0x007F7F81, 0x00FFFFFF}));
    // Without a source the colour is drawn, also by the adapter-less CompositeBitmapRect.
    CompositeBitmapRectSoft(nullptr, 0, 0, dst, 0, 1, 4, 1, alpha, nullptr, COMPOSITE_COPY, 0xFF0000);
    // Copy mode does not mix: alpha 128 gives the full 0xFF0000 just as 255 does, and alpha 0
    // leaves the pixel as it was.
    EXPECT_EQ(Head(DestRow(1)), (Row32{0, 0xFF0000, 0xFF0000, 0}));
    CompositeBitmapRect(src, 0, 0, dst, 0, 2, 4, 1, alpha);
    EXPECT_EQ(DestRow(2)[1], 2u);
    DeleteAlphaBitmap(alpha);
}

TEST(GfxFills, ScaleAlphaPlaneLevels) {
    const struct {
        uint32_t level;
        uint8_t from, to;
    } cases[] = {{255, 200, 200}, {0, 200, 0}, {128, 255, 128}};
    for (const auto &c : cases) {
        bitmapinfo *a = CreateAlphaBitmap(3, 2, 1, nullptr, 0), *b = CreateAlphaBitmap(3, 2, 1, nullptr, 0);
        Raster(a)[5] = c.from;
        // Level 128 must turn 255 into 128. A truncated 255 * 128 / 256 would give 127 and fail
        // here.
        ScaleAlphaPlane(a, b, 2, c.level);
        EXPECT_EQ(Raster(b)[5], c.to) << c.level;
        // a still holds the unscaled value, because the first call wrote to b, so scaling it onto
        // itself must give the same result.
        ScaleAlphaPlane(a, a, 2, c.level); // in place
        EXPECT_EQ(Raster(a)[5], c.to) << c.level;
        DeleteAlphaBitmap(a);
        DeleteAlphaBitmap(b);
    }
}

TEST(GfxFills, ColourThroughCoverage) {
    bitmapinfo *coverage = CreateAlphaBitmap(4, 1, 1, nullptr, 0), *rgb = CreateRGBBitmap(4, 1, 0, nullptr);
    const uint8_t cover[4] = {0, 255, 128, 7};
    std::copy(cover, cover + 4, Raster(coverage));
    std::fill_n(Pixels(rgb), 4, 0u);
    DrawColorThroughAlpha(coverage, 0, 0, rgb, 0, 0, 4, 1, 0xFF0000, COVERAGE_BLEND, nullptr, 0, nullptr, 0,
                          nullptr, nullptr, 0);
    // Over black the red is 255 * 128 / 256 = 127 (0x7F) and 255 * 7 / 256 = 6. Full coverage has
    // to give 0xFF, although the same formula would yield 254.
    EXPECT_EQ(RowOf(rgb), (Row32{0, 0xFF0000, 0x7F0000, 0x060000}));
    // Into pens the colour's low byte is written wherever the raw coverage is non-zero.
    bitmapinfo *pens = CreateChunkyBitmap(4, 1, 1);
    // The coverage comes as a raw pointer with 4 bytes per row instead of a bitmap. Pens cannot be
    // mixed, so coverage 7 writes 0x34 just as 255 does.
    DrawColorThroughAlpha(nullptr, 0, 0, pens, 0, 0, 4, 1, 0x1234, COVERAGE_BLEND, nullptr, 0, nullptr, 0,
                          nullptr, cover, 4);
    EXPECT_EQ(std::vector<uint8_t>(Raster(pens), Raster(pens) + 4),
              (std::vector<uint8_t>{0, 0x34, 0x34, 0x34}));
    DeleteAlphaBitmap(coverage);
    DeleteChunkyBitmap(pens);
    DeleteRGBBitmap(rgb);
}

} // namespace
