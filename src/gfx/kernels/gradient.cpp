// Gradient rendering: the stop table, the per-style position mapping and the cached segment walker.
#include "gfx/kernels/gradient.h"

#include "gfx/kernels/pixel16.h"
#include "gfx/kernels/pixelformat.h"
#include "vm/vm_number.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// 1.0 in 16.16, the far end of the gradient.
constexpr int32_t kOne = 0x10000;
// The range limits are 64-bit so that differences between them can be taken without overflow.
constexpr int64_t kMinPos = INT32_MIN;
constexpr int64_t kMaxPos = INT32_MAX;

struct gradientstopinfo {
    int32_t position;          // 16.16
    uint16_t red, green, blue; // 8-bit value c stored as c * 257
};

// The segment used last: it covers positions from left up to but not including right, with the
// colours at its two ends. Red and blue share one word, red in bits 16-23 and blue in bits 0-7, so
// one multiplication blends both. The stops are borrowed and must outlive the walker.
struct gradientwalkerinfo {
    uint32_t leftgreen, leftrb, rightgreen, rightrb;
    int64_t left, right; // 16.16; 64 bits so that the pad ends near -2^31 cannot overflow
    // Blend weight gained per position unit, scaled by 65536; the weight runs from 0 at left
    // towards 256 at right.
    int64_t step;
    const gradientstopinfo *stops;
    int32_t count;
    int32_t spread;
    // Non-zero forces a new segment at the next lookup, whatever left and right say.
    int32_t reset;
};

enum : int32_t { SPREAD_PAD = 2, SPREAD_REFLECT = 3 };

