// A picture composed only through the central blit (plain, chunky, alpha and colour sources, a mask
// region shaped by a polygon), checked at a few pixels and saved as PNG for a look.
#include "gfx/blit.h"
#include "gfx/clipregion.h"
#include "picture_files.h"
#include "support/fakedisplay.h"
#include "support/rgbfixture.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kW = 160, kH = 120;

void SavePicture(bitmapinfo *rgb, const std::string &name) {
    picturefiles::pngimage image{kW, kH, PNG_COLOR_TYPE_RGB, 8, {}, {}, {}};
    for (int32_t y = 0; y < kH; y++)
        for (int32_t x = 0; x < kW; x++) {
            const uint32_t p = Pixels(rgb)[y * RowLength(rgb) + x];
            image.rows.push_back(uint8_t(p >> 16)), image.rows.push_back(uint8_t(p >> 8)),
                image.rows.push_back(uint8_t(p));
        }
    picturefiles::WritePngFile(std::string(KS_TEST_BINARY_DIR) + "/" + name, image);
}

uint32_t At(bitmapinfo *rgb, int32_t x, int32_t y) { return Pixels(rgb)[y * RowLength(rgb) + x] & 0xFFFFFF; }

blitsetinfo Whole(int32_t width, int32_t height) {
    blitsetinfo b;
    b.width = width, b.height = height, b.sourcewidth = width, b.sourceheight = height;
    b.destwidth = kW, b.destheight = kH;
    return b;
}

TEST(BlitPicture, ComposedThroughTheBlit) {
    FakeDisplay fake;
    fake.view.targetwidth = kW, fake.view.targetheight = kH;
    bitmapinfo *canvas = CreateRGBBitmap(kW, kH, 0, nullptr);
    // Background: vertical bands copied from a plain source.
    bitmapinfo *bands = CreateRGBBitmap(kW, kH, 0, nullptr);
    for (int32_t y = 0; y < kH; y++)
        for (int32_t x = 0; x < kW; x++)
            Pixels(bands)[y * RowLength(bands) + x] = (x / 20) % 2 ? 0xFF203040 : 0xFF405060;
    blitsetinfo b = Whole(kW, kH);
    b.source = bands, b.destrgb = canvas;
    BlitBitmapSet(nullptr, &b);

    // Chunky stripes through a palette, limited to an octagon region.
    uint32_t palette[256] = {};
    palette[1] = 0xE0C020, palette[2] = 0x2080E0;
    bitmapinfo *stripes = CreateChunkyBitmap(80, 80, 1);
    for (int32_t y = 0; y < 80; y++)
        for (int32_t x = 0; x < 80; x++) Raster(stripes)[y * 80 + x] = uint8_t((x + y) / 8 % 2 + 1);
    bitmapinfo *shape = CreateMaskBitmap(nullptr, 80, 80, 1, nullptr, 0);
    const kspoint octagon[8] = {{24, 0}, {56, 0}, {80, 24}, {80, 56}, {56, 80}, {24, 80}, {0, 56}, {0, 24}};
    FillPolygonIntoMask(shape, octagon, 8, kspoint{0, 0});
    clipregionarrayinfo *region = nullptr;
    ASSERT_EQ(CreateClipRegionObject(nullptr, 0, 1, KS_TYPE_MASK, 10, 20, 0, 0, shape, &region), 0);
    b = Whole(80, 80);
    b.sourcechunky = stripes, b.sourcepalette = palette, b.destrgb = canvas, b.destx = 10, b.desty = 20;
    b.clipregion = region;
    BlitBitmapSet(nullptr, &b);

    // A red disc drawn as a colour through an alpha plane with a soft edge.
    bitmapinfo *disc = CreateAlphaBitmap(60, 60, 1, nullptr, 0);
    for (int32_t y = 0; y < 60; y++)
        for (int32_t x = 0; x < 60; x++) {
            const int32_t d2 = (x - 30) * (x - 30) + (y - 30) * (y - 30);
            Raster(disc)[y * 60 + x] = d2 < 400 ? 255 : d2 < 900 ? uint8_t(255 * (900 - d2) / 500) : 0;
        }
    b = Whole(60, 60);
    b.alpha = disc, b.transparentpen = int32_t(0xFFE03030), b.destrgb = canvas, b.destx = 90, b.desty = 10;
    BlitBitmapSet(nullptr, &b);

    SavePicture(canvas, "blit_composed.png");
    EXPECT_EQ(At(canvas, 0, 0), 0x405060u);                        // background
    EXPECT_EQ(At(canvas, 11, 21), 0x405060u);                      // outside the octagon's corner
    EXPECT_EQ(At(canvas, 50, 60), palette[(40 + 40) / 8 % 2 + 1]); // inside the octagon
    EXPECT_EQ(At(canvas, 120, 40), 0xE03030u);                     // the disc's centre
    EXPECT_EQ(At(canvas, 91, 11), 0x405060u);                      // outside the disc
    DeleteAlphaBitmap(disc);
    DeleteMaskBitmap(shape);
    DeleteChunkyBitmap(stripes);
    DeleteRGBBitmap(bands);
    DeleteRGBBitmap(canvas);
    FreeAllClipRegions(nullptr);
}

} // namespace
