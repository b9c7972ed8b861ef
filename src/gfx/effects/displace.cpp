// Swirl and water ripple: the integer square root, the trigonometric tables, the shared kernel of
// the three modes, the two mappings and their drivers.
#include "gfx/effects/displace.h"

#include "gfx/effects/effectmemory.h"
#include "gfx/effects/effectpixels.h"
#include "gfx/kernels/rows.h"
#include "gfx/kernels/rowsimd.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#ifdef __SSE2__
#include <immintrin.h>
#endif

using namespace fxpixel;

using gfxrows::Bit;
using gfxrows::SetBit;

namespace {

constexpr double kTwoPi = 6.28318530717959; // the ripple's own rounding of 2 pi
// Beyond this many turns the ripple's phase is reduced with fmod before the subtraction loop.
constexpr double kLoopTurns = 1024 * kTwoPi;

// floor(16 sqrt(i)) for i < 256, made once.
const std::array<uint16_t, 256> g_sqrtTable = [] { // written once at start-up, then read only
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = 0;
        while ((r + 1) * (r + 1) <= 256 * i) r++;
        t[i] = uint16_t(r);
    }
    return t;
}();

// A sampled coordinate: not finite or below 0 gives 0, at or past the size the last one.
int32_t ClampCoordinate(double v, int32_t size) {
    if (!std::isfinite(v) || v < 0) return 0;
    if (v >= size) return size - 1;
    return int32_t(v);
}

// A private copy of rows x bytes, or NULL.
uint8_t *CopyOf(const uint8_t *from, int64_t bytes) {
    if (bytes <= 0 || uint64_t(bytes) > kMaxBitmapBytes) return nullptr;
    auto *copy = static_cast<uint8_t *>(AllocEffectMemory(size_t(bytes), 0));
    if (copy) std::memcpy(copy, from, size_t(bytes));
    return copy;
}

struct copies {
    uint8_t *pixels = nullptr, *mask = nullptr, *alpha = nullptr;
    ~copies() {
        FreeEffectMemory(pixels);
        FreeEffectMemory(mask);
        FreeEffectMemory(alpha);
    }
};

