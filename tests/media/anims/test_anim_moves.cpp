// MoveAnim on a real display (dummy video driver, fake clock): direct moves of memory and disk anims
// that change frames by the clock (a fixed anim speed or the anim's own delays), moves with layers on
// that make the anim a layer changing frames in place, the lock a move holds, and the refusals.
#include "../../image/sprite_fixture.h"
#include "palette_args.h"
#include "support/anim_builder.h"

#include "draw/palettes/palettelib.h"
#include "gfx/asyncdraw.h"
#include "gfx/drawmodes.h"
#include "gfx/kernels/planes.h"
#include "media/anims/animlib.h"
#include "media/anims/anims.h"
#include "platform/tempdir.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBackground = 0x000040;
// The frames of anim 1, 10 x 10 each, cut from brush 9.
const std::vector<uint32_t> kFrames = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};

class AnimMoves : public SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitPaletteLibrary(S) != 0 || InitAnimLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
    }
    void TearDown() override {
        FreeAllAsyncDraws(L);
        Run([](vmstateinfo *S) {
            FreeAnimLibrary(S);
            FreePaletteLibrary(S);
        });
        SpriteTest::TearDown();
    }
    // Anim 1: four 10 x 10 frames of kFrames.
    void MakeAnim() {
        ASSERT_EQ(MakeBrush(9, 40, 10, kFrames), 0);
        ASSERT_EQ(Command("CreateAnim", {1, 9, 10, 10, 4, 4}), 0);
    }
    // Brush id: 8 x 4 pens of a four-colour palette (palette 1).
    int MakePaletteBrush(int id) {
        if (int err = Call("CreatePalette", [](vmstateinfo *S) { PushFourColourPalette(S, 1); })) return err;
        return Call("CreateBrush", [&](vmstateinfo *S) {
            for (double a : {double(id), 8.0, 4.0}) vm_PushNumber(S, a);
            PushTags(S, {{"palette", 1}});
        });
    }
    int Move(const std::vector<double> &args, const std::vector<tagvalue> &options = {}) {
        return Call("MoveAnim", [&](vmstateinfo *S) {
            for (double a : args) vm_PushNumber(S, a);
            if (!options.empty()) PushTags(S, options);
        });
    }
    // Steps an async move to its end, 10 ms of the fake clock a step. After each step the window
    // shows, at the object's place, the frame that was current when the step began; returns the
    // clock times (ms) of the frame changes.
    std::vector<int64_t> StepThrough(asyncdrawarrayinfo *o, const std::vector<uint32_t> &colours) {
        auto *r = static_cast<moveobjectinfo *>(o->user);
        std::vector<int64_t> changes;
        for (int guard = 0; !o->done && guard < 1000; guard++) {
            const int32_t drawn = r->frameindex;
            g_fakeMicros += 10000;
            EXPECT_EQ(o->draw(o->user, &o->done), 0);
            if (!o->done) {
                EXPECT_EQ(PixelOf(d, r->x + 5, r->y + 5), colours[size_t(drawn)]) << r->x;
            }
            if (r->frameindex != drawn) changes.push_back(g_fakeMicros / 1000);
        }
        return changes;
    }
    static void ExpectSpacing(const std::vector<int64_t> &changes, const std::vector<int64_t> &gaps) {
        ASSERT_GE(changes.size(), gaps.size() + 1);
        for (size_t i = 0; i < gaps.size(); i++) {
            EXPECT_GE(changes[i + 1] - changes[i], gaps[i]) << i;
            EXPECT_LE(changes[i + 1] - changes[i], gaps[i] + 10) << i;
        }
    }
};

