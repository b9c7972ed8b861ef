// Charcoal, monochrome and oil paint over the shared pixel access and the other effects' kernels.
#include "gfx/effects/paint.h"

#include "gfx/effects/colorpixels.h"
#include "gfx/effects/convolve.h"
#include "gfx/effects/effectmemory.h"
#include "gfx/effects/effectpixels.h"
#include "gfx/effects/sepia.h"
#include "gfx/remap.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace fxpixel;

namespace {

// Anything but 4 bytes per pixel takes the 2-byte converter, so callers must have ruled out other
// pixel sizes first.
void Grey(const bitmaplockinfo &l, int32_t w, int32_t h, int threshold) {
    (l.bytesperpixel == 4 ? ConvertPixelsToGray32 : ConvertPixelsToGray16)(l.pixels, w, h, l.pixelformat,
                                                                           int32_t(l.rowlength), threshold);
}

// The white word of a 4-byte format.
uint32_t White32(uint32_t format) {
    // The fourth byte stays 0, as in the words the shared accessors write.
    if (format == PIXFMT_ARGB32 || format == PIXFMT_ABGR32) return 0x00FFFFFFu;
    if (format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32) return 0xFFFFFF00u;
    return 0;
}

// Any nonzero pen becomes white and pen 0 becomes the zero word. Pens are packed at exactly width
// bytes per row, while rowlength counts pixels of the bitmap and may be larger.
template <typename Word>
void Threshold(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, const uint8_t *pens,
               Word white) {
    for (int32_t y = 0; y < height; y++) {
        Word *row = reinterpret_cast<Word *>(pixels) + int64_t(y) * rowlength;
        const uint8_t *pen = pens + int64_t(y) * width;
        for (int32_t x = 0; x < width; x++) row[x] = pen[x] ? white : Word(0);
    }
}

// The oil-paint window: the pixels repeated at the borders into (height + k) rows of
// (width + k + 3) & ~3 words, and beside them each word's integer luminance as a byte.
template <typename A>
int OilPaint(A a, const oilpaintinfo *o) {
    const int32_t width = o->width, height = o->height;
    // The negated comparison also turns away a NaN radius, which `radius < 0` would let through.
    if (width < 1 || height < 1 || !(o->radius >= 0)) return 0;
    const int32_t k = ChooseBlurKernelWidth2D(o->radius, 0.5);
    if (k < 1) return ERR_MEM;
    using word = typename A::word;
    // With width 10 and k 3 the stride is (10 + 3 + 3) & ~3 = 16 words, so a window starting at
    // any x below width stays inside its row.
    const int64_t stride = (int64_t(width) + k + 3) & ~int64_t(3), rows = int64_t(height) + k;
    if (uint64_t(stride) * uint64_t(rows) * (sizeof(word) + 1) > kMaxBitmapBytes) return ERR_MEM;
    auto *copy = static_cast<word *>(AllocEffectMemory(size_t(stride * rows) * (sizeof(word) + 1), 0));
    if (!copy) return ERR_MEM;
    // One block holds both tables, words first: the bytes behind them need no alignment, and a
    // single free releases everything.
    auto *light = reinterpret_cast<uint8_t *>(copy + stride * rows);
    const int32_t half = k / 2;
    for (int64_t r = 0; r < rows; r++) {
        // Shifting by half while copying centres the window: with k 3, copy cells x to x + 2 hold
        // source columns x - 1 to x + 1. Clamping repeats the border pixels, so the loop below
        // needs no edge tests.
        const int32_t sy = int32_t(std::clamp<int64_t>(r - half, 0, height - 1));
        const word *src = Row<A>(o->pixels, sy, o->rowlength);
        for (int64_t c = 0; c < stride; c++) {
            const word w = src[std::clamp<int64_t>(c - half, 0, width - 1)];
            copy[r * stride + c] = w;
            light[r * stride + c] = uint8_t(ClampByte(Luminance(a.Read(w))));
        }
    }
    uint32_t histogram[256];
    for (int32_t y = 0; y < height; y++) {
        word *out = Row<A>(o->pixels, y, o->rowlength);
        for (int32_t x = 0; x < width; x++) {
            std::memset(histogram, 0, sizeof histogram);
            // Each pixel takes the colour of the commonest luminance in its k by k window. Since k
            // is at least 1, the first sample always replaces the starting choice.
            uint32_t best = 0;
            int64_t chosen = int64_t(y) * stride + x;
            for (int32_t r = 0; r < k; r++) {
                const int64_t at = (int64_t(y) + r) * stride + x;
                for (int32_t c = 0; c < k; c++) {
                    const uint32_t n = ++histogram[light[at + c]];
                    // The strict comparison lets the luminance that first reaches the top count
                    // win a tie. Luminances 10, 20, 20, 10 count 1, 1, 2, 2, so the second 20 is
                    // chosen.
                    if (n > best) best = n, chosen = at + c;
                }
            }
            // The word comes from the copy, because rows above and pixels to the left in the
            // bitmap are already painted. It is stored unconverted, so its fourth byte or exact
            // 16-bit value survives.
            out[x] = copy[chosen];
        }
    }
    FreeEffectMemory(copy);
    return 0;
}

} // namespace

