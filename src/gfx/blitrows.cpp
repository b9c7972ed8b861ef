// The drawing rows of the central blit.
#include "gfx/blitrows.h"

#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "gfx/kernels/composite.h"
#include "gfx/kernels/coverage.h"
#include "gfx/kernels/planes.h"
#include "gfx/pens.h"

namespace {

// An alpha source (or a colour through an alpha plane) onto a brush selected with its own alpha
// plane: combo mode 0 copies, 1 and 2 composite in software (2 keeps the brush's alpha).
void DrawComboTarget(const blitsetinfo &a, blitsourcekind kind, bitmapinfo *dest, const blitdisplayinfo *d) {
    // For BLITSOURCE_COLOUR the field transparentpen holds a 0xAARRGGBB colour instead of a pen
    // number; the cast keeps its bits, so a colour with a high alpha byte survives the signed
    // field.
    const uint32_t colour = uint32_t(a.transparentpen);
    if (d->combomode == 1 || d->combomode == 2) {
        // The null source tells the compositor to draw the colour instead of a picture. Only mode
        // 2 hands over the target's own alpha plane, paired with COMPOSITE_OVERALPHA.
        CompositeBitmapRectSoft(kind == BLITSOURCE_ALPHA ? a.source : nullptr, a.sourcex, a.sourcey, dest,
                                a.destx, a.desty, a.width, a.height, a.alpha,
                                d->combomode == 2 ? d->targetalpha : nullptr,
                                d->combomode == 1 ? COMPOSITE_COPY : COMPOSITE_OVERALPHA, colour);
    } else if (kind == BLITSOURCE_ALPHA) {
        // Neither copying branch reads a.alpha: the whole rectangle is replaced, including pixels
        // the source's alpha would hide.
        CopyBitmapRect(a.source, a.sourcex, a.sourcey, dest, a.destx, a.desty, a.width, a.height);
    } else {
        FillRGBRect(dest, a.destx, a.desty, a.width, a.height, colour);
    }
}

} // namespace

// The kind picks the driver, and with it the fields of the set that count: chunkymask, for
// example, is used only by the chunky case. The display is read only when targetrules is set, so d
// may be NULL without it.
void DrawIntoRGB(const blitsetinfo &a, blitsourcekind kind, bitmapinfo *dest, bitmapinfo *chunkymask,
                 const blitdisplayinfo *d, bool targetrules) {
    switch (kind) {
    case BLITSOURCE_MASKED:
        BlitThroughMask(a.source, a.sourcex, a.sourcey, dest, a.destx, a.desty, a.width, a.height, a.mask);
        break;
    case BLITSOURCE_ALPHA:
    case BLITSOURCE_COLOUR:
        if (targetrules && d->targetalpha)
            DrawComboTarget(a, kind, dest, d);
        else if (kind == BLITSOURCE_ALPHA)
            CompositeBitmapRect(a.source, a.sourcex, a.sourcey, dest, a.destx, a.desty, a.width, a.height,
                                a.alpha);
        else
            DrawColorThroughAlpha(a.alpha, a.sourcex, a.sourcey, dest, a.destx, a.desty, a.width, a.height,
                                  uint32_t(a.transparentpen), COVERAGE_BLEND, nullptr, 255, nullptr, 0,
                                  nullptr, nullptr, 0);
        break;
    case BLITSOURCE_CHUNKY: {
        // A selected mask takes the transparency instead (target planes), so every pen is drawn.
        const bool allpens = targetrules && d->targetmask && d->combomode == 0;
        // A transparentpen of -1 becomes 0xFFFFFFFF in the cast, which no 8-bit pen can equal, so
        // every pen is drawn in that case too.
        BlitChunkyToBitmap(a.sourcechunky, a.sourcex, a.sourcey, dest, a.destx, a.desty, a.width, a.height,
                           a.sourcepalette, allpens ? kNoPen : uint32_t(a.transparentpen), chunkymask);
        break;
    }
    case BLITSOURCE_PLAIN:
        CopyBitmapRect(a.source, a.sourcex, a.sourcey, dest, a.destx, a.desty, a.width, a.height);
        break;
    }
}

void DrawIntoPens(const blitsetinfo &a, blitsourcekind kind, const blitdestinfo &dest, bitmapinfo *chunkymask,
                  uint32_t chunkymode) {
    // Mask and alpha are taken by kind, not by what the set happens to carry, so at most one of
    // them reaches the remapping and a leftover plane has no effect.
    bitmapinfo *mask = kind == BLITSOURCE_MASKED ? a.mask : nullptr;
    bitmapinfo *alpha = kind == BLITSOURCE_ALPHA ? a.alpha : nullptr;
    switch (kind) {
    case BLITSOURCE_MASKED:
    case BLITSOURCE_ALPHA:
    case BLITSOURCE_PLAIN:
        RemapRectToPens(a.source, mask, alpha, nullptr, a.sourcex, a.sourcey, dest.chunky, a.destx, a.desty,
                        a.width, a.height, nullptr, kNoPen, dest.palette, dest.depth, a.dithermode, 0, 0);
        break;
    case BLITSOURCE_COLOUR:
        DrawColorToPens(a.alpha, a.sourcex, a.sourcey, dest.chunky, a.destx, a.desty, a.width, a.height,
                        dest.palette, dest.depth, uint32_t(a.transparentpen));
        break;
    case BLITSOURCE_CHUNKY:
        // Only this case uses chunkymode, palettemode and pen; the other kinds find their pens
        // from colours, through the destination's palette and depth.
        BlitToChunkyTarget(a.sourcechunky, a.sourcex, a.sourcey, dest.chunky, a.destx, a.desty, a.width,
                           a.height, a.sourcepalette, dest.palette, dest.depth, uint32_t(a.transparentpen),
                           chunkymode, a.palettemode, a.pen, a.dithermode, chunkymask, nullptr);
        break;
    }
}

// Works in two steps through a temporary mask of the rectangle's size. If that mask can't be
// allocated, the target mask stays as it was.
void ApplyPenOpacityRect(bitmapinfo *pens, int32_t sx, int32_t sy, bitmapinfo *mask, int32_t dx, int32_t dy,
                         int32_t width, int32_t height, uint32_t maskmode, uint32_t transparentpen) {
    // Must come before the unsigned casts below: a width of -1 would turn into 4294967295.
    if (width < 1 || height < 1) return;
    // The opacity as a mask of its own, combined by the per-pixel rules of the mask modes.
    bitmapinfo *opacity = CreateMaskBitmap(nullptr, uint32_t(width), uint32_t(height), 1, nullptr, 0);
    if (!opacity) return;
    // The temporary mask starts at 0,0, while sx, sy apply to the pens and dx, dy to the target
    // mask. With transparent pen 3, the pens 3 5 3 give the opacity 0 1 0; XOR then flips only the
    // middle target bit, and AND clears the outer two.
    BuildMaskFromPlane(pens, sx, sy, opacity, 0, 0, width, height, MASKVANILLACOPY, 0, transparentpen);
    CombineMaskRect(opacity, 0, 0, mask, dx, dy, width, height, maskmode, nullptr, 0);
    DeleteMaskBitmap(opacity);
}
