// The brush library's geometry commands. The graphics core builds the new bitmaps; a failure leaves
// the brush as it was. A vector brush is not resampled: its picture renders it again at the new
// transform, and the brush is marked scaled.
#include "image/brushgeometrylib.h"

#include "gfx/effects/trimbounds.h"
#include "gfx/geometry.h"
#include "gfx/picture/picture.h"
#include "gfx/scalebitmap.h"
#include "gfx/transformbitmap.h"
#include "image/brushframe.h"
#include "vm/vm_errcodes.h"

#include <cmath>

namespace brushcommands {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;
// Geometry changes every brush, hardware brushes included.
constexpr uint32_t kFindToReshape = FINDBRUSH_MODIFY | FINDBRUSH_HARDWARE;
// Cropping and trimming refuse vector and hardware brushes.
constexpr uint32_t kFindToCut = FINDBRUSH_MODIFY | FINDBRUSH_NOVECTOR;

// A size read as a number or a percentage of the current side, as a 64-bit value: ERR_WRONGUSAGE for
// NaN, ERR_MEM past any bitmap side (KEEPASPRAT passes), ERR_BADDIMENSIONS below 1.
int ReadSize(vmstateinfo *L, int idx, int32_t current, int32_t *out) {
    const double v = std::trunc(GetNumberOrPercent(L, idx, double(current), 1, nullptr));
    if (std::isnan(v)) return ERR_WRONGUSAGE;
    if (v < 1) return ERR_BADDIMENSIONS;
    if (v > kMaxBitmapSide && v != kKeepAspectRatio) return ERR_MEM;
    *out = int32_t(v);
    return 0;
}

// The rectangle of the brush's planes as the brush's new bitmaps.
int CutBrush(brusharrayinfo *b, int32_t x, int32_t y, int32_t width, int32_t height) {
    const bitmapset source{b->rgb, b->mask, b->alpha, b->pens, nullptr};
    bitmapset made{};
    if (int error = CopyBitmapRegion(&source, x, y, width, height, &made)) return error;
    ReplaceBrushBitmaps(b, made, width, height);
    return 0;
}

bool IsVectorBrush(const brusharrayinfo *b) { return b->kind == 1 && b->picture; }

// A vector brush rendered anew by its picture at the matrix, which maps the brush's current size
// onto width x height; the rendering replaces its rasters and it is marked scaled.
int RenderVectorBrushAt(brusharrayinfo *b, const matrix2dinfo &m, int32_t width, int32_t height) {
    int32_t pw = 0, ph = 0;
    GetPictureSize(b->picture, &pw, &ph);
    if (pw < 1 || ph < 1) pw = b->width, ph = b->height;
    // The picture's own size is the unit: the brush may already be scaled.
    const double sx = double(b->width) / pw, sy = double(b->height) / ph;
    const double matrix[4] = {m.a * sx, m.b * sy, m.c * sx, m.d * sy};
    bitmapset made{};
    if (int error = TransformPicture(b->picture, matrix, 0, 0, width, height, -1, nullptr, &made.rgb,
                                     &made.mask, &made.alpha, nullptr))
        return error;
    if (!made.rgb) return ERR_TFIMAGE;
    ReplaceBrushBitmaps(b, made, width, height);
    b->depth = made.mask || made.alpha ? 32 : 24;
    b->scaled = 1;
    return 0;
}

int TransformBrushWorker(vmstateinfo *L, const ksidinfo &id, const matrix2dinfo &m, int32_t smooth) {
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &id, &b, kFindToReshape)) return error;
    if (IsVectorBrush(b)) {
        int32_t x = 0, y = 0, width = 0, height = 0;
        GetTransformedBounds(0, 0, b->width, b->height, &m, &x, &y, &width, &height, 0, 0);
        if (width < 1 || height < 1 || CheckBitmapSize(uint32_t(width), uint32_t(height), 4)) return ERR_MEM;
        return RenderVectorBrushAt(b, m, width, height);
    }
    const int32_t fill = b->pens && b->transparent != kNone ? int32_t(b->transparent) : -1;
    bitmapset made{};
    int32_t width = 0, height = 0;
    if (int error = TransformBitmapSet(b->rgb, b->mask, b->alpha, b->pens, 0, 0, b->width, b->height, &m,
                                       smooth, fill, b->display, &made.rgb, &made.mask, &made.alpha,
                                       &made.chunky, &width, &height))
        return error;
    ReplaceBrushBitmaps(b, made, width, height);
    if (!b->pens) b->depth = b->mask || b->alpha ? 32 : 24;
    return 0;
}

} // namespace

