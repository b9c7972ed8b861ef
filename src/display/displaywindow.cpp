// The window of a display: mode resolution, placement on its monitor, the platform window record
// and presenting the display's picture into it.
#include "display/displaywindow.h"

#include "core/errors/errors.h"
#include "display/displaymonitors.h"
#include "display/satellites.h"
#include "gfx/geometry.h"
#include "gfx/kernels.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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
    w->bitmap = d->windowbitmap;
    w->fullscreen = d->fullscreen;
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
    const int32_t bw = d->window ? d->window->borderwidth : 0, bh = d->window ? d->window->borderheight : 0;
    const bool relx = userelative ? (d->monitor == 0 || d->xrelative) : true;
    const bool rely = userelative ? (d->monitor == 0 || d->yrelative) : true;
    d->x = ResolveOnMonitor(x, d->width + bw, m.width, m.x, relx, false);
    d->y = ResolveOnMonitor(y, d->height + bh, m.height, m.y, rely, true);
    d->xrelative = d->yrelative = 0;
    return 0;
}

int RemakeWindowBitmap(displayarrayinfo *d) {
    if (d->windowbitmap) ksos_FreeBitMap(d->windowbitmap);
    d->windowbitmap =
        ksos_AllocBitMap(uint32_t(d->bgpic->width), uint32_t(d->bgpic->height), 0, nullptr, nullptr, nullptr);
    if (d->window) d->window->bitmap = d->windowbitmap;
    if (!d->windowbitmap) return ERR_BITMAP;
    std::memset(d->windowbitmap->pixels, 0, size_t(d->windowbitmap->bytesperrow) * d->windowbitmap->height);
    return 0;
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
    if (!d->windowbitmap || !d->bgpic || !d->bgpic->bitmaps.rgb) return;
    // SEAM (central blit): the display's picture is copied 1:1 into the window bitmap, which the
    // platform shows at the window's size (letterboxed when the display keeps its proportions).
    const osbitmapinfo *src = static_cast<const osbitmapinfo *>(d->bgpic->bitmaps.rgb->raster);
    osbitmapinfo *dst = d->windowbitmap;
    const uint32_t rows = std::min(src->height, dst->height);
    const size_t bytes = std::min(src->width, dst->width) * size_t(dst->bytesperpixel);
    for (uint32_t y = 0; y < rows; y++)
        std::memcpy(dst->pixels + size_t(y) * dst->bytesperrow, src->pixels + size_t(y) * src->bytesperrow,
                    bytes);
    if (d->window && d->state != DISPSTATE_CLOSED)
        ksos_PresentDisplayRect(d->window, 0, 0, d->width, d->height);
    if (!d->satellites) return;
    satelliteblitinfo blit{};
    blit.pixels = dst->pixels;
    blit.kind = 1;
    blit.width = blit.rectwidth = dst->width;
    blit.height = blit.rectheight = dst->height;
    blit.rowlength = dst->bytesperrow / dst->bytesperpixel;
    blit.pixelformat = dst->pixelformat;
    NotifyDisplaySatellites(d, SATMSG_BLIT, &blit);
}

int CreateDisplayWindow(vmstateinfo *L, displayarrayinfo *d, int reopen) {
    if (!d->window) {
        if (int err = ksos_AllocWindowRecord(L, d, &d->window)) return err;
    }
    SyncWindowRecord(d);
    ksos_DetermineBorderSizes(d->window);
    if (int err = PlaceDisplayOnMonitor(d, d->x, d->y, 1)) return err;
    SyncWindowRecord(d);
    if (!ksos_CheckDisplaySize(d->window)) return DisplaySizeError(d->width, d->height);
    if (int err = ksos_OpenDisplay(d->window, reopen, nullptr, nullptr)) return err;
    d->state = DISPSTATE_OPEN;
    d->reopen = static_cast<uint32_t>(reopen);
    if (d->style & DSTYLE_HIDEPOINTER && IsDisplayFullscreen(d)) ksos_HidePointer(d->window);
    PresentDisplay(d);
    return 0;
}

int OpenDisplayWindow(vmstateinfo *L, displayarrayinfo *d, uint32_t flags) {
    (void)flags;
    if (int err = ksos_OpenApplication(L)) return err;
    switch (d->mode.mode) {
    case DISPMODE_WINDOWED: d->fullscreen = 0; break;
    case DISPMODE_FAKEFULLSCREEN:
        d->style |= DSTYLE_BORDERLESS | DSTYLE_FIXED;
        d->fakefullscreen = 1;
        break;
    case DISPMODE_FULLSCREEN:
        if (MonitorTaken(d)) {
            SetErrorNumber(d->monitor + 1);
            return ERR_MONITORFULLSCREEN;
        }
        d->style |= DSTYLE_BORDERLESS | DSTYLE_FIXED;
        d->fullscreen = 1;
        break;
    default: return ERR_WRONGUSAGE; // requesters and scaled full screens come with their own work
    }
    if (d->fullscreen) {
        if (!d->window) {
            if (int err = ksos_AllocWindowRecord(L, d, &d->window)) return err;
        }
        d->window->fullscreen = 1;
        const int32_t sw = d->mode.scrwidth > 0 ? d->mode.scrwidth : d->width;
        const int32_t sh = d->mode.scrheight > 0 ? d->mode.scrheight : d->height;
        if (int err = ksos_SetScreenMode(d->window, sw, sh)) return err;
    }
    return CreateDisplayWindow(L, d, static_cast<int>(d->reopen));
}

int CloseDisplayWindow(vmstateinfo *L, displayarrayinfo *d, uint32_t flags) {
    (void)L;
    if (d->window) {
        ksos_CloseDisplay(d->window);
        if (d->fullscreen && !(flags & CLOSE_KEEPSCREENMODE) && !d->backdrop)
            ksos_RestoreScreenMode(d->window);
    }
    ClearInputState(d->input);
    ksos_ResetInputState(d);
    d->state = DISPSTATE_CLOSED;
    d->reopen = 0;
    d->fullscreen = 0;
    return 0;
}
