// The built-in vector engine and the analytic shape rasteriser.
#include "draw/vector/inbuiltvector.h"

#include "core/objecttypes.h"
#include "draw/vector/outlinebuilder.h"
#include "gfx/bitmap.h"
#include "text/fonts/freetypefont.h"
#include "vm/vm_errcodes.h"

#include FT_BBOX_H
#include FT_STROKER_H

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Turns paths and simple shapes into FreeType outlines and either measures them or renders them as
// 8-bit coverage. Path requests take one route: build the outline from the items, apply the 2x2
// matrix, then read its box or render it, so that measuring and drawing work on the same geometry.
// Shapes take a similar route with their own outline, and one call serves both purposes: without a
// plane it reports the plane's size, with a plane it fills it. The shared state is the pointer to
// the engine in use, which starts at the table below and can be replaced by a table filled from a
// plugin.
const vectordriverinfo kInbuilt = {
    GetPathExtentsInbuilt,
    DrawPathInbuilt,
    TranslatePathInbuilt,
    GetCurrentPointInbuilt,
    CreateVectorFontInbuilt,
    FreeVectorFontInbuilt,
    OpenFontInbuilt,
    CloseFontInbuilt,
    0,
    VECTORFLAG_ONEOFFSET,
    "inbuilt",
};
// Not null at any time: SetVectorEngine puts the built-in table in place of a null. The pointer is
// borrowed, so an engine's table has to outlive its use here.
const vectordriverinfo *g_vectorEngine = &kInbuilt; // main thread

// Renders the outline into a plane of 8-bit coverage whose first row is the outline's y = 0.
bool RenderOutline(FT_Library library, FT_Outline *outline, uint8_t *plane, int32_t bytesperrow,
                   uint32_t width, uint32_t height, bool antialias) {
    // An empty plane counts as success, because there is no pixel to write.
    if (width == 0 || height == 0) return true;
    FT_Bitmap bm{};
    bm.rows = height;
    bm.width = width;
    if (antialias) {
        // The negative pitch makes FreeType put y = 0 into the first row in memory and let y grow
        // with the rows. A positive pitch would turn the picture upside down. FreeType writes just
        // the covered pixels here, so the plane has to arrive zeroed.
        bm.pitch = -bytesperrow;
        bm.buffer = plane;
        bm.pixel_mode = FT_PIXEL_MODE_GRAY;
        bm.num_grays = 256;
        return FT_Outline_Get_Bitmap(library, outline, &bm) == 0;
    }
    // Rows of one bit per pixel, rounded up to an even number of bytes: width 16 gives 31 >> 3 =
    // 3, cut to 2, and width 17 gives 4.
    int32_t monobpr = static_cast<int32_t>(((width + 15) >> 3) & ~1u);
    std::vector<uint8_t> mono;
    // A failed allocation becomes a plain false, so no exception leaves the drawing call.
    try {
        mono.assign(static_cast<size_t>(monobpr) * height, 0);
    } catch (...) {
        return false;
    }
    bm.pitch = -monobpr;
    bm.buffer = mono.data();
    bm.pixel_mode = FT_PIXEL_MODE_MONO;
    bm.num_grays = 2;
    if (FT_Outline_Get_Bitmap(library, outline, &bm)) return false;
    // Expands the bits to the 0 and 255 of a coverage plane, the highest bit of a byte being its
    // leftmost pixel: x = 9 tests 0x40 in the second byte. Unlike the antialiased path this writes
    // the uncovered pixels too.
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t *src = mono.data() + static_cast<size_t>(y) * monobpr;
        uint8_t *dst = plane + static_cast<size_t>(y) * bytesperrow;
        for (uint32_t x = 0; x < width; x++) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
    return true;
}