// The kernel of both families over the accessor a. map(x, y, &sx, &sy) is called once per pixel in
// row order; k is the blend factor 0-255.
template <typename A, typename Info, typename Map>
void Displace(A a, const Info *p, int32_t k, Map &&map) {
    using word = typename A::word;
    const int32_t width = p->width, height = p->height;
    if (width < 1 || height < 1) return;
    const auto format = uint32_t(p->pixelformat);
    const bool alphamode = p->sourcealpha != nullptr, blend = !alphamode && p->second != nullptr;
    copies c;
    const uint8_t *source = p->source;
    int32_t sourcerow = p->sourcerowlength;
    const bool pens = !alphamode && p->sourcepalette && source;
    if (!source && p->destination) {
        if (!(c.pixels = CopyOf(p->destination, int64_t(p->destrowlength) * height * A::bytes))) return;
        source = c.pixels, sourcerow = p->destrowlength;
    }
    const uint8_t *sourcemask = p->sourcemask;
    int32_t sourcemaskrow = p->sourcemaskbytesperrow;
    if (!alphamode && !blend && p->destmask && !sourcemask) {
        if (!(c.mask = CopyOf(p->destmask, int64_t(p->destmaskbytesperrow) * height))) return;
        sourcemask = c.mask, sourcemaskrow = p->destmaskbytesperrow;
    }
    if (!alphamode && !blend && p->destalpha &&
        !(c.alpha = CopyOf(p->destalpha, int64_t(p->destalphabytesperrow) * height)))
        return;
    word palette[256], secondpalette[256];
    for (int32_t i = 0; i < 256; i++) {
        if (p->sourcepalette)
            palette[i] = word(ConvertColorToPixel(p->sourcepalette[i] & 0xFFFFFF, format, 0));
        if (p->secondpalette)
            secondpalette[i] = word(ConvertColorToPixel(p->secondpalette[i] & 0xFFFFFF, format, 0));
    }
    auto element = [&](int32_t x, int32_t y) -> word {
        if (pens) return palette[source[int64_t(y) * sourcerow + x]];
        return reinterpret_cast<const word *>(source)[int64_t(y) * sourcerow + x];
    };
    auto second = [&](int32_t x, int32_t y) -> word {
        if (p->secondpens && p->secondpalette)
            return secondpalette[p->second[int64_t(y) * p->secondrowlength + x]];
        return reinterpret_cast<const word *>(p->second)[int64_t(y) * p->secondrowlength + x];
    };
    const int32_t m = p->fadeout ? 255 - k : k;
    if (!alphamode && !blend && !pens && !p->destmask && !c.alpha && p->destination) {
        // Pixels alone (the brush and layer effects): one word copied per pixel.
        const auto *from = reinterpret_cast<const word *>(source);
        for (int32_t y = 0; y < height; y++) {
            word *out = Row<A>(p->destination, y, p->destrowlength);
            for (int32_t x = 0; x < width; x++) {
                int32_t sx = x, sy = y;
                map(x, y, &sx, &sy);
                out[x] = from[int64_t(sy) * sourcerow + sx];
            }
        }
        return;
    }
    if constexpr (A::bytes == 4) {
        if (blend && !pens && !(p->secondpens && p->secondpalette) && p->destination && source && k >= 0) {
            // Two 4-byte pictures of the destination's format mixed: each channel's
            // to + floor((from - to) k / 256) is floor((to (256 - k) + from k) / 256), worked out for
            // two channels at once in the 16-bit fields of a word (no field passes 255 * 256); the
            // byte that holds no channel is 0, as the accessor writes it.
            constexpr uint32_t channels =
                0xFFu << (8 * A::rbyte) | 0xFFu << (8 * A::gbyte) | 0xFFu << (8 * A::bbyte);
            const auto take = uint32_t(k), keep = 256 - take;
            const auto *from = reinterpret_cast<const uint32_t *>(source);
            const auto *to = reinterpret_cast<const uint32_t *>(p->second);
            for (int32_t y = 0; y < height; y++) {
                auto *out = reinterpret_cast<uint32_t *>(Row<A>(p->destination, y, p->destrowlength));
                for (int32_t x = 0; x < width; x++) {
                    int32_t sx = x, sy = y;
                    map(x, y, &sx, &sy);
                    const uint32_t n = from[int64_t(sy) * sourcerow + sx];
                    const uint32_t o = to[int64_t(sy) * p->secondrowlength + sx];
                    const uint32_t even = ((o & 0xFF00FFu) * keep + (n & 0xFF00FFu) * take) >> 8 & 0xFF00FFu;
                    const uint32_t odd =
                        (((o >> 8) & 0xFF00FFu) * keep + ((n >> 8) & 0xFF00FFu) * take) & 0xFF00FF00u;
                    out[x] = (even | odd) & channels;
                }
            }
            return;
        }
    }
    for (int32_t y = 0; y < height; y++) {
        word *out = p->destination ? Row<A>(p->destination, y, p->destrowlength) : nullptr;
        for (int32_t x = 0; x < width; x++) {
            int32_t sx = x, sy = y;
            map(x, y, &sx, &sy);
            if (alphamode) {
                const int32_t v = p->sourcealpha[int64_t(sy) * p->sourcealphabytesperrow + sx];
                if (v && out && source) out[x] = element(sx, sy);
                if (p->destalpha)
                    p->destalpha[int64_t(y) * p->destalphabytesperrow + x] = uint8_t(v ? v * m / 255 : 0);
            } else if (blend) {
                if (!out || !source) continue;
                const rgb s = a.Read(element(sx, sy)), t = a.Read(second(sx, sy));
                auto mix = [k](int32_t from, int32_t to) { return to + (((from - to) * k) >> 8); };
                out[x] = a.Write({mix(s.r, t.r), mix(s.g, t.g), mix(s.b, t.b)});
            } else {
                if (out && source) out[x] = element(sx, sy);
                if (p->destmask)
                    SetBit(p->destmask + int64_t(y) * p->destmaskbytesperrow, x,
                           Bit(sourcemask + int64_t(sy) * sourcemaskrow, sx));
                if (c.alpha)
                    p->destalpha[int64_t(y) * p->destalphabytesperrow + x] =
                        c.alpha[int64_t(sy) * p->destalphabytesperrow + sx];
            }
        }
    }
}

