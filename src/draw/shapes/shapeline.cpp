// Lines with arrowheads.
#include "draw/shapes/shapeline.h"

#include "display/display.h"
#include "draw/drawoptions.h"
#include "draw/drawtargets.h"
#include "draw/objectdisplay.h"
#include "draw/shapes/drawstyle.h"
#include "draw/shapes/shapelayers.h"
#include "draw/shapes/shapepens.h"
#include "draw/shapes/shaperender.h"
#include "gfx/raster/shapemask.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The head of a line at its end (tx, ty), pointing away from (fx, fy): the two wings.
void HeadWings(double fx, double fy, double tx, double ty, double halfangle, double side, double wings[4]) {
    // The wings lie `side` back from the tip, turned by halfangle either way. For (0,0) to (100,0)
    // with side 30 and halfangle 0.3 they are (71,-8) and (71,8). When both ends coincide, atan2
    // gives 0 and the head points right.
    const double a = std::atan2(ty - fy, tx - fx);
    wings[0] = std::trunc(tx - side * std::cos(a + halfangle));
    wings[1] = std::trunc(ty - side * std::sin(a + halfangle));
    wings[2] = std::trunc(tx - side * std::cos(a - halfangle));
    wings[3] = std::trunc(ty - side * std::sin(a - halfangle));
}

// Where the segment p1-p2 crosses the segment q1-q2 (truncated); false when they do not cross.
bool Cross(double p1x, double p1y, double p2x, double p2y, double q1x, double q1y, double q2x, double q2y,
           double *x, double *y) {
    const double rx = p2x - p1x, ry = p2y - p1y, sx = q2x - q1x, sy = q2y - q1y;
    // The cross product of the two directions is zero for parallel segments and for one of zero
    // length, and must be ruled out before the divisions. t and u are the positions along each
    // segment; 0 and 1 count, so touching at an end is a crossing.
    const double den = rx * sy - ry * sx;
    if (den == 0) return false;
    const double t = ((q1x - p1x) * sy - (q1y - p1y) * sx) / den;
    const double u = ((q1x - p1x) * ry - (q1y - p1y) * rx) / den;
    if (t < 0 || t > 1 || u < 0 || u > 1) return false;
    *x = std::trunc(p1x + t * rx), *y = std::trunc(p1y + t * ry);
    return true;
}

bool IsTargetKind(const displayarrayinfo *d) {
    return d->targetkind == KS_TYPE_BRUSH || d->targetkind == KS_TYPE_MASK ||
           d->targetkind == KS_TYPE_ALPHACHANNEL;
}

// The size of the drawing target's picture.
void TargetSize(const displayarrayinfo *d, int32_t *width, int32_t *height) {
    *width = *height = 0;
    // Takes the first bitmap present in the order rgb, alpha, mask, chunky. With none of them the
    // size comes from bgpic, and without that it stays 0 by 0.
    const bitmapinfo *b = IsTargetKind(d) ? (d->target.rgb ? d->target.rgb : d->target.alpha) : nullptr;
    if (IsTargetKind(d) && !b) b = d->target.mask ? d->target.mask : d->target.chunky;
    if (b) {
        *width = static_cast<int32_t>(b->width), *height = static_cast<int32_t>(b->height);
    } else if (d->bgpic) {
        *width = d->bgpic->width, *height = d->bgpic->height;
    }
}

// The four corners of a thick line's band (x, y pairs, whole pixels).
void BuildLineBand(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t thickness, double *out) {
    // (nx, ny) is the unit normal. The halving of thickness is an integer division, and before +
    // after is always thickness - 1 because both edges cover pixels: 5 gives 2 and 2, 4 gives 2
    // and 1.
    double dx = x2 - x1, dy = y2 - y1, len = std::hypot(dx, dy);
    double nx = 0, ny = 1, ux = 0;
    if (len > 0) nx = -dy / len, ny = dx / len;
    // With no direction the normal stays (0, 1) and the band is stretched along x instead:
    // thickness 4 at (10,10) covers x 10 to 13 and y 8 to 11.
    if (len == 0) ux = 1; // a dot becomes a square
    const double before = thickness / 2, after = thickness - 1 - thickness / 2;
    const double ex = ux * (thickness - 1);
    const double pts[8] = {x1 - nx * before,     y1 - ny * before, x2 + ex - nx * before, y2 - ny * before,
                           x2 + ex + nx * after, y2 + ny * after,  x1 + nx * after,       y1 + ny * after};
    for (int i = 0; i < 8; i++) out[i] = std::lrint(pts[i]);
}

