// Scroll transitions of whole pictures: a background picture scrolled in on a display with layers
// on shows its layers over it in every frame; a layer standing in for a background picture
// ("bgpicemu") takes the picture again when it changes while it scrolls in; where the layer is
// placed back at the end.
#include "display/sprites/moveobject.h"
#include "fx/fx_fixture.h"

namespace {

constexpr uint32_t kRenewed = 0xFFFF00u;

// What the move request of the running scroll held at the last frame.
struct moveseen {
    uint32_t blitflags = 0xEEEEEEEEu, fulltarget = 0xEEEEEEEEu;
};
moveseen g_seen; // main thread

class FxScrollPicture : public FxTest {
protected:
    void SetUp() override {
        FxTest::SetUp();
        g_seen = moveseen{};
        SetFxFrameObserver([](transitionfxinfo *ctx) {
            fxtest::Observe(ctx);
            if (const auto *r =
                    ctx->effect >= 47 && ctx->effect <= 54 ? FxPrivate<moveobjectinfo>(ctx) : nullptr)
                g_seen = moveseen{r->blitflags, r->fulltarget};
        });
    }
};

// SCROLLLEFT of BGPic 3 at 40 pixels a step: with layers on the move request asks for the
// display's picture itself (the layers of the picture go over it), with layers off it carries no
// extra flag; either way each frame shows the new picture where it has come in and the old one
// beside it, and the untrimmed picture is not placed by a drawn state.
TEST_F(FxScrollPicture, ABackgroundPictureScrollsIntoTheDisplaysPicture) {
    struct row {
        bool layers;
        uint32_t blitflags;
    };
    for (const row &c : {row{false, 0u}, row{true, 64u}}) {
        SCOPED_TRACE(c.layers ? "layers on" : "layers off");
        TearDown();
        SetUp();
        OpenScene(c.layers);
        fxtest::Wanted() = {1, 2, 3, 4};
        ASSERT_EQ(Fx("DisplayTransitionFX", {3, 47, 40}), 0);
        EXPECT_EQ(g_seen.blitflags, c.blitflags);
        EXPECT_EQ(g_seen.fulltarget, 0u);
        ASSERT_EQ(fxtest::Captured().size(), 4u);
        for (const auto &[n, f] : fxtest::Captured()) {
            SCOPED_TRACE(n);
            ASSERT_EQ(f.size(), size_t(fxtest::kWidth) * fxtest::kHeight);
            const int32_t x = 5 + fxtest::kWidth - 40 * n;
            EXPECT_EQ(f[size_t(100) * fxtest::kWidth + 5], fxtest::NewPixel(x, 100)) << "come in";
            EXPECT_EQ(f[size_t(100) * fxtest::kWidth + 315], fxtest::OldPixel(315, 100)) << "not reached yet";
        }
        EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u);
    }
}

// Layer 1 (brush 1) scrolls in from the left standing in for BGPic 3. When BGPic 3 is changed
// half-way, the next frame shows the changed picture on the layer where it stands then; cancelled,
// the layer is back at its place.
TEST_F(FxScrollPicture, AStandInLayerTakesAChangedPictureWhileItScrolls) {
    OpenScene(true);
    ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 0, 100}), 0);
    ASSERT_EQ(Call("HideLayer", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
    ASSERT_EQ(
        Fx("ShowLayerFX", {1}, {{"type", 47}, {"speed", 40}, {"async", 1}, {"bgpicemu", 1}, {"bgpic", 3}}),
        0);
    asyncdrawarrayinfo *h = AsyncHandle();
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 3; i++) ASSERT_EQ(StepDraw(h), 0);
    ksLayer *layer = GetLayerByIndex(d->bgpic, 1);
    ASSERT_NE(layer, nullptr);
    bgpicarrayinfo *emulated = nullptr;
    ASSERT_EQ(FindBGPic(L, ksidinfo{3, nullptr}, &emulated, 0), 0);
    FillRGBRect(emulated->bitmaps.rgb, 0, 0, fxtest::kWidth, fxtest::kHeight, 0xFF000000u | kRenewed);
    emulated->needsrefresh = 1;
    ASSERT_EQ(StepDraw(h), 0);
    EXPECT_EQ(emulated->needsrefresh, 0u);
    const int32_t right = layer->drawn->left + fxtest::kWidth;
    ASSERT_GT(right, 10) << "the layer has come in";
    ASSERT_LT(right, fxtest::kWidth) << "and not yet arrived";
    const fxtest::frame w = Window();
    EXPECT_TRUE(fxtest::WritePng(w, testfiles::Output("fx_scroll_standin.png")));
    EXPECT_EQ(w[size_t(100) * fxtest::kWidth + right - 5], kRenewed) << "the layer's right edge";
    EXPECT_EQ(w[size_t(100) * fxtest::kWidth + 2], kRenewed);
    EXPECT_EQ(w[size_t(100) * fxtest::kWidth + right + 5], fxtest::OldPixel(right + 5, 100)) << "beside it";
    ASSERT_EQ(CancelDraw(h), 0);
    EXPECT_EQ(layer->asset->x, 0);
    EXPECT_EQ(layer->asset->y, 0);
}

