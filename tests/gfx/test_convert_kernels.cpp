// Pixel memory to ARGB arrays and back, colour-key masks, alpha extraction, the quantiser's reader and
// video frame conversion.
#include "gfx/kernels/convert.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/yuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Calls the pixel kernels directly on small arrays, with no display involved. Packing, masks,
// alpha extraction and the quantiser's reader are held against fixed values. For video a yuvframe
// owns the three planes, Convert runs it through the plain or the scaled kernel, and the pixels
// are compared with fixed colours or with Reference, which evaluates the equations by itself.
// Scaled pictures are compared with the plain kernel's output for the same frame.
TEST(GfxConvert, PixelsToArgb) {
    const struct {
        uint32_t format, bpp, pixel, argb;
    } cases[] = {
        {PIXFMT_BGRA32, 4, 0x33221180, 0x80112233}, // the lowest byte becomes the alpha
        {PIXFMT_RGBA32, 4, 0x11223380, 0x00112233}, {PIXFMT_ABGR32, 4, 0x80332211, 0x00112233},
        {PIXFMT_ARGB32, 4, 0x80112233, 0x80112233}, {PIXFMT_RGB16, 2, 0xFC08, 0x00F88040},
    };
    for (const auto &c : cases) {
        // The pixel sits at column 1, row 1 of a picture two wide, index 3, and the others are 0,
        // so a wrong offset reads 0. In 0xFC08 the fields of 5, 6 and 5 bits are 31, 32 and 8,
        // which widen to F8, 80 and 40 by shifting alone.
        uint32_t src[4] = {0, 0, 0, c.pixel};
        uint16_t src16[4] = {0, 0, 0, static_cast<uint16_t>(c.pixel)};
        const uint8_t *mem =
            c.bpp == 4 ? reinterpret_cast<uint8_t *>(src) : reinterpret_cast<uint8_t *>(src16);
        uint32_t out = 0;
        ConvertPixels32ToARGB(mem, &out, 1, 1, 1, 1, 2, c.bpp, c.format);
        EXPECT_EQ(out, c.argb) << c.format;
    }
}

TEST(GfxConvert, WriteArgbRectangles) {
    const uint32_t argb[4] = {0xFF112233, 0x80FF8040, 0x00000000, 0x7FFFFFFF};
    uint32_t px32[6] = {};
    // Takes source column 1 of row 0 and writes it at column 1, row 1 of a target three pixels
    // wide, index 1 * 3 + 1 = 4. The alpha 0x80 is not stored: the low byte comes out 0.
    argbwriteinfo w{argb, reinterpret_cast<uint8_t *>(px32), 1, 0, 1, 1, 1, 1, 2, 3, PIXFMT_BGRA32};
    WriteARGBToPixels32(&w);
    EXPECT_EQ(px32[4], 0x4080FF00u);
    EXPECT_EQ(px32[0], 0u);
    uint16_t px16[2] = {};
    argbwriteinfo h{argb, reinterpret_cast<uint8_t *>(px16), 1, 0, 0, 0, 1, 1, 2, 2, PIXFMT_RGB16PC};
    WriteARGBToPixels16(&h);
    // 0xFF8040 packs to 0xFC08 in 5-6-5 bits, stored here with its two bytes swapped.
    EXPECT_EQ(px16[0], 0x08FC);
}

TEST(GfxConvert, ColorKeyMasks) {
    // BGRA32 pixels that differ only in their lowest byte are alike under 0xFFFFFF00.
    const uint32_t px[10] = {0x11223300, 0x112233FF, 0x11223401, 0, 0, 0, 0, 0, 0, 0x11223301};
    // Pixel 8 starts clear and the six bits past the width start set, so setting a bit and leaving
    // bits alone can both be seen.
    uint8_t mask[2] = {0x00, 0x3F};
    BuildColorKeyMask32(px, mask, 10, 1, 2, 0x11223300, 10, 0xFFFFFF00);
    EXPECT_EQ(mask[0], 0x3F); // pixels 0 and 1 match the key, 2-7 differ
    EXPECT_EQ(mask[1], 0xBF); // pixel 8 differs, pixel 9 (bit 0x40) matches; bits past the width untouched

    const uint16_t px16[3] = {5, 6, 5};
    uint8_t mask16[2] = {0xFF, 0xFF};
    BuildColorKeyMask16(px16, mask16, 3, 1, 2, 5, 3);
    EXPECT_EQ(mask16[0], 0x5F);
}

