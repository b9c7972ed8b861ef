// Built-in drawing on a display's window buffer: the blit and its present rectangle, fills, pixels,
// lines and the adapter's colour convention.
#include "display/nativedisplay.h"
#include "gfx/bitmap.h"
#include "gfx/kernels/planes.h"
#include "gfx/pixeldraw.h"
#include "support/fakedisplay.h"
#include "support/rgbfixture.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// With the second argument set, the top byte is replaced by 255 minus itself and the low 24 bits
// pass through. With 0 the whole value comes back as given.
TEST(NativeDisplay, AdapterColoursCountOpacity) {
    const struct {
        uint32_t colour;
        int force;
        uint32_t result;
    } cases[] = {
        {0xFF0000, 1, 0xFFFF0000},   // alpha 0x00 becomes 0xFF
        {0x80FF0000, 1, 0x7FFF0000}, // 0x80 becomes 0x7F
        {0xFF123456, 1, 0x00123456},
        {0x80FF0000, 0, 0x80FF0000}, // no adapter: unchanged
    };
    for (const auto &c : cases) EXPECT_EQ(ConvertToAdapterColor(c.colour, c.force), c.result) << c.colour;
}

// The request asks for 7x8 at 5,6. A plain request gets that back, moved by the display's offsets:
// 5 + 3 = 8 and 6 + 4 = 10. A scaled size in the request starts at 0,0 instead,
// NATIVEF_WHOLESCALED gives the display's scaled size at its offsets, and NATIVEF_WHOLEIFOFFSET
// widens to the unscaled display when there is an offset.
TEST(NativeDisplay, PresentRectangles) {
    blitdisplayinfo d{};
    d.width = 100, d.height = 80, d.scaleengine = 1, d.scaledwidth = 200, d.scaledheight = 160;
    const struct {
        int32_t scaledwidth, scaledheight;
        uint32_t flags;
        int32_t offsetleft, offsettop;
        presentrectinfo rect;
    } cases[] = {
        {0, 0, 0, 0, 0, {5, 6, 7, 8}},
        {0, 0, 0, 3, 4, {8, 10, 7, 8}},
        {50, 40, 0, 0, 0, {0, 0, 50, 40}},
        {0, 0, NATIVEF_WHOLESCALED, 1, 1, {1, 1, 200, 160}},
        {0, 0, NATIVEF_WHOLEIFOFFSET, 3, 0, {0, 0, 100, 80}},
        {0, 0, NATIVEF_WHOLEIFOFFSET, 0, 0, {5, 6, 7, 8}},
    };
    for (const auto &c : cases) {
        d.offsetleft = c.offsetleft, d.offsettop = c.offsettop;
        // Built from zero in each round, so that no scaled size or flag is carried into the next
        // row.
        displayblitrequest r{};
        r.display = &d, r.destx = 5, r.desty = 6, r.width = 7, r.height = 8;
        r.scaledwidth = c.scaledwidth, r.scaledheight = c.scaledheight, r.flags = c.flags;
        const presentrectinfo p = NativePresentRect(&r);
        EXPECT_EQ((std::vector<int32_t>{p.x, p.y, p.width, p.height}),
                  (std::vector<int32_t>{c.rect.x, c.rect.y, c.rect.width, c.rect.height}))
            << c.flags;
    }
}

class NativeDrawing : public RGBPair {
protected:
    blitdisplayinfo d{};
    void SetUp() override {
        RGBPair::SetUp();
        // d borrows dst, which comes from the base class, so the base's SetUp has to run before
        // this line.
        d.open = 1, d.windowbuffer = dst, d.width = 10, d.height = 4;
    }
};

