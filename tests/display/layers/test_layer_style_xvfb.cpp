// Layers styled through SetLayerStyle on a window of a private X server: a drop shadow, a border, a
// blur and a sepia filter over a gradient background. The screen must show what a recomposition of
// the display gives; it is saved as layer_style_xvfb.png next to the test binaries.
#include "gfx/clipregion.h"
#include "layers_on_x.h"
#include "style_fixture.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

class LayerStyleOnX : public LayersOnXTest<LayerStyleTest> {
protected:
    void OpenWindow() {
        OpenLayerWindow(kWidth, kHeight, 0);
        // A gradient from dark blue at the top to light grey at the bottom.
        for (int y = 0; y < kHeight; y++) {
            const auto v = uint32_t(40 + y * 180 / kHeight);
            FillRGBRect(d->bgpic->bitmaps.rgb, 0, y, kWidth, 1, 0xFF000000u | (v << 16) | (v << 8) | 200u);
        }
        RefreshDisplayRect(L, 0, 0, kWidth, kHeight, 0);
    }
    // A 64x64 picture of coloured stripes with a white square in the middle.
    void AddPicture(int32_t x, int32_t y, const char *name) {
        newlayerinfo r{};
        r.type = KS_TYPE_BRUSH;
        r.x = r.imagex = x, r.y = r.imagey = y;
        r.width = r.height = 64;
        r.bitmaps = Solid(64, 64, 0);
        for (int i = 0; i < 8; i++)
            FillRGBRect(r.bitmaps.rgb, i * 8, 0, 8, 64, 0xFF000000u | (i & 1 ? 0xD02020u : 0x20A040u));
        FillRGBRect(r.bitmaps.rgb, 20, 20, 24, 24, 0xFFFFFFFFu);
        r.name = name;
        r.insertpos = -1;
        r.key = -1;
        ksLayer *layer = nullptr;
        ASSERT_EQ(CreateLayerItem(L, &r, &layer), 0);
        RedrawLayer(L, layer, 1);
    }
};

TEST_F(LayerStyleOnX, ShadowBorderBlurAndSepiaShowAsComposed) {
    if (!sdl) GTEST_SKIP() << "no X server";
    OpenWindow();
    AddPicture(20, 30, "shadow");
    AddPicture(130, 30, "border");
    AddPicture(20, 140, "blur");
    AddPicture(130, 140, "sepia");
    AddPicture(230, 90, "all");
    AddPicture(240, 170, "clipped");
    // Clip region 3: a triangle mask over the last picture (its own copy of the mask).
    bitmapinfo *mask = CreateMaskBitmap(nullptr, 64, 64, 1, nullptr, 0);
    ASSERT_NE(mask, nullptr);
    const kspoint triangle[3] = {{0, 0}, {63, 0}, {0, 63}};
    FillPolygonIntoMask(mask, triangle, 3, kspoint{0, 0});
    ASSERT_EQ(CreateClipRegionObject(L, 3, 0, KS_TYPE_MASK, 240, 170, 64, 64, mask, nullptr), 0);
    DeleteMaskBitmap(mask);
    ASSERT_EQ(
        Call("SetLayerStyle",
             [](vmstateinfo *S) {
                 const char *pairs[][2] = {
                     {"shadow", "{shadow = 1, shadowsize = 8, shadowradius = 5, shadowsigma = 2, "
                                "shadowdir = 3, shadowcolor = 0x40000000}"},
                     {"border", "{border = 1, bordersize = 4, bordercolor = 0xFFFF00}"},
                     {"blur", R"({filters = {{name = "blur", args = {4}}}})"},
                     {"sepia", R"({filters = {{name = "sepiatone"}}})"},
                     {"all", R"({filters = {{name = "sepiatone"}, {name = "yflip"}}, border = 1,
                                    bordersize = 3, bordercolor = 0x00FFFF, shadow = 1, shadowsize = 6,
                                    shadowradius = 3, shadowsigma = 1, transparency = 60})"},
                     {"clipped", "{clipregion = 3, border = 1, bordersize = 2, bordercolor = 0xFF00FF}"},
                 };
                 for (const auto &p : pairs) {
                     vm_PushString(S, p[0]);
                     PushLiteral(S, p[1]);
                 }
             }),
        0);
    // What the styles must have done.
    EXPECT_LT(Window(88, 98) & 0xFF, Pixel(d->bgpic->bitmaps.rgb, 88, 98) & 0xFF); // the shadow darkens
    EXPECT_EQ(Window(128, 35), 0xFFFF00u); // border left of the second picture
    const uint32_t edge = Window(42, 182); // the white square's edge is blurred into the stripes
    EXPECT_NE(edge, 0xFFFFFFu);
    EXPECT_NE(edge, 0xD02020u);
    const uint32_t sepia = Window(135, 145);
    EXPECT_NE(sepia, 0xD02020u);
    EXPECT_GE((sepia >> 16) & 0xFF, sepia & 0xFF); // warm: red at least blue
    // The clip mask keeps the upper left triangle of the picture and of its border.
    EXPECT_EQ(Window(240 + 4, 170 + 4), 0x20A040u);
    EXPECT_EQ(Window(240 + 60, 170 + 60), Pixel(d->bgpic->bitmaps.rgb, 300, 230));
    EXPECT_EQ(Window(240 + 30, 170 - 1), Pixel(d->bgpic->bitmaps.rgb, 270, 169)); // outside the region

    ExpectScreenShowsRecomposition("layer_style_xvfb.png");
}

} // namespace
