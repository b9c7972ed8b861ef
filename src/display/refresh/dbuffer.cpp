// Software double buffering: starting and ending it, Flip, presenting a double-buffered display and
// keeping its shown picture at the display's size.
#include "display/refresh/dbuffer.h"

#include "display/display.h"
#include "display/framepacing.h"
#include "display/refresh/rects.h"
#include "display/refresh/refresh.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "gfx/scalebitmap.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <new>

namespace {

bool IsScaled(const displayarrayinfo *d) { return d->autoscale && d->scalewidth > 0 && d->scaleheight > 0; }

const uint32_t *Palette(const displayarrayinfo *d) { return d->bgpic ? d->bgpic->master.palette : nullptr; }

void ShowShown(displayarrayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height) {
    ShowBufferRect(d, d->dbuffer.shownrgb, d->dbuffer.shownchunky, Palette(d), x, y, width, height);
}

// The strips of the BGPic that the double buffer does not cover come from the display's picture.
void ShowUncoveredStrips(displayarrayinfo *d, int32_t width, int32_t height) {
    const bgpicarrayinfo *b = d->bgpic;
    if (b->width > width)
        ShowBufferRect(d, d->bgcopyrgb, d->bgcopychunky, Palette(d), width, 0, b->width - width, b->height);
    if (b->height > height)
        ShowBufferRect(d, d->bgcopyrgb, d->bgcopychunky, Palette(d), 0, height, b->width, b->height - height);
}

// A rectangle of the refresh list as Flip left it (x, y, width, height) that covers something.
bool Covers(const ksrect2 &r) { return r.x1 != KS_RECT_ABSORBED && r.x2 > 0 && r.y2 > 0; }

} // namespace

void PresentDisplayRects(displayarrayinfo *d, int whole, uint32_t flushflags) {
    displaydbinfo &db = d->dbuffer;
    if (d->hwdoublebuffer || !d->bgpic || !db.target) return;
    const bool force = flushflags & FLUSHF_DURINGBATCH;
    if (d->blit.refreshbatch && !force) return;
    BeginShowBatch(force);
    const bool scaled = IsScaled(d);
    const int32_t width = std::min(db.target->width, d->bgpic->width);
    const int32_t height = std::min(db.target->height, d->bgpic->height);
    const bool batching = d->blit.batchneeded != 0;
    const bool full = d->refresh.rects && d->refresh.count >= d->refresh.capacity;
    if (whole || batching || scaled || full) {
        // A scaled window shows the picture at the display's size, stretched by the platform.
        if (scaled)
            ShowBufferRect(d, db.drawrgb, db.drawchunky, Palette(d), 0, 0, db.target->width,
                           db.target->height);
        else
            ShowShown(d, 0, 0, width, height);
        if ((whole || batching) && !scaled) ShowUncoveredStrips(d, width, height);
    } else {
        for (int32_t i = 0; i < d->refresh.count; i++) {
            const ksrect2 &r = d->refresh.rects[i]; // x, y, width, height since Flip
            if (Covers(r)) ShowShown(d, r.x1, r.y1, r.x2, r.y2);
        }
    }
    EndShowBatch(d);
}

int ResizeDisplayBuffers(displayarrayinfo *d, int32_t width, int32_t height) {
    displaydbinfo &db = d->dbuffer;
    if (d->hwdoublebuffer || db.hwsuspended) return 0;
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    if (int err = CheckBitmapSize(uint32_t(width), uint32_t(height), 4)) return err;
    const auto w = uint32_t(width), h = uint32_t(height);
    db.shownbehind = 0; // a new shown picture starts black, as the window bitmap of the new size
    if (db.shownrgb) {
        DeleteRGBBitmap(db.shownrgb);
        if (!(db.shownrgb = CreateRGBBitmap(w, h, 0, nullptr))) return ERR_BITMAP;
        FillRGBRect(db.shownrgb, 0, 0, width, height, 0xFF000000u);
    } else if (db.shownchunky) {
        DeleteChunkyBitmap(db.shownchunky);
        if (!(db.shownchunky = CreateChunkyBitmap(w, h, 1))) return ERR_ALLOCCHUNKY;
    }
    return 0;
}

void FreeDoubleBuffer(displayarrayinfo *d) {
    displaydbinfo &db = d->dbuffer;
    DeleteBitmapSet(&db.shownrgb, nullptr, nullptr, &db.shownchunky, nullptr);
    DeleteBitmapSet(&db.drawrgb, nullptr, nullptr, &db.drawchunky, nullptr);
    delete db.target;
    db = displaydbinfo{};
}