TEST(GfxConvert, AlphaExtractionAndQuantizeReader) {
    const uint32_t argb[4] = {0x10000000, 0x20000000, 0x30000000, 0x40000000};
    uint8_t alpha[8] = {};
    ExtractAlphaFromARGB(argb, 2, 2, 2, alpha, 4);
    EXPECT_EQ(std::vector<uint8_t>(alpha, alpha + 8),
              (std::vector<uint8_t>{0x10, 0x20, 0, 0, 0x30, 0x40, 0, 0}));

    uint32_t palette[256] = {};
    palette[9] = 0xAA123456;
    // Format 0 as an example: the bytes 08 7E are 0x7E08, low byte first, and its three fields of
    // 5 bits, 31, 16 and 8, become F8, 80 and 40.
    const struct {
        uint32_t format;
        std::vector<uint8_t> bytes;
        uint8_t r, g, b;
    } cases[] = {
        {0, {0x08, 0x7E}, 0xF8, 0x80, 0x40},
        {1, {0x1F, 0x22}, 0xF8, 0x80, 0x40},
        {2, {0x7E, 0x08}, 0xF8, 0x80, 0x40},
        {4, {0x08, 0xFC}, 0xF8, 0x80, 0x40},
        {7, {0x44, 0x1F}, 0xF8, 0x80, 0x40},
        {8, {1, 2, 3}, 1, 2, 3},
        {9, {1, 2, 3}, 3, 2, 1},
        {10, {3, 2, 1, 9}, 1, 2, 3},
        {11, {9, 1, 2, 3}, 1, 2, 3},
        {12, {9, 3, 2, 1}, 1, 2, 3},
        {13, {1, 2, 3, 9}, 1, 2, 3},
        {14, {9}, 0x12, 0x34, 0x56},
    };
    for (const auto &c : cases) {
        uint8_t rgb[3] = {};
        UnpackPixelForQuantize(c.bytes.data(), c.format, palette, rgb);
        EXPECT_EQ(rgb[0], c.r) << c.format;
        EXPECT_EQ(rgb[1], c.g) << c.format;
        EXPECT_EQ(rgb[2], c.b) << c.format;
    }
    // The reader has no case for format 15 and leaves the output alone.
    uint8_t untouched[3] = {7, 7, 7};
    UnpackPixelForQuantize(alpha, 15, palette, untouched);
    EXPECT_EQ(untouched[0], 7);
}

// The defining equations, computed with floor division in 64 bits.
uint32_t Reference(int64_t y, int64_t cb, int64_t cr) {
    auto fl = [](int64_t n, int64_t d) {
        return static_cast<int64_t>(std::floor(static_cast<long double>(n) / d));
    };
    auto cl = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)); };
    // The constants include half a step, so that floor rounds to nearest: y 16 with neutral chroma
    // 128 gives 817600 / 1635200 = 0.5, hence 0, and y 235 gives 255.5, hence 255.
    uint32_t r = cl(fl(1904000 * y + 2609823 * cr - 363703744, 1635200));
    uint32_t g = cl(fl(3827562 * y - 1287801 * cb - 2672387 * cr + 447306710, 3287200));
    uint32_t b = cl(fl(952000 * y + 1649289 * cb - 225932192, 817600));
    return (r << 16) | (g << 8) | b;
}

// Chroma has half the width and height, rounded up, so a 3 x 3 frame has 2 x 2 samples. planes
// points into the frame's own vectors, so a copied frame would still point at the original; pass
// it by reference.
struct yuvframe {
    int32_t width, height;
    std::vector<uint8_t> y, cb, cr;
    const uint8_t *planes[3];
    int32_t pitches[3];
    yuvframe(int32_t w, int32_t h)
        : width(w), height(h), y(w * h), cb(((w + 1) / 2) * ((h + 1) / 2)), cr(cb.size()) {
        planes[0] = y.data(), planes[1] = cb.data(), planes[2] = cr.data();
        pitches[0] = w, pitches[1] = pitches[2] = (w + 1) / 2;
    }
};

std::vector<uint32_t> Convert(const yuvframe &f, uint32_t format, int32_t dw = 0, int32_t dh = 0) {
    // One extra element behind the picture keeps 0xEEEEEEEE unless a kernel writes too far; the
    // scaling test checks it. A dw of 0 picks the unscaled kernel.
    std::vector<uint32_t> out((dw ? dw : f.width) * (dh ? dh : f.height) + 1, 0xEEEEEEEE);
    yuvframeinfo info{f.planes,
                      f.pitches,
                      reinterpret_cast<uint8_t *>(out.data()),
                      f.width,
                      f.height,
                      dw ? dw : f.width,
                      dh ? dh : f.height,
                      dw ? dw : f.width,
                      format,
                      4};
    if (dw)
        ConvertYUVToRGBScaled(&info);
    else
        ConvertYUVToRGB(&info);
    return out;
}

TEST(GfxYuv, Vectors) {
    const struct {
        uint8_t y, cb, cr;
        uint32_t rgb;
    } cases[] = {
        {16, 128, 128, 0x000000}, {235, 128, 128, 0xFFFFFF}, {126, 128, 128, 0x808080},
        {0, 128, 128, 0x000000},  {255, 128, 128, 0xFFFFFF}, {81, 90, 240, 0xFE0000},
        {41, 240, 110, 0x0000FF},
    };
    for (const auto &c : cases) {
        yuvframe f(2, 2);
        std::fill(f.y.begin(), f.y.end(), c.y);
        f.cb[0] = c.cb;
        f.cr[0] = c.cr;
        EXPECT_EQ(Convert(f, PIXFMT_ARGB32)[3], c.rgb) << +c.y << " " << +c.cb << " " << +c.cr;
        // Ties Reference to the known colours, since the next test relies on it for the whole
        // grid.
        EXPECT_EQ(Reference(c.y, c.cb, c.cr), c.rgb);
    }
}

