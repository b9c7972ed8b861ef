// Dirty rectangles: the refresh list, recomposition into the back buffer and showing the result.
#include "display/refresh/refresh.h"

#include "display/refresh/rects.h"
#include "gfx/drivers.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/pens.h"
#include "vm/vm.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstring>

namespace {

// The layer engine's composition step, NULL until it is installed. Main thread only.
layercomposehook g_layers = nullptr;
// The sprite engine's composition step, NULL until it is installed. Main thread only.
spritecomposehook g_sprites = nullptr;

// An open show batch; while it is open, rectangles shown during a refresh batch still reach the
// window when it is forced.
struct showbatch {
    bool active = false;
    bool force = false; // shows also during a refresh batch
};
// Main thread only.
showbatch g_batch;

// The banded refresh under way (serial 0: none), and the last serial given. Main thread only.
refreshspaninfo g_span{};
uint64_t g_spanSerial = 0;

// The size of a band of rows that RefreshDisplayRect composes and shows at a time (half of a core's
// second-level cache of 1 MB, leaving the other half to the pictures of the layers streaming through;
// a taller band cuts fewer layers in two), and the fewest rows of a band.
constexpr int32_t kBandBytes = 512 * 1024;
constexpr int32_t kMinBandRows = 16;

void CopyBackground(bitmapinfo *rgb, bitmapinfo *chunky, const redrawtargetinfo &dest, int32_t x, int32_t y,
                    int32_t width, int32_t height) {
    if (rgb && dest.rgb)
        CopyBitmapRect(rgb, x, y, dest.rgb, x, y, width, height);
    else if (chunky && dest.chunky)
        CopyPlaneRect(chunky, x, y, dest.chunky, x, y, width, height, 0, 0);
}

// The window bitmap takes shown pictures: it exists and no refresh batch holds them back
// (BeginRefresh: EndRefresh shows the final picture).
bool CopyToWindowAllowed(const displayarrayinfo *d) {
    return d->windowbitmap && !(d->blit.refreshbatch && !(g_batch.active && g_batch.force));
}

// Marks a shown rectangle for the window. Each rectangle is marked on its own: the window keeps
// apart rectangles apart, where one union of scattered rectangles would upload most of the picture.
void MarkWindowRect(displayarrayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!d->window || d->state == DISPSTATE_CLOSED) return;
    ksos_PresentDisplayRect(d->window, x, y, width, height);
}

// ---- The back buffer behind the window ----
//
// A large refresh composes its rows in the band and sends them to the window; written to the back
// buffer as well, they would cost a second stream of the whole rectangle through memory for a
// buffer that, while layers move every frame, nothing reads. So where the window shows the back
// buffer one to one, the rectangle is noted instead, and whatever reads the back buffer there (or
// draws into it over what it holds) has it composed first. A full composition of a rectangle into
// the back buffer (any flags that put the background down) brings the noted rectangles inside it up
// to date; one that draws over the back buffer (sprites only) settles it first. Once something read
// the back buffer behind the window, the display keeps it current, so that a script that reads it
// every frame does not compose every frame twice.

// A banded refresh with these flags may leave the back buffer behind the window.
bool MayLagBehindWindow(const displayarrayinfo *d, uint32_t flags) {
    const bool scaled = (d->autoscale || d->layerscale) && d->scalewidth > 0 && d->scaleheight > 0;
    return flags == 0 && d->layers && !d->backkept && !scaled && !d->hwdoublebuffer && !d->doublebuffer &&
           !d->satellites && d->windowbitmap && d->backrgb && d->windowbitmap->width == d->backrgb->width &&
           d->windowbitmap->height == d->backrgb->height;
}

// The noted rectangles inside r, which the back buffer has just been composed over, are dropped.
void DropLagInside(displayarrayinfo *d, const ksrect &r) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < d->backlagcount; i++)
        if (!RectInside(d->backlag[i], r)) d->backlag[kept++] = d->backlag[i];
    d->backlagcount = kept;
}

