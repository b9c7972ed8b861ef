// The "transitionfx" commands and the driver as a script reaches them: argument and option
// reading, the errors of each command, the effect resolution, the layer kinds, the asynchronous
// transitions and their end handling.
#include "core/events/eventinput.h"
#include "display/bgpic_fixture.h"
#include "fx/fx_fixture.h"
#include "fx/fxdriver.h"
#include "gfx/asyncdraw.h"
#include "gfx/drivers.h"

#include <set>

namespace {

// Runs script commands through Fx and Call on a freshly opened scene, then compares the returned
// error code, the recorded request, the captured frames, the layer list and the window with what
// is expected. The old and new pictures serve as the reference for whole-window comparisons. An
// asynchronous transition is started with the async option, its handle is fetched from the
// results, frames are stepped with it, and a finish or cancel command ends it; the handle is not
// used after that. Tests that loop over rows rebuild the fixture by hand, so no row inherits
// layers or requests from the one before.
class FxLibrary : public FxTest {
protected:
    // The async-draw object whose handle is the first result.
    asyncdrawarrayinfo *Handle() {
        // Null when the last command left no result, so a test checks the handle before relying on
        // it. The pointer comes back as userdata and goes in again as light userdata in the
        // helpers below.
        return results >= 1 ? static_cast<asyncdrawarrayinfo *>(vm_ToUserdata(L, 1)) : nullptr;
    }
    int LayerCount() { return CountLayers(d->bgpic); }
    ksLayer *Layer(int n) { return GetLayerByIndex(d->bgpic, n); }
    // A layer of brush 1 at x, y made by DisplayBrushFX (HSTRIPES, fast).
    void AddBrushLayer(int32_t x, int32_t y) {
        // An ASSERT in a void helper returns from the helper alone: the calling test goes on after
        // a failure here, which is why some tests check the layer count next.
        ASSERT_EQ(Fx("DisplayBrushFX", {1, double(x), double(y), 0, 100}), 0);
    }
    // Passes the handle without a frame number, which advances by one frame;
    // JumpingToAFrameEqualsSteppingThere passes a number as second argument instead. The result is
    // the command's error code, 0 on success.
    int StepAsync(asyncdrawarrayinfo *h) {
        return Call("AsyncDrawFrame", [h](vmstateinfo *S) { vm_PushLightUserdata(S, h); });
    }
    // The command name decides the outcome: FinishAsyncDraw jumps to the end state,
    // CancelAsyncDraw goes back to the state before the transition.
    int EndAsync(const char *command, asyncdrawarrayinfo *h) {
        return Call(command, [h](vmstateinfo *S) { vm_PushLightUserdata(S, h); });
    }
};

TEST_F(FxLibrary, ErrorsOfTheCommands) {
    struct row {
        const char *what;
        bool layers;
        const char *command;
        std::vector<double> args;
        std::vector<tagvalue> options;
        int expected;
    };
    // The type 1e12 does not fit in an int32_t, so the range has to be checked on the number as
    // the script gave it, before it is narrowed.
    const row rows[] = {
        {"type -1", false, "DisplayBrushFX", {1, 0, 0, -1}, {}, ERR_WRONGUSAGE},
        {"type 141", false, "DisplayBrushFX", {1, 0, 0, 141}, {}, ERR_WRONGUSAGE},
        {"type 1e12", false, "DisplayBrushFX", {1, 0, 0, 1e12}, {}, ERR_WRONGUSAGE},
        {"option type 141", false, "DisplayBrushFX", {1, 0, 0}, {{"type", 141}}, ERR_WRONGUSAGE},
        {"async background picture",
         false,
         "DisplayTransitionFX",
         {3},
         {{"type", 0}, {"async", 1}},
         ERR_WRONGUSAGE},
        {"part with layers while layers are off",
         false,
         "DisplayBGPicPartFX",
         {3, 0, 0, 10, 10},
         {{"type", 0}, {"layers", 1}},
         ERR_WRONGUSAGE},
        {"undo with layers off", false, "UndoFX", {KS_TYPE_BRUSH, 1}, {}, ERR_NOLAYERS},
        {"show a layer with layers off", false, "ShowLayerFX", {1, 0}, {}, ERR_NOLAYERS},
        {"a layer that is not there", true, "HideLayerFX", {5, 0}, {}, ERR_LAYERRANGE},
        {"undo of nothing", true, "UndoFX", {KS_TYPE_BRUSH, 1}, {}, ERR_FINDARRAY},
        {"a picture with alpha", false, "DisplayTransitionFX", {4, 0}, {}, ERR_WRONGUSAGE},
        {"a brush that is not there", false, "DisplayBrushFX", {9, 0, 0, 0}, {}, ERR_FINDBRUSH},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // GoogleTest calls SetUp once per test, not per row. The first pass takes down the fixture
        // the framework made, and the framework takes down the one left by the last pass.
        TearDown();
        SetUp();
        OpenScene(r.layers);
        // BGPic 4 is needed by the row for a picture with alpha; the other rows get it too, so all
        // of them start from the same scene.
        ASSERT_NE(MakeHalfAlphaBGPic(4, 0x112233), nullptr);
        EXPECT_EQ(Fx(r.command, r.args, r.options), r.expected);
        EXPECT_EQ(fxtest::FramesSeen(), 0) << "nothing was drawn";
    }
}

TEST_F(FxLibrary, OptionsWithOnlyATypeTakeTheDefaults) {
    OpenScene(false);
    ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0}, {{"type", FX_REVEALLEFT}}), 0);
    const transitionfxinfo &r = fxtest::LastRequest();
    EXPECT_EQ(r.effect, FX_REVEALLEFT);
    EXPECT_EQ(r.givenspeed, FXSPEED_NORMAL);
    EXPECT_EQ(r.parameter, FX_RANDOMPARAMETER);
}

