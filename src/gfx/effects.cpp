// Tint, grey, invert, colour-key masks and mixing: lock, walk the pixels through the colour
// conversions of their format, unlock.
#include "gfx/effects.h"

#include "gfx/driverlocks.h"
#include "gfx/effects/colorpixels.h"
#include "gfx/effects/effectmemory.h"
#include "gfx/fills.h"
#include "gfx/kernels/convert.h"
#include "gfx/kernels/copyfill.h"
#include "gfx/kernels/coverage.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/remap.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <new>
#include <vector>

// Does not clip: apart from empty sizes, which return at once, the rectangle must lie inside the
// pixels, as TintBitmap arranges. Pixel sizes other than 2 and 4 bytes are left undrawn.
void FillPixelsRect(uint8_t *pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                    uint32_t level, int32_t rowlength, uint32_t pixelformat) {
    const uint32_t bytes = GetPixelFormatBytes(pixelformat);
    if ((bytes != 2 && bytes != 4) || width < 1 || height < 1) return;
    // At 255 and above nothing of the old pixels remains, so a plain fill with the colour
    // converted once replaces the blend.
    if (level >= 255) {
        const uint32_t pixel = ConvertColorToPixel(colour & 0xFFFFFF, pixelformat, 0);
        (bytes == 4 ? FillPixels32 : FillPixels16)(pixels, rowlength, x, y, width, height, pixel);
        return;
    }
    blendfillinfo fill{pixels, x, y, width, height, 0, int32_t(level), rowlength, int32_t(pixelformat)};
    // The two blend kernels take the colour in different forms: 24-bit RGB for 4-byte pixels, an
    // RGB16 pixel for 2-byte ones whatever their own layout, which travels separately in the pixel
    // format field.
    fill.colour = bytes == 4 ? colour & 0xFFFFFF : ConvertColorToPixel(colour & 0xFFFFFF, PIXFMT_RGB16, 0);
    (bytes == 4 ? BlendFillPixels32 : BlendFillPixels16)(&fill);
}

int TintBitmap(bitmapinfo *rgb, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
               uint32_t level) {
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(rgb, 0, &lock)) return ERR_LOCKBMAP;
    // Cutting the left or top edge also takes the hidden part off the size: x = -5 with width 20
    // becomes x = 0 with width 15.
    if (x < 0) width += x, x = 0;
    if (y < 0) height += y, y = 0;
    // The room left is computed in 64 bits and may be negative: in a bitmap 200 wide, x = 250
    // gives -50. FillPixelsRect then returns without drawing, and the result is still 0.
    width = int32_t(std::min<int64_t>(width, int64_t(lock.width) - x));
    height = int32_t(std::min<int64_t>(height, int64_t(lock.height) - y));
    FillPixelsRect(lock.pixels, x, y, width, height, colour, std::min(level, 255u), int32_t(lock.rowlength),
                   lock.pixelformat);
    UnlockBitmapPixels(&lock);
    return 0;
}

// The lambda uses the lock and the size that RunEffectKernel hands it, not the width and height
// given here. It only picks the kernel for the pixel size; the error code comes from
// RunEffectKernel.
int ConvertBitmapToGray(bitmapinfo *rgb, int32_t width, int32_t height, int monochrome) {
    return RunEffectKernel(rgb, nullptr, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
        (l.bytesperpixel == 4 ? ConvertPixelsToGray32 : ConvertPixelsToGray16)(
            l.pixels, w, h, l.pixelformat, int32_t(l.rowlength), monochrome);
    });
}

// Works like ConvertBitmapToGray, but its kernels get no pixel format, only the pixels, the size
// and the row length.
int InvertBitmap(bitmapinfo *rgb, int32_t width, int32_t height) {
    return RunEffectKernel(rgb, nullptr, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
        (l.bytesperpixel == 4 ? InvertPixels32 : InvertPixels16)(l.pixels, w, h, int32_t(l.rowlength));
    });
}

