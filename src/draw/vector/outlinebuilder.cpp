// The contour accumulator and the outlines of path items, arcs and rounded boxes.
#include "draw/vector/outlinebuilder.h"

#include FT_SIZES_H

#include "draw/vector/pathrecords.h"
#include "vm/vm_errcodes.h"

#include FT_STROKER_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// FreeType's rasterisers keep coordinates in 32-bit cells: stay well inside.
constexpr double kMaxF26Dot6 = 1073741824.0; // 2^30 in 26.6 units, 16 million pixels
constexpr double kPi = M_PI;

// Contour points as they go into an outline: a closed contour without a repeated start point.
size_t ClosedCount(const contourinfo &c) {
    // FreeType closes contours by itself, so a last point equal to the first would add a segment
    // of zero length. A square given as five points is stored as four.
    size_t n = c.points.size();
    if (n > 1 && c.points[n - 1].x == c.points[0].x && c.points[n - 1].y == c.points[0].y &&
        c.tags[n - 1] == FT_CURVE_TAG_ON && c.tags[0] == FT_CURVE_TAG_ON)
        n--;
    return n;
}

// Appends the contour as it is (closed) or forward and back (an open sub-path, no area).
void PutContour(const contourinfo &c, bool forwardback, FT_Outline *o, short *point, short *contour) {
    size_t n = forwardback ? c.points.size() : ClosedCount(c);
    for (size_t i = 0; i < n; i++) {
        o->points[*point] = c.points[i];
        o->tags[*point] = c.tags[i];
        ++*point;
    }
    if (forwardback) {
        // Walks back from the last point but one to the first: A B C is written as A B C B A, 2n -
        // 1 points. Curves survive the reversal because both control points of a cubic carry the
        // same tag.
        for (size_t i = n - 1; i-- > 0;) {
            o->points[*point] = c.points[i];
            o->tags[*point] = c.tags[i];
            ++*point;
        }
    }
    // FreeType wants the index of a contour's last point, not a count. The limit check in
    // MakeOutline keeps the short from overflowing.
    o->contours[*contour] = static_cast<short>(*point - 1);
    ++*contour;
}

// An outline of the contours; forwardback(c) tells how each is written. false when it does not fit
// FreeType's 16-bit counts or cannot be allocated.
template <typename Pred>
bool MakeOutline(FT_Library library, const contourbuilder &b, Pred forwardback, ftoutline *out) {
    // The first pass counts exactly what PutContour will write, since the arrays are allocated to
    // that size. A change to one of them needs the same change in the other.
    size_t points = 0, contours = 0;
    for (const auto &c : b.Contours()) {
        // A contour stays empty when its very first point was out of range; it would have no valid
        // last index.
        if (c.points.empty()) continue;
        points += forwardback(c) ? 2 * c.points.size() - 1 : ClosedCount(c);
        contours++;
    }
    if (points > SHRT_MAX || contours > SHRT_MAX) return false;
    // Frees what the caller's object held before, so an outline can be reused. From here on a
    // failure leaves it empty.
    out->Release();
    if (FT_Outline_New(library, static_cast<FT_UInt>(points), static_cast<FT_Int>(contours), &out->outline))
        return false;
    out->library = library;
    out->made = true;
    short p = 0, k = 0;
    for (const auto &c : b.Contours())
        if (!c.points.empty()) PutContour(c, forwardback(c), &out->outline, &p, &k);
    return true;
}

bool Finite(double v) { return std::isfinite(v); }

// The arc's end angle brought to the direction: clockwise runs up from a0, counter-clockwise down.
void NormaliseArc(bool clockwise, double a0, double *a1) {
    const double tau = 2 * kPi;
    // Adds the whole turns needed to bring the end past the start: clockwise from 270 to 90
    // degrees gives an end of 450. The second test catches a result that rounding left just short.
    if (clockwise && a0 > *a1) {
        *a1 += tau * std::ceil((a0 - *a1) / tau);
        if (a0 > *a1) *a1 += tau;
    } else if (!clockwise && *a1 > a0) {
        *a1 -= tau * std::ceil((*a1 - a0) / tau);
        if (*a1 > a0) *a1 -= tau;
    }
}

} // namespace

