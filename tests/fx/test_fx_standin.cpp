// A layer that stands in for a background picture ("bgpicemu") where the display is not the plain
// one: on a display that scales its layers the emulated picture is shown at the display's scale, so
// a renewed picture covers the whole scaled layer; on a palette display a pen layer takes a renewed
// pen picture with its pens and colours.
#include "fx/fx_fixture.h"
#include "fx/fx_pens.h"

namespace {

// 0xRRGGBB of an RGB bitmap's pixel; 0xEEEEEEEE when it cannot be read.
uint32_t PixelAt(bitmapinfo *b, int32_t x, int32_t y) {
    bitmaplockinfo lock{};
    if (!b || x < 0 || y < 0 || x >= int32_t(b->width) || y >= int32_t(b->height) ||
        !LockBitmapPixels(b, LOCKF_READONLY, &lock))
        return 0xEEEEEEEEu;
    const uint32_t v =
        reinterpret_cast<const uint32_t *>(lock.pixels)[size_t(y) * lock.rowlength + x] & 0xFFFFFF;
    UnlockBitmapPixels(&lock);
    return v;
}

constexpr uint32_t kRenewed = 0xFFFF00u;

class FxStandIn : public FxTest {
protected:
    int HideLayer1() {
        return Call("HideLayer", [](vmstateinfo *S) { vm_PushNumber(S, 1); });
    }
    // An async ShowLayerFX of layer 1 standing in for BGPic `picture`.
    int StandIn(int32_t effect, double speed, double picture) {
        return Fx(
            "ShowLayerFX", {1},
            {{"type", double(effect)}, {"speed", speed}, {"async", 1}, {"bgpicemu", 1}, {"bgpic", picture}});
    }
    bgpicarrayinfo *Picture(int id) {
        bgpicarrayinfo *pic = nullptr;
        return FindBGPic(L, ksidinfo{id, nullptr}, &pic, 0) == 0 ? pic : nullptr;
    }
};

// The display draws its 320x240 picture and layers at twice the size. Layer 1 shows brush 1 and
// stands in for BGPic 3 (320x240): BGPic 3 is shown at 640x480 for the effect, the display's own
// factors stay 2, and when BGPic 3 is changed, the next frames draw it over the whole scaled layer.
TEST_F(FxStandIn, OnADisplayThatScalesItsLayersThePictureIsScaledToIt) {
    OpenScene(
        true,
        {{"scalemode", 2}, {"scalewidth", 2.0 * fxtest::kWidth}, {"scaleheight", 2.0 * fxtest::kHeight}});
    ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 0, 100}), 0);
    ASSERT_EQ(HideLayer1(), 0);
    bgpicarrayinfo *emulated = Picture(3);
    ASSERT_NE(emulated, nullptr);
    EXPECT_EQ(emulated->shownwidth, fxtest::kWidth);

    ASSERT_EQ(StandIn(FX_PUSHLEFT, 40, 3), 0);
    asyncdrawarrayinfo *h = AsyncHandle();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(emulated->shownwidth, 2 * fxtest::kWidth);
    EXPECT_EQ(emulated->shownheight, 2 * fxtest::kHeight);
    EXPECT_EQ(emulated->width, fxtest::kWidth) << "the script's size stays";
    EXPECT_EQ(d->scalex, 2.0);
    EXPECT_EQ(d->scaley, 2.0);
    ASSERT_EQ(StepDraw(h), 0);
    const transitionfxinfo &r = fxtest::LastRequest();
    ASSERT_EQ(r.width, 2 * fxtest::kWidth) << "the layer is drawn at the display's scale";
    EXPECT_EQ(r.emuwidth, 2 * fxtest::kWidth);
    EXPECT_EQ(r.emuheight, 2 * fxtest::kHeight);

    FillRGBRect(emulated->bitmaps.rgb, 0, 0, emulated->shownwidth, emulated->shownheight,
                0xFF000000u | kRenewed);
    emulated->needsrefresh = 1;
    ASSERT_EQ(StepDraw(h), 0);
    EXPECT_EQ(emulated->needsrefresh, 0u);
    const transitionfxinfo &now = fxtest::LastRequest();
    ASSERT_NE(now.src, nullptr);
    // Every corner of the renewed source, the far one too: not the picture's unscaled quarter.
    const int32_t w = now.width, hgt = now.height;
    for (const auto &p :
         {std::pair{0, 0}, std::pair{w - 1, 0}, std::pair{0, hgt - 1}, std::pair{w - 1, hgt - 1}})
        EXPECT_EQ(PixelAt(now.src, p.first, p.second), kRenewed) << p.first << ", " << p.second;
    // The frames drawn so far show the renewed picture in the window, down to its bottom row.
    // The frames drawn so far show the renewed picture in the layer's images, down to its bottom
    // row (the new picture comes in at the left).
    transitionfxinfo copy = now;
    bitmapset *img = FxLayerImages(&copy);
    ASSERT_TRUE(img && img->rgb);
    EXPECT_EQ(PixelAt(img->rgb, 0, 0), kRenewed);
    EXPECT_EQ(PixelAt(img->rgb, 0, hgt - 1), kRenewed);
    ASSERT_EQ(CancelDraw(h), 0);
}

