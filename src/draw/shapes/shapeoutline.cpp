// Shape outlines and the placement of fill, edge and shadow in a shape's bitmap.
#include "draw/shapes/shapeoutline.h"

#include "draw/shapes/drawstyle.h"
#include "draw/shapes/shapepens.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>

namespace {

// One pixel in 16.16. Vertices mark pixel positions, so a box W pixels wide has its last vertex at
// W - kOne, and a size taken from the distance between vertices has to add one pixel back.
constexpr double kOne = 65536.0;

double *Buffer(int index) { return reinterpret_cast<double *>(GetDrawWorkBuffer(index)); }

// Which work buffer holds what.
enum { BUF_FILL, BUF_FILLCOPY, BUF_EDGE, BUF_OFFSETS, BUF_SCRATCH, BUF_EDGESOURCE };

struct bounds {
    double minx = 0, miny = 0, maxx = 0, maxy = 0;
};

// The start values lie far beyond real coordinates, so the first vertex replaces them. Without
// vertices the result is all zeros, which keeps a following Shift by the minimum from moving
// anything by 1e300.
bounds Measure(const double *v, int32_t n) {
    bounds b{1e300, 1e300, -1e300, -1e300};
    for (int32_t i = 0; i < n; i++) {
        b.minx = std::min(b.minx, v[2 * i]), b.maxx = std::max(b.maxx, v[2 * i]);
        b.miny = std::min(b.miny, v[2 * i + 1]), b.maxy = std::max(b.maxy, v[2 * i + 1]);
    }
    if (n < 1) b = bounds{};
    return b;
}

void Shift(double *v, int32_t n, double dx, double dy) {
    for (int32_t i = 0; i < n; i++) v[2 * i] += dx, v[2 * i + 1] += dy;
}

// Turns the vertices by the matrix about (px, py).
void TurnAbout(double *v, int32_t n, const matrix2dinfo &m, double px, double py) {
    // Both offsets from the pivot are taken before either coordinate is overwritten. With a = 0, b
    // = 1, c = -1, d = 0, a vertex 1 right of the pivot lands 1 below it, since y grows downwards.
    for (int32_t i = 0; i < n; i++) {
        double u = v[2 * i] - px, w = v[2 * i + 1] - py;
        v[2 * i] = px + m.a * u + m.c * w;
        v[2 * i + 1] = py + m.b * u + m.d * w;
    }
}

// A box counts as a curve as soon as one corner is rounded. Curves come out of BuildShapePolygon
// already turned by the matrix, so FillOutline uses this test to avoid turning them a second time.
bool IsCurve(const shapedrawinfo *s) {
    if (s->type == KS_TYPE_CIRCLE || s->type == KS_TYPE_ELLIPSE || s->type == KS_TYPE_ARC) return true;
    if (s->type != KS_TYPE_BOX) return false;
    return s->corners[0] || s->corners[1] || s->corners[2] || s->corners[3];
}

matrix2dinfo RequestMatrix(const shapedrawinfo *s, double *ax, double *ay) {
    matrix2dinfo m{1, 0, 0, 1};
    *ax = *ay = 0;
    if (s->transform) {
        m = s->transform->matrix;
        *ax = s->transform->anchorx, *ay = s->transform->anchory;
    }
    return m;
}

// Vertex extent to pixel count: vertices from 0 to 9 pixels cover 10 pixels.
int32_t FixedSize(double extent) { return static_cast<int32_t>(std::lrint((extent + kOne) / kOne)); }

int32_t RoundedBox(const shapedrawinfo *s, double W, double H, const matrix2dinfo &m, double ax, double ay,
                   double *out) {
    // A corner level is a percentage of half the shorter side. For 200 x 100 pixels half is 50, so
    // level 50 gives a radius of 25 pixels. A level of 0 beside rounded corners is raised to 1,
    // which keeps its arc from having no radius.
    double half = std::min(W, H) / 2;
    double r[4];
    for (int i = 0; i < 4; i++) r[i] = std::clamp(s->corners[i], 1, 100) / 100.0 * half;
    const double centres[4][2] = {
        {r[0], r[0]}, {r[1], H - kOne - r[1]}, {W - kOne - r[2], H - kOne - r[2]}, {W - kOne - r[3], r[3]}};
    // Corner order is top left, bottom left, bottom right, top right. BuildArcPolygon sorts each
    // pair of angles and emits them rising, so the four arcs join into one counter-clockwise
    // outline whichever way a pair is written.
    const int32_t arcs[4][2] = {{180, 90}, {180, 270}, {270, 360}, {90, 0}};
    int32_t n = 0;
    for (int i = 0; i < 4; i++) {
        double c[2] = {centres[i][0], centres[i][1]};
        // Each arc is turned around its own centre, so the centres have to make the same turn
        // about the middle of the box for the corners to stay in place relative to each other.
        TurnAbout(c, 1, m, W / 2, H / 2);
        // Half-pixel anchors turn each corner about its own centre.
        n += BuildArcPolygon(out + 2 * n, arcs[i][0], arcs[i][1], &m, 0, 0, 1, c[0] + 0, c[1], r[i], r[i],
                             0.5, 0.5);
    }
    // The box turns about its anchor point instead of its centre.
    double centre[2] = {W / 2, H / 2};
    // Changing the pivot of a linear map only adds a translation. Turning the box's middle about
    // the anchor therefore gives the one shift that all the vertices need.
    TurnAbout(centre, 1, m, ax * W, ay * H);
    Shift(out, n, centre[0] - W / 2, centre[1] - H / 2);
    return n;
}

// Drops the closing vertex and repeats, and the inner vertices of horizontal and vertical runs.
int32_t CleanPolygon(const double *in, int32_t n, double *out) {
    // Neighbours are compared exactly, which works because OffsetPolygon passes vertices already
    // snapped to whole pixels. Repeats must go, as they would give sides of length zero without a
    // direction.
    int32_t k = 0;
    for (int32_t i = 0; i < n; i++) {
        double x = in[2 * i], y = in[2 * i + 1];
        if (k > 0 && out[2 * (k - 1)] == x && out[2 * (k - 1) + 1] == y) continue;
        out[2 * k] = x, out[2 * k + 1] = y, k++;
    }
    while (k > 1 && out[2 * (k - 1)] == out[0] && out[2 * (k - 1) + 1] == out[1]) k--;
    // Removing a vertex moves the next one into its slot, which the running pass then skips, so
    // passes repeat until one removes nothing. Of (0,0), (5,0), (9,0), (9,9) the vertex (5,0)
    // goes. Three vertices are left at the least once the loop is entered.
    bool changed = true;
    while (changed && k > 3) {
        changed = false;
        for (int32_t i = 0; i < k && k > 3; i++) {
            int32_t p = (i + k - 1) % k, q = (i + 1) % k;
            bool vertical = out[2 * p] == out[2 * i] && out[2 * i] == out[2 * q];
            bool horizontal = out[2 * p + 1] == out[2 * i + 1] && out[2 * i + 1] == out[2 * q + 1];
            if (!vertical && !horizontal) continue;
            std::copy(out + 2 * (i + 1), out + 2 * k, out + 2 * i);
            k--, changed = true;
        }
    }
    return k;
}

// The edge of a polygon or line: snapped fill copy into fillcopy, the edge into edge (closed, moved to
// a minimum of 0), the fill's offset inside the edge. Returns the edge's vertex count.
int32_t OffsetPolygon(const double *src, int32_t n, double e, double *fillcopy, double *edge, double *scratch,
                      double *fox, double *foy, int32_t *ew, int32_t *eh) {
    // Twice the signed area; its sign tells which way round the vertices run, and so on which side
    // of a corner the outside lies. The same loop leaves all n snapped vertices in fillcopy, which
    // FillOutline later takes as the fill.
    double area = 0;
    for (int32_t i = 0; i < n; i++) {
        int32_t j = (i + 1) % n;
        fillcopy[2 * i] = SnapFixed(src[2 * i]), fillcopy[2 * i + 1] = SnapFixed(src[2 * i + 1]);
        area += src[2 * i] * src[2 * j + 1] - src[2 * j] * src[2 * i + 1];
    }
    const double o = area > 0 ? 1 : -1;
    int32_t k = CleanPolygon(fillcopy, n, scratch);
    bool straight = k < 3;
    for (int32_t i = 0; i < k && !straight; i++) {
        int32_t p = (i + k - 1) % k, q = (i + 1) % k;
        // Both directions point towards the vertex, from the previous and from the next one, so
        // their sum points out of a convex corner and into the shape at a reflex one.
        double d1x = scratch[2 * i] - scratch[2 * p], d1y = scratch[2 * i + 1] - scratch[2 * p + 1];
        double d2x = scratch[2 * i] - scratch[2 * q], d2y = scratch[2 * i + 1] - scratch[2 * q + 1];
        double l1 = std::hypot(d1x, d1y), l2 = std::hypot(d2x, d2y);
        if (l1 > 0) d1x /= l1, d1y /= l1;
        if (l2 > 0) d2x /= l2, d2y /= l2;
        double cross = d1x * d2y - d1y * d2x;
        // Nearly parallel sides make the sine below approach zero and would throw the mitre far
        // away. One such corner gives up the whole mitred outline, and the rectangle overwrites
        // the vertices written so far.
        if (std::fabs(cross) < 0.001) {
            straight = true;
            break;
        }
        double dot = d1x * d2x + d1y * d2y;
        double sine = std::sqrt(std::max(0.0, 1 - dot * dot));
        // Dividing by the sine moves both sides out by exactly e. For the square (0,0), (9,0),
        // (9,9), (0,9) with e = 2, the corner (9,0) has directions (1,0) and (0,-1), cross -1 and
        // sine 1, so the sign is 1 and the edge vertex is (11,-2). At a reflex corner the cross
        // product changes sign and the step is reversed.
        double sign = ((cross > 0) != (o > 0)) ? 1 : -1;
        edge[2 * i] = scratch[2 * i] + sign * (d1x + d2x) * e / sine;
        edge[2 * i + 1] = scratch[2 * i + 1] + sign * (d1y + d2y) * e / sine;
    }
    if (straight) {
        bounds b = Measure(fillcopy, n);
        const double r[8] = {b.minx - e, b.miny - e, b.maxx + e, b.miny - e,
                             b.maxx + e, b.maxy + e, b.minx - e, b.maxy + e};
        std::copy(r, r + 8, edge);
        k = 4;
    }
    edge[2 * k] = edge[0], edge[2 * k + 1] = edge[1];
    k++;
    // Snapping comes before measuring so that the sizes are whole pixels. In the square example
    // the edge runs from -2 to 11: the fill offset becomes 2 and the width 14, which is 10 plus 2
    // on each side.
    for (int32_t i = 0; i < 2 * k; i++) edge[i] = SnapFixed(edge[i]);
    bounds b = Measure(edge, k);
    Shift(edge, k, -b.minx, -b.miny);
    *fox = std::fabs(b.minx), *foy = std::fabs(b.miny);
    *ew = static_cast<int32_t>((b.maxx - b.minx) / kOne) + 1;
    *eh = static_cast<int32_t>((b.maxy - b.miny) / kOne) + 1;
    return k;
}

} // namespace

