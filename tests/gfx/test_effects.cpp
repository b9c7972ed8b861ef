// MixBitmaps: a source mixed into a target by a level, through a mask, pens or an alpha plane, into
// colours or into the pens of a palette, clipped to both pictures; TintBitmap and FillPixelsRect.
#include "gfx/effects.h"
#include "gfx/fills.h"
#include "gfx/kernels/pixelformat.h"
#include "platform/os/ksos.h"
#include "support/rgbfixture.h"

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

// The bitmap's platform pixels relaid as 3-byte pixels (the memory of 4-byte pixels is larger), and
// back to 4 bytes when the guard ends.
struct threebytes {
    osbitmapinfo *os;
    uint32_t format, bytes, row;
    explicit threebytes(bitmapinfo *b) : os(static_cast<osbitmapinfo *>(b->raster)) {
        format = os->pixelformat, bytes = os->bytesperpixel, row = os->bytesperrow;
        os->pixelformat = PIXFMT_RGB24, os->bytesperpixel = 3, os->bytesperrow = os->width * 3;
    }
    ~threebytes() { os->pixelformat = format, os->bytesperpixel = bytes, os->bytesperrow = row; }
};

TEST(MixBitmaps, LevelsOverColourAndPenTargets) {
    // Source 0x204060 over target 0x806040 (RGB) or over pen 2 (0x808080) of a palette target whose
    // pens 1 and 2 are the source's and the target's nearest colours.
    static const uint32_t palette[256] = {0x000000, 0x204060, 0x806040, 0x505050};
    const struct {
        uint32_t level;
        uint32_t colour; // s + floor((d - s) * (255 - level) / 256)
        uint8_t pen;
    } cases[] = {
        {0, kTarget, 2},
        // red 0x20 + floor(0x60 * 127 / 256) = 0x4F, green 0x40, blue 0x60 + floor(-0x20 * 127 / 256) = 0x50:
        // 0x4F4F50 is nearest to pen 3.
        {128, 0x4F4F50, 3},
        {255, kSource, 1},
    };
    for (const auto &c : cases) {
        bitmapinfo *source = Solid(kSource), *target = Solid(kTarget);
        mixbitmapsinfo m{};
        m.destrgb = target, m.sourcergb = source, m.width = 4, m.height = 2, m.level = c.level;
        EXPECT_EQ(MixBitmaps(&m), 0);
        EXPECT_EQ(At(target, 0, 0), c.colour) << c.level;
        EXPECT_EQ(At(target, 3, 1), c.colour) << c.level;

        bitmapinfo *pens = CreateChunkyBitmap(4, 2, 1);
        std::fill(Raster(pens), Raster(pens) + 8, uint8_t(2));
        mixbitmapsinfo p{};
        p.destpens = pens, p.destpalette = palette, p.destdepth = 2;
        p.sourcergb = source, p.width = 4, p.height = 2, p.level = c.level;
        EXPECT_EQ(MixBitmaps(&p), 0);
        EXPECT_EQ(Raster(pens)[0], c.pen) << c.level;
        EXPECT_EQ(Raster(pens)[7], c.pen) << c.level;
        DeleteChunkyBitmap(pens);
        DeleteRGBBitmap(source);
        DeleteRGBBitmap(target);
    }
}

TEST(MixBitmaps, AThreeByteTargetIsLeftAsItIs) {
    bitmapinfo *source = Solid(kSource), *target = Solid(kTarget);
    const std::vector<uint32_t> before(Pixels(target), Pixels(target) + RowLength(target) * 2);
    {
        threebytes guard(target);
        for (uint32_t level : {1u, 128u, 255u}) {
            mixbitmapsinfo m{};
            m.destrgb = target, m.sourcergb = source, m.width = 4, m.height = 2, m.level = level;
            EXPECT_EQ(MixBitmaps(&m), 0) << level;
        }
        EXPECT_EQ(TintBitmap(target, 0, 0, 4, 2, 0xFFFFFF, 128), 0);
    }
    EXPECT_EQ(std::vector<uint32_t>(Pixels(target), Pixels(target) + RowLength(target) * 2), before);
    DeleteRGBBitmap(source);
    DeleteRGBBitmap(target);
}

