// The window of a display: mode resolution, placement on its monitor, the platform window record
// and presenting the display's picture into it.
#include "display/displaywindow.h"
#include "display/displaybridge.h"

#include "display/displaybackfill.h"

#include "core/errors/errors.h"
#include "display/bgpic/bgpicraster.h"
#include "display/displaydesktop.h"
#include "display/displaymonitors.h"
#include "display/displayrequest.h"
#include "display/displaysize.h"
#include "display/placement.h"
#include "display/satellites.h"
#include "gfx/displayflush.h"
#include "gfx/geometry.h"
#include "gfx/nativedisplay.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Another display that is full screen on the same monitor.
bool MonitorTaken(const displayarrayinfo *self) {
    for (displayarrayinfo *d = FirstDisplay(); d; d = d->next)
        if (d != self && !d->backdrop && d->fullscreen && d->monitor == self->monitor) return true;
    return false;
}

// Keys and buttons released; the handlers stay.
void ClearInputState(displayinputinfo *input) {
    input->leftbutton = input->rightbutton = input->middlebutton = 0;
    for (auto &key : input->keys) key = 0;
    for (auto &key : input->rawkeys) key = 0;
}

// A position value on the monitor: a position constant resolved for an object of the outer size in
// the monitor's extent, anything else relative to the monitor's origin (when asked) or absolute.
int32_t ResolveOnMonitor(int32_t v, int32_t outer, int32_t extent, int32_t origin, bool relative,
                         bool vertical) {
    const int32_t resolved =
        vertical ? ResolveYPosition(v, outer, extent, 0) : ResolveXPosition(v, outer, extent, 0);
    if (resolved != v || v == KS_CENTER) return origin + resolved;
    return relative ? origin + v : v;
}

} // namespace

int DisplaySizeError(int32_t width, int32_t height) {
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", width, height);
    SetErrorString(size);
    return ERR_DISPLAYSIZE;
}

void SyncWindowRecord(displayarrayinfo *d) {
    displaywindowinfo *w = d->window;
    if (!w) return;
    w->x = d->x, w->y = d->y;
    w->width = d->width, w->height = d->height;
    w->flags = d->style & (KSOS_WF_BORDERLESS | KSOS_WF_SIZEABLE | KSOS_WF_FIXED | KSOS_WF_NOMODESWITCH |
                           KSOS_WF_NOHIDE | KSOS_WF_NOCLOSE | KSOS_WF_KEEPPROPORTIONS | KSOS_WF_NOLIVERESIZE |
                           KSOS_WF_ALWAYSONTOP | KSOS_WF_DISABLEBLANKER | KSOS_WF_NATIVEUNITS);
    w->title = d->title;
    w->bitmap = d->windowbitmap ? static_cast<osbitmapinfo *>(d->windowbitmap->raster) : nullptr;
    w->fullscreen = d->fullscreen && !d->backdrop; // a backdrop is a window the monitor's size
    w->monitor = static_cast<uint32_t>(d->monitor);
    w->smoothscale = d->smoothscale;
    const bool scaled = (d->autoscale || d->layerscale) && d->scalewidth > 0 && d->scaleheight > 0;
    w->scaling = scaled ? 1 : 0;
    w->scaledwidth = scaled ? d->scalewidth : 0;
    w->scaledheight = scaled ? d->scaleheight : 0;
    w->canswitchmode = static_cast<uint32_t>(CanSwitchDisplayMode(d));
    // Regions: the display's own, clamped, or the defaults.
    ksreginfo defdrag, defsize;
    DefaultRegions(d->width, d->height, &defdrag, &defsize);
    const int32_t count = d->draggiven ? d->dragcount : 1;
    w->numdragregions = static_cast<uint32_t>(count);
    for (int32_t i = 0; i < count; i++) {
        ksreginfo r = d->draggiven ? ClampRegion(d->dragregions[i], d->width, d->height) : defdrag;
        w->dragregions[i] = {r.type, r.x, r.y, r.width, r.height};
    }
}

