// The drawing rows of the central blit.
#include "gfx/blitrows.h"

#include "gfx/drivers.h"
#include "gfx/kernels.h"

void DrawIntoRGB(const blitsetinfo &a, blitsourcekind kind, bitmapinfo *dest, bitmapinfo *chunkymask,
                 const blitdisplayinfo *d, bool targetrules) {
    (void)chunkymask;
    switch (kind) {
    case BLITSOURCE_MASKED:
        BlitThroughMask(a.source, a.sourcex, a.sourcey, dest, a.destx, a.desty, a.width, a.height, a.mask);
        break;
    case BLITSOURCE_ALPHA:
    case BLITSOURCE_COLOUR:
        // A brush selected in combo mode 0 with its own alpha plane takes the pixels as they are.
        if (targetrules && d->targetalpha && d->combomode == 0 && kind == BLITSOURCE_ALPHA)
            CopyBitmapRect(a.source, a.sourcex, a.sourcey, dest, a.destx, a.desty, a.width, a.height);
        break;
    case BLITSOURCE_CHUNKY: break;
    case BLITSOURCE_PLAIN:
        CopyBitmapRect(a.source, a.sourcex, a.sourcey, dest, a.destx, a.desty, a.width, a.height);
        break;
    }
}

void DrawIntoPens(const blitsetinfo &a, blitsourcekind kind, const blitdestinfo &dest,
                  bitmapinfo *chunkymask) {
    (void)a, (void)kind, (void)dest, (void)chunkymask;
}

void ApplyPenOpacityRect(bitmapinfo *pens, int32_t sx, int32_t sy, bitmapinfo *mask, int32_t dx, int32_t dy,
                         int32_t width, int32_t height, uint32_t maskmode, uint32_t transparentpen) {
    if (width < 1 || height < 1) return;
    // The opacity as a mask of its own, combined by the per-pixel rules of the mask modes.
    bitmapinfo *opacity = CreateMaskBitmap(nullptr, uint32_t(width), uint32_t(height), 1, nullptr, 0);
    if (!opacity) return;
    BuildMaskFromPlane(pens, sx, sy, opacity, 0, 0, width, height, MASKVANILLACOPY, 0, transparentpen);
    CombineMaskRect(opacity, 0, 0, mask, dx, dy, width, height, maskmode, nullptr, 0);
    DeleteMaskBitmap(opacity);
}
