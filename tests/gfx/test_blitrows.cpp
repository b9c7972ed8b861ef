// The blit's table of sources and destinations: each row on real bitmaps, and the paths through the
// display (straight to the window, the back and background buffers, layers, hardware buffers).
#include "gfx/blit.h"
#include "gfx/drawmodes.h"
#include "support/fakedisplay.h"
#include "support/rgbfixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs the blit on bitmaps four pixels wide and one high, then compares whole rows of colours,
// pens or alpha, or the calls the fake display recorded. The fixture paints one small picture in
// several forms, Set supplies sizes and palettes, and each test adds a source, a destination or
// the state of fake.view before BlitBitmapSet. Where no destination bitmap is named, the view
// decides between an alpha plane, a buffer and a call to the display. Colours are compared under
// this mask, without the top byte.
constexpr uint32_t kRGB = 0xFFFFFF;

// A 4 x 1 source in every form and 4 x 1 destinations: RGB (all 0) and pens (all pen 3).
class BlitRows : public ::testing::Test {
protected:
    FakeDisplay fake;
    bitmapinfo *rgb = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    bitmapinfo *destrgb = nullptr, *destpens = nullptr;
    uint32_t palette[256] = {};
    void SetUp() override {
        // A grey ramp, entry 5 being 0x050505, with entries 1 to 3 replaced by pure red, green and
        // blue. The same palette serves source and destination, so the RGB colours have exact
        // pens: red 1, green 2, blue 3.
        for (uint32_t i = 0; i < 256; i++) palette[i] = i * 0x010101;
        palette[1] = 0xFF0000, palette[2] = 0x00FF00, palette[3] = 0x0000FF;
        rgb = CreateRGBBitmap(4, 1, 0, nullptr);
        destrgb = CreateRGBBitmap(4, 1, 0, nullptr);
        const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000};
        for (int i = 0; i < 4; i++) Pixels(rgb)[i] = 0xFF000000 | colours[i], Pixels(destrgb)[i] = 0;
        mask = CreateMaskBitmap(rgb, 4, 1, 1, nullptr, 0);
        Raster(mask)[0] = 0xA0; // columns 0 and 2
        alpha = CreateAlphaBitmap(4, 1, 1, nullptr, 0);
        // Opaque in columns 0 and 2 like the mask. Columns 1 and 3 keep what CreateAlphaBitmap put
        // there, which the expected rows need to be 0.
        Raster(alpha)[0] = 255, Raster(alpha)[2] = 255;
        pens = CreateChunkyBitmap(4, 1, 1);
        const uint8_t p[4] = {1, 0, 2, 3};
        std::memcpy(Raster(pens), p, 4);
        destpens = CreateChunkyBitmap(4, 1, 1);
        std::memset(Raster(destpens), 3, 4);
    }
    void TearDown() override {
        DeleteRGBBitmap(rgb);
        DeleteRGBBitmap(destrgb);
        DeleteMaskBitmap(mask);
        DeleteAlphaBitmap(alpha);
        DeleteChunkyBitmap(pens);
        DeleteChunkyBitmap(destpens);
    }
    // Fields not set here stay as blitsetinfo starts out, so a test adds only what it is about.
    // The two tests that draw to the display take destpalette away again.
    blitsetinfo Set() {
        blitsetinfo b;
        b.width = 4, b.height = 1, b.sourcewidth = 4, b.sourceheight = 1, b.destwidth = 4, b.destheight = 1;
        b.sourcepalette = palette, b.destpalette = palette, b.destdepth = 8;
        return b;
    }
    std::vector<uint32_t> RGBRow() {
        std::vector<uint32_t> row;
        for (int i = 0; i < 4; i++) row.push_back(Pixels(destrgb)[i] & kRGB);
        return row;
    }
    std::vector<uint8_t> PenRow() { return std::vector<uint8_t>(Raster(destpens), Raster(destpens) + 4); }
};

enum sourceform { MASKED, ALPHA, COLOUR, CHUNKY, PLAIN };

