// Tint, grey, invert and colour-key masks: lock, walk the pixels through the colour conversions of
// their format, unlock.
#include "gfx/effects.h"

#include "gfx/kernels.h"
#include "gfx/pixelformat.h"
#include "vm/vm_errcodes.h"

namespace {

// Runs op(colour) -> colour over every pixel of the rectangle of a 2- or 4-byte bitmap.
template <typename Op>
int MapPixels(bitmapinfo *rgb, int32_t x, int32_t y, int32_t width, int32_t height, Op op) {
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(rgb, 0, &lock)) return ERR_LOCKBMAP;
    const int32_t bpp = int32_t(lock.bytesperpixel);
    if (x < 0) width += x, x = 0;
    if (y < 0) height += y, y = 0;
    if (int64_t(x) + width > int64_t(lock.width)) width = int32_t(lock.width) - x;
    if (int64_t(y) + height > int64_t(lock.height)) height = int32_t(lock.height) - y;
    for (int32_t j = 0; (bpp == 2 || bpp == 4) && j < height; j++) {
        uint8_t *row = lock.pixels + (int64_t(y + j) * lock.rowlength + x) * bpp;
        for (int32_t i = 0; i < width; i++, row += bpp) {
            uint8_t rgba[4];
            UnpackPixelRGB(row, lock.pixelformat, rgba);
            uint32_t c = op((uint32_t(rgba[0]) << 16) | (uint32_t(rgba[1]) << 8) | rgba[2]);
            const uint8_t out[4] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), rgba[3]};
            PackPixelRGB(row, lock.pixelformat, out);
        }
    }
    UnlockBitmapPixels(&lock);
    return 0;
}

uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 255; }

} // namespace

int TintBitmap(bitmapinfo *rgb, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
               uint32_t level) {
    if (level > 255) level = 255;
    return MapPixels(rgb, x, y, width, height, [&](uint32_t p) {
        if (level == 255) return colour & 0xFFFFFF;
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            int32_t pc = int32_t(Channel(p, shift)), cc = int32_t(Channel(colour, shift));
            int32_t d = (cc - pc) * int32_t(level);
            int32_t v = pc + (d >= 0 ? d / 256 : -((-d + 255) / 256));
            out |= uint32_t(v) << shift;
        }
        return out;
    });
}

int ConvertBitmapToGray(bitmapinfo *rgb, int32_t width, int32_t height, int monochrome) {
    return MapPixels(rgb, 0, 0, width, height, [&](uint32_t p) {
        auto g = uint32_t(0.299 * Channel(p, 16) + 0.587 * Channel(p, 8) + 0.114 * Channel(p, 0));
        if (monochrome) g = g < 129 ? 0 : 255;
        return (g << 16) | (g << 8) | g;
    });
}

int InvertBitmap(bitmapinfo *rgb, int32_t width, int32_t height) {
    return MapPixels(rgb, 0, 0, width, height, [](uint32_t p) { return ~p & 0xFFFFFF; });
}

bitmapinfo *CreateMaskFromColorKey(bitmapinfo *rgb, int32_t width, int32_t height, uint32_t colour) {
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(rgb, LOCKF_READONLY, &lock)) return nullptr;
    bitmapinfo *mask = CreateMaskBitmap(rgb, uint32_t(width), uint32_t(height), 1, nullptr, 0);
    uint8_t *bits = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t masklock = mask ? LockPlanePixels(mask, &bits, &bytesperrow, 1) : 0;
    if (masklock && width <= int32_t(lock.width) && height <= int32_t(lock.height)) {
        const uint32_t key = ConvertColorToPixel(colour & 0xFFFFFF, lock.pixelformat, 0);
        if (lock.bytesperpixel == 4) {
            const uint32_t compare = lock.pixelformat == PIXFMT_BGRA32 || lock.pixelformat == PIXFMT_RGBA32
                                         ? 0xFFFFFF00u
                                         : 0xFFFFFFu;
            BuildColorKeyMask32(reinterpret_cast<const uint32_t *>(lock.pixels), bits, width, height,
                                int32_t(bytesperrow), key & compare, int32_t(lock.rowlength), compare);
        } else if (lock.bytesperpixel == 2) {
            BuildColorKeyMask16(reinterpret_cast<const uint16_t *>(lock.pixels), bits, width, height,
                                int32_t(bytesperrow), key, int32_t(lock.rowlength));
        }
    }
    if (masklock) UnlockPlanePixels(masklock);
    UnlockBitmapPixels(&lock);
    if (!masklock) {
        DeleteMaskBitmap(mask);
        return nullptr;
    }
    return mask;
}
