// Presenting a double-buffered display and keeping its shown picture at the display's size.
#include "display/refresh/dbuffer.h"

#include "display/display.h"
#include "display/refresh/refresh.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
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
            if (r.x1 == KS_RECT_ABSORBED || r.x2 < 1 || r.y2 < 1) continue;
            ShowShown(d, r.x1, r.y1, r.x2, r.y2);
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
