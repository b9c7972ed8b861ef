// Zoom, flip-coin and crush on background pictures: steps and frame counts, the scaled old picture
// with its filled strips, the flattened coin and the crushed halves.
#include "fx/fx_sized_scene.h"
#include "fx/renderers/fxrenderers.h"
#include "platform/os/ksos.h"

namespace {

class FxZoom : public FxSizedTest {};

// Four flat quadrants, so that a scaled picture can be told apart by a few pixels.
uint32_t Quadrants(int32_t x, int32_t y) {
    static constexpr uint32_t colours[2][2] = {{0xC02020, 0x20C020}, {0x2020C0, 0xC0C020}};
    return colours[y >= 100][x >= 160];
}

TEST_F(FxZoom, StepsAndFrameCounts) {
    const countrow rows[] = {
        {"ZOOMIN 320 x 200, NORMALSPEED", FX_ZOOMIN, 320, 200, FXSPEED_NORMAL, 5, 128, 128, true},
        {"ZOOMOUT 320 x 200, FASTSPEED", FX_ZOOMOUT, 320, 200, FXSPEED_FAST, 10, 64, 64, true},
        {"ZOOMIN 100 x 160 (taller than wide)", FX_ZOOMIN, 100, 160, FXSPEED_NORMAL, 2, 160, 160, true},
        {"HFLIPCOIN 100 wide, FASTSPEED", FX_HFLIPCOIN, 100, 60, FXSPEED_FAST, 3, 67, 67, true},
        {"VLOWFLIPCOIN 60 high, SLOWSPEED", FX_VLOWFLIPCOIN, 100, 60, FXSPEED_SLOW, 1, 120, 120, true},
        {"CRUSHLEFT 120 wide, NORMALSPEED", FX_CRUSHLEFT, 120, 50, FXSPEED_NORMAL, 2, 60, 60, true},
        {"CRUSHBOTTOM 50 high at 7", FX_CRUSHBOTTOM, 120, 50, 7, 7, 8, 8, true},
        {"ZOOMIN at 2147483647: one frame", FX_ZOOMIN, 320, 200, 2147483647, 2147483647, 1, 1, true},
        {"CRUSHTOP at 2147483647: one frame", FX_CRUSHTOP, 120, 50, 2147483647, 2147483647, 1, 1, true},
        {"VFLIPCOIN at 2147483647: one frame", FX_VFLIPCOIN, 120, 50, 2147483647, 2147483647, 1, 1, true},
    };
    for (const countrow &r : rows) ExpectCounts(r);
}

TEST_F(FxZoom, ScaledFrames) {
    struct probe {
        int32_t x, y;
        uint32_t colour;
    };
    struct row {
        const char *what;
        int32_t effect, speed, parameter, frame;
        std::vector<probe> probes;
    };
    const uint32_t fill = 0x336699;
    const row rows[] = {
        // Frame 1: the old picture at 315 x 197 from (2, 1); the strips of one pixel into it filled.
        {"ZOOMIN frame 1",
         FX_ZOOMIN,
         FXSPEED_NORMAL,
         int32_t(fill),
         1,
         {{0, 50, fill},
          {2, 50, fill},
          {3, 50, 0xC02020},
          {315, 50, 0x20C020},
          {316, 50, fill},
          {319, 50, fill},
          {100, 0, fill},
          {100, 1, fill},
          {100, 2, 0xC02020},
          {100, 196, 0x2020C0},
          {100, 197, fill},
          {100, 199, fill}}},
        {"ZOOMIN half-way: one pixel of the old picture in the fill colour",
         FX_ZOOMIN,
         FXSPEED_NORMAL,
         int32_t(fill),
         64,
         {{0, 0, fill}, {150, 90, fill}, {170, 110, fill}, {319, 199, fill}}},
        // Half-way the rectangle is 1 x 1 at (159, 99): the top-left quadrant fills the window.
        {"ZOOMOUT half-way spreads one pixel over the whole",
         FX_ZOOMOUT,
         FXSPEED_NORMAL,
         -1,
         64,
         {{0, 0, 0xC02020}, {319, 0, 0xC02020}, {0, 199, 0xC02020}, {319, 199, 0xC02020}}},
        {"ZOOMOUT frame 1: the centre magnified",
         FX_ZOOMOUT,
         FXSPEED_NORMAL,
         -1,
         1,
         {{0, 0, 0xC02020}, {319, 0, 0x20C020}, {0, 199, 0x2020C0}, {319, 199, 0xC0C020}}},
        // HFLIPCOIN at FASTSPEED (step 10): frame 1 has the coin 310 wide at (5, 0), the black strips
        // reaching one pixel into it.
        {"HFLIPCOIN frame 1",
         FX_HFLIPCOIN,
         FXSPEED_FAST,
         -1,
         1,
         {{0, 10, 0x000000},
          {5, 10, 0x000000},
          {6, 10, 0xC02020},
          {313, 10, 0x20C020},
          {314, 10, 0x000000},
          {319, 10, 0x000000}}},
        {"CRUSHRIGHT frame 20: the new picture 100 wide at the right, the old one squeezed left",
         FX_CRUSHRIGHT,
         FXSPEED_NORMAL,
         -1,
         20,
         {{0, 0, 0xC02020}, {219, 0, 0x20C020}, {0, 199, 0x2020C0}, {220, 0, fxscene::Ramp(0, 0)}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        OpenSized(320, 200, false, Quadrants, fxscene::Ramp);
        fxscene::Keep() = {r.frame};
        ASSERT_EQ(ShowPicture(r.effect, r.speed, r.parameter), 0);
        const fxtest::frame &f = fxscene::Frames()[r.frame];
        ASSERT_EQ(f.size(), size_t(320 * 200));
        for (const probe &p : r.probes)
            EXPECT_EQ(f[size_t(p.y) * 320 + p.x], p.colour) << "at " << p.x << ", " << p.y;
    }
}

// The flip-coin on its last frame draws the new picture at its full width: 100, not 101.
TEST_F(FxZoom, LastCoinIsTheWholePicture) {
    OpenSized(100, 60, false, Quadrants, fxscene::Ramp);
    fxscene::Keep() = {66, 67};
    ASSERT_EQ(ShowPicture(FX_HFLIPCOIN, FXSPEED_FAST), 0);
    EXPECT_EQ(fxtest::Differences(fxscene::Frames()[67], fxscene::Expected(100, 60, fxscene::Ramp)), 0u);
    EXPECT_GT(fxtest::Differences(fxscene::Frames()[66], fxscene::Expected(100, 60, fxscene::Ramp)), 0u);
}

} // namespace

namespace {

// A scaled copy that cannot be made (a side beyond the largest bitmap) ends the frame with the
// allocation's error; nothing of the copy is left (the leak checker watches).
TEST(FxZoomRenderer, FailingScaledCopyEndsTheEffectWithItsError) {
    for (int32_t effect : {FX_ZOOMIN, FX_CRUSHLEFT, FX_HFLIPCOIN}) {
        SCOPED_TRACE(effect);
        transitionfxinfo ctx{};
        ctx.effect = effect, ctx.width = 40000, ctx.height = 2, ctx.speed = FXSPEED_NORMAL;
        ctx.parameter = -1, ctx.transpen = -1, ctx.noflush = 1;
        ctx.src = CreateRGBBitmap(2, 2, 0, nullptr);
        ctx.back = CreateRGBBitmap(2, 2, 0, nullptr);
        ASSERT_TRUE(ctx.src && ctx.back);
        const fxrendererinfo pair = GetFxRenderer(effect);
        ASSERT_NE(pair.renderer, nullptr);
        ctx.phase = FXPHASE_SETUP;
        ASSERT_EQ(pair.renderer(&ctx, nullptr), 0);
        ctx.phase = FXPHASE_NEXT;
        int done = 0;
        EXPECT_EQ(pair.renderer(&ctx, &done), ERR_BITMAP);
        ksos_FreeMem(ctx.priv);
        DeleteRGBBitmap(ctx.src);
        DeleteRGBBitmap(ctx.back);
    }
}

} // namespace
