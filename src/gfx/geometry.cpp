// Position constants, polygon edge clipping, ellipse outlines and the identity matrix.
#include "gfx/geometry.h"

#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// Main thread only: the display layer's answer to the area that positions refer to.
positionareahook g_positionArea = nullptr;

// The exact value of 1024 cos(d) is an integer only at multiples of 60 and 90 degrees; a double
// computation lands a hair beside it there (120 degrees gives -511.99...), so values within rounding
// noise of an integer take that integer and all others are truncated.
std::array<int32_t, 360> BuildCosTable() {
    std::array<int32_t, 360> table{};
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int d = 0; d < 360; d++) {
        long double v = 1024.0L * std::cos(static_cast<long double>(d) * pi / 180.0L);
        long double nearest = std::nearbyint(v);
        // At 60 degrees v lies within noise of 512 and becomes exactly 512; at 1 degree it is
        // about 1023.84 and is cut to 1023.
        table[d] = static_cast<int32_t>(std::fabs(v - nearest) < 1e-9L ? nearest : std::trunc(v));
    }
    return table;
}

const std::array<int32_t, 360> &CosTable() {
    static const std::array<int32_t, 360> table = BuildCosTable();
    return table;
}

// In C++ the result of % keeps the dividend's sign, so -90 stays -90 and needs the added 360 to
// become the table index 270.
int32_t Modulo360(int32_t degree) {
    int32_t d = degree % 360;
    return d < 0 ? d + 360 : d;
}

// The constants lie 10000 apart and the range is 4999 either way, so a value can match one
// constant at most.
bool Near(int32_t value, int32_t constant) {
    return value >= constant - kPosRange && value <= constant + kPosRange;
}

// Finds the constant that v lies near and treats the distance from it as an extra pixel offset.
// Only the centre and the constants of the requested axis count: kPosLeft passed as a y coordinate
// comes back unchanged.
int32_t ResolvePosition(int32_t v, int32_t size, int32_t area, double anchor, int vertical) {
    const int32_t center = kPosCenter, far = vertical ? kPosBottom : kPosRight,
                  near = vertical ? kPosTop : kPosLeft;
    const int32_t nearout = vertical ? kPosTopOut : kPosLeftOut,
                  farout = vertical ? kPosBottomOut : kPosRightOut;
    int32_t constant;
    if (Near(v, center))
        constant = center;
    else if (Near(v, far))
        constant = far;
    else if (Near(v, near))
        constant = near;
    else if (Near(v, nearout))
        constant = nearout;
    else if (Near(v, farout))
        constant = farout;
    else
        return v;

    int64_t offset = 0, extent = area;
    if (area == 0 && g_positionArea) {
        positionareainfo info = g_positionArea(vertical);
        offset = info.offset;
        extent = info.size;
    }
    int64_t a = vm_NumberToInt32(static_cast<double>(size) * anchor) + offset;
    int64_t d = v - constant, r;
    // For v = -99990, size 100, area 640 and anchor 0, d is 10 and the centred result is 540 / 2 +
    // 10 = 280.
    if (constant == center)
        r = (extent - size) / 2 + d + a;
    else if (constant == far)
        r = extent - size + d + a;
    else if (constant == near)
        r = d + a;
    else if (constant == nearout)
        r = d - size + a;
    else
        r = extent + d + a;
    return static_cast<int32_t>(r < INT32_MIN ? INT32_MIN : r > INT32_MAX ? INT32_MAX : r);
}

bool Inside(const kspoint &p, int32_t boundary, int edge) {
    switch (edge) {
    case 0: return p.x >= boundary;
    case 1: return p.y >= boundary;
    case 2: return p.x <= boundary;
    default: return p.y <= boundary;
    }
}

// Needs p and q on opposite sides of the boundary. A vertical line cut by edge 1 or 3 has an
// infinite slope, so the quotient is 0 and x stays p.x. From (0, 0) to (10, 5) with boundary x =
// 4, the slope 0.5 gives (4, 2).
kspoint Intersect(const kspoint &p, const kspoint &q, int32_t boundary, int edge) {
    double m = static_cast<double>(q.y - p.y) / static_cast<double>(q.x - p.x);
    if (edge == 0 || edge == 2)
        return {boundary, p.y + vm_NumberToInt32(m * static_cast<double>(boundary - p.x))};
    return {p.x + vm_NumberToInt32(static_cast<double>(boundary - p.y) / m), boundary};
}

} // namespace

void SetPositionAreaHook(positionareahook hook) { g_positionArea = hook; }