using fxtest::PenOf;
using fxtest::PenPicture;
using fxtest::ScenePalette;

// A pen layer (a palette brush) stands in for a pen picture over an RGB display. The covered
// picture is pushed along in the layer's pens; when the emulated picture's pens and palette change,
// the next frame draws the new pens in the new colours: into the request's own copy, so that the
// layer's own image is not touched.
TEST_F(FxStandIn, APenLayerTakesARenewedPenPicture) {
    OpenScene(true);
    newbgpicinfo r{};
    r.width = r.rowlength = fxtest::kWidth;
    r.height = fxtest::kHeight;
    r.chunky = PenPicture(fxtest::NewPixel);
    r.palette = ScenePalette();
    ASSERT_NE(r.palette, nullptr);
    r.transparentpen = KS_NOPEN;
    r.depth = 3;
    ksidinfo picture{13, nullptr};
    bgpicarrayinfo *emulated = nullptr;
    ASSERT_EQ(NewBGPicRecord(&picture, &r, &emulated), 0);
    ASSERT_EQ(fxtest::AddPenBrush(8), 0);
    ASSERT_EQ(Fx("DisplayBrushFX", {8, 0, 0, 0, 100}), 0);
    ASSERT_EQ(HideLayer1(), 0);
    ksLayer *layer = GetLayerByIndex(d->bgpic, 1);
    ASSERT_NE(layer, nullptr);

    ASSERT_EQ(StandIn(FX_PUSHLEFT, 40, 13), 0);
    asyncdrawarrayinfo *h = AsyncHandle();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(StepDraw(h), 0);
    ASSERT_EQ(fxtest::LastRequest().src, nullptr) << "a pen source";
    bitmapinfo *own = fxtest::LastRequest().chunky;
    // Pen 5 everywhere, and pen 5 becomes a colour of its own.
    FillPlaneRect(emulated->bitmaps.chunky, 0, 0, fxtest::kWidth, fxtest::kHeight, 5);
    emulated->master.palette[5] = 0x123456;
    emulated->needsrefresh = 1;
    ASSERT_EQ(StepDraw(h), 0);
    EXPECT_EQ(emulated->needsrefresh, 0u);
    const transitionfxinfo &now = fxtest::LastRequest();
    ASSERT_NE(now.chunky, nullptr);
    EXPECT_NE(now.chunky, own) << "the layer's own pens are not drawn on";
    EXPECT_EQ(fxtest::PlaneAt(now.chunky, fxtest::kWidth - 1, fxtest::kHeight - 1), 5);
    ASSERT_NE(now.palette, nullptr);
    EXPECT_EQ(now.palette[5], 0x123456u);
    // PUSHLEFT at 40: after frame 2 the new picture covers columns 0-79.
    const fxtest::frame w = Window();
    EXPECT_TRUE(fxtest::WritePng(w, testfiles::Output("fx_standin_pens.png")));
    EXPECT_EQ(w[size_t(100) * fxtest::kWidth + 10], 0x123456u) << "the renewed pens in their colour";
    // The covered picture, pushed along by 80, in the nearest pens of the layer's palette.
    for (const auto &p : {std::pair{200, 100}, std::pair{150, 50}, std::pair{200, 208}})
        EXPECT_EQ(w[size_t(p.second) * fxtest::kWidth + p.first], fxtest::OldPixel(p.first - 80, p.second))
            << p.first << ", " << p.second;
    ASSERT_EQ(CancelDraw(h), 0);
    // The layer's own image kept its pens.
    layerimageinfo image{};
    ASSERT_EQ(GetLayerImage(L, layer, layer->drawn, -1, 0, &image), 0);
    if (image.bitmaps.chunky) {
        EXPECT_EQ(fxtest::PlaneAt(image.bitmaps.chunky, 10, 100), PenOf(fxtest::NewPixel(10, 100)));
    }
}

} // namespace