int PlaceDisplayOnMonitor(displayarrayinfo *d, int32_t x, int32_t y, int userelative) {
    ksos_monitorinfo m{};
    if (int err = GetDisplayMonitorRect(d, &m)) return err;
    const int32_t bw = d->window ? d->window->borderwidth : d->borderwidth;
    const int32_t bh = d->window ? d->window->borderheight : d->borderheight;
    const bool relx = userelative ? (d->monitor == 0 || d->xrelative) : true;
    const bool rely = userelative ? (d->monitor == 0 || d->yrelative) : true;
    d->x = ResolveOnMonitor(x, d->width + bw, m.width, m.x, relx, false);
    d->y = ResolveOnMonitor(y, d->height + bh, m.height, m.y, rely, true);
    d->xrelative = d->yrelative = 0;
    return 0;
}

namespace {

int MakeWindowBitmap(displayarrayinfo *d) {
    if (d->windowbitmap) DeleteRGBBitmap(d->windowbitmap);
    d->windowbitmap = CreateRGBBitmap(uint32_t(d->bgpic->width), uint32_t(d->bgpic->height), 0, nullptr);
    if (d->window) d->window->bitmap = nullptr;
    if (!d->windowbitmap) return ERR_BITMAP;
    osbitmapinfo *pixels = static_cast<osbitmapinfo *>(d->windowbitmap->raster);
    std::memset(pixels->pixels, 0, size_t(pixels->bytesperrow) * pixels->height);
    if (d->window) d->window->bitmap = pixels;
    return 0;
}

} // namespace

int RemakeWindowBitmap(displayarrayinfo *d) {
    if (d->state != DISPSTATE_CLOSED) return MakeWindowBitmap(d);
    // A display without a window (hidden, or not yet opened) has no window bitmap: drawing skips it
    // and opening makes it and shows the whole picture.
    if (d->windowbitmap) DeleteRGBBitmap(d->windowbitmap);
    d->windowbitmap = nullptr;
    if (d->window) d->window->bitmap = nullptr;
    return 0;
}

void SyncBlitRecord(displayarrayinfo *d) {
    blitdisplayinfo &b = d->blit;
    b.display = d;
    b.targetkind = d->targetkind;
    b.targetwidth = d->bgpic ? d->bgpic->width : 0;
    b.targetheight = d->bgpic ? d->bgpic->height : 0;
    b.bgwidth = b.targetwidth, b.bgheight = b.targetheight;
    // With layers off the picture is both the background and what the window shows: RGB pixels,
    // or pens shown through the picture's palette.
    bitmapinfo *picture = d->bgpic ? d->bgpic->bitmaps.rgb : nullptr;
    bitmapinfo *pens = d->bgpic && !picture ? d->bgpic->bitmaps.chunky : nullptr;
    b.bgdepth = pens ? int32_t(d->bgpic->depth) : 24;
    b.bgpalette = pens ? d->bgpic->master.palette : nullptr;
    b.background = {picture, pens};
    b.back = {picture, pens};
    b.layers = d->layers;
    b.hwdoublebuffer = d->hwdoublebuffer;
    b.scaleengine = d->autoscale || d->layerscale;
    b.scaledwidth = d->scalewidth, b.scaledheight = d->scaleheight;
    b.open = d->state == DISPSTATE_OPEN && d->window;
    b.window = d->window;
    b.windowbuffer = d->windowbitmap;
    b.width = d->width, b.height = d->height;
    b.offsetleft = d->letterbox[0], b.offsettop = d->letterbox[1];
    b.offsetright = d->letterbox[2], b.offsetbottom = d->letterbox[3];
}

void DefaultRegions(int32_t width, int32_t height, ksreginfo *drag, ksreginfo *size) {
    *drag = {14, 0, 0, width, std::min(15, height)};
    *size = {14, std::max(0, width - 10), std::max(0, height - 10), std::min(10, width),
             std::min(10, height)};
}

ksreginfo ClampRegion(ksreginfo r, int32_t width, int32_t height) {
    if (r.x >= width) r.x = width - 1;
    if (r.y >= height) r.y = height - 1;
    if (int64_t(r.x) + r.width > width) r.width = width - r.x;
    if (int64_t(r.y) + r.height > height) r.height = height - r.y;
    r.width = std::max(1, r.width);
    r.height = std::max(1, r.height);
    return r;
}