// Moves the outline by whole pixels so that its box starts in the first pixel row and column: the
// plane lies tight against the box's top-left pixel and the path keeps its place within the pixel,
// as the measured pixel box (floor of the top-left) expects.
void MoveToOrigin(FT_Outline *outline) {
    FT_BBox box;
    if (FT_Outline_Get_BBox(outline, &box)) return;
    // Clearing the low six bits rounds down to a whole pixel, for negative values too: xMin = 100
    // moves by -64 and leaves 36/64 of a pixel, xMin = -10 moves by +64 and leaves 54/64.
    FT_Outline_Translate(outline, -(box.xMin & ~FT_Pos{63}), -(box.yMin & ~FT_Pos{63}));
}

} // namespace

const vectordriverinfo *GetVectorEngine(void) { return g_vectorEngine; }
const vectordriverinfo *GetInbuiltVectorEngine(void) { return &kInbuilt; }
void SetVectorEngine(const vectordriverinfo *engine) { g_vectorEngine = engine ? engine : &kInbuilt; }

// A plugin's table can be filled completely and still fail this test, since
// FillVectorEngineFromPlugin copies the call kind without judging it.
bool IsVectorEngineCallable(const vectordriverinfo *engine) {
    return engine && engine->callkind != PLUGIN_CALLKIND_FOREIGN;
}

bool FillVectorEngineFromPlugin(const plugindescinfo *plugin, vectordriverinfo *out) {
    if (!plugin || !(plugin->capabilities & PLUGINCAPS_VECTOR)) return false;
    // The order of the slots is the order of the casts further down, so both have to change
    // together.
    const pluginslot slots[8] = {plugin->GetPathExtents,  plugin->DrawPath,         plugin->TranslatePath,
                                 plugin->GetCurrentPoint, plugin->CreateVectorFont, plugin->FreeVectorFont,
                                 plugin->OpenFont,        plugin->CloseFont};
    // One empty slot refuses the whole plugin before the output is touched, so a table is filled
    // completely or not at all.
    for (pluginslot s : slots)
        if (!s) return false;
    std::memset(out, 0, sizeof *out);
    out->GetPathExtents = reinterpret_cast<vectorgetextentsfunc>(slots[0]);
    out->DrawPath = reinterpret_cast<vectordrawfunc>(slots[1]);
    out->TranslatePath = reinterpret_cast<vectortranslatefunc>(slots[2]);
    out->GetCurrentPoint = reinterpret_cast<vectorcurrentpointfunc>(slots[3]);
    out->CreateVectorFont = reinterpret_cast<vectorcreatefontfunc>(slots[4]);
    out->FreeVectorFont = reinterpret_cast<vectorfreefontfunc>(slots[5]);
    out->OpenFont = reinterpret_cast<vectoropenfontfunc>(slots[6]);
    out->CloseFont = reinterpret_cast<vectorclosefontfunc>(slots[7]);
    out->callkind = plugin->callkind;
    out->flags = plugin->extensions[5]; // the flag word of the vector capability (bit 5)
    out->name = plugin->name;
    return true;
}

// Reports failure just by leaving x1 to y2 as they came in, so the caller has to preset them to
// recognise it.
void GetPathExtentsInbuilt(vectorextentsinfo *rq) {
    FT_Library library = GetFreeTypeLibrary();
    ftoutline o;
    if (BuildPathOutline(library, rq->items, rq->style, rq->linewidth, rq->fill != 0, rq->originx,
                         rq->originy, &o, nullptr, nullptr) != 0)
        return;
    if (!TransformOutline(&o.outline, rq->matrix)) return;
    FT_BBox box;
    // This is the exact box of the curves, not of their control points, in 1/64 pixels: 100
    // becomes 1.5625.
    if (FT_Outline_Get_BBox(&o.outline, &box)) return;
    rq->x1 = box.xMin / 64.0, rq->y1 = box.yMin / 64.0;
    rq->x2 = box.xMax / 64.0, rq->y2 = box.yMax / 64.0;
}