TEST_F(FxLibrary, PictureParts) {
    // With no dx or dy the part lands at its own source position, 40, 30. The second row gives dx
    // alone: x becomes 300 while y still falls back to 30, so each coordinate has its own default.
    struct row {
        std::vector<tagvalue> options;
        int32_t x, y;
    };
    const row rows[] = {{{{"type", 0}}, 40, 30}, {{{"type", 0}, {"dx", 300}}, 300, 30}};
    for (const row &r : rows) {
        TearDown();
        SetUp();
        OpenScene(false);
        ASSERT_EQ(Fx("DisplayBGPicPartFX", {3, 40, 30, 100, 50}, r.options), 0);
        EXPECT_EQ(fxtest::LastRequest().x, r.x);
        EXPECT_EQ(fxtest::LastRequest().y, r.y);
        const fxtest::frame w = Window();
        // The part's corner lands where it was asked for: the picture's pixel at 40, 30 (the violet
        // column starts at x 60 of the picture).
        EXPECT_EQ(w[size_t(r.y) * fxtest::kWidth + size_t(r.x)], fxtest::NewPixel(40, 30));
        // Twenty columns into the part is source column 60, the first violet one. For x 40 that is
        // window column 60; for dx 300 it is column 320, which is read only if the window is that
        // wide, as the index would otherwise run into the next row.
        if (r.x + 20 < fxtest::kWidth) {
            EXPECT_EQ(w[size_t(r.y) * fxtest::kWidth + size_t(r.x) + 20], fxtest::NewPixel(60, 30));
        }
    }
    // The positional form takes dx and dy after the parameter.
    TearDown();
    SetUp();
    OpenScene(false);
    // After the five numbers of the part come the type 0 and two -1 in the places of speed and
    // parameter, so that 200 and 100 are the ninth and tenth arguments.
    ASSERT_EQ(Fx("DisplayBGPicPartFX", {3, 40, 30, 100, 50, 0, -1, -1, 200, 100}), 0);
    EXPECT_EQ(fxtest::LastRequest().x, 200);
    EXPECT_EQ(fxtest::LastRequest().y, 100);
}

TEST_F(FxLibrary, UndoTakesTheLevelCountedFromTheTop) {
    OpenScene(true);
    AddBrushLayer(0, 0);
    AddBrushLayer(10, 10);
    ASSERT_EQ(LayerCount(), 2);
    // Two layers exist, so level 3 reaches past the lowest one. The count of 1 after the next undo
    // also shows that this failed call removed nothing.
    EXPECT_EQ(Fx("UndoFX", {KS_TYPE_BRUSH, 1}, {{"type", 0}, {"undolevel", 3}}), ERR_FINDARRAY);
    ASSERT_EQ(Fx("UndoFX", {KS_TYPE_BRUSH, 1}, {{"type", 0}, {"undolevel", 2}, {"speed", 100}}), 0);
    ASSERT_EQ(LayerCount(), 1);
    // Level 1 is the top layer at 10, 10 and level 2 the one at 0, 0. Once the lower one is gone,
    // the layer at 10 moves down to index 1.
    EXPECT_EQ(Layer(1)->drawn->left, 10) << "the lower layer went";
}

