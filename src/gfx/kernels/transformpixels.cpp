// The transform kernels: inverse mapping through a 2x2 matrix (nearest or bilinear), quarter turns
// that move whole pixels, and mirroring in place.
#include "gfx/kernels/transformpixels.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/rows.h"
#include "vm/vm_number.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using gfxrows::Bit;
using gfxrows::SetBit;

// Serves twice in RowSpan: a coefficient no larger than this counts as zero, so nothing is divided
// by it, and span ends are pulled inward by it so that rounding noise on an edge does not add a
// column.
constexpr double kEdge = 1e-10;

int64_t Ceil(double v) { return vm_NumberToInt64(std::ceil(v)); }

// The inverse of the transform: source = (p u + q v + r, s u + t v + k).
struct inverse {
    double p, q, r, s, t, k;
};

// Solves x' = a x + c y + tx, y' = b x + d y + ty for x and y. The caller must already have
// rejected a zero determinant, because every term is divided by it. Doubling with tx = 10 gives
// det = 4, p = 0.5 and r = -20 / 4 = -5, so destination column 10 maps back to source column 0.
inverse Invert(const double *m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], tx = m[4], ty = m[5];
    const double det = a * d - b * c;
    return {d / det, -c / det, (c * ty - d * tx) / det, -b / det, a / det, (b * tx - a * ty) / det};
}

struct bounds {
    double x0, x1, y0, y1;
};

// Maps the region's four corners forward and takes their extremes. An affine map turns the
// rectangle into a parallelogram, whose extremes lie at its corners, so this box bounds the whole
// image: TransformPixels takes its row range from it and RowSpan limits its columns with it.
bounds MappedCorners(const double *m, int32_t w, int32_t h) {
    const double xs[4] = {0, double(w), 0, double(w)}, ys[4] = {0, 0, double(h), double(h)};
    bounds b{INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (int i = 0; i < 4; i++) {
        const double x = m[0] * xs[i] + m[2] * ys[i] + m[4], y = m[1] * xs[i] + m[3] * ys[i] + m[5];
        b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x), b.y0 = std::min(b.y0, y),
        b.y1 = std::max(b.y1, y);
    }
    return b;
}

// The destination columns of row v whose source point (on the row's centre line) lies in the region.
bool RowSpan(const transformpixelsinfo *t, const inverse &n, const bounds &box, int32_t v, int64_t *first,
             int64_t *last) {
    // At column centre uc the source point is (p * uc + bx, s * uc + by), so each region edge
    // becomes one linear equation in uc.
    const double vc = v + 0.5, bx = n.q * vc + n.r, by = n.t * vc + n.k, w = t->width, h = t->height;
    double lo, hi;
    // Here a and b are the column centres where source x reaches 0 and w. When p is negative the
    // row runs through the region backwards, so b is met first and the two swap roles. Subtracting
    // 0.5 turns a centre into a column number: a = 3.2 gives Ceil(2.7) = 3, whose centre 3.5 is
    // the first one past the edge.
    if (n.p > kEdge || n.p < -kEdge) {
        const double a = -bx / n.p, b = (w - bx) / n.p;
        lo = double(n.p > 0 ? Ceil(a + kEdge - 0.5) : Ceil(b + kEdge - 0.5));
        hi = double(n.p > 0 ? Ceil(b - kEdge - 0.5) : Ceil(a - kEdge - 0.5));
        lo = std::max(lo, box.x0), hi = std::min(hi, box.x1);
    } else {
        // Source x is constant along this row, so the row is either wholly outside or limited by
        // the box alone.
        if (!(bx >= 0 && bx < w)) return false;
        lo = box.x0, hi = box.x1;
    }
    // The same test for source y, intersected with the range found for x.
    if (n.s > kEdge || n.s < -kEdge) {
        const double a = -by / n.s, b = (h - by) / n.s;
        lo = std::max(lo, double(n.s > 0 ? Ceil(a + kEdge - 0.5) : Ceil(b + kEdge - 0.5)));
        hi = std::min(hi, double(n.s > 0 ? Ceil(b - kEdge - 0.5) : Ceil(a - kEdge - 0.5)));
    } else if (!(by >= 0 && by < h)) {
        return false;
    }
    // What remains is rounded to columns and clipped to the destination: a lower end of 2.5 starts
    // at column 2, one of 3.0 at column 3, and a negative one at column 0.
    if (lo > hi) return false;
    *first = Ceil(std::max(lo, 0.0) - 0.5);
    *last = std::min<int64_t>(vm_NumberToInt64(std::floor((hi < t->destwidth ? hi : t->destwidth - 1) + 0.5)),
                              t->destwidth - 1);
    // Clipping can still empty the span, for instance when the image lies entirely to the right of
    // the destination; the outputs must not be used on false.
    return *first <= *last;
}