int DrawPathInbuilt(vectordrawinfo *rq) {
    FT_Library library = GetFreeTypeLibrary();
    // A row has to hold at least the width in bytes. The sign is tested first because the
    // comparison is unsigned and would take a negative stride for a huge one.
    if (!rq->plane || rq->bytesperrow < 0 || static_cast<uint32_t>(rq->bytesperrow) < rq->width) return 0;
    ftoutline o;
    // The second origin is subtracted from the coordinates while the outline is built, thus before
    // the matrix acts on them.
    if (BuildPathOutline(library, rq->items, rq->style, rq->linewidth, rq->fill != 0, -rq->secondx,
                         -rq->secondy, &o, nullptr, nullptr) != 0)
        return 0;
    if (!TransformOutline(&o.outline, rq->matrix)) return 0;
    // This has to follow the transform, which moves the box; aligned earlier, the outline could
    // lie partly outside the plane.
    MoveToOrigin(&o.outline);
    bool aa = rq->style ? rq->style->antialias != 0 : true;
    // Success is 1 here, the reverse of BuildPathOutline, where 0 means success.
    return RenderOutline(library, &o.outline, rq->plane, rq->bytesperrow, rq->width, rq->height, aa) ? 1 : 0;
}

void TranslatePathInbuilt(vectortranslateinfo *rq) { TranslatePathItems(rq->items, rq->dx, rq->dy); }

void GetCurrentPointInbuilt(const uint8_t *items, vectorstyleinfo *style, double *x, double *y) {
    ftoutline o;
    double cx, cy;
    // Builds a fill although just the end point is wanted, which spares the stroker and makes the
    // line width irrelevant. On failure x and y keep the caller's values.
    if (BuildPathOutline(GetFreeTypeLibrary(), items, style, 0, true, 0, 0, &o, &cx, &cy) != 0) return;
    if (x) *x = cx;
    if (y) *y = cy;
}

// The vector font is the face itself, so freeing it has nothing to release; the face ends with
// CloseFontInbuilt.
void *CreateVectorFontInbuilt(void *face) { return face; }
void FreeVectorFontInbuilt(void *) {}

void *OpenFontInbuilt(const void *data, size_t size) {
    FT_Library library = GetFreeTypeLibrary();
    FT_Face face = nullptr;
    if (!library || !data || size > static_cast<size_t>(LONG_MAX)) return nullptr;
    // FreeType reads from the caller's memory for as long as the face lives, so the data has to
    // stay in place until CloseFontInbuilt. The size test above keeps the cast to FT_Long from
    // overflowing.
    if (FT_New_Memory_Face(library, static_cast<const FT_Byte *>(data), static_cast<FT_Long>(size), 0, &face))
        return nullptr;
    return face;
}

void CloseFontInbuilt(void *face) {
    if (face) FT_Done_Face(static_cast<FT_Face>(face));
}

namespace {

// The shape's outline: box or arc with the grow, transformed; stroked with round caps and joins
// after the transform (so a stroke keeps its width), filled before (so a fill is transformed).
// 0, ERR_WRONGUSAGE, or -1 when FreeType failed.
int BuildShapeOutline(FT_Library library, const shapeoutlineinfo *rq, int32_t start, int32_t end,
                      bool clockwise, ftoutline *out) {
    double g = rq->grow;
    contourbuilder b;
    if (rq->type == KS_TYPE_BOX) {
        static const int32_t kSquare[4] = {0, 0, 0, 0};
        AddRoundedBoxPath(&b, rq->corners ? rq->corners : kSquare, nullptr, nullptr, 0, 0, rq->width + 2 * g,
                          rq->height + 2 * g);
    } else {
        // The centre is at (rx, ry), so the whole ellipse spans 0 to twice the radii and starts at
        // the origin like the box does.
        double rx = rq->rx + g, ry = rq->ry + g;
        bool begin = true;
        AddArcPath(&b, false, clockwise, &begin, nullptr, nullptr, nullptr, nullptr, rx, ry, rx, ry, start,
                   end);
    }
    b.Finish(false);
    // Points that could not be represented were merely noted while the path was built; this is
    // where they become an error.
    if (b.Failed()) return ERR_WRONGUSAGE;
    if (rq->fill) {
        if (!MakeFillOutline(library, b, false, out)) return -1;
        return TransformOutline(&out->outline, rq->matrix) ? 0 : ERR_WRONGUSAGE;
    }
    ftoutline fill;
    if (!MakeFillOutline(library, b, false, &fill)) return -1;
    if (!TransformOutline(&fill.outline, rq->matrix)) return ERR_WRONGUSAGE;
    contourbuilder transformed;
    // The stroker's helper takes a contour builder, so the transformed points are read back into
    // one, each contour closed.
    transformed.AddOutline(&fill.outline);
    return MakeStrokeOutline(library, transformed, false, rq->linewidth, CAPROUND, JOINROUND, 0, out) ? 0
                                                                                                      : -1;
}

} // namespace

