// The display flush: FlushDisplayRect shows a rectangle in a display's window through the display
// layer's BltToDisplay; FlushEffectRect shows one rectangle of a transition step.
#include "gfx/displayflush.h"

namespace {

// Sends a finished request to the display layer, or shows nothing if no BltToDisplay is installed.
// Transition steps are clipped and given a buffer by FlushEffectRect, then take the same route
// through FlushDisplayRect.
void CallBltToDisplay(vmstateinfo *L, const displayblitrequest &request) {
    if (DisplayBlitLinks().BltToDisplay) DisplayBlitLinks().BltToDisplay(L, &request);
}

} // namespace

void FlushDisplayRect(vmstateinfo *L, bitmapinfo *source, int32_t sourcex, int32_t sourcey,
                      blitdisplayinfo *display, int32_t destx, int32_t desty, int32_t width, int32_t height,
                      bitmapinfo *sourcechunky, const uint32_t *palette, uint32_t flags) {
    if (!display) return;
    // A refresh batch shows everything at its end.
    if (!(flags & FLUSHF_DURINGBATCH) && display->refreshbatch) return;
    videodumpinfo &dump = VideoDumpState();
    // With a per-frame dump, ordinary flushes only note that the frame changed; calls carrying a
    // dump flag go through.
    if (!(flags & (FLUSHF_DUMP | FLUSHF_DUMPEFFECT)) && dump.exists && dump.perframe) {
        dump.framechanged = 1;
        return;
    }
    displayblitrequest r{};
    r.source = source, r.sourcex = sourcex, r.sourcey = sourcey, r.display = display;
    r.destx = destx, r.desty = desty, r.width = width, r.height = height;
    r.flags = flags, r.chunky = sourcechunky, r.palette = palette, r.transparentpen = -1;
    const bitmapinfo *sized = source ? source : sourcechunky;
    // Scaling applies only to the display's own buffers, and only when the scaled size differs
    // from the bitmap's.
    const bool scaled =
        (flags & FLUSHF_OWNBUFFER) && display->scaledwidth > 0 && display->scaledheight > 0 && sized &&
        (int64_t{display->scaledwidth} != sized->width || int64_t{display->scaledheight} != sized->height);
    if (scaled) {
        // While a dump exists, a scaled flush is dropped.
        if (dump.exists) return;
        r.scaledwidth = display->scaledwidth, r.scaledheight = display->scaledheight;
    }
    CallBltToDisplay(L, r);
}

// Clips one axis against the picture's extent: a negative destination moves the source along.
static bool ClipEffectAxis(int32_t *source, int32_t *dest, int32_t *size, int32_t extent) {
    int64_t s = *source, d = *dest, n = *size;
    // For d = -10, s = 0 and n = 100 this gives s = 10, d = 0 and n = 90, so the remaining pixels
    // keep their place.
    if (d < 0) s -= d, n += d, d = 0;
    if (s + n > extent) n = extent - s;
    if (d + n > extent) n = extent - d;
    // Returns before writing, so the caller's values change only when something is left to show.
    if (n < 1) return false;
    *source = static_cast<int32_t>(s), *dest = static_cast<int32_t>(d), *size = static_cast<int32_t>(n);
    return true;
}

void FlushEffectRect(vmstateinfo *L, int32_t sourcex, int32_t sourcey, blitdisplayinfo *display,
                     int32_t destx, int32_t desty, int32_t width, int32_t height) {
    if (!display) return;
    if (!ClipEffectAxis(&sourcex, &destx, &width, display->bgwidth) ||
        !ClipEffectAxis(&sourcey, &desty, &height, display->bgheight))
        return;
    const displayblitlinks &links = DisplayBlitLinks();
    const displaybufferinfo *source = &display->background;
    // The background buffer holds no sprites, so under a sprite the back buffer is recomposed
    // first and shown instead.
    if (links.SpritesOverlapRect && links.SpritesOverlapRect(display, destx, desty, width, height)) {
        if (links.RedrawDisplayRect)
            links.RedrawDisplayRect(L, display, sourcex, sourcey, width, height, REDRAW_ALL);
        source = &display->back;
    }
    FlushDisplayRect(L, source->rgb, sourcex, sourcey, display, destx, desty, width, height, source->chunky,
                     display->bgpalette, FLUSHF_OWNBUFFER);
}
