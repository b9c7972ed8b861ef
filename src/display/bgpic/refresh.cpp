// Dirty rectangles: the refresh list, recomposition into the back buffer and showing the result.
#include "display/bgpic/refresh.h"

#include "display/bgpic/rects.h"
#include "display/satellites.h"
#include "gfx/drivers.h"
#include "gfx/pixelformat.h"

#include <algorithm>
#include <cstring>

namespace {

// Brings changed picture areas to the window in two steps: RedrawDisplayRect composes an area from
// a background copy and the layer hook into the back buffer or a given target, then
// ShowDisplayRect copies it to the window bitmap and presents it. Composition has to come first
// because the copy reads the back buffer. RefreshDisplayRect runs both steps for one rectangle,
// and FlushRectList does so for a merged list while g_batch gathers the shown areas into one
// present.
layercomposehook g_layers = nullptr;

// While a list is flushed the window is presented once, for the union of what was shown.
struct showbatch {
    bool active = false;
    bool any = false;
    ksrect area{};
};
showbatch g_batch;

// RGB wins when both sides have it; otherwise pens are copied, and when the two sides share no
// format nothing is drawn. Source and target use the same x and y, so a target must follow the
// picture's own coordinates.
void CopyBackground(bitmapinfo *rgb, bitmapinfo *chunky, const redrawtargetinfo &dest, int32_t x, int32_t y,
                    int32_t width, int32_t height) {
    if (rgb && dest.rgb)
        CopyBitmapRect(rgb, x, y, dest.rgb, x, y, width, height);
    else if (chunky && dest.chunky)
        CopyPlaneRect(chunky, x, y, dest.chunky, x, y, width, height, 0, 0);
}

// Window pixels from the back buffer: a plain copy, or pens through the palette.
void CopyToWindow(displayarrayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height) {
    osbitmapinfo *win = d->windowbitmap;
    ksrect r{x, y, width, height};
    ClipRectToBounds(ksrect{0, 0, int32_t(win->width), int32_t(win->height)}, &r);
    if (r.width < 1 || r.height < 1) return;
    if (d->backrgb) {
        bitmaplockinfo lock{};
        if (!LockBitmapPixels(d->backrgb, LOCKF_READONLY, &lock)) return;
        ClipRectToBounds(ksrect{0, 0, int32_t(lock.width), int32_t(lock.height)}, &r);
        const size_t bpp = lock.bytesperpixel;
        if (r.width > 0 && r.height > 0 && bpp == win->bytesperpixel) {
            // The window's row length counts bytes, the lock's counts pixels. With 4 bytes per
            // pixel and rows of 400 bytes or 100 pixels, x 10 and y 2 give 2 * 400 + 40 and (200 +
            // 10) * 4, both 840.
            for (int32_t j = 0; j < r.height; j++)
                std::memcpy(win->pixels + size_t(r.y + j) * win->bytesperrow + size_t(r.x) * bpp,
                            lock.pixels + (size_t(r.y + j) * lock.rowlength + size_t(r.x)) * bpp,
                            size_t(r.width) * bpp);
        }
        UnlockBitmapPixels(&lock);
        return;
    }
    const uint32_t *palette = d->bgpic ? d->bgpic->master.palette : nullptr;
    uint8_t *pens = nullptr;
    uint32_t bytesperrow = 0;
    if (!d->backchunky || !palette || win->bytesperpixel != 4) return;
    const uintptr_t lock = LockPlanePixels(d->backchunky, &pens, &bytesperrow, 0);
    if (!lock) return;
    ClipRectToBounds(ksrect{0, 0, int32_t(d->backchunky->width), int32_t(d->backchunky->height)}, &r);
    // An empty rectangle runs no loop here; the RGB path above tests for it because a negative
    // width would become a huge size_t.
    for (int32_t j = 0; j < r.height; j++) {
        auto *out = reinterpret_cast<uint32_t *>(win->pixels + size_t(r.y + j) * win->bytesperrow) + r.x;
        const uint8_t *in = pens + size_t(r.y + j) * bytesperrow + r.x;
        for (int32_t i = 0; i < r.width; i++)
            out[i] = ConvertColorToPixel(0xFF000000u | palette[in[i]], win->pixelformat, 1);
    }
    UnlockPlanePixels(lock);
}

} // namespace

void SetLayerComposeHook(layercomposehook hook) { g_layers = hook; }

void AddDisplayRefreshRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->refresh.rects || d->refresh.count >= d->refresh.capacity) return;
    if (x < 1 && y < 1 && d->bgpic && width >= d->bgpic->width && height >= d->bgpic->height) {
        // No rectangle is stored: a count at capacity makes later calls return at the first test
        // until the count is lowered.
        d->refresh.count = d->refresh.capacity;
        return;
    }
    AppendRect(&d->refresh, x, y, width, height, 0);
}

