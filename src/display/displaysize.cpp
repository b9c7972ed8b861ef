// ResizeDisplay and the letterbox rule.
#include "display/displaysize.h"
#include "display/bgpic/bgpicraster.h"
#include "display/displaybridge.h"
#include "display/displayvideos.h"
#include "display/displaywindow.h"
#include "display/refresh/bgpicselect.h"
#include "display/satellites.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

namespace {

bool HasTransparency(const bgpicarrayinfo *bg) { return bg->bitmaps.mask || bg->bitmaps.alpha; }
bool HasScaleSize(const displayarrayinfo *d) { return d->scalewidth > 0 && d->scaleheight > 0; }
bool HasEngine(const displayarrayinfo *d) { return d->autoscale || d->layerscale; }

// The picture's width and height must not be zero. The division is done in double: 800 over 640
// gives 1.25. Call it after a picture resize, as it reads the current picture size.
void SetScaleFactors(displayarrayinfo *d) {
    d->scalex = double(d->scalewidth) / d->bgpic->width;
    d->scaley = double(d->scaleheight) / d->bgpic->height;
}

// The window follows the display: moved and sized, its regions and scaling taken over.
void UpdateWindow(displayarrayinfo *d, bool moveorsize) {
    if (d->state == DISPSTATE_CLOSED) return;
    if (HasDisplayAdapter()) {
        if (moveorsize) SizeMoveDisplayWindow(d);
        return;
    }
    displaywindowinfo *w = d->window;
    if (!w) return;
    // Compared before SyncWindowRecord brings the record in line with the display; afterwards the
    // difference that calls for a move or resize would be lost.
    const bool same = w->x == d->x && w->y == d->y && w->width == d->width && w->height == d->height;
    SyncWindowRecord(d);
    if (moveorsize && !same) ksos_SizeMoveDisplay(w);
    ksos_DisplayResizedHook(w);
}

// Which window geometry the request leads to (the geometry step of a resize).
struct resizeplan {
    bool bgpicdone = false; // the picture already has its new size
    bool place = false;     // the window is placed again at x, y
};

// Decides whether w and h go to the window or to the picture. Without RESIZE_SCRIPT they are the
// window's. With it, they go to the window if there is no scaling or no branch for a scale size
// applies, and to the picture if a scale size is set and either autoscale is on or proportions are
// kept.
int PlanGeometry(displayarrayinfo *d, int32_t w, int32_t h, uint32_t flags, resizeplan *plan) {
    const bool keep = (d->style & DSTYLE_KEEPPROPORTIONS) != 0;
    if (!(flags & RESIZE_SCRIPT)) {
        d->width = w, d->height = h;
        if (HasEngine(d)) FitScaleSizeToWindow(d);
        return 0;
    }
    if (!HasEngine(d)) {
        d->width = w, d->height = h;
        plan->place = true;
    } else if (d->autoscale && HasScaleSize(d) && !keep) {
        // The window keeps its size; only the picture changes.
    } else if (keep && HasScaleSize(d)) {
        // Here the requested size is the picture's, so it is compared with the picture and not
        // with the window. The window stays as it is, and the scale size is fitted again to the
        // picture's new proportions.
        if (w == d->bgpic->width && h == d->bgpic->height) return 0;
        if (int err = ResizeDisplayBGPic(d, w, h)) return err;
        plan->bgpicdone = true;
        FitScaleSizeToWindow(d);
    } else {
        d->width = w, d->height = h;
        plan->place = true;
    }
    return 0;
}

int ResizePicture(displayarrayinfo *d, int32_t w, int32_t h, uint32_t flags, const resizeplan &plan) {
    const bool keep = (d->style & DSTYLE_KEEPPROPORTIONS) != 0;
    // Must match the branch in PlanGeometry that leaves the window alone; that branch relies on
    // the picture being resized here. In the other scaled cases the picture keeps its size and
    // only the factors change.
    const bool pictureonly = (flags & RESIZE_SCRIPT) && d->autoscale && HasScaleSize(d) && !keep;
    if (!plan.bgpicdone && (!HasEngine(d) || pictureonly)) {
        if (int err = ResizeDisplayBGPic(d, w, h)) return err;
    }
    if (HasEngine(d) && HasScaleSize(d))
        SetScaleFactors(d);
    else
        d->scalex = d->scaley = 1.0;
    return 0;
}

// Margins are pixel columns counted from 0, so a picture 640 wide gets a right margin of 639.
void ResetTextState(displayarrayinfo *d) {
    d->cursorx = d->cursory = d->leftmargin = 0;
    d->rightmargin = d->bgpic->width - 1;
}

} // namespace