namespace {

// The size of the shown picture: the display's scaled size when it is scaled in software.
void ShownSize(const displayarrayinfo *d, int32_t *w, int32_t *h) {
    *w = d->bgpic->width, *h = d->bgpic->height;
    if (IsScaled(d) && !d->hwdoublebuffer) *w = d->scalewidth, *h = d->scaleheight;
}

int MakePicture(bool pens, int32_t w, int32_t h, bitmapinfo **rgb, bitmapinfo **chunky) {
    if (int err = CheckBitmapSize(uint32_t(w), uint32_t(h), 4)) return err;
    if (pens) {
        *chunky = CreateChunkyBitmap(uint32_t(w), uint32_t(h), 1);
        return *chunky ? 0 : ERR_ALLOCCHUNKY;
    }
    *rgb = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
    if (!*rgb) return ERR_BITMAP;
    FillRGBRect(*rgb, 0, 0, w, h, 0xFF000000u);
    return 0;
}

} // namespace

int StartSoftwareDoubleBuffer(displayarrayinfo *d) {
    FreeDoubleBuffer(d);
    d->doublebuffer = 0;
    displaydbinfo &db = d->dbuffer;
    const bool pens = !d->bgcopyrgb && d->bgcopychunky;
    int32_t sw = 0, sh = 0;
    ShownSize(d, &sw, &sh);
    int err = MakePicture(pens, sw, sh, &db.shownrgb, &db.shownchunky);
    if (!err) err = MakePicture(pens, d->bgpic->width, d->bgpic->height, &db.drawrgb, &db.drawchunky);
    if (!err && !(db.target = new (std::nothrow) bgpicarrayinfo{})) err = ERR_MEM;
    if (!err) {
        FreeRectList(&d->refresh);
        err = InitRectList(&d->refresh);
    }
    if (err) {
        FreeDoubleBuffer(d);
        return err;
    }
    SelectBackBufferTarget(d);
    return 0;
}

void SelectBackBufferTarget(displayarrayinfo *d) {
    displaydbinfo &db = d->dbuffer;
    const bgpicarrayinfo *b = d->bgpic;
    const bitmapset set{db.drawrgb, nullptr, nullptr, db.drawchunky, b->master.palette};
    const ksidinfo self{0, db.target};
    InitTargetBGPic(db.target, KS_TYPE_BRUSH, db.target, 0, &self, &set, b->width, b->height, b->depth, 1);
    SetCurrentDrawTarget(db.target);
    d->target = set;
    d->targetkind = db.drawrgb ? KS_TYPE_BRUSH : KS_TYPE_ALPHACHANNEL;
    d->doublebuffer = 1;
    db.suspended = 0;
}

namespace {

// The window bitmap takes Flip's frame straight from the drawing picture: an RGB display shown one
// to one whose window bitmap takes shown pictures now (no refresh batch holds them back, nothing
// asks for whole-picture refreshes).
bool FlipsIntoWindow(const displayarrayinfo *d) {
    const displaydbinfo &db = d->dbuffer;
    const bitmapinfo *w = d->windowbitmap;
    return !IsScaled(d) && db.drawrgb && db.shownrgb && w && !d->blit.refreshbatch && !d->blit.batchneeded &&
           int64_t{d->bgpic->width} == w->width && int64_t{d->bgpic->height} == w->height &&
           db.drawrgb->width == w->width && db.drawrgb->height == w->height;
}

// Merges the refresh list and cuts its rectangles to the picture, leaving them as x, y, width,
// height (what PresentDisplayRects reads); the number of pixels they cover.
int64_t PrepareFlipRects(displayarrayinfo *d) {
    const ksrect bounds{0, 0, d->bgpic->width, d->bgpic->height};
    int64_t pixels = 0;
    MergeRectList(&d->refresh);
    for (int32_t i = 0; i < d->refresh.count; i++) {
        ksrect2 &e = d->refresh.rects[i];
        if (e.x1 == KS_RECT_ABSORBED) continue;
        ksrect r{e.x1, e.y1, e.x2 - e.x1 + 1, e.y2 - e.y1 + 1};
        ClipRectToBounds(bounds, &r);
        e = ksrect2{r.x, r.y, r.width, r.height};
        if (r.width > 0 && r.height > 0) pixels += int64_t(r.width) * r.height;
    }
    return pixels;
}

// Shows the changed areas of the drawing picture in the window, as Flip's copy would have made them
// in the shown picture: the whole picture after an overflow of the refresh list, else the merged
// rectangles.
int64_t FlipIntoWindow(vmstateinfo *L, displayarrayinfo *d, int vsync) {
    displaydbinfo &db = d->dbuffer;
    const bgpicarrayinfo *b = d->bgpic;
    const bool full = d->refresh.count >= d->refresh.capacity;
    const int64_t copied = full ? int64_t(b->width) * b->height : PrepareFlipRects(d);
    if (vsync) WaitVSyncIfEnabled(L, 0);
    db.shownbehind = 1;
    BeginShowBatch(false);
    if (full) {
        ShowBufferRect(d, db.drawrgb, nullptr, nullptr, 0, 0, b->width, b->height);
    } else {
        for (int32_t i = 0; i < d->refresh.count; i++) {
            const ksrect2 &r = d->refresh.rects[i];
            if (Covers(r)) ShowBufferRect(d, db.drawrgb, nullptr, nullptr, r.x1, r.y1, r.x2, r.y2);
        }
    }
    EndShowBatch(d);
    d->refresh.count = 0;
    return copied;
}

} // namespace