struct sampler {
    const transformpixelsinfo *t;

    const uint8_t *Pixel(int64_t x, int64_t y) const {
        // Row offsets are computed in 64 bits because the coordinates are int64_t, so a large
        // bitmap does not overflow the product.
        return t->source + (y * t->sourcerowlength + x) * t->bytesperpixel;
    }
    uint8_t *DestPixel(int64_t u, int64_t v) const {
        return t->destination + (v * t->destrowlength + u) * t->bytesperpixel;
    }
    bool MaskBit(int64_t x, int64_t y) const {
        // The region's left column has to be added here, since it may fall in the middle of a byte
        // and so cannot be folded into the mask pointer.
        return Bit(t->sourcemask + y * t->sourcemaskbytesperrow, int64_t{t->x} + x);
    }
    uint8_t Plane(int64_t x, int64_t y) const { return t->sourceplane[y * t->sourceplanebytesperrow + x]; }
    uint8_t *DestMaskRow(int64_t v) const { return t->destmask + v * t->destmaskbytesperrow; }
    uint8_t &DestPlane(int64_t u, int64_t v) const { return t->destplane[v * t->destplanebytesperrow + u]; }
    // Pixels of other sizes, such as 3 bytes, are not moved by Nearest or RotatePixelsRightAngle.
    // The destination pointer is not covered, so callers test it themselves.
    bool WholePixels() const { return t->source && (t->bytesperpixel == 2 || t->bytesperpixel == 4); }
};

// Copies one source pixel and at most one companion: a source mask takes precedence over a source
// plane. With neither, a destination mask gets a set bit, so that it records which pixels the
// transformed region covered.
void Nearest(const sampler &s, int64_t u, int64_t v, int64_t ix, int64_t iy) {
    const transformpixelsinfo *t = s.t;
    if (t->sourcemask) {
        if (t->destmask) SetBit(s.DestMaskRow(v), u, s.MaskBit(ix, iy));
    } else if (t->sourceplane) {
        if (t->destplane) s.DestPlane(u, v) = s.Plane(ix, iy);
    } else if (t->destmask) {
        SetBit(s.DestMaskRow(v), u, true);
    }
    if (s.WholePixels() && t->destination) std::memcpy(s.DestPixel(u, v), s.Pixel(ix, iy), t->bytesperpixel);
}

