// A display whose size changes while a synchronous transition of an object runs with layers on
// (the user sized the window): the transition is dropped with its half-made layer and runs anew at
// the new size, so that it ends with one whole layer.
#include "display/displaysize.h"
#include "fx/fx_fixture.h"

namespace {

// The sizes the display had at each frame the observer saw.
std::vector<int32_t> &Widths() {
    static std::vector<int32_t> widths;
    return widths;
}

TEST_F(FxTest, AWindowResizedDuringABrushTransitionRestartsIt) {
    OpenScene(true);
    MakeBrush(4, fxtest::Picture(fxtest::OldPixel), nullptr);
    Widths().clear();
    fxtest::Wanted() = {-1}; // no captures: they are of the scene's size
    SetFxFrameObserver([](transitionfxinfo *ctx) {
        fxtest::Observe(ctx);
        Widths().push_back(ctx->bgwidth);
        if (fxtest::FramesSeen() == 3 && ctx->display) {
            EXPECT_EQ(ResizeDisplay(ctx->state, ctx->display, KS_KEEPPOSITION, KS_KEEPPOSITION, 200, 150, 0,
                                    0, 0, RESIZE_USER),
                      0);
        }
    });
    ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, FX_HSTRIPES, 10}), 0);
    ASSERT_GE(Widths().size(), 4u);
    EXPECT_EQ(Widths().front(), fxtest::kWidth);
    EXPECT_EQ(Widths().back(), d->bgpic->width) << "the last frames ran at the new size";
    EXPECT_NE(d->bgpic->width, fxtest::kWidth) << "the display did not change its size";
    // The first run was dropped: one layer, shown whole.
    ASSERT_EQ(CountLayers(d->bgpic), 1);
    ksLayer *layer = GetLayerByIndex(d->bgpic, 1);
    ASSERT_NE(layer, nullptr);
    EXPECT_FALSE(layer->hidden);
    EXPECT_EQ(fxtest::LastRequest().frame, fxtest::LastRequest().framecount);
}

} // namespace
