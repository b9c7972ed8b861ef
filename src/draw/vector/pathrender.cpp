// The path renderer: measuring, coverage planes, composition and output of a path.
#include "draw/vector/pathrender.h"

#include "core/errors/errors.h"
#include "core/objecttypes.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "display/display.h"
#include "display/layers/layers.h"
#include "draw/drawoptions.h"
#include "draw/drawtargets.h"
#include "draw/objectdisplay.h"
#include "draw/shapes/drawstyle.h"
#include "draw/shapes/shapedirect.h"
#include "draw/shapes/shapelayers.h"
#include "draw/shapes/shapepens.h"
#include "draw/shapes/shaperender.h"
#include "draw/vector/pathlayers.h"
#include "gfx/drawmodes.h"
#include "gfx/fills.h"
#include "gfx/geometry.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/raster/shapemask.h"
#include "text/fonts/fontrecords.h"
#include "text/fonts/fonts.h"
#include "text/fonts/freetypefont.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

namespace {

// Turns a path's packed items into pixels. RenderPath settles engine, style, options and target,
// has the path measured, places its planes and lets RenderPlanes rasterise and compose them; the
// result goes to the caller, a layer or the current target. A renderplan carries all decisions and
// is changed on the way, so measuring, resolving the position, placing and rendering must keep
// that order. RenderPathList and DrawShapeAsPath are built on RenderPath. Engines made from
// plugins and the per-engine font handles hanging from the cached fonts outlast a single drawing.
bool g_forcePathUse = false; // main thread: the draw library's shapes go through paths

// Engine tables made from vector plugins, one per descriptor (main thread). They live until the
// run ends, as the plugins do.
std::vector<std::unique_ptr<vectordriverinfo>> g_pluginEngines;

// Ties a coverage plane to its scope, so the many early error returns below need no cleanup of
// their own.
struct maskdeleter {
    void operator()(shapemaskinfo *m) const { FreeShapeMask(m); }
};
using maskptr = std::unique_ptr<shapemaskinfo, maskdeleter>;

// A measured box in path coordinates and its pixel box.
struct measureinfo {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // The pixel box stays all zero when the engine gives no usable bounds; MeasurePlan takes that
    // as an empty path.
    int32_t px = 0, py = 0, width = 0, height = 0;
};

// The comparison is exact, so a matrix that is off by a rounding error takes the transformed way.
// The order is a, b, c, d with x' = a * x + c * y and y' = b * x + d * y.
bool IsIdentity(const double *m) { return !m || (m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1); }

vectorstyleinfo EngineStyle(const pathstyleinfo &style, bool antialias) {
    vectorstyleinfo v{};
    v.join = style.join, v.cap = style.cap, v.fillrule = style.fillrule;
    v.antialias = antialias ? 1 : 0;
    v.dashoffset = style.dashoffset;
    // The dash array is borrowed, so the path style must outlive the engine style. Pointer and
    // count are set together: a solid line has NULL and 0.
    v.dashes = style.dashcount > 0 ? style.dashes : nullptr;
    v.dashcount = v.dashes ? style.dashcount : 0;
    v.miterlimit = style.miterlimit;
    return v;
}

// Converting a double outside the int32_t range is undefined in C++. The limit of a million also
// leaves room for adding several such values without overflow.
int32_t ClampSide(double v) { return static_cast<int32_t>(std::clamp(v, -1e6, 1e6)); }

// Asks the engine for the bounds and turns them into a pixel box.
void Measure(const vectordriverinfo *engine, const uint8_t *items, vectorstyleinfo *style, bool fill,
             int32_t linewidth, double ox, double oy, const double *matrix, measureinfo *out) {
    static const double kIdentity[4] = {1, 0, 0, 1};
    vectorextentsinfo e{};
    e.items = items, e.style = style, e.fill = fill ? 1 : 0;
    e.linewidth = static_cast<uint32_t>(std::max(linewidth, 1));
    e.originx = ox, e.originy = oy;
    e.matrix = matrix ? matrix : kIdentity;
    if (IsVectorEngineCallable(engine)) engine->GetPathExtents(&e);
    *out = measureinfo{};
    // An infinite or NaN bound leaves the zeroed box in place, since such values must not reach
    // the integer conversion.
    if (!std::isfinite(e.x1) || !std::isfinite(e.y1) || !std::isfinite(e.x2) || !std::isfinite(e.y2)) return;
    out->x1 = e.x1, out->y1 = e.y1, out->x2 = e.x2, out->y2 = e.y2;
    // Engines with one offset get the tight outer pixel box, the others a truncated corner and a
    // rounded size. Bounds from 0.5 to 10.2 give a width of 11 - 0 = 11 here, but 9.7 + 0.5 cut to
    // 10 in the other branch.
    if (engine->flags & VECTORFLAG_ONEOFFSET) {
        out->px = ClampSide(std::floor(e.x1)), out->py = ClampSide(std::floor(e.y1));
        out->width = ClampSide(std::ceil(e.x2)) - out->px;
        out->height = ClampSide(std::ceil(e.y2)) - out->py;
    } else {
        out->px = ClampSide(std::trunc(e.x1)), out->py = ClampSide(std::trunc(e.y1));
        out->width = ClampSide(std::fabs(e.x2 - e.x1) + 0.5);
        out->height = ClampSide(std::fabs(e.y2 - e.y1) + 0.5);
    }
}

// The engine rasterises the path into a new coverage plane. full/partial turn coverage into pens
// (-1: keep the coverage). false when the engine failed or the plane could not be made.
bool DrawPathToMask(const vectordriverinfo *engine, const uint8_t *items, vectorstyleinfo *style, bool fill,
                    int32_t linewidth, const double *matrix, int32_t width, int32_t height, double a,
                    double b, double c, double d, maskptr *out) {
    static const double kIdentity[4] = {1, 0, 0, 1};
    shapemaskinfo *m = nullptr;
    CreateShapeMask(width, height, &m, nullptr, nullptr);
    // The plane is handed out even if drawing fails later. Callers tell the two failures apart by
    // it: false without a plane is an allocation error, false with a plane an engine error.
    out->reset(m);
    if (!m) return false;
    vectordrawinfo rq{};
    rq.items = items, rq.style = style;
    rq.fill = fill ? 1 : 0;
    rq.linewidth = static_cast<uint32_t>(std::max(linewidth, 1));
    rq.plane = m->pixels;
    rq.bytesperrow = m->stride > 0 ? m->stride : m->width;
    rq.width = static_cast<uint32_t>(width), rq.height = static_cast<uint32_t>(height);
    // An engine with one offset reads its pair from the second fields, so a and b land there and c
    // and d are ignored.
    if (engine->flags & VECTORFLAG_ONEOFFSET) {
        rq.secondx = a, rq.secondy = b;
    } else {
        rq.firstx = a, rq.firsty = b, rq.secondx = c, rq.secondy = d;
    }
    rq.matrix = matrix ? matrix : kIdentity;
    // A foreign engine cannot be called here: it draws nothing and the draw fails.
    if (!IsVectorEngineCallable(engine)) return false;
    return engine->DrawPath(&rq) != 0;
}

// The items with every Text item's font handle replaced by the drawing engine's handle for the same
// font. ERR_VFONT when a handle names no cached font any more.
int BindTextHandles(const uint8_t *items, const vectordriverinfo *engine, std::vector<uint8_t> *copy,
                    const uint8_t **use) {
    *use = items;
    // The first pass only sizes the items and looks for text. A path without text is drawn
    // straight from the caller's buffer and needs no copy.
    size_t total = 0;
    bool text = false;
    for (const uint8_t *at = items;;) {
        const size_t size = PathItemSize(at, nullptr);
        if (!size) break;
        if (ReadPathU32(at) == PATHITEM_TEXT) text = true;
        at += size, total += size;
    }
    if (!text) return 0;
    // The 4 extra bytes are the end marker, without which the second walk and the engine would run
    // past the copy.
    copy->assign(items, items + total + 4);
    for (uint8_t *at = copy->data();;) {
        const size_t size = PathItemSize(at, nullptr);
        if (!size) break;
        if (ReadPathU32(at) == PATHITEM_TEXT) {
            uint64_t handle = 0;
            std::memcpy(&handle, at + 4, sizeof handle);
            // The stored handle may have been made by another engine, so it only identifies the
            // font; the drawing engine's own handle is then fetched and written into the copy. The
            // path itself keeps the old handle.
            fontinfo *font = handle ? FindFontByVectorHandle(handle) : nullptr;
            if (!font) return ERR_VFONT;
            if (int err = GetVectorFontHandle(font, engine, &handle)) return err;
            std::memcpy(at + 4, &handle, sizeof handle);
        }
        at += size;
    }
    *use = copy->data();
    return 0;
}

// Everything one rendering decides before the planes are drawn.
struct renderplan {
    const vectordriverinfo *engine;
    const uint8_t *items;
    vectorstyleinfo vstyle;
    drawstyleinfo ds;
    bool filled, edge, shadow;
    // With an edge this is twice the border size, otherwise the style's line width.
    int32_t strokewidth;
    measureinfo drawn, fill; // the path as drawn, and the filled path (edge or unfilled paths)
    double matrix[4];
    int32_t planex, planey; // the drawn plane's top-left relative to the resolved position
    int32_t fillx, filly;   // the fill plane inside the drawn plane
    // A fraction of the drawn size: 0 is the left or top side, 0.5 the middle, 1 the right or
    // bottom side.
    double ax, ay;          // the anchor
    // Stays 0, 0 with an identity matrix, as PlacePlanes then returns before setting it.
    double apx, apy;        // the point the transform turns about, in path coordinates
    int32_t rx, ry;         // the resolved position
    bool direct;            // may compose straight into a plain RGB target
    bool pens;              // drawn now: a target that draws in pens takes the planes as pens
    int32_t palettemode;
    const drawattrinfo *attrs;
    bool drewdirect; // out: it did
};

// Measures the path (untransformed) into the plan. ERR_EMPTYPATH for nothing to draw.
int MeasurePlan(renderplan *p) {
    const bool inbuilt = p->engine->flags & VECTORFLAG_ONEOFFSET;
    // With an edge the drawn plane is the stroke around the outline, so it is measured as a
    // stroke; the filled area gets its own measurement below. A filled path without an edge needs
    // only one.
    Measure(p->engine, p->items, &p->vstyle, p->filled && !p->edge, p->strokewidth, 0, 0, nullptr, &p->drawn);
    if (p->edge || !p->filled)
        Measure(p->engine, p->items, &p->vstyle, true, 1, 0, 0, nullptr, &p->fill);
    else
        p->fill = p->drawn;
    (void)inbuilt;
    if (p->drawn.width <= 0 || p->drawn.height <= 0) return ERR_EMPTYPATH;
    return 0;
}

// Places the planes: with the identity the path keeps its own coordinates; with a matrix the
// drawn box turns about the anchor point.
void PlacePlanes(renderplan *p) {
    const bool inbuilt = p->engine->flags & VECTORFLAG_ONEOFFSET;
    if (IsIdentity(p->matrix)) {
        p->planex = p->drawn.px, p->planey = p->drawn.py;
        // The fill lies inside the stroke's box. If the stroke begins at -2 and the fill at 0, the
        // fill plane starts at column 2 of the drawn plane.
        p->fillx = p->fill.px - p->drawn.px, p->filly = p->fill.py - p->drawn.py;
        return;
    }
    // For a box from 10 to 110 and an anchor of 0.5 the turning point is 10 + 100 * 0.5 = 60. It
    // comes from the untransformed measurement, so it must be taken before the sizes are
    // overwritten below.
    const double apx = p->drawn.x1 + (p->drawn.x2 - p->drawn.x1) * p->ax;
    const double apy = p->drawn.y1 + (p->drawn.y2 - p->drawn.y1) * p->ay;
    p->apx = apx, p->apy = apy;
    if (inbuilt) {
        measureinfo d, f;
        // Shifting the origin by the negative turning point makes the engine turn the path about
        // it. The measured box is then relative to that point, and the whole part of the point is
        // added back for the plane's position.
        Measure(p->engine, p->items, &p->vstyle, p->filled && !p->edge, p->strokewidth, -apx, -apy, p->matrix,
                &d);
        if (p->edge || !p->filled)
            Measure(p->engine, p->items, &p->vstyle, true, 1, -apx, -apy, p->matrix, &f);
        else
            f = d;
        // A transform can flatten the path to nothing, and a plane needs at least one pixel each
        // way.
        d.width = std::max(d.width, 1), d.height = std::max(d.height, 1);
        f.width = std::max(f.width, 1), f.height = std::max(f.height, 1);
        p->planex = ClampSide(std::trunc(apx)) + d.px, p->planey = ClampSide(std::trunc(apy)) + d.py;
        p->fillx = f.px - d.px, p->filly = f.py - d.py;
        p->drawn.width = d.width, p->drawn.height = d.height;
        p->fill.width = f.width, p->fill.height = f.height;
        p->drawn.x1 = d.x1, p->drawn.y1 = d.y1, p->fill.x1 = f.x1, p->fill.y1 = f.y1;
        return;
    }
    // Other engines: the bounding box of the measured box turned about the anchor, with 16 pixels of
    // room on every side for whatever the engine makes of the transform.
    auto turned = [&](const measureinfo &m, int32_t *x, int32_t *y, int32_t *w, int32_t *h) {
        // Turns the four corners and takes their extremes. A box of 100 by 50 at 0, 0, turned
        // about its centre by the matrix 0, 1, -1, 0, reaches from -25 to 25 across and -50 to 50
        // down. Its plane is 50 + 1 + 32 = 83 wide and 133 high, and starts at 25 - 25 - 16 = -16
        // and 25 - 50 - 16 = -41.
        const double cx[4] = {m.x1, m.x2, m.x2, m.x1}, cy[4] = {m.y1, m.y1, m.y2, m.y2};
        double minx = 100000, miny = 100000, maxx = -100000, maxy = -100000;
        for (int i = 0; i < 4; i++) {
            const double dx = cx[i] - apx, dy = cy[i] - apy;
            const double tx = p->matrix[0] * dx + p->matrix[2] * dy,
                         ty = p->matrix[1] * dx + p->matrix[3] * dy;
            minx = std::min(minx, tx), miny = std::min(miny, ty);
            maxx = std::max(maxx, tx), maxy = std::max(maxy, ty);
        }
        *x = ClampSide(std::trunc(apx + minx)) - 16, *y = ClampSide(std::trunc(apy + miny)) - 16;
        *w = ClampSide(maxx - minx + 1) + 32, *h = ClampSide(maxy - miny + 1) + 32;
    };
    int32_t dx, dy, fx, fy;
    // The box may receive its own new size, because the lambda reads just the corner coordinates
    // and writes width and height last.
    turned(p->drawn, &dx, &dy, &p->drawn.width, &p->drawn.height);
    turned(p->fill, &fx, &fy, &p->fill.width, &p->fill.height);
    p->planex = dx, p->planey = dy, p->fillx = fx - dx, p->filly = fy - dy;
}

// The engine's offset pair: the built-in engine takes the turning point (its planes lie tight
// against their top-left corner); other engines the plane's top-left in path coordinates.
void PlaneOffsets(const renderplan &p, double px, double py, double *a, double *b) {
    // For the other engines the sign is turned round: a plane that starts at 10 in path
    // coordinates gets the offset -10, which brings the path's point 10 to column 0.
    if (p.engine->flags & VECTORFLAG_ONEOFFSET) {
        *a = p.apx, *b = p.apy;
        return;
    }
    *a = -px, *b = -py;
}

// The rendering of the planes into a bitmap set. *alphaonly: only an alpha plane through which the
// colour is drawn.
int RenderPlanes(vmstateinfo *L, renderplan *p, uint32_t color, const drawtransforminfo *transform,
                 bool alphaonlyallowed, bitmapset *set, bool *alphaonly) {
    *set = bitmapset{};
    *alphaonly = false;
    const int32_t w = p->drawn.width, h = p->drawn.height;
    // Checked before a plane is allocated. An error other than lack of memory is reported as
    // ERR_BITMAP.
    if (int err = CheckBitmapSize(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 4))
        return err == ERR_MEM ? ERR_MEM : ERR_BITMAP;
    const double *m = IsIdentity(p->matrix) ? nullptr : p->matrix;
    // Offsets for engines that take them: the plane's top-left in path coordinates.
    double a = 0, b = 0;
    PlaneOffsets(*p, p->planex, p->planey, &a, &b);
    maskptr drawn, fill;
    // Without edge and shadow one plane is enough, be it fill or stroke. Otherwise the fill gets a
    // plane of its own, and the drawn plane exists only if there is an edge.
    if (!p->edge && !p->shadow) {
        if (!DrawPathToMask(p->engine, p->items, &p->vstyle, p->filled, p->filled ? 1 : p->strokewidth, m, w,
                            h, a, b, 0, 0, &drawn))
            return drawn ? ERR_DRAWPATH : ERR_ALLOCALPHA;
    } else {
        if (p->edge && !DrawPathToMask(p->engine, p->items, &p->vstyle, false, p->strokewidth, m, w, h, a, b,
                                       0, 0, &drawn))
            return drawn ? ERR_DRAWPATH : ERR_ALLOCALPHA;
        double fa = 0, fb = 0;
        // The fill plane has its own corner, so its offsets are taken from there; with the drawn
        // plane's offsets the fill would be shifted by fillx and filly.
        PlaneOffsets(*p, p->planex + p->fillx, p->planey + p->filly, &fa, &fb);
        if (!DrawPathToMask(p->engine, p->items, &p->vstyle, true, 1, m, p->fill.width, p->fill.height, fa,
                            fb, 0, 0, &fill))
            return fill ? ERR_DRAWPATH : ERR_ALLOCALPHA;
    }
    // The top byte of a colour is its transparency: 0x80FF0000 has transparency 128 and so opacity
    // 127.
    const uint32_t filltransparency = color >> 24;
    const uint32_t fillopacity = 255 - filltransparency;
    const bool sourced = p->filled && (p->ds.fillstyle == FILLGRADIENT || p->ds.fillstyle == FILLTEXTURE);
    // A single colour needs no composed picture; coverage and opacity carry everything. Gradients
    // and textures differ from pixel to pixel and cannot go this way.
    if (alphaonlyallowed && !p->edge && !p->shadow && !sourced) {
        *alphaonly = true;
        return MakeColourSet(drawn.get(), color & 0xFFFFFFu, fillopacity, set, true);
    }
    // The fill plane: the drawn plane itself without edge and shadow.
    const shapemaskinfo *fillplane = fill ? fill.get() : drawn.get();
    const int32_t fx = fill ? p->fillx : 0, fy = fill ? p->filly : 0;
    std::vector<uint32_t> fills;
    // The colours are made for the size of the fill plane, not of the canvas, so a gradient spans
    // the filled area alone. The same width serves as their row length further down.
    if (sourced)
        if (int err = FillStyleColours(L, &p->ds, transform, fillplane->width, fillplane->height, &fills))
            return err;
    // The canvas grows by the shadow: the path's planes lie at (left, top), the shadow at
    // (right, bottom).
    int32_t left = 0, top = 0, right = 0, bottom = 0, cw = w, ch = h;
    if (p->shadow) {
        GetShadowOffsets(p->ds.shadowsize, p->ds.shadowdir, &left, &top, &right, &bottom);
        AddShadowExtent(p->ds.shadowdir, p->ds.shadowsize, &cw, &ch);
    }
    // Shadow, edge and fill are the most there can be. The fixed array also keeps the pointers
    // returned by add valid while further planes follow.
    directplaneinfo planes[3];
    int32_t count = 0;
    auto add = [&](const shapemaskinfo *mask, int32_t x, int32_t y, uint32_t colour, uint32_t transparency) {
        directplaneinfo &pl = planes[count++];
        pl = directplaneinfo{};
        pl.mask = mask, pl.x = x, pl.y = y, pl.colour = colour & 0xFFFFFFu;
        pl.opacity = 255 - std::min(transparency, 255u);
        return &pl;
    };
    // The planes are added from the bottom up: shadow, edge, fill. The role numbers for the pen
    // output below rely on this order.
    if (p->shadow) {
        // With an edge the stroke's plane casts the shadow, as it reaches further out than the
        // fill. Being the drawn plane, it needs no fill offset.
        const shapemaskinfo *under = p->edge ? drawn.get() : fillplane;
        add(under, (p->edge ? 0 : fx) + right, (p->edge ? 0 : fy) + bottom, p->ds.shadowcolor,
            p->ds.shadowcolor >> 24);
    }
    if (p->edge) add(drawn.get(), left, top, p->ds.bordercolor, p->ds.bordercolor >> 24);
    directplaneinfo *topplane = add(fillplane, fx + left, fy + top, color, filltransparency);
    if (sourced) topplane->fills = fills.data(), topplane->fillstride = fillplane->width;
    // The inner half of the stroke lies under the fill. An opaque fill hides it, but through a
    // translucent one it would show, so the fill is marked in that case.
    topplane->punch = p->edge && fillopacity < 255;
    // The path now lies left and top pixels inside the canvas. Moving the canvas back by as much
    // keeps the path where it was. From here on the plan's drawn size is that of the canvas,
    // shadow included.
    p->planex -= left, p->planey -= top;
    p->drawn.width = cw, p->drawn.height = ch;
    if (p->pens && p->ds.fillstyle != FILLTEXTURE) {
        // A target that draws in pens takes shadow, edge and fill as pens of a keyed chunky bitmap,
        // as the shapes do.
        shapepenplane penplanes[3];
        const bool binary = !p->vstyle.antialias;
        for (int32_t i = 0; i < count; i++) {
            // The last plane is the fill (2), the first one with a shadow is the shadow (0), and
            // what remains is the edge (1). Edge and fill alone therefore give 1 and 2, shadow and
            // fill 0 and 2.
            const int32_t role = (i == count - 1) ? 2 : (p->shadow && i == 0) ? 0 : 1;
            penplanes[i] = {planes[i].mask, planes[i].x, planes[i].y, role, binary};
        }
        shapepenrequest rq{};
        // The anchor's share of the canvas is taken off the position: a canvas 100 wide with an
        // anchor of 0.5 starts 50 pixels further left. The direct way below and the end of
        // RenderPath compute the same, and the three must agree.
        rq.x = p->rx + p->planex - static_cast<int32_t>(cw * p->ax);
        rq.y = p->ry + p->planey - static_cast<int32_t>(ch * p->ay);
        rq.width = cw, rq.height = ch;
        rq.palettemode = p->palettemode, rq.style = &p->ds, rq.attrs = p->attrs;
        rq.fillcolour = color & 0xFFFFFFu, rq.shadowcolour = p->ds.shadowcolor & 0xFFFFFFu;
        rq.bordercolour = p->ds.bordercolor & 0xFFFFFFu;
        rq.antialias = p->vstyle.antialias, rq.shadowon = p->shadow, rq.borderon = p->edge;
        rq.fillstyle = p->filled ? p->ds.fillstyle : FILLCOLOR;
        rq.filltransparency = filltransparency, rq.shadowtransparency = p->ds.shadowcolor >> 24;
        rq.bordertransparency = p->ds.bordercolor >> 24;
        // Hides the mask of the same name inside this block. If it stays false without an error,
        // the planes take one of the ways below.
        bool drawn = false;
        if (int err = DrawPlanesInPens(L, penplanes, count, rq, &drawn)) return err;
        if (drawn) {
            p->drewdirect = true;
            return 0;
        }
    }
    if (p->direct) {
        // Drawn now into a plain picture: the planes go in span by span, without a bitmap set.
        const int32_t x = p->rx + p->planex - static_cast<int32_t>(cw * p->ax);
        const int32_t y = p->ry + p->planey - static_cast<int32_t>(ch * p->ay);
        if (ComposePlanesToTarget(planes, count, x, y, cw, ch)) {
            p->drewdirect = true;
            return 0;
        }
    }
    return ComposePlanesToSet(planes, count, cw, ch, set);
}

bool UsesLayers(const displayarrayinfo *d) {
    return d && d->layers && (d->targetkind == KS_TYPE_DISPLAY || d->targetkind == KS_TYPE_BGPIC);
}

} // namespace