TEST_F(FxLibrary, RandomEffects) {
    OpenScene(false);
    // A fixed seed for the drand48 family makes the run repeatable, so the check that 78 turns up
    // does not depend on luck. Argument 1 asks for the restricted choice, 0 for the full one.
    srand48(4242);
    std::set<int32_t> restricted, all;
    for (int i = 0; i < 3000; i++) {
        ASSERT_EQ(Fx("GetRandomFX", {1}), 0);
        restricted.insert(int32_t(Result()));
        ASSERT_EQ(Fx("GetRandomFX", {0}), 0);
        all.insert(int32_t(Result()));
    }
    // The sets hold each id once, so a wrong id is reported once and not for each time it was
    // drawn.
    for (int32_t id : restricted) {
        EXPECT_FALSE(IsBackgroundFx(id)) << id;
        EXPECT_NE(id, 113);
        EXPECT_NE(id, 140);
        EXPECT_GE(id, 0);
    }
    EXPECT_FALSE(all.count(113) || all.count(140));
    EXPECT_TRUE(all.count(78)) << "without the restriction the background effects come";
}

TEST_F(FxLibrary, EffectResolution) {
    struct row {
        const char *what;
        bool layers;
        const char *command;
        std::vector<double> args;
        int32_t effect;
        uint32_t reverse;
    };
    // Two kinds of replacement are covered. An effect meant for background pictures falls back to
    // HSTRIPES on a brush, with reverse 0. Hiding or removing a layer runs the opposite effect
    // with reverse 1, for example 39 becomes 89 and 89 becomes 39.
    const row rows[] = {
        {"PUSHLEFT on a brush runs HSTRIPES", false, "DisplayBrushFX", {1, 0, 0, 78, 100}, FX_HSTRIPES, 0},
        {"REVEALLEFT hiding runs REVEALRIGHT",
         true,
         "HideLayerFX",
         {1, FX_REVEALLEFT, 100},
         FX_REVEALRIGHT,
         1},
        {"RECTNORTH hiding runs RECTBACKNORTH", true, "HideLayerFX", {1, 39, 100}, 89, 1},
        {"RECTBACKNORTH hiding runs RECTNORTH", true, "RemoveLayerFX", {1, 89, 100}, 39, 1},
        {"VOPENCURTAIN hiding runs VCLOSECURTAIN", true, "HideLayerFX", {1, 24, 100}, 25, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        OpenScene(r.layers);
        // Making the layer is itself a transition and leaves its own request behind, so
        // LastRequest may be read only after the row's command has run.
        if (r.layers) AddBrushLayer(0, 0);
        ASSERT_EQ(Fx(r.command, r.args), 0);
        EXPECT_EQ(fxtest::LastRequest().effect, r.effect);
        EXPECT_EQ(fxtest::LastRequest().reverse, r.reverse);
    }
    // 113 has no name: it draws an effect at random.
    TearDown();
    SetUp();
    OpenScene(false);
    srand48(7);
    ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 113, 100}), 0);
    // The recorded request holds the effect that was drawn, not the 113 that was asked for. The
    // target is a brush, so the draw must also leave out the background effects.
    EXPECT_NE(fxtest::LastRequest().effect, 113);
    EXPECT_FALSE(IsBackgroundFx(fxtest::LastRequest().effect));
}

TEST_F(FxLibrary, HidingAndRemovingLayers) {
    OpenScene(true);
    AddBrushLayer(0, 0);
    ASSERT_EQ(Fx("HideLayerFX", {1, FX_RECTCENTER, 20}), 0);
    // Hiding keeps the layer in the list with its hidden flag set, which lets ShowLayerFX address
    // the same index next; RemoveLayerFX at the end takes it out of the list.
    ASSERT_EQ(LayerCount(), 1);
    EXPECT_TRUE(Layer(1)->hidden);
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::OldPixel)), 0u)
        << "the old picture again";
    ASSERT_EQ(Fx("ShowLayerFX", {1, FX_CROSSFADE, 60}), 0);
    EXPECT_FALSE(Layer(1)->hidden);
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u);
    ASSERT_EQ(Fx("RemoveLayerFX", {1, FX_FADE, 60, 0}), 0);
    EXPECT_EQ(LayerCount(), 0);
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::OldPixel)), 0u);
}