TEST_F(AnimMoves, ADirectMoveChangesFramesByTheClockAndLocksTheAnim) {
    OpenSpriteDisplay(300, 60);
    MakeAnim();
    ASSERT_EQ(Move({1, 0, 10, 200, 10}, {{"async", 1}, {"speed", 2}, {"animspeed", 5}}), 0);
    asyncdrawarrayinfo *o = AsyncResult();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Command("FreeAnim", {1}), ERR_LOCKEDOBJ);
    const std::vector<int64_t> changes = StepThrough(o, kFrames);
    // Anim speed 5: a new frame every 100 ms, whatever the steps.
    ExpectSpacing(changes, {100, 100, 100, 100});
    // The picture keeps the last frame at the destination; the trail is restored.
    const uint32_t there = PixelOf(d, 205, 15);
    EXPECT_NE(std::find(kFrames.begin(), kFrames.end(), there), kFrames.end());
    EXPECT_EQ(PixelOf(d, 5, 15), kBackground);
    EXPECT_EQ(PixelOf(d, 100, 15), kBackground);
    ReleaseAsyncDraw(L, o, 1);
    EXPECT_EQ(Command("FreeAnim", {1}), 0);
}

TEST_F(AnimMoves, DefaultSpeedFollowsTheFramesOwnDelays) {
    OpenSpriteDisplay(300, 60);
    MakeAnim();
    const int64_t delays[] = {50, 150, 80, 120};
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(Command("SetAnimFrameDelay", {1, double(i + 1), double(delays[i])}), 0);
    ASSERT_EQ(Move({1, 0, 0, 280, 0}, {{"async", 1}, {"speed", 1}, {"animspeed", -4}}), 0);
    asyncdrawarrayinfo *o = AsyncResult();
    ASSERT_NE(o, nullptr);
    const std::vector<int64_t> changes = StepThrough(o, kFrames);
    // The gap after a change to frame n is frame n's delay (the first change leaves frame 1).
    ExpectSpacing(changes, {150, 80, 120, 50, 150});
    ReleaseAsyncDraw(L, o, 1);
}

TEST_F(AnimMoves, ABlockingMoveEndsAtTheDestinationAndUnlocks) {
    OpenSpriteDisplay(200, 60);
    MakeAnim();
    ASSERT_EQ(Move({1, 0, 0, 100, 20, -2}), 0);
    const uint32_t there = Shown(105, 25);
    EXPECT_NE(std::find(kFrames.begin(), kFrames.end(), there), kFrames.end());
    EXPECT_EQ(Shown(5, 5), kBackground);
    EXPECT_EQ(PixelOf(d, 105, 25), there); // it stays in the picture
    EXPECT_EQ(Command("FreeAnim", {1}), 0);
}

TEST_F(AnimMoves, ADiskAnimIsDecodedFrameByFrame) {
    OpenSpriteDisplay(300, 60);
    TempDir dir;
    const std::vector<uint32_t> colours = {0x102030, 0x405060, 0x708090};
    const std::string file = dir / "moved.avi";
    TempDir::Write(file, animtest::SolidAvi(animtest::avilayout{}, colours));
    ASSERT_EQ(Call("OpenAnim",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 2);
                       vm_PushString(S, file.c_str());
                   }),
              0);
    ASSERT_EQ(Move({2, 0, 0, 250, 0}, {{"async", 1}, {"speed", 3}, {"animspeed", 3}}), 0);
    asyncdrawarrayinfo *o = AsyncResult();
    ASSERT_NE(o, nullptr);
    const std::vector<int64_t> changes = StepThrough(o, colours);
    ExpectSpacing(changes, {60, 60, 60});
    // Every decoded frame went with its change or the move's end (the sanitizer counts leaks).
    ReleaseAsyncDraw(L, o, 1);
    EXPECT_EQ(Command("CloseAnim", {2}), 0);
}

