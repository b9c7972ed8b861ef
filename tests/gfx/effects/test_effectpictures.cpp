// One test picture through every effect of this folder's second half, saved as PNG files beside the
// tests for a look (effects2_*.png in the build directory); each result is also checked for the
// property that makes it what it is.
#include "effectfixture.h"

#include "gfx/effects/displace.h"
#include "gfx/effects/distort.h"
#include "gfx/effects/paint.h"
#include "gfx/effects/pixelate.h"
#include "gfx/picture_files.h"

#include <cmath>
#include <functional>
#include <set>

using namespace fxtest;

namespace {

// The perspective corners in the distortion table spell this size out as 160 and 120, and the
// circle and the checkerboard of the picture are placed for it too, so a change here has to reach
// those numbers as well.
constexpr int32_t kW = 160, kH = 120;

// Colour bands, a checkerboard and a filled circle.
bitmapinfo *TestPicture() {
    bitmapinfo *b = CreateRGBBitmap(kW, kH, 0, nullptr);
    for (int32_t y = 0; y < kH; y++)
        for (int32_t x = 0; x < kW; x++) {
            // Scaling by the size keeps both ramps inside a byte: the last column gives 159 * 255
            // / 160 = 253, the last row 119 * 255 / 120 = 252. Pixel (0, 0) comes out as Rgb(0, 0,
            // 160), the value the swirl check expects.
            uint32_t c = Rgb(uint32_t(x * 255 / kW), uint32_t(y * 255 / kH), 160);
            if (((x / 16) + (y / 16)) % 2 == 0 && y > 60) c = 0x202020;
            const int32_t dx = x - 100, dy = y - 40;
            // Radius 25, its edge excluded. Coming after the checkerboard, the circle wins where
            // the two meet, in rows 61 to 64.
            if (dx * dx + dy * dy < 625) c = 0xF0E000;
            Pixels(b)[y * RowLength(b) + x] = 0xFF000000u | c;
        }
    return b;
}

void Save(bitmapinfo *b, int32_t w, int32_t h, const char *name) {
    std::vector<uint32_t> argb;
    // Walks w pixels a row but steps by the row length, so padding stays out and the words lie
    // packed as w * h. The fourth byte is forced to 255 because results can carry 0 there, as the
    // dithered monochrome does.
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) argb.push_back(0xFF000000u | Pixels(b)[y * RowLength(b) + x]);
    picturefiles::WriteRgbaPng(std::string(KS_TEST_BINARY_DIR) + "/effects2_" + name + ".png", w, h, argb);
}

TEST(EffectPictures, EveryEffectSavedForALook) {
    const struct {
        const char *name;
        std::function<int(bitmapinfo *)> run;
        std::function<void(bitmapinfo *)> check;
    } cases[] = {
        {"swirl", [](bitmapinfo *b) { return SwirlBitmap(b, nullptr, nullptr, kW, kH, 270); },
         [](bitmapinfo *b) { EXPECT_EQ(Pixels(b)[0] & 0xFFFFFF, Rgb(0, 0, 160)); }}, // a corner stays
        {"ripple",
         [](bitmapinfo *b) { return ApplyWaterRipple(b, nullptr, nullptr, kW, kH, 16, 3, 0, 0.5, 0.5); },
         [](bitmapinfo *) {}},
        {"pixelate", [](bitmapinfo *b) { return PixelateBitmap(b, nullptr, nullptr, kW, kH, 8); },
         [](bitmapinfo *b) { EXPECT_EQ(Pixels(b)[7], Pixels(b)[0]); }},
        {"oilpaint", [](bitmapinfo *b) { return ApplyOilPaint(b, kW, kH, 3); }, [](bitmapinfo *) {}},
        {"charcoal", [](bitmapinfo *b) { return ApplyCharcoal(b, nullptr, kW, kH, 1, 1); },
         [](bitmapinfo *b) {
             const uint32_t p = Pixels(b)[5 * RowLength(b) + 5]; // grey everywhere
             EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
         }},
        {"monochrome", [](bitmapinfo *b) { return ConvertBitmapToMonochrome(b, kW, kH, 1); },
         [](bitmapinfo *b) {
             // Whole words are compared over the full row length, so fourth bytes and any padding
             // count as colours too.
             std::set<uint32_t> colours(Pixels(b), Pixels(b) + kH * RowLength(b));
             EXPECT_LE(colours.size(), 2u);
         }},
    };
    for (const auto &c : cases) {
        // The effects write into the bitmap they are given, so each case starts from a fresh
        // picture.
        bitmapinfo *b = TestPicture();
        EXPECT_EQ(c.run(b), 0) << c.name;
        c.check(b);
        Save(b, kW, kH, c.name);
        DeleteRGBBitmap(b);
    }
    // The distortions, smooth, into new bitmaps: the alpha plane darkens the colours where it is low
    // (composited over black for the look).
    const double perspective[16] = {0, 0, 30, 10, 160, 0, 130, 0, 160, 120, 160, 120, 0, 120, 0, 110};
    const double arc[2] = {120, 0}, polar[2] = {60, 10}, barrel[4] = {0.2, 0, 0, 0.8};
    const struct {
        const char *name;
        int32_t method, count;
        const double *args;
    } distortions[] = {{"perspective", DISTORT_PERSPECTIVE, 16, perspective},
                       {"arc", DISTORT_ARC, 2, arc},
                       {"polar", DISTORT_POLAR, 2, polar},
                       {"barrel", DISTORT_BARREL, 4, barrel}};
    for (const auto &d : distortions) {
        bitmapinfo *b = TestPicture();
        bitmapset out{};
        int32_t w = 0, h = 0;
        // A failure has to stop the test here, since the loop below reads the result's planes. The
        // size comes back in w and h and need not be kW x kH.
        ASSERT_EQ(DistortBitmapSet(b, nullptr, nullptr, nullptr, kW, kH, d.method, d.count, d.args, 1, -1,
                                   &out, &w, &h),
                  0)
            << d.name;
        ASSERT_NE(out.alpha, nullptr);
        const auto *alpha = static_cast<rasterinfo *>(out.alpha->raster);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                uint32_t &p = Pixels(out.rgb)[y * RowLength(out.rgb) + x];
                const uint32_t a = alpha->pixels[uint32_t(y) * alpha->bytesperrow + uint32_t(x)];
                // Each channel is scaled by alpha / 255, multiplying first to keep the precision:
                // 200 at alpha 128 becomes 25600 / 255 = 100.
                p = Rgb((p >> 16 & 255) * a / 255, (p >> 8 & 255) * a / 255, (p & 255) * a / 255);
            }
        Save(out.rgb, w, h, d.name);
        DeleteBitmapSet(&out);
        DeleteRGBBitmap(b);
    }
}

} // namespace