// Fits to the width first, then to the height if the result is too tall. A 640x320 source in
// 800x300 first gives 800x400, and as 400 exceeds 300 it becomes 600x300. Both source sides must
// be above zero, since each serves as a divisor.
void FitProportionalSize(int32_t width, int32_t maxheight, int32_t sourcewidth, int32_t sourceheight,
                         int32_t *outwidth, int32_t *outheight) {
    *outwidth = width;
    *outheight = vm_NumberToInt32(width * (double(sourceheight) / sourcewidth));
    if (maxheight < *outheight) {
        *outwidth = vm_NumberToInt32(maxheight * (double(sourcewidth) / sourceheight));
        *outheight = maxheight;
    }
}

// The order is left, top, right, bottom. An odd remainder goes to the right or bottom: 801 across
// with a picture of 640 leaves 161, split into 80 and 81, so borders and picture add up exactly.
void SetLetterboxBorders(displayarrayinfo *d, int32_t aw, int32_t ah, int32_t pw, int32_t ph) {
    d->letterbox[0] = (aw - pw) / 2;
    d->letterbox[1] = (ah - ph) / 2;
    d->letterbox[2] = aw - pw - d->letterbox[0];
    d->letterbox[3] = ah - ph - d->letterbox[1];
}

void FitScaleSizeToWindow(displayarrayinfo *d) {
    // The size tests keep zero out of the divisions in FitProportionalSize. A picture with a mask
    // or alpha channel is stretched to the full window without borders, even when proportions are
    // to be kept.
    if ((d->style & DSTYLE_KEEPPROPORTIONS) && !HasTransparency(d->bgpic) && d->bgpic->width > 0 &&
        d->bgpic->height > 0) {
        FitProportionalSize(d->width, d->height, d->bgpic->width, d->bgpic->height, &d->scalewidth,
                            &d->scaleheight);
        SetLetterboxBorders(d, d->width, d->height, d->scalewidth, d->scaleheight);
        return;
    }
    d->scalewidth = d->width, d->scaleheight = d->height;
    // Clears borders left by an earlier proportional fit.
    for (int32_t &b : d->letterbox) b = 0;
}

void ScaleXYByDisplayFactor(const displayarrayinfo *d, int32_t *x, int32_t *y, int xgiven, int ygiven) {
    if (!d->hasscalefactor) return;
    if (xgiven) *x = ScaleByFactor(*x, d->scalefactor);
    if (ygiven) *y = ScaleByFactor(*y, d->scalefactor);
}