// Blends the 2x2 source pixels around (sx, sy); (ix, iy) is the nearest pixel and decides only the
// mask bit.
void Smooth(const sampler &s, int64_t u, int64_t v, double sx, double sy, int64_t ix, int64_t iy) {
    const transformpixelsinfo *t = s.t;
    const int64_t tx = vm_NumberToInt64(sx), ty = vm_NumberToInt64(sy);
    // Clamping each neighbour separately repeats the border pixel instead of reading past the
    // region: with tx = 9 in a width of 10, x0 and x1 are both 9.
    const int64_t x0 = std::min<int64_t>(std::max<int64_t>(tx, 0), t->width - 1);
    const int64_t x1 = std::min<int64_t>(std::max<int64_t>(tx + 1, 0), t->width - 1);
    const int64_t y0 = std::min<int64_t>(std::max<int64_t>(ty, 0), t->height - 1);
    const int64_t y1 = std::min<int64_t>(std::max<int64_t>(ty + 1, 0), t->height - 1);
    const int64_t xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    uint8_t px[4][4] = {}, plane[4] = {};
    bool visible[4];
    int first = -1;
    for (int i = 0; i < 4; i++) {
        // A plane overrules the mask: when one is given, all four neighbours take part.
        visible[i] = t->sourceplane || !t->sourcemask || s.MaskBit(xs[i], ys[i]);
        if (!visible[i]) continue;
        if (first < 0) first = i;
        if (t->sourceplane) plane[i] = s.Plane(xs[i], ys[i]);
        if (t->source) UnpackPixelRGB(s.Pixel(xs[i], ys[i]), uint32_t(t->pixelformat), px[i]);
    }
    // With all four neighbours masked out there is no colour to blend, so the destination pixel
    // keeps its value and only its mask bit is cleared.
    if (first < 0) {
        if (t->destmask) SetBit(s.DestMaskRow(v), u, false);
        return;
    }
    // Hidden neighbours borrow the first visible one's colour, otherwise whatever lies under the
    // mask would bleed into the edge of the image.
    for (int i = 0; i < 4; i++)
        if (!visible[i]) std::memcpy(px[i], px[first], 4);
    const double fx = sx - std::floor(sx), fy = sy - std::floor(sy);
    // Blends along x in both rows, then along y; the 0.5 rounds to nearest. With a = 100, b = 200,
    // fx = 0.25 and fy = 0 the sum is 125.
    auto mix = [fx, fy](double a, double b, double c, double d) {
        return uint8_t(
            vm_NumberToInt32(((a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy) + 0.5));
    };
    if (t->source && t->destination) {
        uint8_t out[4];
        for (int ch = 0; ch < 4; ch++) out[ch] = mix(px[0][ch], px[1][ch], px[2][ch], px[3][ch]);
        PackPixelRGB(s.DestPixel(u, v), uint32_t(t->pixelformat), out);
    }
    if (t->sourceplane && t->destplane) s.DestPlane(u, v) = mix(plane[0], plane[1], plane[2], plane[3]);
    // A mask bit cannot be blended, so it follows the nearest source pixel, or is simply set when
    // the source has no mask.
    if (t->destmask && !t->sourceplane) SetBit(s.DestMaskRow(v), u, t->sourcemask ? s.MaskBit(ix, iy) : true);
}

// Whether the source points at both ends of a span lie well inside the 32-bit range.
bool SpanInRange(const inverse &n, double qv, double tv, int64_t first, int64_t last) {
    // The source point is linear in u, so its largest magnitude is at one of the two ends and
    // checking those covers the whole span.
    for (int64_t u : {first, last}) {
        const double sx = n.p * double(u) + qv + n.r, sy = n.s * double(u) + tv + n.k;
        // The negated comparison also rejects NaN, which a plain >= 1e9 would let through.
        if (!(std::fabs(sx) < 1e9) || !(std::fabs(sy) < 1e9)) return false;
    }
    return true;
}

// The span of one row for 4-byte pixels alone (no mask, no plane), the common case of colour images:
// the same arithmetic as Nearest and Smooth without their per-pixel choices. In smooth mode every
// byte of a 4-byte pixel is a channel, in any of the 32-bit formats.
void Span32(const transformpixelsinfo *t, const inverse &n, int64_t v, int64_t first, int64_t last) {
    const auto *source = reinterpret_cast<const uint32_t *>(t->source);
    uint32_t *dest = reinterpret_cast<uint32_t *>(t->destination) + v * t->destrowlength;
    // The row's share is computed once, but the sums below keep the order of additions used in
    // TransformPixels, so both paths round alike and select the same pixels.
    const double qv = n.q * double(v), tv = n.t * double(v);
    const int64_t w = t->width, h = t->height, rl = t->sourcerowlength;
    if (!t->smooth && SpanInRange(n, qv, tv, first, last)) {
        // Source points along a span move linearly between its ends: plain truncation is safe.
        const int32_t wmax = t->width - 1, hmax = t->height - 1;
        for (int64_t u = first; u <= last; u++) {
            const double sx = n.p * double(u) + qv + n.r, sy = n.s * double(u) + tv + n.k;
            // Converting a double outside the int32_t range is undefined, hence the SpanInRange
            // test before this loop. The clamp then puts points just outside the region onto its
            // border pixels.
            const int32_t x = std::clamp(static_cast<int32_t>(sx), 0, wmax),
                          y = std::clamp(static_cast<int32_t>(sy), 0, hmax);
            dest[u] = source[y * rl + x];
        }
        return;
    }
    for (int64_t u = first; u <= last; u++) {
        const double sx = n.p * double(u) + qv + n.r, sy = n.s * double(u) + tv + n.k;
        const int64_t tx = vm_NumberToInt64(sx), ty = vm_NumberToInt64(sy);
        if (!t->smooth) {
            dest[u] = source[std::clamp<int64_t>(ty, 0, h - 1) * rl + std::clamp<int64_t>(tx, 0, w - 1)];
            continue;
        }
        const int64_t x0 = std::clamp<int64_t>(tx, 0, w - 1), x1 = std::clamp<int64_t>(tx + 1, 0, w - 1);
        const int64_t y0 = std::clamp<int64_t>(ty, 0, h - 1), y1 = std::clamp<int64_t>(ty + 1, 0, h - 1);
        const uint32_t s0 = source[y0 * rl + x0], s1 = source[y0 * rl + x1], s2 = source[y1 * rl + x0],
                       s3 = source[y1 * rl + x1];
        const double fx = sx - std::floor(sx), fy = sy - std::floor(sy), gx = 1 - fx, gy = 1 - fy;
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const double a = (s0 >> shift) & 0xFF, b = (s1 >> shift) & 0xFF, c = (s2 >> shift) & 0xFF,
                         d = (s3 >> shift) & 0xFF;
            // The weights sum to 1, so a blended byte stays within 0 to 255 and the added 0.5
            // cannot carry into the neighbouring channel.
            out |= uint32_t(int32_t(((a * gx + b * fx) * gy + (c * gx + d * fx) * fy) + 0.5)) << shift;
        }
        dest[u] = out;
    }
}