void FillTable(double *table, double (*f)(double)) {
    double x = 0;
    for (int32_t i = 0; i < kTrigEntries; i++, x += 0.001) table[i] = f(x);
}

int32_t TableIndex(double a) {
    if (!(a >= 0)) return 0;
    return a / 0.001 >= kTrigEntries - 1 ? kTrigEntries - 1 : int32_t(a / 0.001);
}

// floor(sqrt(n)) for n <= 2^32 - 1 from the double square root: it is correctly rounded, and a root
// below 65536 lies at least 1/131072 from the next integer, far more than its rounding error, so
// the result equals ComputeIntSqrt's.
inline int32_t RootBelow2To32(uint32_t n) { return int32_t(std::sqrt(double(n))); }

// The sine and cosine of one root's turn.
struct sincos {
    double s, c;
};

// The swirl's mapping of one row, four pixels at a time with the arithmetic of a single pixel in the
// same order (no fused multiply-adds), so the positions are those of the pixel-by-pixel road.
struct swirlrow {
    double cx, cy, xs, ys, radius2;
    int32_t width, height;
    const sincos *turns; // by root, up to the radius
};

#ifdef __SSE2__
__attribute__((target("avx2"))) inline __m128i ClampCoordinates4(__m256d v, int32_t size) {
    // Below 0 or not a number gives 0 (max takes its second operand for a NaN), at or past the
    // size the last one, +infinity 0.
    const __m256d clamped =
        _mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), _mm256_set1_pd(double(size - 1)));
    const __m128i t = _mm256_cvttpd_epi32(clamped);
    const __m256d infinite = _mm256_cmp_pd(v, _mm256_set1_pd(HUGE_VAL), _CMP_EQ_OQ);
    return _mm_andnot_si128(_mm256_cvtpd_epi32(_mm256_and_pd(infinite, _mm256_set1_pd(-1))), t);
}