// Both rows are compared in each case, so a write to a destination that was not asked for fails as
// well. Pens start at 3, which is also blue: a masked source gives pen 1 for its red column 0, and
// its blue column 2 lands as another 3.
TEST_F(BlitRows, EachSourceIntoEachDestination) {
    const struct {
        sourceform form;
        bool intorgb, intopens;
        std::vector<uint32_t> rgbrow;
        std::vector<uint8_t> penrow;
    } cases[] = {
        {MASKED, true, false, {0xFF0000, 0, 0x0000FF, 0}, {3, 3, 3, 3}},
        {ALPHA, true, false, {0xFF0000, 0, 0x0000FF, 0}, {3, 3, 3, 3}},
        {COLOUR, true, false, {0x00FF00, 0, 0x00FF00, 0}, {3, 3, 3, 3}},
        {CHUNKY, true, false, {0xFF0000, 0, 0x00FF00, 0x0000FF}, {3, 3, 3, 3}}, // pen 0 is transparent
        {PLAIN, true, false, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000}, {3, 3, 3, 3}},
        {MASKED, false, true, {0, 0, 0, 0}, {1, 3, 3, 3}},
        {PLAIN, false, true, {0, 0, 0, 0}, {1, 2, 3, 1}},
        {COLOUR, false, true, {0, 0, 0, 0}, {2, 3, 2, 3}},
        {CHUNKY, false, true, {0, 0, 0, 0}, {1, 0, 2, 3}},
        // Both destinations: a chunky source only into the RGB bitmap, a plain one only into pens.
        {CHUNKY, true, true, {0xFF0000, 0, 0x00FF00, 0x0000FF}, {3, 3, 3, 3}},
        {PLAIN, true, true, {0, 0, 0, 0}, {1, 2, 3, 1}},
        {MASKED, true, true, {0xFF0000, 0, 0x0000FF, 0}, {1, 3, 3, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.form << " rgb " << c.intorgb << " pens " << c.intopens);
        for (int i = 0; i < 4; i++) Pixels(destrgb)[i] = 0;
        std::memset(Raster(destpens), 3, 4);
        blitsetinfo b = Set();
        b.destrgb = c.intorgb ? destrgb : nullptr;
        b.destchunky = c.intopens ? destpens : nullptr;
        switch (c.form) {
        case MASKED: b.source = rgb, b.mask = mask; break;
        case ALPHA: b.source = rgb, b.alpha = alpha; break;
        // No source bitmap here: transparentpen carries the colour as ARGB and the alpha plane
        // gives the shape. Opaque green comes out as 0x00FF00 in the RGB bitmap and as pen 2 in
        // the pens.
        case COLOUR: b.alpha = alpha, b.transparentpen = int32_t(0xFF00FF00); break;
        // The transparent pen depends on the destination. Into pens alone it is 3, so pen 0 in
        // column 1 is copied and column 3 keeps its old 3; otherwise it is 0 and column 1 of the
        // RGB bitmap stays black.
        case CHUNKY: b.sourcechunky = pens, b.transparentpen = c.intopens && !c.intorgb ? 3 : 0; break;
        case PLAIN: b.source = rgb; break;
        }
        BlitBitmapSet(nullptr, &b);
        EXPECT_EQ(RGBRow(), c.rgbrow);
        EXPECT_EQ(PenRow(), c.penrow);
        // With destinations given in the blit set, nothing may reach the display.
        EXPECT_TRUE(fake.calls.empty());
    }
}

TEST_F(BlitRows, BrushInComboModeWithItsOwnAlpha) {
    bitmapinfo *targetalpha = CreateAlphaBitmap(4, 1, 1, nullptr, 0);
    fake.view.targetkind = KS_TYPE_BRUSH, fake.view.targetalpha = targetalpha;
    blitsetinfo b = Set();
    b.source = rgb, b.alpha = alpha, b.destrgb = destrgb;
    BlitBitmapSet(nullptr, &b); // combo mode 0: the pixels as they are, the alpha copied
    EXPECT_EQ(RGBRow(), (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000}));
    EXPECT_EQ(std::vector<uint8_t>(Raster(targetalpha), Raster(targetalpha) + 4),
              (std::vector<uint8_t>{255, 0, 255, 0}));
    for (int i = 0; i < 4; i++) Pixels(destrgb)[i] = 0;
    fake.view.combomode = 1; // composite onto the brush
    BlitBitmapSet(nullptr, &b);
    EXPECT_EQ(RGBRow(), (std::vector<uint32_t>{0xFF0000, 0, 0x0000FF, 0}));
    b.flags = BLITF_PLAIN; // plain blits ignore the target
    // The value 7 marks the plane. Source alpha in column 1 is 0, so copying it would replace the
    // mark there.
    std::memset(Raster(targetalpha), 7, 4);
    BlitBitmapSet(nullptr, &b);
    EXPECT_EQ(Raster(targetalpha)[1], 7);
    DeleteAlphaBitmap(targetalpha);
}

