// The renderers' steps, frame counts and the pieces of each frame, recorded through the piece
// observer with a request that has no source (nothing is drawn), and the mask routines.
#include "fx/fx_fixture.h"
#include "fx/fx_pieces.h"
#include "fx/fxmasks.h"
#include "fx/renderers/fxrenderers.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "platform/os/ksos.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using fxtest::piece;

// Phase 0, then frames until done (at most framecount + 5).
fxtest::handrun Render(int32_t effect, int32_t w, int32_t h, int32_t speed, int32_t parameter = -1) {
    return fxtest::RunByHand(effect, w, h, speed, 0, 0, parameter);
}

TEST(FxRenderers, StepsAndFrameCounts) {
    struct row {
        const char *what;
        int32_t effect, w, h, speed;
        int32_t step, frames;
    };
    const row rows[] = {
        {"HSTRIPES16, 100 wide, NORMALSPEED", 4, 100, 50, -1, 1, 100},
        {"HBLINDS8, FASTSPEED", 14, 100, 64, -2, 2, 4},
        {"BARS, SLOWSPEED", 28, 40, 32, -3, 1, 13},
        {"HCLOSECURTAIN at 500 on 300 rows", 27, 100, 300, 500, 1, 76},
        {"HOPENCURTAIN at 500 on 300 rows", 26, 100, 300, 500, 75, 2},
        {"VLINES, 4 wide", 37, 4, 10, -1, -1, 5},
        {"QUARTERS, 3 high", 29, 40, 3, -1, 0, 2},
        {"RECTCENTER 101 x 61 at 25", 38, 101, 61, 25, 25, 5},
        {"RECTNORTHWEST 100 x 60 at 25", 46, 100, 60, 25, 25, 4},
        {"RECT at 40 on 100 x 60 (above a quarter)", 38, 100, 60, 40, 1, 100},
        {"RECTBACKCENTER 101 x 61 at 25", 88, 101, 61, 25, 25, 5},
        {"CROSSFADE, NORMALSPEED", 115, 20, 10, -1, 10, 26},
        {"CROSSFADE at 255", 115, 20, 10, 255, 120, 3},
        {"FADE, NORMALSPEED", 116, 20, 10, -1, 10, 52},
        // One pixel high: the step is at least 1 and the stripes still advance.
        {"VSTRIPES on 1 row", 7, 20, 1, -1, 1, 1},
        {"HSTRIPES on 1 column", 0, 1, 20, -1, 1, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const fxtest::handrun got = Render(r.effect, r.w, r.h, r.speed);
        ASSERT_EQ(got.setup, 0);
        if (r.step >= 0) {
            EXPECT_EQ(got.step, r.step);
        }
        EXPECT_EQ(got.framecount, r.frames);
        EXPECT_EQ(got.framesdrawn, r.frames) << "done on the last counted frame";
    }
}

TEST(FxRenderers, PiecesOfTheFrames) {
    struct row {
        const char *what;
        int32_t effect, w, h, speed;
        std::vector<std::vector<piece>> frames; // the first frames' pieces
    };
    const row rows[] = {
        {"VLINES: columns 0, 2, 3, 3, 1",
         37,
         4,
         10,
         -1,
         {{{0, 0, 1, 10}}, {{2, 0, 1, 10}}, {{3, 0, 1, 10}}, {{3, 0, 1, 10}}, {{1, 0, 1, 10}}}},
        {"HBLINDS8 FASTSPEED: positions 2, 4, 6, 8",
         14,
         10,
         16,
         -2,
         {{{0, 0, 10, 2}, {0, 8, 10, 2}, {0, 16, 10, 2}},
          {{0, 2, 10, 2}, {0, 10, 10, 2}, {0, 18, 10, 2}},
          {{0, 4, 10, 2}, {0, 12, 10, 2}, {0, 20, 10, 2}},
          {{0, 6, 10, 2}, {0, 14, 10, 2}, {0, 22, 10, 2}}}},
        {"BARS on 40 columns: two bands and the 8-column rest whole",
         28,
         40,
         20,
         -3,
         {{{0, 0, 1, 20}, {16, 0, 1, 20}, {32, 0, 8, 20}}, {{0, 0, 3, 20}, {16, 0, 3, 20}, {32, 0, 8, 20}}}},
        {"QUARTERS 3 high: one row per frame",
         29,
         4,
         3,
         -1,
         {{{0, 0, 2, 1}, {0, 1, 2, 1}, {2, 1, 2, 1}, {2, 2, 2, 1}}}},
        {"RECTNORTHWEST 100 x 60 at 25",
         46,
         100,
         60,
         25,
         {{{0, 1, 25, 15}, {0, 0, 25, 1}},
          {{0, 16, 50, 15}, {25, 0, 25, 16}},
          {{0, 31, 75, 15}, {50, 0, 25, 31}},
          {{0, 31, 100, 29}, {50, 0, 50, 31}}}},
        {"RECTBACKCENTER 101 x 61 at 25, first frame",
         88,
         101,
         61,
         25,
         {{{0, 0, 101, 8}, {0, 7, 13, 46}, {0, 53, 101, 8}, {88, 7, 13, 46}}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const fxtest::handrun got = Render(r.effect, r.w, r.h, r.speed);
        ASSERT_EQ(got.setup, 0);
        ASSERT_GE(got.pieces.size(), r.frames.size());
        for (size_t f = 0; f < r.frames.size(); f++) EXPECT_EQ(got.pieces[f], r.frames[f]) << "frame " << f;
    }
}

// RECTCENTER on 101 x 61: the rectangles' outer bounds grow 25 x 17, 51 x 31, 75 x 47, 101 x 61
// (a centred side with an odd remainder grows by one), and the fifth frame sets done on the whole.
TEST(FxRenderers, CentredRectanglesKeepTheirCentre) {
    const fxtest::handrun got = Render(38, 101, 61, 25);
    ASSERT_EQ(got.pieces.size(), 5u);
    const std::array<int32_t, 2> sizes[] = {{25, 17}, {51, 31}, {75, 47}, {101, 61}, {101, 61}};
    for (size_t f = 0; f < 5; f++) {
        int32_t l = INT32_MAX, t = INT32_MAX, r = 0, b = 0;
        for (const piece &p : got.pieces[f])
            l = std::min(l, p[0]), t = std::min(t, p[1]), r = std::max(r, p[0] + p[2]),
            b = std::max(b, p[1] + p[3]);
        EXPECT_EQ(r - l, sizes[f][0]) << "frame " << f;
        EXPECT_EQ(b - t, sizes[f][1]) << "frame " << f;
        EXPECT_EQ(l, (101 - sizes[f][0] + (sizes[f][0] == 101 ? 0 : (101 - sizes[f][0]) % 2)) / 2)
            << "frame " << f;
    }
}

// Stripes of the random size draw r1 before r2, so a seeded run repeats; a parameter sets the size.
TEST(FxRenderers, RandomStripeSizeRepeatsWithTheSeed) {
    srand(77);
    const fxtest::handrun a = Render(0, 120, 40, 30);
    srand(77);
    const fxtest::handrun b = Render(0, 120, 40, 30);
    EXPECT_EQ(a.pieces, b.pieces);
    const fxtest::handrun sized = Render(0, 120, 40, 30, 5);
    ASSERT_FALSE(sized.pieces.empty());
    EXPECT_EQ(sized.pieces[0][0], (piece{0, 0, 30, 5}));
    EXPECT_EQ(sized.pieces[0][1], (piece{90, 5, 30, 5}));
}

bool MaskBit(bitmapinfo *mask, int32_t x, int32_t y) {
    return fxtest::PlaneAt(mask, x / 8, y) & (0x80 >> (x % 8));
}

TEST(FxMasks, TransparentPenMaskAndShapeGate) {
    bitmapinfo *pens = CreateChunkyBitmap(16, 2, 1);
    bitmapinfo *mask = CreateMaskBitmap(nullptr, 16, 2, 1, nullptr, 0);
    ASSERT_TRUE(pens && mask);
    FillPlaneRect(pens, 0, 0, 8, 2, 3); // pen 3 left, pen 0 (transparent) right
    ApplyMaskModeRect(mask, 12, 0, 1, 1, 0);
    // Mode 1 on a mask that was not cleared keeps the old set bits of transparent pixels.
    BuildTransparentPenMask(pens, 0, mask, 16, 2, 1);
    EXPECT_TRUE(MaskBit(mask, 0, 0));
    EXPECT_TRUE(MaskBit(mask, 7, 1));
    EXPECT_FALSE(MaskBit(mask, 8, 0));
    EXPECT_TRUE(MaskBit(mask, 12, 0));
    // Mode 0 narrows: the transparent pixels lose their bits.
    BuildTransparentPenMask(pens, 0, mask, 16, 2, 0);
    EXPECT_FALSE(MaskBit(mask, 12, 0));
    EXPECT_TRUE(MaskBit(mask, 3, 0));
    // A height of 0 writes nothing.
    BuildTransparentPenMask(pens, 3, mask, 16, 0, 0);
    EXPECT_TRUE(MaskBit(mask, 3, 0));

    bitmapinfo *full = CreateMaskBitmap(nullptr, 16, 2, 1, nullptr, 0);
    bitmapinfo *src = CreateAlphaBitmap(16, 2, 1, nullptr, 0);
    bitmapinfo *dst = CreateAlphaBitmap(16, 2, 1, nullptr, 0);
    ASSERT_TRUE(full && src && dst);
    ApplyMaskModeRect(full, 0, 0, 16, 2, 0);
    FillPlaneRect(src, 0, 0, 16, 2, 200);
    // With invert 1 an all-set mask yields zeros; with 0 the source alpha where the bits are set.
    ApplyShapeMaskToAlpha(full, dst, src, 16, 2, 1);
    EXPECT_EQ(fxtest::PlaneAt(dst, 5, 1), 0);
    ApplyShapeMaskToAlpha(mask, dst, src, 16, 2, 0);
    EXPECT_EQ(fxtest::PlaneAt(dst, 5, 1), 200);
    EXPECT_EQ(fxtest::PlaneAt(dst, 10, 1), 0);
    DeleteChunkyBitmap(pens);
    DeleteMaskBitmap(mask);
    DeleteMaskBitmap(full);
    DeleteAlphaBitmap(src);
    DeleteAlphaBitmap(dst);
}

} // namespace