// lrint takes halves to the even neighbour in the default rounding mode: 1.5 and 2.5 pixels both
// become 2.
double SnapFixed(double v) { return static_cast<double>(std::lrint(v / kOne)) * kOne; }

int32_t BuildArcPolygon(double *out, int32_t angle1, int32_t angle2, const matrix2dinfo *matrix,
                        int closetocentre, int withbounds, int in1616, double cx, double cy, double rx,
                        double ry, double anchorx, double anchory) {
    const double *cosines = GetDrawCosineTable(), *sines = GetDrawSineTable();
    if (!cosines || !sines) return 0;
    if (!in1616) cx *= kOne, cy *= kOne, rx *= kOne, ry *= kOne;
    // Half a pixel is added before rounding, so radius 2 gives 2 and steps of 90 degrees, while
    // radius 3 gives 4 and steps of 30. The finest step, 5 degrees, needs 73 vertices for a full
    // turn.
    const long r = std::lrint((std::max(rx, ry) + 32768) / kOne);
    const int32_t step = r < 3 ? 90 : r < 10 ? 30 : r < 15 ? 18 : 5;
    // Sorting drops the direction of travel: the vertices run from the smaller to the larger
    // angle. Negative ranges are then raised by whole turns, -90..0 becoming 270..360.
    int64_t lo = std::min(angle1, angle2), hi = std::max(angle1, angle2);
    if (lo < 0) {
        int64_t turns = (-lo + 359) / 360;
        lo += turns * 360, hi += turns * 360;
    }
    // Brings hi into 1..360, which may push lo below zero: 270..450 becomes -90..90. After the cut
    // to one turn lo is at least -359, so the single turn added in vertex is enough to index the
    // tables.
    if (hi >= 361) {
        int64_t turns = (hi - 1) / 360;
        lo -= turns * 360, hi -= turns * 360;
    }
    if (hi - lo > 360) lo = 0, hi = 360;
    const matrix2dinfo m = matrix ? *matrix : matrix2dinfo{1, 0, 0, 1};
    const double bx = 2 * rx + kOne, by = 2 * ry + kOne;
    // The vertices are built around a fixed centre. Its position when turned about the box's
    // middle and when turned about the anchor differ by the shift applied at the end; an anchor of
    // 0.5 makes that shift zero.
    double c1[2] = {cx, cy}, c2[2] = {cx, cy};
    TurnAbout(c1, 1, m, bx / 2, by / 2);
    TurnAbout(c2, 1, m, anchorx * bx, anchory * by);
    auto vertex = [&](int64_t t, double *x, double *y) {
        if (t < 0) t += 360;
        double u = rx * cosines[t], v = ry * sines[t];
        *x = SnapFixed(cx + m.a * u + m.c * v);
        *y = SnapFixed(cy + m.b * u + m.d * v);
    };
    int32_t n = 0;
    if (withbounds) {
        double mnx = -100000 * kOne, mny = mnx, mxx = 100000 * kOne, mxy = mxx;
        // After the swap the minimum starts at +100000 pixels and the maximum at -100000, ready
        // for the first vertex to replace them.
        std::swap(mnx, mxx), std::swap(mny, mxy);
        for (int64_t t = 0; t < 360 + step; t += step) {
            double x, y;
            vertex(std::min<int64_t>(t, 360), &x, &y);
            mnx = std::min(mnx, x), mny = std::min(mny, y), mxx = std::max(mxx, x), mxy = std::max(mxy, y);
        }
        out[0] = mnx, out[1] = mny, out[2] = mxx, out[3] = mxy;
        n = 2;
    }
    const int32_t first = n;
    // The last step is cut to hi so that the arc ends exactly there: 0..100 in steps of 30 gives
    // 0, 30, 60, 90, 100. Repeats are looked for after first, so a bounds entry is not mistaken
    // for a vertex.
    for (int64_t t = lo; t < hi + step; t += step) {
        double x, y;
        vertex(std::min(t, hi), &x, &y);
        if (n > first && out[2 * (n - 1)] == x && out[2 * (n - 1) + 1] == y) continue;
        out[2 * n] = x, out[2 * n + 1] = y, n++;
    }
    if (closetocentre && hi - lo <= 359) out[2 * n] = cx, out[2 * n + 1] = cy, n++;
    while (n - first < 2) out[2 * n] = out[2 * (n - 1)], out[2 * n + 1] = out[2 * (n - 1) + 1], n++;
    Shift(out, n, c2[0] - c1[0], c2[1] - c1[1]);
    return n;
}