void CatchUpShownPicture(displayarrayinfo *d) {
    displaydbinfo &db = d->dbuffer;
    if (!db.shownbehind) return;
    db.shownbehind = 0;
    if (db.shownrgb && d->windowbitmap)
        CopyBitmapRect(d->windowbitmap, 0, 0, db.shownrgb, 0, 0, int32_t(db.shownrgb->width),
                       int32_t(db.shownrgb->height));
}

int64_t FlipSoftwareDoubleBuffer(vmstateinfo *L, displayarrayinfo *d, int vsync) {
    displaydbinfo &db = d->dbuffer;
    const bgpicarrayinfo *b = d->bgpic;
    if (FlipsIntoWindow(d)) return FlipIntoWindow(L, d, vsync);
    CatchUpShownPicture(d);
    int64_t copied = 0;
    const bool full = d->refresh.count >= d->refresh.capacity;
    if (IsScaled(d)) {
        bitmapset scaled{};
        if (ScaleBitmapSet(db.drawrgb, nullptr, nullptr, db.drawchunky, 0, 0, b->width, b->height,
                           d->scalewidth, d->scaleheight, int(d->smoothscale), &scaled) == 0) {
            CopyBitmapOrPlaneRect(scaled.rgb, scaled.chunky, 0, 0, db.shownrgb, db.shownchunky, 0, 0,
                                  d->scalewidth, d->scaleheight);
            copied = int64_t(d->scalewidth) * d->scaleheight;
            DeleteBitmapSet(&scaled);
        }
    } else if (full) {
        CopyBitmapOrPlaneRect(db.drawrgb, db.drawchunky, 0, 0, db.shownrgb, db.shownchunky, 0, 0, b->width,
                              b->height);
        copied = int64_t(b->width) * b->height;
    } else {
        copied = PrepareFlipRects(d);
        for (int32_t i = 0; i < d->refresh.count; i++) {
            const ksrect2 &r = d->refresh.rects[i];
            if (Covers(r))
                CopyBitmapOrPlaneRect(db.drawrgb, db.drawchunky, r.x1, r.y1, db.shownrgb, db.shownchunky,
                                      r.x1, r.y1, r.x2, r.y2);
        }
    }
    if (vsync) WaitVSyncIfEnabled(L, 0);
    PresentDisplayRects(d, 0, 0);
    d->refresh.count = 0;
    return copied;
}

void StopSoftwareDoubleBuffer(displayarrayinfo *d) {
    displaydbinfo &db = d->dbuffer;
    const bgpicarrayinfo *b = d->bgpic;
    if (b && (db.drawrgb || db.drawchunky))
        CopyBitmapOrPlaneRect(db.drawrgb, db.drawchunky, 0, 0, d->bgcopyrgb, d->bgcopychunky, 0, 0, b->width,
                              b->height);
    if (b && d->backrgb && db.drawrgb && IsScaled(d)) {
        SettleBackBuffer(nullptr, d, nullptr);
        CopyBitmapRect(db.drawrgb, 0, 0, d->backrgb, 0, 0, b->width, b->height);
    }
    if (CurrentDrawTarget() == db.target) SetCurrentDrawTarget(nullptr);
    FreeDoubleBuffer(d);
    d->target = {};
    d->targetkind = KS_TYPE_DISPLAY;
    d->doublebuffer = 0;
    d->hwdoublebuffer = 0;
}