void PresentDisplay(displayarrayinfo *d) {
    if (!d->windowbitmap || !d->bgpic) return;
    SyncBlitRecord(d);
    if (!d->blit.back.rgb && !d->blit.back.chunky) return;
    // The whole picture goes through the display flush into the window bitmap, which the platform
    // shows at the window's size (letterboxed when the display keeps its proportions).
    FlushDisplayRect(nullptr, d->blit.back.rgb, 0, 0, &d->blit, 0, 0, d->bgpic->width, d->bgpic->height,
                     d->blit.back.chunky, d->blit.bgpalette, FLUSHF_OWNBUFFER | FLUSHF_DURINGBATCH);
}

void BltToDisplay(vmstateinfo *L, const displayblitrequest *r) {
    (void)L;
    auto *d = static_cast<displayarrayinfo *>(r->display->display);
    if (HasDisplayAdapter())
        BlitToAdapter(d, r);
    else if (!d->hwdoublebuffer)
        BlitToNativeDisplay(r);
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
    NotifyDisplaySatellites(d, SATMSG_BLIT, &blit);
    UnlockBitmapPixels(&lock);
}

namespace {

scriptpointerlink g_scriptpointer;

// The pointer of a window just opened: hidden on a full screen with "hidepointer", hidden when the
// script hid it, else the script's pointer; a window without one keeps the default arrow.
void ApplyScriptPointer(displayarrayinfo *d) {
    if (d->style & DSTYLE_HIDEPOINTER && IsDisplayFullscreen(d)) {
        ShowHideDisplayPointer(d, 0);
        return;
    }
    void *handle = nullptr;
    int kind = 0;
    if (!g_scriptpointer) return;
    if (g_scriptpointer(d, &handle, &kind))
        ShowHideDisplayPointer(d, 0);
    else if (handle || kind)
        SetDisplayPointer(d, handle, kind);
}

// The adapter's window: placed on its monitor with the adapter's frame sizes, then opened.
int CreateAdapterDisplayWindow(vmstateinfo *L, displayarrayinfo *d, int reopen) {
    GetDisplayBorderSizes(d);
    if (int err = PlaceDisplayOnMonitor(d, d->x, d->y, 1)) return err;
    if (int err = OpenAdapterWindow(L, d)) return err;
    d->state = DISPSTATE_OPEN;
    d->reopen = static_cast<uint32_t>(reopen);
    ApplyScriptPointer(d);
    PresentDisplay(d);
    return 0;
}

} // namespace

namespace {

// The window's shape in the form the platform reads: one plane (the alpha plane wins over the mask)
// of exactly the window's size, the picture's plane at the letterbox offset and nothing of the
// window outside it. Empty when the display's picture has neither plane.
struct windowshape {
    std::vector<uint8_t> mask, alpha;
};

void CopyShapeRows(bitmapinfo *plane, bool bits, int32_t left, int32_t top, int32_t width, int32_t height,
                   std::vector<uint8_t> *out) {
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(plane, &pixels, &bytesperrow, 0);
    if (!lock) return;
    const size_t outrow = bits ? (size_t(width) + 15) / 16 * 2 : (size_t(width) + 3) & ~size_t{3};
    out->assign(outrow * size_t(height), 0);
    const int32_t w = std::min<int32_t>(int32_t(plane->width), width - left);
    const int32_t h = std::min<int32_t>(int32_t(plane->height), height - top);
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *in = pixels + size_t(y) * bytesperrow;
        uint8_t *row = out->data() + size_t(y + top) * outrow;
        for (int32_t x = 0; x < w; x++) {
            const int32_t to = x + left;
            if (!bits)
                row[to] = in[x];
            else if (in[x >> 3] & (0x80 >> (x & 7)))
                row[to >> 3] = uint8_t(row[to >> 3] | (0x80 >> (to & 7)));
        }
    }
    UnlockPlanePixels(lock);
}

