// Text layers on a display with layers on: the layer keeps its request, and a scaled layer is the
// text rendered again at the final font size (the same pixels as a text object rendered at that
// scale), with its line breaks; a rotation falls back to transforming the image.
#include "../layers/layer_fixture.h"

#include "display/textlayers/textlayers.h"
#include "text/charset.h"
#include "text/fonts/fonts.h"

#include <cstring>
#include <vector>

namespace {

class TextLayers : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        InstallTextLayers(1);
    }
    void TearDown() override {
        InstallTextLayers(0);
        LayerTest::TearDown();
        FreeFontCache();
        ShutdownFontLayer();
    }
    textlayoutinfo Request(const char *text) {
        textlayoutinfo r{};
        InitTextOptions(&r, ENCODING_UTF8);
        r.style.style = TEXTSTYLE_ANTIALIAS;
        r.style.color = 0xFFE040, r.style.bulletcolor = 0xFFFFFF;
        r.style.shadowsize = 2, r.style.shadowdir = kShadowSouthEast, r.style.bordersize = 1;
        EXPECT_EQ(OpenFontCached("Bitstream Vera Sans", 12, FONTENGINE_INBUILT, 1, 0, 0, 0, &r.style.font),
                  0);
        r.text = text;
        r.rightmargin = 50;
        return r;
    }
    // The pixels of a bitmap set: colour where visible, 0 elsewhere.
    static std::vector<uint32_t> Pixels(const bitmapset &s, int32_t w, int32_t h) {
        std::vector<uint32_t> out(size_t(w) * size_t(h));
        bitmaplockinfo lock{};
        uint8_t *alpha = nullptr;
        uint32_t bpr = 0;
        if (!LockBitmapPixels(s.rgb, LOCKF_READONLY, &lock)) return out;
        uintptr_t a = s.alpha ? LockPlanePixels(s.alpha, &alpha, &bpr, 0) : 0;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                uint32_t v = 0;
                memcpy(&v, lock.pixels + (size_t(y) * lock.rowlength + size_t(x)) * 4, 4);
                uint8_t cover = alpha ? alpha[size_t(y) * bpr + size_t(x)] : 255;
                out[size_t(y) * size_t(w) + size_t(x)] = cover ? (v & 0xFFFFFF) | uint32_t(cover) << 24 : 0;
            }
        if (a) UnlockPlanePixels(a);
        UnlockBitmapPixels(&lock);
        return out;
    }
};

TEST_F(TextLayers, ScaledLayersRenderTheTextAgainAtTheFinalSize) {
    OpenLayerDisplay(200, 120);
    textlayoutinfo request = Request("Text on a layer, scaled");
    ksLayer *layer = nullptr;
    ASSERT_EQ(CreateTextLayer(L, &request, KS_TYPE_TEXTOUT, 0, 10, 10, &layer), 0);
    ASSERT_NE(layer, nullptr);
    auto *tail = static_cast<textlayertail *>(layer->asset->tail);
    ASSERT_NE(tail, nullptr);
    EXPECT_STREQ(tail->request.text, "Text on a layer, scaled");
    EXPECT_NE(tail->request.text, request.text) << "the layer keeps its own text";
    EXPECT_EQ(tail->request.wraptable, request.wraptable);
    ASSERT_FALSE(request.wraptable.empty());

    struct scalecase {
        double factor;
    };
    for (const scalecase &c : {scalecase{2.0}, scalecase{1.5}}) {
        layer->transform.matrix = {c.factor, 0, 0, c.factor};
        layer->transform.scalex = layer->transform.scaley = c.factor;
        ASSERT_EQ(RenderLayerState(L, layer, 0), 0) << c.factor;
        // The same text rendered as an object at that scale, with the layer's line breaks.
        textbitmapsinfo want;
        drawtransforminfo tf = layer->transform;
        ASSERT_EQ(RenderFormattedText(L, nullptr, &request, KS_TYPE_TEXTOBJECT, 0, 0, &want, &tf), 0);
        const layerstateinfo *shown = layer->transformed;
        ASSERT_EQ(shown->width, want.width) << c.factor;
        ASSERT_EQ(shown->height, want.height) << c.factor;
        bitmapset wantset = want.set;
        if (!wantset.rgb) {
            wantset.rgb = CreateRGBBitmap(uint32_t(want.width), uint32_t(want.height), 0, nullptr);
            FillRGBRect(wantset.rgb, 0, 0, want.width, want.height, 0xFF000000u | want.colour);
        }
        EXPECT_EQ(Pixels(shown->content, shown->width, shown->height),
                  Pixels(wantset, want.width, want.height))
            << c.factor;
        if (wantset.rgb != want.set.rgb) DeleteRGBBitmap(wantset.rgb);
        FreeTextBitmaps(&want);
        EXPECT_EQ(request.style.font->xscale, 1.0);
    }
    // A quarter turn is the image of the layer turned: its sides swap.
    layer->transform = drawtransforminfo{};
    layer->transform.matrix = {0, -1, 1, 0};
    ASSERT_EQ(RenderLayerState(L, layer, 0), 0);
    EXPECT_EQ(layer->transformed->width, layer->asset->height);
    EXPECT_EQ(layer->transformed->height, layer->asset->width);
}

} // namespace
