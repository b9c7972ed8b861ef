// Transitions on a palette display: the scene's two pictures as pen pictures of one palette, and
// every kind of renderer (slices, rectangles, the crossfade, the fades) brings the new picture's
// pens whole into the display's picture and its colours into the window.
#include "fx/fx_pens.h"

namespace {

using fxtest::PenOf;
using fxtest::PenPicture;

class FxPens : public FxTest, public ::testing::WithParamInterface<int32_t> {
protected:
    static void MakePenBGPic(int id, uint32_t (*pixel)(int32_t, int32_t)) {
        newbgpicinfo r{};
        r.width = r.rowlength = fxtest::kWidth;
        r.height = fxtest::kHeight;
        r.chunky = PenPicture(pixel);
        // The record takes over the palette.
        r.palette = fxtest::ScenePalette();
        ASSERT_NE(r.palette, nullptr);
        r.transparentpen = KS_NOPEN;
        r.depth = 3;
        ksidinfo bid{id, nullptr};
        bgpicarrayinfo *out = nullptr;
        ASSERT_EQ(NewBGPicRecord(&bid, &r, &out), 0);
    }
};

TEST_P(FxPens, APenPictureComesWhole) {
    const int32_t effect = GetParam();
    MakePenBGPic(12, fxtest::OldPixel);
    MakePenBGPic(13, fxtest::NewPixel);
    ASSERT_EQ(
        Create(1, {{"width", double(fxtest::kWidth)}, {"height", double(fxtest::kHeight)}, {"bgpic", 12}}),
        0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    d = Display(1);
    ASSERT_NE(d, nullptr);
    SetCurrentDisplay(d);
    ASSERT_EQ(Call("DisableVWait"), 0);
    ASSERT_EQ(Fx("DisplayTransitionFX", {13, double(effect), FXSPEED_FAST}), 0);
    ASSERT_NE(d->bgpic->bitmaps.chunky, nullptr);
    size_t wrong = 0;
    for (int32_t y = 0; y < fxtest::kHeight; y++)
        for (int32_t x = 0; x < fxtest::kWidth; x++)
            wrong += fxtest::PlaneAt(d->bgpic->bitmaps.chunky, x, y) != PenOf(fxtest::NewPixel(x, y));
    EXPECT_EQ(wrong, 0u) << "pens of the display's picture that are not the new picture's";
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u);
}

// A pen brush (a palette brush) shown through the effect over the old RGB picture, with layers
// off and on (a pen layer): it ends in the new picture's colours.
struct penbrushcase {
    int32_t effect;
    bool layers;
};

class FxPenBrush : public FxTest, public ::testing::WithParamInterface<penbrushcase> {};

TEST_P(FxPenBrush, EndsInItsColours) {
    const penbrushcase &c = GetParam();
    OpenScene(c.layers);
    ASSERT_EQ(fxtest::AddPenBrush(8), 0);
    ASSERT_EQ(Fx("DisplayBrushFX", {8, 0, 0, double(c.effect), FXSPEED_FAST}), 0);
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u);
    // Halfway through a fade the window shows neither picture: a pen layer fades too.
    if (IsFadeTypeFx(c.effect)) {
        const int32_t middle = std::max(1, fxtest::SeenFrameCount() / 2);
        ASSERT_TRUE(fxtest::Captured().count(middle));
        const fxtest::frame &half = fxtest::Captured()[middle];
        EXPECT_NE(fxtest::Differences(half, fxtest::Expected(fxtest::NewPixel)), 0u);
        EXPECT_NE(fxtest::Differences(half, fxtest::Expected(fxtest::OldPixel)), 0u);
        if (c.layers) {
            ksLayer *layer = GetLayerByIndex(d->bgpic, 1);
            ASSERT_NE(layer, nullptr);
            EXPECT_EQ(layer->transparency, 0u) << "the layer's own level comes back";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, FxPenBrush,
                         ::testing::Values(penbrushcase{FX_HSTRIPES, false}, penbrushcase{FX_HSTRIPES, true},
                                           penbrushcase{FX_RECTCENTER, true},
                                           penbrushcase{FX_CROSSFADE, false},
                                           penbrushcase{FX_CROSSFADE, true}, penbrushcase{FX_FADE, false},
                                           penbrushcase{FX_FADE, true}, penbrushcase{FX_BLEND, true}));

INSTANTIATE_TEST_SUITE_P(Renderers, FxPens,
                         ::testing::Values(FX_HSTRIPES, FX_VBLINDS8, FX_BARS, FX_RECTCENTER,
                                           FX_RECTBACKCENTER, FX_CROSSFADE, FX_FADE, FX_BLEND));

} // namespace