// The steps build on each other: geometry, placement, size check, picture, videos, window bitmap,
// window, text state, satellites. An error returns at once and does not undo the steps already
// taken, so the display's size may have changed by then.
int ResizeDisplay(vmstateinfo *L, displayarrayinfo *d, int32_t x, int32_t y, int32_t w, int32_t h, int smooth,
                  int32_t ow, int32_t oh, uint32_t flags) {
    // The double buffer's pictures have the old sizes: double buffering ends before a change.
    if (w != d->width || h != d->height)
        if (int err = EndDoubleBufferForChange(L, d)) return err;
    const int32_t oldw = d->width, oldh = d->height;
    d->smoothscale = smooth ? 1 : 0;
    resizeplan plan;
    // A constant scale factor: the logical size is the picture's, the window that size times the factor.
    if ((flags & RESIZE_USER) && d->hasscalefactor) {
        flags |= RESIZE_LOGICAL;
        if (d->scalefactor != 1.0) {
            // The user's size is the window's, so it is kept as the outer size before w and h
            // become the picture's. Computing it back would lose odd pixels: 641 at factor 2.0
            // gives 320.5, which no integer width can hold.
            ow = w, oh = h;
            w = vm_NumberToInt32(w / d->scalefactor), h = vm_NumberToInt32(h / d->scalefactor);
        }
    }
    if ((flags & RESIZE_LOGICAL) && d->scalefactor != 1.0) {
        if (w < 1 || h < 1) return ERR_BADDIMENSIONS;
        if (int err = ResizeDisplayBGPic(d, w, h)) return err;
        plan.bgpicdone = true;
        if (!ow || !oh) ow = vm_NumberToInt32(w * d->scalefactor), oh = vm_NumberToInt32(h * d->scalefactor);
        plan.place = x != KS_KEEPPOSITION || y != KS_KEEPPOSITION;
        // From here on w and h are the window's size. The picture already has its own, and
        // bgpicdone stops ResizePicture from enlarging it to the window's.
        w = ow, h = oh;
    }
    const bool askedplace = plan.place;
    if (int err = PlanGeometry(d, w, h, flags, &plan)) return err;
    plan.place = plan.place || askedplace;
    // A resize by the user is not placed again. KS_KEEPPOSITION stands for the current coordinate,
    // and the last argument is 0 only when both coordinates are kept.
    if (plan.place && !(flags & RESIZE_USER)) {
        if (int err =
                PlaceDisplayOnMonitor(d, x == KS_KEEPPOSITION ? d->x : x, y == KS_KEEPPOSITION ? d->y : y,
                                      x == KS_KEEPPOSITION && y == KS_KEEPPOSITION ? 0 : 1))
            return err;
    }
    if (d->state != DISPSTATE_CLOSED && d->window && !ksos_CheckDisplaySize(d->window))
        return DisplaySizeError(d->width, d->height);
    if (int err = ResizePicture(d, w, h, flags, plan)) return err;
    // Videos follow the new size before the display is shown again.
    if (DisplayVideoLinks().relayout) DisplayVideoLinks().relayout(d);
    // A display with a mask or alpha channel does not get its window updated or presented here;
    // only its record is synchronized below. RESIZE_KEEPWINDOWBITMAP has an effect only when the
    // window is left alone, as an updated window needs a new bitmap.
    const bool touchwindow = !(flags & RESIZE_NOWINDOW) && !HasTransparency(d->bgpic);
    if (touchwindow || !(flags & RESIZE_KEEPWINDOWBITMAP)) {
        if (int err = RemakeWindowBitmap(d)) return err;
    }
    if (touchwindow) {
        UpdateWindow(d, true);
        if (d->state != DISPSTATE_CLOSED) PresentDisplay(d);
    } else if (d->window && d->state != DISPSTATE_CLOSED) {
        SyncWindowRecord(d);
    }
    // When the user resizes a scaled display that has no scale factor, the picture is unchanged,
    // so the cursor and margins stay valid and are kept.
    if ((flags & (RESIZE_SCRIPT | RESIZE_LOGICAL)) || !HasEngine(d)) ResetTextState(d);
    // Compares with the size saved on entry, so a request that changed only the picture sends
    // nothing. After a scaled resize the message carries the window's size, not the picture's.
    if (!(flags & RESIZE_NOSATELLITES) && (d->width != oldw || d->height != oldh)) {
        int32_t size[2] = {w, h};
        NotifyDisplaySatellites(d, SATMSG_RESIZE, size);
    }
    return 0;
}