int32_t BuildShapePolygon(const shapedrawinfo *shape, int32_t width, int32_t height, double *out) {
    double ax = 0, ay = 0;
    const matrix2dinfo m = RequestMatrix(shape, &ax, &ay);
    const double W = width * kOne, H = height * kOne;
    switch (shape->type) {
    case KS_TYPE_CIRCLE:
    case KS_TYPE_ELLIPSE: {
        // The halves are integer divisions: without a transform, width 11 gives centre and radius
        // 5 and vertices from 0 to 10.
        int32_t n =
            BuildArcPolygon(out, 0, 360, &m, 1, 0, 0, width / 2, height / 2, width / 2, height / 2, ax, ay);
        if (n > 0 && (out[2 * (n - 1)] != out[0] || out[2 * (n - 1) + 1] != out[1]))
            out[2 * n] = out[0], out[2 * n + 1] = out[1], n++;
        return n;
    }
    case KS_TYPE_BOX: {
        // A plain box is returned unturned, closed by a fifth vertex; FillOutline turns it later.
        if (!IsCurve(shape)) {
            const double v[10] = {0, 0, W - kOne, 0, W - kOne, H - kOne, 0, H - kOne, 0, 0};
            std::copy(v, v + 10, out);
            return 5;
        }
        return RoundedBox(shape, W, H, m, ax, ay, out);
    }
    case KS_TYPE_LINE:
    case KS_TYPE_POLYGON: {
        if (shape->count <= 0 || !shape->points) return 0;
        int32_t n = std::min(shape->count, kOutlineVertices);
        for (int32_t i = 0; i < 2 * n; i++) out[i] = shape->points[i] * kOne;
        return n;
    }
    case KS_TYPE_ARC: {
        int64_t start = shape->startangle, end = shape->endangle;
        auto raise = [](int64_t v, int64_t floor) {
            while (v < floor) v += 360;
            while (v > floor + 359) v -= 360;
            return v;
        };
        // The later end is raised by whole turns until it follows the other in the drawing
        // direction. Clockwise from 270 to 90 becomes 270 to 450. The request's degrees run
        // clockwise and the table's counter-clockwise, hence the negated angles in the call.
        int64_t top = std::max(start, end);
        if (shape->clockwise)
            end = raise(end, top);
        else
            start = raise(start, top);
        int32_t n = BuildArcPolygon(out, static_cast<int32_t>(-start), static_cast<int32_t>(-end), &m, 1, 1,
                                    0, width / 2, height / 2, width / 2, height / 2, ax, ay);
        // The first two entries are the bounds, so the outline's first vertex, which closes the
        // pie, is at out[4] and out[5].
        if (n > 2 && (out[2 * (n - 1)] != out[4] || out[2 * (n - 1) + 1] != out[5]))
            out[2 * n] = out[4], out[2 * n + 1] = out[5], n++;
        return n;
    }
    default: return 0;
    }
}

