// The glue that lets the graphics core keep bitmaps in a display adapter's memory: the adapter's
// bitmap operations as the core's hooks, and video bitmaps made from pictures and pixel arrays.
#include "display/videobitmaps.h"

#include "core/plugins/pluginabi.h"
#include "core/plugins/plugincall.h"
#include "display/display.h"
#include "gfx/adapterpixels.h"
#include "gfx/bitmap.h"
#include "gfx/picture/argb.h"

#include <utility>

namespace {

// The adapter whose operations the hooks call and the table handed to the graphics core: set on the
// main thread when the adapter changes.
const plugindescinfo *g_bitmapAdapter;
bitmapadapterinfo g_bitmapHooks;
// Bitmaps the adapter made that are not freed yet, and whether the hooks wait for them to go before
// they are taken away (main thread). Brushes, pictures and anims are freed after the display
// library at shutdown; their bitmaps must still go back to the adapter that made them, never to
// the platform.
size_t g_liveAdapterBitmaps;
bool g_unlinkWhenFreed;

void UnlinkHooks() {
    if (GetBitmapAdapter() == &g_bitmapHooks) SetBitmapAdapter(nullptr);
    g_bitmapAdapter = nullptr;
    g_bitmapHooks = {};
    g_unlinkWhenFreed = false;
}

template <typename T>
T *Counted(T *bitmap) {
    if (bitmap) g_liveAdapterBitmaps++;
    return bitmap;
}
void Uncount() {
    if (g_liveAdapterBitmaps) g_liveAdapterBitmaps--;
    if (g_unlinkWhenFreed && !g_liveAdapterBitmaps) UnlinkHooks();
}

using AllocVideoFn = void *(*)(uint32_t, uint32_t, uint32_t, const plugintaginfo *);
using FreeFn = void (*)(void *);
using ReadVideoFn = void *(*)(void *, const plugintaginfo *);
using AllocBitMapFn = void *(*)(uint32_t, uint32_t, uint32_t, uint32_t, const bitmaptaginfo *);
using LockFn = uintptr_t (*)(void *, uint32_t, adapterlockinfo *, uint32_t);
using UnLockFn = void (*)(uintptr_t);
using AttrFn = uintptr_t (*)(void *, uint32_t, uint32_t);
using BltFn = void (*)(void *, void *, const adapterblitinfo *, uint32_t, uint32_t);
using FillFn = void (*)(void *, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, uint32_t);

// Calls an operation of the adapter; a missing one counts as having returned 0.
template <typename Fn, typename... A>
auto Call(pluginslot slot, A... args) {
    using R = decltype(std::declval<Fn>()(args...));
    if (!slot || !g_bitmapAdapter) return R();
    return CallPluginEntry(g_bitmapAdapter, SlotAs<Fn>(slot), args...);
}

void *HookAllocVideo(uint32_t width, uint32_t height, const void *source, uint32_t *transparent) {
    const auto *request = static_cast<const videobitmaprequestinfo *>(source);
    const uint32_t flags = request ? request->flags : uint32_t{VIDEOBM_VIDEO};
    return Counted(AllocAdapterBitmap(width, height, flags, transparent, request));
}
void HookFreeVideo(void *bitmap) {
    Call<FreeFn>(g_bitmapAdapter->FreeVideoBitMap, bitmap);
    Uncount();
}
void *HookReadVideo(void *bitmap, uint32_t *hasalpha, uint32_t *format) {
    *hasalpha = 0, *format = 0;
    const plugintaginfo tags[] = {{1, 0, uintptr_t(hasalpha)}, {2, 0, uintptr_t(format)}, {0, 0, 0}};
    return Call<ReadVideoFn>(g_bitmapAdapter->ReadVideoPixels, bitmap, tags);
}
void HookFreeVideoPixels(void *pixels) { Call<FreeFn>(g_bitmapAdapter->FreeVideoPixels, pixels); }
void *HookAllocBitMap(uint32_t kind, uint32_t width, uint32_t height, uint32_t clear,
                      const bitmaptaginfo *tags) {
    return Counted(Call<AllocBitMapFn>(g_bitmapAdapter->AllocBitMap, kind, width, height, clear, tags));
}
void HookFreeBitMap(void *bitmap) {
    Call<FreeFn>(g_bitmapAdapter->FreeBitMap, bitmap);
    Uncount();
}
uintptr_t HookLock(void *bitmap, uint32_t readonly, adapterlockinfo *lock, uint32_t zero) {
    return Call<LockFn>(g_bitmapAdapter->LockBitMap, bitmap, readonly, lock, zero);
}
void HookUnLock(uintptr_t lock) { Call<UnLockFn>(g_bitmapAdapter->UnLockBitMap, lock); }
uintptr_t HookAttr(void *bitmap, uint32_t attr, uint32_t zero) {
    return Call<AttrFn>(g_bitmapAdapter->GetBitMapAttr, bitmap, attr, zero);
}

// An ordinary platform bitmap handed to the adapter has its deferred fill written first: the adapter
// reads and writes its pixels directly.
void WritePendingFill(void *raster, bool ordinary) {
    if (ordinary && !(g_bitmapHooks.caps & ADAPTERCAPS_OWNSBITMAPS) && raster)
        ksos_BitMapPixels(static_cast<osbitmapinfo *>(raster));
}

int HookBlt(void *source, void *dest, const adapterblitinfo *request, uint32_t flags, uint32_t zero) {
    WritePendingFill(source, !(flags & ADAPTERBLT_SOURCEVIDEO) && !(flags & ADAPTERBLT_CHUNKY));
    WritePendingFill(dest, flags & ADAPTERBLT_DESTORDINARY);
    Call<BltFn>(g_bitmapAdapter->BltBitMap, source, dest, request, flags, zero);
    return 0;
}
int HookFill(void *bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
             uint32_t flags, uint32_t zero) {
    WritePendingFill(bitmap, flags & ADAPTERFILL_ORDINARY);
    Call<FillFn>(g_bitmapAdapter->RectFill, bitmap, x, y, width, height, colour, flags, zero);
    return 0;
}

// The ARGB pixels of a picture source: its own array for a picture over the caller's pixels, else a
// conversion with its mask or alpha merged in (a video picture is read back first). NULL on failure.
struct pictureargb {
    const uint32_t *pixels = nullptr;
    uint32_t *owned = nullptr;
    uint32_t added = 0; // ADAPTERALLOC_...
    ~pictureargb() {
        if (owned) ksos_FreeMem(owned);
    }
    bool From(const videobitmaprequestinfo *r, uint32_t width, uint32_t height) {
        auto *picture = static_cast<bitmapinfo *>(const_cast<void *>(r->source));
        if (!picture || picture->kind != BITMAP_RGB) return false;
        if (picture->foreign) {
            // Rows of exactly the picture's width: only one of the request's size is handed on as is.
            if (picture->width != width || picture->height != height) return false;
            pixels = static_cast<const uint32_t *>(picture->raster);
            added = ADAPTERALLOC_CALLBACK;
            return true;
        }
        bitmapinfo *rgb = picture, *alpha = r->alpha, *readrgb = nullptr, *readalpha = nullptr;
        if (GetBitmapProperty(picture, BMPROP_VIDEO) && !GetBitmapProperty(picture, BMPROP_INMEMORY)) {
            readrgb = CreateRGBBitmap(picture->width, picture->height, 0, nullptr);
            if (!readrgb || ReadAdapterBitmapPixels(picture, readrgb, int32_t(picture->width),
                                                    int32_t(picture->height), &readalpha) != 0) {
                if (readrgb) DeleteRGBBitmap(readrgb);
                return false;
            }
            rgb = readrgb;
            if (readalpha) alpha = readalpha;
        }
        owned = ConvertBitmapToARGB(rgb, 0, 0, int32_t(rgb->width), int32_t(rgb->height), r->mask, alpha,
                                    nullptr, nullptr, -1, -1);
        if (readrgb) DeleteRGBBitmap(readrgb);
        if (readalpha) DeleteAlphaBitmap(readalpha);
        if (r->mask || alpha) added = ADAPTERALLOC_TRANSPARENT;
        pixels = owned;
        return owned != nullptr;
    }
};

} // namespace

