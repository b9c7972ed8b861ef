// The display adapter bridge: adapter windows, pointers, direct drawing, sleep and vertical waits,
// monitor reports and screen grabs through the adapter or the platform.
#include "display/displaybridge.h"

#include "core/applet/preprocessor.h"
#include "core/errors/errors.h"
#include "core/events/eventloop.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/plugincall.h"
#include "display/framepacing.h"
#include "display/menus/menutree.h"
#include "display/nativedisplay.h"
#include "display/satellites.h"
#include "display/videobitmaps.h"
#include "gfx/bitmap.h"
#include "gfx/pens.h"
#include "gfx/picture/argb.h"
#include "gfx/scalebitmap.h"
#include "platform/os/ksos.h"
#include "platform/os/ksos_present.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <utility>

namespace {

// The installed adapter and its capabilities: set on the main thread (plugin start-up, shutdown);
// the main loop's wake-up, which any thread may call, only reads them.
plugindescinfo *g_adapter;
// Holds 0 whenever no adapter is installed: InstallDisplayAdapter drops the caps passed with a
// NULL plugin, and FreeDisplayBridge clears it. A test of a capability therefore fails without an
// adapter.
uint32_t g_caps;

// The scaled copies BltToDisplay keeps between calls, each with the size it was made for. Main
// thread only.
struct scalecache {
    // At most one of the two is held at a time, since CachedBitmap frees the other kind on each
    // call. The cache owns them, and FreeDisplayBridge deletes what is left.
    bitmapinfo *rgb = nullptr, *chunky = nullptr;
} g_cache;

using BorderSizesFn = void (*)(uint32_t, int32_t *, int32_t *, int32_t *, int32_t *);
using OpenDisplayFn = void *(*)(const char *, int32_t, int32_t, int32_t, int32_t, uint32_t, plugintaginfo *);
using CloseDisplayFn = int (*)(void *);
using ShowHideFn = int (*)(void *, int32_t, int32_t);
using SizeMoveFn = int (*)(void *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
using SetTitleFn = void (*)(void *, const char *);
using ActivateFn = void (*)(void *, int32_t);
using BltBitMapFn = void (*)(void *, void *, adapterblitinfo *, uint32_t, int32_t);
using CreatePointerFn = void *(*)(const uint32_t *, int32_t, int32_t, int32_t *, int32_t *, int32_t);
using FreePointerFn = void (*)(void *);
using SetPointerFn = void (*)(void *, int32_t, void *);
using ShowHidePointerFn = void (*)(void *, int32_t);
using MovePointerFn = void (*)(void *, int32_t, int32_t);
using GetMousePosFn = void (*)(void *, int32_t *, int32_t *);
using GetQualifiersFn = uint32_t (*)(void *);
using RectFillFn = void (*)(void *, int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t);
using WritePixelFn = void (*)(void *, int32_t, int32_t, uint32_t, int32_t, int32_t);
using LineFn = void (*)(void *, int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t);
using ClsFn = void (*)(void *, uint32_t, int32_t);
using SleepFn = int (*)(vmstateinfo *, uint32_t);
using EventsFn = int (*)(vmstateinfo *, int32_t, uint32_t *);
using VWaitFn = void (*)(void *, plugintaginfo *);
using ForceLoopFn = void (*)(int32_t);
using MainLoopCallback = int (*)(void *);
using MainLoopFn = int (*)(vmstateinfo *, MainLoopCallback, void *, int32_t, int32_t);
using GetMonitorInfoFn = int (*)(int32_t, int32_t, const int32_t **, int32_t);
using FreeMonitorInfoFn = void (*)(int32_t, const int32_t *);
using GrabScreenFn = const uint32_t *(*)(void *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
using FreeGrabFn = void (*)(const uint32_t *);

// Calls an adapter operation; a missing one counts as having returned 0.
template <typename Fn, typename... A>
auto CallAdapter(pluginslot slot, A... args) {
    using R = decltype(std::declval<Fn>()(args...));
    // R() also compiles for void operations. The 0 reads differently by caller: a missing
    // OpenDisplay gives a NULL handle and so ERR_WINDOW, while a missing SizeMoveDisplay or
    // CloseDisplay counts as success.
    if (!slot) return R();
    return CallPluginEntry(g_adapter, reinterpret_cast<Fn>(slot), args...);
}

// BltBitMap's flag for a source that is already scaled.
constexpr uint32_t kPrescaled = 0x20;

// The rectangle, the scaled size and the smoothing of a blit request; no transform.
void FillBlitInfo(adapterblitinfo *info, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t width,
                  int32_t height, int32_t scaledwidth, int32_t scaledheight, uint32_t smooth) {
    // These six words and the sizes below are overwritten on a second call, while mask, alpha,
    // palette and transparentpen are left alone. BlitToAdapter relies on that when it refills the
    // request after scaling.
    info->sourcex = sx, info->sourcey = sy, info->destx = dx, info->desty = dy;
    info->width = width, info->height = height;
    const int32_t scaled[2] = {scaledwidth, scaledheight};
    // A scaled width and height of 0 stand for an unscaled blit, which is what BlitToAdapter
    // passes once it has done the scaling itself.
    std::memcpy(info->display, scaled, sizeof scaled);
    std::memcpy(info->display + 8, &smooth, sizeof smooth);
    const int32_t notransform = -1;
    std::memcpy(info->transform + 24, &notransform, sizeof notransform);
}

// Adapter style bits and the display's style bits they stand for.
constexpr std::pair<uint32_t, uint32_t> kStyleMap[] = {
    {ADAPTERSTYLE_BORDERLESS, DSTYLE_BORDERLESS},
    {ADAPTERSTYLE_SIZEABLE, DSTYLE_SIZEABLE},
    {ADAPTERSTYLE_FIXED, DSTYLE_FIXED},
    {ADAPTERSTYLE_NOHIDE, DSTYLE_NOHIDE},
    {ADAPTERSTYLE_NOCLOSE, DSTYLE_NOCLOSE},
    {ADAPTERSTYLE_DISABLEBLANKER, DSTYLE_DISABLEBLANKER},
    {ADAPTERSTYLE_ALWAYSONTOP, DSTYLE_ALWAYSONTOP},
    {ADAPTERSTYLE_TRAPRMB, DSTYLE_TRAPRMB},
    {ADAPTERSTYLE_KEEPPROPORTIONS, DSTYLE_KEEPPROPORTIONS},
};

// Appends without a bounds check, so the caller's array must have room for its largest list plus a
// closing entry whose tag is 0.
void AddTag(plugintaginfo *tags, int *n, uint32_t tag, uint64_t value) {
    tags[(*n)++] = plugintaginfo{tag, 0, value};
}
// Goes through uintptr_t so that an address is widened to the 64-bit tag value without sign
// extension on a 32-bit platform.
uint64_t Pointer(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// The adapter's answer: the style it gave the window and the three words it may set.
void TakeAdapterAnswer(displayarrayinfo *d, uint32_t flags, uint32_t batching, uint32_t transition,
                       uint32_t palette) {
    // The answer works both ways: a style the adapter reports is set and one it leaves out is
    // cleared. If a sizeable window was asked for and the flags come back without
    // ADAPTERSTYLE_SIZEABLE, the display loses DSTYLE_SIZEABLE. The flags start as the requested
    // ones, so an adapter that does not write to them changes nothing.
    for (const auto &[adapter, style] : kStyleMap) {
        if (adapter == ADAPTERSTYLE_KEEPPROPORTIONS) continue; // only handed over
        d->style = (flags & adapter) ? d->style | style : d->style & ~style;
    }
    // Full screen is not part of kStyleMap and is taken over by itself. The scaling, layer and
    // double buffer bits of the answer are not read back.
    d->fullscreen = (flags & ADAPTERSTYLE_FULLSCREEN) ? 1 : 0;
    // The three words can only switch their field on. A 0 leaves the display's value as it was.
    if (batching) d->adapterbatching = 1;
    if (transition) d->adaptertransition = 1;
    if (palette) d->adapterpalette = 1;
}

// A cached bitmap of the size, made again when the size differs; NULL when it cannot be made.
bitmapinfo *CachedBitmap(bool pens, int32_t width, int32_t height) {
    // Both names are references into g_cache, so the assignments below change the cache itself and
    // not local copies.
    bitmapinfo *&keep = pens ? g_cache.chunky : g_cache.rgb;
    bitmapinfo *&other = pens ? g_cache.rgb : g_cache.chunky;
    // The comma belongs to the statement under the if: the bitmap is deleted by the function for
    // its kind, then its pointer is cleared. This happens even when the wanted bitmap is already
    // cached.
    if (other) pens ? DeleteRGBBitmap(other) : DeleteChunkyBitmap(other), other = nullptr;
    if (keep && keep->width == uint32_t(width) && keep->height == uint32_t(height)) return keep;
    if (keep) pens ? DeleteChunkyBitmap(keep) : DeleteRGBBitmap(keep);
    // The old bitmap is already gone here, so a failed creation leaves NULL in the cache and no
    // dangling pointer. The next call then tries again.
    keep = pens ? CreateChunkyBitmap(uint32_t(width), uint32_t(height), 1)
                : CreateRGBBitmap(uint32_t(width), uint32_t(height), 0, nullptr);
    return keep;
}

// The whole source scaled into the cache; NULL when the cache cannot be had.
bitmapinfo *ScaleIntoCache(bitmapinfo *source, bool pens, int32_t width, int32_t height, int smooth) {
    // The result still belongs to the cache: callers must not delete it, and it may be freed or
    // overwritten by the next scaled blit.
    bitmapinfo *cache = CachedBitmap(pens, width, height);
    if (!cache) return nullptr;
    bitmaplockinfo in{}, out{};
    if (!LockBitmapPixels(source, 0, &in)) return nullptr;
    if (!LockBitmapPixels(cache, 0, &out)) {
        UnlockBitmapPixels(&in);
        return nullptr;
    }
    // Smoothing is forced off for pens, because they are palette indexes: a blend of pens 2 and 10
    // would give pen 6, whose colour has nothing to do with either.
    ScalePixelsToBuffer(in.pixels, 0, 0, int32_t(source->width), int32_t(source->height), out.pixels, 0, 0,
                        width, height, int32_t(in.rowlength), int32_t(out.rowlength), in.pixelformat,
                        pens ? 0 : smooth);
    UnlockBitmapPixels(&out);
    UnlockBitmapPixels(&in);
    return cache;
}

// Windows that a pointer operation reaches: open ones only.
bool PointerWindow(const displayarrayinfo *d) {
    // The adapter case tests its own handle and the built-in case the platform window, so callers
    // may use the matching one without another NULL test.
    return d->state == DISPSTATE_OPEN && (g_adapter ? d->adapterwindow != nullptr : d->window != nullptr);
}

// Windows that direct drawing reaches through the adapter: open ones, and closed ones whose handle
// lives on when the adapter draws into those.
bool AdapterDrawable(const displayarrayinfo *d) {
    // The handle is tested before the state, so the capability to draw into closed displays counts
    // only while a handle still exists.
    if (!d->adapterwindow) return false;
    return d->state == DISPSTATE_OPEN || (g_caps & ADAPTERCAP_DRAWCLOSED);
}

// Gives NULL for a display with a hardware double buffer or one whose blit record is not open.
// DrawStraight then draws nothing but still notifies the satellites.
blitdisplayinfo *NativeTarget(displayarrayinfo *d) {
    if (d->hwdoublebuffer) return nullptr;
    SyncBlitRecord(d);
    return d->blit.open ? &d->blit : nullptr;
}

// Drawing straight onto the window: the adapter's operation (coordinates, the colour in the
// adapter's form, two zeros) or the built-in one, then the satellites' message (the coordinates
// and the colour as passed on).
template <typename Fn, typename Native, typename... A>
void DrawStraight(displayarrayinfo *d, pluginslot slot, Native native, uint32_t message, uint32_t colour,
                  A... coords) {
    if (g_adapter) {
        // The converted colour replaces the parameter, so with an adapter installed the satellites
        // get the adapter's form of it too, even when the window itself cannot be drawn to.
        colour = ConvertToAdapterColor(colour, 0);
        if (AdapterDrawable(d))
            CallAdapter<Fn>(slot, d->adapterwindow, coords..., colour, int32_t(0), int32_t(0));
    } else if (blitdisplayinfo *target = NativeTarget(d)) {
        native(target, coords..., colour);
    }
    // The coordinates come first and the colour last, one 32-bit word each: a rectangle at 10,20
    // of 30 by 40 becomes {10, 20, 30, 40, colour}. Negative coordinates travel as their two's
    // complement bits.
    uint32_t record[] = {uint32_t(coords)..., colour};
    NotifyDisplaySatellites(d, message, record);
}

// The chunk runner handed to RunMainChunkThroughAdapter, for the adapter's callback. Main thread
// only.
int (*g_runChunk)(vmstateinfo *);
// Needs g_runChunk set beforehand. The state is the vmstateinfo pointer that
// RunMainChunkThroughAdapter passed along as user data.
int RunChunkForAdapter(void *state) { return g_runChunk(static_cast<vmstateinfo *>(state)); }

// An adapter report ends at its first entry without width or height; a report that does not end
// within this many entries is cut there.
constexpr size_t kMaxReportEntries = 4096;

// The adapter's event pump and wait, which the event loop calls instead of the platform's.
int AdapterHandleEvents(vmstateinfo *L, int reason) {
    // The adapter's entry takes a word to write to, but the pump's caller has no use for it. The
    // wait below hands on its caller's word instead.
    uint32_t scratch = 0;
    return g_adapter ? CallAdapter<EventsFn>(g_adapter->HandleEvents, L, int32_t(reason), &scratch) : 0;
}
int AdapterWaitEvents(vmstateinfo *L, int reason, uint32_t *scratch) {
    return g_adapter ? CallAdapter<EventsFn>(g_adapter->WaitEvents, L, int32_t(reason), scratch) : 0;
}

// Hands the event loop the adapter's pump and wait where it has them, else the platform's.
void LinkAdapterEvents(const plugindescinfo *plugin) {
    // The two are chosen independently: an adapter with HandleEvents but no WaitEvents pumps its
    // own events and leaves waiting to the platform. A NULL plugin gives both back to the
    // platform.
    SetEventLoopAdapter(plugin && plugin->HandleEvents ? AdapterHandleEvents : nullptr,
                        plugin && plugin->WaitEvents ? AdapterWaitEvents : nullptr);
}

// An RGB bitmap of the screen's pixels (width x height of them), each made opaque (a screen has no
// transparency).
int OpaqueBitmapFromScreen(std::vector<uint32_t> pixels, int32_t width, int32_t height, bitmapinfo **out) {
    // The vector is taken by value, so the alpha bytes are changed in this function's own copy. A
    // pixel 0x00123456 becomes 0xFF123456.
    for (uint32_t &p : pixels) p |= 0xFF000000u;
    return CreateBitmapFromPixels(pixels.data(), -1, width, height, width, 0, out, nullptr, nullptr);
}

} // namespace

int HasDisplayAdapter() { return g_adapter ? 1 : 0; }
const plugindescinfo *DisplayAdapterPlugin() { return g_adapter; }
uint32_t DisplayAdapterCaps() { return g_caps; }

// Does the switch without checking whether it is allowed, which is the task of SetDisplayAdapter.
// A NULL plugin removes the adapter and returns everything to the platform.
int InstallDisplayAdapter(plugindescinfo *plugin, uint32_t caps, const plugintaginfo *tags) {
    // Other threads read the adapter through the platform's wake-up link: it is away while the
    // adapter changes.
    ksos_SetAdapterWakeLink(nullptr);
    g_adapter = plugin;
    g_caps = plugin ? caps : 0;
    LinkAdapterEvents(plugin);
    // Removal ends here with the wake-up link still away, as there is no adapter left to wake.
    if (!plugin) {
        LinkAdapterBitmaps(nullptr, 0);
        return 0;
    }
    plugin->displayflags = caps;
    // The default pixel format, which holds unless tag 1 replaces it below. The hook flags and
    // features have no default here and keep what the plugin already holds when tags 2 and 3 are
    // absent.
    plugin->displaypixelformat = 10;
    // The list may be NULL and otherwise ends at the first entry with tag 0. Unknown tags are
    // skipped, and of a repeated tag the last one counts.
    for (const plugintaginfo *t = tags; t && t->tag; t++) {
        if (t->tag == 1) plugin->displaypixelformat = uint32_t(t->value);
        if (t->tag == 2) plugin->displayhookflags = uint32_t(t->value);
        if (t->tag == 3) plugin->displayfeatures = uint32_t(t->value);
    }
    LinkAdapterBitmaps(plugin, caps);
    // Set last, so that a thread that wakes the loop through the link finds the adapter, its
    // capabilities and its fields already in place.
    ksos_SetAdapterWakeLink(ForceAdapterEventLoop);
    return 0;
}

int SetDisplayAdapter(plugindescinfo *plugin, uint32_t caps, const plugintaginfo *tags) {
    if (!plugin || !(plugin->capabilities & PLUGINCAPS_DISPLAYADAPTER)) return ERR_WRONGUSAGE;
    // An adapter can only be set while the preprocessor runs, and one that declared itself
    // irreplaceable cannot be replaced. In both cases the present adapter stays untouched.
    if (!IsPreprocessorRunning() || (g_adapter && (g_caps & ADAPTERCAP_IRREPLACEABLE))) return ERR_SETADAPTER;
    return InstallDisplayAdapter(plugin, caps, tags);
}

// The display's wishes in the adapter's bits, used both for opening a window and for asking about
// its borders, so the two requests agree as long as the display does not change between them.
uint32_t AdapterStyleFlags(const displayarrayinfo *d) {
    uint32_t flags = 0;
    for (const auto &[adapter, style] : kStyleMap)
        if (d->style & style) flags |= adapter;
    if (d->autoscale) flags |= ADAPTERSTYLE_AUTOSCALE;
    if (d->layerscale) flags |= ADAPTERSTYLE_LAYERSCALE;
    if (d->layers) flags |= ADAPTERSTYLE_LAYERS;
    if (d->doublebuffer) flags |= ADAPTERSTYLE_DOUBLEBUFFER;
    if (d->hwdoublebuffer) flags |= ADAPTERSTYLE_HWDOUBLEBUFFER;
    if (d->fullscreen) flags |= ADAPTERSTYLE_FULLSCREEN;
    if (d->hasscalefactor) flags |= ADAPTERSTYLE_SCALEFACTOR;
    return flags;
}

void *DisplayWindowHandle(const displayarrayinfo *d) {
    if (g_adapter) return d->adapterwindow;
    // The platform window may still exist for a closed display and is withheld then. The adapter's
    // handle above is given out whatever the state.
    return d->state != DISPSTATE_CLOSED ? d->window : nullptr;
}

void GetDisplayBorderSizes(displayarrayinfo *d) {
    if (!g_adapter) {
        // Without a window the border fields keep their former values.
        if (!d->window) return;
        ksos_DetermineBorderSizes(d->window);
        d->borderleft = d->window->borderleft, d->bordertop = d->window->bordertop;
        d->borderwidth = d->window->borderwidth, d->borderheight = d->window->borderheight;
        return;
    }
    // The adapter works from the style flags alone, so this needs no open window. The zeros stand
    // if it has no such operation.
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    CallAdapter<BorderSizesFn>(g_adapter->DetermineBorderSizes, AdapterStyleFlags(d), &left, &right, &top,
                               &bottom);
    d->borderleft = left, d->bordertop = top;
    // The width and height are sums of both sides: borders of 8 left, 8 right, 31 top and 8 bottom
    // give a borderwidth of 16 and a borderheight of 39.
    d->borderwidth = left + right, d->borderheight = top + bottom;
}

int OpenAdapterWindow(vmstateinfo *L, displayarrayinfo *d) {
    // The adapter gets the addresses of these four locals in the tags. They are good only during
    // the OpenDisplay call, and an adapter must not keep them.
    uint32_t flags = AdapterStyleFlags(d), batching = 0, transition = 0, palette = 0;
    bgpicarrayinfo *bg = d->bgpic;
    // At most 19 tags are added below, with a palette, full screen, both scale sizes and a menu
    // all present. The zeroed twentieth entry then ends the list, so another tag needs a larger
    // array.
    plugintaginfo tags[20] = {};
    int n = 0;
    AddTag(tags, &n, 1, uint64_t(bg->width));
    AddTag(tags, &n, 2, uint64_t(bg->height));
    AddTag(tags, &n, 3, Pointer(&batching));
    AddTag(tags, &n, 4, Pointer(&transition));
    AddTag(tags, &n, 5, Pointer(L));
    AddTag(tags, &n, 6, uint64_t(d->monitor));
    AddTag(tags, &n, 13, bg->depth);
    // Tags 17 and 18 point into the display record itself, so a position the adapter writes there
    // becomes the display's position at once.
    AddTag(tags, &n, 17, Pointer(&d->x));
    AddTag(tags, &n, 18, Pointer(&d->y));
    AddTag(tags, &n, 19, Pointer(&flags));
    if (bg->master.palette) {
        AddTag(tags, &n, 14, Pointer(bg->master.palette));
        AddTag(tags, &n, 15, Pointer(&palette));
    }
    if (d->fullscreen) {
        // A mode without a screen size falls back to the display's own: with scrwidth 0 and a
        // display 640 wide, the adapter is asked for 640.
        AddTag(tags, &n, 7, uint64_t(d->mode.scrwidth > 0 ? d->mode.scrwidth : d->width));
        AddTag(tags, &n, 8, uint64_t(d->mode.scrheight > 0 ? d->mode.scrheight : d->height));
        AddTag(tags, &n, 9, uint64_t(d->mode.scrdepth));
    }
    if (d->scalewidth) AddTag(tags, &n, 10, uint64_t(d->scalewidth));
    if (d->scaleheight) AddTag(tags, &n, 11, uint64_t(d->scaleheight));
    AddTag(tags, &n, 12, d->smoothscale);
    // An adapter that shows menus gets the display's tree with the window.
    if (d->menu && (g_caps & ADAPTERCAP_MENUS)) AddTag(tags, &n, 16, Pointer(d->menu->tree));
    void *handle = CallAdapter<OpenDisplayFn>(g_adapter->OpenDisplay, static_cast<const char *>(d->title),
                                              d->x, d->y, d->width, d->height, flags, tags);
    // Nothing of the adapter's answer is taken over on failure, so the style and fullscreen fields
    // stay as requested.
    if (!handle) return ERR_WINDOW;
    d->adapterwindow = handle;
    TakeAdapterAnswer(d, flags, batching, transition, palette);
    return 0;
}

int CloseAdapterWindow(displayarrayinfo *d) {
    if (!d->adapterwindow) return 0;
    // When the adapter refuses, the handle is kept, so the window still counts as existing and
    // closing can be tried again. A second call after success does nothing.
    if (int err = CallAdapter<CloseDisplayFn>(g_adapter->CloseDisplay, d->adapterwindow)) return err;
    d->adapterwindow = nullptr;
    return 0;
}

void SetDisplayWindowTitle(displayarrayinfo *d) {
    if (!g_adapter) {
        if (d->window) ksos_SetDisplayTitle(d->window);
        return;
    }
    if (d->adapterwindow)
        CallAdapter<SetTitleFn>(g_adapter->SetDisplayTitle, d->adapterwindow,
                                static_cast<const char *>(d->title));
}

int ShowHideDisplayWindow(displayarrayinfo *d, int hide) {
    if (!g_adapter) return d->window ? ksos_ShowHideDisplay(d->window, hide) : 0;
    if (!d->adapterwindow) return 0;
    // The adapter's argument means "show", the opposite of hide, so the value is turned round:
    // hide 1 is passed as 0.
    return CallAdapter<ShowHideFn>(g_adapter->ShowHideDisplay, d->adapterwindow, int32_t(!hide), int32_t(0));
}

int SizeMoveDisplayWindow(displayarrayinfo *d) {
    if (!g_adapter) {
        if (!d->window) return 0;
        ksos_SizeMoveDisplay(d->window);
        // The platform path runs the resize hook by hand straight after sizing. The adapter path
        // makes no such call.
        ksos_DisplayResizedHook(d->window);
        return 0;
    }
    if (!d->adapterwindow) return 0;
    return CallAdapter<SizeMoveFn>(g_adapter->SizeMoveDisplay, d->adapterwindow, d->x, d->y, d->width,
                                   d->height, int32_t(0), int32_t(0));
}

// A pure move uses the adapter's SizeMoveDisplay as well, with 0 for width and height where
// SizeMoveDisplayWindow passes the real size.
void MoveDisplayWindow(displayarrayinfo *d) {
    if (!g_adapter) {
        if (d->window) ksos_PlaceDisplayWindow(d->window);
        return;
    }
    if (d->adapterwindow)
        CallAdapter<SizeMoveFn>(g_adapter->SizeMoveDisplay, d->adapterwindow, d->x, d->y, int32_t(0),
                                int32_t(0), int32_t(0), int32_t(0));
}

void ActivateDisplayWindow(displayarrayinfo *d, int flag) {
    if (!g_adapter) {
        if (d->window) ksos_ActivateDisplay(d->window, flag);
        return;
    }
    if (d->adapterwindow)
        CallAdapter<ActivateFn>(g_adapter->ActivateDisplay, d->adapterwindow, int32_t(flag != 0));
}

void BlitToAdapter(displayarrayinfo *d, const displayblitrequest *r) {
    if (!AdapterDrawable(d)) return;
    bitmapinfo *source = r->source;
    // An RGB source wins when the request holds both kinds. Pens are used only without one.
    const bool pens = !source && r->chunky;
    if (pens) source = r->chunky;
    if (!source) return;
    adapterblitinfo info{};
    FillBlitInfo(&info, r->sourcex, r->sourcey, r->destx, r->desty, r->width, r->height, r->scaledwidth,
                 r->scaledheight, d->smoothscale);
    info.mask = r->mask ? r->mask->raster : nullptr;
    info.alpha = r->alpha ? r->alpha->raster : nullptr;
    info.transparentpen = uint32_t(r->transparentpen);
    uint32_t flags = pens ? uint32_t{ADAPTERBLT_CHUNKY} : 0u;
    if (!pens && GetBitmapProperty(source, BMPROP_VIDEO) && !GetBitmapProperty(source, BMPROP_INMEMORY))
        flags |= ADAPTERBLT_SOURCEVIDEO; // the adapter's own bitmap
    // Scaling is done here only when both sizes are given and the adapter cannot scale by itself.
    // Otherwise the sizes stay in the request for the adapter to apply.
    if (r->scaledwidth > 0 && r->scaledheight > 0 && !(g_caps & ADAPTERCAP_SCALES)) {
        source = ScaleIntoCache(source, pens, r->scaledwidth, r->scaledheight, int(d->smoothscale));
        if (!source) return; // no room for the scaled picture: this blit is dropped
        // The cached copy is now the source and is drawn whole at 0,0. A 320 by 200 picture scaled
        // to 640 by 400 is requested as a plain 640 by 400 blit with scaled sizes of 0.
        FillBlitInfo(&info, 0, 0, 0, 0, r->scaledwidth, r->scaledheight, 0, 0, d->smoothscale);
        flags |= kPrescaled;
    }
    bitmapinfo *converted = nullptr;
    if (pens && !(g_caps & ADAPTERCAP_PENSOURCES)) {
        // Pens become RGB pixels for an adapter that takes only those.
        converted = CreateRGBBitmap(source->width, source->height, 0, nullptr);
        if (!converted) return;
        // The whole source is converted, not just the requested part, so the source coordinates in
        // the request stay valid. It runs after the scaling, and thus on the scaled pens if there
        // are any.
        BlitChunkyToBitmap(source, 0, 0, converted, 0, 0, int32_t(source->width), int32_t(source->height),
                           r->palette, KS_NOPEN, nullptr);
        source = converted, flags &= ~uint32_t{ADAPTERBLT_CHUNKY};
    } else if (pens) {
        info.palette = r->palette;
    }
    // The adapter reads the raster's pixels by itself: the property hands it over with them written.
    void *raster = reinterpret_cast<void *>(GetBitmapProperty(source, BMPROP_RASTER));
    CallAdapter<BltBitMapFn>(g_adapter->BltBitMap, raster, d->adapterwindow, &info, flags, int32_t(0));
    // The temporary bitmap goes as soon as the call returns, so the adapter must have finished
    // reading the raster by then.
    if (converted) DeleteRGBBitmap(converted);
}

int CreateDisplayPointer(const uint32_t *argb, const void *second, int32_t hotx, int32_t hoty, void **handle,
                         int32_t *width, int32_t *height) {
    *handle = nullptr;
    // The platform only learns whether there is a second image and takes the size by value. The
    // adapter gets the size pointers and may write to them.
    if (!g_adapter) return ksos_CreatePointer(argb, second ? 1 : 0, hotx, hoty, handle, *width, *height);
    if (second) return ERR_POINTERIMG;
    *handle =
        CallAdapter<CreatePointerFn>(g_adapter->CreatePointer, argb, hotx, hoty, width, height, int32_t(0));
    return *handle ? 0 : ERR_POINTERIMG;
}

void FreeDisplayPointer(void *handle) {
    if (!handle) return;
    // The side is chosen by the adapter installed now, not by the one that made the handle, so
    // pointers must be freed before the adapter is changed.
    if (g_adapter)
        CallAdapter<FreePointerFn>(g_adapter->FreePointer, handle);
    else
        ksos_FreePointer(handle);
}

void SetDisplayPointer(displayarrayinfo *d, void *handle, int kind) {
    if (!PointerWindow(d)) return;
    if (g_adapter)
        CallAdapter<SetPointerFn>(g_adapter->SetPointer, d->adapterwindow, int32_t(kind), handle);
    else
        ksos_SetPointer(d->window, handle, kind);
    // Setting a pointer also makes it visible. Satellites therefore receive the show message first
    // and the new pointer after it.
    ShowHideDisplayPointer(d, 1);
    struct {
        // The zero word fills the gap before the handle, which puts the handle at offset 8 with
        // both 32-bit and 64-bit pointers and leaves no undefined bytes in the message.
        uint32_t kind, zero;
        void *handle;
    } message{uint32_t(kind), 0, handle};
    NotifyDisplaySatellites(d, SATMSG_POINTER, &message);
}

void ShowHideDisplayPointer(displayarrayinfo *d, int show) {
    // For a window that cannot be reached the satellites are not told either, so they see only
    // changes that were passed on to the window.
    if (!PointerWindow(d)) return;
    if (g_adapter)
        CallAdapter<ShowHidePointerFn>(g_adapter->ShowHidePointer, d->adapterwindow, int32_t(show != 0));
    else if (show)
        ksos_ShowPointer(d->window);
    else
        ksos_HidePointer(d->window);
    uint32_t message = show != 0;
    NotifyDisplaySatellites(d, SATMSG_SHOWPOINTER, &message);
}

void MoveDisplayPointer(displayarrayinfo *d, int32_t x, int32_t y) {
    if (!PointerWindow(d)) return;
    if (g_adapter)
        CallAdapter<MovePointerFn>(g_adapter->MovePointer, d->adapterwindow, x, y);
    else
        ksos_MovePointer(d->window, x, y);
    int32_t message[2] = {x, y};
    NotifyDisplaySatellites(d, SATMSG_MOVEPOINTER, message);
}

void GetDisplayMousePos(displayarrayinfo *d, int32_t *x, int32_t *y) {
    if (PointerWindow(d)) {
        if (g_adapter) {
            // Seeded with the last known position, so an adapter that lacks the operation or
            // writes nothing leaves the position unchanged instead of moving it to 0,0.
            int32_t ax = d->lastmousex, ay = d->lastmousey;
            CallAdapter<GetMousePosFn>(g_adapter->GetMousePos, d->adapterwindow, &ax, &ay);
            d->lastmousex = ax, d->lastmousey = ay;
        } else {
            d->lastmousex = ksos_GetMouseCoord(2, d->window);
            d->lastmousey = ksos_GetMouseCoord(3, d->window);
        }
    }
    *x = d->lastmousex, *y = d->lastmousey;
}

// For a window that is not open this returns the qualifiers of the last query. An adapter without
// the operation yields 0, which replaces the stored value.
uint32_t GetDisplayQualifiers(displayarrayinfo *d) {
    if (PointerWindow(d))
        d->lastqualifiers = g_adapter
                                ? CallAdapter<GetQualifiersFn>(g_adapter->GetQualifiers, d->adapterwindow)
                                : ksos_GetQualifiers(d->window);
    return d->lastqualifiers;
}

void FillDisplayRect(displayarrayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height,
                     uint32_t colour) {
    // The slot is read only when an adapter exists, since g_adapter would be NULL otherwise.
    // DrawStraight then ignores the slot and calls the built-in function.
    DrawStraight<RectFillFn>(d, g_adapter ? g_adapter->RectFill : nullptr, FillNativeDisplayRect,
                             SATMSG_FILLRECT, colour, x, y, width, height);
}

void WriteDisplayPixel(displayarrayinfo *d, int32_t x, int32_t y, uint32_t colour) {
    DrawStraight<WritePixelFn>(d, g_adapter ? g_adapter->WritePixel : nullptr, WriteNativeDisplayPixel,
                               SATMSG_PIXEL, colour, x, y);
}

void DrawDisplayLine(displayarrayinfo *d, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    DrawStraight<LineFn>(d, g_adapter ? g_adapter->Line : nullptr, DrawNativeDisplayLine, SATMSG_LINE, colour,
                         x1, y1, x2, y2);
}

void ClearDisplay(displayarrayinfo *d, uint32_t colour) {
    // Clears through the adapter only and does nothing without one. Unlike DrawStraight it asks
    // just for a handle, not for an open display, and sends no message to the satellites.
    if (g_adapter && d->adapterwindow)
        CallAdapter<ClsFn>(g_adapter->Cls, d->adapterwindow, ConvertToAdapterColor(colour, 0), int32_t(0));
}

int DisplaySleep(vmstateinfo *L, uint32_t milliseconds) {
    if (g_adapter && (g_caps & ADAPTERCAP_SLEEP))
        return CallAdapter<SleepFn>(g_adapter->Sleep, L, milliseconds);
    return ksos_Sleep(L, milliseconds);
}

void WaitDisplayVSync(vmstateinfo *L, displayarrayinfo *d, int flip) {
    (void)L;
    if (g_adapter && (g_caps & ADAPTERCAP_VWAIT) && d->adapterwindow) {
        // Tag 1 says whether a flip is wanted, as 0 or 1, and the zero entry ends the list.
        plugintaginfo tags[] = {{1, 0, uint64_t(flip != 0)}, {0, 0, 0}};
        CallAdapter<VWaitFn>(g_adapter->VWait, d->adapterwindow, tags);
    } else {
        // The frame drawn so far is shown whole, then the frame is paced.
        ksos_PresentPendingDisplays(0);
        SyncBlitRecord(d);
        PaceFrameRate(&d->blit);
    }
    // Sent after either kind of wait, so the satellites hear of the sync only once it is over.
    NotifyDisplaySatellites(d, SATMSG_VSYNC, nullptr);
}

// This is the wake-up link that InstallDisplayAdapter gives the platform, so it can run on any
// thread. It returns 1 when an adapter was there to be woken and 0 when there was none.
int ForceAdapterEventLoop() {
    if (!g_adapter) return 0;
    CallAdapter<ForceLoopFn>(g_adapter->ForceEventLoopIteration, int32_t(0));
    return 1;
}

int RunMainChunkThroughAdapter(vmstateinfo *L, int (*runchunk)(vmstateinfo *L)) {
    if (!g_adapter || !g_adapter->AdapterMainLoop) return runchunk(L);
    // Must be stored before the adapter's loop starts, because the callback has room for only one
    // user pointer and that carries the state.
    g_runChunk = runchunk;
    const MainLoopCallback callback = RunChunkForAdapter;
    return CallAdapter<MainLoopFn>(g_adapter->AdapterMainLoop, L, callback, static_cast<void *>(L),
                                   int32_t(0), int32_t(0));
}

int AdapterMonitorReport(int32_t kind, int32_t monitor, std::vector<adaptermonitorentry> *entries, int *err) {
    entries->clear();
    *err = 0;
    // Returning 0 means that no adapter answers and the caller has to ask the platform. Once the
    // adapter is asked the result is 1, even on an error or an empty report, so the caller must
    // look at *err as well.
    if (!g_adapter || !(g_caps & ADAPTERCAP_MONITORS)) return 0;
    const int32_t *info = nullptr;
    *err = CallAdapter<GetMonitorInfoFn>(g_adapter->GetMonitorInfo, kind, monitor, &info, int32_t(0));
    if (*err || !info) return 1;
    // Monitors are four words {x, y, width, height}, modes three {width, height, extra}.
    const size_t words = kind == 0 ? 4 : 3, size = kind == 0 ? 2 : 0;
    // The end test looks at the size words: words 2 and 3 of a monitor, 0 and 1 of a mode. A
    // report {0, 0, 1920, 1080, 0, 0, 0, 0} gives one monitor, as its zero position does not end
    // the list.
    for (const int32_t *e = info; entries->size() < kMaxReportEntries && e[size] && e[size + 1]; e += words) {
        // Zeroed first, so the fourth word of a mode, which has only three, is 0.
        adaptermonitorentry entry{};
        for (size_t i = 0; i < words && i < 4; i++) entry.v[i] = e[i];
        entries->push_back(entry);
    }
    // The entries are copies, so the adapter's list can be returned here. It is reached only when
    // a list was delivered without an error.
    CallAdapter<FreeMonitorInfoFn>(g_adapter->FreeMonitorInfo, kind, info);
    return 1;
}

int GrabDisplayPixels(displayarrayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height,
                      bitmapinfo **out) {
    *out = nullptr;
    // Checked before anything is allocated: the sizes must be positive and pass the check for 4
    // bytes a pixel, as both branches below multiply them.
    if (width < 1 || height < 1 || CheckBitmapSize(uint32_t(width), uint32_t(height), 4) != 0)
        return ERR_WRONGUSAGE;
    if (g_adapter && (g_caps & ADAPTERCAP_GRABSCREEN)) {
        const uint32_t *pixels =
            CallAdapter<GrabScreenFn>(g_adapter->GrabScreenPixels, d ? d->adapterwindow : nullptr, x, y,
                                      width, height, int32_t(0), int32_t(0));
        if (!pixels) return ERR_GRABSCREEN;
        // The pixels are copied into a vector, so the adapter's buffer can be given back below
        // whether or not the bitmap could be made.
        const int err = OpaqueBitmapFromScreen(
            std::vector<uint32_t>(pixels, pixels + size_t(width) * size_t(height)), width, height, out);
        CallAdapter<FreeGrabFn>(g_adapter->FreeGrabScreenPixels, pixels);
        return err;
    }
    // The platform branch does not use the display at all: x and y go to the desktop grab as they
    // are.
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    if (int err = ksos_GrabDesktop(x, y, width, height, pixels.data())) return err;
    return OpaqueBitmapFromScreen(std::move(pixels), width, height, out);
}

void FreeDisplayBridge() {
    if (g_cache.rgb) DeleteRGBBitmap(g_cache.rgb);
    if (g_cache.chunky) DeleteChunkyBitmap(g_cache.chunky);
    // Clearing the pointers lets a later scaled blit build its cache afresh instead of using
    // deleted bitmaps.
    g_cache = {};
    // As in InstallDisplayAdapter, the link goes before the adapter does, so that other threads
    // are not led to an adapter that is being removed.
    ksos_SetAdapterWakeLink(nullptr);
    g_adapter = nullptr;
    g_caps = 0;
    LinkAdapterEvents(nullptr);
    LinkAdapterBitmaps(nullptr, 0);
}