// Layer 1 is replaced by a new node of the same picture (as a layer rendered anew in place) while
// it scrolls in: the motion goes on with the new node (ASan: never with the freed one) and ends at
// its place; a stand-in layer shows the picture it stands for on the new node.
TEST_F(FxScrollPicture, TheMotionFollowsAReplacedLayer) {
    for (bool standin : {false, true}) {
        SCOPED_TRACE(standin ? "bgpicemu" : "plain");
        TearDown();
        SetUp();
        OpenScene(true);
        ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 0, 100}), 0);
        ASSERT_EQ(Call("HideLayer", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
        std::vector<tagvalue> options = {{"type", 48}, {"speed", 40}, {"async", 1}};
        if (standin) options.insert(options.end(), {{"bgpicemu", 1}, {"bgpic", 3}});
        ASSERT_EQ(Fx("ShowLayerFX", {1}, options), 0);
        asyncdrawarrayinfo *h = AsyncHandle();
        ASSERT_NE(h, nullptr);
        for (int i = 0; i < 2; i++) ASSERT_EQ(StepDraw(h), 0);
        bgpicarrayinfo *emulated = nullptr;
        ASSERT_EQ(FindBGPic(L, ksidinfo{3, nullptr}, &emulated, 0), 0);
        FillRGBRect(emulated->bitmaps.rgb, 0, 0, fxtest::kWidth, fxtest::kHeight, 0xFF000000u | kRenewed);

        ksLayer *old = GetLayerByIndex(d->bgpic, 1);
        ASSERT_NE(old, nullptr);
        const ksidinfo source = old->source;
        newlayerinfo r{};
        r.type = old->type;
        r.source = &source;
        r.x = old->asset->x, r.y = old->asset->y;
        r.imagex = old->asset->anchoredleft, r.imagey = old->asset->anchoredtop;
        r.width = fxtest::kWidth, r.height = fxtest::kHeight;
        r.bitmaps.rgb = fxtest::Picture(fxtest::NewPixel);
        r.insertpos = GetLayerIndex(old);
        r.flags = LAYERF_REPLACE | LAYERF_KEEPPOSITIONS | LAYERF_QUIET;
        r.key = -1;
        ksLayer *fresh = nullptr;
        ASSERT_EQ(CreateLayerItem(L, &r, &fresh), 0);
        ASSERT_NE(fresh, nullptr);
        ASSERT_EQ(GetLayerByIndex(d->bgpic, 1), fresh);
        ASSERT_EQ(StepDraw(h), 0);
        // SCROLLRIGHT comes in from the right.
        const int32_t left = fresh->drawn->left;
        ASSERT_GT(left, 10);
        ASSERT_LT(left, fxtest::kWidth - 10);
        const fxtest::frame w = Window();
        EXPECT_EQ(w[size_t(100) * fxtest::kWidth + left + 5], standin ? kRenewed : fxtest::NewPixel(5, 100))
            << "the layer's left edge";
        EXPECT_EQ(w[size_t(100) * fxtest::kWidth + left - 5], fxtest::OldPixel(left - 5, 100));
        // AsyncDrawFrame answers 1 once the draw is finished (and the handle gone).
        bool finished = false;
        for (int i = 0; i < 100 && !finished; i++) {
            ASSERT_EQ(StepDraw(h), 0);
            finished = results >= 1 && vm_ToNumber(L, 1) == 1;
        }
        ASSERT_TRUE(finished);
        EXPECT_EQ(fresh->drawn->left, 0);
        EXPECT_EQ(fresh->asset->x, 0);
        EXPECT_FALSE(fresh->hidden);
        EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u);
    }
}

} // namespace