// The top byte of a colour is transparency, so 0x00 gives 255 and 0x80 gives 127.
uint32_t Opacity(uint32_t color) { return 255 - (color >> 24); }

} // namespace

// Cuts the line to lo..hi along the a axis and moves b along the line; swapping the arguments cuts
// the other axis. Returns 0 when both ends lie beyond the same limit. With range 0 to 40, (-50,0)
// to (50,100) becomes (0,50) to (40,90).
int ClipLineToRange(int32_t *a1, int32_t *b1, int32_t *a2, int32_t *b2, int32_t lo, int32_t hi) {
    // Both cuts are computed from the original ends, so moving the first end does not tilt the
    // line for the second.
    const double A1 = *a1, B1 = *b1, A2 = *a2, B2 = *b2;
    // Called only once the ends are known to lie on different sides of a limit, so A2 - A1 is not
    // zero.
    auto slope = [&] { return (B2 - B1) / (A2 - A1); };
    if (A1 < lo) {
        if (A2 < lo) return 0;
        const double s = slope();
        *b1 = vm_NumberToInt32(std::trunc(B1 - (A1 - lo) * s)), *a1 = lo;
        if (A2 > hi) *b2 = vm_NumberToInt32(std::trunc(s * (hi - A2) + B2)), *a2 = hi;
        return 1;
    }
    if (A1 > hi) {
        if (A2 > hi) return 0;
        const double s = slope();
        *b1 = vm_NumberToInt32(std::trunc((hi - A1) * s + B1)), *a1 = hi;
        if (A2 < lo) *b2 = vm_NumberToInt32(std::trunc(B2 - s * (A2 - lo))), *a2 = lo;
        return 1;
    }
    if (A2 > hi) *b2 = vm_NumberToInt32(std::trunc((hi - A2) * slope() + B2)), *a2 = hi;
    if (A2 < lo) *b2 = vm_NumberToInt32(std::trunc(B2 - (A2 - lo) * slope())), *a2 = lo;
    return 1;
}

// Writes a closed outline of 8 points for one head or 11 for two, so out needs room for 22
// doubles.
int32_t BuildArrowPolygon(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t thickness,
                          int32_t arrowhead, double *out) {
    // Makes half the head's base 3 times the thickness: for thickness 4 the side is about 40.6 and
    // the base 24 wide.
    const double w = thickness, side = 3 * w / std::sin(0.3);
    double end[4], start[4] = {0, 0, 0, 0};
    HeadWings(x1, y1, x2, y2, 0.3, side, end);
    const bool both = arrowhead == ARROWHEAD_DOUBLE;
    if (both) HeadWings(x2, y2, x1, y1, 0.3, side, start);
    double sx = x1, sy = y1, ex = x2, ey = y2, cx, cy;
    // The shaft stops where the line meets the head's base, so it does not stick out beside the
    // tip. A line shorter than its head has no crossing and keeps its own end.
    if (Cross(x1, y1, x2, y2, end[0], end[1], end[2], end[3], &cx, &cy)) ex = cx, ey = cy;
    if (both && Cross(x1, y1, x2, y2, start[0], start[1], start[2], start[3], &cx, &cy)) sx = cx, sy = cy;
    const double dx = ex - sx, dy = ey - sy, len = std::hypot(dx, dy);
    // The offset is a full thickness to each side of the axis: a horizontal line of thickness 4
    // gets a shaft from y - 4 to y + 4.
    const double ox = len > 0 ? std::trunc(w * dy / len) : 0, oy = len > 0 ? -std::trunc(w * dx / len) : 0;
    int32_t n = 0;
    auto add = [&](double x, double y) { out[2 * n] = x, out[2 * n + 1] = y, n++; };
    if (both) add(start[0], start[1]), add(x1, y1), add(start[2], start[3]);
    add(sx + ox, sy + oy);
    add(ex + ox, ey + oy);
    add(end[0], end[1]), add(x2, y2), add(end[2], end[3]);
    add(ex - ox, ey - oy);
    add(sx - ox, sy - oy);
    // Repeats the first point to close the outline.
    add(out[0], out[1]);
    return n;
}

