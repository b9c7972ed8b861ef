// Tint, grey, invert, colour-key masks and mixing: lock, walk the pixels through the colour
// conversions of their format, unlock.
#include "gfx/effects.h"

#include "gfx/effects/colorpixels.h"
#include "gfx/effects/effectmemory.h"
#include "gfx/fills.h"
#include "gfx/kernels/convert.h"
#include "gfx/kernels/coverage.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/remap.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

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
    return RunEffectKernel(rgb, nullptr, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
        (l.bytesperpixel == 4 ? ConvertPixelsToGray32 : ConvertPixelsToGray16)(
            l.pixels, w, h, l.pixelformat, int32_t(l.rowlength), monochrome);
    });
}

int InvertBitmap(bitmapinfo *rgb, int32_t width, int32_t height) {
    return RunEffectKernel(rgb, nullptr, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
        (l.bytesperpixel == 4 ? InvertPixels32 : InvertPixels16)(l.pixels, w, h, int32_t(l.rowlength));
    });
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

namespace {

// The rectangle cut to the source's and the target's sizes; false when nothing is left.
bool ClipMix(mixbitmapsinfo *m) {
    const bitmapinfo *source = m->sourcergb ? m->sourcergb : m->sourcepens ? m->sourcepens : m->sourcealpha;
    const bitmapinfo *dest = m->destpens ? m->destpens : m->destrgb;
    if (!source || !dest) return false;
    auto cut = [](int32_t *s, int32_t *d, int32_t *size, uint32_t slimit, uint32_t dlimit) {
        const int32_t shift = std::max(0 - *s, 0 - *d);
        if (shift > 0) *s += shift, *d += shift, *size -= shift;
        *size = int32_t(std::min<int64_t>({*size, int64_t(slimit) - *s, int64_t(dlimit) - *d}));
    };
    cut(&m->sourcex, &m->destx, &m->width, source->width, dest->width);
    cut(&m->sourcey, &m->desty, &m->height, source->height, dest->height);
    return m->width > 0 && m->height > 0;
}

int32_t MixChannel(int32_t s, int32_t d, int32_t keep) {
    const int32_t t = (d - s) * keep;
    return s + (t >= 0 ? t / 256 : -((-t + 255) / 256));
}

// The colours of the source: from its RGB pixels, or its pens through the palette (the transparent
// pen hidden).
struct mixsource {
    bitmaplockinfo rgb{};
    uint8_t *pens = nullptr, *mask = nullptr;
    uint32_t pensrow = 0, maskrow = 0;
    uintptr_t penlock = 0, masklock = 0;
    bool locked = false;