// Can be called repeatedly: the flag makes a second call harmless, and clearing the outline leaves
// no pointers to freed arrays.
void ftoutline::Release() {
    if (made) FT_Outline_Done(library, &outline);
    made = false;
    outline = FT_Outline{};
}

bool ToF26Dot6(double value, FT_Pos *out) {
    double v = value * 64.0;
    // The range is tested before the cast, because converting an oversized or non-finite double to
    // an integer is undefined. On failure the output is not written.
    if (!Finite(v) || std::fabs(v) >= kMaxF26Dot6) return false;
    *out = static_cast<FT_Pos>(v); // truncated toward zero
    return true;
}

// Works like ToF26Dot6 with 16 fraction bits, so 1.5 becomes 98304 and magnitudes from about 32768
// up are refused.
bool ToF16Dot16(double value, FT_Fixed *out) {
    double v = value * 65536.0;
    if (!Finite(v) || std::fabs(v) >= 2147483647.0) return false;
    *out = static_cast<FT_Fixed>(v);
    return true;
}

// Needs a contour in the list, which Begin provides. The failure is remembered in the builder, so
// path code can ignore the single results and ask Failed() once at the end. Points and tags grow
// together and share their index.
bool contourbuilder::Point(double x, double y, char tag) {
    FT_Vector v;
    if (!ToF26Dot6(x, &v.x) || !ToF26Dot6(y, &v.y)) {
        failed_ = true;
        return false;
    }
    contours_.back().points.push_back(v);
    contours_.back().tags.push_back(tag);
    return true;
}

bool contourbuilder::Begin(double x, double y) {
    // A contour still being drawn is ended as open, since nothing has closed it.
    if (active_) Finish(true);
    contours_.emplace_back();
    active_ = true;
    return Point(x, y, FT_CURVE_TAG_ON);
}

bool contourbuilder::LineTo(double x, double y) {
    // Without a current contour there is nothing to draw a line from, so the point becomes the
    // start of a new one.
    if (!active_) return Begin(x, y);
    return Point(x, y, FT_CURVE_TAG_ON);
}

bool contourbuilder::CubicTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    // Without a current contour the curve starts at its own first control point.
    if (!active_ && !Begin(x1, y1)) return false;
    return Point(x1, y1, FT_CURVE_TAG_CUBIC) && Point(x2, y2, FT_CURVE_TAG_CUBIC) &&
           Point(x3, y3, FT_CURVE_TAG_ON);
}

// The open flag set here later decides whether the contour is written closed or forward and back.
// Without an active contour the call does nothing.
void contourbuilder::Finish(bool open) {
    if (!active_) return;
    contours_.back().open = open;
    active_ = false;
}

void contourbuilder::AddOutline(const FT_Outline *outline) {
    if (active_) Finish(true);
    int first = 0;
    for (int c = 0; c < outline->n_contours; c++) {
        int last = outline->contours[c];
        // Contour ends have to rise and stay within the points; the first one that doesn't ends
        // the copy, and the contours before it are kept.
        if (last < first || last >= outline->n_points) break;
        contourinfo k;
        k.open = false;
        for (int i = first; i <= last; i++) {
            k.points.push_back(outline->points[i]);
            // Keeps just the bits that tell on-curve, conic and cubic points apart. Other flag
            // bits would spoil the comparison with FT_CURVE_TAG_ON in ClosedCount.
            k.tags.push_back(static_cast<char>(FT_CURVE_TAG(outline->tags[i])));
        }
        contours_.push_back(std::move(k));
        first = last + 1;
    }
}

bool MakeFillOutline(FT_Library library, const contourbuilder &b, bool evenodd, ftoutline *out) {
    // An open sub-path of two or more points goes forward and back and so encloses no area: a
    // shape has to be closed to be filled.
    if (!MakeOutline(
            library, b, [](const contourinfo &c) { return c.open && c.points.size() > 1; }, out))
        return false;
    // Without this flag FreeType fills by the non-zero winding rule.
    if (evenodd) out->outline.flags |= FT_OUTLINE_EVEN_ODD_FILL;
    return true;
}