// One lock is held across all steps and handed to both convolutions, so every exit after it must
// pass the unlock at the end. A convolution error skips the remaining steps but does not undo the
// greying already done.
int ApplyCharcoal(bitmapinfo *rgb, bitmapinfo *alpha, int32_t width, int32_t height, double radius,
                  double sigma) {
    if (!std::isfinite(radius) || !std::isfinite(sigma)) return ERR_WRONGUSAGE;
    radius = std::max(0.0, radius);
    bitmaplockinfo lock{};
    if (!rgb || !LockEffectBitmap(rgb, 0, &lock)) return ERR_LOCKBMAP;
    const int32_t w = int32_t(std::min<int64_t>(width, lock.width));
    const int32_t h = int32_t(std::min<int64_t>(height, lock.height));
    const bool pixels = (lock.bytesperpixel == 2 || lock.bytesperpixel == 4) && w > 0 && h > 0;
    if (pixels) Grey(lock, w, h, 0);
    int error = ConvolveBitmap(CONVOLVE_EDGE, rgb, alpha, w, h, &lock, radius, 0);
    if (!error) error = ConvolveBitmap(CONVOLVE_BLUR, rgb, alpha, w, h, &lock, radius, sigma);
    if (!error && pixels) {
        // Multiplying as doubles keeps a large w * h from overflowing int32_t. The two limits are
        // pixel counts cut to integers: 100 by 50 pixels give 100 and 4950.
        const double count = double(h) * double(w);
        const normalizeinfo n{lock.pixels,
                              w,
                              h,
                              int32_t(lock.rowlength),
                              int32_t(0.02 * count),
                              int32_t(0.99 * count),
                              int32_t(lock.pixelformat),
                              int32_t(lock.bytesperpixel)};
        NormalizePixels(&n);
        (lock.bytesperpixel == 4 ? InvertPixels32 : InvertPixels16)(lock.pixels, w, h,
                                                                    int32_t(lock.rowlength));
        Grey(lock, w, h, 0);
    }
    UnlockBitmapPixels(&lock);
    return error;
}

void ThresholdPixels32(uint8_t *pixels, int32_t width, int32_t height, uint32_t pixelformat,
                       int32_t rowlength, const uint8_t *pens) {
    Threshold<uint32_t>(pixels, width, height, rowlength, pens, White32(pixelformat));
}

// White is all sixteen bits set whatever the 2-byte format, hence the unnamed format parameter.
void ThresholdPixels16(uint8_t *pixels, int32_t width, int32_t height, uint32_t, int32_t rowlength,
                       const uint8_t *pens) {
    Threshold<uint16_t>(pixels, width, height, rowlength, pens, 0xFFFF);
}