template <typename T>
void SwapRows(uint8_t *a, uint8_t *b, int64_t n) {
    // The count is in elements of T, not bytes. The two rows must not overlap.
    std::swap_ranges(reinterpret_cast<T *>(a), reinterpret_cast<T *>(a) + n, reinterpret_cast<T *>(b));
}

template <typename T>
void ReverseRow(uint8_t *row, int64_t n) {
    // Reversing whole elements keeps the byte order inside each pixel.
    std::reverse(reinterpret_cast<T *>(row), reinterpret_cast<T *>(row) + n);
}

} // namespace

// Walks the destination rows the mapped region can touch, asks RowSpan for the columns of each,
// and fetches every pixel through the inverse matrix. Going from destination to source leaves no
// holes when the image is enlarged. Pixels outside the spans are not written.
void TransformPixels(const transformpixelsinfo *t) {
    if (t->width < 1 || t->height < 1 || t->destwidth < 1 || t->destheight < 1 || !t->transform) return;
    const double *m = t->transform;
    // Written as a negation so that a NaN determinant is refused along with zero, before Invert
    // divides by it.
    if (!(std::fabs(m[0] * m[3] - m[1] * m[2]) > 0)) return;
    const bounds box = MappedCorners(m, t->width, t->height);
    const int64_t firstrow = Ceil(std::max(box.y0, 0.0) - 0.5);
    const int64_t lastrow = std::min<int64_t>(
        vm_NumberToInt64(std::floor((box.y1 < t->destheight ? box.y1 : t->destheight - 1) + 0.5)),
        t->destheight - 1);
    const inverse n = Invert(m);
    const sampler s{t};
    // Span32 handles colour alone, so any mask or plane on either side sends the call through the
    // general loop.
    const bool words = t->source && t->destination && t->bytesperpixel == 4 &&
                       uint32_t(t->pixelformat) >= PIXFMT_ARGB32 &&
                       uint32_t(t->pixelformat) <= PIXFMT_ABGR32 && !t->sourcemask && !t->destmask &&
                       !t->sourceplane && !t->destplane;
    for (int64_t v = firstrow; v <= lastrow; v++) {
        int64_t first, last;
        if (!RowSpan(t, n, box, int32_t(v), &first, &last)) continue;
        if (words) {
            Span32(t, n, v, first, last);
            continue;
        }
        for (int64_t u = first; u <= last; u++) {
            const double sx = n.p * double(u) + n.q * double(v) + n.r,
                         sy = n.s * double(u) + n.t * double(v) + n.k;
            // RowSpan tested pixel centres, whereas this point is taken at the column and row
            // numbers themselves and may fall just outside. With p = -1, r = 10 and width 10,
            // column 0 gives sx = 10, which the clamp brings back to 9.
            const int64_t ix = std::clamp<int64_t>(vm_NumberToInt64(sx), 0, t->width - 1);
            const int64_t iy = std::clamp<int64_t>(vm_NumberToInt64(sy), 0, t->height - 1);
            if (t->smooth)
                Smooth(s, u, v, sx, sy, ix, iy);
            else
                Nearest(s, u, v, ix, iy);
        }
    }
}