TEST_F(AnimMoves, WithLayersOnTheAnimBecomesALayerThatChangesFrames) {
    OpenSpriteDisplay(300, 60, true);
    MakeAnim();
    ASSERT_EQ(Move({1, 0, 10, 200, 10}, {{"async", 1}, {"speed", 2}, {"animspeed", 10}}), 0);
    asyncdrawarrayinfo *o = AsyncResult();
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(CountLayers(CurrentDrawTarget()), 1);
    ksLayer *layer = GetLayerByIndex(CurrentDrawTarget(), 1);
    ASSERT_EQ(layer->type, KS_TYPE_ANIM);
    std::vector<int64_t> changes;
    int32_t frame = layer->asset->frame;
    for (int guard = 0; !o->done && guard < 1000; guard++) {
        g_fakeMicros += 10000;
        ASSERT_EQ(o->draw(o->user, &o->done), 0);
        layer = GetLayerByIndex(CurrentDrawTarget(), 1);
        if (layer->asset->frame != frame) {
            changes.push_back(g_fakeMicros / 1000), frame = layer->asset->frame;
            EXPECT_EQ(Shown(layer->asset->x + 5, 15), kFrames[size_t(frame)]);
        }
    }
    // Anim speed 10: 200 ms a frame, not a frame a step.
    ExpectSpacing(changes, {200, 200, 200});
    EXPECT_EQ(layer->asset->x, 200);
    ReleaseAsyncDraw(L, o, 1);
    // The layer stays; a second move moves it instead of inserting another.
    ASSERT_EQ(Move({1, 200, 10, 250, 10, -2}), 0);
    EXPECT_EQ(CountLayers(CurrentDrawTarget()), 1);
    EXPECT_EQ(GetLayerByIndex(CurrentDrawTarget(), 1)->asset->x, 250);
}

TEST_F(AnimMoves, Refusals) {
    OpenSpriteDisplay(200, 60);
    MakeAnim();
    const struct {
        const char *what;
        std::vector<double> args;
        int error;
    } rows[] = {
        {"missing anim", {7, 0, 0, 50, 0}, ERR_FINDANIM},
        {"speed 0", {1, 0, 0, 50, 0, 0}, ERR_WRONGUSAGE},
        {"too many arguments", {1, 0, 0, 50, 0, -1, -1, 0, 0}, ERR_TOOMANYARGS},
        {"too few arguments", {1, 0, 0, 50}, ERR_MISSINGPARAMTR},
    };
    for (const auto &r : rows) EXPECT_EQ(Move(r.args), r.error) << r.what;
    EXPECT_EQ(Move({1, 0, 0, 0, 0}), 0); // nothing to do
    // No refused move left the anim locked.
    EXPECT_EQ(Command("FreeAnim", {1}), 0);
}

TEST_F(AnimMoves, PenFramesOnRgbAndPenPictures) {
    OpenSpriteDisplay(200, 60);
    // Anim 3: 4 x 4 frames of pen 0 (0x102030) of palette 1, depth 2.
    ASSERT_EQ(MakePaletteBrush(5), 0);
    ASSERT_EQ(Command("CreateAnim", {3, 5, 4, 4, 2, 2}), 0);
    // An RGB picture takes them in their colours.
    ASSERT_EQ(Move({3, 0, 0, 50, 0, -2}), 0);
    EXPECT_EQ(PixelOf(d, 52, 2), kFourColours[0]);
    // A pen picture of depth 2 (palette 1, fill pen 2); frame 1 made depth 4.
    ASSERT_EQ(Call("CreateBGPic", [](vmstateinfo *S) { PushPenPicture(S, 2, 200, 60); }), 0);
    ASSERT_EQ(WithId("DisplayBGPic", 2), 0);
    ASSERT_NE(d->bgcopychunky, nullptr);
    ASSERT_EQ(Command("SelectPalette", {KS_TYPE_ANIM, 3}), 0);
    ASSERT_EQ(Command("SetDepth", {4}), 0);
    const auto pen = [&](int x, int y) { return PenAt(d->bgcopychunky, x, y); };
    const struct {
        const char *what;
        int palettemode;
        int error;
    } modes[] = {
        {"pens kept: more pens than the picture has", PALETTEMODE_PEN, ERR_DEPTHMISMATCH},
        {"pens remapped to the picture's palette", PALETTEMODE_REMAP, 0},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.what);
        ASSERT_EQ(Command("SetPaletteMode", {double(m.palettemode)}), 0);
        EXPECT_EQ(Move({3, 0, 20, 50, 20, -2}), m.error);
        EXPECT_EQ(pen(52, 22), m.error ? 2 : 0);
        EXPECT_EQ(pen(2, 22), 2);
    }
    ASSERT_EQ(Command("SetPaletteMode", {double(PALETTEMODE_PEN)}), 0);
}

} // namespace
