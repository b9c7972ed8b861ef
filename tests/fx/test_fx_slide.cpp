// The slide and card effects: steps, frame counts, the fills and pictures of chosen frames, the
// colour parameter and the card strips of the worked example.
#include "fx/fx_moves.h"

#include <gtest/gtest.h>

namespace {

using fxmoves::move;
using fxmoves::Render;

constexpr int32_t H = 48; // the height of the horizontal slides' targets

TEST(FxSlide, StepsAndFrameCounts) {
    fxmoves::ExpectCounts({
        {"SLIDELEFT on 640 columns, NORMALSPEED", {FX_SLIDELEFT, 640, H, FXSPEED_NORMAL}, 10, 128},
        {"SLIDETOP on 480 rows, FASTSPEED", {FX_SLIDETOP, 64, 480, FXSPEED_FAST}, 16, 60},
        {"SLIDERIGHT at 100 is cut to 30", {FX_SLIDERIGHT, 300, H, 100}, 30, 20},
        {"CARDTOP on 100 rows", {FX_CARDTOP, 100, 100, FXSPEED_NORMAL}, 1, 100},
        {"CARDTOP wider than high: the step from the width, the count from the height",
         {FX_CARDTOP, 600, 100, FXSPEED_NORMAL},
         10,
         10},
        {"CARDBOTTOM at the largest speed", {FX_CARDBOTTOM, 100, 100, INT32_MAX}, 30, 4},
    });
}

TEST(FxSlide, FillsAndPicturesOfTheFrames) {
    fxmoves::ExpectFrames({
        {"SLIDELEFT frame 1 fills columns 0-9 with black (parameter -1)",
         {FX_SLIDELEFT, 640, H, FXSPEED_NORMAL},
         1,
         {{FXPIC_FILL, 0, 0, 10, H, 0, 0}, {FXPIC_COVERED, 0, 0, 640, H, 10, 0}}},
        {"SLIDELEFT frame 64: the old picture at 640 is not drawn",
         {FX_SLIDELEFT, 640, H, FXSPEED_NORMAL},
         64,
         {{FXPIC_FILL, 0, 0, 10, H, 630, 0}}},
        {"SLIDELEFT frame 65: the new picture at 630",
         {FX_SLIDELEFT, 640, H, FXSPEED_NORMAL},
         65,
         {{FXPIC_NEW, 0, 0, 640, H, 630, 0}}},
        {"SLIDELEFT frame 128: the new picture in place",
         {FX_SLIDELEFT, 640, H, FXSPEED_NORMAL},
         128,
         {{FXPIC_NEW, 0, 0, 640, H, 0, 0}}},
        {"SLIDERIGHT frame 1 fills at the right edge in the colour given",
         {FX_SLIDERIGHT, 640, H, FXSPEED_NORMAL, 0xFF8000},
         1,
         {{FXPIC_FILL, 0xFF8000, 0, 10, H, 630, 0}, {FXPIC_COVERED, 0, 0, 640, H, -10, 0}}},
        {"SLIDEBOTTOM frame 2 fills the next rows from the bottom",
         {FX_SLIDEBOTTOM, 64, 480, FXSPEED_FAST},
         2,
         {{FXPIC_FILL, 0, 0, 64, 16, 0, 448}, {FXPIC_COVERED, 0, 0, 64, 480, 0, -32}}},
        // 110 columns at 30: the old picture was last drawn at 90; the new one comes in at 100, and
        // the old picture's piece between them gets the colour too.
        {"SLIDELEFT past the middle with a step that does not divide the width",
         {FX_SLIDELEFT, 110, H, 30},
         4,
         {{FXPIC_FILL, 0, 0, 20, H, 90, 0}, {FXPIC_NEW, 0, 0, 110, H, 100, 0}}},
        {"CARDTOP at 20: new rows 20-39 on top, old rows 0-79 below",
         {FX_CARDTOP, 100, 100, FXSPEED_NORMAL},
         20,
         {{FXPIC_NEW, 0, 20, 100, 20, 0, 0}, {FXPIC_COVERED, 0, 0, 100, 80, 0, 20}}},
        {"CARDTOP at 50: new rows 50-99, old rows 0-49",
         {FX_CARDTOP, 100, 100, FXSPEED_NORMAL},
         50,
         {{FXPIC_NEW, 0, 50, 100, 50, 0, 0}, {FXPIC_COVERED, 0, 0, 100, 50, 0, 50}}},
        {"CARDTOP at 80: new rows 20-99, old rows 60-79",
         {FX_CARDTOP, 100, 100, FXSPEED_NORMAL},
         80,
         {{FXPIC_NEW, 0, 20, 100, 80, 0, 0}, {FXPIC_COVERED, 0, 60, 100, 20, 0, 80}}},
        {"CARDTOP at 100: the new picture whole",
         {FX_CARDTOP, 100, 100, FXSPEED_NORMAL},
         100,
         {{FXPIC_NEW, 0, 0, 100, 100, 0, 0}}},
        {"CARDBOTTOM at 20: the old picture on top, rows 20-99; new rows 60-79 below",
         {FX_CARDBOTTOM, 100, 100, FXSPEED_NORMAL},
         20,
         {{FXPIC_COVERED, 0, 20, 100, 80, 0, 0}, {FXPIC_NEW, 0, 60, 100, 20, 0, 80}}},
        {"CARDBOTTOM at 80: the old picture on top, rows 20-39; new rows 0-79 below",
         {FX_CARDBOTTOM, 100, 100, FXSPEED_NORMAL},
         80,
         {{FXPIC_COVERED, 0, 20, 100, 20, 0, 0}, {FXPIC_NEW, 0, 0, 100, 80, 0, 20}}},
    });
}

// On pictures in pens the colour becomes the nearest pen: of the covered picture's palette while it
// leaves, of the new picture's while that comes in.
TEST(FxSlide, TheColourAsAPenOfThePictureOnShow) {
    uint32_t covered[256] = {}, fresh[256] = {};
    for (int i = 0; i < 256; i++) covered[i] = fresh[i] = 0xFFFFFF;
    covered[5] = 0xF00000; // the covered picture's nearest to red
    fresh[9] = 0xE01010;   // the new picture's
    fxmoves::request q{FX_SLIDELEFT, 110, H, 30, 0xFF0000};
    q.palette = fresh, q.oldpalette = covered, q.depth = 8;
    const fxmoves::recorded got = Render(q);
    // Frame 1 fills the strip the covered picture left; frame 4 (past the middle) the rest of it.
    ASSERT_GT(got.frames.size(), 4u);
    const std::vector<move> first = fxmoves::Of(got.frames[1], FXPIC_FILL),
                            second = fxmoves::Of(got.frames[4], FXPIC_FILL);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].sy, 5) << "the covered picture's pen";
    EXPECT_EQ(second[0].sy, 9) << "the new picture's pen";
    EXPECT_EQ(first[0].sx, 0xFF0000) << "the colour itself for RGB targets";
}

TEST(FxSlide, TheRandomParameterIsBlack) {
    EXPECT_EQ(Render({FX_SLIDETOP, 64, 64, 8}).parameter, 0);
    EXPECT_EQ(Render({FX_SLIDETOP, 64, 64, 8, 0x123456}).parameter, 0x123456);
}

} // namespace