int32_t ResolveXPosition(int32_t x, int32_t size, int32_t area, double anchor) {
    return ResolvePosition(x, size, area, anchor, 0);
}

int32_t ResolveYPosition(int32_t y, int32_t size, int32_t area, double anchor) {
    return ResolvePosition(y, size, area, anchor, 1);
}

// Walks the sides p to q, writing p when it is inside and the crossing point when only one end is.
// The square (0, 0), (10, 0), (10, 10), (0, 10) cut at x >= 5 yields (5, 0), (10, 0), (10, 10),
// (5, 10). The arrays must not overlap, because one step can write two points.
int ClipPolygonEdge(int count, kspoint *in, kspoint *out, int32_t boundary, int edge) {
    if (count < 1 || edge < 0 || edge > 3) return 0;
    in[count] = in[0];
    int n = 0;
    for (int i = 0; i < count; i++) {
        const kspoint &p = in[i], &q = in[i + 1];
        bool pin = Inside(p, boundary, edge), qin = Inside(q, boundary, edge);
        if (pin) out[n++] = p;
        if (pin != qin) out[n++] = Intersect(p, q, boundary, edge);
    }
    return n;
}

int32_t CosDegrees(int32_t degree) { return CosTable()[Modulo360(degree)]; }
// sin(d) equals cos(d + 270), so one table serves both: 90 degrees reads entry 0 and gives 1024.
int32_t SinDegrees(int32_t degree) { return CosTable()[Modulo360(degree + 270)]; }

int ComputeEllipseArcPoints(kspoint *points, int32_t rx, int32_t ry, int32_t startdegree, int32_t enddegree) {
    int n = 0;
    // The sizes 2r + 1 let the truncated results reach both sides of the box: with rx = 10, 0
    // degrees gives 21 / 2 = 10 plus 10, so 20, and 180 degrees gives 0.
    const int64_t w = 2 * int64_t{rx} + 1, h = 2 * int64_t{ry} + 1;
    for (int32_t a = startdegree; a <= enddegree; a++) {
        points[n++] = {static_cast<int32_t>(CosDegrees(a) * w / 2048 + rx),
                       static_cast<int32_t>(SinDegrees(a) * h / 2048 + ry)};
    }
    // A full outline from 0 to 360 already ends on its first point, since the loop includes both
    // ends.
    if (startdegree != 0 || enddegree != 360) {
        points[n++] = {rx, ry};
        points[n] = points[0];
        n++;
    }
    return n;
}

void InitIdentityMatrix(matrix2dinfo *m) { *m = {1.0, 0.0, 0.0, 1.0}; }

// ---- Transforms, blit clipping, sizes ----

namespace {

// Degrees to radians: the double nearest pi / 180.
constexpr double kRadiansPerDegree = 0.017453292519943295;

constexpr int32_t kRightAngles[7] = {90, 180, 270, 360, -90, -180, -270};
// The cached right-angle matrices, made on first use: main thread only.
matrix2dinfo g_rightAngleMatrices[7];
// Guards the lookup: until the matrices are made they are all zeros, and a zero matrix would match
// the first entry and be reported as 90 degrees.
bool g_rightAnglesMade = false;

} // namespace

void InitTransformMatrix(matrix2dinfo *m, int32_t newwidth, int32_t newheight, int32_t oldwidth,
                         int32_t oldheight, double scalex, double scaley, double angle) {
    int32_t w = newwidth ? newwidth : oldwidth, h = newheight ? newheight : oldheight;
    double sx = scalex, sy = scaley;
    // An old size of 0 has no ratio; the given factors stay.
    if ((w != oldwidth || h != oldheight) && oldwidth != 0 && oldheight != 0) {
        sx = static_cast<double>(w) / oldwidth;
        sy = static_cast<double>(h) / oldheight;
    }
    // Skips the trigonometry, because the sine of a full turn computed in doubles is not exactly 0
    // and would leave noise in b and c.
    if (angle == 0.0) {
        *m = {sx, 0.0, 0.0, sy};
        return;
    }
    // fmod keeps the sign of angle, so 90 gives a t of 270 degrees and -270 gives 630. Both
    // describe the same turn, but their sines and cosines may differ in the last bits, which
    // matters to the bitwise lookup.
    double t = (360.0 - std::fmod(angle, 360.0)) * kRadiansPerDegree;
    double c = std::cos(t), s = std::sin(t);
    *m = {c * sx, s * sx, -s * sy, c * sy};
}

void InitRightAngleMatrices(void) {
    for (int i = 0; i < 7; i++)
        InitTransformMatrix(&g_rightAngleMatrices[i], 0, 0, 0, 0, 1.0, 1.0, kRightAngles[i]);
    g_rightAnglesMade = true;
}