void NoteBackBufferLag(displayarrayinfo *d, const ksrect &r) {
    constexpr uint32_t room = sizeof d->backlag / sizeof d->backlag[0];
    DropLagInside(d, r); // taken in by r
    for (uint32_t i = 0; i < d->backlagcount; i++)
        if (RectInside(r, d->backlag[i])) return;
    if (d->backlagcount < room)
        d->backlag[d->backlagcount++] = r;
    else
        UnionRect(&d->backlag[room - 1], r);
}

// Shows a rectangle of the back buffer as it stands.
void ShowBackBufferRect(displayarrayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height) {
    ShowBufferRect(d, d->backrgb, d->backchunky, d->bgpic ? d->bgpic->master.palette : nullptr, x, y, width,
                   height);
}

} // namespace

void SettleBackBuffer(vmstateinfo *L, displayarrayinfo *d, const ksrect *area) {
    if (!d || !d->backlagcount) return;
    bool meets = !area;
    for (uint32_t i = 0; i < d->backlagcount && !meets; i++) meets = RectsOverlap(d->backlag[i], *area);
    if (!meets) return;
    ksrect lag[sizeof d->backlag / sizeof d->backlag[0]];
    const uint32_t count = d->backlagcount;
    std::copy(d->backlag, d->backlag + count, lag);
    d->backlagcount = 0;
    d->backkept = 1;
    if (!d->bgpic) return;
    if (!L) L = vm_GetCurrentState();
    for (uint32_t i = 0; i < count; i++)
        RedrawDisplayRect(L, d, d->bgpic, nullptr, lag[i].x, lag[i].y, lag[i].width, lag[i].height, 0);
}

void ForgetBackBufferLag(displayarrayinfo *d) { d->backlagcount = 0, d->backkept = 0; }

void SetLayerComposeHook(layercomposehook hook) { g_layers = hook; }
void SetSpriteComposeHook(spritecomposehook hook) { g_sprites = hook; }

const refreshspaninfo *CurrentRefreshSpan() { return g_span.serial ? &g_span : nullptr; }

void AddDisplayRefreshRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->refresh.rects || d->refresh.count >= d->refresh.capacity) return;
    if (x < 1 && y < 1 && d->bgpic && width >= d->bgpic->width && height >= d->bgpic->height) {
        d->refresh.count = d->refresh.capacity;
        return;
    }
    AppendRect(&d->refresh, x, y, width, height, 0);
}

void FlushRectList(vmstateinfo *L, rectctrlinfo *list) {
    MergeRectList(list);
    BeginShowBatch();
    for (int32_t i = 0; i < list->count; i++) {
        const ksrect2 &r = list->rects[i];
        if (r.x1 == KS_RECT_ABSORBED) continue;
        RefreshDisplayRect(L, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1, 0);
    }
    EndShowBatch(CurrentDisplay());
}

void RefreshTargetRect(vmstateinfo *L, int32_t x, int32_t y, int32_t width, int32_t height) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return;
    if (d->targetkind == KS_TYPE_BGPIC)
        AppendRect(&d->refresh, x, y, width, height, 1);
    else if (d->targetkind == KS_TYPE_DISPLAY)
        RefreshDisplayRect(L, x, y, width, height, 0);
}

void MakeRefreshBand(displayarrayinfo *d) {
    FreeRefreshBand(d);
    if (!d->backrgb || d->backchunky) return;
    d->bandrgb =
        CreateBandBitmap(d->backrgb->width, d->backrgb->height, kBandBytes, kMinBandRows, &d->bandrows);
}

void FreeRefreshBand(displayarrayinfo *d) {
    DeleteRGBBitmap(d->bandrgb);
    d->bandrgb = nullptr, d->bandrows = 0;
}