TEST_F(FxLibrary, TargetsThatRefuseTransitions) {
    OpenScene(false);
    // While the mask is selected, output goes to the mask and the transition is refused. EndSelect
    // has to come before the modal checks, or they would meet ERR_SELECTMASK instead.
    ASSERT_EQ(Call("SelectMask", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0) << "a mask for brush 1";
    EXPECT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 0}), ERR_SELECTMASK);
    ASSERT_EQ(Call("EndSelect"), 0);
    SetModalForbidden(1);
    EXPECT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 0}), ERR_FORBIDMODAL);
    EXPECT_EQ(Fx("DisplayBrushFX", {1, 0, 0}, {{"type", 0}, {"async", 1}}), 0) << "asynchronous ones run";
    SetModalForbidden(0);
    // SetModalForbidden is a direct call and not a script command, so the results still belong to
    // the asynchronous start above.
    asyncdrawarrayinfo *h = Handle();
    ASSERT_NE(h, nullptr);
    // The running transition keeps brush 1 locked. Freeing it works once FinishAsyncDraw has ended
    // the transition.
    EXPECT_EQ(Call("FreeBrush", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), ERR_LOCKEDOBJ);
    ASSERT_EQ(EndAsync("FinishAsyncDraw", h), 0);
    EXPECT_EQ(Call("FreeBrush", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0) << "the lock went with it";
}

TEST_F(FxLibrary, AsyncTransitionsOnLayers) {
    OpenScene(true);
    AddBrushLayer(0, 0);
    ASSERT_EQ(Call("HideLayer", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
    ASSERT_EQ(Fx("ShowLayerFX", {1}, {{"type", FX_REVEALLEFT}, {"speed", 31}, {"async", 1}}), 0);
    asyncdrawarrayinfo *h = Handle();
    ASSERT_NE(h, nullptr);
    // One layer carries one asynchronous transition at a time. The refused start must leave the
    // first one intact, since its handle is used on the next lines.
    EXPECT_EQ(Fx("ShowLayerFX", {1}, {{"type", 0}, {"async", 1}}), ERR_ALREADYASYNC);
    EXPECT_EQ(AsyncDrawControl(h, ADCTRL_FRAMECOUNT, 0), 10); // ceil(288 / 32) + 1
    for (int i = 0; i < 3; i++) ASSERT_EQ(StepAsync(h), 0);
    EXPECT_EQ(AsyncDrawControl(h, ADCTRL_CURRENTFRAME, 0), 3);
    // Cancelled: the layer is hidden again with its own images.
    ASSERT_EQ(EndAsync("CancelAsyncDraw", h), 0);
    EXPECT_TRUE(Layer(1)->hidden);
    // The work images hold the partly shown layer during the transition. After a cancel they must
    // be gone, or the layer would keep showing a half-finished state.
    EXPECT_FALSE(Layer(1)->drawn->work.rgb);
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::OldPixel)), 0u);
    // Finished early: shown whole.
    ASSERT_EQ(Fx("ShowLayerFX", {1}, {{"type", FX_REVEALLEFT}, {"speed", 31}, {"async", 1}}), 0);
    h = Handle();
    ASSERT_EQ(StepAsync(h), 0);
    ASSERT_EQ(EndAsync("FinishAsyncDraw", h), 0);
    EXPECT_FALSE(Layer(1)->hidden);
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u);
    // A removal finished early deletes the layer.
    ASSERT_EQ(Fx("RemoveLayerFX", {1}, {{"type", FX_REVEALLEFT}, {"async", 1}}), 0);
    h = Handle();
    ASSERT_EQ(StepAsync(h), 0);
    ASSERT_EQ(EndAsync("FinishAsyncDraw", h), 0);
    EXPECT_EQ(LayerCount(), 0);
}

