// Anim playback on a display of SDL's driver with a fake clock: the waits between frames for each
// speed, the frames' own delays, asynchronous playback stepped by the graphics library and locking
// its anim, positions partly and wholly off the display, and a drawing target that refuses it.
#include "../../image/sprite_fixture.h"

#include "palette_args.h"

#include "display/refresh/bgpicselect.h"
#include "draw/graphics/graphicscmds.h"
#include "draw/palettes/palettelib.h"
#include "gfx/asyncdraw.h"
#include "gfx/kernels/planes.h"
#include "gfx/picture/gif.h"
#include "media/anims/animlib.h"
#include "media/anims/animplay.h"
#include "media/anims/anims.h"
#include "platform/tempdir.h"

namespace {

// The waits synchronous playback asked for, in milliseconds. Main thread only.
std::vector<uint32_t> g_animWaits;

const uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF};

class AnimPlay : public SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitAnimLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        SetAnimClock([]() { return g_fakeMicros / 1000; },
                     [](uint32_t ms) {
                         g_animWaits.push_back(ms);
                         g_fakeMicros += int64_t{ms} * 1000;
                     });
        g_animWaits.clear();
        OpenSpriteDisplay(200, 150);
        // Anim 1: three 20 x 10 frames of one colour each, cut from a brush.
        ASSERT_EQ(MakeBrush(9, 60, 10, {kColours[0], kColours[1], kColours[2]}), 0);
        ASSERT_EQ(Command("CreateAnim", {1, 9, 20, 10, 3, 3}), 0);
    }
    void TearDown() override {
        FreeAllAsyncDraws(L);
        SetAnimClock(nullptr, nullptr);
        FreeAnimLibrary(L);
        SpriteTest::TearDown();
    }
    int Play(std::vector<double> args) { return Command("PlayAnim", args); }
    // PlayAnim(id, x, y, {speed, times, async = true}): the async draw object.
    asyncdrawarrayinfo *PlayAsync(int id, int x, int y, int speed, int times) {
        const int err = Call("PlayAnim", [&](vmstateinfo *S) {
            vm_PushNumber(S, id), vm_PushNumber(S, x), vm_PushNumber(S, y);
            vm_NewTable(S);
            SetFieldInt(S, "speed", speed);
            SetFieldInt(S, "times", times);
            SetFieldInt(S, "async", 1);
        });
        if (err || results != 1) return nullptr;
        asyncdrawarrayinfo *o = nullptr;
        return FindAsyncDraw(ksidinfo{0, vm_ToUserdata(L, 1)}, &o) == 0 ? o : nullptr;
    }
    animarrayinfo *Anim(int number) {
        animarrayinfo *a = nullptr;
        return FindAnim(L, ksidinfo{number, nullptr}, &a, 0) == 0 ? a : nullptr;
    }
    uint32_t Picture(int x, int y) { return Pixel(d->bgcopyrgb, x, y) & 0xFFFFFF; }
};

TEST_F(AnimPlay, SpeedsWaitBetweenFrames) {
    const struct {
        int speed, times;
        std::vector<uint32_t> waits;
    } cases[] = {
        {5, 1, {100, 100, 100}},
        {0, 2, {}},
        {ANIMSPEED_NORMAL, 1, {60, 60, 60}},
        {ANIMSPEED_SLOW, 1, {160, 160, 160}},
        {ANIMSPEED_DEFAULT, 1, {}}, // frames cut from a brush have no delays
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.speed);
        g_animWaits.clear();
        ASSERT_EQ(Play({1, 10, 20, double(c.speed), double(c.times)}), 0);
        EXPECT_EQ(g_animWaits, c.waits);
        EXPECT_EQ(Picture(15, 25), kColours[2]); // the last frame stays
        EXPECT_EQ(Anim(1)->lockcount, 0u);
    }
}

TEST_F(AnimPlay, DefaultSpeedUsesTheFramesDelays) {
    TempDir dir;
    const std::string gif = dir / "delays.gif";
    gifwriterinfo *g = nullptr;
    ASSERT_EQ(BeginGifWriter(gif.c_str(), 4, 4, &g), 0);
    uint32_t palette[256] = {0x000000, 0xFFFFFF, 0xFF0000};
    for (uint32_t delay : {30u, 0u, 50u}) {
        bitmapinfo *pens = CreateChunkyBitmap(4, 4, 1);
        ASSERT_EQ(WriteGifFrame(g, pens, delay, palette, 2, -1, 0, 1), 0);
        DeleteChunkyBitmap(pens);
    }
    ASSERT_EQ(FinishGifWriter(g), 0);
    ASSERT_EQ(Call("LoadAnim",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 2);
                       vm_PushString(S, gif.c_str());
                   }),
              0);
    ASSERT_EQ(Play({2, 0, 0, ANIMSPEED_DEFAULT}), 0);
    EXPECT_EQ(g_animWaits, (std::vector<uint32_t>{30, 50}));
}

