// Built-in drawing onto a display's window buffer.
#include "display/nativedisplay.h"

#include "gfx/drivers.h"
#include "gfx/kernels/copyfill.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/pens.h"
#include "gfx/pixeldraw.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Without a window the drawing stays in the buffer and nothing is presented.
void PresentRect(blitdisplayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (d->window) ksos_PresentDisplayRect(d->window, x, y, width, height);
}

bool HasOffsets(const blitdisplayinfo *d) {
    return d->offsetleft || d->offsettop || d->offsetright || d->offsetbottom;
}

} // namespace

presentrectinfo NativePresentRect(const displayblitrequest *r) {
    const blitdisplayinfo *d = r->display;
    presentrectinfo p{r->destx, r->desty, r->width, r->height};
    // The display's whole scaled area takes precedence over a scaled size in the request; either
    // one replaces the blit's own rectangle and starts at 0,0.
    if ((r->flags & NATIVEF_WHOLESCALED) && IsDisplayScaled(d))
        p = {0, 0, d->scaledwidth, d->scaledheight};
    else if (r->scaledwidth > 0 && r->scaledheight > 0)
        p = {0, 0, r->scaledwidth, r->scaledheight};
    // With this flag the offsets are never added: a display with any offset presents its full
    // size, one without keeps the rectangle chosen above.
    if (r->flags & NATIVEF_WHOLEIFOFFSET) {
        if (HasOffsets(d)) p = {0, 0, d->width, d->height};
        return p;
    }
    // Moves the rectangle from picture to window coordinates: destx 10 with a left offset of 5
    // presents from 15.
    p.x += d->offsetleft, p.y += d->offsettop;
    return p;
}

void BlitToNativeDisplay(const displayblitrequest *r) {
    blitdisplayinfo *d = r->display;
    if (!d || !d->open || !d->windowbuffer) return;
    const displayblitlinks &links = DisplayBlitLinks();
    // Stays NULL when the request draws over videos, when the link is not set or when there is
    // nothing to copy; the plain copy is then used. A mask that was built belongs to this call and
    // is deleted after the blit.
    bitmapinfo *videomask = nullptr;
    if (!(r->flags & NATIVEF_NOVIDEOMASK) && links.BuildVideoAreaMask && (r->source || r->chunky))
        videomask = links.BuildVideoAreaMask(r->source ? r->source : r->chunky, d);
    // The chunky bitmap counts only when the request has no source; with both set, source is
    // drawn.
    if (!r->source && r->chunky)
        BlitChunkyToBitmap(r->chunky, r->sourcex, r->sourcey, d->windowbuffer, r->destx, r->desty, r->width,
                           r->height, r->palette, kNoPen, videomask);
    else if (r->source && videomask)
        BlitThroughMask(r->source, r->sourcex, r->sourcey, d->windowbuffer, r->destx, r->desty, r->width,
                        r->height, videomask);
    else if (r->source)
        CopyBitmapRect(r->source, r->sourcex, r->sourcey, d->windowbuffer, r->destx, r->desty, r->width,
                       r->height);
    if (videomask) DeleteMaskBitmap(videomask);

    const presentrectinfo p = NativePresentRect(r);
    PresentRect(d, p.x, p.y, p.width, p.height);
}

void FillNativeDisplayRect(blitdisplayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height,
                           uint32_t colour) {
    if (!d || !d->windowbuffer) return;
    // Clips to the buffer. The far edges are summed in 64 bits, so a large x plus width cannot
    // overflow. For x -10 and width 50, left is 0 and right is 40, which leaves 40 pixels to fill.
    const int32_t left = std::max(x, 0), top = std::max(y, 0);
    const int64_t right = std::min<int64_t>(int64_t{x} + width, d->windowbuffer->width);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + height, d->windowbuffer->height);
    if (right <= left || bottom <= top) return;
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(d->windowbuffer, 0, &lock)) return;
    // The pixel value depends on the buffer's format, which is known only once the buffer is
    // locked.
    const uint32_t pixel = ConvertColorToPixel(colour, lock.pixelformat, 0);
    const auto w = int32_t(right - left), h = int32_t(bottom - top), rl = int32_t(lock.rowlength);
    if (lock.bytesperpixel == 4)
        FillPixels32(lock.pixels, rl, left, top, w, h, pixel);
    else if (lock.bytesperpixel == 2)
        FillPixels16(lock.pixels, rl, left, top, w, h, pixel);
    UnlockBitmapPixels(&lock);
    // Passes on the rectangle as the caller gave it, not the clipped one.
    PresentRect(d, x, y, width, height);
}

void WriteNativeDisplayPixel(blitdisplayinfo *d, int32_t x, int32_t y, uint32_t colour) {
    if (!d || !d->windowbuffer) return;
    WritePixelToBitmap(d->windowbuffer, x, y, colour, 0);
    PresentRect(d, x, y, 1, 1);
}

void DrawNativeDisplayLine(blitdisplayinfo *d, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           uint32_t colour) {
    if (!d || !d->windowbuffer) return;
    DrawLineInBitmap(d->windowbuffer, x1, y1, x2, y2, colour);
    // The box around both end points, whichever way the line runs. Both ends are drawn, hence the
    // + 1: from x 10 to x 4 it starts at 4 and is 7 wide.
    PresentRect(d, std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1);
}
