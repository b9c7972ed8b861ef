// Text layers on a display with layers on: the layer keeps its request, and a scaled layer is the
// text rendered again at the final font size (the same pixels as a text object rendered at that
// scale), with its line breaks; a rotation falls back to transforming the image. The layer style
// keys reach the text: its text, tabs, list options and font (reopened through the font cache).
#include "../layers/layer_fixture.h"
#include "../layers/style_fixture.h"

#include "display/layers/layertypedata.h"
#include "display/layers/layertypeslib.h"

#include "display/textlayers/textlayers.h"
#include "text/charset.h"
#include "text/fonts/fonts.h"

#include <cstring>
#include <string>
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
    auto *tail = FindTextLayerState(layer->asset);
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

class TextLayerKeys : public LayerStyleTest {
protected:
    void SetUp() override {
        LayerStyleTest::SetUp();
        InstallLayerTypeStyles();
        InstallTextLayers(1);
        OpenLayerDisplay(320, 120);
    }
    void TearDown() override {
        InstallTextLayers(0);
        RemoveLayerTypeStyles();
        LayerStyleTest::TearDown();
        FreeFontCache();
        ShutdownFontLayer();
    }
};

TEST_F(TextLayerKeys, StyleKeysChangeTheTextItsTabsListsAndFont) {
    struct keycase {
        const char *text;  // the layer's text (topaz 8, TextOut at 10, 10)
        const char *table; // SetLayerStyle on it
        int error;
        int32_t width, height; // the image as set afterwards (-1: not checked)
    };
    const keycase cases[] = {
        {"ab", R"({text = "Changed"})", 0, 7 * 8, 9},
        {"a\tb", "{tabs = {40}}", 0, 40 + 8, 9},     // without stops the TAB was a blank: 24
        {"a\tb", "{tabs = {40, 16}}", 0, 16 + 8, 9}, // stops are sorted
        {"one\ntwo", "{listmode = 1, listbullet = {8}}", 0, 3 * 8 + 3 * 8, 2 * 8 + 1},  // "1. one"
        {"one\ntwo", "{listmode = 1, deflistbullet = 1}", 0, 2 * 8 + 3 * 8, 2 * 8 + 1}, // "- one"
        {"one\ntwo", "{listmode = 1, listbullet = {8}, listindent = {0, 2}}", 0, 6 * 8, 2 * 8 + 1},
        {"ab", R"({font = "Bitstream Vera Sans", fontsize = 30, fontengine = 4})", 0, -1, -1},
        {"a\tb", "{tabs = 5}", ERR_TABEXPECTED3, 24, 9},
        {"a\tb", R"({tabs = {"x"}})", ERR_NUMTABLEARG, 24, 9},
        {"one", "{listbullet = {-1}}", ERR_WRONGUSAGE, 24, 9},
        {"ab", R"({font = "No Such Font Anywhere", fontsize = 9})", -1, 16, 9},
    };
    for (const keycase &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.table);
        textlayoutinfo r{};
        InitTextOptions(&r, ENCODING_ISO8859_1);
        r.style.style = TEXTSTYLE_NORMAL, r.style.color = 0xFFFFFF, r.style.bulletcolor = 0xFFFFFF;
        ASSERT_EQ(GetDefaultFont(&r.style.font), 0);
        r.text = c.text;
        ksLayer *layer = nullptr;
        ASSERT_EQ(CreateTextLayer(L, &r, KS_TYPE_TEXTOUT, 0, 10, 10, &layer), 0);
        ASSERT_NE(layer, nullptr);
        const int32_t index = CountLayers(d->bgpic);
        const int error = Style(index, c.table);
        if (c.error >= 0)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_NE(error, 0);
        layer = GetLayerByIndex(d->bgpic, index);
        ASSERT_NE(layer, nullptr);
        if (c.width >= 0) {
            EXPECT_EQ(layer->asset->width, c.width);
        }
        if (c.height >= 0) {
            EXPECT_EQ(layer->asset->height, c.height);
        }
        const textlayertail *state = FindTextLayerState(layer->asset);
        ASSERT_NE(state, nullptr);
        if (c.width < 0) {
            // The font was reopened: the layer is drawn in it, and the record reports it.
            EXPECT_GT(layer->asset->height, 25);
            EXPECT_EQ(state->request.style.font->size, 30u);
            EXPECT_STREQ(FindTextLayerData(layer->asset)->font, "Bitstream Vera Sans");
        }
        // The layer shows its new image in the window.
        if (!c.error && c.width > 0) {
            bool lit = false;
            for (int32_t x = 10; x < 10 + c.width && !lit; x++)
                for (int32_t y = 10; y < 10 + c.height && !lit; y++)
                    lit = (Window(x, y) & 0xFFFFFF) == 0xFFFFFF;
            EXPECT_TRUE(lit);
        }
    }
}

} // namespace