int RenderLine(vmstateinfo *L, ksLayer *layer, void *layerstate, const drawstyleinfo *style, int32_t x,
               int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, int32_t thickness,
               int32_t arrowhead, int32_t palettemode, drawtransforminfo *transform, drawattrinfo *attrs,
               uint32_t flags) {
    (void)x, (void)y;
    if (arrowhead < 0 || arrowhead > 2) return ERR_WRONGUSAGE;
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    const matrix2dinfo m = transform ? transform->matrix : matrix2dinfo{1, 0, 0, 1};
    const bool identity = IsIdentityMatrix(m);
    // A transformed line that becomes a layer is stored untransformed, thickness included. The
    // engine's later call carries SHAPERENDER_RERENDER, which turns keep off so that scaling and
    // turning happen then.
    const bool keep = ShapesBecomeLayers() && !identity && !(flags & SHAPERENDER_RERENDER);
    if (!keep && !identity) thickness = vm_NumberToInt32(std::lrint(std::fabs(m.a) * thickness));
    // Clamped after scaling, so a thickness that scales down to 0 still draws as 1 and one of 100
    // draws as 64.
    thickness = std::clamp(thickness, 1, 64);
    const double ax = transform ? transform->anchorx : 0, ay = transform ? transform->anchory : 0;
    x1 = ResolveXPosition(x1, 0, 0, ax), x2 = ResolveXPosition(x2, 0, 0, ax);
    y1 = ResolveYPosition(y1, 0, 0, ay), y2 = ResolveYPosition(y2, 0, 0, ay);
    // Arrows of thickness 1 skip this branch and get the thin heads further down.
    if (arrowhead != ARROWHEAD_NONE && thickness >= 2) {
        // One filled arrow through the shape renderer, with the style's fill made a colour fill.
        double v[24];
        int32_t n = BuildArrowPolygon(x1, y1, x2, y2, thickness, arrowhead, v);
        double minx = 1e300, miny = 1e300, maxx = -1e300, maxy = -1e300;
        for (int32_t i = 0; i < n; i++) {
            minx = std::min(minx, v[2 * i]), maxx = std::max(maxx, v[2 * i]);
            miny = std::min(miny, v[2 * i + 1]), maxy = std::max(maxy, v[2 * i + 1]);
        }
        // The outline is made relative to its box, whose corner is passed separately. All its
        // coordinates are whole, so a span from 10 to 30 is 21 pixels wide, hence the + 1 below.
        for (int32_t i = 0; i < n; i++) v[2 * i] -= minx, v[2 * i + 1] -= miny;
        // Changes a copy, as the caller's style is const.
        drawstyleinfo filled = *style;
        filled.fillstyle = FILLCOLOR;
        const int32_t ends[4] = {x1, y1, x2, y2}, extra[2] = {thickness, arrowhead};
        return DrawPolygonShape(L, layer, layerstate, &filled, KS_TYPE_LINE, vm_NumberToInt32(minx),
                                vm_NumberToInt32(miny), vm_NumberToInt32(maxx - minx + 1),
                                vm_NumberToInt32(maxy - miny + 1), ends, extra, v, n, color, palettemode,
                                transform, attrs, flags);
    }
    // With layers on the line becomes a line layer that keeps its ends; under a transform the layer
    // engine renders it (through this function) once the layer exists.
    shapedrawinfo request{};
    shapelayerstateinfo record{};
    // A re-render delivers its image into an existing layer and must not create another.
    const bool newlayer = ShapesBecomeLayers() && !(flags & SHAPERENDER_RERENDER);
    if (newlayer) {
        request.type = KS_TYPE_LINE, request.style = const_cast<drawstyleinfo *>(style);
        request.transform = transform, request.attrs = attrs;
        request.x = std::min(x1, x2), request.y = std::min(y1, y2);
        request.width = std::abs(x2 - x1) + 1, request.height = std::abs(y2 - y1) + 1;
        const int32_t ends[4] = {x1, y1, x2, y2};
        std::copy(ends, ends + 4, request.linedata);
        request.color = color & 0xFFFFFFu, request.filltransparency = color >> 24;
        RecordShapeState(&request, &record);
        // Set after RecordShapeState, which resets the whole record, and before AddShapeLayer
        // copies it into the tail.
        record.thickness = thickness, record.arrowhead = arrowhead;
        if (keep) {
            bitmapset none{};
            return AddShapeLayer(L, &request, &record, request.x, request.y, request.x, request.y,
                                 request.width, request.height, &none, flags);
        }
    }
    bool antialias = style->formstyle & FORMSTYLE_ANTIALIAS;
    // In pen mode on a palette target the line is drawn without smooth edges and fully opaque:
    // clearing the top byte makes Opacity return 255.
    if (palettemode == PALETTEMODE_PEN && CurrentTargetHasPalette()) antialias = false, color &= 0xFFFFFFu;
    if (IsTargetKind(d))
        if (int err = PrepareMaskAlphaTarget(L)) return err;
    // Reached with layers off or in a re-render, where this function has to apply the matrix
    // itself.
    if (!identity && !keep) {
        // Both ends turn about the anchor point of the line's box.
        const int32_t bx = std::min(x1, x2), by = std::min(y1, y2);
        const int32_t bw = std::abs(x2 - x1) + 1, bh = std::abs(y2 - y1) + 1;
        // The pivot is fixed before either end moves, so both turn about the same point. A box at
        // 10 that is 101 wide, with anchor 0.5, gives 60.
        const double px = bx + std::trunc(bw * ax), py = by + std::trunc(bh * ay);
        auto turn = [&](int32_t *px1, int32_t *py1) {
            // x takes a and c, y takes b and d. About (60,20) with a = 0 and b = 1, the point
            // (110,20) goes to (60,70).
            const double u = *px1 - px, v = *py1 - py;
            *px1 = vm_NumberToInt32(std::trunc(px + m.a * u + m.c * v));
            *py1 = vm_NumberToInt32(std::trunc(py + m.b * u + m.d * v));
        };
        turn(&x1, &y1), turn(&x2, &y2);
    }
    // Cut the line to the target (with room for the pen and the heads), so that no kernel sees
    // coordinates beyond the target whatever the script passed. An end that moves loses its head:
    // the head lay wholly outside.
    int32_t tw = 0, th = 0;
    TargetSize(d, &tw, &th);
    // Heads reach this point only at thickness 1, where the margin is 17; their sides are about
    // 12.1 long, so a head whose tip lies beyond the margin cannot reach into the target.
    const int32_t margin = thickness + 16;
    // Kept to tell afterwards which ends the clipping moved.
    const int32_t ox1 = x1, oy1 = y1, ox2 = x2, oy2 = y2;
    // The second call swaps the axes and works on ends already cut in x. A line that misses the
    // target in either direction is dropped.
    if (!ClipLineToRange(&x1, &y1, &x2, &y2, -margin, tw + margin) ||
        !ClipLineToRange(&y1, &x1, &y2, &x2, -margin, th + margin)) {
        if (!newlayer) return 0;
        // Nothing of it is visible: the layer keeps its ends and a one-pixel empty image.
        x1 = x2 = -margin, y1 = y2 = -margin;
    }
    const bool headstart = arrowhead == ARROWHEAD_DOUBLE && x1 == ox1 && y1 == oy1;
    const bool headend = arrowhead != ARROWHEAD_NONE && x2 == ox2 && y2 == oy2;
    // Thin heads: closed triangles 6 pixels wide at their base.
    const double side = 3 / std::sin(0.25);
    std::vector<double> heads;
    auto head = [&](int32_t fx, int32_t fy, int32_t tx, int32_t ty) {
        double wings[4];
        HeadWings(fx, fy, tx, ty, 0.25, side, wings);
        const double tri[8] = {wings[0], wings[1], double(tx), double(ty),
                               wings[2], wings[3], wings[0],   wings[1]};
        // Each head adds 8 doubles, four points with the first repeated; the rasterizing loop
        // below steps by that number.
        heads.insert(heads.end(), tri, tri + 8);
    };
    if (headstart) head(x2, y2, x1, y1);
    if (headend) head(x1, y1, x2, y2);
    double minx = std::min(x1, x2), miny = std::min(y1, y2), maxx = std::max(x1, x2), maxy = std::max(y1, y2);
    for (size_t i = 0; i < heads.size(); i += 2) {
        minx = std::min(minx, heads[i]), maxx = std::max(maxx, heads[i]);
        miny = std::min(miny, heads[i + 1]), maxy = std::max(maxy, heads[i + 1]);
    }
    int32_t bx = vm_NumberToInt32(minx), by = vm_NumberToInt32(miny);
    int32_t bw = vm_NumberToInt32(maxx - minx + 1), bh = vm_NumberToInt32(maxy - miny + 1);
    int32_t shift = 0;
    // Makes room for the band on both sides: with thickness 5, a line from x 10 to 30 gets a box
    // starting at 8 and 26 wide, and the band's edges at 8 and 32 fit.
    if (thickness >= 2) bw += thickness, bh += thickness, shift = thickness / 2, bx -= shift, by -= shift;
    shapemaskinfo *mask = nullptr;
    CreateShapeMask(bw, bh, &mask, nullptr, nullptr);
    if (!mask) return ERR_MEM;
    // The mask starts at its own (0,0), so every coordinate drawn into it has this origin
    // subtracted first.
    const int32_t ox = bx, oy = by;
    int err = 0;
    if (thickness < 2) {
        err = RasterizeShapeSimple(mask, x1 - ox, y1 - oy, x2 - ox, y2 - oy, antialias, thickness);
    } else {
        // A band of exactly `thickness` pixels across: the ends moved floor(w / 2) to one side and
        // the rest to the other, filled as a polygon whose edges both cover pixels.
        double band[8];
        BuildLineBand(x1 - ox, y1 - oy, x2 - ox, y2 - oy, thickness, band);
        // RasterizeShape is given coordinates in 16.16 fixed point: 10 becomes 655360.
        for (double &v : band) v *= 65536.0;
        err = RasterizeShape(mask, band, 4, antialias, 0);
    }
    // Heads go into the same mask as the line, and colour and opacity are applied to that mask
    // once, further down. The loop ends at the first error.
    for (size_t h = 0; !err && h < heads.size(); h += 8) {
        double fixed[8];
        for (int i = 0; i < 8; i += 2)
            fixed[i] = (heads[h + i] - ox) * 65536.0, fixed[i + 1] = (heads[h + i + 1] - oy) * 65536.0;
        err = RasterizeShape(mask, fixed, 4, antialias, 0);
    }
    // Pens serve direct drawing only: a layer or a re-render has to end up with a bitmap set, and
    // so do draw effects, which are applied to one.
    if (!err && !newlayer && !(flags & SHAPERENDER_RERENDER) && !HasDrawEffects(attrs)) {
        // A target that draws in pens takes the line in the draw pen.
        const shapepenplane plane{mask, 0, 0, 2, !antialias};
        shapepenrequest rq{};
        rq.x = bx, rq.y = by, rq.width = bw, rq.height = bh;
        rq.palettemode = palettemode, rq.style = style, rq.attrs = attrs;
        rq.fillcolour = color & 0xFFFFFFu, rq.antialias = antialias ? 1u : 0u, rq.fillstyle = FILLCOLOR;
        rq.filltransparency = 255u - Opacity(color);
        bool drawn = false;
        err = DrawPlanesInPens(L, &plane, 1, rq, &drawn);
        // When the pens took the line there is nothing left to draw, and this early exit has to
        // free the mask itself. Otherwise the line goes on as bitmaps.
        if (err || drawn) {
            FreeShapeMask(mask);
            return err;
        }
    }
    bitmapset set{};
    if (!err)
        err = MakeColourSet(mask, color & 0xFFFFFFu, Opacity(color), &set,
                            !newlayer && !(flags & SHAPERENDER_RERENDER) && !HasDrawEffects(attrs));
    // Freed before the error test, so failure and success both release it.
    FreeShapeMask(mask);
    if (err) return err;
    if (flags & SHAPERENDER_RERENDER) {
        // Delivery empties the set, so the delete below has images to free only when no layer was
        // passed.
        if (layer) DeliverLayerImage(L, layer, bx, by, bw, bh, &set);
        DeleteBitmapSet(&set);
        return 0;
    }
    // AddShapeLayer takes over the set even when it fails, so it is not deleted here. The layer
    // gets the box of the clipped image, while the record keeps the ends from before clipping.
    if (newlayer) return AddShapeLayer(L, &request, &record, bx, by, bx, by, bw, bh, &set, flags);
    // Effects change the set before it reaches the target. If they fail the drawing is skipped,
    // but the set is still released.
    err = ApplyDrawAttributes(attrs, 0, &set, bw, bh);
    if (!err) err = DrawBitmapSetToTarget(L, &set, color, bx, by, bw, bh);
    DeleteBitmapSet(&set);
    return err;
}
