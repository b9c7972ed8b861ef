// Position constants, polygon edge clipping, ellipse outlines and the identity matrix.
#include "gfx/geometry.h"

#include "vm/vm_number.h"

#include <array>
#include <cmath>

namespace {

positionareahook positionArea = nullptr;

// The exact value of 1024 cos(d) is an integer only at multiples of 60 and 90 degrees; a double
// computation lands a hair beside it there (120 degrees gives -511.99...), so values within rounding
// noise of an integer take that integer and all others are truncated.
std::array<int32_t, 360> BuildCosTable() {
    std::array<int32_t, 360> table{};
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int d = 0; d < 360; d++) {
        long double v = 1024.0L * std::cos(static_cast<long double>(d) * pi / 180.0L);
        long double nearest = std::nearbyint(v);
        table[d] = static_cast<int32_t>(std::fabs(v - nearest) < 1e-9L ? nearest : std::trunc(v));
    }
    return table;
}

const std::array<int32_t, 360> &CosTable() {
    static const std::array<int32_t, 360> table = BuildCosTable();
    return table;
}

int32_t Modulo360(int32_t degree) {
    int32_t d = degree % 360;
    return d < 0 ? d + 360 : d;
}

bool Near(int32_t value, int32_t constant) {
    return value >= constant - kPosRange && value <= constant + kPosRange;
}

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
    if (area == 0 && positionArea) {
        positionareainfo info = positionArea(vertical);
        offset = info.offset;
        extent = info.size;
    }
    int64_t a = vm_NumberToInt32(static_cast<double>(size) * anchor) + offset;
    int64_t d = v - constant, r;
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

kspoint Intersect(const kspoint &p, const kspoint &q, int32_t boundary, int edge) {
    double m = static_cast<double>(q.y - p.y) / static_cast<double>(q.x - p.x);
    if (edge == 0 || edge == 2)
        return {boundary, p.y + vm_NumberToInt32(m * static_cast<double>(boundary - p.x))};
    return {p.x + vm_NumberToInt32(static_cast<double>(boundary - p.y) / m), boundary};
}

} // namespace

void SetPositionAreaHook(positionareahook hook) { positionArea = hook; }

int32_t ResolveXPosition(int32_t x, int32_t size, int32_t area, double anchor) {
    return ResolvePosition(x, size, area, anchor, 0);
}

int32_t ResolveYPosition(int32_t y, int32_t size, int32_t area, double anchor) {
    return ResolvePosition(y, size, area, anchor, 1);
}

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
int32_t SinDegrees(int32_t degree) { return CosTable()[Modulo360(degree + 270)]; }

int ComputeEllipseArcPoints(kspoint *points, int32_t rx, int32_t ry, int32_t startdegree, int32_t enddegree) {
    int n = 0;
    const int64_t w = 2 * int64_t{rx} + 1, h = 2 * int64_t{ry} + 1;
    for (int32_t a = startdegree; a <= enddegree; a++) {
        points[n++] = {static_cast<int32_t>(CosDegrees(a) * w / 2048 + rx),
                       static_cast<int32_t>(SinDegrees(a) * h / 2048 + ry)};
    }
    if (startdegree != 0 || enddegree != 360) {
        points[n++] = {rx, ry};
        points[n] = points[0];
        n++;
    }
    return n;
}

void InitIdentityMatrix(matrix2dinfo *m) { *m = {1.0, 0.0, 0.0, 1.0}; }
