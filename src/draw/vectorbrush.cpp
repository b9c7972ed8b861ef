// Vector brushes made from paths: the entries read from a script's table, their first rendering
// that fixes the brush's size, and the rendering at any transform that the brush's callback picture
// hands to the geometry commands and the object display.
#include "draw/vectorbrush.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "draw/vector/pathrecords.h"
#include "draw/vector/pathrender.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "gfx/geometry.h"
#include "gfx/kernels/composite.h"
#include "gfx/picture/picture.h"
#include "image/brush.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Position constants (CENTER and friends) lie in this range; they place a path inside the whole
// brush and count as 0 for its extent.
bool IsPositionConstant(int32_t v) { return v <= -50000 && v > -120000; }

// The alpha planes of the renderings are combined by union (plane mode 9).
constexpr int32_t kPlaneAlphaUnion = 9;

void FreeRendering(vectorbrushpathinfo *e) {
    DeleteRGBBitmap(e->rgb);
    DeleteAlphaBitmap(e->alpha);
    e->rgb = e->alpha = nullptr;
}

void FreeEntry(vectorbrushpathinfo *e) {
    FreeRendering(e);
    ksos_FreeMem(e->items);
    FreePathStyle(e->style);
    ksos_FreeMem(e);
}

// A new entry with private copies of the path's items (end marker included) and style.
int CopyPathEntry(const ksidinfo &id, int32_t x, int32_t y, uint32_t colour, vectorbrushpathinfo **out) {
    *out = nullptr;
    patharrayinfo *path = nullptr;
    if (int error = FindPath(&id, &path)) return error;
    auto *e = static_cast<vectorbrushpathinfo *>(ksos_AllocMem(sizeof(vectorbrushpathinfo), 1));
    if (!e) return ERR_MEM;
    e->x = x, e->y = y, e->colour = colour;
    const size_t used = PathUsedBytes(path);
    e->length = used + kPathItemMarkSize;
    e->items = static_cast<uint8_t *>(ksos_AllocMem(e->length, 1)); // zeroed: the end marker
    if (e->items && used) std::memcpy(e->items, path->items, used);
    e->style = path->style ? ClonePathStyle(path->style) : nullptr;
    // The engine that is current now renders the entry for its whole life.
    const vectordriverinfo *engine = GetVectorEngine();
    e->engine = IsInbuiltVectorEngine(engine) ? nullptr : engine;
    if (!e->items || (path->style && !e->style)) {
        FreeEntry(e);
        return ERR_MEM;
    }
    *out = e;
    return 0;
}

// One item of the table at t: a table with "id" and optional "x", "y" and "color".
int ReadTableEntry(vmstateinfo *L, int t, vectorbrushpathinfo **out) {
    if (vm_GetType(L, t) != VMT_TABLE) return ERR_TABEXPECTED3;
    ksidinfo id{};
    int found = 0, x = 0, y = 0;
    unsigned colour = 0;
    GetFieldObjectId(L, t, "id", &id, &found);
    if (!found) {
        SetErrorString("id");
        return ERR_MISSINGFIELD;
    }
    GetFieldInt(L, t, "x", &x, nullptr);
    GetFieldInt(L, t, "y", &y, nullptr);
    GetFieldUInt(L, t, "color", &colour, nullptr);
    return CopyPathEntry(id, x, y, colour, out);
}

// The entries of the argument: a table of items from index 0 up to the first Nil, or one path.
int ReadEntries(vmstateinfo *L, int idx, vectorbrushpathinfo **first) {
    *first = nullptr;
    if (vm_GetType(L, idx) != VMT_TABLE) {
        const ksidinfo id = CheckObjectId(L, idx);
        return CopyPathEntry(id, 0, 0, 0, first);
    }
    vectorbrushpathinfo **tail = first;
    for (int n = 0;; n++) {
        vm_RawGetIndex(L, idx, n);
        const int item = vm_GetTop(L);
        if (vm_GetType(L, item) == VMT_NIL) {
            vm_SetTop(L, -2);
            break;
        }
        const int error = ReadTableEntry(L, item, tail);
        vm_SetTop(L, -2);
        if (error) {
            FreeVectorBrushCache(*first);
            *first = nullptr;
            return error;
        }
        (*tail)->L = L;
        tail = &(*tail)->next;
    }
    return *first ? 0 : ERR_EMPTYTABLE;
}

