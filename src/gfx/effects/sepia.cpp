// Sepia tone and normalize over the shared pixel access.
#include "gfx/effects/sepia.h"

#include "gfx/effects/effectmemory.h"
#include "gfx/effects/effectpixels.h"
#include "gfx/effects/tone.h"

using namespace fxpixel;

namespace {

// The colour depends on the luminance i alone. With threshold 120 and i 100, red is 100 + 255 -
// 120 = 235, green 100 + 255 - 140 = 215 and blue 100 - 20 = 80.
template <typename A>
void Sepia(A a, uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, int32_t threshold) {
    const double t = threshold, t76 = t * 7 / 6, t6 = t / 6, t7 = t / 7;
    const int32_t m = ClampByte(t7);
    MapPixels(a, pixels, width, height, rowlength, [=](rgb c) {
        const double i = Luminance(c);
        const int32_t r = i > t ? 255 : ClampByte(i + 255 - t);
        int32_t g = i > t76 ? 255 : ClampByte(i + 255 - t76);
        int32_t b = i < t6 ? 0 : ClampByte(i - t6);
        // Green and blue do not fall below a seventh of the threshold: with threshold 120 and
        // luminance 10 blue would be 0 and becomes 17.
        if (t7 > g) g = m;
        if (t7 > b) b = m;
        return rgb{r, g, b};
    });
}

// Two passes over the pixels: the first counts luminance levels, the second sends the channels
// through the table made from the two cuts.
template <typename A>
void Normalize(A a, const normalizeinfo *n) {
    const int32_t width = n->width, height = n->height;
    if (width < 1 || height < 1) return;
    uint32_t histogram[256] = {};
    for (int32_t y = 0; y < height; y++) {
        const typename A::word *row = Row<A>(n->pixels, y, n->rowlength);
        for (int32_t x = 0; x < width; x++) histogram[uint8_t(int32_t(Luminance(a.Read(row[x]))))]++;
    }
    int32_t low = 0;
    int64_t count = 0;
    // low becomes the first level at which the running count exceeds blackcount, or 256 if none
    // does. With blackcount 200 it is the level of the 201st darkest pixel.
    for (; low < 256; low++)
        if ((count += histogram[low]) > n->blackcount) break;
    // The product is formed unsigned, where an overflow wraps instead of being undefined.
    const int64_t above = int64_t(int32_t(uint32_t(width) * uint32_t(height))) - n->whitecount;
    int32_t high = 0;
    count = 0;
    // The search ends at level 1, so high stays 0 when the count does not exceed above before
    // that.
    for (int32_t i = 255; i >= 1; i--)
        if ((count += histogram[i]) > above) {
            high = i;
            break;
        }
    uint8_t table[256];
    for (int32_t i = 0; i < 256; i++) {
        // Equal cuts keep the values and avoid a division by zero; crossed cuts split black and
        // white at low. Otherwise, with low 50 and high 200, 125 becomes 75 * 255 / 150 = 127.
        if (low == high)
            table[i] = uint8_t(i);
        else if (low > high)
            table[i] = i >= low ? 255 : 0;
        else
            table[i] = i < low ? 0 : i > high ? 255 : uint8_t((i - low) * 255 / (high - low));
    }
    // The cuts come from the luminance but the table is applied to single channels, so a channel
    // may lie outside the cuts and saturate.
    MapPixels(a, n->pixels, width, height, n->rowlength, [&table](rgb c) {
        return rgb{table[c.r], table[c.g], table[c.b]};
    });
}

} // namespace

void SepiaTonePixels32(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength,
                       uint32_t pixelformat, int32_t threshold) {
    With32(pixelformat, [&](auto a) { Sepia(a, pixels, width, height, rowlength, threshold); });
}

void SepiaTonePixels16(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength,
                       uint32_t pixelformat, int32_t threshold) {
    With16(pixelformat, [&](auto a) { Sepia(a, pixels, width, height, rowlength, threshold); });
}

void NormalizePixels(const normalizeinfo *normalize) {
    WithAccess(normalize->bytesperpixel, uint32_t(normalize->pixelformat),
               [&](auto a) { Normalize(a, normalize); });
}

// The order matters: normalize takes its histogram from the sepia pixels, and the contrast step
// works on the stretched result, all under one lock.
int ApplySepiaTone(bitmapinfo *bitmap, int32_t width, int32_t height, int32_t threshold) {
    threshold = std::clamp(threshold, 0, 255);
    return RunEffectKernel(
        bitmap, nullptr, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
            const auto rowlength = int32_t(l.rowlength), bpp = int32_t(l.bytesperpixel);
            WithAccess(bpp, l.pixelformat, [&](auto a) { Sepia(a, l.pixels, w, h, rowlength, threshold); });
            const double pixels = double(h) * double(w);
            // Both counts use w and h as the kernel receives them: 100 x 100 pixels give a black
            // count of 200 and a white count of 9900.
            const normalizeinfo n{l.pixels,
                                  w,
                                  h,
                                  rowlength,
                                  int32_t(0.02 * pixels),
                                  int32_t(0.99 * pixels),
                                  int32_t(l.pixelformat),
                                  bpp};
            NormalizePixels(&n);
            // Passes the lock already held in place of a bitmap, for one sharpening pass.
            AdjustBitmapContrast(nullptr, w, h, 1, 1, &l);
        });
}
