// Drawing a bitmap set into the layer's images.
#include "fx/fxsetlayer.h"

#include "gfx/drivers.h"
#include "gfx/geometry.h"
#include "gfx/kernels/planes.h"

namespace {

// The set's RGB pixels copied only where its alpha plane is not 0.
void CopyWhereAlpha(bitmapinfo *rgb, bitmapinfo *alpha, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx,
                    int32_t dy, int32_t w, int32_t h) {
    bitmaplockinfo from{}, to{};
    scopedplanelock a(alpha, 0);
    if (!a || !LockBitmapPixels(rgb, LOCKF_READONLY, &from)) return;
    // This lock is nested so that the source is unlocked below whether or not the destination
    // could be locked.
    if (LockBitmapPixels(dest, 0, &to)) {
        // Pixels are moved as raw 32-bit words without conversion, so both formats must match. The
        // sums are made in 64 bits so that a large offset cannot overflow. When the test fails the
        // loop runs zero times and both unlocks still happen.
        const bool fits = from.bytesperpixel == 4 && to.bytesperpixel == 4 &&
                          from.pixelformat == to.pixelformat && int64_t(sx) + w <= from.width &&
                          int64_t(sy) + h <= from.height && int64_t(dx) + w <= to.width &&
                          int64_t(dy) + h <= to.height;
        for (int32_t y = 0; fits && y < h; y++) {
            // rowlength counts pixels, as it is added to a 32-bit pointer, while the alpha plane's
            // bytesperrow counts bytes.
            const auto *in =
                reinterpret_cast<const uint32_t *>(from.pixels) + size_t(sy + y) * from.rowlength + sx;
            auto *out = reinterpret_cast<uint32_t *>(to.pixels) + size_t(dy + y) * to.rowlength + dx;
            // The level only decides whether a pixel is copied: level 1 copies it just as fully as
            // 255.
            const uint8_t *level = a.pixels + size_t(sy + y) * a.bytesperrow + sx;
            for (int32_t x = 0; x < w; x++)
                if (level[x]) out[x] = in[x];
        }
        UnlockBitmapPixels(&to);
    }
    UnlockBitmapPixels(&from);
}

} // namespace

void BlitSetToFxLayer(transitionfxinfo *ctx, const bitmapset *set, int32_t transpen, int32_t setw,
                      int32_t seth, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h,
                      uint32_t flags) {
    bitmapset *img = FxLayerImages(ctx);
    if (!img || !set || (!set->rgb && !set->chunky)) return;
    // The rectangle is kept as it was passed in, since the clipping below changes dx, dy, w and h,
    // and the show calls use the uncut one.
    const int32_t showx = dx, showy = dy, showw = w, showh = h;
    // The destination moves by the part cut off: sx = -3, dx = 5, w = 10 becomes sx = 0, dx = 8, w
    // = 7. sx must be reset last, because the other two are computed from it.
    if (sx < 0) w += sx, dx -= sx, sx = 0;
    if (sy < 0) h += sy, dy -= sy, sy = 0;
    ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &w, &h, setw, seth, ctx->width, ctx->height, 0);
    // A rectangle clipped away entirely returns before the show call too.
    if (w < 1 || h < 1) return;
    // A pen set into an RGB layer (or the other way round) cannot be copied unconverted: the
    // driver gives the layer images of the source's kind, and the renderers scale the source.
    const bool pens = !set->rgb;
    if (pens ? !img->chunky : !img->rgb) return;
    const bool progress = !(flags & FXLAYER_NOPROGRESS);
    // A pen set, or an RGB set without mask and alpha, ignores the combine flag and replaces the
    // rectangle below.
    if ((flags & FXLAYER_COMBINE) && set->rgb && (set->mask || set->alpha)) {
        // Over what the layer holds: only the set's visible pixels, its visibility added.
        if (set->mask) {
            // Here the mask wins when the set has both planes; the replacing path below asks for
            // the alpha plane first when the layer has one.
            BlitThroughMask(set->rgb, sx, sy, img->rgb, dx, dy, w, h, set->mask);
            if (img->mask)
                CombineMaskRect(set->mask, sx, sy, img->mask, dx, dy, w, h, MASKVISIBLE, nullptr, 0);
            if (img->alpha)
                FillPlaneThroughMask(set->mask, sx, sy, img->alpha, dx, dy, w, h, 255, nullptr, 0);
        } else {
            CopyWhereAlpha(set->rgb, set->alpha, sx, sy, img->rgb, dx, dy, w, h);
            if (img->alpha) CopyPlaneRect(set->alpha, sx, sy, img->alpha, dx, dy, w, h, 1, 0);
            // A mask has no levels, so the set's alpha is reduced to visible or not, with 0 as the
            // value that stays out.
            if (img->mask) BuildMaskFromPlane(set->alpha, sx, sy, img->mask, dx, dy, w, h, MASKVISIBLE, 0, 0);
        }
        if (!(flags & FXLAYER_NOSHOW)) ShowLayerRect(ctx, showx, showy, showw, showh, flags);
        return;
    }
    // The layer's alpha plane takes precedence over its mask, and only one of them is written. A
    // set with neither plane fills the alpha with 255, which is opaque.
    if (img->alpha) {
        if (set->alpha)
            CopyPlaneRect(set->alpha, sx, sy, img->alpha, dx, dy, w, h, 0, 0);
        else if (set->mask)
            ExpandMaskToAlpha(set->mask, sx, sy, img->alpha, dx, dy, w, h, 255);
        else
            FillPlaneRect(img->alpha, dx, dy, w, h, 255);
        // The progress plane marks the whole clipped rectangle as drawn, including pixels that are
        // transparent in the set.
        if (ctx->progressalpha && progress) FillPlaneRect(ctx->progressalpha, dx, dy, w, h, 255);
    } else if (img->mask) {
        if (set->mask)
            CombineMaskRect(set->mask, sx, sy, img->mask, dx, dy, w, h, MASKVANILLACOPY, nullptr, 0);
        else if (pens && transpen >= 0)
            BuildMaskFromPlane(set->chunky, sx, sy, img->mask, dx, dy, w, h, MASKVISIBLE, 0,
                               uint32_t(transpen));
        else
            ApplyMaskModeRect(img->mask, dx, dy, w, h, MASKVISIBLE);
        if (ctx->progressmask && progress) ApplyMaskModeRect(ctx->progressmask, dx, dy, w, h, MASKVISIBLE);
    }
    // Colours are copied for transparent pixels as well; the visibility written above is what
    // hides them. Only the pair of the set's own kind is passed, the other being null.
    CopyBitmapOrPlaneRect(set->rgb, pens ? set->chunky : nullptr, sx, sy, img->rgb,
                          pens ? img->chunky : nullptr, dx, dy, w, h);
    if (!(flags & FXLAYER_NOSHOW)) ShowLayerRect(ctx, showx, showy, showw, showh, flags);
}