// Renders one entry's path at the matrix into its own bitmaps, in the entry's colour (its top byte
// the transparency). The first rendering (the identity) also gives the path's own top-left corner.
int RenderEntry(vectorbrushpathinfo *e, const double matrix[4], bool initial) {
    FreeRendering(e);
    pathlistentry one{};
    one.items = e->items;
    one.capacity = int32_t(std::min<size_t>(e->length, INT32_MAX));
    one.style = e->style;
    one.color = e->colour;
    one.engine = e->engine;
    bitmapset set{};
    int32_t x = 0, y = 0, width = 0, height = 0;
    if (int error = RenderPathList(&one, 1, matrix, &set, &x, &y, &width, &height)) return error;
    // Only the RGB bitmap and the alpha plane are kept.
    e->rgb = set.rgb, e->alpha = set.alpha;
    set.rgb = set.alpha = nullptr;
    DeleteBitmapSet(&set);
    e->width = width, e->height = height;
    e->originx = x, e->originy = y;
    if (initial) e->pathx = x, e->pathy = y;
    return 0;
}

// The top-left corner of a width x height box transformed by the matrix.
void TransformedOrigin(const double m[4], double width, double height, double *x, double *y) {
    const double xs[4] = {0, m[0] * width, m[1] * height, m[0] * width + m[1] * height};
    const double ys[4] = {0, m[2] * width, m[3] * height, m[2] * width + m[3] * height};
    *x = *std::min_element(xs, xs + 4);
    *y = *std::min_element(ys, ys + 4);
}

// Fixes the places of the entries and the natural and total sizes from the first rendering.
void PlaceEntries(vectorbrushpathinfo *first) {
    int32_t totalw = 0, totalh = 0;
    for (vectorbrushpathinfo *e = first; e; e = e->next) {
        e->naturalwidth = e->width, e->naturalheight = e->height;
        const int64_t x = IsPositionConstant(e->x) ? 0 : e->x, y = IsPositionConstant(e->y) ? 0 : e->y;
        totalw = int32_t(std::clamp<int64_t>(std::max<int64_t>(totalw, x + e->width), 0, INT32_MAX));
        totalh = int32_t(std::clamp<int64_t>(std::max<int64_t>(totalh, y + e->height), 0, INT32_MAX));
    }
    for (vectorbrushpathinfo *e = first; e; e = e->next) {
        e->placex = ResolveXPosition(e->x, e->naturalwidth, totalw, 0);
        e->placey = ResolveYPosition(e->y, e->naturalheight, totalh, 0);
    }
    first->totalwidth = totalw, first->totalheight = totalh;
}

// Composes one entry's rendering into the output at its place and frees the rendering.
void ComposeEntry(vectorbrushpathinfo *e, const double m[4], double totalx, double totaly, bitmapinfo *rgb,
                  bitmapinfo *alpha, int32_t width, int32_t height) {
    // The path's own corner lands on the entry's place in the brush; the whole brush's transformed
    // box starts at the output's first pixel.
    const double dx = e->placex - e->pathx, dy = e->placey - e->pathy;
    const double fx = e->originx + m[0] * dx + m[1] * dy - totalx;
    const double fy = e->originy + m[2] * dx + m[3] * dy - totaly;
    if (!e->rgb || !std::isfinite(fx) || !std::isfinite(fy) || std::fabs(fx) > 1e9 || std::fabs(fy) > 1e9) {
        FreeRendering(e);
        return;
    }
    int32_t x = int32_t(std::floor(fx + 0.5)), y = int32_t(std::floor(fy + 0.5));
    int32_t sx = 0, sy = 0, w = e->width, h = e->height;
    if (x < 0) sx = -x, w += x, x = 0;
    if (y < 0) sy = -y, h += y, y = 0;
    w = std::min<int32_t>(w, width - x), h = std::min<int32_t>(h, height - y);
    if (w > 0 && h > 0) {
        CompositeBitmapRectSoft(e->rgb, sx, sy, rgb, x, y, w, h, e->alpha, alpha, COMPOSITE_OVERALPHA, 0);
        if (e->alpha)
            CopyPlaneRect(e->alpha, sx, sy, alpha, x, y, w, h, kPlaneAlphaUnion, 0);
        else
            FillPlaneRect(alpha, x, y, w, h, 255);
    }
    FreeRendering(e);
}

