// Shadow coverage planes and keyed pen planes, built with the plane drivers and the blur.
#include "gfx/effects/shadowplanes.h"

#include "gfx/drivers.h"
#include "gfx/effects/convolve.h"
#include "gfx/effects/effectmemory.h"

#include <algorithm>
#include <cmath>

namespace {

// Blurs the whole plane in place. A plane that cannot be locked stays as it is; false when the
// blur's memory is not there.
bool BlurPlane(bitmapinfo *plane, double radius, double sigma) {
    radius = std::max(0.0, radius);
    // A zero radius replaces the caller's sigma by 1.
    if (radius == 0) sigma = 1.0;
    convolveinfo c{};
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockEffectPlane(plane, &c.alpha, &bytesperrow, 1);
    if (!lock) return true;
    c.alphabytesperrow = int32_t(bytesperrow), c.width = int32_t(plane->width),
    c.height = int32_t(plane->height);
    // The other fields of c stay zero from its initialiser, so the alpha plane is the one plane
    // handed to the blur.
    c.radius = radius, c.sigma = sigma, c.kind = CONVOLVE_BLUR;
    const int error = ConvolvePixels(&c);
    UnlockPlanePixels(lock);
    return error == 0;
}

} // namespace

// Stamps the shape into a larger plane, blurs it, and on request hardens and blurs it again. The
// plane belongs to this function until it is returned.
bitmapinfo *MakeBlurredShadowAlpha(bitmapinfo *alpha, bitmapinfo *mask, bitmapinfo *pens, int32_t keypen,
                                   int32_t sourcex, int32_t sourcey, int32_t width, int32_t height,
                                   int32_t level, int solidify, int secondpass, double radius, double sigma) {
    // The finite test must come before the cast below, since converting a NaN to an integer is
    // undefined.
    if (!std::isfinite(radius) || !std::isfinite(sigma) || width < 1 || height < 1) return nullptr;
    const int64_t p = int64_t(std::clamp(radius, 0.0, double(kMaxBitmapSide)));
    // A radius of 4.7 gives p = 4, so a 100 x 50 object gets a 108 x 58 plane and sits at (4, 4).
    // The 64-bit sums cannot overflow before the size test.
    const int64_t planewidth = width + 2 * p, planeheight = height + 2 * p;
    if (planewidth > kMaxBitmapSide || planeheight > kMaxBitmapSide) return nullptr;
    bitmapinfo *plane = CreateEffectPlane(BITMAP_ALPHA, uint32_t(planewidth), uint32_t(planeheight), 1);
    if (!plane) return nullptr;
    const auto at = int32_t(p);
    const auto value = uint8_t(std::clamp(level, 0, 255));
    // Pens count only without a mask; after that alpha goes before mask. The operand holds the
    // written value in its high byte and the key in its low byte: key 3 gives 0xFF03, and level is
    // not used.
    if (!mask && pens)
        CopyPlaneRect(pens, sourcex, sourcey, plane, at, at, width, height, 11,
                      uint32_t(keypen & 0xFF) | 0xFF00u);
    else if (alpha)
        CopyPlaneRect(alpha, sourcex, sourcey, plane, at, at, width, height, 6, value);
    else if (mask)
        ExpandMaskToAlpha(mask, sourcex, sourcey, plane, at, at, width, height, value);
    else
        FillPlaneRect(plane, at, at, width, height, value);
    bool ok = BlurPlane(plane, radius, sigma);
    if (ok && solidify) {
        uint8_t *bytes = nullptr;
        uint32_t bytesperrow = 0;
        const uintptr_t lock = LockEffectPlane(plane, &bytes, &bytesperrow, 1);
        // Unlike in BlurPlane, a failed lock is an error here, because the plane would come back
        // without the hardening.
        ok = lock != 0;
        if (ok) {
            // Runs over whole rows, with whatever padding they have.
            const size_t n = size_t(bytesperrow) * size_t(planeheight);
            for (size_t i = 0; i < n; i++) bytes[i] = bytes[i] ? 255 : 0;
            UnlockPlanePixels(lock);
        }
        if (ok && alpha && secondpass) {
            // Softens the hardened edge inside the same margin. A radius of 6 gives 3 with sigma
            // 1; a radius of 0 takes sigma 1 instead of 0.
            const double r2 = std::max(0.0, radius * 0.5);
            ok = BlurPlane(plane, r2, r2 == 0 ? 1.0 : radius * 0.5 / 3);
        }
    }
    if (!ok) {
        DeleteAlphaBitmap(plane);
        return nullptr;
    }
    return plane;
}

bitmapinfo *MakeKeyedPlane(bitmapinfo *source, int32_t key, int32_t width, int32_t height, int32_t value) {
    if (width < 1 || height < 1) return nullptr;
    bitmapinfo *plane = CreateEffectPlane(BITMAP_CHUNKY, uint32_t(width), uint32_t(height), 0);
    if (!plane) return nullptr;
    // The value is cut to a byte before it is compared with 0, so 256 acts as 0.
    const auto v = uint8_t(value);
    // With key -1 the source is not used.
    if (key == -1) {
        FillPlaneRect(plane, 0, 0, width, height, v);
    } else {
        // The background goes in first and remains where the source equals the key. Source bytes
        // 2, 7, 2 with key 2 give 0, 5, 0 for value 5, and 1, 0, 1 for value 0.
        FillPlaneRect(plane, 0, 0, width, height, v == 0 ? 1 : 0);
        CopyPlaneRect(source, 0, 0, plane, 0, 0, width, height, 11, uint32_t(v) << 8 | uint32_t(key & 0xFF));
    }
    return plane;
}