windowshape WindowShapeOf(displayarrayinfo *d) {
    windowshape shape;
    bitmapinfo *mask = nullptr, *alpha = nullptr;
    GetWindowShapePlanes(d, &mask, &alpha);
    const bool scaled = (d->autoscale || d->layerscale) && d->scalewidth > 0 && d->scaleheight > 0;
    const int32_t left = scaled ? std::max(0, d->letterbox[0]) : 0;
    const int32_t top = scaled ? std::max(0, d->letterbox[1]) : 0;
    if (d->width < 1 || d->height < 1 || left >= d->width || top >= d->height) return shape;
    if (alpha)
        CopyShapeRows(alpha, false, left, top, d->width, d->height, &shape.alpha);
    else if (mask)
        CopyShapeRows(mask, true, left, top, d->width, d->height, &shape.mask);
    return shape;
}

// Opens the platform window with the display's shape. A window system without shaped windows
// shows the display unshaped rather than not at all.
int OpenShapedPlatformWindow(displayarrayinfo *d, int reopen) {
    const windowshape shape = WindowShapeOf(d);
    const uint8_t *mask = shape.mask.empty() ? nullptr : shape.mask.data();
    const uint8_t *alpha = shape.alpha.empty() ? nullptr : shape.alpha.data();
    const int err = ksos_OpenDisplay(d->window, reopen, mask, alpha);
    if (err != ERR_WINDOW || (!mask && !alpha)) return err;
    return ksos_OpenDisplay(d->window, reopen, nullptr, nullptr);
}

} // namespace

int CreateDisplayWindow(vmstateinfo *L, displayarrayinfo *d, int reopen) {
    if (!d->windowbitmap) {
        if (int err = MakeWindowBitmap(d)) return err;
    }
    if (HasDisplayAdapter()) return CreateAdapterDisplayWindow(L, d, reopen);
    if (!d->window) {
        if (int err = ksos_AllocWindowRecord(L, d, &d->window)) return err;
    }
    SyncWindowRecord(d);
    ksos_DetermineBorderSizes(d->window);
    if (int err = PlaceDisplayOnMonitor(d, d->x, d->y, 1)) return err;
    SyncWindowRecord(d);
    if (!ksos_CheckDisplaySize(d->window)) return DisplaySizeError(d->width, d->height);
    if (int err = OpenShapedPlatformWindow(d, reopen)) return err;
    d->state = DISPSTATE_OPEN;
    d->reopen = static_cast<uint32_t>(reopen);
    ApplyScriptPointer(d);
    PresentDisplay(d);
    return 0;
}

void SetScriptPointerLink(scriptpointerlink link) { g_scriptpointer = link; }

int OpenDisplayWindow(vmstateinfo *L, displayarrayinfo *d, uint32_t flags) {
    const bool adapter = HasDisplayAdapter();
    if (!adapter) {
        if (int err = ksos_OpenApplication(L)) return err;
    }
    if (d->mode.desktop) {
        if (int err = PrepareDesktopDisplay(d)) return err;
    } else if (int err = ResolveRequestedMode(L, d)) {
        return err;
    }
    switch (d->mode.mode) {
    case DISPMODE_WINDOWED: d->fullscreen = 0; break;
    case DISPMODE_FAKEFULLSCREEN:
        d->style |= DSTYLE_BORDERLESS | DSTYLE_FIXED;
        d->fakefullscreen = 1;
        break;
    case DISPMODE_FULLSCREEN:
        if (!adapter && MonitorTaken(d)) {
            SetErrorNumber(d->monitor + 1);
            return ERR_MONITORFULLSCREEN;
        }
        d->style |= DSTYLE_BORDERLESS | DSTYLE_FIXED;
        d->fullscreen = 1;
        break;
    default: return ERR_WRONGUSAGE; // requesters and scaled full screens come with their own work
    }
    ksos_backfillstyle backfill{};
    int usebackfill = 0;
    ResolveBackfill(d, &backfill, &usebackfill);
    if (d->fullscreen && !adapter) {
        if (!d->window) {
            if (int err = ksos_AllocWindowRecord(L, d, &d->window)) return err;
        }
        d->window->fullscreen = 1;
        const int32_t sw = d->mode.scrwidth > 0 ? d->mode.scrwidth : d->width;
        const int32_t sh = d->mode.scrheight > 0 ? d->mode.scrheight : d->height;
        const int kind =
            (usebackfill ? KSOS_SCREEN_BACKFILLED : 0) | (backfill.hidetitlebar ? KSOS_SCREEN_NOPANEL : 0);
        if (int err = ksos_SetScreenMode(d->window, sw, sh, d->mode.scrdepth, kind)) return err;
    }
    // A window comes back at the size it was closed with.
    const bool restore = d->restorewidth > 0 && d->restoreheight > 0 &&
                         (d->restorewidth != d->width || d->restoreheight != d->height);
    if (restore && !d->autoscale && !d->layerscale && !d->fullscreen) {
        if (int err = ResizeDisplay(L, d, KS_KEEPPOSITION, KS_KEEPPOSITION, d->restorewidth, d->restoreheight,
                                    static_cast<int>(d->smoothscale), 0, 0, 0))
            return err;
    }
    // The first display of the start shows the desktop that lies under it.
    if ((flags & OPEN_FIRSTSTARTUP) && d->mode.desktop) {
        if (int err = GrabDesktopPicture(d)) return err;
    }
    // The backdrop opens first, so that the full screen lies above it.
    if (usebackfill) {
        if (int err = OpenBackdrop(L, d, &backfill)) return err;
    }
    const int err = CreateDisplayWindow(L, d, static_cast<int>(d->reopen));
    if (err) FreeBackdrop(L, d);
    return err;
}