bool IsPathUseForced(void) { return g_forcePathUse; }
void SetPathUseForced(bool on) { g_forcePathUse = on; }

bool IsInbuiltVectorEngine(const vectordriverinfo *engine) {
    // NULL stands for the built-in engine, as it does in RenderPath and GetVectorFontHandle.
    return !engine || engine == GetInbuiltVectorEngine();
}

const vectordriverinfo *FindVectorEngine(const char *name) {
    if (!name || !*name || strcasecmp(name, "default") == 0) return GetInbuiltVectorEngine();
    char want[256];
    std::snprintf(want, sizeof want, "%s", name);
    const size_t n = std::strlen(want);
    // The ending is added only if it is missing and still fits: "foo" becomes "foo.ksp", while
    // "foo.KSP" stays as it is.
    if ((n < 4 || strcasecmp(want + n - 4, ".ksp") != 0) && n + 4 < sizeof want) std::strcat(want, ".ksp");
    for (pluginnodeinfo *node = GetPluginNodes(); node; node = node->next) {
        if (!node->handle || !node->handle->descriptor) continue;
        if (!(node->handle->capabilities & PLUGINCAPS_VECTOR)) continue;
        const char *slash = std::strrchr(node->path, '/');
        const char *file = slash ? slash + 1 : node->path;
        char named[260];
        std::snprintf(named, sizeof named, "%s.ksp", node->name);
        // Three spellings match, regardless of case: the file name from the path, the node's name
        // as it stands, and the node's name with the ending.
        if (strcasecmp(file, want) != 0 && strcasecmp(node->name, want) != 0 && strcasecmp(named, want) != 0)
            continue;
        // The same plugin must give the same table each time. A second one would count as another
        // engine, and the fonts would get a second set of handles.
        for (const auto &e : g_pluginEngines)
            if (e->name == node->handle->descriptor->name &&
                e->DrawPath == reinterpret_cast<vectordrawfunc>(node->handle->descriptor->DrawPath))
                return e.get();
        auto engine = std::make_unique<vectordriverinfo>();
        // A plugin that matches but cannot supply a table ends the search; later plugins are not
        // tried.
        if (!FillVectorEngineFromPlugin(node->handle->descriptor, engine.get())) return nullptr;
        g_pluginEngines.push_back(std::move(engine));
        return g_pluginEngines.back().get();
    }
    return nullptr;
}