int RasterizeShapeOutline(shapeoutlineinfo *rq) {
    FT_Library library = GetFreeTypeLibrary();
    if (!library) return 0;
    bool arc = rq->type == KS_TYPE_ARC;
    // The sums are 64-bit so that a large radius plus the grow cannot overflow. This exit also
    // leaves planewidth and planeheight as they were, so a measuring caller has to preset them.
    if (rq->type != KS_TYPE_BOX) {
        // A zero radius is a degenerate shape: nothing to draw.
        if (int64_t{rq->rx} + rq->grow <= 0 || int64_t{rq->ry} + rq->grow <= 0) return 0;
    }
    if (arc) {
        bool cw = rq->clockwise != 0;
        // Swapping both the ends and the direction describes the same slice: clockwise 90 to 0
        // becomes counter-clockwise 0 to 90, and either way 270 degrees are swept.
        if ((cw && rq->startangle > rq->endangle) || (!cw && rq->startangle < rq->endangle)) {
            std::swap(rq->startangle, rq->endangle);
            rq->clockwise = cw ? 0 : 1;
        }
    }
    bool partial = arc && !(rq->startangle == 0 && rq->endangle == 360);
    FT_Pos offx = 0, offy = 0;
    FT_BBox full{};
    if (partial) {
        // The whole ellipse sets the offset and the plane, so the slice sits where it lies in it.
        ftoutline whole;
        int err = BuildShapeOutline(library, rq, 0, 360, true, &whole);
        if (err) return err > 0 ? err : 0;
        FT_Outline_Get_BBox(&whole.outline, &full);
        offx = -full.xMin, offy = -full.yMin;
    }
    ftoutline o;
    // Circles and ellipses take their angles from the request as well. Exactly 0 and 360 give a
    // bare closed curve; other values add the lines to the centre.
    int err = BuildShapeOutline(library, rq, rq->startangle, rq->endangle, rq->clockwise != 0, &o);
    if (err) return err > 0 ? err : 0;
    FT_BBox box{};
    if (FT_Outline_Get_BBox(&o.outline, &box)) return 0;
    // The shift takes away the fraction of a pixel too, so the shape starts exactly at 0, unlike a
    // path in MoveToOrigin.
    if (!partial) offx = -box.xMin, offy = -box.yMin, full = box;
    FT_Outline_Translate(&o.outline, offx, offy);
    if (!rq->pixels) {
        // Right edge rounded up minus left edge rounded down: 32 to 160 gives 3 - 0 = 3 columns,
        // though the shifted outline needs 2. The result can be a column too wide but not too
        // narrow.
        int64_t w = ((int64_t{full.xMax} + 63) >> 6) - (int64_t{full.xMin} >> 6);
        int64_t h = ((int64_t{full.yMax} + 63) >> 6) - (int64_t{full.yMin} >> 6);
        if (w > kMaxBitmapSide || h > kMaxBitmapSide) return ERR_MEM;
        rq->planewidth = static_cast<int32_t>(w), rq->planeheight = static_cast<int32_t>(h);
        return 0;
    }
    // When rendering, the plane's size is input, normally that of the measuring call.
    if (rq->planewidth < 0 || rq->planeheight < 0 || rq->bytesperrow < rq->planewidth) return 0;
    RenderOutline(library, &o.outline, rq->pixels, rq->bytesperrow, static_cast<uint32_t>(rq->planewidth),
                  static_cast<uint32_t>(rq->planeheight), true);
    return 0;
}