void RefreshDisplayRect(vmstateinfo *L, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->bgpic) return;
    const int32_t w = d->bgpic->shownwidth, h = d->bgpic->shownheight;
    if (int64_t(x) + width <= 0 || x >= w || int64_t(y) + height <= 0 || y >= h) return;
    ksrect r{x, y, width, height};
    ClipRectToBounds(ksrect{0, 0, w, h}, &r);
    if (r.width < 1 || r.height < 1) return;
    // A large rectangle of an RGB back buffer is composed and copied to the window a band of rows at
    // a time: the band is still in the cache when it is copied, where the whole rectangle would go
    // through memory once to be composed and once more to be shown. Every pixel is composed from its
    // own position alone, so the bands give the pixels of one composition of the whole rectangle.
    // The window's picture is read next by the presenter alone: its rows are streamed past the cache.
    const int32_t band = std::max(kMinBandRows, kBandBytes / (r.width * 4));
    if (r.height <= band || !d->backrgb || !CopyToWindowAllowed(d)) {
        RedrawDisplayRect(L, d, d->bgpic, nullptr, r.x, r.y, r.width, r.height, flags);
        // Just composed: the back buffer is current over the whole rectangle.
        ShowBackBufferRect(d, r.x, r.y, r.width, r.height);
        return;
    }
    // With a band bitmap the rows are composed there, in the same few pages whatever their place, and
    // go to the back buffer and the window past the cache: the back buffer's rows are then neither
    // read in to be overwritten nor kept in the cache, where the pictures of the layers need the room.
    bitmapinfo *into =
        d->bandrgb && d->bandrgb->width == d->backrgb->width && d->bandrgb->height == d->backrgb->height
            ? d->bandrgb
            : nullptr;
    const redrawtargetinfo banded{into, nullptr, d->bgpic->master.palette, d->bgpic->depth};
    const int32_t step = into ? int32_t(d->bandrows) : band;
    // A refresh inside one of the bands (a layer's image made on demand) has a span of its own.
    const bool lag = into && MayLagBehindWindow(d, flags);
    const refreshspaninfo outer = g_span;
    g_span = refreshspaninfo{++g_spanSerial, r};
    for (int32_t top = r.y, end = r.y + r.height; top < end; top += step) {
        const int32_t rows = std::min(step, end - top);
        RedrawDisplayRect(L, d, d->bgpic, into ? &banded : nullptr, r.x, top, r.width, rows, flags);
        if (into && !lag) StreamBitmapRect(into, r.x, top, d->backrgb, r.x, top, r.width, rows);
        StreamBitmapRect(into ? into : d->backrgb, r.x, top, d->windowbitmap, r.x, top, r.width, rows);
    }
    g_span = outer;
    // Noted after the bands, which compose from the background, the layers and the sprites alone: a
    // refresh made inside one of them does not take the rectangle for composed.
    if (lag) NoteBackBufferLag(d, r);
    MarkWindowRect(d, r.x, r.y, r.width, r.height);
}

void RedrawDisplayRect(vmstateinfo *L, displayarrayinfo *d, bgpicarrayinfo *b, const redrawtargetinfo *dest,
                       int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags) {
    if (x < 0 || y < 0 || width < 1 || height < 1) return;
    const bool basesize = flags & REDRAWF_BASESIZE;
    width = std::min(width, (basesize ? b->width : b->shownwidth) - x);
    height = std::min(height, (basesize ? b->height : b->shownheight) - y);
    if (width < 1 || height < 1) return;
    if (!dest && !d) return;
    const redrawtargetinfo target =
        dest ? *dest : redrawtargetinfo{d->backrgb, d->backchunky, b->master.palette, b->depth};
    const bool over = flags & (REDRAWF_SPRITESONLY | REDRAWF_KINDEDSPRITES);
    if (!dest && d->backlagcount) {
        // Drawing over the back buffer needs what it holds; composing it whole brings it up to date.
        const ksrect area{x, y, width, height};
        if (over)
            SettleBackBuffer(L, d, &area);
        else
            DropLagInside(d, area);
    }
    if (!over) {
        if (basesize)
            CopyBackground(b->base.rgb, b->base.chunky, target, x, y, width, height);
        else if (!(flags & REDRAWF_DISPLAYBACKGROUND) && (!d || b != d->bgpic))
            CopyBackground(b->bitmaps.rgb, b->bitmaps.chunky, target, x, y, width, height);
        else
            CopyBackground(d->bgcopyrgb, d->bgcopychunky, target, x, y, width, height);
        if (flags & REDRAWF_BACKGROUNDONLY) return;
        if (g_layers && d) g_layers(L, d, b, &target, x, y, width, height, flags);
        if (flags & REDRAWF_NOSPRITES) return;
    }
    if (g_sprites) g_sprites(L, d, b, &target, x, y, width, height);
}