// Fills the source columns and rows of the first width - width % 4 pixels of row y; returns how many.
__attribute__((target("avx2"))) int32_t SwirlRowAvx2(const swirlrow &r, int32_t y, int32_t *sx, int32_t *sy) {
    const double dys = (y - r.cy) * r.ys;
    const __m256d cx = _mm256_set1_pd(r.cx), cy = _mm256_set1_pd(r.cy), xs = _mm256_set1_pd(r.xs),
                  ys = _mm256_set1_pd(r.ys), dy = _mm256_set1_pd(dys), dy2 = _mm256_set1_pd(dys * dys),
                  radius2 = _mm256_set1_pd(r.radius2), four = _mm256_set1_pd(4);
    const bool dividex = r.xs != 1, dividey = r.ys != 1;
    const auto *table = reinterpret_cast<const double *>(r.turns);
    __m256d x = _mm256_setr_pd(0, 1, 2, 3);
    const __m128i ys4 = _mm_set1_epi32(y), step = _mm_set1_epi32(4);
    __m128i xi = _mm_setr_epi32(0, 1, 2, 3);
    int32_t i = 0;
    for (; i + 4 <= r.width; i += 4, x = _mm256_add_pd(x, four), xi = _mm_add_epi32(xi, step)) {
        const __m256d dx = _mm256_mul_pd(_mm256_sub_pd(x, cx), xs);
        const __m256d d = _mm256_add_pd(_mm256_mul_pd(dx, dx), dy2);
        const __m256d inside = _mm256_cmp_pd(d, radius2, _CMP_NGE_UQ);
        const __m128i inside4 = _mm256_cvtpd_epi32(_mm256_and_pd(inside, _mm256_set1_pd(-1)));
        if (_mm_testz_si128(inside4, inside4)) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(sx + i), xi);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(sy + i), ys4);
            continue;
        }
        // The root of the truncated squared distance; outside the circle index 0, unused.
        const __m256d n = _mm256_round_pd(_mm256_and_pd(d, inside), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m128i root = _mm256_cvttpd_epi32(_mm256_sqrt_pd(n));
        const __m128i index = _mm_slli_epi32(root, 1);
        const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), none = _mm256_setzero_pd();
        const __m256d sn = _mm256_mask_i32gather_pd(none, table, index, all, 8),
                      cs = _mm256_mask_i32gather_pd(none, table + 1, index, all, 8);
        const __m256d u = _mm256_sub_pd(_mm256_mul_pd(dx, cs), _mm256_mul_pd(dy, sn));
        const __m256d v = _mm256_add_pd(_mm256_mul_pd(cs, dy), _mm256_mul_pd(dx, sn));
        const __m256d fx = _mm256_add_pd(dividex ? _mm256_div_pd(u, xs) : u, cx);
        const __m256d fy = _mm256_add_pd(dividey ? _mm256_div_pd(v, ys) : v, cy);
        const __m128i tx = ClampCoordinates4(fx, r.width), ty = ClampCoordinates4(fy, r.height);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sx + i), _mm_blendv_epi8(xi, tx, inside4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sy + i), _mm_blendv_epi8(ys4, ty, inside4));
    }
    return i;
}
#endif

template <typename A>
void Swirl(A a, swirlinfo *p, int32_t degrees) {
    const int32_t width = p->width, height = p->height;
    if (width < 1 || height < 1 || !p->sine || !p->cosine) return;
    const int32_t folded = degrees <= 359 ? degrees : int32_t(720 - int64_t(degrees));
    const double rad = folded * 0.017453292519943295;
    const auto k = int32_t(std::clamp<int64_t>(int64_t(degrees) * 255 / 720, -255, 255));
    const double cx = width * 0.5, cy = height * 0.5, radius = std::max(cx, cy);
    double xs = 1, ys = 1;
    if (width > height)
        ys = double(width) / height;
    else
        xs = double(height) / width;
    // The turn of a pixel depends on the integer root of its squared distance alone: the sine and
    // cosine of every root inside the circle are worked out once, with the same arithmetic as a
    // single pixel's. Squared distances past 2^32 - 1 (pictures over 131072 pixels wide) and a
    // table that cannot be had take the per-pixel road.
    auto turn = [&](int32_t root, double *s, double *c) {
        const double f = 1 - root / radius, angle = rad * f * f;
        if (folded < 0) {
            *s = std::sin(angle), *c = std::cos(angle);
        } else {
            const int32_t i = TableIndex(angle);
            *s = p->sine[i], *c = p->cosine[i];
        }
    };
    std::vector<sincos> turns;
    const bool tabled = radius * radius <= double(0xFFFFFFFFu);
    if (tabled) {
        try {
            turns.resize(size_t(radius) + 1);
        } catch (const std::bad_alloc &) {
            turns.clear();
        }
        for (size_t r = 0; r < turns.size(); r++) turn(int32_t(r), &turns[r].s, &turns[r].c);
    }
    const bool fast = !turns.empty();
    // With the table and AVX2 a row's positions are worked out four at a time as the row begins.
    std::vector<int32_t> rowx, rowy;
#ifdef __SSE2__
    if (fast && gfxrow::HasAvx2()) {
        try {
            rowx.resize(size_t(width)), rowy.resize(size_t(width));
        } catch (const std::bad_alloc &) {
            rowx.clear(), rowy.clear();
        }
    }
#endif
    const swirlrow row{cx, cy, xs, ys, radius * radius, width, height, turns.data()};
    int32_t vectored = 0; // pixels of the current row in rowx and rowy
    Displace(a, p, k, [&](int32_t x, int32_t y, int32_t *sx, int32_t *sy) {
#ifdef __SSE2__
        if (!rowx.empty()) {
            if (x == 0) vectored = SwirlRowAvx2(row, y, rowx.data(), rowy.data());
            if (x < vectored) {
                *sx = rowx[size_t(x)], *sy = rowy[size_t(x)];
                return;
            }
        }
#endif
        const double dy = (y - cy) * ys, dx = (x - cx) * xs, d = dx * dx + dy * dy;
        if (d >= radius * radius) return;
        double s, c;
        if (fast) {
            const sincos &t = turns[size_t(RootBelow2To32(uint32_t(int64_t(d))))];
            s = t.s, c = t.c;
        } else {
            turn(ComputeIntSqrt(int64_t(d)), &s, &c);
        }
        // One of the two scales is 1, and dividing by 1 changes nothing: it is left out.
        const double u = dx * c - dy * s, v = c * dy + dx * s;
        *sx = ClampCoordinate((xs == 1 ? u : u / xs) + cx, width);
        *sy = ClampCoordinate((ys == 1 ? v : v / ys) + cy, height);
    });
}