int RenderRasters(void *handle, const double matrix[4], bitmapinfo **rgb, bitmapinfo **alpha, int32_t *width,
                  int32_t *height) {
    return RenderVectorBrush(static_cast<vectorbrushpathinfo *>(handle), matrix, rgb, alpha, width, height);
}

void FreeHandle(void *handle) { FreeVectorBrushCache(static_cast<vectorbrushpathinfo *>(handle)); }

} // namespace

void FreeVectorBrushCache(vectorbrushpathinfo *first) {
    while (first) {
        vectorbrushpathinfo *next = first->next;
        FreeEntry(first);
        first = next;
    }
}

int RenderVectorBrush(vectorbrushpathinfo *first, const double m[4], bitmapinfo **rgb, bitmapinfo **alpha,
                      int32_t *width, int32_t *height) {
    *rgb = *alpha = nullptr;
    if (!first) return ERR_WRONGUSAGE;
    for (double v : {m[0], m[1], m[2], m[3]})
        if (!std::isfinite(v)) return ERR_WRONGUSAGE;
    const bool initial = *width == 0 && *height == 0;
    for (vectorbrushpathinfo *e = first; e; e = e->next) {
        if (int error = RenderEntry(e, m, initial)) {
            for (vectorbrushpathinfo *f = first; f; f = f->next) FreeRendering(f);
            return error;
        }
    }
    if (initial) {
        PlaceEntries(first);
        *width = first->totalwidth, *height = first->totalheight;
    }
    int error = CheckBitmapSize(uint32_t(*width), uint32_t(*height), 4) ? ERR_BITMAP : 0;
    if (!error && !(*rgb = CreateRGBBitmap(uint32_t(*width), uint32_t(*height), 0, nullptr)))
        error = ERR_BITMAP;
    if (!error && !(*alpha = CreateAlphaBitmap(uint32_t(*width), uint32_t(*height), 1, nullptr, 0)))
        error = ERR_ALLOCALPHA;
    if (error) {
        DeleteRGBBitmap(*rgb);
        *rgb = nullptr;
        for (vectorbrushpathinfo *f = first; f; f = f->next) FreeRendering(f);
        return error;
    }
    FillRGBRect(*rgb, 0, 0, *width, *height, 0);
    double totalx = 0, totaly = 0;
    TransformedOrigin(m, first->totalwidth, first->totalheight, &totalx, &totaly);
    for (vectorbrushpathinfo *e = first; e; e = e->next)
        ComposeEntry(e, m, totalx, totaly, *rgb, *alpha, *width, *height);
    return 0;
}

int MakeVectorBrushParts(vmstateinfo *L, int idx, brusharrayinfo *parts) {
    vectorbrushpathinfo *first = nullptr;
    if (int error = ReadEntries(L, idx, &first)) return error;
    static const double kIdentity[4] = {1, 0, 0, 1};
    int32_t width = 0, height = 0;
    bitmapinfo *rgb = nullptr, *alpha = nullptr;
    if (int error = RenderVectorBrush(first, kIdentity, &rgb, &alpha, &width, &height)) {
        FreeVectorBrushCache(first);
        return error;
    }
    pictureinfo *picture =
        CreateCallbackPicture(first, nullptr, FreeHandle, nullptr, RenderRasters, width, height, 0, 0);
    if (!picture) {
        DeleteRGBBitmap(rgb);
        DeleteAlphaBitmap(alpha);
        FreeVectorBrushCache(first);
        return ERR_MEM;
    }
    picture->ownshandle = 1;
    parts->rgb = rgb, parts->alpha = alpha;
    parts->picture = picture;
    parts->paths = first;
    parts->kind = 1;
    parts->width = width, parts->height = height, parts->rowlength = width;
    parts->depth = 32;
    parts->transparent = 0xFFFFFFFF;
    return 0;
}