    bool Lock(const mixbitmapsinfo *m) {
        if (m->sourcergb) {
            if (!LockBitmapPixels(m->sourcergb, LOCKF_READONLY, &rgb)) return false;
            locked = true;
            if (rgb.bytesperpixel != 2 && rgb.bytesperpixel != 4) return false;
        } else if (!(penlock = LockPlanePixels(m->sourcepens, &pens, &pensrow, 0)) || !m->sourcepalette) {
            return false;
        }
        return !m->sourcemask || (masklock = LockPlanePixels(m->sourcemask, &mask, &maskrow, 0)) != 0;
    }
    ~mixsource() {
        if (locked) UnlockBitmapPixels(&rgb);
        if (penlock) UnlockPlanePixels(penlock);
        if (masklock) UnlockPlanePixels(masklock);
    }
    // false for a hidden pixel.
    bool Colour(const mixbitmapsinfo *m, int32_t x, int32_t y, uint32_t *colour) const {
        if (mask && !(mask[size_t(y) * maskrow + size_t(x >> 3)] & (0x80 >> (x & 7)))) return false;
        if (locked) {
            uint8_t c[4];
            UnpackPixelRGB(rgb.pixels + (int64_t(y) * rgb.rowlength + x) * rgb.bytesperpixel, rgb.pixelformat,
                           c);
            *colour = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
            return true;
        }
        const uint8_t pen = pens[size_t(y) * pensrow + size_t(x)];
        if (pen == m->sourcecolour) return false;
        *colour = m->sourcepalette[pen] & 0xFFFFFF;
        return true;
    }
};

int MixIntoColours(const mixbitmapsinfo *m) {
    bitmaplockinfo dest{};
    if (!LockBitmapPixels(m->destrgb, 0, &dest)) return ERR_LOCKBMAP;
    mixsource source;
    const int32_t bpp = int32_t(dest.bytesperpixel);
    if (!source.Lock(m)) {
        UnlockBitmapPixels(&dest);
        return bpp == 2 || bpp == 4 ? ERR_LOCKBMAP : 0;
    }
    const int32_t keep = 255 - int32_t(std::min(m->level, 255u));
    for (int32_t j = 0; (bpp == 2 || bpp == 4) && j < m->height; j++) {
        uint8_t *row = dest.pixels + (int64_t(m->desty + j) * dest.rowlength + m->destx) * bpp;
        for (int32_t i = 0; i < m->width; i++, row += bpp) {
            uint32_t s = 0;
            if (!source.Colour(m, m->sourcex + i, m->sourcey + j, &s)) continue;
            uint8_t d[4];
            UnpackPixelRGB(row, dest.pixelformat, d);
            const uint8_t out[4] = {uint8_t(MixChannel(int32_t(s >> 16 & 255), d[0], keep)),
                                    uint8_t(MixChannel(int32_t(s >> 8 & 255), d[1], keep)),
                                    uint8_t(MixChannel(int32_t(s & 255), d[2], keep)), d[3]};
            PackPixelRGB(row, dest.pixelformat, out);
        }
    }
    UnlockBitmapPixels(&dest);
    return 0;
}

// An alpha source: its plane scaled by the level, the colours (or the source colour) composited.
int MixThroughAlpha(const mixbitmapsinfo *m) {
    bitmapinfo *plane = CreateAlphaBitmap(m->sourcealpha->width, m->sourcealpha->height, 0, nullptr, 0);
    if (!plane) return ERR_ALLOCALPHA;
    ScaleAlphaPlane(m->sourcealpha, plane, int32_t(m->sourcealpha->height), std::min(m->level, 255u));
    if (m->sourcergb)
        CompositeBitmapRect(m->sourcergb, m->sourcex, m->sourcey, m->destrgb, m->destx, m->desty, m->width,
                            m->height, plane);
    else
        DrawColorThroughAlpha(plane, m->sourcex, m->sourcey, m->destrgb, m->destx, m->desty, m->width,
                              m->height, m->sourcecolour & 0xFFFFFF, COVERAGE_BLEND, nullptr, 0, nullptr, 0,
                              nullptr, nullptr, 0);
    DeleteAlphaBitmap(plane);
    return 0;
}

// A palette target: the source mapped onto the pens already there, blended by the level.
int MixIntoPens(const mixbitmapsinfo *m) {
    uint8_t *pens = nullptr;
    uint32_t pensrow = 0;
    const uintptr_t destlock = LockPlanePixels(m->destpens, &pens, &pensrow, 1);
    if (!destlock || !m->destpalette) {
        if (destlock) UnlockPlanePixels(destlock);
        return ERR_LOCKBMAP;
    }
    remapinfo r{};
    r.drawcolour = 0xFFFFFFFF, r.transparentpen = 0xFFFFFFFF;
    bitmaplockinfo rgb{};
    uintptr_t sourcelock = 0;
    bitmapinfo *plane8 = m->sourcergb ? nullptr : m->sourcepens ? m->sourcepens : m->sourcealpha;
    if (m->sourcergb) {
        sourcelock = LockBitmapPixels(m->sourcergb, LOCKF_READONLY, &rgb);
        r.source = rgb.pixels, r.pixelformat = rgb.pixelformat, r.bytesperpixel = rgb.bytesperpixel;
        r.sourcerowlength = int32_t(rgb.rowlength);
        r.mask = m->sourcemask, r.alpha = m->sourcealpha;
    } else {
        uint8_t *bytes = nullptr;
        uint32_t bytesperrow = 0;
        sourcelock = LockPlanePixels(plane8, &bytes, &bytesperrow, 0);
        r.source = bytes, r.pixelformat = PIXFMT_PLANE8, r.bytesperpixel = 1;
        r.sourcerowlength = int32_t(bytesperrow);
        if (m->sourcepens) {
            r.sourcepalette = m->pensmode ? m->sourcepalette : m->destpalette;
            r.transparentpen = m->sourcecolour;
        } else {
            r.drawcolour = m->sourcecolour & 0xFFFFFF;
        }
    }
    int error = ERR_LOCKBMAP;
    if (sourcelock && (!m->sourcepens || r.sourcepalette)) {
        r.sourcex = m->sourcex, r.sourcey = m->sourcey;
        r.destination = pens, r.destbytesperrow = int32_t(pensrow), r.destx = m->destx, r.desty = m->desty;
        r.width = m->width, r.height = m->height;
        uint32_t palette[256];
        std::copy(m->destpalette, m->destpalette + 256, palette);
        r.palette = palette;
        r.colours = int32_t(1u << std::clamp(m->destdepth, 1u, 8u));
        r.flags = REMAPF_ONTODEST | (m->dithermode ? uint32_t(REMAPF_DITHER) : 0u);
        r.level = std::min(m->level, 255u);
        r.threshold = -1;
        error = RemapPixelsToPalette(&r);
    }
    if (sourcelock && m->sourcergb) UnlockBitmapPixels(&rgb);
    if (sourcelock && !m->sourcergb) UnlockPlanePixels(sourcelock);
    UnlockPlanePixels(destlock);
    return error;
}

} // namespace

int MixBitmaps(const mixbitmapsinfo *request) {
    mixbitmapsinfo m = *request;
    // Level 0 keeps the target as it is (the mix formula would still move it by up to one step).
    if (m.level == 0 || !ClipMix(&m)) return 0;
    if (m.destpens) return MixIntoPens(&m);
    if (m.sourcealpha) return MixThroughAlpha(&m);
    return MixIntoColours(&m);
}