// With an alpha channel as the target the blit writes the intensity wherever the source covers a
// pixel and leaves the rest at 0; colours play no part. Intensity 100 through the mask gives 100,
// 0, 100, 0, and kVanillaCopy gives 255.
TEST_F(BlitRows, SelectedAlphaChannelTakesTheIntensity) {
    bitmapinfo *targetalpha = CreateAlphaBitmap(4, 1, 1, nullptr, 0);
    fake.view.targetkind = KS_TYPE_ALPHACHANNEL, fake.view.targetalpha = targetalpha;
    const struct {
        sourceform form;
        int intensity;
        std::vector<uint8_t> row;
    } cases[] = {
        {PLAIN, 128, {128, 128, 128, 128}},
        {PLAIN, kVanillaCopy, {255, 255, 255, 255}},
        {MASKED, 100, {100, 0, 100, 0}},
        {ALPHA, kVanillaCopy, {255, 0, 255, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        std::memset(Raster(targetalpha), 0, 4);
        FakeAttributes().alphaintensity = c.intensity;
        blitsetinfo b = Set();
        b.source = rgb;
        if (c.form == MASKED) b.mask = mask;
        if (c.form == ALPHA) b.alpha = alpha;
        BlitBitmapSet(nullptr, &b);
        EXPECT_EQ(std::vector<uint8_t>(Raster(targetalpha), Raster(targetalpha) + 4), c.row);
    }
    EXPECT_TRUE(fake.calls.empty());
    DeleteAlphaBitmap(targetalpha);
}

TEST_F(BlitRows, PaletteDisplays) {
    bitmapinfo *backpens = CreateChunkyBitmap(4, 1, 1);
    fake.view.back.chunky = backpens, fake.view.bgpalette = palette, fake.view.bgdepth = 8;
    fake.view.bgwidth = 4, fake.view.bgheight = 1;
    uint32_t other[256];
    std::memcpy(other, palette, sizeof other);
    // None of the source's pens 1, 0, 2 and 3 uses entry 5; a difference there is still enough to
    // make the palettes count as different.
    other[5] = 0x123456;
    DrawModes().palettemode = PALETTEMODE_REMAP;
    blitsetinfo b = Set();
    // No destination is named, so the blit goes to the display, and the source palette is measured
    // against the view's bgpalette.
    b.destpalette = nullptr, b.sourcechunky = pens, b.transparentpen = 3;
    BlitBitmapSet(nullptr, &b); // identical palettes: the pens go straight to the window
    ASSERT_EQ(fake.Names(), std::vector<std::string>{"FlushDisplayRequest"});
    EXPECT_EQ(fake.calls[0].request.chunky, pens);
    fake.calls.clear();
    b.sourcepalette = other; // a different palette goes through the back buffer's pens
    BlitBitmapSet(nullptr, &b);
    // Put the mode back before the next ASSERT, which leaves the test at once when it fails.
    DrawModes().palettemode = PALETTEMODE_PEN;
    ASSERT_EQ(fake.Names(), std::vector<std::string>{"FlushDisplayRequest"});
    EXPECT_EQ(fake.calls[0].request.chunky, backpens);
    EXPECT_EQ(fake.calls[0].request.flags, uint32_t{FLUSHF_OWNBUFFER});
    EXPECT_EQ(Raster(backpens)[0], 1);
    DeleteChunkyBitmap(backpens);
}

TEST_F(BlitRows, DisplayBuffersLayersAndHardware) {
    bitmapinfo *background = CreateRGBBitmap(4, 1, 0, nullptr), *back = CreateRGBBitmap(4, 1, 0, nullptr);
    for (int i = 0; i < 4; i++) Pixels(background)[i] = Pixels(back)[i] = 0;
    fake.view.background.rgb = background, fake.view.back.rgb = back;
    fake.view.bgwidth = 4, fake.view.bgheight = 1;
    blitsetinfo b = Set();
    b.source = rgb, b.destpalette = nullptr, b.flags = BLITF_BACKGROUND;
    BlitBitmapSet(nullptr, &b); // into the background buffer, which is shown
    EXPECT_EQ(Pixels(background)[1] & kRGB, 0x00FF00u);
    ASSERT_EQ(fake.Names(), std::vector<std::string>{"FlushDisplayRequest"});
    EXPECT_EQ(fake.calls[0].request.source, background);
    // Without scaling the back buffer is left out; the scaled step below turns this 0 to green.
    EXPECT_EQ(Pixels(back)[1] & kRGB, 0u);
    // Scaled: mirrored into the back buffer, which is shown in its place.
    fake.calls.clear();
    fake.view.scaleengine = 1, fake.view.scaledwidth = 8, fake.view.scaledheight = 2;
    BlitBitmapSet(nullptr, &b);
    EXPECT_EQ(Pixels(back)[1] & kRGB, 0x00FF00u);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].request.source, back);
    EXPECT_EQ(fake.calls[0].request.flags, uint32_t{FLUSHF_OWNBUFFER}); // the flush shows it scaled
    // Layers: recompose and show; nothing is drawn.
    fake.calls.clear();
    fake.view.scaleengine = 0, fake.view.layers = 1;
    b.flags = BLITF_RECOMPOSE;
    BlitBitmapSet(nullptr, &b);
    EXPECT_EQ(fake.Names(), (std::vector<std::string>{"RedrawDisplayRect", "FlushDisplayRequest"}));
    EXPECT_EQ(fake.calls[0].mode, REDRAW_ALL);
    // A hardware double buffer takes the whole blit with its transform.
    fake.calls.clear();
    // Layers are still on from the step above, yet the hardware path wins: the only call is
    // BltToDisplay.
    fake.view.hwdoublebuffer = 1;
    // Only the address matters, as the recorded request is compared by pointer.
    int transform = 0;
    b.flags = BLITF_HARDWARE | BLITF_CLIPPED, b.transform = &transform, b.mask = mask, b.destx = 1,
    b.width = 3;
    BlitBitmapSet(nullptr, &b);
    ASSERT_EQ(fake.Names(), std::vector<std::string>{"BltToDisplay"});
    EXPECT_EQ(fake.calls[0].request.transform, &transform);
    EXPECT_EQ(fake.calls[0].request.mask, mask);
    EXPECT_EQ(fake.calls[0].request.destx, 1);
    DeleteRGBBitmap(background);
    DeleteRGBBitmap(back);
}

} // namespace