// The displacement factor of a distance: the damped sine of the ripple, per unit of offset.
double RippleFactor(double d, double phase, const rippleinfo *info) {
    double a = d / info->wavelength * kTwoPi - phase;
    // A far phase is brought near first, so that the loops below stay short; ordinary ones take
    // the loops alone and keep their exact results.
    if (a > kLoopTurns || a < -kLoopTurns) a = std::fmod(a, kTwoPi);
    if (!std::isfinite(a)) a = 0;
    while (a > kTwoPi) a -= kTwoPi;
    while (a < 0) a += kTwoPi;
    const double s = info->amplitude * info->sine[TableIndex(a)];
    const double r = info->radius;
    double f = (r - d) / r * s;
    if (d != 0) f = f * info->wavelength / d;
    return f;
}

template <typename A>
void Ripple(A a, rippleinfo *p, int32_t frame) {
    if (p->width < 1 || p->height < 1 || !p->distances || !p->sine) return;
    const int64_t frames = 2 * int64_t(std::max(p->halfframes, 1));
    const auto k = int32_t(std::clamp<int64_t>(int64_t(frame) * 255 / frames, -255, 255));
    p->cursor = p->distances;
    double phase = p->phase;
    if (frame != -1) {
        p->amplitude = double(frame < p->halfframes ? frame : frames - frame) * p->amplitudestep;
        phase = frame;
    }
    // The factor depends on the distance alone: each distance's is worked out once, the same
    // arithmetic SampleRipplePixel does, for the distances up to the farthest corner's.
    int64_t far = 0;
    for (int64_t cx : {int64_t(0), int64_t(p->width) - 1})
        for (int64_t cy : {int64_t(0), int64_t(p->height) - 1}) {
            const int64_t dx = cx - p->centrex, dy = cy - p->centrey;
            far = std::max(far, dx * dx + dy * dy);
        }
    std::vector<double> factors;
    std::vector<uint8_t> known;
    const int32_t limit = ComputeIntSqrt(far);
    try {
        if (limit >= 0 && limit < (1 << 20))
            factors.resize(size_t(limit) + 1), known.resize(size_t(limit) + 1);
    } catch (const std::bad_alloc &) {
        factors.clear(), known.clear();
    }
    Displace(a, p, k, [&](int32_t x, int32_t y, int32_t *sx, int32_t *sy) {
        const uint32_t d = *p->cursor;
        if (d >= known.size()) {
            SampleRipplePixel(phase, x, y, p);
            *sx = p->samplex, *sy = p->sampley;
            return;
        }
        p->cursor++;
        if (!known[d]) factors[d] = RippleFactor(d, phase, p), known[d] = 1;
        const double f = factors[d];
        *sx = ClampCoordinate((x - p->centrex) * f + x, p->width);
        *sy = ClampCoordinate((y - p->centrey) * f + y, p->height);
    });
}