int SwitchDisplayMode(vmstateinfo *L, displayarrayinfo *d, int32_t mode, int32_t width, int32_t height) {
    if (mode == DISPMODE_FULLSCREEN && d->fullscreen && d->mode.scrwidth == width &&
        d->mode.scrheight == height)
        return 0;
    if (mode == DISPMODE_WINDOWED && !d->fullscreen && !d->fakefullscreen) return 0;
    const dispmodeinfo savedmode = d->mode;
    d->mode.mode = mode;
    d->mode.scrwidth = width, d->mode.scrheight = height;
    if (int err = CloseDisplayWindow(L, d, CLOSE_REOPEN | CLOSE_KEEPSCREENMODE | CLOSE_SAVEMENU)) return err;
    FreeBackdrop(L, d); // the new mode makes its own
    if (mode == DISPMODE_WINDOWED && d->placementsaved) {
        // Back to the window as it was before it went full screen.
        d->x = d->savedx, d->y = d->savedy;
        d->style = d->savedstyle;
        d->placementsaved = 0;
        d->fakefullscreen = 0;
    } else {
        if (mode == DISPMODE_FULLSCREEN && !d->placementsaved) {
            d->savedx = d->x, d->savedy = d->y, d->savedstyle = d->style;
            d->placementsaved = 1;
        }
        d->x = d->y = KS_CENTER;
        d->xrelative = d->yrelative = 1;
        if (mode == DISPMODE_WINDOWED) d->style &= ~(DSTYLE_BORDERLESS | DSTYLE_FIXED);
    }
    d->reopen = 1;
    if (int err = OpenDisplayWindow(L, d, OPEN_SWITCH | OPEN_EXPLICITMODE)) {
        d->mode = savedmode;
        return err;
    }
    return 0;
}

int CloseDisplayWindow(vmstateinfo *L, displayarrayinfo *d, uint32_t flags) {
    if (HasDisplayAdapter()) {
        if (int err = CloseAdapterWindow(d)) return err;
    } else if (d->window) {
        ksos_CloseDisplay(d->window);
        if (d->fullscreen && !(flags & CLOSE_KEEPSCREENMODE) && !d->backdrop)
            ksos_RestoreScreenMode(d->window);
    }
    // A full screen that does not come back full screen takes its backdrop away.
    if ((d->fullscreen && !(flags & CLOSE_KEEPSCREENMODE)) || (flags & CLOSE_FREEBACKDROP))
        FreeBackdrop(L, d);
    SaveDisplayPlacement(L, d);
    ClearInputState(d->input);
    if (!HasDisplayAdapter()) ksos_ResetInputState(d);
    d->state = DISPSTATE_CLOSED;
    d->reopen = 0;
    d->fullscreen = 0;
    return 0;
}
