// The display flush: the rules that decide whether and how a rectangle reaches the window now, and
// the transition steps' rectangles.
#include "display/displayflush.h"

#include "display/displaybridge.h"
#include "display/nativedisplay.h"
#include "display/satellites.h"

// Decides whether a rectangle may be shown now and sends it to the window or the display adapter,
// then to the satellites. Each request passes PrepareDisplayFlush first, which drops it or fills
// in the scaled size; BltToDisplay repeats none of those tests and needs a request whose
// display->display is set. Transition steps are clipped to the background picture, take the
// background or back buffer as source, and then go the same way. The two entry points work on
// their own copy, so the caller's request stays unchanged.
bool PrepareDisplayFlush(displayblitrequest *r) {
    blitdisplayinfo *display = r->display;
    // A display that was never opened (a hidden one) has no window to reach.
    if (!display || !display->display) return false;
    // A refresh batch shows everything at its end.
    if (!(r->flags & FLUSHF_DURINGBATCH) && display->refreshbatch) return false;
    videodumpinfo &dump = VideoDumpState();
    // During a per-frame dump an ordinary flush only leaves its mark in framechanged; flushes
    // flagged as belonging to the dump get through.
    if (!(r->flags & (FLUSHF_DUMP | FLUSHF_DUMPEFFECT)) && dump.exists && dump.perframe) {
        dump.framechanged = 1;
        return false;
    }
    r->scaledwidth = r->scaledheight = 0;
    const bitmapinfo *sized = r->source ? r->source : r->chunky;
    // A 640x480 buffer with a scaled size of 1280x960 counts as scaled; with a scaled size of
    // 640x480 the fields stay 0 and it is shown as it is.
    const bool scaled =
        (r->flags & FLUSHF_OWNBUFFER) && display->scaledwidth > 0 && display->scaledheight > 0 && sized &&
        (int64_t{display->scaledwidth} != sized->width || int64_t{display->scaledheight} != sized->height);
    if (scaled) {
        if (dump.exists) return false;
        r->scaledwidth = display->scaledwidth, r->scaledheight = display->scaledheight;
    }
    return true;
}

void BltToDisplay(vmstateinfo *L, const displayblitrequest *r) {
    (void)L;
    auto *d = static_cast<displayarrayinfo *>(r->display->display);
    if (HasDisplayAdapter())
        BlitToAdapter(d, r);
    else if (!d->hwdoublebuffer)
        BlitToNativeDisplay(r);
    // Satellites are told about RGB pixels only, so a request with nothing but a chunky bitmap
    // ends here.
    if (!d->satellites || !r->source) return;
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(r->source, 0, &lock)) return;
    satelliteblitinfo blit{};
    blit.pixels = lock.pixels;
    blit.kind = 1;
    blit.width = r->source->width, blit.height = r->source->height;
    blit.rowlength = lock.rowlength;
    blit.pixelformat = lock.pixelformat;
    blit.sourcex = uint32_t(r->sourcex), blit.sourcey = uint32_t(r->sourcey);
    blit.destx = uint32_t(r->destx), blit.desty = uint32_t(r->desty);
    blit.rectwidth = uint32_t(r->width), blit.rectheight = uint32_t(r->height);
    // The message carries a pointer into the locked bitmap, so the unlock has to wait until the
    // satellites have been notified.
    NotifyDisplaySatellites(d, SATMSG_BLIT, &blit);
    UnlockBitmapPixels(&lock);
}

void FlushDisplayRequest(vmstateinfo *L, const displayblitrequest *request) {
    displayblitrequest r = *request;
    if (PrepareDisplayFlush(&r)) BltToDisplay(L, &r);
}

void FlushDisplayRect(vmstateinfo *L, bitmapinfo *source, int32_t sourcex, int32_t sourcey,
                      blitdisplayinfo *display, int32_t destx, int32_t desty, int32_t width, int32_t height,
                      bitmapinfo *sourcechunky, const uint32_t *palette, uint32_t flags) {
    displayblitrequest r{};
    r.source = source, r.sourcex = sourcex, r.sourcey = sourcey, r.display = display;
    r.destx = destx, r.desty = desty, r.width = width, r.height = height;
    r.flags = flags, r.chunky = sourcechunky, r.palette = palette, r.transparentpen = -1;
    if (PrepareDisplayFlush(&r)) BltToDisplay(L, &r);
}

// Clips one axis against the picture's extent: a negative destination moves the source along.
static bool ClipEffectAxis(int32_t *source, int32_t *dest, int32_t *size, int32_t extent) {
    int64_t s = *source, d = *dest, n = *size;
    // Source 10, destination -5 and size 20 become source 15, destination 0 and size 15; with an
    // extent of 25 the next line cuts the size to 10. The 64-bit copies keep the sums from
    // overflowing.
    if (d < 0) s -= d, n += d, d = 0;
    if (s + n > extent) n = extent - s;
    if (d + n > extent) n = extent - d;
    if (n < 1) return false;
    *source = static_cast<int32_t>(s), *dest = static_cast<int32_t>(d), *size = static_cast<int32_t>(n);
    return true;
}

bool MakeEffectFlushRequest(vmstateinfo *L, int32_t sourcex, int32_t sourcey, blitdisplayinfo *display,
                            int32_t destx, int32_t desty, int32_t width, int32_t height,
                            displayblitrequest *r) {
    if (!display) return false;
    if (!ClipEffectAxis(&sourcex, &destx, &width, display->bgwidth) ||
        !ClipEffectAxis(&sourcey, &desty, &height, display->bgheight))
        return false;
    const displayblitlinks &links = DisplayBlitLinks();
    const displaybufferinfo *source = &display->background;
    // Where sprites cover the destination, the back buffer is redrawn first and becomes the
    // source, so the step does not wipe them off the window. Without the overlap link the
    // background is used.
    if (links.SpritesOverlapRect && links.SpritesOverlapRect(display, destx, desty, width, height)) {
        if (links.RedrawDisplayRect)
            links.RedrawDisplayRect(L, display, sourcex, sourcey, width, height, REDRAW_ALL);
        source = &display->back;
    }
    *r = displayblitrequest{};
    r->source = source->rgb, r->sourcex = sourcex, r->sourcey = sourcey, r->display = display;
    r->destx = destx, r->desty = desty, r->width = width, r->height = height;
    r->flags = FLUSHF_OWNBUFFER, r->chunky = source->chunky, r->palette = display->bgpalette;
    r->transparentpen = -1;
    return true;
}

void FlushEffectRect(vmstateinfo *L, int32_t sourcex, int32_t sourcey, blitdisplayinfo *display,
                     int32_t destx, int32_t desty, int32_t width, int32_t height) {
    displayblitrequest r{};
    if (MakeEffectFlushRequest(L, sourcex, sourcey, display, destx, desty, width, height, &r))
        FlushDisplayRequest(L, &r);
}