// ---- Vector-engine font handles ----

namespace {

// One node for each pair of font and engine, in a list whose head is the font's vectorhandles
// field. Only nodes with a handle are linked in, and FreeVectorFontHandles frees them.
struct vfontnode {
    vfontnode *next;
    const vectordriverinfo *engine;
    void *handle;
};

void ReleaseVectorFont(vfontnode *node) {
    if (node->handle && IsVectorEngineCallable(node->engine) && node->engine->FreeVectorFont)
        node->engine->FreeVectorFont(node->handle);
    node->handle = nullptr;
}

} // namespace

int GetVectorFontHandle(fontinfo *font, const vectordriverinfo *engine, uint64_t *handle) {
    if (!engine) engine = GetInbuiltVectorEngine();
    // Treats the font's field as the list head, so an empty list and the end of a list are
    // extended in the same way.
    vfontnode **tail = reinterpret_cast<vfontnode **>(&font->vectorhandles);
    for (; *tail; tail = &(*tail)->next)
        if ((*tail)->engine == engine) {
            *handle = reinterpret_cast<uintptr_t>((*tail)->handle);
            return 0;
        }
    auto *node = static_cast<vfontnode *>(std::calloc(1, sizeof(vfontnode)));
    if (!node) return ERR_MEM;
    node->engine = engine;
    if (IsVectorEngineCallable(engine)) {
        FT_Face face = GetFontFTFace(font);
        node->handle = face && engine->CreateVectorFont ? engine->CreateVectorFont(face) : nullptr;
    }
    // A failure is not remembered: the node is dropped and the next request tries again. An engine
    // that cannot be called ends here too.
    if (!node->handle) {
        std::free(node);
        return ERR_VFONT;
    }
    *tail = node;
    *handle = reinterpret_cast<uintptr_t>(node->handle);
    return 0;
}

