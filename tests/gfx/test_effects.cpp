// MixBitmaps: a source mixed into a target by a level, through a mask, pens or an alpha plane, into
// colours or into the pens of a palette, clipped to both pictures.
#include "gfx/effects.h"
#include "gfx/fills.h"
#include "rgbfixture.h"

#include <functional>

namespace {

constexpr uint32_t kSource = 0x204060, kTarget = 0x806040;

// A 4 x 2 RGB bitmap in one colour.
bitmapinfo *Solid(uint32_t colour) {
    bitmapinfo *b = CreateRGBBitmap(4, 2, 0, nullptr);
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 4; x++) Pixels(b)[y * RowLength(b) + x] = 0xFF000000u | colour;
    return b;
}

uint32_t At(bitmapinfo *b, int32_t x, int32_t y) { return Pixels(b)[y * RowLength(b) + x] & 0xFFFFFF; }

TEST(MixBitmaps, ColoursMovedTowardTheSourceByTheLevel) {
    // Each case mixes a 4 x 2 source into a 4 x 2 target and reads the target's pixels (0,0), (1,0).
    struct mixcase {
        const char *name;
        std::function<void(mixbitmapsinfo *, bitmapinfo *source)> setup;
        uint32_t first, second, last; // (0, 0), (1, 0), (3, 1)
    };
    bitmapinfo *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    static const uint32_t palette[256] = {0x000000, 0xFF0000, 0x00FF00};
    const mixcase cases[] = {
        {"full", [](mixbitmapsinfo *m, bitmapinfo *) { m->level = 255; }, kSource, kSource, kSource},
        {"none", [](mixbitmapsinfo *m, bitmapinfo *) { m->level = 0; }, kTarget, kTarget, kTarget},
        // s + floor((d - s) * 127 / 256) per channel, rounding down also below zero.
        {"half", [](mixbitmapsinfo *m, bitmapinfo *) { m->level = 128; }, 0x4F4F50, 0x4F4F50, 0x4F4F50},
        {"mask",
         [&](mixbitmapsinfo *m, bitmapinfo *source) {
             mask = CreateMaskBitmap(source, 4, 2, 1, nullptr, 0);
             Raster(mask)[0] = 0x80; // only (0, 0) is visible
             m->sourcemask = mask, m->level = 255;
         },
         kSource, kTarget, kTarget},
        {"pens",
         [&](mixbitmapsinfo *m, bitmapinfo *) {
             pens = CreateChunkyBitmap(4, 2, 1);
             Raster(pens)[0] = 1, Raster(pens)[1] = 2;
             m->sourcergb = nullptr, m->sourcepens = pens, m->sourcepalette = palette;
             m->sourcecolour = 2, m->level = 255; // pen 2 is transparent
         },
         0xFF0000, kTarget, 0x000000}, // pen 0 is black
        {"alpha",
         [&](mixbitmapsinfo *m, bitmapinfo *) {
             alpha = CreateAlphaBitmap(4, 2, 1, nullptr, 0);
             Raster(alpha)[0] = 255; // (1, 0) stays fully transparent
             m->sourcealpha = alpha, m->level = 255;
         },
         kSource, kTarget, kTarget},
        {"colour",
         [&](mixbitmapsinfo *m, bitmapinfo *) {
             alpha = CreateAlphaBitmap(4, 2, 1, nullptr, 0);
             Raster(alpha)[1] = 255;
             m->sourcergb = nullptr, m->sourcealpha = alpha, m->sourcecolour = 0x0000FF, m->level = 255;
         },
         kTarget, 0x0000FF, kTarget},
        // One column of the source lies left of the target: three columns remain.
        {"clipped", [](mixbitmapsinfo *m, bitmapinfo *) { m->destx = -1, m->width = 100, m->level = 255; },
         kSource, kSource, kTarget},
        {"outside", [](mixbitmapsinfo *m, bitmapinfo *) { m->destx = 4, m->level = 255; }, kTarget, kTarget,
         kTarget},
    };
    for (const mixcase &c : cases) {
        bitmapinfo *source = Solid(kSource), *target = Solid(kTarget);
        mask = alpha = pens = nullptr;
        mixbitmapsinfo m{};
        m.destrgb = target, m.sourcergb = source, m.width = 4, m.height = 2;
        c.setup(&m, source);
        EXPECT_EQ(MixBitmaps(&m), 0) << c.name;
        EXPECT_EQ(At(target, 0, 0), c.first) << c.name << std::hex << " " << At(target, 0, 0);
        EXPECT_EQ(At(target, 1, 0), c.second) << c.name << std::hex << " " << At(target, 1, 0);
        EXPECT_EQ(At(target, 3, 1), c.last) << c.name << std::hex << " " << At(target, 3, 1);
        DeleteMaskBitmap(mask);
        DeleteAlphaBitmap(alpha);
        DeleteChunkyBitmap(pens);
        DeleteRGBBitmap(source);
        DeleteRGBBitmap(target);
    }
}

TEST(MixBitmaps, APaletteTargetTakesTheNearestPens) {
    static const uint32_t palette[256] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    bitmapinfo *target = CreateChunkyBitmap(4, 2, 1);
    bitmapinfo *source = Solid(0xF00000);
    const struct {
        uint32_t level;
        uint8_t pen;
    } cases[] = {{255, 1}, {0, 0}};
    for (const auto &c : cases) {
        std::fill(Raster(target), Raster(target) + 8, uint8_t(0));
        mixbitmapsinfo m{};
        m.destpens = target, m.destpalette = palette, m.destdepth = 2;
        m.sourcergb = source, m.width = 4, m.height = 2, m.level = c.level;
        EXPECT_EQ(MixBitmaps(&m), 0);
        EXPECT_EQ(Raster(target)[0], c.pen) << c.level;
    }
    // A pen source is read through the target's palette in pen mode 0 and its own in mode 1.
    static const uint32_t own[256] = {0x000000, 0x0000F0};
    bitmapinfo *pens = CreateChunkyBitmap(4, 2, 1);
    Raster(pens)[0] = 1;
    for (uint32_t mode : {0u, 1u}) {
        std::fill(Raster(target), Raster(target) + 8, uint8_t(0));
        mixbitmapsinfo m{};
        m.destpens = target, m.destpalette = palette, m.destdepth = 2;
        m.sourcepens = pens, m.sourcepalette = own, m.sourcecolour = 0xFFFFFFFF, m.pensmode = mode;
        m.width = 4, m.height = 2, m.level = 255;
        EXPECT_EQ(MixBitmaps(&m), 0);
        EXPECT_EQ(Raster(target)[0], mode ? 3 : 1) << mode;
    }
    DeleteChunkyBitmap(pens);
    DeleteRGBBitmap(source);
    DeleteChunkyBitmap(target);
}

} // namespace