TEST_F(NativeDrawing, BlitKeepsClearOfVideos) {
    FakeDisplay fake;
    displayblitlinks links = DisplayBlitLinks();
    links.BuildVideoAreaMask = [](bitmapinfo *bitmap, blitdisplayinfo *) {
        bitmapinfo *mask = CreateMaskBitmap(bitmap, bitmap->width, bitmap->height, 1, nullptr, 0);
        // Set bits let pixels through, the highest bit being column 0, so 0xF0 opens columns 0 to
        // 3. The bytes not written here stay clear, which is why row 1 receives nothing from the
        // masked blit.
        Raster(mask)[0] = 0xF0; // a video covers columns 4-9 of row 0
        return mask;
    };
    SetDisplayBlitLinks(&links);
    displayblitrequest r{};
    r.source = src, r.display = &d, r.width = 10, r.height = 2;
    BlitToNativeDisplay(&r);
    EXPECT_EQ(DestRow(0), (std::vector<uint32_t>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(DestRow(1), std::vector<uint32_t>(10, 0));
    r.flags = NATIVEF_NOVIDEOMASK;
    BlitToNativeDisplay(&r);
    EXPECT_EQ(DestRow(1), (std::vector<uint32_t>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    d.open = 0; // only while open
    // Had the closed display been drawn to, column 9 of row 0 would hold a pixel of source row 2
    // and no longer the 10 from the first blit's source row.
    r.sourcey = 2, r.height = 1;
    BlitToNativeDisplay(&r);
    EXPECT_EQ(DestRow(0)[9], 10u);
}

TEST_F(NativeDrawing, ChunkySourcesGoThroughTheirPalette) {
    uint32_t palette[256] = {};
    palette[1] = 0x112233, palette[2] = 0x445566;
    bitmapinfo *pens = CreateChunkyBitmap(4, 1, 1);
    Raster(pens)[0] = 1, Raster(pens)[1] = 2, Raster(pens)[2] = 0, Raster(pens)[3] = 1;
    displayblitrequest r{};
    r.chunky = pens, r.palette = palette, r.display = &d, r.destx = 1, r.width = 4, r.height = 1;
    // -1 matches no pen, whereas the 0 left by r{} is itself a pen number.
    r.transparentpen = -1;
    BlitToNativeDisplay(&r);
    std::vector<uint32_t> row = DestRow(0);
    // The check is about colour, so whatever the blit stores in the top byte is masked off first.
    for (uint32_t &v : row) v &= 0xFFFFFF;
    EXPECT_EQ(row, (std::vector<uint32_t>{0, 0x112233, 0x445566, 0, 0x112233, 0, 0, 0, 0, 0}));
    DeleteChunkyBitmap(pens);
}

TEST_F(NativeDrawing, FillPixelAndLine) {
    // Columns -2 to 1 and rows 1 to 10 are asked for; cut to the 10x4 buffer, that leaves columns
    // 0 and 1 of rows 1 to 3.
    FillNativeDisplayRect(&d, -2, 1, 4, 10, 0x123456);
    EXPECT_EQ(DestRow(1), (std::vector<uint32_t>{0x123456, 0x123456, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(DestRow(3)[1], 0x123456u);
    WriteNativeDisplayPixel(&d, 9, 0, 0xFFABCDEF); // stored without alpha
    WriteNativeDisplayPixel(&d, 10, 0, 0xABCDEF);  // outside: nothing
    EXPECT_EQ(DestRow(0)[9], 0xABCDEFu);
    DrawNativeDisplayLine(&d, 2, 0, 8, 3, 0x1);
    EXPECT_EQ(DestRow(0)[2], 1u);
    EXPECT_EQ(DestRow(3)[8], 1u);
    EXPECT_EQ(DestRow(3)[9], 0u);
    // Extreme end points cost no more than the visible part and draw the same row.
    DrawLineInBitmap(dst, INT_MIN, 2, INT_MAX, 2, 0x7);
    EXPECT_EQ(DestRow(2), std::vector<uint32_t>(10, 7));
}

// Column 2 is bit 0x80 >> 2 = 0x20, and the value written is 1. MASKXOR flips the bit, MASKAND
// with 1 keeps it, MASKINVISIBLE clears it despite the 1 (0xFF becomes 0xDF), and the unknown mode
// 6 leaves the byte alone.
TEST(NativePixels, MaskModes) {
    bitmapinfo *mask = CreateMaskBitmap(nullptr, 8, 1, 1, nullptr, 0);
    const struct {
        uint32_t mode;
        uint8_t before, after;
    } cases[] = {
        {MASKVISIBLE, 0x00, 0x20},   {MASKVANILLACOPY, 0x00, 0x20}, {MASKOR, 0x00, 0x20},
        {MASKINVISIBLE, 0xFF, 0xDF}, {MASKXOR, 0x20, 0x00},         {MASKXOR, 0x00, 0x20},
        {MASKAND, 0x00, 0x00},       {MASKAND, 0x20, 0x20},         {6, 0x00, 0x00},
    };
    for (const auto &c : cases) {
        Raster(mask)[0] = c.before;
        WritePixelToBitmap(mask, 2, 0, c.mode, 1);
        EXPECT_EQ(Raster(mask)[0], c.after) << c.mode;
    }
    DeleteMaskBitmap(mask);
}

// Lines into a caller's buffer: only the clip rectangle is written, levels blend 2- and 4-byte pixels.
TEST(RawLines, ClippedAndBlended) {
    constexpr uint32_t kBorder = 0xDEADBEEF;
    std::vector<uint32_t> buffer(6 * 4, kBorder);
    auto *pixels = reinterpret_cast<uint8_t *>(buffer.data());
    // Left 1, top 1, 4 wide and 2 high: columns 1 to 4 of rows 1 and 2.
    const rawcliprect clip{1, 1, 4, 2};
    DrawLineRaw(pixels, INT_MIN, 1, INT_MAX, 1, 0xFF123456, 255, PIXFMT_ARGB32, 6, &clip);
    EXPECT_EQ(std::vector<uint32_t>(buffer.begin() + 6, buffer.begin() + 12),
              (std::vector<uint32_t>{kBorder, 0x123456, 0x123456, 0x123456, 0x123456, kBorder}));
    DrawLineRaw(pixels, 0, 0, 5, 3, 0x1, 255, PIXFMT_ARGB32, 6, &clip); // only its middle lies inside
    for (int i : {0, 5, 18, 23}) EXPECT_EQ(buffer[size_t(i)], kBorder) << i;
    for (uint32_t v : std::vector<uint32_t>(buffer.begin(), buffer.begin() + 6)) EXPECT_EQ(v, kBorder);

    // No clip, a clip wider than the rows, or pens: nothing.
    const std::vector<uint32_t> before = buffer;
    // 2 + 5 = 7 columns, one more than a row has, so the line is refused as a whole and not cut.
    const rawcliprect wide{2, 0, 5, 4};
    DrawLineRaw(pixels, 0, 0, 5, 3, 0x2, 255, PIXFMT_ARGB32, 6, nullptr);
    DrawLineRaw(pixels, 0, 0, 5, 3, 0x2, 255, PIXFMT_ARGB32, 6, &wide);
    DrawLineRaw(pixels, 0, 0, 5, 3, 0x2, 255, PIXFMT_PLANE8, 6, &clip);
    EXPECT_EQ(buffer, before);

    // Each channel d + floor((c - d) * level / 256), the alpha byte 0.
    const struct {
        // In the first row red becomes 0 + floor(255 * 128 / 256) = 127 = 0x7F. Level 1 shows the
        // direction of rounding: 200 + floor(-100 / 256) = 199, where rounding towards zero would
        // leave 200.
        uint32_t under, colour, level, result;
    } cases[] = {
        {0xFF000000, 0xFF0000, 128, 0x007F0000},
        {0x00C8C8C8, 0x646464, 128, 0x00969696}, // 100 into 200 gives 150
        {0x00C8C8C8, 0x646464, 1, 0x00C7C7C7},   // and 199 at level 1
        {0x00C8C8C8, 0x646464, 0, 0x00C8C8C8},
    };
    const rawcliprect one{0, 0, 1, 1};
    for (const auto &c : cases) {
        uint32_t pixel = c.under;
        DrawLineRaw(reinterpret_cast<uint8_t *>(&pixel), 0, 0, 0, 0, c.colour, c.level, PIXFMT_ARGB32, 1,
                    &one);
        EXPECT_EQ(pixel, c.result) << c.level;
    }
    uint16_t rgb565 = 0xFFFF; // 2-byte pixels blend through their channels
    DrawLineRaw(reinterpret_cast<uint8_t *>(&rgb565), 0, 0, 0, 0, 0x000000, 128, PIXFMT_RGB16, 1, &one);
    // White halfway to black leaves red 15, green 31 and blue 15: 15 << 11 | 31 << 5 | 15 =
    // 0x7BEF.
    EXPECT_EQ(rgb565, 0x7BEF);
}

} // namespace