// Searches the handles of all engines in each cached font, so a handle is found whichever engine
// made it. NULL means that no cached font has it, which BindTextHandles reports as ERR_VFONT.
fontinfo *FindFontByVectorHandle(uint64_t handle) {
    for (fontcacheinfo *c = GetFontCache(); c; c = c->next) {
        if (!c->font) continue;
        for (auto *n = static_cast<vfontnode *>(c->font->vectorhandles); n; n = n->next)
            if (reinterpret_cast<uintptr_t>(n->handle) == handle) return c->font;
    }
    return nullptr;
}

// Calls into the engines and walks the font cache, so both must still be there. Handles stored in
// path items match no font afterwards.
void FreeVectorFontHandles(void) {
    for (fontcacheinfo *c = GetFontCache(); c; c = c->next) {
        if (!c->font) continue;
        auto *n = static_cast<vfontnode *>(c->font->vectorhandles);
        while (n) {
            vfontnode *next = n->next;
            ReleaseVectorFont(n);
            std::free(n);
            n = next;
        }
        // Without this the next GetVectorFontHandle would walk freed nodes.
        c->font->vectorhandles = nullptr;
    }
}

// ---- Rendering ----

int RenderPath(vmstateinfo *L, ksLayer *layer, void *layerstate, int32_t x, int32_t y, pathrenderinfo *rq,
               int32_t palettemode, drawtransforminfo *transform, drawattrinfo *attrs, uint32_t flags,
               pathrenderoutput *output, int optionsindex) {
    (void)layerstate; // the layer's drawn block is the engine's; the tail is found through the layer
    renderplan p{};
    p.engine = rq->engine ? rq->engine : GetInbuiltVectorEngine();
    if (!rq->items || ReadPathU32(rq->items) == PATHITEM_END) return ERR_EMPTYPATH;
    // An engine whose operations cannot be called here draws nothing: the draw fails.
    if (!IsVectorEngineCallable(p.engine)) return ERR_DRAWPATH;
    displayarrayinfo *d = CurrentDisplay();
    if (!d && !output) return ERR_FINDDISPLAY;
    // The style is changed below, so the work is done on a copy and the caller's draw style stays
    // as it was.
    p.ds = rq->style.drawstyle;
    ValidateDrawStyle(&p.ds);
    uint32_t color = rq->color;
    const bool palette = CurrentTargetHasPalette() && palettemode != PALETTEMODE_REMAP;
    // Smoothing needs in-between colours, which a drawing in palette pens does not have. With
    // PALETTEMODE_REMAP the path keeps its smooth edges.
    if (palette) p.ds.formstyle &= ~FORMSTYLE_ANTIALIAS;
    // Must live to the end of the function: with text items the plan's item pointer leads into
    // this buffer.
    std::vector<uint8_t> bound;
    if (int err = BindTextHandles(rq->items, p.engine, &bound, &p.items)) return err;
    drawtransforminfo tf{};
    drawattrinfo at{};
    const bool layers = !output && UsesLayers(d);
    if (!output) {
        if (d->targetkind == KS_TYPE_BRUSH || d->targetkind == KS_TYPE_MASK ||
            d->targetkind == KS_TYPE_ALPHACHANNEL)
            if (int err = PrepareMaskAlphaTarget(L)) return err;
    }
    // Without a transform from the caller the options come from the script's table at
    // optionsindex; they can be parsed only after the path is measured.
    const bool ownoptions = !transform;
    if (transform)
        tf = *transform;
    else
        InitDrawOptions(&tf, &at, 0, 0, 0, 0);
    if (attrs)
        at = *attrs;
    else if (!ownoptions)
        GetDefaultDrawAttrs(&at);
    if (layers && !(flags & (PATHRENDER_REBUILD | PATHRENDER_RERENDER))) {
        // EDGE and SHADOW become the layer's border and shadow. An unfilled path has neither, and its
        // stroke stays the path's own (joins, caps and dashes), not a layer border.
        const int32_t linewidth = p.ds.linewidth;
        if (p.ds.fillstyle == FILLNONE)
            p.ds.formstyle &= ~(FORMSTYLE_EDGE | FORMSTYLE_SHADOW), p.ds.linewidth = 1;
        shapetargetinfo target{};
        const int err = MoveFormStyleToAttrs(&p.ds, &at, palettemode, &target, &color);
        // The call above saw a width of 1 for an unfilled path; the real width is needed again for
        // the stroke.
        p.ds.linewidth = linewidth;
        if (err) return err;
    }
    p.filled = p.ds.fillstyle != FILLNONE;
    p.edge = p.filled && (p.ds.formstyle & FORMSTYLE_EDGE);
    p.shadow = p.filled && (p.ds.formstyle & FORMSTYLE_SHADOW);
    // The stroke runs along the middle of the outline and the fill covers its inner half. A border
    // of 3 therefore needs a stroke of 6 to show 3 pixels outside.
    p.strokewidth = p.edge ? 2 * p.ds.bordersize : p.ds.linewidth;
    // A shallow copy: the dashes still belong to the caller's style and are not freed here.
    pathstyleinfo style = rq->style;
    style.drawstyle = p.ds;
    p.vstyle = EngineStyle(style, p.ds.formstyle & FORMSTYLE_ANTIALIAS);
    if (palette) {
        // Pens have no transparency, so the top byte of each colour is dropped; left in, it would
        // make the planes translucent.
        color &= 0xFFFFFFu;
        p.ds.bordercolor &= 0xFFFFFFu, p.ds.shadowcolor &= 0xFFFFFFu;
    }
    // Comes before the options because the tag parser and the transform matrix both take the
    // path's untransformed size.
    if (int err = MeasurePlan(&p)) return err;
    if (ownoptions && L && optionsindex > 0 && !output) {
        if (int err = ParseDrawTags(L, optionsindex, p.drawn.width, p.drawn.height, 0, 0, 0, &tf, &at,
                                    DRAWTAGS_DEFAULTS | DRAWTAGS_NEEDTABLE))
            return err;
    } else if (transform && (flags & PATHRENDER_REBUILD)) {
        BuildTransformMatrix(&tf, p.drawn.width, p.drawn.height);
    }
    matrix2dinfo saved = tf.matrix;
    // On a layer the transform is set aside: the path is measured and placed as if unturned, and
    // the saved matrix goes to the layer. A rerender is the opposite case, where the matrix has to
    // take effect here.
    const bool deferred = layers && !IsIdentityMatrix(tf.matrix) && !(flags & PATHRENDER_RERENDER);
    if (deferred) tf.matrix = matrix2dinfo{1, 0, 0, 1};
    p.matrix[0] = tf.matrix.a, p.matrix[1] = tf.matrix.b, p.matrix[2] = tf.matrix.c,
    p.matrix[3] = tf.matrix.d;
    if (flags & PATHRENDER_DISPLAYSCALE && d && (d->scalex != 1 || d->scaley != 1) && d->scalex > 0 &&
        d->scaley > 0) {
        // Scales x' through the first and third entry and y' through the second and fourth, so the
        // display scale acts after the path's own transform.
        p.matrix[0] *= d->scalex, p.matrix[2] *= d->scalex;
        p.matrix[1] *= d->scaley, p.matrix[3] *= d->scaley;
    }
    p.ax = tf.anchorx, p.ay = tf.anchory;
    // Uses the untransformed size, so it must run before PlacePlanes replaces that size with the
    // transformed one.
    const int32_t rx = ResolveXPosition(x, p.drawn.width, 0, p.ax);
    const int32_t ry = ResolveYPosition(y, p.drawn.height, 0, p.ay);
    // The request is also an output: the caller reads the resolved position and the untransformed
    // size from it.
    rq->x = rx, rq->y = ry, rq->width = p.drawn.width, rq->height = p.drawn.height;
    PlacePlanes(&p);
    bitmapset set{};
    if (deferred) {
        // The layer engine renders the path under its transform; the layer enters with the
        // untransformed size.
        tf.matrix = saved;
        // The layer gets the colour and draw style as changed above. With the caller's style, an
        // edge or shadow already moved to the attributes would count twice.
        pathrenderinfo kept = *rq;
        kept.color = color;
        kept.style.drawstyle = p.ds;
        return AddPathLayer(L, &kept, rx, ry, rx + p.planex, ry + p.planey, p.drawn.width, p.drawn.height,
                            &tf, &at, &set, flags);
    }
    bool alphaonly = false;
    const bool drawnow =
        !output && !layers && !(flags & (PATHRENDER_RERENDER | PATHRENDER_REBUILD | PATHRENDER_NODRAW));
    const bool plaincolour = drawnow && CanDrawDirectly(p.shadow, p.edge, p.ds.fillstyle, &at, 0);
    p.rx = rx, p.ry = ry;
    // Effects need a finished bitmap to work on, so the two ways without one are open only if the
    // attributes ask for none.
    p.direct = drawnow && !HasDrawEffects(&at) && CanComposeToTarget();
    p.pens = drawnow && !HasDrawEffects(&at) && CurrentTargetHasPalette();
    p.palettemode = palettemode, p.attrs = &at;
    if (int err = RenderPlanes(L, &p, color, &tf, plaincolour && !p.direct && !p.pens, &set, &alphaonly))
        return err;
    // Everything is on the target already and the bitmap set was never filled, so there is nothing
    // to free.
    if (p.drewdirect) return 0;
    // Taken only now, as RenderPlanes has moved the plane and enlarged the size for the shadow.
    const int32_t bx = rx + p.planex, by = ry + p.planey;
    if (output) {
        // The set passes to the caller, who has to delete it. The origin is the turning point,
        // which is 0, 0 for an identity matrix.
        output->set = set;
        output->colourkey = -1;
        output->x = bx, output->y = by;
        output->width = p.drawn.width, output->height = p.drawn.height;
        output->originx = p.apx, output->originy = p.apy;
        return 0;
    }
    if (flags & PATHRENDER_RERENDER) {
        // There is no layer to take the picture, so the set is freed here. Otherwise it goes to
        // the layer and is not freed by this function.
        if (!layer) {
            DeleteBitmapSet(&set);
            return 0;
        }
        DeliverPathLayerImage(L, layer, bx, by, p.drawn.width, p.drawn.height, &set);
        return 0;
    }
    if (layers) {
        pathrenderinfo kept = *rq;
        kept.color = color;
        kept.style.drawstyle = p.ds;
        return AddPathLayer(L, &kept, rx, ry, bx, by, p.drawn.width, p.drawn.height, &tf, &at, &set, flags);
    }
    int err = 0;
    if (!(flags & (PATHRENDER_NODRAW | PATHRENDER_REBUILD))) {
        const int32_t dx = bx - static_cast<int32_t>(p.drawn.width * p.ax);
        const int32_t dy = by - static_cast<int32_t>(p.drawn.height * p.ay);
        err = ApplyDrawAttributes(&at, 0, &set, p.drawn.width, p.drawn.height);
        if (!err)
            err = DrawBitmapSetToTarget(L, &set, color & 0xFFFFFFu, dx, dy, p.drawn.width, p.drawn.height);
    }
    // Reached with and without an error, and also if drawing was not wanted; the set still belongs
    // to this function at this point.
    DeleteBitmapSet(&set);
    return err;
}