int32_t FindRightAngleMatrix(const matrix2dinfo *m) {
    if (!g_rightAnglesMade) return 0;
    for (int i = 0; i < 7; i++)
        if (std::memcmp(m, &g_rightAngleMatrices[i], sizeof(matrix2dinfo)) == 0) return kRightAngles[i];
    return 0;
}

void GetTransformedBounds(int32_t x, int32_t y, int32_t width, int32_t height, const matrix2dinfo *m,
                          int32_t *outx, int32_t *outy, int32_t *outwidth, int32_t *outheight, double anchorx,
                          double anchory) {
    const double ax = width * anchorx, ay = height * anchory;
    // The far corners are the last pixels, at width - 1 and height - 1, which is why 1 is added to
    // the differences below. With a = 0, b = -1, c = 1, d = 0 and anchor 0, a 10 x 4 rectangle
    // spans ty from -9 to 0 and comes out 4 wide and 10 high.
    const double cx[4] = {0.0, width - 1.0, 0.0, width - 1.0}, cy[4] = {0.0, 0.0, height - 1.0, height - 1.0};
    double minx = 100000, maxx = -100000, miny = 100000, maxy = -100000;
    for (int k = 0; k < 4; k++) {
        double px = cx[k] - ax, py = cy[k] - ay;
        double tx = m->a * px + m->c * py + ax, ty = m->b * px + m->d * py + ay;
        minx = std::min(minx, tx), maxx = std::max(maxx, tx);
        miny = std::min(miny, ty), maxy = std::max(maxy, ty);
    }
    if (outx) *outx = x + vm_NumberToInt32(minx);
    if (outy) *outy = y + vm_NumberToInt32(miny);
    if (outwidth) *outwidth = vm_NumberToInt32(maxx - minx + 1);
    if (outheight) *outheight = vm_NumberToInt32(maxy - miny + 1);
}

void ClipBlitRect(const cliprectinfo *region, int32_t *sx, int32_t *sy, int32_t *dx, int32_t *dy,
                  int32_t *width, int32_t *height, int32_t sourcewidth, int32_t sourceheight,
                  int32_t destwidth, int32_t destheight, int useregion) {
    int64_t left = 0, top = 0, right = destwidth, bottom = destheight;
    // The region replaces the destination's bounds and is not cut against them, so it must already
    // lie within the destination.
    if (region && useregion) {
        left = region->x, top = region->y;
        right = int64_t{region->x} + region->width, bottom = int64_t{region->y} + region->height;
    }
    int64_t w = *width, h = *height, x = *dx, y = *dy, srcx = *sx, srcy = *sy;
    // Cutting the left side moves the source by the same amount: dx -5, sx 0 and width 20 become
    // dx 0, sx 5 and width 15.
    if (x < left) w -= left - x, srcx += left - x, x = left;
    if (y < top) h -= top - y, srcy += top - y, y = top;
    // A source position left of or above the source moves the destination along.
    if (srcx < 0) w += srcx, x -= srcx, srcx = 0;
    if (srcy < 0) h += srcy, y -= srcy, srcy = 0;
    w = std::min({w, sourcewidth - srcx, right - x});
    h = std::min({h, sourceheight - srcy, bottom - y});
    auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    *sx = clamp(srcx), *sy = clamp(srcy), *dx = clamp(x), *dy = clamp(y), *width = clamp(w),
    *height = clamp(h);
}

int ResolveKeepAspectSize(int32_t naturalwidth, int32_t naturalheight, int32_t *width, int32_t *height) {
    if (*width < 1 || *height < 1) return ERR_BADDIMENSIONS;
    bool keepw = *width == kKeepAspectRatio, keeph = *height == kKeepAspectRatio;
    if (keepw && keeph) return ERR_WRONGUSAGE;
    if (naturalwidth < 1 || naturalheight < 1) return keepw || keeph ? ERR_BADDIMENSIONS : 0;
    const double ratio = static_cast<double>(naturalwidth) / naturalheight;
    // A natural size of 300 x 200 with width 100 gives 66.67 and so a height of 67. Comparing as
    // float lets a fraction a hair below one half, such as 0.49999999, round up too.
    auto roundhalfup = [](double v) {
        int32_t whole = vm_NumberToInt32(v);
        return static_cast<float>(v - whole) >= 0.5f ? whole + 1 : whole;
    };
    if (keeph)
        *height = roundhalfup(*width / ratio);
    else if (keepw)
        *width = roundhalfup(ratio * *height);
    return 0;
}
