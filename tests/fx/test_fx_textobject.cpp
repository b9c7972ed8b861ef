// DisplayTextObjectFX with layers off and on: the text object comes through the effect to the
// place and the pixels that DisplayTextObject gives it; with layers on it is a shown text-object
// layer that the layer commands reach.
#include "fx/fx_fixture.h"
#include "text/fonts/fontfixtures.h"
#include "text/textlib/textlib.h"

namespace {

class FxTextObject : public FxTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        fonttest::UseTestFontconfig();
        FxTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitTextLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
    }
    void TearDown() override {
        FreeTextLibrary(L);
        FxTest::TearDown();
    }
    int CreateText(double id, const char *text) {
        return Call("CreateTextObject", [&](vmstateinfo *S) {
            vm_PushNumber(S, id);
            vm_PushString(S, text);
        });
    }
    // Display n of the scene's size showing BGPic 7 (the old picture too), layers as given, current.
    displayarrayinfo *OpenSecond(int n, bool layers) {
        EXPECT_EQ(Create(n, {{"width", double(fxtest::kWidth)},
                             {"height", double(fxtest::kHeight)},
                             {"bgpic", 7},
                             {"layers", layers ? 1.0 : 0.0}}),
                  0);
        EXPECT_EQ(WithId("OpenDisplay", n), 0);
        displayarrayinfo *second = Display(n);
        if (second) SetCurrentDisplay(second);
        return second;
    }
};

TEST_P(FxTextObject, EndsAsDisplayTextObjectShowsIt) {
    const bool layers = GetParam();
    OpenScene(layers);
    ASSERT_EQ(CreateText(1, "Kestrelle fx"), 0);
    MakeBGPic(7, fxtest::OldPixel);
    for (int32_t effect : {FX_HSTRIPES, FX_RECTCENTER, FX_CROSSFADE}) {
        SCOPED_TRACE(effect);
        SetCurrentDisplay(d);
        ASSERT_EQ(Fx("DisplayTextObjectFX", {1, 40, 60, double(effect), FXSPEED_FAST}), 0);
        // What the display shows: the composed window with layers on, its picture with layers off.
        const fxtest::frame shown = fxtest::ReadWindow(layers ? d->windowbitmap : d->bgpic->bitmaps.rgb);
        if (layers) {
            ASSERT_EQ(CountLayers(d->bgpic), 1);
            ksLayer *layer = GetLayerByIndex(d->bgpic, 1);
            ASSERT_NE(layer, nullptr);
            EXPECT_EQ(layer->type, KS_TYPE_TEXTOBJECT);
            EXPECT_FALSE(layer->hidden);
        }
        // The same text shown without an effect on a second display of the same picture.
        displayarrayinfo *second = OpenSecond(5, layers);
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(Fx("DisplayTextObject", {1, 40, 60}), 0);
        const fxtest::frame plain =
            fxtest::ReadWindow(layers ? second->windowbitmap : second->bgpic->bitmaps.rgb);
        EXPECT_NE(fxtest::Differences(plain, fxtest::Expected(fxtest::OldPixel)), 0u) << "no text drawn";
        EXPECT_EQ(fxtest::Differences(shown, plain), 0u);
        ASSERT_EQ(WithId("CloseDisplay", 5), 0);
        SetCurrentDisplay(d);
        // The next effect starts from the old picture again.
        if (layers) {
            ASSERT_EQ(Fx("RemoveLayer", {1}), 0);
        }
        if (!layers) {
            ASSERT_EQ(Fx("DisplayBGPic", {2}), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LayersOffAndOn, FxTextObject, ::testing::Bool());

} // namespace