bool MakeStrokeOutline(FT_Library library, const contourbuilder &b, bool allopen, double linewidth,
                       int32_t cap, int32_t join, double miterlimit, ftoutline *out) {
    // Stroked all open: every contour as drawn (closed ones lose their closing segment). Stroked all
    // closed: an open sub-path goes forward and back so that no closing segment appears.
    ftoutline source;
    auto forwardback = [allopen](const contourinfo &c) { return !allopen && c.open && c.points.size() > 1; };
    if (!MakeOutline(library, b, forwardback, &source)) return false;
    FT_Fixed radius, limit;
    // A miter limit that doesn't fit 16.16 falls back to 0 instead of failing the stroke.
    if (!ToF16Dot16(miterlimit, &limit)) limit = 0;
    FT_Pos r;
    // The stroker takes half the line width in the outline's own 1/64 units: a width of 3 gives a
    // radius of 96.
    if (!ToF26Dot6(linewidth / 2, &r)) return false;
    radius = r;
    FT_Stroker_LineCap ftcap = cap == CAPROUND    ? FT_STROKER_LINECAP_ROUND
                               : cap == CAPSQUARE ? FT_STROKER_LINECAP_SQUARE
                                                  : FT_STROKER_LINECAP_BUTT;
    FT_Stroker_LineJoin ftjoin = join == JOINROUND   ? FT_STROKER_LINEJOIN_ROUND
                                 : join == JOINBEVEL ? FT_STROKER_LINEJOIN_BEVEL
                                                     : FT_STROKER_LINEJOIN_MITER_FIXED;
    FT_Stroker stroker = nullptr;
    if (FT_Stroker_New(library, &stroker)) return false;
    FT_Stroker_Set(stroker, radius, ftcap, ftjoin, limit);
    // The last argument tells the stroker to treat each contour as an open path with caps at both
    // ends, or as a closed one without caps.
    bool ok = FT_Stroker_ParseOutline(stroker, &source.outline, allopen ? 1 : 0) == 0;
    FT_UInt points = 0, contours = 0;
    // The size of the stroked outline is known only after parsing, so the counts are fetched here
    // and checked against the 16-bit limit before anything is allocated.
    ok = ok && FT_Stroker_GetCounts(stroker, &points, &contours) == 0;
    ok = ok && points <= SHRT_MAX && contours <= SHRT_MAX;
    out->Release();
    if (ok && FT_Outline_New(library, points, static_cast<FT_Int>(contours), &out->outline) == 0) {
        out->library = library;
        out->made = true;
        // The export appends behind the points already counted in the outline. A new outline
        // counts its full size as used, so both counts go back to 0 while the arrays keep their
        // room.
        out->outline.n_points = 0;
        out->outline.n_contours = 0;
        FT_Stroker_Export(stroker, &out->outline);
    } else {
        ok = false;
    }
    FT_Stroker_Done(stroker);
    return ok;
}

bool TransformOutline(FT_Outline *outline, const double *m) {
    // No matrix or the identity leaves the points untouched and spares them a round of fixed-point
    // rounding.
    if (!m || (m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1)) return true;
    // The matrix is converted completely before it is applied, so a refused value leaves the
    // outline as it was. The two middle elements change places: {0, 1, -1, 0} takes (2, 0) to (0,
    // 2).
    FT_Matrix fm;
    // A point (x, y) maps to (m00 x + m10 y, m01 x + m11 y).
    if (!ToF16Dot16(m[0], &fm.xx) || !ToF16Dot16(m[2], &fm.xy) || !ToF16Dot16(m[1], &fm.yx) ||
        !ToF16Dot16(m[3], &fm.yy))
        return false;
    FT_Outline_Transform(outline, &fm);
    return true;
}