// bitmapx + fillx stays equal to x, and likewise for y, whatever edge and shadow add. A 100 x 50
// box at (10,10) with edge 2 and a shadow of 5 to the upper left gets a 109 x 59 bitmap at (3,3),
// with the fill at (7,7).
void PlainBoxGeometry(shapedrawinfo *s) {
    const int32_t e = s->edgeon ? s->edgesize : 0;
    s->fillwidth = s->width, s->fillheight = s->height;
    s->bitmapwidth = s->width + 2 * e, s->bitmapheight = s->height + 2 * e;
    s->bitmapx = s->x - e, s->bitmapy = s->y - e;
    s->fillx = e, s->filly = e;
    if (s->shadowon) {
        int32_t left = 0, top = 0;
        GetShadowOffsets(s->shadowsize, s->shadowdir, &left, &top, nullptr, nullptr);
        AddShadowExtent(s->shadowdir, s->shadowsize, &s->bitmapwidth, &s->bitmapheight);
        s->bitmapx -= left, s->bitmapy -= top;
        s->fillx += left, s->filly += top;
    }
}

int FillOutline(shapedrawinfo *s, const shapemeasureinfo *measure, shapeoutlineresult *out) {
    double *fill = Buffer(BUF_FILL), *fillcopy = Buffer(BUF_FILLCOPY), *edge = Buffer(BUF_EDGE);
    double *scratch = Buffer(BUF_SCRATCH), *source = Buffer(BUF_EDGESOURCE);
    if (!fill || !fillcopy || !edge || !scratch || !source) return ERR_MEM;
    *out = shapeoutlineresult{};
    double ax = 0, ay = 0;
    const matrix2dinfo m = RequestMatrix(s, &ax, &ay);
    const bool identity = IsIdentityMatrix(m), curve = IsCurve(s);
    const bool polygon = s->type == KS_TYPE_POLYGON || s->type == KS_TYPE_LINE;
    const int32_t e = s->edgeon ? s->edgesize : 0;
    double fox = 0, foy = 0; // the fill's offset inside the edge, 16.16
    int32_t ew = 0, eh = 0, ecount = 0;
    double turnx = 0, turny = 0; // the turned outline's minimum: where the bitmap moves
    // The edge is built first because the fill's offset, and for polygons its snapped vertices,
    // come out of that step.
    if (s->edgeon) {
        if (polygon) {
            int32_t n = BuildShapePolygon(s, s->width, s->height, source);
            if (n < 1) return ERR_WRONGUSAGE;
            ecount = OffsetPolygon(source, n, e * kOne, fillcopy, edge, scratch, &fox, &foy, &ew, &eh);
        } else {
            // Other shapes get their edge as the same shape in a box e pixels larger on every
            // side.
            ew = s->width + 2 * e, eh = s->height + 2 * e;
            ecount = BuildShapePolygon(s, ew, eh, edge);
            if (s->type == KS_TYPE_ARC && ecount > 2)
                std::copy(edge + 4, edge + 2 * ecount, edge), ecount -= 2;
            fox = foy = e * kOne;
        }
        if (!identity) {
            // The turned edge is moved back to a minimum of 0, as its plane starts there; the
            // distance is kept in turnx and turny to place the bitmap.
            if (!curve) TurnAbout(edge, ecount, m, ax * ew * kOne, ay * eh * kOne);
            bounds b = Measure(edge, ecount);
            Shift(edge, ecount, -b.minx, -b.miny);
            turnx = b.minx, turny = b.miny;
            // The fill is placed in the edge box and turns with it.
        }
    }
    int32_t fcount = 0;
    const double *fillpoints = fill;
    if (polygon && s->edgeon) {
        // This call supplies the vertex count; the vertices used are the snapped ones in fillcopy.
        fcount = BuildShapePolygon(s, s->width, s->height, source);
        fillpoints = fillcopy;
        std::copy(fillcopy, fillcopy + 2 * fcount, fill);
        fillpoints = fill;
    } else {
        fcount = BuildShapePolygon(s, s->width, s->height, fill);
        if (s->type == KS_TYPE_ARC && fcount > 2) std::copy(fill + 4, fill + 2 * fcount, fill), fcount -= 2;
    }
    if (fcount < 1) return ERR_WRONGUSAGE;
    int32_t fw = s->width, fh = s->height;
    double fxoff = fox, fyoff = foy;
    if (identity) {
        if (measure) fw = std::max(measure->fillwidth, 1), fh = std::max(measure->fillheight, 1);
    } else {
        if (s->edgeon) {
            // These are the edge box's sizes before turning. They must be read before ew and eh
            // are replaced below, because the fill has to turn about the same anchor as the edge
            // to keep its place inside it.
            const int32_t uw = polygon ? ew : s->width + 2 * e, uh = polygon ? eh : s->height + 2 * e;
            Shift(fill, fcount, fox, foy);
            if (!curve) TurnAbout(fill, fcount, m, ax * uw * kOne, ay * uh * kOne);
            bounds fb = Measure(fill, fcount);
            fxoff = fb.minx - turnx, fyoff = fb.miny - turny;
            Shift(fill, fcount, -fb.minx, -fb.miny);
            bounds eb = Measure(edge, ecount);
            ew = FixedSize(eb.maxx - eb.minx), eh = FixedSize(eb.maxy - eb.miny);
            fw = FixedSize(fb.maxx - fb.minx), fh = FixedSize(fb.maxy - fb.miny);
            turnx -= 0, turny -= 0;
        } else {
            if (!curve) TurnAbout(fill, fcount, m, ax * s->width * kOne, ay * s->height * kOne);
            bounds fb = Measure(fill, fcount);
            Shift(fill, fcount, -fb.minx, -fb.miny);
            turnx = fb.minx, turny = fb.miny;
            fw = FixedSize(fb.maxx - fb.minx), fh = FixedSize(fb.maxy - fb.miny);
        }
        // Measured sizes replace those of the outline, at least 1 pixel each, while the offsets
        // still come from the outline.
        if (measure) {
            fw = std::max(measure->fillwidth, 1), fh = std::max(measure->fillheight, 1);
            if (s->edgeon) ew = std::max(measure->edgewidth, 1), eh = std::max(measure->edgeheight, 1);
        }
    }
    if (identity && measure && s->edgeon)
        ew = std::max(measure->edgewidth, 1), eh = std::max(measure->edgeheight, 1);
    int32_t left = 0, top = 0;
    if (s->shadowon) GetShadowOffsets(s->shadowsize, s->shadowdir, &left, &top, nullptr, nullptr);
    s->fillwidth = fw, s->fillheight = fh;
    s->fillx = static_cast<int32_t>(std::lrint(fxoff / kOne)) + left;
    s->filly = static_cast<int32_t>(std::lrint(fyoff / kOne)) + top;
    const int64_t fx = std::lrint(fox / kOne), fy = std::lrint(foy / kOne);
    // 64-bit sums keep extreme positions from wrapping before they are clamped to the 32-bit
    // fields.
    int64_t bx = int64_t{s->x} - fx - left, by = int64_t{s->y} - fy - top;
    if (!identity) {
        // The outline's anchor point stays where the untransformed shape had it.
        bx += std::lrint(turnx / kOne) + fx, by += std::lrint(turny / kOne) + fy;
        if (!s->edgeon) bx -= fx, by -= fy;
    }
    s->bitmapx = static_cast<int32_t>(std::clamp<int64_t>(bx, INT32_MIN, INT32_MAX));
    s->bitmapy = static_cast<int32_t>(std::clamp<int64_t>(by, INT32_MIN, INT32_MAX));
    // The bitmap holds the larger of the two planes; without an edge ew and eh are 0 and the fill
    // decides.
    int32_t bw = std::max(fw, ew), bh = std::max(fh, eh);
    if (s->shadowon) AddShadowExtent(s->shadowdir, s->shadowsize, &bw, &bh);
    s->bitmapwidth = bw, s->bitmapheight = bh;
    out->fill = fill, out->fillcount = fcount;
    out->edge = s->edgeon ? edge : nullptr, out->edgecount = s->edgeon ? ecount : 0;
    out->edgewidth = ew, out->edgeheight = eh;
    out->shapex = left, out->shapey = top;
    (void)fillpoints;
    return 0;
}