// Moves pixels, mask and plane independently, each only when both its source and destination
// exist. Rotation 1 turns the source's right column into the top row: for a 3 by 2 source,
// destination (0, 0) comes from (2, 0).
void RotatePixelsRightAngle(const transformpixelsinfo *t) {
    if (t->rotation != 1 && t->rotation != 2) return;
    const int64_t w = t->width, h = t->height, W = t->destwidth, H = t->destheight;
    // A quarter turn exchanges the sides; any other destination size would make col and row index
    // outside the source.
    if (w < 1 || h < 1 || W != h || H != w) return;
    // Destination (c, r) comes from source (col(r), row(c)).
    auto col = [&](int64_t r) { return t->rotation == 1 ? w - 1 - r : r; };
    auto row = [&](int64_t c) { return t->rotation == 1 ? c : h - 1 - c; };
    const sampler s{t};
    if (s.WholePixels() && t->destination)
        for (int64_t r = 0; r < H; r++)
            for (int64_t c = 0; c < W; c++)
                std::memcpy(s.DestPixel(c, r), s.Pixel(col(r), row(c)), t->bytesperpixel);
    if (t->sourcemask && t->destmask)
        for (int64_t r = 0; r < H; r++)
            for (int64_t c = 0; c < W; c++)
                if (s.MaskBit(col(r), row(c))) SetBit(s.DestMaskRow(r), c, true);
    if (t->sourceplane && t->destplane)
        for (int64_t r = 0; r < H; r++)
            for (int64_t c = 0; c < W; c++) s.DestPlane(c, r) = s.Plane(col(r), row(c));
}

void FlipPixels(const flippixelsinfo *f) {
    const int64_t w = f->width, h = f->height;
    if (w < 1 || h < 1) return;
    const bool words = f->pixels && (f->bytesperpixel == 2 || f->bytesperpixel == 4);
    if (f->mode == 0) {
        // Stopping at h / 2 keeps each pair from being swapped back: with five rows, 0 and 4 then
        // 1 and 3 change places, and row 2 stays.
        for (int64_t i = 0; i < h / 2; i++) {
            const int64_t j = h - 1 - i;
            if (words) {
                const int64_t stride = int64_t{f->rowlength} * f->bytesperpixel;
                if (f->bytesperpixel == 4)
                    SwapRows<uint32_t>(f->pixels + i * stride, f->pixels + j * stride, w);
                else
                    SwapRows<uint16_t>(f->pixels + i * stride, f->pixels + j * stride, w);
            }
            // Mask rows are exchanged over their full byte length, so bits beyond the width move
            // as well, while the plane exchanges only w bytes.
            if (f->mask)
                SwapRows<uint8_t>(f->mask + i * f->maskbytesperrow, f->mask + j * f->maskbytesperrow,
                                  f->maskbytesperrow);
            if (f->plane)
                SwapRows<uint8_t>(f->plane + i * f->planebytesperrow, f->plane + j * f->planebytesperrow, w);
        }
        return;
    }
    for (int64_t j = 0; j < h; j++) {
        if (words) {
            uint8_t *row = f->pixels + j * int64_t{f->rowlength} * f->bytesperpixel;
            if (f->bytesperpixel == 4)
                ReverseRow<uint32_t>(row, w);
            else
                ReverseRow<uint16_t>(row, w);
        }
        // Without a scratch row the mask is left as it is, even though the pixels are mirrored.
        if (f->mask && f->scratch) {
            uint8_t *row = f->mask + j * f->maskbytesperrow;
            // Bits are read from a copy because writing the left half in place would destroy
            // values the right half still needs. The scratch row must hold maskbytesperrow bytes;
            // bits past the width keep their value.
            std::memcpy(f->scratch, row, size_t(f->maskbytesperrow));
            for (int64_t i = 0; i < w; i++) SetBit(row, i, Bit(f->scratch, w - 1 - i));
        }
        if (f->plane) ReverseRow<uint8_t>(f->plane + j * f->planebytesperrow, w);
    }
}