void *AllocAdapterBitmap(uint32_t width, uint32_t height, uint32_t flags, uint32_t *transparent,
                         const videobitmaprequestinfo *request) {
    if (transparent) *transparent = 0;
    if (!g_bitmapAdapter || !g_bitmapAdapter->AllocVideoBitMap) return nullptr;
    plugintaginfo tags[8] = {};
    int n = 0;
    const auto add = [&](uint32_t tag, uint64_t value) { tags[n++] = plugintaginfo{tag, 0, value}; };
    pictureargb picture;
    double matrix[4] = {};
    if (request) {
        if (request->display)
            add(6, uintptr_t(static_cast<const displayarrayinfo *>(request->display)->adapterwindow));
        if (request->raw) {
            add(1, uintptr_t(request->source));
        } else {
            if (!picture.From(request, width, height)) return nullptr;
            add(1, uintptr_t(picture.pixels));
            flags |= picture.added;
        }
        if (request->scale) {
            for (uint32_t i = 0; i < 3; i++) add(2 + i, request->scaling[i]);
        } else if (request->transform) {
            for (int i = 0; i < 4; i++) matrix[i] = request->matrix[i];
            add(2, request->scaling[0]);
            add(3, request->scaling[1]);
            add(5, uintptr_t(matrix));
            add(4, request->scaling[2]);
        }
    }
    add(0, 0);
    void *bitmap = Call<AllocVideoFn>(g_bitmapAdapter->AllocVideoBitMap, width, height, flags,
                                      static_cast<const plugintaginfo *>(tags));
    if (bitmap && transparent && (flags & ADAPTERALLOC_TRANSPARENT)) *transparent = 1;
    return bitmap;
}