// A double to a 16.16 position, saturated at the 32-bit range (NaN gives 0).
int32_t ToPosition(double v) {
    // The range tests come before the cast because converting NaN or an out-of-range double to an
    // integer is undefined. Values in range are truncated towards zero.
    if (std::isnan(v)) return 0;
    if (v <= double(kMinPos)) return INT32_MIN;
    if (v >= double(kMaxPos)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

gradientstopinfo MakeStop(int32_t position, uint32_t rgb) {
    auto wide = [](uint32_t c) { return static_cast<uint16_t>((c & 0xFF) * 257); };
    return {position, wide(rgb >> 16), wide(rgb >> 8), wide(rgb)};
}

// Explicit stops replace the start and end colours, and those beyond the maximum are dropped. They
// are not sorted here, while FirstAbove scans from the front, so they are expected in ascending
// order. A conical gradient without stops runs from the end colour to the start colour at the
// balance and back.
std::vector<gradientstopinfo> BuildStops(const ksgradientinfo &g) {
    std::vector<gradientstopinfo> stops;
    if (g.numstops > 0) {
        const int32_t n = g.numstops > KS_MAX_GRADIENT_STOPS ? KS_MAX_GRADIENT_STOPS : g.numstops;
        for (int32_t i = 0; i < n; i++)
            stops.push_back(MakeStop(ToPosition(g.stops[i].position * 65536.0), g.stops[i].color));
    } else if (g.style == GRADIENT_CONICAL) {
        stops.push_back(MakeStop(0, g.endcolor));
        stops.push_back(MakeStop(ToPosition(g.balance * 65536.0), g.startcolor));
        stops.push_back(MakeStop(kOne, g.endcolor));
    } else {
        stops.push_back(MakeStop(0, g.startcolor));
        stops.push_back(MakeStop(kOne, g.endcolor));
    }
    return stops;
}

// Index of the first stop whose position is greater than q (count when none).
int32_t FirstAbove(const gradientwalkerinfo &w, int64_t q) {
    int32_t n = 0;
    while (n < w.count && w.stops[n].position <= q) n++;
    return n;
}

uint32_t GreenOf(const gradientstopinfo &s) { return s.green >> 8; }
uint32_t RedBlueOf(const gradientstopinfo &s) { return ((s.red & 0xFF00u) << 8) | (s.blue >> 8); }

// Finds the two stops around p and stores them as the current segment. Needs at least one stop.
// Before the first stop and after the last, both ends take the same stop, which gives a flat
// colour.
void SelectGradientSegment(gradientwalkerinfo *w, int32_t p) {
    const gradientstopinfo &first = w->stops[0];
    const gradientstopinfo &last = w->stops[w->count - 1];
    const gradientstopinfo *ls, *rs;
    int64_t left, right;
    bool mirrored = false;
    if (w->spread == SPREAD_REFLECT) {
        // Reflecting repeats the stops in tiles of 0x10000, each odd tile running backwards.
        // Position 0x1E000 is in tile 1 at 0xE000, so it is looked up at 0x10000 - 0xE000 =
        // 0x2000.
        int64_t q = p & 0xFFFF;
        mirrored = (p & 0x10000) != 0;
        if (mirrored) q = kOne - q;
        const int32_t n = FirstAbove(*w, q);
        ls = n == 0 ? &first : &w->stops[n - 1];
        // The neighbour across the tile edge is the mirror image of the same stop, so the flat
        // stretch reaches to -first.position below 0 and, two lines on, to 0x20000 - last.position
        // above.
        left = n == 0 ? -int64_t(first.position) : ls->position;
        rs = n == w->count ? &last : &w->stops[n];
        right = n == w->count ? 0x20000 - int64_t(last.position) : rs->position;
    } else {
        const int32_t n = FirstAbove(*w, p);
        ls = n == 0 ? &first : &w->stops[n - 1];
        // With padding, the first and last colours extend to the ends of the position range.
        left = n == 0 ? kMinPos : ls->position;
        rs = n == w->count ? &last : &w->stops[n];
        right = n == w->count ? kMaxPos : rs->position;
    }
    // Turns the segment back into the direction of p. For the lookup at 0x2000 between stops at 0
    // and 0x4000, the bounds become 0xC000 and 0x10000 and the two stops change places.
    if (mirrored) {
        const int64_t l = kOne - right, r = kOne - left;
        left = l, right = r;
        std::swap(ls, rs);
    }
    if (w->spread == SPREAD_REFLECT) {
        // Adds the start of the tile, so that the bounds compare directly with later positions;
        // 0xC000 in tile 1 becomes 0x1C000.
        const int64_t base = int64_t(p) & ~int64_t(0xFFFF);
        left += base, right += base;
    }
    w->left = left, w->right = right;
    w->leftgreen = GreenOf(*ls), w->leftrb = RedBlueOf(*ls);
    w->rightgreen = GreenOf(*rs), w->rightrb = RedBlueOf(*rs);
    const bool same = w->leftgreen == w->rightgreen && w->leftrb == w->rightrb;
    const int64_t width = right - left;
    // 2^24 / width, rounded to nearest. A full-length segment of 0x10000 gives 256, so its
    // midpoint 0x8000 gets weight 0x8000 * 256 >> 16 = 128. Zero width must not divide, and equal
    // colours need no blending.
    w->step = (width == 0 || same) ? 0 : ((int64_t(1) << 24) + width / 2) / width;
    w->reset = 0;
}

void ResetWalker(gradientwalkerinfo *w) {
    w->left = 0, w->right = kOne, w->step = 0;
    w->leftgreen = w->leftrb = w->rightgreen = w->rightrb = 0;
    w->reset = 1;
}

// The 0xRRGGBB colour of a position.
uint32_t WalkColor(gradientwalkerinfo *w, int32_t p) {
    // Neighbouring pixels often fall into the same segment, so the search runs only when p leaves
    // it.
    if (w->reset || p < w->left || p >= w->right) SelectGradientSegment(w, p);
    const uint32_t d = static_cast<uint32_t>(((p - w->left) * w->step) >> 16);
    const uint32_t e = 256 - d;
    // The weights add up to 256, so neither channel spills into the other: red ends in bits 24-31
    // and blue in bits 8-15. Red 255 fading to 0 at weight 128 gives 127.
    const uint32_t rb = w->leftrb * e + w->rightrb * d;
    const uint32_t g = w->leftgreen * e + w->rightgreen * d;
    return (rb >> 24) << 16 | ((g >> 8) & 0xFF) << 8 | ((rb >> 8) & 0xFF);
}

// ---- Position mapping ----

struct linearmap {
    double start;   // position of the first row's first pixel, before the row term
    double rowstep; // per row
    double colstep; // per pixel
    bool flat;      // start and end coincide: every position is 0
};

// Whole degrees from 0 to 359. The remainder keeps the sign of the angle, so -90 needs the added
// 360 to become 270.
int32_t NormalisedAngle(double angle) {
    int64_t a = vm_NumberToInt64(angle) % 360;
    return static_cast<int32_t>(a < 0 ? a + 360 : a);
}

// Finds the end points of the gradient line in 16.16 pixels, then reduces the projection onto it
// to a start and two steps. Angle 0 runs towards higher rows and 90 towards higher columns. Right
// angles are handled apart because the slope formula divides by the tangent.
linearmap MapLinear(const ksgradientinfo &g, int32_t w, int32_t h) {
    const int32_t a = NormalisedAngle(g.angle);
    double p1x = 0, p1y = 0, p2x = 0, p2y = 0;
    auto fixed = [](double v) { return double(ToPosition(v * 65536.0)); };
    if (a == 0)
        p2y = fixed(h);
    else if (a == 90)
        p2x = fixed(w);
    else if (a == 180)
        p1y = fixed(h);
    else if (a == 270)
        p1x = fixed(w);
    else {
        const double t = std::tan(a * std::numbers::pi / 180);
        const double sx = a > 180 ? -double(w) : double(w);
        const double sy = (a < 90 || a > 270) ? -double(h) : double(h);
        const double c = sy - sx * t;
        // X, Y is the foot of the perpendicular from the origin to the line of slope t through a
        // corner, with y pointing up. The signs then pick the starting corner. At 45 degrees in a
        // 100 x 100 rectangle X is 100 and Y is -100, so the line runs from 0, 0 to 100, 100.
        const double X = c / (-1 / t - t);
        const double Y = t * X + c;
        if (X > 0 && Y > 0)
            p1y = fixed(h), p2x = fixed(X), p2y = fixed(h - Y);
        else if (X >= 0 && Y <= 0)
            p2x = fixed(X), p2y = fixed(-Y);
        else if (X <= 0 && Y >= 0)
            p1x = fixed(-X), p1y = fixed(Y);
        else if (X < 0 && Y < 0)
            p1x = fixed(w), p2x = fixed(w + X), p2y = fixed(-Y);
    }
    const double dx = (p2x - p1x) / 65536, dy = (p2y - p1y) / 65536;
    const double l = dx * dx + dy * dy;
    if (l == 0) return {0, 0, 0, true};
    const double ux = dx / l, uy = dy / l;
    // The 32768 is half a pixel, so positions are taken at pixel centres. At 90 degrees and width
    // 4 the start is 8192 and the step 16384, giving 8192, 24576, 40960 and 57344.
    return {32768 * ux + (-p1x * ux - p1y * uy), uy, 65536 * ux, false};
}

struct pointmap {
    double cx, cy;
    double radius; // radial
    double alpha;  // conical
};

pointmap MapCentre(const ksgradientinfo &g, int32_t w, int32_t h) {
    pointmap m{};
    m.cx = ToPosition(w * g.centerx * 65536) / 65536.0;
    m.cy = ToPosition(h * g.centery * 65536) / 65536.0;
    const double mx = std::fabs(0.5 - g.centerx), my = std::fabs(0.5 - g.centery);
    // A border of exactly 1 counts as 0.99 and keeps a hundredth of the radius; above 1 the radius
    // turns negative. A centred 300 x 400 gradient without border gets 0.5 * 500 = 250.
    const double f = 1 - (g.border == 1 ? 0.99 : g.border);
    const int64_t diag2 = int64_t(w) * w + int64_t(h) * h;
    m.radius = ToPosition(f * (((mx > my ? mx : my) + 0.5) * std::sqrt(double(diag2))) * 65536) / 65536.0;
    // Whole degrees in 16.16, multiplied as unsigned so that a large angle wraps instead of
    // overflowing a signed value.
    const int32_t fixedangle =
        static_cast<int32_t>(static_cast<uint32_t>(vm_NumberToInt64(g.angle)) * 65536u);
    m.alpha = fixedangle * std::numbers::pi / 180 / 65536;
    return m;
}

void RowPositions(const ksgradientinfo &g, const linearmap &lm, const pointmap &pm, int32_t row,
                  int32_t width, int32_t *out) {
    if (g.style == GRADIENT_LINEAR) {
        double v = (row * 65536.0 + 32768) * lm.rowstep + lm.start;
        for (int32_t x = 0; x < width; x++, v += lm.colstep) out[x] = lm.flat ? 0 : ToPosition(v);
        return;
    }
    const double py = row + 0.5 - pm.cy;
    for (int32_t x = 0; x < width; x++) {
        const double px = x + 0.5 - pm.cx;
        if (g.style == GRADIENT_RADIAL) {
            // A radius of 0 or below (border 1 or more) gives every pixel the first colour.
            const double r2 = pm.radius * pm.radius;
            // This reduces to distance / radius * 65536: 125 pixels from the centre with radius
            // 250 gives 0x8000.
            out[x] =
                pm.radius <= 0 ? INT32_MIN : ToPosition(std::sqrt(4 * r2 * (px * px + py * py)) * 32768 / r2);
        } else {
            const double twopi = 2 * std::numbers::pi;
            // Adding a full turn lifts the atan2 result above zero before the remainder. Positions
            // fall as the angle grows towards higher rows: at angle 0, a pixel straight below the
            // centre is a quarter turn on and gets 49152.
            out[x] =
                ToPosition((1 - std::fmod(std::atan2(py, px) + twopi + pm.alpha, twopi) / twopi) * 65536);
        }
    }
}

bool KnownStyle(int32_t style) { return style >= GRADIENT_LINEAR && style <= GRADIENT_CONICAL; }

void WritePixel(uint8_t *row, int32_t x, const gradientfillinfo &r, uint32_t rgb) {
    const uint32_t red = rgb >> 16 & 0xFF, green = rgb >> 8 & 0xFF, blue = rgb & 0xFF;
    if (r.bytesperpixel == 4) {
        uint32_t v;
        switch (r.pixelformat) {
        case PIXFMT_BGRA32: v = blue << 24 | green << 16 | red << 8; break;
        case PIXFMT_RGBA32: v = red << 24 | green << 16 | blue << 8; break;
        case PIXFMT_ABGR32: v = blue << 16 | green << 8 | red; break;
        default: v = red << 16 | green << 8 | blue; break;
        }
        reinterpret_cast<uint32_t *>(row)[x] = v;
    } else {
        // Packs 5, 6 and 5 bits, so 0xFF8040 becomes 0xFC08. Other 2-byte formats are converted
        // from this value and so start from its precision.
        const uint32_t v = (red & 0xF8) << 8 | (green & 0xFC) << 3 | blue >> 3;
        reinterpret_cast<uint16_t *>(row)[x] = static_cast<uint16_t>(
            r.pixelformat == PIXFMT_RGB16 ? v : ConvertRGB565ToPixel16(r.pixelformat, v));
    }
}

} // namespace

void ComputeGradientPositions(const ksgradientinfo *g, int32_t width, int32_t height, int32_t *positions) {
    if (!KnownStyle(g->style) || width <= 0) return;
    // Only the map for the style is computed; the other stays zeroed, and RowPositions does not
    // read it.
    const linearmap lm = g->style == GRADIENT_LINEAR ? MapLinear(*g, width, height) : linearmap{};
    const pointmap pm = g->style != GRADIENT_LINEAR ? MapCentre(*g, width, height) : pointmap{};
    for (int32_t y = 0; y < height; y++) RowPositions(*g, lm, pm, y, width, positions + int64_t(y) * width);
}

void RenderGradient(const gradientfillinfo *r) {
    const ksgradientinfo &g = *r->gradient;
    if (r->height <= 0 || r->width <= 0 || !KnownStyle(g.style)) return;
    if (r->bytesperpixel != 4 && r->bytesperpixel != 2) return;
    const std::vector<gradientstopinfo> stops = BuildStops(g);
    gradientwalkerinfo walker{};
    // The walker points into the vector, which must not change while the rows are drawn.
    walker.stops = stops.data();
    walker.count = static_cast<int32_t>(stops.size());
    walker.spread = g.style == GRADIENT_CONICAL ? SPREAD_REFLECT : SPREAD_PAD;
    const linearmap lm = g.style == GRADIENT_LINEAR ? MapLinear(g, r->width, r->height) : linearmap{};
    const pointmap pm = g.style != GRADIENT_LINEAR ? MapCentre(g, r->width, r->height) : pointmap{};
    std::vector<int32_t> positions(static_cast<size_t>(r->width));
    // Offsets are computed in size_t so that a large buffer does not overflow 32 bits.
    const size_t rowbytes = size_t(r->rowlength) * r->bytesperpixel;
    uint8_t *base =
        static_cast<uint8_t *>(r->pixels) + size_t(r->y) * rowbytes + size_t(r->x) * r->bytesperpixel;
    for (int32_t y = 0; y < r->height; y++) {
        RowPositions(g, lm, pm, y, r->width, positions.data());
        // Each row starts with a fresh segment search, because its first position may be far from
        // the last one of the row above.
        ResetWalker(&walker);
        uint8_t *row = base + size_t(y) * rowbytes;
        for (int32_t x = 0; x < r->width; x++) WritePixel(row, x, *r, WalkColor(&walker, positions[x]));
    }
}