// Without dithering the grey converter thresholds in place and needs no scratch memory. With it,
// the pixels are first remapped to pens 0 and 1, then rewritten from those pens.
int ConvertBitmapToMonochrome(bitmapinfo *bitmap, int32_t width, int32_t height, int dither) {
    if (!dither)
        return RunEffectKernel(bitmap, nullptr, width, height,
                               [](const bitmaplockinfo &l, int32_t w, int32_t h) { Grey(l, w, h, 1); });
    // An empty size still goes through the driver with a kernel that does nothing, so a failed
    // lock is reported as in the undithered case and no zero-byte block is requested.
    if (width < 1 || height < 1) return RunEffectKernel(bitmap, nullptr, 0, 0, [](auto &&...) {});
    if (uint64_t(width) * uint64_t(height) > kMaxBitmapBytes) return ERR_MEM;
    // Sized from the requested dimensions before the lock is taken; the driver can only reduce
    // them, so the packed w by h pens always fit.
    auto *pens = static_cast<uint8_t *>(AllocEffectMemory(size_t(width) * size_t(height), 1));
    if (!pens) return ERR_MEM;
    int error = 0;
    const int locked =
        RunEffectKernel(bitmap, nullptr, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
            // Black at pen 0 and white at pen 1 match the zero and nonzero test of the threshold
            // step.
            uint32_t palette[256] = {0x000000, 0xFFFFFF};
            remapinfo r{};
            r.source = l.pixels, r.pixelformat = l.pixelformat, r.bytesperpixel = l.bytesperpixel;
            r.sourcerowlength = int32_t(l.rowlength), r.transparentpen = 0xFFFFFFFF;
            r.destination = pens, r.destbytesperrow = w, r.width = w, r.height = h;
            r.palette = palette, r.colours = 2, r.flags = REMAPF_DITHER;
            r.drawcolour = 0xFFFFFFFF, r.level = 0xFFFFFFFF, r.threshold = -1;
            error = RemapPixelsToPalette(&r);
            // The bitmap is rewritten only after the remap succeeds, since the remap's destination
            // is the pen buffer.
            if (!error)
                (l.bytesperpixel == 4 ? ThresholdPixels32 : ThresholdPixels16)(l.pixels, w, h, l.pixelformat,
                                                                               int32_t(l.rowlength), pens);
        });
    FreeEffectMemory(pens);
    // The kernel returns nothing, so its error travels through the captured variable; a lock
    // failure means it never ran and takes precedence.
    return locked ? locked : error;
}

// The format only decides how luminance is read, as whole words are copied to the output.
int OilPaintPixels32(const oilpaintinfo *info) {
    int result = 0;
    With32(uint32_t(info->pixelformat), [&](auto a) { result = OilPaint(a, info); });
    return result;
}

int OilPaintPixels16(const oilpaintinfo *info) {
    int result = 0;
    With16(uint32_t(info->pixelformat), [&](auto a) { result = OilPaint(a, info); });
    return result;
}

// A negative radius is raised to 0 here, so it paints with the smallest window instead of being
// skipped by the kernel's radius test. ERR_MEM leaves the bitmap unchanged, because the kernel
// allocates before its first write.
int ApplyOilPaint(bitmapinfo *bitmap, int32_t width, int32_t height, double radius) {
    if (!std::isfinite(radius)) return ERR_WRONGUSAGE;
    int error = 0;
    const int locked =
        RunEffectKernel(bitmap, nullptr, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
            const oilpaintinfo o{
                l.pixels, w, h, int32_t(l.rowlength), int32_t(l.pixelformat), std::max(0.0, radius)};
            error = (l.bytesperpixel == 4 ? OilPaintPixels32 : OilPaintPixels16)(&o);
        });
    return locked ? locked : error;
}
