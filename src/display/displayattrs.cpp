// ApplyDisplayAttributes.
#include "display/displayattrs.h"
#include "display/displaybridge.h"

#include "core/args.h"

#include "display/displaycreate.h"
#include "display/displayopen.h"
#include "display/displayoptions.h"
#include "display/displaysize.h"
#include "display/displaywindow.h"
#include "display/menus/menuadapter.h"
#include "display/refresh/bgpicselect.h"
#include "display/satellites.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <memory>

namespace {

// Style bits whose change needs a new window: borderless, sizeable, fixed, nohide, usequartz,
// noclose, keepproportions, fitscale, keepscreenon, hidefromtaskbar, hideoptionsmenu,
// nohardwarescale, maximized.
constexpr uint32_t kReopenStyles = DSTYLE_BORDERLESS | 0x6026u | DSTYLE_KEEPPROPORTIONS | 0x103D0000u;

bool HasEngine(const displayarrayinfo *d) { return d->autoscale || d->layerscale; }

// The style decides which fields count. Colours are compared without their top byte, so 0xFF102030
// equals 0x00102030.
bool SameFill(const displayfillinfo &a, const displayfillinfo &b) {
    if (a.style != b.style) return false;
    switch (a.style) {
    case FILL_COLOR: return (a.color & 0xFFFFFF) == (b.color & 0xFFFFFF);
    case FILL_GRADIENT: return std::memcmp(&a.gradient, &b.gradient, sizeof a.gradient) == 0;
    case FILL_TEXTURE:
        return SameObjectId(a.texture, b.texture) && a.texturex == b.texturex && a.texturey == b.texturey;
    default: return true;
    }
}

// Attribute scratch state: the work copy and what the table decided.
struct attrdecision {
    bool resize = false, rescale = false, fullscreenscale = false;
    displaytagresult given{};
};

// Reads the table into work and leaves the outcome in dec, assigning nothing to d itself. Work's
// size starts as the picture's size, not the window's, so a table without a size yields no resize.
// When no scaling engine is on, letterbox and scale size are cleared.
int ParsePass(vmstateinfo *L, int t, displayarrayinfo *d, displayarrayinfo *work, attrdecision *dec,
              bool second, int32_t previousw, int32_t previoush) {
    *work = *d;
    work->width = d->bgpic->width, work->height = d->bgpic->height;
    int fss = 0, found = 0;
    GetFieldInt(L, t, "__fullscreenscale", &fss, &found);
    if (found) work->fullscreenscale = fss ? 1 : 0, dec->fullscreenscale = true;
    if (int err = ParseDisplayTags(L, t, work, d, 0, dec->fullscreenscale, &dec->given)) return err;
    if (!HasEngine(work)) {
        for (int32_t &b : work->letterbox) b = 0;
        work->scalewidth = work->scaleheight = 0;
    } else {
        // The second pass starts from a display that was just reset, so the scale size found by
        // the first pass is put back unless the table gives one.
        if (second && !dec->given.scalesizegiven && previousw > 0)
            work->scalewidth = previousw, work->scaleheight = previoush;
        dec->rescale = work->scalewidth > 0 &&
                       (work->scalewidth != d->scalewidth || work->scaleheight != d->scaleheight);
    }
    dec->resize = work->width != d->bgpic->width || work->height != d->bgpic->height;
    return 0;
}

// The display takes the work copy over; the window keeps the display's size while an engine scales.
void TakeOver(displayarrayinfo *d, displayarrayinfo *work, const attrdecision &dec, int32_t *neww,
              int32_t *newh) {
    *neww = work->width, *newh = work->height;
    // With an engine on, width and height mean the scaled display, and the picture's size travels
    // in neww and newh. A 640x480 picture scaled to 1280x960 gives neww 640 but work->width 1280.
    if (HasEngine(work)) {
        work->width = dec.rescale ? work->scalewidth : d->width;
        work->height = dec.rescale ? work->scaleheight : d->height;
    }
    work->bgpic = d->bgpic;
    *d = *work;
}

// Only the display's own picture is painted again, and only when the fill differs; a picture the
// script supplied keeps its content.
int Refill(vmstateinfo *L, displayarrayinfo *d, const displayfillinfo &before) {
    if (!d->ownbgpic || SameFill(before, d->fill)) return 0;
    return FillDisplayBGPic(L, &d->fill, d->bgpic->bitmaps.rgb, d->bgpic->bitmaps.chunky);
}

// An open window that keeps its frame: moved, sized and retitled in place.
int UpdateOpenWindow(displayarrayinfo *d, const displayarrayinfo *before, bool sizechanged, int nopresent) {
    if (int err = PlaceDisplayOnMonitor(d, d->x, d->y, 1)) return err;
    if (sizechanged) {
        if (int err = RemakeWindowBitmap(d)) return err;
    }
    SyncWindowRecord(d);
    // A strip that comes or goes changes the window's height by its band.
    const bool menuchanged = d->menu != before->menu;
    if (sizechanged || menuchanged || d->x != before->x || d->y != before->y) {
        if (int err = SizeMoveDisplayWindow(d)) return err;
    }
    if (menuchanged) ShowChangedMenu(d);
    if (std::strcmp(d->title, before->title) != 0) SetDisplayWindowTitle(d);
    // Presenting comes last because it composes and copies the whole picture, which also fills a
    // window bitmap remade above.
    if (!nopresent) PresentDisplay(d);
    return 0;
}

// Closes the window, remakes the bitmap while no window shows it, and opens again. The earlier
// fullscreen value is written back after the close, so the new window is created with it whatever
// happened to the field meanwhile. A failure after the close leaves the window closed.
int Reopen(vmstateinfo *L, displayarrayinfo *d, const displayarrayinfo *before, bool sizechanged) {
    const uint32_t fullscreen = before->fullscreen;
    if (int err = CloseDisplayWindow(L, d, CLOSE_REOPEN | CLOSE_KEEPSCREENMODE | CLOSE_SAVEMENU)) return err;
    if (sizechanged) {
        if (int err = RemakeWindowBitmap(d)) return err;
    }
    d->fullscreen = fullscreen;
    return CreateDisplayWindow(L, d, 1);
}

// "bgpic": the display shows that picture from now on, with the fill it was made with (its own
// picture goes); the rest of the table then applies to the new picture.
int SwitchToGivenBGPic(vmstateinfo *L, int t, displayarrayinfo *d) {
    bgpicarrayinfo *r = nullptr;
    if (int err = FindBGPicOption(L, t, &r)) return err;
    if (!r || r == d->bgpic) return 0;
    if (int err = SwitchDisplayBGPic(L, d, r, KS_KEEPPOSITION2, KS_KEEPPOSITION2)) return err;
    TakeBGPicFill(d, r);
    return 0;
}

// Runs the change in a fixed order: switch picture, parse, undo a scaling engine that goes off,
// take the values over, refill, resize the picture, rescale, then settle the window. The resizing
// steps leave the window alone; one of the three endings deals with it. After TakeOver an error
// returns with d already changed.
int Apply(vmstateinfo *L, int t, displayarrayinfo *d, int nopresent, displayarrayinfo *work,
          displayarrayinfo *before) {
    // The snapshot is taken after the switch, so later comparisons show only what the rest of the
    // table changed.
    if (int err = SwitchToGivenBGPic(L, t, d)) return err;
    *before = *d;
    attrdecision dec;
    if (int err = ParsePass(L, t, d, work, &dec, false, 0, 0)) return err;
    // Changing from one engine to the other counts too, which is when pw and ph below are above
    // zero; with both off the first pass has cleared them.
    const bool engineoff = (d->autoscale && !work->autoscale) || (d->layerscale && !work->layerscale);
    if (engineoff && d->scalewidth > 0) {
        // The display goes back to its picture's size before the table is read again.
        const int32_t pw = work->scalewidth, ph = work->scaleheight;
        d->hasscalefactor = 0;
        d->scalefactor = d->requestedscalefactor = 1.0;
        if (int err = ResizeDisplay(L, d, KS_KEEPPOSITION, KS_KEEPPOSITION, d->bgpic->width, d->bgpic->height,
                                    static_cast<int>(d->smoothscale), 0, 0,
                                    RESIZE_NOWINDOW | RESIZE_KEEPWINDOWBITMAP))
            return err;
        // A fresh decision is needed because ParsePass sets fullscreenscale and given flags
        // without clearing them first.
        dec = attrdecision{};
        if (int err = ParsePass(L, t, d, work, &dec, true, pw, ph)) return err;
    }
    int32_t neww = 0, newh = 0;
    TakeOver(d, work, dec, &neww, &newh);
    // The double buffer's pictures cannot follow a new size (the work copy took its fields over
    // unchanged, so it ends here and not before).
    if (dec.resize || dec.rescale)
        if (int err = EndDoubleBufferForChange(L, d)) return err;
    if (int err = Refill(L, d, before->fill)) return err;
    if (dec.resize) {
        // A position neither given nor changed becomes centred, since the picture gets a new size.
        const int32_t x = dec.given.xgiven || d->x != before->x ? d->x : KS_CENTER;
        const int32_t y = dec.given.ygiven || d->y != before->y ? d->y : KS_CENTER;
        const uint32_t flags = RESIZE_SCRIPT | RESIZE_NOWINDOW | RESIZE_KEEPWINDOWBITMAP |
                               (dec.rescale ? uint32_t{RESIZE_LAYERDRAWING} : 0u);
        if (int err = ResizeDisplay(L, d, x, y, neww, newh, static_cast<int>(d->smoothscale), 0, 0, flags))
            return err;
    }
    // The picture has its new size by now, so a table with size 800x600 and scale 1600x1200
    // resizes to the first and then scales to the second.
    if (dec.rescale) {
        if (int err =
                ResizeDisplay(L, d, 0, 0, d->scalewidth, d->scaleheight, static_cast<int>(d->smoothscale), 0,
                              0, RESIZE_NOWINDOW | RESIZE_KEEPWINDOWBITMAP))
            return err;
    }
    const bool sizechanged = d->width != before->width || d->height != before->height;
    // A leftover keep-position value is resolved per axis: if the width goes from 640 to 800 and
    // the height stays, x is centred and y returns to its earlier value.
    for (int32_t *v : {&d->x, &d->y}) {
        if (*v != KS_KEEPPOSITION2) continue;
        const bool changed = v == &d->x ? d->width != before->width : d->height != before->height;
        *v = changed ? KS_CENTER : (v == &d->x ? before->x : before->y);
    }
    // An open window is the platform's or a display adapter's.
    if (d->state == DISPSTATE_CLOSED || (!d->window && !d->adapterwindow)) {
        if (dec.resize || dec.rescale) {
            if (int err = RemakeWindowBitmap(d)) return err;
        }
        if (sizechanged) {
            int32_t size[2] = {d->width, d->height};
            NotifyDisplaySatellites(d, SATMSG_RESIZE, size);
        }
        if (!nopresent) PresentDisplay(d);
        return 0;
    }
    // The exclusive or leaves the style bits that differ. A given "__fullscreenscale" forces a new
    // window even when its value is unchanged.
    if (((d->style ^ before->style) & kReopenStyles) || dec.fullscreenscale) {
        if (d->monitor != 0) d->xrelative = d->x != before->x, d->yrelative = d->y != before->y;
        return Reopen(L, d, before, sizechanged || dec.resize || dec.rescale);
    }
    return UpdateOpenWindow(d, before, sizechanged || dec.resize || dec.rescale, nopresent);
}

} // namespace

int ApplyDisplayAttributes(vmstateinfo *L, int t, displayarrayinfo *d, int nopresent) {
    // Both records are allocated before anything is touched, so ERR_MEM leaves the display as it
    // was.
    std::unique_ptr<displayarrayinfo> work(new (std::nothrow) displayarrayinfo{});
    std::unique_ptr<displayarrayinfo> before(new (std::nothrow) displayarrayinfo{});
    if (!work || !before) return ERR_MEM;
    if (d->window) d->window->applyingattrs = 1;
    const int err = Apply(L, t, d, nopresent, work.get(), before.get());
    // The window pointer is read again because Reopen may have replaced or removed the record.
    // Errors from Apply pass through here too, so the mark does not stay set.
    if (d->window) d->window->applyingattrs = 0;
    return err;
}