int ScaleBrush(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int smooth = OptArgInt(L, 4, 0);
    brusharrayinfo *b = nullptr;
    // The lock and layer steps come before the size is compared.
    if (int error = FindBrushToChange(L, id, kFindToReshape, &b)) return error;
    int32_t width = 0, height = 0;
    if (int error = ReadSize(L, 2, b->width, &width)) return error;
    if (int error = ReadSize(L, 3, b->height, &height)) return error;
    if (int error = ResolveKeepAspectSize(b->width, b->height, &width, &height)) return error;
    if (CheckBitmapSize(uint32_t(width), uint32_t(height), 4)) return ERR_MEM;
    if (width == b->width && height == b->height) return 0;
    if (IsVectorBrush(b)) {
        const matrix2dinfo m{double(width) / b->width, 0, 0, double(height) / b->height};
        return RenderVectorBrushAt(b, m, width, height);
    }
    bitmapset made{};
    if (int error = ScaleBitmapSet(b->rgb, b->mask, b->alpha, b->pens, 0, 0, b->width, b->height, width,
                                   height, smooth, &made))
        return error;
    ReplaceBrushBitmaps(b, made, width, height);
    return 0;
}

int RotateBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 5, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    double angle = 0, sx = 1, sy = 1;
    if (int error = ReadFiniteArg(L, 2, 0.0, &angle)) return error;
    if (int error = ReadFiniteArg(L, 3, 1.0, &sx)) return error;
    if (int error = ReadFiniteArg(L, 4, 1.0, &sy)) return error;
    const int32_t smooth = OptArgInt(L, 5, 0);
    if (sx == 0 || sy == 0) return ERR_WRONGUSAGE;
    if (int error = CheckActiveBrush(&id)) return error;
    matrix2dinfo m{};
    InitTransformMatrix(&m, 0, 0, 0, 0, sx, sy, angle);
    return TransformBrushWorker(L, id, m, smooth);
}

int TransformBrush(vmstateinfo *L) {
    CheckArgs(L, 5, 6, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    matrix2dinfo m{};
    double *values[4] = {&m.a, &m.b, &m.c, &m.d};
    for (int i = 0; i < 4; i++)
        if (int error = ReadFiniteArg(L, 2 + i, 0.0, values[i])) return error;
    const int32_t smooth = OptArgInt(L, 6, 0);
    if (m.a == 0 || m.d == 0) return ERR_WRONGUSAGE;
    if (int error = CheckActiveBrush(&id)) return error;
    return TransformBrushWorker(L, id, m, smooth);
}

int CropBrush(vmstateinfo *L) {
    CheckArgs(L, 5, 5, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    int32_t x = ArgInt(L, 2), y = ArgInt(L, 3);
    int32_t width = ArgInt(L, 4), height = ArgInt(L, 5);
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    brusharrayinfo *b = nullptr;
    if (int error = FindBrushToChange(L, id, kFindToCut, &b)) return error;
    x = ResolveXPosition(x, width, b->width, 0.0);
    y = ResolveYPosition(y, height, b->height, 0.0);
    if (x < 0 || y < 0) return ERR_NEGCOORDS;
    if (x >= b->width || y >= b->height) return ERR_COORDSRANGE;
    if (int64_t(x) + width > b->width) width = b->width - x;
    if (int64_t(y) + height > b->height) height = b->height - y;
    return CutBrush(b, x, y, width, height);
}

int TrimBrush(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    brusharrayinfo *b = nullptr;
    if (int error = FindBrushToChange(L, id, kFindToCut, &b)) return error;
    trimrect box{0, 0, b->width, b->height};
    if (!b->pens || b->transparent != kNone) {
        const int32_t key = b->pens ? int32_t(b->transparent) : -1;
        const int found =
            GetTrimBounds(b->mask, b->pens ? b->pens : b->alpha, b->width, b->height, key, &box);
        if (found == ERR_LOCKBMAP) return ERR_LOCKBMAP;
        if (found != 1) return ERR_TRANSBRUSH;
        if (box.width != b->width || box.height != b->height)
            if (int error = CutBrush(b, box.x, box.y, box.width, box.height)) return error;
    }
    vm_PushNumber(L, box.x);
    vm_PushNumber(L, box.y);
    return 2;
}

} // namespace brushcommands