// Width and height cut to every member of the set.
void CutToSet(const bitmapinfo *rgb, const bitmapinfo *mask, const bitmapinfo *alpha, int32_t *width,
              int32_t *height) {
    for (const bitmapinfo *b : {rgb, mask, alpha}) {
        if (!b) continue;
        *width = int32_t(std::min<int64_t>(*width, b->width));
        *height = int32_t(std::min<int64_t>(*height, b->height));
    }
}

// Locks the set for a displacement kernel: the RGB bitmap becomes the destination (and the row
// length of the source), the mask and the alpha plane the destination planes with their own bytes
// per row as the source's. kernel(info, bytes per pixel) runs with every lock held.
template <typename Info, typename Kernel>
int RunOnSet(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha, int32_t width, int32_t height, Info *info,
             Kernel &&kernel) {
    effectrgblock pixels(rgb, 0);
    effectplanelock masklock(mask, 1), alphalock(alpha, 1);
    if ((rgb && !pixels) || (mask && !masklock) || (alpha && !alphalock)) return ERR_LOCKBMAP;
    uint32_t bytes = 4;
    info->pixelformat = PIXFMT_ARGB32;
    if (rgb) {
        bytes = pixels.lock.bytesperpixel;
        info->destination = pixels.lock.pixels;
        info->destrowlength = info->sourcerowlength = pixels.rowlength();
        info->pixelformat = int32_t(pixels.lock.pixelformat);
    }
    CutToSet(rgb, mask, alpha, &width, &height);
    info->destmask = masklock.pixels;
    info->destmaskbytesperrow = info->sourcemaskbytesperrow = int32_t(masklock.bytesperrow);
    info->destalpha = alphalock.pixels;
    info->destalphabytesperrow = info->sourcealphabytesperrow = int32_t(alphalock.bytesperrow);
    info->width = width, info->height = height;
    if (width > 0 && height > 0 && (bytes == 2 || bytes == 4)) kernel(bytes);
    return 0;
}

} // namespace

int32_t ComputeIntSqrt(int64_t n) {
    if (n < 0 || n > int64_t(0xFFFFFFFF)) return -1;
    const auto v = uint32_t(n);
    if (v < 256) return g_sqrtTable[v] >> 4;
    // v >> 2s lies in 64..255: its table root times 2^s / 16 is within about 1 % of the root.
    const int32_t bits = 31 - __builtin_clz(v), s = (bits - 6) / 2;
    uint32_t x = (uint32_t(g_sqrtTable[v >> (2 * s)]) << s) >> 4;
    // One Newton step leaves roots below 1024 within one of the answer; larger ones take two.
    x = (x + v / x) >> 1;
    if (v >= (1u << 20)) x = (x + v / x) >> 1;
    while (uint64_t(x) * x > v) x--;
    while (uint64_t(x + 1) * (x + 1) <= v) x++;
    return int32_t(x);
}

void PrepareSwirl(swirlinfo *info) {
    if (info->sine) FillTable(info->sine, std::sin);
    if (info->cosine) FillTable(info->cosine, std::cos);
}

void SwirlPixels32(swirlinfo *info, int32_t degrees) {
    With32(uint32_t(info->pixelformat), [&](auto a) { Swirl(a, info, degrees); });
}

void SwirlPixels16(swirlinfo *info, int32_t degrees) {
    With16(uint32_t(info->pixelformat), [&](auto a) { Swirl(a, info, degrees); });
}

