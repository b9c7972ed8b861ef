// Formatted text placed on the current display: the direct path and the general path give the same
// picture, the window shows what was drawn (or, double-buffered, only after Flip), Print advances the
// display's cursor, a transform mirrors or turns the text about its anchor, the attributes'
// transparency blends it, and with layers on the text becomes a layer that carries shadow and border.
#include "../display/layers/layer_fixture.h"

#include "display/bgpic/bgpicpalette.h"
#include "display/refresh/dbuffer.h"
#include "display/textlayers/textlayers.h"
#include "draw/textdisplay.h"
#include "support/xvfb.h"
#include "text/charset.h"
#include "text/fonts/fonts.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Each test opens display 1, builds a request with Request, draws it with DrawFormattedText and
// then reads pixels back from the picture, the window or a layer. The textdrawinfo passed along
// both steers the drawing (kind, nodirect, transform, attrs) and reports the outcome (direct,
// layer and the box), so the tests check the route taken as well as the pixels. Picture and Lit
// turn a bitmap into plain colours and a bounding box for these comparisons. The pointer d is
// shared state: the open helpers must set it before a test uses it.
class TextDisplay : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        InstallTextLayers(1);
        InitRightAngleMatrices(); // as the player's start-up makes them: quarter turns are exact
    }
    // Undoes SetUp in reverse. The font cache and the font layer go after the base fixture's
    // teardown, so displays and layers that used fonts are dealt with first.
    void TearDown() override {
        InstallTextLayers(0);
        LayerTest::TearDown();
        FreeFontCache();
        ShutdownFontLayer();
    }
    // Display 1 with layers off, opened and current, filled with the colour.
    void OpenPlainDisplay(int32_t width, int32_t height, uint32_t color = 0x102030) {
        ASSERT_EQ(Create(1, {{"width", double(width)}, {"height", double(height)}, {"color", double(color)}}),
                  0);
        ASSERT_EQ(WithId("OpenDisplay", 1), 0);
        d = Display(1);
        ASSERT_NE(d, nullptr);
        // No layers tag was given, and the tests rely on that: with layers on, text would become a
        // layer and not land in the display's picture.
        ASSERT_EQ(d->layers, 0u);
    }
    textlayoutinfo Request(const char *text, bool vera = false) {
        textlayoutinfo r{};
        InitTextOptions(&r, ENCODING_UTF8);
        r.style.style = TEXTSTYLE_NORMAL;
        r.style.color = 0xF0E040;
        // Shadow and border get values here but no style flags, so they have no effect until a
        // test sets TEXTSTYLE_SHADOW or TEXTSTYLE_EDGE.
        r.style.shadowcolor = 0x000000, r.style.shadowsize = 2, r.style.shadowdir = kShadowSouthEast;
        r.style.bordercolor = 0xFF0000, r.style.bordersize = 1;
        if (vera) {
            // EXPECT and not ASSERT, because GoogleTest's fatal assertions work only in functions
            // that return void.
            EXPECT_EQ(
                OpenFontCached("Bitstream Vera Sans", 12, FONTENGINE_INBUILT, 1, 0, 0, 0, &r.style.font), 0);
            r.style.style |= TEXTSTYLE_ANTIALIAS;
        } else {
            EXPECT_EQ(GetDefaultFont(&r.style.font), 0);
        }
        r.text = text;
        return r;
    }
    // The display's picture (where drawing goes with layers off) and the window's pixels.
    std::vector<uint32_t> Picture(bitmapinfo *rgb) {
        // The top byte is masked off, so a background filled with 0xFF102030 compares equal to the
        // 0x102030 that Lit is given.
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < int32_t(rgb->height); y++)
            for (int32_t x = 0; x < int32_t(rgb->width); x++) out.push_back(Pixel(rgb, x, y) & 0xFFFFFF);
        return out;
    }
    static void ClearPlane(bitmapinfo *plane) {
        uint8_t *pixels = nullptr;
        uint32_t bpr = 0;
        uintptr_t lock = LockPlanePixels(plane, &pixels, &bpr, 1);
        ASSERT_NE(lock, 0u);
        // Clears whole rows by the bytes per row, which may exceed the width, so any padding is
        // zeroed too.
        memset(pixels, 0, size_t(bpr) * plane->height);
        UnlockPlanePixels(lock);
    }
    // Bounds of the pixels that differ from the background colour.
    static ksrect Lit(const std::vector<uint32_t> &p, int32_t w, uint32_t background) {
        // The bounds start inverted, so the first differing pixel sets all four. An index splits
        // into column and row: with w = 160, element 1609 is x 9, y 10.
        int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        for (size_t i = 0; i < p.size(); i++)
            if (p[i] != background) {
                int32_t x = int32_t(i % size_t(w)), y = int32_t(i / size_t(w));
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        // An x1 still at -1 means that nothing differed, and the result is an empty rectangle.
        // Otherwise the bounds are inclusive, hence the + 1: columns 9 to 20 give a width of 12.
        return x1 < 0 ? ksrect{0, 0, 0, 0} : ksrect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
};

TEST_F(TextDisplay, DirectAndGeneralPathsDrawTheSamePictureAndTheWindowShowsIt) {
    struct pathcase {
        const char *text;
        bool vera;
        int32_t kind;
        bool direct; // Print wraps at the margins: only one line that fits is drawn directly
    };
    const pathcase cases[] = {
        {"Plain topaz", false, KS_TYPE_TEXTOUT, true},
        {"Two lines\nof topaz", false, KS_TYPE_TEXTOUT, true},
        {"Vera, smooth", true, KS_TYPE_TEXTOUT, true},
        {"Printed", false, KS_TYPE_PRINT, true},
        {"Printed\nlines", false, KS_TYPE_PRINT, false},
    };
    OpenPlainDisplay(160, 60);
    for (const pathcase &c : cases) {
        std::vector<uint32_t> pictures[2];
        for (int general = 0; general < 2; general++) {
            // Both rounds need the same background and the same cursor. Without the reset, the
            // second Print would start where the first one ended and the pictures would differ.
            FillRGBRect(d->bgcopyrgb, 0, 0, 160, 60, 0xFF102030u);
            d->cursorx = 7, d->cursory = 5;
            textlayoutinfo r = Request(c.text, c.vera);
            r.x = 9, r.y = 11;
            textdrawinfo info;
            info.kind = c.kind;
            // Round 0 leaves the choice of path to the code, round 1 forces the general path.
            info.nodirect = general;
            ASSERT_EQ(DrawFormattedText(L, &r, &info), 0) << c.text;
            EXPECT_EQ(info.direct, c.direct && !general) << c.text;
            pictures[general] = Picture(d->bgcopyrgb);
            // The drawn area reached the window.
            ksrect lit = Lit(pictures[general], 160, 0x102030);
            ASSERT_GT(lit.width, 0) << c.text;
            // The window is sampled at the middle of the lit box and compared with the picture, so
            // it does not matter whether that pixel is text or background.
            EXPECT_EQ(Window(lit.x + lit.width / 2, lit.y + lit.height / 2),
                      Pixel(d->bgcopyrgb, lit.x + lit.width / 2, lit.y + lit.height / 2))
                << c.text;
            // The reported box may be wider than the visible pixels but must not cut them off on
            // either side.
            EXPECT_LE(info.x, lit.x) << c.text;
            EXPECT_GE(info.x + info.width, lit.x + lit.width) << c.text;
        }
        EXPECT_EQ(pictures[0], pictures[1]) << c.text;
    }
}

TEST_F(TextDisplay, PrintAdvancesTheDisplayCursor) {
    OpenPlainDisplay(200, 60);
    fontinfo *font = nullptr;
    ASSERT_EQ(GetDefaultFont(&font), 0);
    struct printcase {
        std::vector<const char *> parts;
        int32_t cursorx, cursory; // after the parts, from a cursor at (4, 2) with left margin 4
    };
    // The default font advances 8 pixels a character, so "abcd" ends at 4 + 32 = 36. A line feed
    // returns to the left margin and moves down by the font's height; in the last case the y then
    // brings the cursor to 4 + 8 = 12.
    const printcase cases[] = {
        {{"abcd"}, 4 + 4 * 8, 2},
        {{"ab", "cd"}, 4 + 4 * 8, 2},
        {{"ab\n"}, 4, 2 + font->height},
        {{"x\ny"}, 4 + 8, 2 + font->height},
    };
    std::vector<uint32_t> whole;
    for (const printcase &c : cases) {
        FillRGBRect(d->bgcopyrgb, 0, 0, 200, 60, 0xFF102030u);
        d->cursorx = 4, d->cursory = 2, d->leftmargin = 4, d->rightmargin = 199;
        // The parts are separate calls that share nothing but the display, so the second can
        // continue the line only through the cursor kept in d.
        for (const char *part : c.parts) {
            textlayoutinfo r = Request(part);
            textdrawinfo info;
            info.kind = KS_TYPE_PRINT;
            ASSERT_EQ(DrawFormattedText(L, &r, &info), 0) << part;
        }
        EXPECT_EQ(d->cursorx, c.cursorx) << c.parts[0];
        EXPECT_EQ(d->cursory, c.cursory) << c.parts[0];
        // The order of the cases matters: "abcd" has to run before the two-part case, which is
        // compared with this picture and would otherwise meet an empty one.
        if (c.parts.size() == 1 && std::string(c.parts[0]) == "abcd") whole = Picture(d->bgcopyrgb);
        if (c.parts.size() == 2) {
            EXPECT_EQ(Picture(d->bgcopyrgb), whole) << "two Prints continue one line";
        }
    }
}

TEST_F(TextDisplay, DoubleBufferedTextReachesTheWindowAtFlip) {
    OpenPlainDisplay(120, 40, 0x000000);
    ASSERT_EQ(StartSoftwareDoubleBuffer(d), 0);
    for (int general = 0; general < 2; general++) {
        // Taken anew in each round, since by the second one the window already shows the first
        // text.
        const std::vector<uint32_t> before = Picture(d->windowbitmap);
        textlayoutinfo r = Request(general ? "[b]Bold[/b]" : "Plain");
        // The second text starts at 60, clear of the first, whose five characters of 8 pixels end
        // at 10 + 40 = 50.
        r.x = 10 + general * 50, r.y = 10;
        textdrawinfo info;
        ASSERT_EQ(DrawFormattedText(L, &r, &info), 0);
        EXPECT_EQ(info.direct, !general);
        ASSERT_GT(d->refresh.count, 0) << "the drawn area waits in the refresh list";
        const std::vector<uint32_t> drawn = Picture(d->dbuffer.drawrgb);
        // Proves that the text did reach the draw buffer; otherwise an unchanged window would say
        // nothing about waiting for Flip.
        ASSERT_NE(drawn, before);
        EXPECT_EQ(Picture(d->windowbitmap), before) << "nothing shows before Flip";
        FlipSoftwareDoubleBuffer(L, d, 0);
        EXPECT_EQ(Picture(d->windowbitmap), drawn);
    }
    StopSoftwareDoubleBuffer(d);
}

TEST_F(TextDisplay, TransformsTurnAndMirrorAboutTheAnchorAndAttributesBlend) {
    OpenPlainDisplay(160, 120, 0x000000);
    // Draws the same word at (60, 50) on black with the given matrix, anchor and transparency and
    // returns the picture, so that results differ only by these. It also checks the route: the
    // direct path is for an identity matrix with anchor 0, 0 and no transparency.
    auto draw = [&](const matrix2dinfo &m, double ax, double ay, int32_t transparency) {
        FillRGBRect(d->bgcopyrgb, 0, 0, 160, 120, 0xFF000000u);
        textlayoutinfo r = Request("Mirror");
        r.x = 60, r.y = 50;
        drawtransforminfo tf{};
        // The scale stays 1 because these matrices only mirror or turn.
        tf.matrix = m, tf.scalex = tf.scaley = 1, tf.anchorx = ax, tf.anchory = ay;
        drawattrinfo attrs{};
        attrs.transparency = transparency;
        textdrawinfo info;
        info.transform = &tf;
        info.attrs = &attrs;
        EXPECT_EQ(DrawFormattedText(L, &r, &info), 0);
        EXPECT_EQ(info.direct, IsIdentityMatrix(m) && ax == 0 && ay == 0 && transparency == 0);
        return Picture(d->bgcopyrgb);
    };
    const std::vector<uint32_t> plain = draw({1, 0, 0, 1}, 0, 0, 0);
    const ksrect p = Lit(plain, 160, 0);
    ASSERT_GT(p.width, 0);
    struct mirrorcase {
        matrix2dinfo m;
        double ax, ay;
        bool flipx, flipy;
    };
    // Mirrored about the anchor at the centre, the text stays in its box, reversed.
    for (const mirrorcase &c :
         {mirrorcase{{-1, 0, 0, 1}, 0.5, 0.5, true, false}, mirrorcase{{1, 0, 0, -1}, 0.5, 0.5, false, true},
          mirrorcase{{-1, 0, 0, -1}, 0.5, 0.5, true, true}}) {
        const std::vector<uint32_t> got = draw(c.m, c.ax, c.ay, 0);
        const ksrect g = Lit(got, 160, 0);
        // The sizes must agree before the loops, which walk the plain box and index the other
        // picture from it.
        ASSERT_EQ(g.width, p.width);
        ASSERT_EQ(g.height, p.height);
        int wrong = 0;
        for (int32_t y = 0; y < p.height; y++)
            for (int32_t x = 0; x < p.width; x++) {
                // Mirroring maps a column to its counterpart from the other side: in a box 40
                // wide, column 0 goes to 39 and 39 to 0. Both positions are relative to their own
                // box, so the boxes need not coincide.
                int32_t mx = c.flipx ? p.width - 1 - x : x, my = c.flipy ? p.height - 1 - y : y;
                wrong += got[size_t(g.y + my) * 160 + size_t(g.x + mx)] !=
                         plain[size_t(p.y + y) * 160 + size_t(p.x + x)];
            }
        EXPECT_EQ(wrong, 0) << c.m.a << " " << c.m.d;
    }
    // A quarter turn swaps the sides of the drawn area.
    matrix2dinfo quarter{};
    InitTransformMatrix(&quarter, 0, 0, 0, 0, 1, 1, 90);
    // The word is at most 6 * 8 = 48 pixels long, so from y = 50 a turn either way stays inside
    // the 120 rows (down to 98 or up to 2) and is not clipped.
    const ksrect q = Lit(draw(quarter, 0, 0, 0), 160, 0);
    EXPECT_EQ(q.width, p.height);
    EXPECT_EQ(q.height, p.width);
    // Half transparent: the text colour is blended with the black picture.
    const std::vector<uint32_t> half = draw({1, 0, 0, 1}, 0, 0, 128);
    // For a look: the plain, the mirrored, the turned and the half transparent text side by side.
    {
        // This block checks return codes and that the image is saved, not the pixels. It
        // overwrites the display's picture, which is harmless to the checks after it because plain
        // and half are copies.
        FillRGBRect(d->bgcopyrgb, 0, 0, 160, 120, 0xFF000000u);
        struct look {
            matrix2dinfo m;
            int32_t x, y, transparency;
        };
        for (const look &k :
             {look{{1, 0, 0, 1}, 42, 8, 0}, look{{-1, 0, 0, 1}, 42, 30, 0}, look{{1, 0, 0, -1}, 42, 52, 0},
              look{quarter, 124, 60, 0}, look{{1, 0, 0, 1}, 42, 100, 128}}) {
            textlayoutinfo r = Request("[b]Mirror[/b] [u]me[/u]");
            r.x = k.x, r.y = k.y;
            drawtransforminfo tf{};
            tf.matrix = k.m, tf.scalex = tf.scaley = 1, tf.anchorx = tf.anchory = 0.5; // about the centre
            drawattrinfo attrs{};
            attrs.transparency = k.transparency;
            textdrawinfo info;
            info.transform = &tf, info.attrs = &attrs;
            EXPECT_EQ(DrawFormattedText(L, &r, &info), 0);
        }
        xvfb::shot shot;
        shot.width = 160, shot.height = 120, shot.rgb = Picture(d->bgcopyrgb);
        EXPECT_TRUE(xvfb::SaveShot(shot, "text_on_display.png"));
    }
    // Guards against a loop that compares nothing, as would happen if no pixel of plain had the
    // full text colour.
    bool blended = false;
    for (size_t i = 0; i < half.size(); i++)
        if (plain[i] == 0xF0E040) {
            // A transparency of 128 leaves a weight of 127 over black: 240 * 127 / 255 is about
            // 119.5, with 2 allowed for rounding. Only the red channel is checked.
            EXPECT_NEAR(double((half[i] >> 16) & 0xFF), 0xF0 * 127.0 / 255, 2.0);
            blended = true;
        }
    EXPECT_TRUE(blended);
}

TEST_F(TextDisplay, WithLayersOnTextBecomesALayerCarryingShadowAndBorder) {
    OpenLayerDisplay(200, 80);
    textlayoutinfo r = Request("On a layer");
    r.style.style |= TEXTSTYLE_SHADOW | TEXTSTYLE_EDGE;
    r.x = 20, r.y = 30;
    // Starts empty and is filled by the call: the shadow and border settings of the style arrive
    // here as attributes of the layer.
    drawattrinfo attrs{};
    textdrawinfo info;
    info.attrs = &attrs;
    ASSERT_EQ(DrawFormattedText(L, &r, &info), 0);
    ASSERT_NE(info.layer, nullptr);
    EXPECT_EQ(info.layer->type, KS_TYPE_TEXTOUT);
    EXPECT_EQ(attrs.shadow.enabled, 1);
    // The size 2 and the border colour below are the values that Request put into the style.
    EXPECT_EQ(attrs.shadow.size, 2);
    EXPECT_EQ(attrs.border.enabled, 1);
    EXPECT_EQ(attrs.border.color, 0xFF0000u);
    EXPECT_EQ(r.style.style & (TEXTSTYLE_SHADOW | TEXTSTYLE_EDGE),
              uint32_t(TEXTSTYLE_SHADOW | TEXTSTYLE_EDGE))
        << "the caller's style is left alone";
    auto *tail = FindTextLayerState(info.layer->asset);
    ASSERT_NE(tail, nullptr);
    // The request kept with the layer has lost both flags, or shadow and border would be drawn
    // into the text and again by the layer.
    EXPECT_EQ(tail->request.style.style & (TEXTSTYLE_SHADOW | TEXTSTYLE_EDGE), 0u) << "the layer draws them";
    EXPECT_EQ(CountLayers(d->bgpic), 1);
    // The layer shows the text in the window.
    bool shown = false;
    for (int32_t y = info.y; y < info.y + info.height; y++)
        for (int32_t x = info.x; x < info.x + info.width; x++) shown |= (Window(x, y) & 0xFFFFFF) == 0xF0E040;
    EXPECT_TRUE(shown);

    // Print makes layers one after the other along the cursor.
    d->cursorx = 4, d->cursory = 50, d->leftmargin = 4, d->rightmargin = 199;
    for (const char *part : {"one ", "two"}) {
        textlayoutinfo p = Request(part);
        textdrawinfo pi;
        pi.kind = KS_TYPE_PRINT;
        ASSERT_EQ(DrawFormattedText(L, &p, &pi), 0);
        ASSERT_NE(pi.layer, nullptr);
        EXPECT_EQ(pi.layer->type, KS_TYPE_PRINT);
        // "one " takes four characters including the space, so "two" begins at 4 + 32 = 36. After
        // all seven characters the cursor stands at 60.
        EXPECT_EQ(pi.x, std::string(part) == "one " ? 4 : 4 + 4 * 8);
    }
    EXPECT_EQ(d->cursorx, 4 + 7 * 8);
    // The first text's layer is still there, and the two Prints added one each.
    EXPECT_EQ(CountLayers(d->bgpic), 3);
}

TEST_F(TextDisplay, TextObjectBitmapsAreMirroredAndTurnedAfterAScaledRender) {
    // A scalable font renders at the transform's size; what is left (the mirror, the turn) moves
    // the finished pixels exactly.
    auto render = [&](const matrix2dinfo &m, double scale, double rotate, textbitmapsinfo *bm) {
        textlayoutinfo r = Request("Mirror", true);
        drawtransforminfo tf{};
        // The matrix already contains the scale, and tf names it separately: with -2 in the matrix
        // and a scale of 2, the font renders at double size and a plain mirror by -1 is left for
        // the pixels.
        tf.matrix = m, tf.scalex = tf.scaley = scale, tf.rotate = rotate, tf.rotatedandscaled = rotate != 0;
        // The three steps build on each other: the text is rendered, its bitmaps are brought to
        // RGB, and then the rest of the transform is applied to them.
        ASSERT_EQ(RenderFormattedText(L, nullptr, &r, KS_TYPE_TEXTOBJECT, 0, 0, bm, &tf), 0);
        ASSERT_EQ(TextBitmapsToRGB(bm), 0);
        ASSERT_EQ(DrawTextBitmapTransformed(bm, &tf, r.style.font), 0);
        // The font comes from the cache and is shared, so a scale left on it would carry over to
        // the next text that uses it.
        EXPECT_EQ(r.style.font->xscale, 1.0);
    };
    // Reads one byte of the alpha plane. A failed lock reads as 0, which looks like an empty
    // pixel; the count of lit pixels below catches a plane that is empty throughout.
    auto pixel = [](const textbitmapsinfo &bm, int32_t x, int32_t y) {
        uint8_t *alpha = nullptr;
        uint32_t bpr = 0;
        uintptr_t lock = LockPlanePixels(bm.set.alpha, &alpha, &bpr, 0);
        uint8_t a = lock ? alpha[size_t(y) * bpr + size_t(x)] : 0;
        if (lock) UnlockPlanePixels(lock);
        return a;
    };
    textbitmapsinfo plain, mirrored, turned;
    render({2, 0, 0, 2}, 2, 0, &plain);
    render({-2, 0, 0, 2}, 2, 0, &mirrored);
    matrix2dinfo quarter{};
    InitTransformMatrix(&quarter, 0, 0, 0, 0, 2, 2, 90);
    render(quarter, 2, 90, &turned);
    // Equal sizes are required first, because the loop below addresses the mirrored bitmap with
    // the plain one's width and height.
    ASSERT_EQ(mirrored.width, plain.width);
    ASSERT_EQ(mirrored.height, plain.height);
    EXPECT_EQ(turned.width, plain.height);
    EXPECT_EQ(turned.height, plain.width);
    int wrong = 0, lit = 0;
    for (int32_t y = 0; y < plain.height; y++)
        for (int32_t x = 0; x < plain.width; x++) {
            lit += pixel(plain, x, y) != 0;
            wrong += pixel(plain, x, y) != pixel(mirrored, plain.width - 1 - x, y);
        }
    // Two blank bitmaps would also match each other, so a fair number of visible pixels is
    // demanded.
    EXPECT_GT(lit, 100);
    EXPECT_EQ(wrong, 0);
    for (textbitmapsinfo *bm : {&plain, &mirrored, &turned}) FreeTextBitmaps(bm);
}

// A grey palette of depth 8 (pen p is p * 0x010101) for every palette a pen picture names.
int GreyPalette(vmstateinfo *, ksidinfo, uint32_t, int, palettesourceinfo *out) {
    // The caller passes transparentpen in through the same structure, so it is saved before the
    // structure is cleared and put back afterwards.
    const uint32_t given = out->transparentpen;
    *out = {};
    out->transparentpen = given;
    out->depth = 8;
    for (uint32_t i = 0; i < 256; i++) out->colors[i] = i * 0x010101u;
    return 0;
}

TEST_F(TextDisplay, PaletteDisplaysTakeTheTextInPens) {
    bgpicpalettelinks links{GreyPalette};
    // The links go in before the pen picture is created and come out at the end of the test,
    // because the structure is a local variable.
    SetBGPicPaletteLinks(&links);
    OpenPlainDisplay(120, 40);
    ASSERT_EQ(Call("CreateBGPic",
                   [](vmstateinfo *S) {
                       for (double v : {2.0, 120.0, 40.0}) vm_PushNumber(S, v);
                       PushTags(S, {{"palette", -1}, {"fillpen", 0}});
                   }),
              0);
    // Showing the pen picture is what gives the display a chunky plane, so bgcopychunky is checked
    // only after this.
    ASSERT_EQ(WithId("DisplayBGPic", 2), 0);
    ASSERT_NE(d->bgcopychunky, nullptr);
    auto pen = [](bitmapinfo *chunky, int x, int y) {
        uint8_t *pixels = nullptr;
        uint32_t bpr = 0;
        uintptr_t lock = LockPlanePixels(chunky, &pixels, &bpr, 0);
        uint8_t v = lock ? pixels[size_t(y) * bpr + size_t(x)] : 0;
        if (lock) UnlockPlanePixels(lock);
        return v;
    };
    struct pencase {
        const char *text;
        uint32_t style;
        int error;
        // Listed in ascending order, since the pens found are sorted before the comparison.
        std::vector<uint8_t> pens; // pens in the picture besides the fill pen 0
    };
    // Text is drawn in pen 200 and shadow in pen 60. A pen tag replaces the text pen for its own
    // span, so 90 and 200 both appear, while a colour tag asks for RGB and is refused.
    const pencase cases[] = {
        {"Pen", TEXTSTYLE_NORMAL, 0, {200}},
        {"[pen=90]P[/pen]en", TEXTSTYLE_NORMAL, 0, {90, 200}},
        {"Shadow", TEXTSTYLE_SHADOW, 0, {60, 200}},
        {"[color=$FF0000]x", TEXTSTYLE_NORMAL, ERR_NOPALETTEMODE, {}},
    };
    for (int buffered = 0; buffered < 2; buffered++) {
        if (buffered) {
            ASSERT_EQ(StartSoftwareDoubleBuffer(d), 0);
        }
        // The plane that takes the drawing changes with double buffering, so it is chosen after
        // the buffer has been started.
        bitmapinfo *plane = buffered ? d->dbuffer.drawchunky : d->bgcopychunky;
        ASSERT_NE(plane, nullptr);
        for (const pencase &c : cases) {
            // Back to pen 0, so that pens left by the previous case are not counted for this one.
            ClearPlane(plane);
            textlayoutinfo r = Request(c.text);
            r.style.style = c.style, r.style.pen = 200, r.style.shadowpen = 60;
            r.x = 4, r.y = 4;
            textdrawinfo info;
            ASSERT_EQ(DrawFormattedText(L, &r, &info), c.error) << c.text;
            if (c.error) continue;
            // Even plain text takes the general path when it is drawn in pens.
            EXPECT_EQ(info.direct, 0);
            std::vector<uint8_t> seen;
            for (int32_t y = 0; y < 40; y++)
                for (int32_t x = 0; x < 120; x++) {
                    uint8_t v = pen(plane, x, y);
                    // Collects the distinct pens: 0 is the fill and is skipped, and a pen already
                    // found is not added again.
                    if (v && std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
                }
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(seen, c.pens) << c.text << (buffered ? " double-buffered" : "");
            // When double-buffered, the window check below needs this Flip, as the text is
            // otherwise only in the draw buffer.
            if (buffered) FlipSoftwareDoubleBuffer(L, d, 0);
            // The window shows the pens through the grey palette.
            bool grey = false;
            // Pen 200 is 0xC8, which the grey palette turns into 0xC8C8C8. The cases that draw all
            // contain it, and one such pixel is enough to end the search.
            for (int32_t y = 0; y < 40 && !grey; y++)
                for (int32_t x = 0; x < 120 && !grey; x++) grey = (Window(x, y) & 0xFFFFFF) == 0xC8C8C8u;
            EXPECT_TRUE(grey) << c.text;
        }
    }
    StopSoftwareDoubleBuffer(d);
    SetBGPicPaletteLinks(nullptr);
}

} // namespace