TEST(MixBitmaps, ASourceInAnotherLayoutIsConvertedFirst) {
    // A 2-byte RGB565 source through a mask into a 4-byte target: the mask bits keep their columns
    // when the source rectangle starts inside a mask byte.
    bitmapinfo *source = Solid(0), *target = Solid(kTarget);
    bitmapinfo *mask = CreateMaskBitmap(source, 4, 2, 1, nullptr, 0);
    Raster(mask)[0] = 0x40; // only column 1
    osbitmapinfo *os = static_cast<osbitmapinfo *>(source->raster);
    uint16_t *words = reinterpret_cast<uint16_t *>(os->pixels);
    const uint32_t format = os->pixelformat, bytes = os->bytesperpixel, row = os->bytesperrow;
    os->pixelformat = PIXFMT_RGB16, os->bytesperpixel = 2, os->bytesperrow = 8;
    for (int32_t i = 0; i < 8; i++) words[i] = 0xF800; // red
    mixbitmapsinfo m{};
    m.destrgb = target, m.sourcergb = source, m.sourcemask = mask, m.level = 255;
    m.sourcex = 1, m.width = 3, m.height = 2;
    EXPECT_EQ(MixBitmaps(&m), 0);
    os->pixelformat = format, os->bytesperpixel = bytes, os->bytesperrow = row;
    EXPECT_EQ(At(target, 0, 0), 0xF80000u);
    EXPECT_EQ(At(target, 1, 0), kTarget);
    EXPECT_EQ(At(target, 0, 1), kTarget); // the second mask row is clear
    DeleteMaskBitmap(mask);
    DeleteRGBBitmap(source);
    DeleteRGBBitmap(target);
}

TEST(TintBitmap, LevelsMoveTheRectangleTowardTheColour) {
    const struct {
        uint32_t level;
        uint32_t inside;
    } cases[] = {
        {0, kTarget},
        // 0x80 + floor((0xFF - 0x80) * 128 / 256) = 0xBF; 0x60 -> 0xAF; 0x40 -> 0x9F.
        {128, 0xBFAF9F},
        {255, 0xFFFFFF},
        {1000, 0xFFFFFF},
    };
    for (const auto &c : cases) {
        bitmapinfo *b = Solid(kTarget);
        // The rectangle hangs over the left edge: columns 0 and 1 of row 1 are inside.
        EXPECT_EQ(TintBitmap(b, -1, 1, 3, 5, 0xFFFFFF, c.level), 0);
        EXPECT_EQ(At(b, 0, 1), c.inside) << c.level;
        EXPECT_EQ(At(b, 1, 1), c.inside) << c.level;
        EXPECT_EQ(At(b, 2, 1), kTarget) << c.level;
        EXPECT_EQ(At(b, 0, 0), kTarget) << c.level;
        DeleteRGBBitmap(b);
    }
    // 2-byte pixels blend in RGB565: 0xF800 (red) toward white at 128.
    uint16_t words[4] = {0xF800, 0xF800, 0xF800, 0xF800};
    FillPixelsRect(reinterpret_cast<uint8_t *>(words), 1, 0, 2, 1, 0xFFFFFF, 128, 4, PIXFMT_RGB16);
    // red 0xF8 stays 0xF8 + floor(0 * 128 / 256), green 0 -> floor(0xFC / 2) = 0x7E, blue 0 -> 0x7C.
    EXPECT_EQ(words[0], 0xF800);
    EXPECT_EQ(words[1], uint16_t(0xF800 | (0x7E >> 2) << 5 | 0x7C >> 3));
    EXPECT_EQ(words[3], 0xF800);
    FillPixelsRect(reinterpret_cast<uint8_t *>(words), 0, 0, 4, 1, 0x0000FF, 255, 4, PIXFMT_RGB16);
    EXPECT_EQ(words[2], 0x001F);
}

} // namespace