// Adds curves but not the arc's starting point, so the caller has to be there already. Returns the
// number of curves; with 0 the end point is not written.
int AddArcBeziers(contourbuilder *b, double cx, double cy, double rx, double ry, double a0, double a1,
                  double *endx, double *endy) {
    if (!Finite(a0) || !Finite(a1) || !Finite(rx) || !Finite(ry)) {
        b->Fail();
        return 0;
    }
    double span = a1 - a0;
    const double tau = 2 * kPi;
    // Drops whole turns beyond the second, which keeps the direction and the final angle: 5 turns
    // become 2, and 2.5 become 1.5.
    if (std::fabs(span) > 2 * tau) {
        double k = std::ceil((std::fabs(span) - 2 * tau) / tau);
        span = span > 0 ? span - k * tau : span + k * tau;
    }
    // A zero radius is a point: nothing to add.
    if (rx == 0 || ry == 0 || span == 0) return 0;
    // Doubles the pieces until each covers at most half a turn: a full turn takes 2 curves, one
    // and a half turns take 4.
    int pieces = 1;
    while (std::fabs(span) / pieces > kPi) pieces *= 2;
    double theta = span / pieces;
    // The usual length of the control arms for a circular arc, relative to the radius: about
    // 0.5523 for a quarter turn. It is negative for a counter-clockwise piece, which turns the
    // arms the right way.
    double k = 4.0 / 3.0 * std::tan(theta / 4);
    double p = a0;
    double ex = 0, ey = 0;
    for (int i = 0; i < pieces; i++) {
        // The last piece ends at the exact final angle, not at a sum that has gathered rounding
        // errors.
        double q = i + 1 == pieces ? a0 + span : p + theta;
        double cp = std::cos(p), sp = std::sin(p), cq = std::cos(q), sq = std::sin(q);
        ex = cx + rx * cq, ey = cy + ry * sq;
        b->CubicTo(cx + rx * cp - k * rx * sp, cy + ry * sp + k * ry * cp, cx + rx * cq + k * rx * sq,
                   cy + ry * sq - k * ry * cq, ex, ey);
        p = q;
    }
    if (endx) *endx = ex;
    if (endy) *endy = ey;
    return pieces;
}

// With pathmode the arc is joined to a running path; without it the arc becomes a pie slice with
// its edges to the centre. A slice of 0 to 90 degrees clockwise, centre (10, 10), radius 10, goes
// from (10, 10) by a line to (20, 10), by a curve to (10, 20) and back to (10, 10).
void AddArcPath(contourbuilder *b, bool pathmode, bool clockwise, bool *beginneeded, double *startx,
                double *starty, double *endx, double *endy, double xc, double yc, double ra, double rb,
                double startdeg, double enddeg) {
    bool full = startdeg == 0 && enddeg == 360;
    double a0 = startdeg * kPi / 180, a1 = enddeg * kPi / 180;
    if (!Finite(a0) || !Finite(a1)) {
        b->Fail();
        return;
    }
    NormaliseArc(clockwise, a0, &a1);
    // Different angles that normalise onto each other are a whole turn, not nothing: a
    // counter-clockwise 0 to 360 is a full ellipse run the other way.
    if (a1 == a0 && startdeg != enddeg) a1 = clockwise ? a0 + 2 * kPi : a0 - 2 * kPi;
    double fx = xc + ra * std::cos(a0), fy = yc + rb * std::sin(a0);
    // A slice begins at the centre; a path arc or a whole ellipse begins on the curve itself and
    // gets no spoke.
    double ex = pathmode || full ? fx : xc, ey = pathmode || full ? fy : yc;
    // In a running contour the arc's start has to be joined by a line from wherever the path
    // stands, which isn't known here, so the line is added without a comparison.
    bool force = pathmode && !*beginneeded;
    if (*beginneeded) {
        b->Begin(ex, ey);
        if (startx) *startx = ex;
        if (starty) *starty = ey;
    }
    if (ex != fx || ey != fy || force) b->LineTo(fx, fy);
    // Preset to the arc's start, because AddArcBeziers writes no end point for a zero radius or an
    // empty sweep.
    double lx = fx, ly = fy;
    AddArcBeziers(b, xc, yc, ra, rb, a0, a1, &lx, &ly);
    if (!pathmode && !full) {
        b->LineTo(xc, yc);
        lx = xc, ly = yc;
    }
    if (endx) *endx = lx;
    if (endy) *endy = ly;
    *beginneeded = false;
}