int RenderPathList(const pathlistentry *paths, int32_t count, const double *matrix, bitmapset *out,
                   int32_t *outx, int32_t *outy, int32_t *outwidth, int32_t *outheight) {
    *out = bitmapset{};
    static const double kIdentity[4] = {1, 0, 0, 1};
    const double *m = matrix ? matrix : kIdentity;
    struct rendered {
        pathrenderoutput o{};
        int32_t x = 0, y = 0;
        std::vector<uint8_t> alpha;
        std::vector<uint32_t> colours;
        maskptr mask;
    };
    // Sized once and never resized, because the planes built below keep pointers to the masks and
    // colours in it.
    std::vector<rendered> parts(static_cast<size_t>(std::max(count, 0)));
    // Frees only the bitmap sets; masks and colour buffers go with the vector. It also runs over
    // entries not rendered yet, whose sets are still empty.
    auto freeall = [&] {
        for (auto &r : parts) DeleteBitmapSet(&r.o.set);
    };
    int32_t minx = INT32_MAX, miny = INT32_MAX, maxx = INT32_MIN, maxy = INT32_MIN;
    for (int32_t i = 0; i < count; i++) {
        const pathlistentry &e = paths[i];
        pathrenderinfo rq{};
        rq.items = e.items, rq.capacity = e.capacity;
        if (e.style)
            rq.style = *e.style;
        else
            rq.style = *GetCurrentPathStyle();
        rq.color = e.color, rq.engine = e.engine;
        drawtransforminfo tf{};
        InitDrawOptions(&tf, nullptr, 0, 0, 0, 0);
        tf.matrix = matrix2dinfo{m[0], m[1], m[2], m[3]};
        // With an anchor of 0 each path turns about the corner of its own box, a point that comes
        // back as the origin and is corrected for below.
        tf.anchorx = tf.anchory = 0;
        rendered &r = parts[static_cast<size_t>(i)];
        r.o.keepcurrent = 1;
        // One failing path ends the whole list, an empty one included. With an output given,
        // neither a display nor a script state is needed, and PALETTEMODE_REMAP keeps the
        // smoothing whatever the target is.
        if (int err = RenderPath(nullptr, nullptr, nullptr, 0, 0, &rq, PALETTEMODE_REMAP, &tf, nullptr, 0,
                                 &r.o, 0)) {
            freeall();
            return err;
        }
        // The renderer turns each path about its own box's top-left; the list turns about its origin.
        const double ox = e.x + r.o.originx, oy = e.y + r.o.originy;
        const double tx = m[0] * ox + m[2] * oy, ty = m[1] * ox + m[3] * oy;
        // Takes the turning point out of the position and puts its transformed place in. For an
        // entry at 5, 0 with the origin 10, 0 and the matrix 0, 1, -1, 0, the point 15, 0 moves to
        // 0, 15. Adding 0.5 before floor rounds halves upwards for negative values too.
        r.x = r.o.x - ClampSide(std::trunc(r.o.originx)) + ClampSide(std::floor(tx + 0.5));
        r.y = r.o.y - ClampSide(std::trunc(r.o.originy)) + ClampSide(std::floor(ty + 0.5));
        minx = std::min(minx, r.x), miny = std::min(miny, r.y);
        maxx = std::max(maxx, r.x + r.o.width), maxy = std::max(maxy, r.y + r.o.height);
    }
    // With no entries the extremes still hold their starting values, so the count is tested before
    // they are used.
    if (count <= 0 || maxx <= minx || maxy <= miny) {
        freeall();
        return ERR_EMPTYPATH;
    }
    // Every rendering becomes a plane of its colours through its alpha, in list order.
    std::vector<directplaneinfo> planes;
    for (int32_t i = 0; i < count; i++) {
        rendered &r = parts[static_cast<size_t>(i)];
        const int32_t w = r.o.width, h = r.o.height;
        shapemaskinfo *mk = nullptr;
        CreateShapeMask(w, h, &mk, nullptr, nullptr);
        r.mask.reset(mk);
        if (!mk) {
            freeall();
            return ERR_MEM;
        }
        r.colours.assign(static_cast<size_t>(w) * h, 0);
        bitmaplockinfo lk{};
        uint8_t *plane = nullptr;
        uint32_t bpr = 0;
        const uintptr_t al = r.o.set.alpha ? LockPlanePixels(r.o.set.alpha, &plane, &bpr, 0) : 0;
        const bool rl = r.o.set.rgb && LockBitmapPixels(r.o.set.rgb, LOCKF_READONLY, &lk);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                // A rendering without an alpha plane counts as fully covered.
                mk->pixels[static_cast<size_t>(y) * mk->stride + x] =
                    al ? plane[static_cast<size_t>(y) * bpr + x] : 255;
                uint32_t v = 0;
                // Pixels outside the locked bitmap, or all of them if there is none, take the
                // entry's own colour instead.
                if (rl && y < static_cast<int32_t>(lk.height) && x < static_cast<int32_t>(lk.width)) {
                    std::memcpy(&v,
                                lk.pixels + (static_cast<size_t>(y) * lk.rowlength + x) * lk.bytesperpixel,
                                std::min<uint32_t>(lk.bytesperpixel, 4));
                    v = ConvertPixelToColor(v, lk.pixelformat, 0);
                } else {
                    v = paths[i].color & 0xFFFFFFu;
                }
                r.colours[static_cast<size_t>(y) * w + x] = v;
            }
        if (rl) UnlockBitmapPixels(&lk);
        if (al) UnlockPlanePixels(al);
        directplaneinfo pl{};
        // The shift brings the leftmost and topmost path to 0. If minx is -3, a path at -3 starts
        // in column 0, and outx returns the -3 so that the caller can place the picture.
        pl.mask = mk, pl.x = r.x - minx, pl.y = r.y - miny;
        pl.fills = r.colours.data(), pl.fillstride = w;
        pl.opacity = 255;
        planes.push_back(pl);
    }
    // Must run before the vector goes out of scope, since the planes only point to its masks and
    // colours.
    const int err = ComposePlanesToSet(planes.data(), count, maxx - minx, maxy - miny, out);
    freeall();
    if (err) return err;
    if (outx) *outx = minx;
    if (outy) *outy = miny;
    if (outwidth) *outwidth = maxx - minx;
    if (outheight) *outheight = maxy - miny;
    return 0;
}