void RedrawBlitDisplayRect(vmstateinfo *L, blitdisplayinfo *display, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t mode) {
    auto *d = static_cast<displayarrayinfo *>(display->display);
    if (!d || !d->bgpic) return;
    const uint32_t flags = mode == REDRAW_NOSPRITES ? uint32_t(REDRAWF_NOSPRITES)
                           : mode == REDRAW_SPRITES ? uint32_t(REDRAWF_SPRITESONLY)
                                                    : 0u;
    RedrawDisplayRect(L, d, d->bgpic, nullptr, x, y, width, height, flags);
}

int GetBGPicSnapshot(vmstateinfo *L, bgpicarrayinfo *b, int32_t x, int32_t y, int32_t width, int32_t height,
                     bitmapinfo **rgb, bitmapinfo **chunky, int *mustfree) {
    *rgb = *chunky = nullptr;
    *mustfree = 0;
    displayarrayinfo *d = CurrentDisplay();
    const bool scaleslayers = d && d->layerscale && d->scalewidth > 0 && d->scaleheight > 0;
    if (d && b == d->bgpic && !scaleslayers) {
        // The back buffer follows the display only where layers changed it: compose the part first.
        RedrawDisplayRect(L, d, b, nullptr, x, y, width, height, 0);
        *rgb = d->backrgb, *chunky = d->backrgb ? nullptr : d->backchunky;
        return 0;
    }
    const bool pens = d ? !d->backrgb : (b->bitmaps.chunky && !b->bitmaps.rgb);
    const auto w = uint32_t(b->width), h = uint32_t(b->height);
    redrawtargetinfo target{nullptr, nullptr, b->master.palette, b->depth};
    if (pens && !(target.chunky = CreateChunkyBitmap(w, h, 1))) return ERR_ALLOCCHUNKY;
    if (!pens && !(target.rgb = CreateRGBBitmap(w, h, 0, nullptr))) return ERR_BITMAP;
    RedrawDisplayRect(L, d, b, &target, x, y, width, height, scaleslayers ? uint32_t(REDRAWF_BASESIZE) : 0u);
    *rgb = target.rgb, *chunky = target.chunky;
    *mustfree = 1;
    return 0;
}

void ShowDisplayRect(displayarrayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height) {
    const ksrect area{x, y, width, height};
    SettleBackBuffer(nullptr, d, &area);
    ShowBackBufferRect(d, x, y, width, height);
}

void ShowBufferRect(displayarrayinfo *d, bitmapinfo *rgb, bitmapinfo *chunky, const uint32_t *palette,
                    int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width < 1 || height < 1 || !CopyToWindowAllowed(d)) return;
    if (rgb)
        CopyBitmapRect(rgb, x, y, d->windowbitmap, x, y, width, height);
    else if (chunky && palette)
        BlitChunkyToBitmap(chunky, x, y, d->windowbitmap, x, y, width, height, palette, kNoPen, nullptr);
    else
        return;
    MarkWindowRect(d, x, y, width, height);
}

void BeginShowBatch(bool force) { g_batch = showbatch{true, force}; }

void EndShowBatch(displayarrayinfo *) { g_batch = showbatch{}; }