void LinkAdapterBitmaps(const plugindescinfo *adapter, uint32_t caps) {
    if (!adapter || !(caps & (ADAPTERCAPS_VIDEOBITMAPS | ADAPTERCAPS_OWNSBITMAPS))) {
        // Bitmaps of the adapter still alive keep its hooks until the last of them is freed.
        if (g_liveAdapterBitmaps && g_bitmapAdapter)
            g_unlinkWhenFreed = true;
        else
            UnlinkHooks();
        return;
    }
    g_bitmapAdapter = adapter;
    g_liveAdapterBitmaps = 0;
    g_unlinkWhenFreed = false;
    bitmapadapterinfo &t = g_bitmapHooks;
    t = {};
    t.caps = caps;
    t.pixelformat = adapter->displaypixelformat;
    t.hookbits = adapter->displayhookflags;
    t.features = adapter->displayfeatures;
    if (caps & ADAPTERCAPS_OWNSBITMAPS) {
        t.AllocBitMap = HookAllocBitMap, t.FreeBitMap = HookFreeBitMap;
        t.LockBitMap = HookLock, t.UnLockBitMap = HookUnLock, t.GetBitMapAttr = HookAttr;
    }
    if (caps & ADAPTERCAPS_VIDEOBITMAPS) {
        t.AllocVideoBitMap = HookAllocVideo, t.FreeVideoBitMap = HookFreeVideo;
        t.ReadVideoPixels = HookReadVideo, t.FreeVideoPixels = HookFreeVideoPixels;
    }
    if (adapter->BltBitMap) t.BltBitMap = HookBlt;
    if (adapter->RectFill) t.RectFill = HookFill;
    SetBitmapAdapter(&t);
}
