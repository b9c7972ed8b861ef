// Picture and brush services for plugins over the picture loader, the brush store and the savers.
// They never raise: failures answer NULL or 0 as the slots' functions do.
#include "image/brushplugin.h"

#include "core/plugins/pluginapi.h"
#include "gfx/picture/argb.h"
#include "gfx/picture/loader.h"
#include "gfx/picture/save.h"
#include "image/brush.h"
#include "platform/os/ksos.h"
#include "vm/vm.h"

#include <cstring>
#include <new>

namespace {

// The record of api_LockBrush (96 bytes).
struct pluginbrushlockinfo {
    void *pixels; // colour pixels
    uint32_t rowlength;
    uint32_t pad0;
    void *alpha; // alpha plane of a colour brush without mask
    uint32_t alphabytesperrow;
    uint32_t pad1;
    void *mask; // mask plane of a colour brush
    uint32_t maskbytesperrow;
    uint32_t pixelformat; // 14 for a palette brush
    uint32_t bytesperpixel;
    uint32_t width, height;
    uint32_t pad2;
    void *pens; // pens of a palette brush
    uint32_t penbytesperrow;
    uint32_t pad3;
    uint32_t *palette;
    uint32_t transparentpen;
    uint32_t extra; // tag 3: the brush's transparent value
};
static_assert(sizeof(pluginbrushlockinfo) == 96 && offsetof(pluginbrushlockinfo, alpha) == 16 &&
              offsetof(pluginbrushlockinfo, mask) == 32 && offsetof(pluginbrushlockinfo, pixelformat) == 44 &&
              offsetof(pluginbrushlockinfo, width) == 52 && offsetof(pluginbrushlockinfo, pens) == 64 &&
              offsetof(pluginbrushlockinfo, palette) == 80 &&
              offsetof(pluginbrushlockinfo, transparentpen) == 88);

// What a lock holds until api_UnLockBrush releases it.
struct brushlockhold {
    bitmaplockinfo rgb;
    uintptr_t plane = 0; // mask, alpha or pens
};

uint64_t TagValue(const plugintaginfo *tags, uint32_t tag, uint64_t fallback) {
    for (const plugintaginfo *t = tags; t && t->tag; t++)
        if (t->tag == tag) return t->value;
    return fallback;
}

bool HasTag(const plugintaginfo *tags, uint32_t tag) {
    for (const plugintaginfo *t = tags; t && t->tag; t++)
        if (t->tag == tag) return true;
    return false;
}

brusharrayinfo *PluginFindBrush(const ksidinfo *id) {
    vmstateinfo *L = vm_GetCurrentState();
    brusharrayinfo *brush = nullptr;
    if (!id || !L || FindBrush(L, id, &brush, FINDBRUSH_NOVECTOR) != 0) return nullptr;
    return brush;
}

// 1 and the size and format of the file's picture, or 0.
int PluginGetImageInfo(const char *name, int32_t *width, int32_t *height, int32_t *format) {
    if (!name) return 0;
    uint32_t f = IMGFMT_UNKNOWN, w = 0, h = 0, depth = 0, alpha = 0, transparency = 0;
    int32_t vector = 0;
    if (!ProbePicture(name, "inbuilt", nullptr, &vector, &f, &w, &h, &depth, &alpha, &transparency)) return 0;
    if (width) *width = int32_t(w);
    if (height) *height = int32_t(h);
    if (format) *format = int32_t(f);
    return 1;
}

// Tags: 1 keep the pixels as the loader gives them (else red and blue are exchanged and a picture
// without alpha becomes opaque), 2 a pointer to the scale factor (above 0), 3 and 4 the requested
// width and height, 5 the loader list (default "inbuilt").
pictureinfo *PluginLoadImage(const char *name, const plugintaginfo *tags, int32_t *width, int32_t *height,
                             int32_t *alpha) {
    if (!name) return nullptr;
    double scale = 1.0;
    if (const auto *s = reinterpret_cast<const double *>(uintptr_t(TagValue(tags, 2, 0)))) scale = *s;
    if (!(scale > 0)) return nullptr;
    auto *request = new (std::nothrow) pictureloadinfo();
    if (!request) return nullptr;
    request->loader = reinterpret_cast<const char *>(uintptr_t(TagValue(tags, 5, 0)));
    if (!request->loader) request->loader = "inbuilt";
    request->transparentout = -1;
    request->scale = scale;
    request->width = int32_t(TagValue(tags, 3, 0));
    request->height = int32_t(TagValue(tags, 4, 0));
    request->flags = LOADF_ALPHAOPTIONAL;
    pictureinfo *picture = nullptr;
    int32_t w = 0, h = 0, rowlength = 0, vector = 0;
    const int error = LoadPicture(name, request, &picture, &w, &h, &rowlength, &vector);
    const bool hasalpha = request->alpha != 0;
    delete request;
    uint32_t *pixels = error == 0 && picture ? GetPicturePixels(picture) : nullptr;
    if (!pixels) {
        ReleasePicture(picture);
        return nullptr;
    }
    if (!HasTag(tags, 1)) {
        for (int32_t y = 0; y < h; y++) {
            uint32_t *row = pixels + int64_t(y) * rowlength;
            for (int32_t x = 0; x < w; x++) {
                const uint32_t p = row[x];
                const uint32_t a = hasalpha ? (p & 0xFF000000u) : 0xFF000000u;
                row[x] = a | ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
            }
        }
    }
    if (width) *width = w;
    if (height) *height = h;
    if (alpha) *alpha = hasalpha ? 1 : 0;
    return picture;
}

// Tags: 1 read-only, 2 admits brushes of palette pixels only, 3 also stores the brush's transparent
// value at offset 92.
void *PluginLockBrush(const ksidinfo *id, const plugintaginfo *tags, pluginbrushlockinfo *record) {
    brusharrayinfo *brush = PluginFindBrush(id);
    if (!brush || !record) return nullptr;
    const bool palette = brush->pens != nullptr && brush->rgb == nullptr;
    if (palette && !HasTag(tags, 2)) return nullptr;
    const int forwriting = HasTag(tags, 1) ? 0 : 1;
    auto *hold = new (std::nothrow) brushlockhold();
    if (!hold) return nullptr;
    memset(record, 0, sizeof *record);
    record->width = uint32_t(brush->width);
    record->height = uint32_t(brush->height);
    if (palette) {
        uint8_t *pens = nullptr;
        uint32_t bytesperrow = 0;
        hold->plane = LockPlanePixels(brush->pens, &pens, &bytesperrow, forwriting);
        if (!hold->plane) {
            delete hold;
            return nullptr;
        }
        record->pens = pens;
        record->penbytesperrow = bytesperrow;
        record->palette = brush->palette;
        record->transparentpen = brush->transparent;
        record->pixelformat = PIXFMT_PLANE8;
        record->bytesperpixel = 1;
    } else {
        if (!LockBitmapPixels(brush->rgb, forwriting ? 0u : uint32_t(LOCKF_READONLY), &hold->rgb)) {
            delete hold;
            return nullptr;
        }
        record->pixels = hold->rgb.pixels;
        record->rowlength = hold->rgb.rowlength;
        record->pixelformat = hold->rgb.pixelformat;
        record->bytesperpixel = hold->rgb.bytesperpixel;
        bitmapinfo *plane = brush->mask ? brush->mask : brush->alpha;
        if (plane) {
            uint8_t *pixels = nullptr;
            uint32_t bytesperrow = 0;
            hold->plane = LockPlanePixels(plane, &pixels, &bytesperrow, forwriting);
            if (!hold->plane) {
                UnlockBitmapPixels(&hold->rgb);
                delete hold;
                return nullptr;
            }
            if (brush->mask) {
                record->mask = pixels;
                record->maskbytesperrow = bytesperrow;
            } else {
                record->alpha = pixels;
                record->alphabytesperrow = bytesperrow;
            }
        }
    }
    if (HasTag(tags, 3)) record->extra = brush->transparent;
    return hold;
}

void PluginUnLockBrush(void *lock) {
    auto *hold = static_cast<brushlockhold *>(lock);
    if (!hold) return;
    if (hold->rgb.locked) UnlockBitmapPixels(&hold->rgb);
    if (hold->plane) UnlockPlanePixels(hold->plane);
    delete hold;
}

// A new ARGB array of the brush with its mask or alpha merged in; tags 1, 2 and 3 receive the
// width, the height and whether the brush has neither mask nor alpha.
uint32_t *PluginGetBrushARGB(const ksidinfo *id, const plugintaginfo *tags) {
    brusharrayinfo *brush = PluginFindBrush(id);
    if (!brush) return nullptr;
    uint32_t *argb =
        ConvertBitmapToARGB(brush->rgb, 0, 0, brush->width, brush->height, brush->mask, brush->alpha,
                            brush->pens, brush->palette, brush->pens ? int32_t(brush->transparent) : -1, -1);
    if (!argb) return nullptr;
    for (const plugintaginfo *t = tags; t && t->tag; t++) {
        auto *out = reinterpret_cast<int32_t *>(uintptr_t(t->value));
        if (!out) continue;
        if (t->tag == 1) *out = brush->width;
        if (t->tag == 2) *out = brush->height;
        if (t->tag == 3) *out = brush->mask == nullptr && brush->alpha == nullptr ? 1 : 0;
    }
    return argb;
}

void PluginFreeARGB(uint32_t *argb) { ksos_FreeMem(argb); }

// Saves width x height ARGB pixels in the format. Tags: 1 quality (default 90), 2 depth (default
// 32: alpha is saved), 3 a palette, 4 the transparent pen (default -1). 1 or 0.
int PluginSaveImage(const char *file, const uint32_t *pixels, int32_t width, int32_t height, uint32_t format,
                    uint32_t, const plugintaginfo *tags) {
    if (!file || !pixels || width <= 0 || height <= 0) return 0;
    const int32_t quality = int32_t(TagValue(tags, 1, 90));
    const uint32_t depth = uint32_t(TagValue(tags, 2, 32));
    const int32_t pen = int32_t(TagValue(tags, 4, uint64_t(int64_t(-1))));
    return SavePictureFormat(format, pixels, width, height, file, pen, nullptr, nullptr,
                             depth == 32 ? 32 : 24, depth == 32 ? 1 : 0, quality) == 0
               ? 1
               : 0;
}

// The display adapter's own bitmap behind a brush: its RGB bitmap when that is a video bitmap the
// adapter keeps (not one held in memory for want of video bitmaps), else NULL.
void *AdapterBitmapOf(const brusharrayinfo *b) {
    if (!b->rgb || !GetBitmapProperty(b->rgb, BMPROP_VIDEO) || GetBitmapProperty(b->rgb, BMPROP_INMEMORY))
        return nullptr;
    return reinterpret_cast<void *>(GetBitmapProperty(b->rgb, BMPROP_RASTER));
}

// With an adapter bitmap: the brush whose RGB bitmap it is, its identifier written into *id, and
// the bitmap; without one: the adapter bitmap of the brush *id names. Free-pending brushes are
// left out; NULL when no brush answers.
void *PluginGetBrushAdapterBitmap(ksidinfo *id, void *adapterbitmap) {
    if (!id) return nullptr;
    for (brusharrayinfo *b = *BrushListHead(); b; b = b->next) {
        if (b->shown.freepending) continue;
        void *own = AdapterBitmapOf(b);
        if (adapterbitmap) {
            if (!own || own != adapterbitmap) continue;
            *id = b->header.id;
            return own;
        }
        if (SameObjectId(b->header.id, *id)) return own;
    }
    return nullptr;
}

} // namespace

void FillBrushPluginSlots(bool on) {
    using G = plugingfxbase;
    static const pluginslotfill<G> kFills[] = {
        {&G::api_GetImageInfo, PluginSlot(PluginGetImageInfo)},
        {&G::api_LoadImage, PluginSlot(PluginLoadImage)},
        {&G::api_LockBrush, PluginSlot(PluginLockBrush)},
        {&G::api_UnLockBrush, PluginSlot(PluginUnLockBrush)},
        {&G::api_GetBrushARGB, PluginSlot(PluginGetBrushARGB)},
        {&G::api_FreeARGB, PluginSlot(PluginFreeARGB)},
        {&G::api_SaveImage, PluginSlot(PluginSaveImage)},
        {&G::api_GetBrushAdapterBitmap, PluginSlot(PluginGetBrushAdapterBitmap)},
    };
    FillPluginSlots(GetPluginGfxBase(), GetPluginApiDefaults()->gfxbase, kFills, on);
}