// AsyncDrawFrame(h, n) shows what n frames in a row show.
TEST_F(FxLibrary, JumpingToAFrameEqualsSteppingThere) {
    fxtest::frame stepped, jumped;
    // The first pass steps six times, the second jumps straight to frame 6, each on a new scene
    // with the same layer, effect and speed.
    for (int jump = 0; jump < 2; jump++) {
        TearDown();
        SetUp();
        OpenScene(true);
        AddBrushLayer(0, 0);
        ASSERT_EQ(Call("HideLayer", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
        ASSERT_EQ(Fx("ShowLayerFX", {1}, {{"type", FX_RECTCENTER}, {"speed", 20}, {"async", 1}}), 0);
        asyncdrawarrayinfo *h = Handle();
        if (jump) {
            ASSERT_EQ(Call("AsyncDrawFrame",
                           [h](vmstateinfo *S) {
                               vm_PushLightUserdata(S, h);
                               vm_PushNumber(S, 6);
                           }),
                      0);
        } else {
            for (int i = 0; i < 6; i++) ASSERT_EQ(StepAsync(h), 0);
        }
        EXPECT_EQ(AsyncDrawControl(h, ADCTRL_CURRENTFRAME, 0), 6);
        (jump ? jumped : stepped) = Window();
        ASSERT_EQ(EndAsync("CancelAsyncDraw", h), 0);
    }
    EXPECT_EQ(fxtest::Differences(stepped, jumped), 0u);
    // Two equal frames would prove little if both were the start or the end picture, so the frame
    // must also differ from the old and the new one.
    EXPECT_GT(fxtest::Differences(stepped, fxtest::Expected(fxtest::OldPixel)), 0u);
    EXPECT_GT(fxtest::Differences(stepped, fxtest::Expected(fxtest::NewPixel)), 0u);
}

} // namespace

namespace {

TEST_F(FxLibrary, LevelsOfTheFades) {
    struct row {
        int32_t effect, speed;
        std::vector<int32_t> levels; // fadelevel after each frame (layer mode)
    };
    // The level rises by 120 a frame; the third step would reach 360 and stops at 255, so three
    // frames are enough.
    const row rows[] = {{FX_CROSSFADE, 255, {120, 240, 255}}};
    for (const row &r : rows) {
        OpenScene(true);
        std::vector<int32_t> seen;
        // The observer lambda captures nothing and reaches the list through this static pointer.
        // It points at a local of the loop body, so the observer must not run once that pass has
        // ended.
        static std::vector<int32_t> *levels;
        levels = &seen;
        SetFxFrameObserver([](transitionfxinfo *ctx) { levels->push_back(ctx->fadelevel); });
        ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, double(r.effect), double(r.speed)}), 0);
        EXPECT_EQ(seen, r.levels);
        EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u);
    }
    // BLEND's first frame is the new picture tinted by the step toward the colour.
    TearDown();
    SetUp();
    OpenScene(false);
    fxtest::Wanted() = {1};
    ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, FX_BLEND, 10, 0x203040}), 0);
    // 0x20A040 moved toward 0x203040 by 10 / 256: green 160 + floor(-112 * 10 / 256) = 155.
    EXPECT_EQ(fxtest::Captured()[1][0], 0x209B40u);
}

// Redrawing the current frame of an asynchronous transition copies the stored progress back into
// the layer instead of replaying the frames.
TEST_F(FxLibrary, RedrawingTheCurrentFrameRestoresTheProgress) {
    OpenScene(true);
    bitmapinfo *alpha = CreateAlphaBitmap(60, 40, 0, nullptr, 0);
    // A fully opaque brush makes the progress readable from the alpha: 255 where the reveal has
    // passed and 0 where it has not.
    FillPlaneRect(alpha, 0, 0, 60, 40, 255);
    bitmapinfo *rgb = CreateRGBBitmap(60, 40, 0, nullptr);
    FillRGBRect(rgb, 0, 0, 60, 40, 0xFFD02020u);
    MakeBrush(7, rgb, alpha);
    ASSERT_EQ(Fx("DisplayBrushFX", {7, 10, 10}, {{"type", FX_REVEALLEFT}, {"speed", 9}, {"async", 1}}), 0);
    asyncdrawarrayinfo *h = Handle();
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 3; i++) ASSERT_EQ(StepAsync(h), 0);
    ksLayer *layer = Layer(1);
    bitmapinfo *shown = layer->drawn->work.alpha;
    ASSERT_NE(shown, nullptr);
    // After three frames the reveal has passed column 5 but not column 55, so the two samples lie
    // on either side of its edge.
    const uint8_t in = fxtest::PlaneAt(shown, 5, 5), out = fxtest::PlaneAt(shown, 55, 5);
    EXPECT_EQ(in, 255);
    EXPECT_EQ(out, 0);
    // 77 is neither of the two expected values, so both checks below fail unless the redraw really
    // writes the plane again.
    FillPlaneRect(shown, 0, 0, 60, 40, 77);
    int32_t frame = 3;
    // The frame number travels as a pointer cast to an integer, so the variable must live through
    // the call. It equals the current frame, 3, which selects the restore and not a replay.
    EXPECT_EQ(AsyncDrawControl(h, ADCTRL_DRAWFRAME, reinterpret_cast<intptr_t>(&frame)), 0);
    EXPECT_EQ(fxtest::PlaneAt(layer->drawn->work.alpha, 5, 5), in);
    EXPECT_EQ(fxtest::PlaneAt(layer->drawn->work.alpha, 55, 5), out);
    ASSERT_EQ(EndAsync("CancelAsyncDraw", h), 0);
}