TEST(GfxYuv, IntegerFormMatchesTheEquationsEverywhere) {
    // Every luma value against every chroma pair on a grid, including the extremes.
    yuvframe f(512, 2);
    for (int cb = 0; cb < 256; cb += 15) {
        for (int cr = 0; cr < 256; cr += 5) {
            // Each luma value fills two neighbouring columns, which share one chroma sample, so
            // the result for yv is at 2 * yv.
            for (int i = 0; i < 512; i++) f.y[i] = f.y[512 + i] = static_cast<uint8_t>(i >> 1);
            std::fill(f.cb.begin(), f.cb.end(), cb);
            std::fill(f.cr.begin(), f.cr.end(), cr);
            std::vector<uint32_t> out = Convert(f, PIXFMT_ARGB32);
            for (int yv = 0; yv < 256; yv++)
                ASSERT_EQ(out[2 * yv], Reference(yv, cb, cr)) << yv << " " << cb << " " << cr;
        }
    }
}

TEST(GfxYuv, PackingAndChromaRows) {
    yuvframe f(2, 3); // odd height: the last row uses chroma row 1
    std::fill(f.y.begin(), f.y.end(), 81);
    f.cb = {128, 90};
    f.cr = {128, 240};
    std::vector<uint32_t> out = Convert(f, PIXFMT_BGRA32);
    // Index 4 is the start of row 2, which uses chroma row 2 / 2 = 1, the red pair 90 and 240 from
    // the vectors.
    EXPECT_EQ(out[4], 0x0000FE00u); // 0xBBGGRR00
    // Neutral chroma makes a grey, where the order of red and blue does not matter, so a shift is
    // enough to form the BGRA pixel.
    EXPECT_EQ(out[0], Reference(81, 128, 128) << 8 & 0xFFFFFF00);

    uint16_t px16[1];
    const uint8_t y = 235, cb = 128, cr = 128;
    const uint8_t *planes[3] = {&y, &cb, &cr};
    const int32_t pitches[3] = {1, 1, 1};
    yuvframeinfo info{planes, pitches, reinterpret_cast<uint8_t *>(px16), 1, 1, 1, 1, 1, PIXFMT_RGB16, 2};
    ConvertYUVToRGB(&info);
    EXPECT_EQ(px16[0], 0xFFFF);
    uint8_t px24[3];
    info.destination = px24;
    info.pixelformat = PIXFMT_BGR24;
    info.bytesperpixel = 3;
    ConvertYUVToRGBScaled(&info);
    EXPECT_EQ(px24[0], 0xFF);
    // Bytes per pixel that do not fit the format: nothing is written.
    px16[0] = 0x1234;
    info.destination = reinterpret_cast<uint8_t *>(px16);
    info.pixelformat = PIXFMT_ARGB32;
    info.bytesperpixel = 2;
    ConvertYUVToRGB(&info);
    EXPECT_EQ(px16[0], 0x1234);
}

TEST(GfxYuv, Scaling) {
    std::mt19937 rng(4);
    yuvframe f(320, 240);
    for (auto &v : f.y) v = static_cast<uint8_t>(rng());
    for (auto &v : f.cb) v = static_cast<uint8_t>(rng());
    for (auto &v : f.cr) v = static_cast<uint8_t>(rng());
    std::vector<uint32_t> same = Convert(f, PIXFMT_ARGB32);
    std::vector<uint32_t> up = Convert(f, PIXFMT_ARGB32, 640, 480);
    // Doubling repeats each pixel as a 2 x 2 block: pixel 5, 3 comes from 2, 1.
    for (int j = 0; j < 480; j++)
        for (int i = 0; i < 640; i++)
            ASSERT_EQ(up[j * 640 + i], same[(j / 2) * 320 + i / 2]) << i << "," << j;
    EXPECT_EQ(up[640 * 480], 0xEEEEEEEEu);

    std::vector<uint32_t> down = Convert(f, PIXFMT_ARGB32, 160, 120);
    // Halving picks every second pixel of every second row, without averaging.
    for (int j = 0; j < 120; j++)
        for (int i = 0; i < 160; i++) ASSERT_EQ(down[j * 160 + i], same[(j * 2) * 320 + i * 2]);

    // Extreme enlargements never read past the frame.
    yuvframe tiny(3, 3);
    // Three rows are spread over 7001; the element behind the last pixel must survive.
    std::vector<uint32_t> tall = Convert(tiny, PIXFMT_ARGB32, 4, 7001);
    EXPECT_EQ(tall[4 * 7001], 0xEEEEEEEEu);
    std::vector<uint32_t> wide = Convert(tiny, PIXFMT_ARGB32, 7001, 4);
    EXPECT_EQ(wide[7001 * 4], 0xEEEEEEEEu);
}

} // namespace