void FlushRectList(vmstateinfo *L, rectctrlinfo *list) {
    MergeRectList(list);
    g_batch = showbatch{true, false, {}};
    for (int32_t i = 0; i < list->count; i++) {
        const ksrect2 &r = list->rects[i];
        if (r.x1 == KS_RECT_ABSORBED) continue;
        // The corners are inclusive: x1 10 and x2 19 make a width of 10.
        RefreshDisplayRect(L, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1, 0);
    }
    // The batch is closed before presenting, so that later ShowDisplayRect calls present for
    // themselves again.
    const showbatch done = g_batch;
    g_batch = showbatch{};
    displayarrayinfo *d = CurrentDisplay();
    if (done.any && d && d->window && d->windowbitmap)
        ksos_PresentDisplayRect(d->window, done.area.x, done.area.y, done.area.width, done.area.height);
}

void RefreshTargetRect(vmstateinfo *L, int32_t x, int32_t y, int32_t width, int32_t height) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return;
    if (d->targetkind == KS_TYPE_BGPIC)
        AppendRect(&d->refresh, x, y, width, height, 1);
    else if (d->targetkind == KS_TYPE_DISPLAY)
        RefreshDisplayRect(L, x, y, width, height, 0);
}

void RefreshDisplayRect(vmstateinfo *L, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->bgpic) return;
    const int32_t w = d->bgpic->shownwidth, h = d->bgpic->shownheight;
    // The sums are 64-bit because x 2147483000 plus width 1000 would overflow int32_t.
    if (int64_t(x) + width <= 0 || x >= w || int64_t(y) + height <= 0 || y >= h) return;
    ksrect r{x, y, width, height};
    // RedrawDisplayRect turns away a negative x or y instead of clipping it, so the part outside
    // has to go first.
    ClipRectToBounds(ksrect{0, 0, w, h}, &r);
    RedrawDisplayRect(L, d, d->bgpic, nullptr, r.x, r.y, r.width, r.height, flags);
    ShowDisplayRect(d, r.x, r.y, r.width, r.height);
}

void RedrawDisplayRect(vmstateinfo *L, displayarrayinfo *d, bgpicarrayinfo *b, const redrawtargetinfo *dest,
                       int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags) {
    if (x < 0 || y < 0 || width < 1 || height < 1) return;
    const bool basesize = flags & REDRAWF_BASESIZE;
    width = std::min(width, (basesize ? b->width : b->shownwidth) - x);
    height = std::min(height, (basesize ? b->height : b->shownheight) - y);
    if (width < 1 || height < 1) return;
    const redrawtargetinfo target =
        dest ? *dest : redrawtargetinfo{d->backrgb, d->backchunky, b->master.palette, b->depth};
    // The background comes from the unscaled base for REDRAWF_BASESIZE, from the picture's own
    // bitmaps when the display shows another picture, and otherwise, or with
    // REDRAWF_DISPLAYBACKGROUND, from the display's copy.
    if (!(flags & (REDRAWF_SPRITESONLY | REDRAWF_KINDEDSPRITES))) {
        if (basesize)
            CopyBackground(b->base.rgb, b->base.chunky, target, x, y, width, height);
        else if (!(flags & REDRAWF_DISPLAYBACKGROUND) && b != d->bgpic)
            CopyBackground(b->bitmaps.rgb, b->bitmaps.chunky, target, x, y, width, height);
        else
            CopyBackground(d->bgcopyrgb, d->bgcopychunky, target, x, y, width, height);
        if (flags & REDRAWF_BACKGROUNDONLY) return;
        if (g_layers) g_layers(L, d, b, &target, x, y, width, height, flags);
        if (flags & REDRAWF_NOSPRITES) return;
    }
    // Shown sprites join when the sprite engine exists: the list is empty until then.
}

// The window bitmap is brought up to date even while the window is closed; only the present is
// skipped. During a batch the first area is assigned, not joined to the empty start value.
void ShowDisplayRect(displayarrayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!d->windowbitmap || width < 1 || height < 1) return;
    CopyToWindow(d, x, y, width, height);
    if (!d->window || d->state == DISPSTATE_CLOSED) return;
    if (g_batch.active) {
        const ksrect r{x, y, width, height};
        if (g_batch.any)
            UnionRect(&g_batch.area, r);
        else
            g_batch.area = r, g_batch.any = true;
        return;
    }
    ksos_PresentDisplayRect(d->window, x, y, width, height);
}

void PresentDisplay(displayarrayinfo *d, uint32_t flushflags) {
    (void)flushflags;
    if (!d->bgpic) return;
    // The null state is handed on to the layer hook as well.
    RedrawDisplayRect(nullptr, d, d->bgpic, nullptr, 0, 0, d->bgpic->shownwidth, d->bgpic->shownheight, 0);
    ShowDisplayRect(d, 0, 0, d->bgpic->shownwidth, d->bgpic->shownheight);
    if (!d->satellites || !d->windowbitmap) return;
    const osbitmapinfo *bm = d->windowbitmap;
    satelliteblitinfo blit{};
    blit.pixels = bm->pixels;
    blit.kind = 1;
    blit.width = blit.rectwidth = bm->width;
    blit.height = blit.rectheight = bm->height;
    // Row length in pixels: 2560 bytes at 4 per pixel give 640.
    blit.rowlength = bm->bytesperrow / bm->bytesperpixel;
    blit.pixelformat = bm->pixelformat;
    NotifyDisplaySatellites(d, SATMSG_BLIT, &blit);
}