// A piece at a negative source position is dropped by the layer blit; the plain copy clips it.
TEST_F(FxLibrary, NegativeSourcePositions) {
    OpenScene(true);
    AddBrushLayer(0, 0);
    // The context is filled by hand with just the layer, the size and the source, so the blit is
    // tested without a running transition.
    transitionfxinfo ctx{};
    ctx.layer = Layer(1);
    ctx.width = 40, ctx.height = 20;
    ctx.src = CreateRGBBitmap(40, 20, 0, nullptr);
    FillRGBRect(ctx.src, 0, 0, 40, 20, 0xFF112233u);
    // A reference to the layer's own work images: the bitmaps made here belong to the live layer
    // until DeleteBitmapSet takes them out at the end.
    bitmapset &img = ctx.layer->drawn->work;
    img.rgb = CreateRGBBitmap(40, 20, 0, nullptr);
    img.mask = CreateMaskBitmap(img.rgb, 40, 20, 1, nullptr, 0);
    // Black marks what no copy has touched: it reads back as 0, while copied pixels read as
    // 0x112233.
    FillRGBRect(img.rgb, 0, 0, 40, 20, 0xFF000000u);
    BlitToFxLayer(&ctx, -5, 0, 0, 0, 10, 10, FXLAYER_NOSHOW);
    EXPECT_EQ(BGPicTest::Pixel(img.rgb, 2, 2), 0u) << "dropped";
    // Ten columns from source x -5: the first five have no source and leave target columns 0 to 4
    // alone, and source columns 0 to 4 land in 5 to 9. Column 5 is the first one written, and
    // column 7 comes from source column 2.
    ClipCopyRect(ctx.src, nullptr, -5, 0, img.rgb, nullptr, 0, 0, 10, 10, 40, 20, 40, 20);
    EXPECT_EQ(BGPicTest::Pixel(img.rgb, 2, 2), 0u) << "the first 5 columns are cut off";
    EXPECT_EQ(BGPicTest::Pixel(img.rgb, 7, 2), 0x112233u) << "and the rest moved by them";
    EXPECT_EQ(BGPicTest::Pixel(img.rgb, 5, 2), 0x112233u);
    DeleteBitmapSet(&img);
    DeleteRGBBitmap(ctx.src);
}

} // namespace

namespace {

// A stop asked for through the event poll (a user abort) ends a background picture's transition at
// once, with the new picture whole on the display and in its own pixels.
TEST_F(FxLibrary, AStopShowsTheNewPictureWhole) {
    OpenScene(false);
    SetFxFrameObserver([](transitionfxinfo *ctx) {
        // This observer takes the place of the one set before, so it must pass each frame on to
        // Observe itself, or FramesSeen would not count.
        fxtest::Observe(ctx);
        if (ctx->frame == 3) vm_SetUserAbort(1);
    });
    const int result = Fx("DisplayTransitionFX", {3, FX_REVEALLEFT, 10});
    // The abort flag is global and would stop later transitions as well. The result is kept in a
    // variable and checked afterwards, so the flag is cleared even when the command failed.
    vm_SetUserAbort(0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fxtest::FramesSeen(), 3) << "no frame after the stop";
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u);
    // The window alone would not show whether the picture's own bitmap was left half drawn, so
    // BGPic 3 is compared as well.
    EXPECT_EQ(
        fxtest::Differences(fxtest::ReadWindow(BGPic(3)->bitmaps.rgb), fxtest::Expected(fxtest::NewPixel)),
        0u);
}

} // namespace