// Runs from the top edge down the left side, along the bottom and up the right side; corners are
// top-left, bottom-left, bottom-right, top-right. The top edge itself is not drawn: it appears
// when the caller finishes the contour as closed.
void AddRoundedBoxPath(contourbuilder *b, const int32_t corners[4], double *startx, double *starty, double x0,
                       double y0, double x1, double y1) {
    double tw = std::trunc(x1 - x0), th = std::trunc(y1 - y0);
    // A corner level is a percentage of half the shorter side, measured in whole pixels: for 10 by
    // 7.9 that half is 3.5, so level 50 gives a radius of 1.75. Levels other than 0 are clamped to
    // 1 to 100.
    double half = std::min(tw, th) * 0.5;
    // Written as a negated comparison so that a NaN counts as square, as negative sizes do.
    bool square = tw == 0 || th == 0 || !(half > 0);
    double r[4];
    for (int i = 0; i < 4; i++)
        r[i] = (square || corners[i] == 0) ? 0 : std::clamp(corners[i], 1, 100) / 100.0 * half;
    double sx = r[0] ? x0 + r[0] : x0, sy = y0;
    b->Begin(sx, sy);
    if (startx) *startx = sx;
    if (starty) *starty = sy;
    // Each corner starts where the path stands: this one goes from the top edge at 270 degrees to
    // the left edge at 180, y growing downwards.
    if (r[0]) AddArcBeziers(b, x0 + r[0], y0 + r[0], r[0], r[0], 1.5 * kPi, kPi, nullptr, nullptr);
    b->LineTo(x0, y1 - r[1]);
    if (r[1]) AddArcBeziers(b, x0 + r[1], y1 - r[1], r[1], r[1], kPi, 0.5 * kPi, nullptr, nullptr);
    b->LineTo(x1 - r[2], y1);
    if (r[2]) AddArcBeziers(b, x1 - r[2], y1 - r[2], r[2], r[2], 0.5 * kPi, 0, nullptr, nullptr);
    b->LineTo(x1, y0 + r[3]);
    if (r[3]) AddArcBeziers(b, x1 - r[3], y0 + r[3], r[3], r[3], 2 * kPi, 1.5 * kPi, nullptr, nullptr);
}

namespace {

// The next UTF-8 character of the text: its code and length; 0 length for a malformed sequence.
size_t NextCode(const uint8_t *s, uint32_t *code) {
    uint8_t c = s[0];
    if (c < 0x80) return *code = c, 1;
    size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0) return 0;
    // Keeps the payload bits of the lead byte, 0x0F for three bytes. E2 82 AC gives 2, then 0x82,
    // then 0x20AC.
    uint32_t v = c & (0x7F >> n);
    for (size_t i = 1; i < n; i++) {
        // The terminating zero is no continuation byte, so a sequence cut off at the end of the
        // text stops here and nothing behind the text is read.
        if ((s[i] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (s[i] & 0x3F);
    }
    *code = v;
    return n;
}

// Glyph outlines of the text at the current point: flipped upright, on the baseline, closed.
void AddTextItem(contourbuilder *b, const uint8_t *item, double *cx, double *cy) {
    uint64_t handle;
    // Copied bytewise because the handle lies at offset 4 of the item and need not be aligned for
    // a 64-bit read.
    std::memcpy(&handle, item + 4, sizeof handle);
    uint32_t size = ReadPathU32(item + 12);
    auto face = reinterpret_cast<FT_Face>(static_cast<uintptr_t>(handle));
    if (!face) return;
    // The face belongs to the text library's font: the glyphs are loaded at a size object of their
    // own, and the font's size is active again afterwards.
    FT_Size own = nullptr, previous = face->size;
    if (FT_New_Size(face, &own)) return;
    struct restore {
        FT_Face face;
        FT_Size own, previous;
        // Runs on every exit below. The old size is made active first, so that the size being
        // freed is no longer the face's current one.
        ~restore() {
            FT_Activate_Size(previous);
            FT_Done_Size(own);
        }
    } restoring{face, own, previous};
    (void)restoring.face;
    if (FT_Activate_Size(own)) return;
    // At 72 dpi a point is a pixel, so the item's size is the em height in pixels.
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size) * 64, 72, 72)) return;
    const uint8_t *s = item + kPathItemTextHeader;
    while (*s) {
        uint32_t code;
        size_t n = NextCode(s, &code);
        // Malformed text ends the item, but the glyphs already added stay in the path.
        if (n == 0) return;
        s += n;
        FT_UInt index = FT_Get_Char_Index(face, code);
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP)) return;
        FT_GlyphSlot slot = face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return;
        FT_Pos ox, oy;
        if (!ToF26Dot6(*cx, &ox) || !ToF26Dot6(*cy, &oy)) {
            b->Fail();
            return;
        }
        // A shallow copy: just its points are replaced by a moved copy, so the outline in the
        // face's glyph slot is not altered.
        FT_Outline placed = slot->outline;
        std::vector<FT_Vector> points(placed.points, placed.points + placed.n_points);
        // Font coordinates grow upwards and path coordinates downwards: with the baseline at 640,
        // a point 64 above it lands at 576.
        for (auto &p : points) p.x += ox, p.y = oy - p.y;
        placed.points = points.data();
        b->AddOutline(&placed);
        *cx += slot->advance.x / 64.0;
    }
}

} // namespace