int SwirlBitmap(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha, int32_t width, int32_t height,
                int32_t degrees) {
    degrees = std::clamp(degrees, -359, 359);
    swirlinfo info{};
    info.sine = static_cast<double *>(AllocEffectMemory(kTrigEntries * sizeof(double), 0));
    info.cosine =
        info.sine ? static_cast<double *>(AllocEffectMemory(kTrigEntries * sizeof(double), 0)) : nullptr;
    int error = ERR_MEM;
    if (info.cosine) {
        PrepareSwirl(&info);
        error = RunOnSet(rgb, mask, alpha, width, height, &info, [&](uint32_t bytes) {
            (bytes == 4 ? SwirlPixels32 : SwirlPixels16)(&info, degrees);
        });
    }
    FreeEffectMemory(info.sine);
    FreeEffectMemory(info.cosine);
    return error;
}

void PrepareWaterRipple(rippleinfo *info) {
    if (info->sine) FillTable(info->sine, std::sin);
    if (!info->distances) return;
    for (int32_t y = 0; y < info->height; y++)
        for (int32_t x = 0; x < info->width; x++) {
            const int64_t dx = x - info->centrex, dy = y - info->centrey;
            info->distances[int64_t(y) * info->width + x] = uint32_t(ComputeIntSqrt(dx * dx + dy * dy));
        }
}

int32_t SampleRipplePixel(double phase, int32_t x, int32_t y, rippleinfo *info) {
    const double d = *info->cursor++;
    const int32_t dx = x - info->centrex, dy = y - info->centrey;
    const double f = RippleFactor(d, phase, info);
    info->samplex = ClampCoordinate(dx * f + x, info->width);
    info->sampley = ClampCoordinate(dy * f + y, info->height);
    return info->sampley;
}

void RipplePixels32(rippleinfo *info, int32_t frame) {
    With32(uint32_t(info->pixelformat), [&](auto a) { Ripple(a, info, frame); });
}

void RipplePixels16(rippleinfo *info, int32_t frame) {
    With16(uint32_t(info->pixelformat), [&](auto a) { Ripple(a, info, frame); });
}

int ApplyWaterRipple(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha, int32_t width, int32_t height,
                     int32_t wavelength, int32_t amplitude, int32_t phase, double centrexfactor,
                     double centreyfactor) {
    if (std::isnan(centrexfactor) || std::isnan(centreyfactor)) return ERR_WRONGUSAGE;
    CutToSet(rgb, mask, alpha, &width, &height);
    if (width < 1 || height < 1) return 0;
    rippleinfo info{};
    info.wavelength = std::max(wavelength, 1);
    info.centrex = int32_t(width * std::clamp(centrexfactor, 0.0, 1.0));
    info.centrey = int32_t(height * std::clamp(centreyfactor, 0.0, 1.0));
    info.radius = std::max(info.centrex, info.centrey);
    info.halfframes = 1, info.amplitude = amplitude, info.phase = phase;
    info.width = width, info.height = height;
    const uint64_t mapbytes = uint64_t(width) * uint64_t(height) * 4;
    if (mapbytes > kMaxBitmapBytes) return ERR_MEM;
    info.distances = static_cast<uint32_t *>(AllocEffectMemory(size_t(mapbytes), 0));
    info.sine =
        info.distances ? static_cast<double *>(AllocEffectMemory(kTrigEntries * sizeof(double), 0)) : nullptr;
    int error = ERR_MEM;
    if (info.sine) {
        PrepareWaterRipple(&info);
        error = RunOnSet(rgb, mask, alpha, width, height, &info,
                         [&](uint32_t bytes) { (bytes == 4 ? RipplePixels32 : RipplePixels16)(&info, -1); });
    }
    FreeEffectMemory(info.distances);
    FreeEffectMemory(info.sine);
    return error;
}