TEST_F(AnimPlay, AsynchronousPlaybackIsSteppedAndLocksItsAnim) {
    asyncdrawarrayinfo *o = PlayAsync(1, 10, 20, 5, 0);
    ASSERT_NE(o, nullptr);
    // Frame 1 at once, frame 2 after 100 ms and not before, and on and on: times 0 loops.
    const struct {
        int64_t advance;
        uint32_t shown;
    } steps[] = {{0, kColours[0]},   {50, kColours[0]}, {50, kColours[1]}, {100, kColours[2]},
                 {100, kColours[0]}, {99, kColours[0]}, {1, kColours[1]}};
    for (const auto &s : steps) {
        g_fakeMicros += s.advance * 1000;
        ASSERT_EQ(RunAsyncDrawFrame(L, o, 0), 0);
        EXPECT_EQ(Picture(15, 25), s.shown);
        EXPECT_EQ(o->done, 0u);
    }
    EXPECT_EQ(Command("FreeAnim", {1}), ERR_LOCKEDOBJ);
    EXPECT_EQ(Command("ModifyAnimFrames", {1, -1}), ERR_LOCKEDOBJ);
    ReleaseAsyncDraw(L, o, 0);
    EXPECT_EQ(Command("FreeAnim", {1}), 0);
}

TEST_F(AnimPlay, PositionsAndTargets) {
    // Half off the display: the visible half is drawn.
    ASSERT_EQ(Play({1, -10, 0}), 0);
    EXPECT_EQ(Picture(5, 5), kColours[2]);
    EXPECT_EQ(Picture(15, 5), 0x000040u);
    for (const auto &xy : std::vector<std::pair<int, int>>{{-20, 0}, {200, 0}, {0, 150}, {0, -10}}) {
        SCOPED_TRACE(xy.first);
        EXPECT_EQ(Play({1, double(xy.first), double(xy.second)}), ERR_WRONGUSAGE);
    }
    // Another brush as the drawing target.
    ASSERT_EQ(Command("SelectBrush", {9}), 0);
    EXPECT_EQ(Play({1, 0, 0}), ERR_SELECTBRUSH);
    ASSERT_EQ(EndSelectTarget(L, 0), 0);
    EXPECT_EQ(Play({1, 0, 0}), 0);
}

} // namespace

namespace {

TEST_F(AnimPlay, TransparentFramesShowTheBackgroundNotTheFrameBefore) {
    // Anim 2: an opaque red frame, then one whose left half is the transparent key (green); anim 3 the
    // same frames rotated by 90 degrees about their centre.
    ASSERT_EQ(MakeBrush(8, 40, 10, {0xFF0000, 0xFF0000, 0x00FF00, 0x0000FF}), 0);
    ASSERT_EQ(Command("SetBrushTransparency", {8, 0x00FF00}), 0);
    ASSERT_EQ(Command("CreateAnim", {2, 8, 20, 10, 2, 2}), 0);
    const uint32_t back = Picture(100, 100);
    ASSERT_NE(back, 0xFF0000u);
    ASSERT_EQ(Play({2, 100, 100, 0}), 0);
    EXPECT_EQ(Picture(102, 105), back);      // transparent in the last frame: the background
    EXPECT_EQ(Picture(115, 105), 0x0000FFu); // the last frame's opaque half
    ASSERT_EQ(Call("PlayAnim",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 2), vm_PushNumber(S, 20), vm_PushNumber(S, 100);
                       vm_NewTable(S);
                       SetFieldInt(S, "rotate", 90);
                       SetFieldNumber(S, "anchorx", 0.5);
                       SetFieldNumber(S, "anchory", 0.5);
                   }),
              0);
    // Rotated about the centre (20, 100): the transparent half is above or below it, never red.
    for (int y = 91; y <= 108; y++) EXPECT_NE(Picture(20, y), 0xFF0000u) << y;
    EXPECT_EQ(Anim(2)->lockcount, 0u);
}

} // namespace

namespace {

// A display showing a pen picture: frames in pens with a transparent pen leave the picture's pens
// where they are transparent, not the pens of the frame before.
TEST_F(AnimPlay, PenDisplaysGetTheirBackgroundBackUnderTransparentPens) {
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitPaletteLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
    ASSERT_EQ(Call("CreatePalette", [](vmstateinfo *S) { PushFourColourPalette(S, 1); }), 0);
    ASSERT_EQ(Call("CreateBGPic", [](vmstateinfo *S) { PushPenPicture(S, 2, 200, 150); }), 0);
    ASSERT_EQ(WithId("DisplayBGPic", 2), 0);
    ASSERT_NE(d->bgcopychunky, nullptr);
    // Anim 4: frame 1 all pen 1; frame 2 the transparent pen 0 on its left half, pen 3 on its right.
    ASSERT_EQ(Call("CreateBrush",
                   [](vmstateinfo *S) {
                       for (double v : {5.0, 40.0, 10.0}) vm_PushNumber(S, v);
                       PushTags(S, {{"palette", 1}});
                   }),
              0);
    brusharrayinfo *b = nullptr;
    ksidinfo brush{5, nullptr};
    ASSERT_EQ(FindBrush(L, &brush, &b, 0), 0);
    ASSERT_NE(b->pens, nullptr);
    FillPlaneRect(b->pens, 0, 0, 20, 10, 1);
    FillPlaneRect(b->pens, 20, 0, 10, 10, 0);
    FillPlaneRect(b->pens, 30, 0, 10, 10, 3);
    b->transparent = 0;
    ASSERT_EQ(Command("CreateAnim", {4, 5, 20, 10, 2, 2}), 0);
    ASSERT_EQ(Play({4, 100, 100, 0}), 0);
    const auto pen = [&](int x, int y) { return PenAt(d->bgcopychunky, x, y); };

    EXPECT_EQ(pen(102, 105), 2); // the picture's fill pen under the transparent half
    EXPECT_EQ(pen(115, 105), 3); // the last frame's opaque half
    EXPECT_EQ(pen(95, 105), 2);
    Run([](vmstateinfo *S) { FreePaletteLibrary(S); });
}

} // namespace