// Walks the packed items once, feeding a contour builder and tracking the current point, then
// turns the contours into a fill or stroke outline. Returns 0, ERR_WRONGUSAGE for a coordinate out
// of range, or -1 for an empty list, a missing library or an outline that could not be made.
int BuildPathOutline(FT_Library library, const uint8_t *items, const vectorstyleinfo *style, double linewidth,
                     bool fill, double originx, double originy, ftoutline *out, double *curx, double *cury) {
    if (!items || !library || ReadPathU32(items) == PATHITEM_END) return -1;
    contourbuilder b;
    double cx = 0, cy = 0, sx = 0, sy = 0;
    for (const uint8_t *at = items;;) {
        size_t size = PathItemSize(at, nullptr);
        if (size == 0) break;
        uint32_t kind = ReadPathU32(at);
        bool rel = (kind == PATHITEM_MOVETO || kind == PATHITEM_LINETO || kind == PATHITEM_CURVETO) &&
                   ReadPathU32(at + 4) != 0;
        // The current point already contains the origin, so a relative coordinate must not add it
        // again: with origin 10 and the current point at 15, a relative 3 gives 18 and an absolute
        // 3 gives 13.
        auto px = [&](int off) { return ReadPathDouble(at + off) + (rel ? cx : originx); };
        auto py = [&](int off) { return ReadPathDouble(at + off) + (rel ? cy : originy); };
        switch (kind) {
        case PATHITEM_MOVETO: {
            if (b.HasOpen()) b.Finish(true);
            cx = sx = px(8), cy = sy = py(16);
            // A move with nothing drawn after it opens no contour, which would leave a stray
            // single point. Text just needs the position.
            uint32_t next = ReadPathU32(at + size);
            if (next != PATHITEM_END && next != PATHITEM_TEXT) b.Begin(cx, cy);
            break;
        }
        case PATHITEM_LINETO: {
            double x = px(8), y = py(16);
            if (!b.HasOpen()) {
                b.Begin(x, y);
                sx = cx, sy = cy;
            } else {
                b.LineTo(x, y);
            }
            cx = x, cy = y;
            break;
        }
        case PATHITEM_CURVETO: {
            // The points are all read before the current point changes, so in a relative curve
            // each of them counts from the curve's start.
            double x1 = px(8), y1 = py(16), x2 = px(24), y2 = py(32), x3 = px(40), y3 = py(48);
            b.CubicTo(x1, y1, x2, y2, x3, y3);
            cx = x3, cy = y3;
            break;
        }
        case PATHITEM_CLOSEPATH:
            if (b.HasOpen()) {
                b.Finish(false);
                // After closing, drawing goes on from the start of the sub-path. A second close in
                // a row finds no open contour and changes nothing.
                cx = sx, cy = sy;
            }
            break;
        case PATHITEM_ARC: {
            // Without an open contour the arc starts one and sets the sub-path's start; otherwise
            // a line joins it to the current point.
            bool begin = !b.HasOpen();
            double xc = ReadPathDouble(at + 4) + originx, yc = ReadPathDouble(at + 12) + originy;
            double ex = cx, ey = cy;
            AddArcPath(&b, true, ReadPathU32(at + 52) != 0, &begin, &sx, &sy, &ex, &ey, xc, yc,
                       ReadPathDouble(at + 20), ReadPathDouble(at + 28), ReadPathDouble(at + 36),
                       ReadPathDouble(at + 44));
            cx = ex, cy = ey;
            break;
        }
        case PATHITEM_BOX: {
            // A box is a closed contour of its own, so whatever was being drawn ends open.
            // Afterwards the current point is the box's starting point, which lies right of the
            // corner when the top-left is rounded.
            if (b.HasOpen()) b.Finish(true);
            double x = ReadPathDouble(at + 4) + originx, y = ReadPathDouble(at + 12) + originy;
            double w = ReadPathDouble(at + 20), h = ReadPathDouble(at + 28);
            int32_t corners[4];
            for (int i = 0; i < 4; i++) corners[i] = static_cast<int32_t>(ReadPathU32(at + 36 + 4 * i));
            AddRoundedBoxPath(&b, corners, &cx, &cy, x, y, x + w, y + h);
            b.Finish(false);
            break;
        }
        case PATHITEM_TEXT:
            if (b.HasOpen()) b.Finish(true);
            AddTextItem(&b, at, &cx, &cy);
            break;
        default: break; // NewSubPath, kind 4 and unknown kinds
        }
        if (b.Failed()) return ERR_WRONGUSAGE;
        at += size;
    }
    // Has to be read before Finish clears it. For a stroke, the state of the last contour decides
    // for the whole path whether its contours are stroked as open.
    bool endedopen = b.HasOpen();
    if (endedopen) b.Finish(true);
    if (b.Failed()) return ERR_WRONGUSAGE;
    // Without a style the zeroed fields apply, together with a miter limit of 10.
    vectorstyleinfo fallback{};
    fallback.miterlimit = 10;
    const vectorstyleinfo *st = style ? style : &fallback;
    bool ok =
        fill ? MakeFillOutline(library, b, st->fillrule == FILLRULEEVENODD, out)
             : MakeStrokeOutline(library, b, endedopen, linewidth, st->cap, st->join, st->miterlimit, out);
    // The current point is reported even when making the outline failed, but not after the earlier
    // error returns.
    if (curx) *curx = cx;
    if (cury) *cury = cy;
    return ok ? 0 : -1;
}

// Changes the items in place. Relative items are skipped, because they follow the point before
// them and would otherwise move twice; text follows the current point in the same way.
void TranslatePathItems(uint8_t *items, double dx, double dy) {
    if (!items) return;
    for (uint8_t *at = items;;) {
        size_t size = PathItemSize(at, nullptr);
        if (size == 0) return;
        uint32_t kind = ReadPathU32(at);
        auto move = [&](int off) {
            WritePathDouble(at + off, ReadPathDouble(at + off) + dx);
            WritePathDouble(at + off + 8, ReadPathDouble(at + off + 8) + dy);
        };
        switch (kind) {
        case PATHITEM_MOVETO:
        case PATHITEM_LINETO:
            if (ReadPathU32(at + 4) == 0) move(8);
            break;
        case PATHITEM_CURVETO:
            // The three points lie 16 bytes apart, each an x followed by its y.
            if (ReadPathU32(at + 4) == 0) move(8), move(24), move(40);
            break;
        case PATHITEM_ARC:
        // The position alone moves; the radii, angles, sizes and corners behind it stay.
        case PATHITEM_BOX: move(4); break;
        default: break;
        }
        at += size;
    }
}
