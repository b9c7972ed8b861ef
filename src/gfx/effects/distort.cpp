// Distortions: the coefficients of each method, the destination box, the Gauss-Jordan solver of the
// perspective, and the resampling (nearest, bilinear and the elliptical weighted average).
#include "gfx/effects/distort.h"

#include "core/services.h"
#include "gfx/effects/effectmemory.h"
#include "gfx/kernels/copyfill.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/rows.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

using gfxrows::Bit;
using gfxrows::SetBit;

namespace {

constexpr double kEpsilon = 1e-6;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2 * kPi;
// Both the size of the weight table and the scaled value of the ellipse's edge: ComputeArea scales
// the quadratic form so that a point inside has a value below 1024, usable as an index.
constexpr int32_t kWeights = 1024;

double Radians(double degrees) { return degrees * kPi / 180; }

// Starts inverted at infinity, so the first point added sets all four sides.
struct box {
    double minx = HUGE_VAL, miny = HUGE_VAL, maxx = -HUGE_VAL, maxy = -HUGE_VAL;
    void Add(double x, double y) {
        minx = std::min(minx, x), miny = std::min(miny, y);
        maxx = std::max(maxx, x), maxy = std::max(maxy, y);
    }
};

// The destination size and offset of a box; false when they are not finite, pass int or the
// bitmap cap.
bool SetDestination(distortinfo *d, const box &b) {
    // The half pixel on either side leaves a margin: a box from 0 to 100 gives offset floor(-0.5)
    // = -1 and size ceil(100 + 1 + 0.5) = 102. The record is written after all checks have passed.
    int64_t ox = 0, oy = 0, w = 0, h = 0;
    if (!DoubleToInteger(std::floor(b.minx - 0.5), INT32_MIN, INT32_MAX, &ox) ||
        !DoubleToInteger(std::floor(b.miny - 0.5), INT32_MIN, INT32_MAX, &oy) ||
        !DoubleToInteger(std::ceil(b.maxx - double(ox) + 0.5), 1, INT32_MAX, &w) ||
        !DoubleToInteger(std::ceil(b.maxy - double(oy) + 0.5), 1, INT32_MAX, &h))
        return false;
    // Both sides are at most 2^31 - 1, so the product times 4 still fits in 64 bits.
    if (uint64_t(w) * uint64_t(h) * 4 > kMaxBitmapBytes) return false;
    d->destoffsetx = int32_t(ox), d->destoffsety = int32_t(oy);
    d->destwidth = int32_t(w), d->destheight = int32_t(h);
    return true;
}

bool Perspective(distortinfo *d, double *c) {
    // Four control points of four numbers: source u, v and then destination x, y. The coefficients
    // map destination to source, the direction in which ResampleDistortion walks.
    if (d->argumentcount != 16) return false;
    // Each control point gives two equations in the eight unknowns. Four points make the system
    // square, so it is solved as it stands: the least-squares form (the sum of t t^T) has the same
    // solution but squares the rounding, which moves an exact mapping (onto the corners
    // themselves) below pixel boundaries.
    double rows[8][8], rhs[8];
    const double *a = d->arguments;
    for (int32_t p = 0; p < 4; p++) {
        const double u = a[4 * p], v = a[4 * p + 1], x = a[4 * p + 2], y = a[4 * p + 3];
        // u = (c0 x + c1 y + c2) / (c6 x + c7 y + 1), multiplied out, is linear in the
        // coefficients and gives the first row; v gives the second in the same way.
        const double t1[8] = {x, y, 1, 0, 0, 0, -x * u, -y * u}, t2[8] = {0, 0, 0, x, y, 1, -x * v, -y * v};
        std::copy(t1, t1 + 8, rows[2 * p]), rhs[2 * p] = u;
        std::copy(t2, t2 + 8, rows[2 * p + 1]), rhs[2 * p + 1] = v;
    }
    double *matrix[8];
    for (int32_t i = 0; i < 8; i++) matrix[i] = rows[i];
    double *vector = rhs;
    // The solver works in place: afterwards rhs holds the eight coefficients and rows is no longer
    // the system.
    if (!SolveGaussJordan(matrix, &vector, 8, 1)) return false;
    for (int32_t i = 0; i < 8; i++) c[i] = rhs[i];
    // The sign of the denominator at the first control point marks the visible side of the
    // horizon; ResampleDistortion multiplies by it to tell which pixels lie beyond.
    c[8] = c[6] * a[2] + c[7] * a[3] + 1 < 0 ? -1 : 1;
    // The box: the source corners mapped forward through the inverse.
    const double D = 1 / (c[0] * c[4] - c[3] * c[1]);
    const double i0 = D * (c[4] - c[7] * c[5]), i1 = D * (c[7] * c[2] - c[1]),
                 i2 = D * (c[1] * c[5] - c[4] * c[2]);
    const double i3 = D * (c[6] * c[5] - c[3]), i4 = D * (c[0] - c[6] * c[2]),
                 i5 = D * (c[3] * c[2] - c[0] * c[5]);
    const double i6 = D * (c[3] * c[7] - c[6] * c[4]), i7 = D * (c[6] * c[1] - c[0] * c[7]);
    const double w = d->source->width, h = d->source->height;
    box b;
    for (auto [x, y] : {std::pair{0.0, 0.0}, {w, 0.0}, {0.0, h}, {w, h}}) {
        // A corner that maps onto the horizon has k near 0; a scale of 1 avoids the division by
        // zero.
        const double k = i6 * x + i7 * y + 1, scale = std::fabs(k) <= kEpsilon ? 1 : 1 / k;
        b.Add(scale * (i0 * x + i1 * y + i2), scale * (i3 * x + i4 * y + i5));
    }
    return SetDestination(d, b);
}

bool Arc(distortinfo *d, double *c) {
    const int32_t n = d->argumentcount;
    const double *a = d->arguments;
    // The arguments are the arc's angle and rotation in degrees, then the outer and inner radius.
    // Angle and outer radius must be positive when given.
    if (n > 4 || (n >= 1 && a[0] < kEpsilon) || (n >= 3 && a[2] < kEpsilon)) return false;
    const double w = d->source->width, h = d->source->height;
    c[1] = n >= 1 ? Radians(a[0]) : kPi / 2;
    // The arc is centred on -90 degrees, which is upwards because y grows downwards; the second
    // argument turns it from there.
    c[0] = -kPi / 2 + (n >= 2 ? Radians(a[1]) : 0);
    const double t = c[0] / kTwoPi;
    // Brings the centre angle into -pi..pi by taking off whole turns.
    c[0] = (t - std::round(t)) * kTwoPi;
    c[3] = h - 1;
    // c[3] is still the ring's thickness here. The radius is chosen so that the middle of the ring
    // is as long as the source is wide: width 100, height 21 and 90 degrees give 100 / 1.571 + 10,
    // about 73.7.
    c[2] = w / c[1] + c[3] / 2;
    // With an outer radius alone the thickness is scaled in proportion. It must be computed first,
    // since it divides by the old radius. With four arguments the thickness is the difference of
    // the radii.
    if (n == 3) c[3] = c[3] * a[2] / c[2], c[2] = a[2];
    if (n == 4) c[3] = a[2] - a[3], c[2] = a[2];
    c[4] = (w - 1) / 2;
    const double a1 = c[0] - c[1] / 2, a2 = c[0] + c[1] / 2;
    box b;
    for (double angle : {a1, a2}) {
        b.Add(c[2] * std::cos(angle), c[2] * std::sin(angle));
        b.Add((c[2] - c[3]) * std::cos(angle), (c[2] - c[3]) * std::sin(angle));
    }
    // The axis points inside the arc (four of them cover every direction the box can take).
    double angle = std::ceil(a1 / (kPi / 2)) * (kPi / 2);
    // The ends alone miss a bulge between them. The default arc runs from -135 to -45 degrees, so
    // the loop adds -90 degrees, the topmost point (0, -c[2]).
    for (int32_t i = 0; i < 4 && angle < a2; i++, angle += kPi / 2)
        b.Add(c[2] * std::cos(angle), c[2] * std::sin(angle));
    // From here c[1] and c[3] change meaning: source columns per full turn (width 100 over 90
    // degrees gives 400) and source rows per unit of radius. The box above needs the old values,
    // so this must stay after it.
    c[1] = w * kTwoPi / c[1];
    c[3] = h / c[3];
    return SetDestination(d, b);
}

bool Polar(distortinfo *d, double *c) {
    const int32_t n = d->argumentcount;
    const double *a = d->arguments;
    // The arguments are outer radius, inner radius, centre x and y, start and end angle. Three
    // would give half a centre, so that count is refused.
    if (n == 3 || n > 6) return false;
    const double w = d->source->width, h = d->source->height;
    c[0] = n >= 1 ? a[0] : 0;
    c[1] = n >= 2 ? a[1] : 0;
    c[2] = n >= 4 ? a[2] : w / 2;
    c[3] = n >= 4 ? a[3] : h / 2;
    c[4] = n >= 5 ? Radians(a[4]) : -kPi;
    c[5] = n >= 6 ? Radians(a[5]) : c[4];
    // Equal angles stand for a full turn; this also covers the default, where both are -pi, and
    // keeps the divisor of c[6] from being 0.
    if (std::fabs(c[4] - c[5]) < kEpsilon) c[5] += kTwoPi;
    // Radius 0 takes the distance from the centre to the nearest edge, and -1 the distance to the
    // farthest corner. For a 200 x 100 source with the default centre these are 50 and about
    // 111.8. Other negative radii stay negative and are refused below.
    if (c[0] < kEpsilon) {
        if (std::fabs(c[0]) < kEpsilon)
            c[0] = std::min({std::fabs(c[2]), std::fabs(c[3]), std::fabs(c[2] - w), std::fabs(c[3] - h)});
        if (std::fabs(-1 - c[0]) < kEpsilon)
            c[0] = std::sqrt(std::max({c[2] * c[2] + c[3] * c[3], c[2] * c[2] + (c[3] - h) * (c[3] - h),
                                       (c[2] - w) * (c[2] - w) + (c[3] - h) * (c[3] - h),
                                       (c[2] - w) * (c[2] - w) + c[3] * c[3]}));
    }
    if (c[0] < kEpsilon || c[1] < -kEpsilon || c[0] - c[1] < kEpsilon) return false;
    c[6] = w / (c[5] - c[4]);
    c[7] = h / (c[0] - c[1]);
    // With fewer than two arguments the destination circle is centred on the origin. The radius
    // above was still measured from the source's middle, so this must come after it.
    if (n < 2) c[2] = 0, c[3] = 0;
    box b;
    b.Add(c[2] - c[0], c[3] - c[0]);
    b.Add(c[2] + c[0], c[3] + c[0]);
    c[7] = h / (c[0] - c[1]);
    return SetDestination(d, b);
}

bool Barrel(distortinfo *d, double *c) {
    const int32_t n = d->argumentcount;
    const double *a = d->arguments;
    if (n != 4 && n != 6 && n != 8 && n != 10) return false;
    const double w = d->source->width, h = d->source->height, s = 2 / std::min(w, h);
    // Scales the polynomial so that a radius of half the shorter side counts as 1. For 200 x 100,
    // s is 0.02, and at 50 pixels the cubic term is a[0] * 1.
    c[0] = a[0] * s * s * s, c[1] = a[1] * s * s, c[2] = a[2] * s, c[3] = a[3];
    // Eight or ten arguments give y a polynomial of its own; otherwise x and y share one.
    if (n >= 8)
        c[4] = a[4] * s * s * s, c[5] = a[5] * s * s, c[6] = a[6] * s, c[7] = a[7];
    else
        c[4] = c[0], c[5] = c[1], c[6] = c[2], c[7] = c[3];
    // An explicit centre is the last pair of 6 or 10 arguments; with 4 or 8 the middle of the
    // source is used.
    c[8] = n == 6 ? a[4] : n == 10 ? a[8] : (w - 1) / 2;
    c[9] = n == 6 ? a[5] : n == 10 ? a[9] : (h - 1) / 2;
    // The picture keeps its size and place, so no box is needed.
    d->destwidth = d->source->width, d->destheight = d->source->height;
    d->destoffsetx = d->destoffsety = 0;
    return true;
}

// ---- Resampling ----

struct channels {
    double r = 0, g = 0, b = 0, alpha = 0;
};

// One filter serves the whole run: the weights are filled once, while ComputeArea refreshes the
// rest for each pixel. When it sets interpolate or limit the ellipse fields may be left from an
// earlier pixel, so those two flags must be tested first.
struct samplingfilter {
    const distortinfo *d;
    double area;
    int32_t limit, interpolate;
    double A, B, C;
    double vlimit, ulimit, uwidth, slope;
    double weights[kWeights];
};

// A source pixel's channels; outside the source all 0.
channels Read(const distortinfo *d, int64_t x, int64_t y) {
    const distortrasterinfo *s = d->source;
    channels out;
    if (x < 0 || y < 0 || x >= s->width || y >= s->height) return out;
    // Without a plane or mask a pixel inside the source is opaque. An alpha plane takes precedence
    // over a mask, and a cleared mask bit gives zeros in all channels, colour included.
    out.alpha = 255;
    if (d->sourceplane)
        out.alpha = d->sourceplane[y * d->sourceplanebytesperrow + x];
    else if (d->sourcemask && !Bit(d->sourcemask + y * d->sourcemaskbytesperrow, x))
        return {};
    if (!s->pixels) return out;
    const uint8_t *p = s->pixels + (y * s->rowlength + x) * d->bytesperpixel;
    const auto format = uint32_t(d->pixelformat);
    if (d->bytesperpixel == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        // The other layouts are brought to one channel order, so the filters mix red with red
        // whatever the format.
        if (format != PIXFMT_ARGB32) v = ConvertPixel32ToARGB(int32_t(format), v);
        out.r = (v >> 16) & 255, out.g = (v >> 8) & 255, out.b = v & 255;
    } else if (d->bytesperpixel == 2) {
        uint16_t word;
        std::memcpy(&word, p, 2);
        uint32_t v = word;
        if (format != PIXFMT_RGB16) v = ConvertPixel16ToRGB565(format, v);
        // The 5- and 6-bit channels go to the top of a byte with the low bits 0: red 31 becomes
        // 248, and Write turns 248 back into 31.
        out.r = (v >> 8) & 0xF8, out.g = (v >> 3) & 0xFC, out.b = (v & 31) << 3;
    } else if (d->bytesperpixel == 3) {
        out.r = p[format == PIXFMT_RGB24 ? 0 : 2], out.g = p[1], out.b = p[format == PIXFMT_RGB24 ? 2 : 0];
    }
    return out;
}

// Casting a double outside int's range is undefined, so such values and NaN become 0.
int32_t Truncate(double v) { return std::isfinite(v) && std::fabs(v) < 2147483647.0 ? int32_t(v) : 0; }

void Write(const distortinfo *d, int32_t i, int32_t j, const channels &c) {
    const distortrasterinfo *t = d->dest;
    const int32_t alpha = Truncate(c.alpha);
    if (t->pixels) {
        uint8_t *p = t->pixels + (int64_t(j) * t->rowlength + i) * d->bytesperpixel;
        const auto r = uint32_t(Truncate(c.r)) & 255, g = uint32_t(Truncate(c.g)) & 255,
                   b = uint32_t(Truncate(c.b)) & 255;
        const auto format = uint32_t(d->pixelformat);
        if (d->bytesperpixel == 4) {
            uint32_t v = r << 16 | g << 8 | b;
            if (format != PIXFMT_ARGB32) v = ConvertARGBToPixel32(int32_t(format), v);
            std::memcpy(p, &v, 4);
        } else if (d->bytesperpixel == 2) {
            uint32_t v = (r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3;
            if (format != PIXFMT_RGB16) v = ConvertRGB565ToPixel16(format, v);
            const auto word = uint16_t(v);
            std::memcpy(p, &word, 2);
        } else if (d->bytesperpixel == 3) {
            p[0] = uint8_t(format == PIXFMT_RGB24 ? r : b), p[1] = uint8_t(g),
            p[2] = uint8_t(format == PIXFMT_RGB24 ? b : r);
        }
    }
    if (d->destplane) d->destplane[int64_t(j) * d->destplanebytesperrow + i] = uint8_t(alpha);
    // One bit has to stand for the filtered coverage: a truncated alpha of 1 or more sets it,
    // while 0.9 clears it.
    if (d->destmask) SetBit(d->destmask + int64_t(j) * d->destmaskbytesperrow, i, alpha != 0);
}

// Clears the colour and leaves plane and mask alone, so there a pixel outside the source keeps
// what the destination already held, such as the fill of DistortBitmapSet.
void WriteTransparent(const distortinfo *d, int32_t i, int32_t j) {
    const distortrasterinfo *t = d->dest;
    if (t->pixels && d->bytesperpixel >= 2 && d->bytesperpixel <= 4)
        std::memset(t->pixels + (int64_t(j) * t->rowlength + i) * d->bytesperpixel, 0,
                    size_t(d->bytesperpixel));
}

// The nearest source pixel, copied unchanged.
void Nearest(const distortinfo *d, int32_t i, int32_t j, double su, double sv) {
    const distortrasterinfo *s = d->source;
    // The cast below rounds toward zero, so positions between -1 and 0 still belong to pixel 0:
    // -0.4 is accepted and -1 is not. Testing for finite values first keeps the cast defined.
    if (!std::isfinite(su) || !std::isfinite(sv) || su <= -1 || sv <= -1 || su >= s->width || sv >= s->height)
        return WriteTransparent(d, i, j);
    const auto x = int64_t(su), y = int64_t(sv); // toward zero
    // The bytes are copied without conversion, which requires source and destination to have the
    // same pixel format.
    if (s->pixels && d->dest->pixels && d->bytesperpixel >= 2 && d->bytesperpixel <= 4)
        std::memcpy(d->dest->pixels + (int64_t(j) * d->dest->rowlength + i) * d->bytesperpixel,
                    s->pixels + (y * s->rowlength + x) * d->bytesperpixel, size_t(d->bytesperpixel));
    if (d->destmask)
        SetBit(d->destmask + int64_t(j) * d->destmaskbytesperrow, i,
               !d->sourcemask || Bit(d->sourcemask + y * d->sourcemaskbytesperrow, x));
    if (d->destplane)
        d->destplane[int64_t(j) * d->destplanebytesperrow + i] =
            d->sourceplane ? d->sourceplane[y * d->sourceplanebytesperrow + x] : 255;
}

void ComputeArea(samplingfilter *f, double dux, double duy, double dvx, double dvy) {
    f->limit = f->interpolate = 0;
    // The arguments are the partial derivatives of the source position by destination x and y.
    // They shape the ellipse A U^2 + B U V + C V^2 = F that one destination pixel covers in the
    // source; the added 1 widens it so that it cannot collapse.
    const double A = dvx * dvx + dvy * dvy + 1, B = -2 * (dux * dvx + duy * dvy),
                 C = dux * dux + duy * duy + 1;
    const double F = A * C - B * B / 4;
    // An undistorted picture has dux = dvy = 1, hence A = C = 2, B = 0 and F = 4, and goes to the
    // bilinear filter. Shrinking to half gives A = C = 5 and F = 25, which is averaged.
    if (F <= 4) {
        f->interpolate = 1;
        return;
    }
    // The negated test also catches NaN. Near a horizon the ellipse grows without bound, and
    // beyond this size Smooth falls back to bilinear.
    if (!(F <= 1e6)) {
        f->limit = 1;
        return;
    }
    // Half extents of the ellipse, each with one pixel to spare: its height sqrt(A), its whole
    // width sqrt(C), and the width sqrt(F / A) of a single row.
    f->vlimit = std::sqrt(A) + 1, f->ulimit = std::sqrt(C) + 1, f->uwidth = std::sqrt(F / A) + 1;
    // How far the middle of a row moves in u when v grows by 1, so Average can scan a slanted
    // strip instead of the full rectangle.
    f->slope = B / (-2 * A);
    // About 2 vlimit rows of 2 uwidth pixels would be visited; more than 20 times the source's
    // area is not worth averaging.
    if (f->vlimit * 4 * f->uwidth > 20 * f->area) {
        f->limit = 1;
        return;
    }
    // After scaling, the edge of the ellipse lies at exactly kWeights, so the value of the form is
    // the table index.
    const double scale = kWeights / F;
    f->A = A * scale, f->B = B * scale, f->C = C * scale;
}

channels Bilinear(const distortinfo *d, double su, double sv) {
    const double x0 = std::floor(su), y0 = std::floor(sv), fx = su - x0, fy = sv - y0;
    const auto x = int64_t(x0), y = int64_t(y0);
    const channels s00 = Read(d, x, y), s10 = Read(d, x + 1, y), s01 = Read(d, x, y + 1),
                   s11 = Read(d, x + 1, y + 1);
    // One formula for all four channels through a member pointer. With fx = 0.25, fy = 0 and
    // neighbours 100 and 200 it gives 125. Neighbours outside the source count as 0, so edges fade
    // out.
    auto mix = [&](double channels::*m) {
        return (s00.*m * (1 - fx) + s10.*m * fx) * (1 - fy) + (s01.*m * (1 - fx) + s11.*m * fx) * fy;
    };
    channels out{mix(&channels::r), mix(&channels::g), mix(&channels::b), mix(&channels::alpha)};
    const double norm = ((1 - fx) + fx) * (1 - fy) + ((1 - fx) + fx) * fy;
    if (std::fabs(norm) > kEpsilon) out.r /= norm, out.g /= norm, out.b /= norm;
    return out;
}

// The elliptical weighted average; false when too little fell inside the ellipse.
bool Average(const samplingfilter *f, double su, double sv, channels *out) {
    channels sum;
    double total = 0;
    int32_t hits = 0;
    const int64_t first = int64_t(sv - f->vlimit), last = int64_t(sv + f->vlimit + 1);
    const int64_t count = int64_t(2 * f->uwidth) + 1;
    // The left end of the strip in the first row; it then moves by slope from row to row.
    double u1 = su + (double(first) - sv) * f->slope - f->uwidth;
    for (int64_t v = first; v <= last; v++, u1 += f->slope) {
        const auto column = int64_t(u1);
        const double U = double(column) - su, V = double(v) - sv;
        // The form is evaluated by differences: a step of 1 in U adds A (2U + 1) + B V to Q, and
        // that increment itself grows by 2A. The inner loop thus needs two additions per pixel.
        double Q = (f->A * U + f->B * V) * U + f->C * V * V, DQ = f->A * (2 * U + 1) + f->B * V;
        for (int64_t k = 0; k < count; k++, Q += DQ, DQ += 2 * f->A) {
            if (!(Q < kWeights)) continue;
            // Rounding can push Q slightly below 0 near the centre, hence the guard on the index.
            const double weight = f->weights[Q > 0 ? int32_t(Q) : 0];
            const channels c = Read(f->d, column + k, v);
            sum.r += weight * c.r, sum.g += weight * c.g, sum.b += weight * c.b,
                sum.alpha += weight * c.alpha;
            // Pixels outside the source add their weight but no colour or alpha, which makes the
            // border fade.
            total += weight;
            hits++;
        }
    }
    // A thin ellipse can slip between pixel centres; with fewer than 4 hits or a total weight
    // below 1 the caller interpolates instead.
    if (!(total >= 1) || hits < 4) return false;
    auto level = [total](double s) {
        const double v = s / total;
        return v <= 0 ? 0.0 : v >= 255 ? 255.0 : std::trunc(v + 0.5);
    };
    *out = {level(sum.r), level(sum.g), level(sum.b), level(sum.alpha)};
    return true;
}

void Smooth(const distortinfo *d, const samplingfilter *f, int32_t i, int32_t j, double su, double sv) {
    if (!std::isfinite(su) || !std::isfinite(sv)) return WriteTransparent(d, i, j);
    channels c;
    if (f->interpolate || f->limit) return Write(d, i, j, Bilinear(d, su, sv));
    const distortrasterinfo *s = d->source;
    // An ellipse entirely beside the source is settled here without scanning its rows.
    if (su + f->ulimit < 0 || su - f->ulimit > s->width || sv + f->vlimit < 0 || sv - f->vlimit > s->height)
        return WriteTransparent(d, i, j);
    Write(d, i, j, Average(f, su, sv, &c) ? c : Bilinear(d, su, sv));
}

} // namespace

// Solves n equations for m right-hand sides in place: the matrix becomes its inverse and
// vectors[k] the k-th solution. Returns 1, or 0 for n below 1, lack of memory or an unusable
// pivot; after such a pivot matrix and vectors may be partly changed.
int SolveGaussJordan(double **matrix, double **vectors, int32_t n, int32_t m) {
    if (n < 1) return 0;
    auto *work = static_cast<int32_t *>(AllocEffectMemory(size_t(n) * 3 * sizeof(int32_t), 1));
    if (!work) return 0;
    // Three arrays share one block. pivots counts how often a column has been used, and the search
    // relies on it starting at 0.
    int32_t *columns = work, *rows = work + n, *pivots = work + 2 * n;
    int result = 1;
    for (int32_t pass = 0; pass < n && result; pass++) {
        double big = 0;
        int32_t prow = -1, pcol = -1;
        for (int32_t r = 0; r < n && result; r++) {
            if (pivots[r] == 1) continue;
            for (int32_t c = 0; c < n; c++) {
                if (pivots[c] == 0) {
                    // The largest element among the unused rows and columns becomes the pivot,
                    // which keeps rounding errors small. With >= even an all-zero remainder yields
                    // a position, and the zero test below then rejects it.
                    if (std::fabs(matrix[r][c]) >= big) big = std::fabs(matrix[r][c]), prow = r, pcol = c;
                } else if (pivots[c] > 1) {
                    result = 0;
                    break;
                }
            }
        }
        if (!result || pcol < 0 || ++pivots[pcol] > 1) {
            result = 0;
            break;
        }
        // Swapping rows brings the pivot onto the diagonal, and the right-hand sides must follow.
        // The pair is recorded because the inverse has to be unscrambled at the end.
        if (prow != pcol) {
            std::swap_ranges(matrix[prow], matrix[prow] + n, matrix[pcol]);
            for (int32_t k = 0; k < m; k++) std::swap(vectors[k][prow], vectors[k][pcol]);
        }
        rows[pass] = prow, columns[pass] = pcol;
        if (matrix[pcol][pcol] == 0 || !std::isfinite(matrix[pcol][pcol])) {
            result = 0;
            break;
        }
        const double inverse = 1 / matrix[pcol][pcol];
        // Putting 1 in the pivot's place before scaling builds the inverse in the same storage.
        // For 2x = 6 the matrix 2 becomes 0.5 and the vector 6 becomes 3.
        matrix[pcol][pcol] = 1;
        for (int32_t c = 0; c < n; c++) matrix[pcol][c] *= inverse;
        for (int32_t k = 0; k < m; k++) vectors[k][pcol] *= inverse;
        for (int32_t r = 0; r < n; r++) {
            if (r == pcol) continue;
            // The factor is saved before its cell is zeroed; the subtraction then leaves the
            // inverse's entry in that cell.
            const double factor = matrix[r][pcol];
            matrix[r][pcol] = 0;
            for (int32_t c = 0; c < n; c++) matrix[r][c] -= matrix[pcol][c] * factor;
            for (int32_t k = 0; k < m; k++) vectors[k][r] -= vectors[k][pcol] * factor;
        }
    }
    // The row swaps come back as column swaps of the inverse, undone in reverse order. The
    // solution vectors are already in place.
    for (int32_t pass = n - 1; result && pass >= 0; pass--)
        if (rows[pass] != columns[pass])
            for (int32_t r = 0; r < n; r++) std::swap(matrix[r][rows[pass]], matrix[r][columns[pass]]);
    FreeEffectMemory(work);
    return result;
}

// Checks the arguments and fills the destination's size and offset. On success coefficients holds
// a block that ResampleDistortion uses and frees; on failure it is NULL and error says why.
void ComputeDistortCoefficients(distortinfo *d) {
    d->error = 0;
    d->coefficients = nullptr;
    const int32_t n = d->argumentcount;
    if (n < 0 || n > 16 || (n > 0 && !d->arguments) || !d->source || d->source->width < 1 ||
        d->source->height < 1) {
        d->error = ERR_WRONGUSAGE;
        return;
    }
    // Ruled out here because a NaN would pass range tests such as a[0] < kEpsilon in the methods.
    for (int32_t i = 0; i < n; i++)
        if (!std::isfinite(d->arguments[i])) {
            d->error = ERR_WRONGUSAGE;
            return;
        }
    // Ten is what Barrel needs: two cubic polynomials and a centre.
    auto *c = static_cast<double *>(AllocEffectMemory(10 * sizeof(double), 1));
    if (!c) {
        d->error = ERR_MEM;
        return;
    }
    bool ok = false;
    switch (d->method) {
    case DISTORT_PERSPECTIVE: ok = Perspective(d, c); break;
    case DISTORT_ARC: ok = Arc(d, c); break;
    case DISTORT_POLAR: ok = Polar(d, c); break;
    case DISTORT_BARREL: ok = Barrel(d, c); break;
    default: break;
    }
    if (!ok) {
        FreeEffectMemory(c);
        d->error = ERR_WRONGUSAGE;
        return;
    }
    d->coefficients = c;
}

// Needs a successful ComputeDistortCoefficients first and uses up its coefficients, so a second
// call does nothing until they are computed again. Each destination pixel is mapped back to the
// source, which leaves no holes.
void ResampleDistortion(distortinfo *d) {
    const double *c = d->coefficients;
    if (!c) return;
    samplingfilter *f = nullptr;
    if (d->smooth) {
        f = static_cast<samplingfilter *>(AllocEffectMemory(sizeof(samplingfilter), 1));
        if (!f) {
            d->error = ERR_MEM;
            FreeEffectMemory(d->coefficients);
            d->coefficients = nullptr;
            return;
        }
        f->d = d;
        f->area = double(d->source->width) * d->source->height;
        // A Gaussian over the squared distance, falling from 1 at the centre to about 0.063 at the
        // last entry.
        for (int32_t k = 0; k < kWeights; k++) f->weights[k] = std::exp(-k * 0.0027076061740622863);
    }
    d->dest->offsetx = d->destoffsetx, d->dest->offsety = d->destoffsety;
    const double w = d->source->width, h = d->source->height, W = d->destwidth;
    for (int32_t j = 0; j < d->destheight; j++)
        for (int32_t i = 0; i < d->destwidth; i++) {
            // Positions are pixel centres, and the 0.5 is taken off again before sampling: without
            // distortion i = 3 gives x = 3.5 and su = 3, the same pixel.
            const double x = i + d->destoffsetx + 0.5, y = j + d->destoffsety + 0.5;
            double sx = 0, sy = 0, dux = 0, duy = 0, dvx = 0, dvy = 0;
            if (d->method == DISTORT_PERSPECTIVE) {
                const double p = c[0] * x + c[1] * y + c[2], q = c[3] * x + c[4] * y + c[5],
                             r = c[6] * x + c[7] * y + 1;
                // A denominator of the opposite sign to c[8] lies beyond the horizon. Within half
                // a pixel of the horizon the quotient below is under 0.5 in size, so validity ends
                // between 0 and 1 and the pixel is still sampled. If r is exactly 0 the position
                // is not finite and the samplers write transparent.
                double validity = c[8] * r < 0 ? 0 : 1;
                if (std::fabs(c[6]) > std::fabs(c[7])) {
                    if (2 * std::fabs(r) < std::fabs(c[6])) validity = 0.5 - c[8] * r / c[6];
                } else if (2 * std::fabs(r) < std::fabs(c[7])) {
                    validity = 0.5 - c[8] * r / c[7];
                }
                if (!(validity > 0)) {
                    WriteTransparent(d, i, j);
                    continue;
                }
                sx = p / r, sy = q / r;
                // The quotient rule on p / r and q / r.
                dux = (c[0] * r - p * c[6]) / (r * r), duy = (c[1] * r - p * c[7]) / (r * r);
                dvx = (c[3] * r - q * c[6]) / (r * r), dvy = (c[4] * r - q * c[7]) / (r * r);
            } else if (d->method == DISTORT_ARC) {
                double t = (std::atan2(y, x) - c[0]) / kTwoPi;
                // Wraps to half a turn on either side of the arc's centre, which lands on the
                // source's middle column c[4].
                t -= std::round(t);
                const double R = std::hypot(x, y);
                // At the centre a tiny radius would blow up the division, so a large fixed step
                // stands in. Here R = c[2] is source row 0, so the top of the source lies on the
                // outer rim.
                dux = R > kEpsilon ? c[1] / (kTwoPi * R) : 2 * W, dvy = c[3];
                sx = t * c[1] + c[4] + 0.5, sy = (c[2] - R) * c[3];
            } else if (d->method == DISTORT_POLAR) {
                const double dx = x - c[2], dy = y - c[3];
                // With dx before dy the angle 0 points down. The middle of the angle range is
                // subtracted so that it falls on the middle column, w / 2.
                double a = std::atan2(dx, dy) - (c[4] + c[5]) / 2;
                a = (a / kTwoPi - std::round(a / kTwoPi)) * kTwoPi;
                const double R = std::hypot(dx, dy);
                dux = R > kEpsilon ? c[6] / (kTwoPi * R) : 2 * W, dvy = c[7];
                // In contrast to the arc, the inner radius is row 0, so the top of the source lies
                // towards the centre.
                sx = a * c[6] + w / 2, sy = (R - c[1]) * c[7];
            } else {
                const double dx = x - c[8], dy = y - c[9], R = std::sqrt(dx * dx + dy * dy);
                if (R > kEpsilon) {
                    // The factor stretches the offset from the centre: coefficients 0, 0, 0, 1
                    // give 1 and leave the picture unchanged.
                    const double fx = ((c[0] * R + c[1]) * R + c[2]) * R + c[3];
                    const double fy = ((c[4] * R + c[5]) * R + c[6]) * R + c[7];
                    // The polynomial's derivative divided by R. As R changes by dx / R per step in
                    // x, the chain rule gives the four partials below.
                    const double gx = ((3 * c[0] * R + 2 * c[1]) * R + c[2]) / R;
                    const double gy = ((3 * c[4] * R + 2 * c[5]) * R + c[6]) / R;
                    sx = dx * fx + c[8], sy = dy * fy + c[9];
                    dux = gx * dx * dx + fx, duy = gx * dx * dy, dvx = gy * dx * dy, dvy = gy * dy * dy + fy;
                } else {
                    // At the centre dx / R is undefined, so the position stays and the constant
                    // terms serve as the scale.
                    sx = x, sy = y, dux = c[3], dvy = c[7];
                }
            }
            const double su = sx - 0.5, sv = sy - 0.5;
            if (!f) {
                Nearest(d, i, j, su, sv);
                continue;
            }
            ComputeArea(f, dux, duy, dvx, dvy);
            Smooth(d, f, i, j, su, sv);
        }
    (void)h;
    FreeEffectMemory(f);
    FreeEffectMemory(d->coefficients);
    d->coefficients = nullptr;
}

int DistortBitmapSet(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha, bitmapinfo *chunky, int32_t width,
                     int32_t height, int32_t method, int32_t argumentcount, const double *arguments,
                     int32_t smooth, int32_t fill, bitmapset *out, int32_t *outwidth, int32_t *outheight) {
    // The smallest of the given bitmaps sets the size, so one pair of limits fits them all.
    for (const bitmapinfo *b : {rgb, mask, alpha, chunky}) {
        if (!b) continue;
        width = int32_t(std::min<int64_t>(width, b->width));
        height = int32_t(std::min<int64_t>(height, b->height));
    }
    distortrasterinfo source{width, height, 0, 0, nullptr, 0}, dest{};
    distortinfo d{};
    d.method = method, d.argumentcount = argumentcount, d.arguments = arguments, d.source = &source;
    d.dest = &dest, d.smooth = smooth;
    // The geometry comes first because the new bitmaps need the destination's size; pixels and
    // planes are filled in later, once the locks are held.
    ComputeDistortCoefficients(&d);
    if (d.error) return d.error;
    const auto dw = uint32_t(d.destwidth), dh = uint32_t(d.destheight);
    bitmapset made{};
    int error = 0;
    bitmapinfo *sourceplane = nullptr;
    if (rgb && !(made.rgb = CreateRGBBitmap(dw, dh, 0, nullptr))) error = ERR_BITMAP;
    // Coverage goes into a mask when the source has one, or when nearest sampling of a set without
    // alpha gives just on and off. Smoothing without a mask ends in the alpha branch instead, even
    // if the source has no alpha plane.
    if (!error && rgb && (mask || (!alpha && !smooth))) {
        if (!(made.mask = CreateMaskBitmap(made.rgb, dw, dh, 1, nullptr, 0))) error = ERR_ALLOCMASK;
    } else if (!error && chunky) {
        sourceplane = chunky;
        if (!(made.chunky = CreateEffectPlane(BITMAP_CHUNKY, dw, dh, fill == -1))) error = ERR_ALLOCCHUNKY;
    } else if (!error) {
        sourceplane = alpha;
        if (!(made.alpha = CreateEffectPlane(BITMAP_ALPHA, dw, dh, fill == -1))) error = ERR_ALLOCALPHA;
    }
    bitmapinfo *destplane = made.chunky ? made.chunky : made.alpha;
    if (!error) {
        effectrgblock from(rgb, LOCKF_READONLY), to(made.rgb, 0);
        effectplanelock fromplane(sourceplane, 0), frommask(mask, 0), toplane(destplane, 1),
            tomask(made.mask, 1);
        // A lock is required just for the bitmaps that exist; one failure stops the work before
        // anything is drawn.
        if ((rgb && (!from || !to)) || (sourceplane && !fromplane) || (mask && !frommask) ||
            (destplane && !toplane) || (made.mask && !tomask)) {
            error = ERR_LOCKBMAP;
        } else {
            // Fills the plane before drawing, so pixels that WriteTransparent skips keep this
            // value.
            if (destplane && fill != -1)
                FillPlaneBytes(toplane.pixels, 0, 0, int32_t(toplane.bytesperrow), int32_t(dh),
                               int32_t(toplane.bytesperrow), uint32_t(fill) & 255);
            if (rgb) {
                source.pixels = from.lock.pixels, source.rowlength = from.rowlength();
                dest.pixels = to.lock.pixels, dest.rowlength = to.rowlength();
                d.bytesperpixel = int32_t(from.lock.bytesperpixel),
                d.pixelformat = int32_t(from.lock.pixelformat);
                // The kernels use one format for both sides, so with differing formats the colours
                // are not written, just plane and mask.
                if (to.lock.pixelformat != from.lock.pixelformat) dest.pixels = nullptr;
            }
            dest.width = d.destwidth, dest.height = d.destheight;
            d.sourceplane = fromplane.pixels, d.sourceplanebytesperrow = int32_t(fromplane.bytesperrow);
            d.sourcemask = frommask.pixels, d.sourcemaskbytesperrow = int32_t(frommask.bytesperrow);
            d.destplane = toplane.pixels, d.destplanebytesperrow = int32_t(toplane.bytesperrow);
            d.destmask = tomask.pixels, d.destmaskbytesperrow = int32_t(tomask.bytesperrow);
            ResampleDistortion(&d);
            error = d.error;
        }
    }
    // Covers the paths on which ResampleDistortion never ran; after it has run the pointer is
    // already NULL.
    FreeEffectMemory(d.coefficients);
    // On failure the new bitmaps are deleted and the caller's out, outwidth and outheight stay
    // untouched.
    if (error) {
        DeleteBitmapSet(&made);
        return error;
    }
    *out = made;
    if (outwidth) *outwidth = d.destwidth;
    if (outheight) *outheight = d.destheight;
    return 0;
}