int DrawShapeAsPath(vmstateinfo *L, int32_t type, int32_t x, int32_t y, uint32_t color, int optionsindex,
                    int32_t a, int32_t b, int32_t startangle, int32_t endangle, int32_t clockwise,
                    const int32_t *corners, const double *vertices) {
    ksidinfo id{};
    patharrayinfo *path = nullptr;
    if (NewPath(&id, 1, &path)) return ERR_MEM;
    // NewPath has put the record's address into the identifier, so the finished one is read back
    // for the appends.
    id = path->header.id;
    auto num = [](double v) {
        pathvalueinfo p{};
        p.tag = PATHVALUE_DOUBLE, p.d = v;
        return p;
    };
    auto integer = [](int32_t v) {
        pathvalueinfo p{};
        p.tag = PATHVALUE_INT, p.i = v;
        return p;
    };
    int err = 0;
    switch (type) {
    case KS_TYPE_BOX: {
        pathvalueinfo v[8] = {num(0), num(0), num(a), num(b)};
        // Without corner values the box gets 0 for all four. The eight values take 4 * 8 + 4 * 4
        // bytes, which with the kind word makes the 52 of a box item.
        for (int i = 0; i < 4; i++) v[4 + i] = integer(corners ? corners[i] : 0);
        err = AppendPathItem(&id, PATHITEM_BOX, v, 8);
        break;
    }
    case KS_TYPE_CIRCLE:
    case KS_TYPE_ELLIPSE: {
        const double rx = a, ry = type == KS_TYPE_CIRCLE ? a : b;
        // The centre lies at the radii, so the shape's box begins at 0, 0: a circle of radius 50
        // has its centre at 50, 50 and spans 0 to 100.
        pathvalueinfo v[7] = {num(rx), num(ry), num(rx), num(ry), num(0), num(360), integer(1)};
        err = AppendPathItem(&id, PATHITEM_ARC, v, 7);
        break;
    }
    case KS_TYPE_POLYGON:
        // Here a is the number of vertices and the array holds x and y in turn, so vertex i sits
        // at 2 * i and 2 * i + 1. The loop stops at the first failed append.
        for (int32_t i = 0; i < a && !err; i++) {
            pathvalueinfo v[3] = {integer(0), num(vertices[2 * i]), num(vertices[2 * i + 1])};
            err = AppendPathItem(&id, i == 0 ? PATHITEM_MOVETO : PATHITEM_LINETO, v, 3);
        }
        break;
    case KS_TYPE_ARC: {
        // The path first moves to the centre of the arc, which lies at the radii a and b as it
        // does for an ellipse.
        pathvalueinfo m[3] = {integer(0), num(a), num(b)};
        err = AppendPathItem(&id, PATHITEM_MOVETO, m, 3);
        pathvalueinfo v[7] = {
            num(a), num(b), num(a), num(b), num(startangle), num(endangle), integer(clockwise)};
        if (!err) err = AppendPathItem(&id, PATHITEM_ARC, v, 7);
        break;
    }
    default: err = ERR_WRONGUSAGE; break;
    }
    if (!err) err = AppendPathItem(&id, PATHITEM_CLOSEPATH, nullptr, 0);
    if (!err) {
        pathrenderinfo rq{};
        // Read only after the last append, because growing the buffer moves the items to a new
        // address.
        rq.items = path->items, rq.capacity = path->capacity;
        rq.style = *GetCurrentPathStyle();
        rq.color = color;
        rq.engine = GetVectorEngine();
        // No transform is passed, so RenderPath parses the script's options at optionsindex
        // itself.
        err = RenderPath(L, nullptr, nullptr, x, y, &rq, DrawModes().palettemode, nullptr, nullptr, 0,
                         nullptr, optionsindex);
    }
    // The path is only a temporary one in the shared list and is removed whether or not the
    // drawing worked.
    FreePath(path);
    return err;
}
