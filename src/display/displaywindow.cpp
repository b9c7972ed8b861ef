// The window of a display: mode resolution, placement on its monitor, the platform window record
// and presenting the display's picture into it.
#include "display/displaywindow.h"
#include "display/displaybridge.h"
#include "display/displayvideos.h"

#include "core/errors/errors.h"
#include "display/bgpic/bgpicraster.h"
#include "display/displayflush.h"
#include "display/displaymonitors.h"
#include "display/menus/menustrip.h"
#include "display/nativedisplay.h"
#include "display/refresh/dbuffer.h"
#include "display/satellites.h"
#include "gfx/drivers.h"
#include "gfx/geometry.h"
#include "platform/os/ksos_present.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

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
    w->menuband = MenuBandHeight(d);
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
    CatchUpShownPicture(d);
    if (d->windowbitmap) DeleteRGBBitmap(d->windowbitmap);
    d->windowbitmap = CreateRGBBitmap(uint32_t(d->bgpic->width), uint32_t(d->bgpic->height), 0, nullptr);
    if (d->window) d->window->bitmap = nullptr;
    if (!d->windowbitmap) return ERR_BITMAP;
    // Black, written when the pixels are first needed: opening shows the picture over all of it.
    DeferSolidFill(d->windowbitmap, 0xFF000000u);
    osbitmapinfo *pixels = static_cast<osbitmapinfo *>(d->windowbitmap->raster);
    if (d->window) d->window->bitmap = pixels;
    return 0;
}

} // namespace

int RemakeWindowBitmap(displayarrayinfo *d) {
    if (d->state != DISPSTATE_CLOSED) return MakeWindowBitmap(d);
    // A display without a window (hidden, or not yet opened) has no window bitmap: drawing skips it
    // and opening makes it and shows the whole picture.
    CatchUpShownPicture(d);
    if (d->windowbitmap) DeleteRGBBitmap(d->windowbitmap);
    d->windowbitmap = nullptr;
    if (d->window) d->window->bitmap = nullptr;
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
    if (!d->windowbitmap || !d->bgpic) return;
    SyncBlitRecord(d);
    if (!d->blit.back.rgb && !d->blit.back.chunky) return;
    // The whole picture goes through the display flush into the window bitmap, which the platform
    // shows at the window's size (letterboxed when the display keeps its proportions).
    FlushDisplayRect(nullptr, d->blit.back.rgb, 0, 0, &d->blit, 0, 0, d->bgpic->width, d->bgpic->height,
                     d->blit.back.chunky, d->blit.bgpalette, FLUSHF_OWNBUFFER | FLUSHF_DURINGBATCH);
    // The flush left the areas of playing videos alone; paused and ended ones draw their frames again.
    if (DisplayVideoLinks().refresh) DisplayVideoLinks().refresh(d);
}

namespace {

// A display whose window shows its RGB picture one to one through no one else: a draw into the
// picture only marks its rectangle, and the window's bitmap takes it just before the window is
// shown (CopyPictureRects). Anything else goes through the display flush at once.
bool ShowsPictureDirectly(const displayarrayinfo *d) {
    const bool scaled = (d->autoscale || d->layerscale) && d->scalewidth > 0 && d->scaleheight > 0;
    return d->bgcopyrgb && !d->bgcopychunky && !scaled && !d->hwdoublebuffer && !d->satellites &&
           !(d->bgpic && d->bgpic->shownsprites) && !d->blit.refreshbatch && !VideoDumpState().exists &&
           !HasDisplayAdapter() && !(DisplayVideoLinks().playing && DisplayVideoLinks().playing(d));
}

} // namespace

void ShowPictureRect(displayarrayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height) {
    // A display shown by a display adapter has the adapter's window instead of a platform one.
    if (d->state == DISPSTATE_CLOSED || (!d->window && !d->adapterwindow) || !d->windowbitmap || !d->bgpic)
        return;
    const int64_t right = std::min<int64_t>(int64_t{x} + width, d->bgpic->width);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + height, d->bgpic->height);
    x = std::max(x, 0), y = std::max(y, 0);
    if (right <= x || bottom <= y) return;
    const auto w = int32_t(right - x), h = int32_t(bottom - y);
    if (ShowsPictureDirectly(d)) return ksos_MarkPictureRect(d->window, x, y, w, h);
    SyncBlitRecord(d);
    if (!d->blit.back.rgb && !d->blit.back.chunky) return;
    // Shown sprites over the rectangle: it is composed with them and shown from the composition.
    const displayblitlinks &links = DisplayBlitLinks();
    const displaybufferinfo &compose = d->blit.compose;
    if (!d->layers && (compose.rgb || compose.chunky) && links.SpritesOverlapRect &&
        links.RedrawDisplayRect && d == CurrentDisplay() && links.SpritesOverlapRect(&d->blit, x, y, w, h)) {
        links.RedrawDisplayRect(nullptr, &d->blit, x, y, w, h, REDRAW_ALL);
        FlushDisplayRect(nullptr, compose.rgb, x, y, &d->blit, x, y, w, h, compose.chunky, d->blit.bgpalette,
                         FLUSHF_OWNBUFFER);
        return;
    }
    FlushDisplayRect(nullptr, d->blit.back.rgb, x, y, &d->blit, x, y, w, h, d->blit.back.chunky,
                     d->blit.bgpalette, FLUSHF_OWNBUFFER);
}

void CopyPictureRects(displaywindowinfo *window, const int32_t *rects, int count) {
    auto *d = static_cast<displayarrayinfo *>(window->display);
    if (!d || d->window != window || !d->windowbitmap || !d->bgcopyrgb) return;
    for (int i = 0; i < count; i++, rects += 4)
        CopyBitmapRect(d->bgcopyrgb, rects[0], rects[1], d->windowbitmap, rects[0], rects[1], rects[2],
                       rects[3]);
}

namespace {

// The graphics library's report of the script's pointer. Main thread only.
scriptpointerlink g_scriptPointer;

// The pointer of a window just opened: hidden on a full screen with "hidepointer", hidden when the
// script hid it, else the script's pointer; a window without one keeps the default arrow.
void ApplyScriptPointer(displayarrayinfo *d) {
    if (d->style & DSTYLE_HIDEPOINTER && IsDisplayFullscreen(d)) {
        ShowHideDisplayPointer(d, 0);
        return;
    }
    void *handle = nullptr;
    int kind = 0;
    if (!g_scriptPointer) return;
    if (g_scriptPointer(d, &handle, &kind))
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
    if (DisplayVideoLinks().resume) DisplayVideoLinks().resume(d);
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
    if (DisplayVideoLinks().resume) DisplayVideoLinks().resume(d);
    ApplyScriptPointer(d);
    DrawMenuStrip(d);
    PresentDisplay(d);
    return 0;
}

void SetScriptPointerLink(scriptpointerlink link) { g_scriptPointer = link; }