// Returns a new mask that is the caller's to delete, or null when the bitmap cannot be locked or
// the mask cannot be made or locked.
bitmapinfo *CreateMaskFromColorKey(bitmapinfo *rgb, int32_t width, int32_t height, uint32_t colour) {
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(rgb, LOCKF_READONLY, &lock)) return nullptr;
    bitmapinfo *mask = CreateMaskBitmap(rgb, uint32_t(width), uint32_t(height), 1, nullptr, 0);
    uint8_t *bits = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t masklock = mask ? LockPlanePixels(mask, &bits, &bytesperrow, 1) : 0;
    // The kernels walk width by height pixels from the top left corner, so a size beyond the
    // locked bitmap must not reach them. In that case the mask is returned as it was created.
    if (masklock && width <= int32_t(lock.width) && height <= int32_t(lock.height)) {
        const uint32_t key = ConvertColorToPixel(colour & 0xFFFFFF, lock.pixelformat, 0);
        if (lock.bytesperpixel == 4) {
            // Selects the three colour bytes of a pixel: the upper three for BGRA32 and RGBA32,
            // the lower three for the other 4-byte formats. The key is cut with the same value, so
            // the fourth byte takes no part in it.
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
    // Reached with both locks already released, so that no lock on the mask is open when it is
    // deleted.
    if (!masklock) {
        DeleteMaskBitmap(mask);
        return nullptr;
    }
    return mask;
}

namespace {

// The rectangle cut to the source's and the target's sizes; false when nothing is left.
bool ClipMix(mixbitmapsinfo *m) {
    // The first one present, in the order RGB, pens, alpha, gives the source size. For the target,
    // pens come before RGB, the same preference by which MixBitmaps picks its path.
    const bitmapinfo *source = m->sourcergb ? m->sourcergb : m->sourcepens ? m->sourcepens : m->sourcealpha;
    const bitmapinfo *dest = m->destpens ? m->destpens : m->destrgb;
    if (!source || !dest) return false;
    auto cut = [](int32_t *s, int32_t *d, int32_t *size, uint32_t slimit, uint32_t dlimit) {
        // The side that lies further outside sets the shift, and both positions move by it: source
        // -2, target -5 and size 20 become 3, 0 and 15. The size is then cut to what is left on
        // each side, and may end negative, which the final test catches.
        const int32_t shift = std::max(0 - *s, 0 - *d);
        if (shift > 0) *s += shift, *d += shift, *size -= shift;
        *size = int32_t(std::min<int64_t>({*size, int64_t(slimit) - *s, int64_t(dlimit) - *d}));
    };
    cut(&m->sourcex, &m->destx, &m->width, source->width, dest->width);
    cut(&m->sourcey, &m->desty, &m->height, source->height, dest->height);
    return m->width > 0 && m->height > 0;
}

// A source in another pixel layout than the target: rows from the source's first rectangle row
// rewritten in the target's layout (through ARGB words) into scratch memory. The copy starts at the
// mask byte holding the rectangle's first column, so that the mask's bits keep their columns: the
// rectangle begins at column sourcex & 7 of the copy. False when no memory is left.
bool ConvertMixSource(const bitmaplockinfo &source, const bitmaplockinfo &dest, const mixbitmapsinfo *m,
                      std::vector<uint32_t> *argb, std::vector<uint8_t> *converted) {
    // With sourcex = 13 and width 10, lead is 5: columns 8 to 22 are converted, 15 in a row, and
    // the rectangle starts at column 5 of the copy.
    const int32_t lead = m->sourcex & 7, width = m->width + lead;
    const size_t count = size_t(width) * size_t(m->height);
    try {
        argb->resize(count);
        converted->resize(count * dest.bytesperpixel);
    } catch (const std::bad_alloc &) {
        return false;
    }
    ConvertPixels32ToARGB(source.pixels, argb->data(), m->sourcex - lead, m->sourcey, width, m->height,
                          int32_t(source.rowlength), source.bytesperpixel, source.pixelformat);
    // Both scratch images are packed, with no padding between rows, so width serves as their row
    // length as well.
    argbwriteinfo w{argb->data(), converted->data(), 0, 0, 0, 0, width, m->height, width,
                    width,        dest.pixelformat};
    (dest.bytesperpixel == 4 ? WriteARGBToPixels32 : WriteARGBToPixels16)(&w);
    return true;
}

// Colours or pens (with an optional mask) into colours, through the mix kernels.
int MixIntoColours(const mixbitmapsinfo *m) {
    gfxdrv::rgblock dest(m->destrgb, 0);
    if (!dest) return ERR_LOCKBMAP;
    const int32_t bpp = int32_t(dest.lock.bytesperpixel);
    if (bpp != 2 && bpp != 4) return 0; // 3-byte targets are left as they are
    gfxdrv::rgblock sourcergb(m->sourcergb, LOCKF_READONLY);
    // With an RGB source this gets null and stays unlocked; colours win over pens when both are
    // given.
    gfxdrv::planelock pens(m->sourcergb ? nullptr : m->sourcepens, 0);
    gfxdrv::planelock mask(m->sourcemask, 0);
    // Pens cannot become colours without a palette, so a missing one is reported like a failed
    // lock.
    if (m->sourcergb ? !sourcergb : (!pens || !m->sourcepalette)) return ERR_LOCKBMAP;
    if (m->sourcemask && !mask) return ERR_LOCKBMAP;
    mixinfo k{};
    k.destination = dest.lock.pixels, k.destx = m->destx, k.desty = m->desty;
    k.destrowlength = dest.rowlength(), k.width = m->width, k.height = m->height;
    k.level = int32_t(std::min(m->level, 255u)), k.pixelformat = int32_t(dest.lock.pixelformat);
    k.transparentpen = -1, k.sourcex = m->sourcex, k.sourcey = m->sourcey;
    if (mask) {
        // The pointer already stands on the rectangle's first row, while the column stays in
        // k.sourcex, because the start may fall inside a byte.
        k.mask = mask.pixels + size_t(m->sourcey) * mask.bytesperrow;
        k.maskbytesperrow = int32_t(mask.bytesperrow);
    }
    // Declared outside the branches because k.source may point into converted, which has to live
    // until the kernel has run.
    std::vector<uint32_t> argb;
    std::vector<uint8_t> converted;
    if (!m->sourcergb) {
        k.source = pens.pixels, k.sourcerowlength = int32_t(pens.bytesperrow), k.sourcebytesperpixel = 1;
        // A source colour up to 255 names the pen to leave out. A larger one means none: 261 would
        // become pen 5 through the masking, so the next line puts -1 back.
        k.palette = m->sourcepalette, k.transparentpen = int32_t(m->sourcecolour & 0xFF);
        if (m->sourcecolour > 255) k.transparentpen = -1;
    } else if (sourcergb.lock.pixelformat == dest.lock.pixelformat) {
        k.source = sourcergb.lock.pixels, k.sourcerowlength = sourcergb.rowlength(),
        k.sourcebytesperpixel = bpp;
    } else {
        const uint32_t sbytes = sourcergb.lock.bytesperpixel;
        if (sbytes != 2 && sbytes != 4) return ERR_LOCKBMAP;
        if (!ConvertMixSource(sourcergb.lock, dest.lock, m, &argb, &converted)) return ERR_MEM;
        k.source = converted.data(), k.sourcerowlength = m->width + (m->sourcex & 7);
        k.sourcebytesperpixel = bpp, k.sourcex = m->sourcex & 7, k.sourcey = 0;
        // The copy begins at a mask byte, so the mask moves on by whole bytes: for sourcex = 13 by
        // one, after which k.sourcex = 5 names the same column in both. Its row was set above,
        // which is why k.sourcey can be 0.
        if (mask) k.mask += m->sourcex >> 3;
    }
    (bpp == 4 ? MixPixels32 : MixPixels16)(&k);
    return 0;
}

// An alpha source: its plane scaled by the level, the colours (or the source colour) composited.
int MixThroughAlpha(const mixbitmapsinfo *m) {
    // The level is worked into a temporary plane, which leaves the caller's alpha unchanged. It
    // has the same size, so the source positions hold for it too.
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
    // These locks are plain handles without a scope object, so each way out has to release what
    // was taken.
    if (!destlock || !m->destpalette) {
        if (destlock) UnlockPlanePixels(destlock);
        return ERR_LOCKBMAP;
    }
    remapinfo r{};
    // All ones lies outside both 24-bit colours and 8-bit pens. Only an alpha source replaces
    // drawcolour, and only a pen source replaces transparentpen.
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
            // pensmode decides how source pens are read: through their own palette, or else as
            // pens of the target's palette.
            r.sourcepalette = m->pensmode ? m->sourcepalette : m->destpalette;
            r.transparentpen = m->sourcecolour;
        } else {
            r.drawcolour = m->sourcecolour & 0xFFFFFF;
        }
    }
    // Stays in force when the source lock fails or source pens have no palette; otherwise the
    // result of the remap replaces it.
    int error = ERR_LOCKBMAP;
    if (sourcelock && (!m->sourcepens || r.sourcepalette)) {
        r.sourcex = m->sourcex, r.sourcey = m->sourcey;
        r.destination = pens, r.destbytesperrow = int32_t(pensrow), r.destx = m->destx, r.desty = m->desty;
        r.width = m->width, r.height = m->height;
        uint32_t palette[256];
        // Reads 256 entries whatever destdepth is, so destpalette must hold that many.
        std::copy(m->destpalette, m->destpalette + 256, palette);
        r.palette = palette;
        // The depth is held to 1 to 8 bits before the shift: 4 gives 16 colours, 0 gives 2 and 32
        // gives 256.
        r.colours = int32_t(1u << std::clamp(m->destdepth, 1u, 8u));
        r.flags = REMAPF_ONTODEST | (m->dithermode ? uint32_t(REMAPF_DITHER) : 0u);
        r.level = std::min(m->level, 255u);
        r.threshold = -1;
        error = RemapPixelsToPalette(&r);
    }
    // An RGB source is released through its lock record, a plane through its handle, so these
    // tests must match the branch that took the lock.
    if (sourcelock && m->sourcergb) UnlockBitmapPixels(&rgb);
    if (sourcelock && !m->sourcergb) UnlockPlanePixels(sourcelock);
    UnlockPlanePixels(destlock);
    return error;
}

} // namespace

int MixBitmaps(const mixbitmapsinfo *request) {
    // ClipMix changes positions and sizes, so it works on a copy and the caller's request stays as
    // it was.
    mixbitmapsinfo m = *request;
    // Level 0 keeps the target as it is (the mix formula would still move it by up to one step).
    if (m.level == 0 || !ClipMix(&m)) return 0;
    // The palette target is tested first because MixIntoPens deals with an alpha source itself;
    // MixThroughAlpha draws only into destrgb.
    if (m.destpens) return MixIntoPens(&m);
    if (m.sourcealpha) return MixThroughAlpha(&m);
    return MixIntoColours(&m);
}
