// Solarize, gamma, contrast and modulate: drivers, kernels and the colour-space arithmetic.
#include "gfx/effects/tone.h"

#include "core/services.h"
#include "gfx/effects/effectmemory.h"
#include "gfx/effects/effectpixels.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
// Guards the AVX2 code and its call in ModulatePixels32; builds for other processors have the
// scalar path alone.
#define KS_FX_X86 1
#endif

using namespace fxpixel;

namespace {

// 1 / 255. The plain and the four-lane code must scale with this same constant, or their results
// could differ in the last bit.
constexpr double kInv255 = 0.00392156862745098;

// Mirrors against the accessor's own top value, not a fixed 255. The comparison is strict: with
// threshold 128 and top 255, 200 becomes 55 and 128 stays.
template <typename A>
void Solarize(A a, uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, int32_t threshold) {
    MapPixels(a, pixels, width, height, rowlength, [threshold](rgb c) {
        auto flip = [threshold](int32_t v, int32_t top) { return v > threshold ? top - v : v; };
        return rgb{flip(c.r, A::top.r), flip(c.g, A::top.g), flip(c.b, A::top.b)};
    });
}

// A channel whose flag is clear is not looked up, so its table pointer may be NULL, as
// MakeGammaTables leaves it for a gamma of 1.
template <typename A>
void Gamma(A a, const gammainfo *g) {
    const uint32_t f = g->channels;
    MapPixels(a, g->pixels, g->width, g->height, g->rowlength, [g, f](rgb c) {
        return rgb{f & GAMMA_RED ? g->red[c.r] : c.r, f & GAMMA_GREEN ? g->green[c.g] : c.g,
                   f & GAMMA_BLUE ? g->blue[c.b] : c.b};
    });
}

// AdjustContrastRGB changes bytes in place, so the channels go through local bytes and back.
template <typename A>
void Contrast(A a, uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, int32_t sign) {
    MapPixels(a, pixels, width, height, rowlength, [sign](rgb c) {
        uint8_t r = uint8_t(c.r), g = uint8_t(c.g), b = uint8_t(c.b);
        AdjustContrastRGB(sign, &r, &g, &b);
        return rgb{r, g, b};
    });
}

// The percentages are widened to double once for the whole picture. ModulateRGB takes them in the
// order hue, saturation, lightness.
template <typename A>
void Modulate(A a, const modulateinfo *m) {
    const double l = m->lightness, s = m->saturation, h = m->hue;
    MapPixels(a, m->pixels, m->width, m->height, m->rowlength, [l, s, h](rgb c) {
        uint8_t r = uint8_t(c.r), g = uint8_t(c.g), b = uint8_t(c.b);
        ModulateRGB(h, s, l, &r, &g, &b);
        return rgb{r, g, b};
    });
}

// One HSL channel of hue position x.
double HueChannel(double m1, double m2, double x) {
    // One step is enough: callers pass a hue between 0 and 1, moved by at most a third.
    if (x < 0)
        x += 1;
    else if (x > 1)
        x -= 1;
    // Over one turn the channel climbs from m1 to m2 in the first sixth, holds m2 to the half,
    // falls until two thirds and then stays at m1. With m1 0 and m2 1, x = 1/12 and x = 7/12 both
    // give about 0.5. Each test relies on the ones before it having failed.
    if (6 * x < 1) return m1 + (m2 - m1) * 6 * x;
    if (2 * x < 1) return m2;
    if (3 * x < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - x) * 6;
    return m1;
}

#ifdef KS_FX_X86
const bool g_haveAvx2 = __builtin_cpu_supports("avx2"); // written once at start-up, then read only

// One HSL channel of hue positions x for four lanes, the branches of HueChannel as selections.
__attribute__((target("avx2"))) inline __m256d HueChannel4(__m256d m1, __m256d m2, __m256d x) {
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    // Both masks are taken from x before it changes, so a lane wraps once at most, like the
    // else-if of HueChannel.
    const __m256d below = _mm256_cmp_pd(x, zero, _CMP_LT_OQ), above = _mm256_cmp_pd(x, one, _CMP_GT_OQ);
    x = _mm256_blendv_pd(_mm256_blendv_pd(x, _mm256_sub_pd(x, one), above), _mm256_add_pd(x, one), below);
    const __m256d d = _mm256_sub_pd(m2, m1);
    // The factors are multiplied in HueChannel's order, (d * 6) * x; another grouping could round
    // differently.
    const __m256d rise = _mm256_add_pd(m1, _mm256_mul_pd(_mm256_mul_pd(d, _mm256_set1_pd(6.0)), x));
    const __m256d fall =
        _mm256_add_pd(m1, _mm256_mul_pd(_mm256_mul_pd(d, _mm256_sub_pd(_mm256_set1_pd(2.0 / 3.0), x)),
                                        _mm256_set1_pd(6.0)));
    const __m256d r1 = _mm256_cmp_pd(_mm256_mul_pd(_mm256_set1_pd(6.0), x), one, _CMP_LT_OQ);
    const __m256d r2 = _mm256_cmp_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), x), one, _CMP_LT_OQ);
    const __m256d r3 = _mm256_cmp_pd(_mm256_mul_pd(_mm256_set1_pd(3.0), x), _mm256_set1_pd(2.0), _CMP_LT_OQ);
    // Selected from the last test to the first, so that the earliest true condition wins, as in
    // the chain of returns.
    __m256d h = _mm256_blendv_pd(m1, fall, r3);
    h = _mm256_blendv_pd(h, m2, r2);
    return _mm256_blendv_pd(h, rise, r1);
}

// byte(x * 255) of four lanes as int32: the minimum first, so that a NaN gives 255 as ClampByte does.
__attribute__((target("avx2"))) inline __m128i Byte4(__m256d x) {
    x = _mm256_mul_pd(x, _mm256_set1_pd(255.0));
    // The operand order matters: the minimum returns its second operand when the first is a NaN.
    // The conversion cuts the fraction off.
    return _mm256_cvttpd_epi32(_mm256_max_pd(_mm256_min_pd(x, _mm256_set1_pd(255.0)), _mm256_setzero_pd()));
}

// ConvertRGBToHSL and ModulateRGB for four pixels at a time: every lane runs the same double
// operations in the same order as the plain functions, both sides of each branch computed and one
// chosen, so the bytes are the same.
template <typename A>
__attribute__((target("avx2"))) int32_t ModulateRow4(uint32_t *row, int32_t width, double lightness,
                                                     double saturation, double hue) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m256d inv = _mm256_set1_pd(kInv255), zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d half = _mm256_set1_pd(0.5), six = _mm256_set1_pd(6.0), two = _mm256_set1_pd(2.0);
    const __m256d third = _mm256_set1_pd(1.0 / 3.0), twothirds = _mm256_set1_pd(2.0 / 3.0);
    // The same expression as in ModulateRGB, computed once: hue 100 gives 0, 200 half a turn
    // forward and 0 half a turn back.
    const __m256d turn = _mm256_set1_pd((hue * 0.01 - 1) * 0.5), sat = _mm256_set1_pd(saturation),
                  light = _mm256_set1_pd(lightness), percent = _mm256_set1_pd(0.01);
    int32_t x = 0;
    // Takes full groups of four only, so nothing past the row is read or written; the caller
    // handles the rest.
    for (; x + 4 <= width; x += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
        // Shifting by the accessor's byte position and masking leaves 0 to 255 in a lane, which
        // the signed conversion handles exactly.
        const __m256d r =
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(w, 8 * A::rbyte), byte)), inv);
        const __m256d g =
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(w, 8 * A::gbyte), byte)), inv);
        const __m256d b =
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(w, 8 * A::bbyte), byte)), inv);
        const __m256d max = _mm256_max_pd(_mm256_max_pd(r, g), b),
                      min = _mm256_min_pd(_mm256_min_pd(r, g), b);
        const __m256d sum = _mm256_add_pd(max, min);
        __m256d l = _mm256_mul_pd(sum, half);
        const __m256d grey = _mm256_cmp_pd(max, min, _CMP_EQ_OQ);
        const __m256d delta = _mm256_sub_pd(max, min);
        // Grey lanes divide by 0 here; their results are replaced by 0 below.
        const __m256d sdark = _mm256_div_pd(delta, sum),
                      slight = _mm256_div_pd(delta, _mm256_sub_pd(_mm256_sub_pd(two, max), min));
        __m256d s = _mm256_blendv_pd(slight, sdark, _mm256_cmp_pd(l, half, _CMP_LT_OQ));
        // This half cancels on paper in the differences below, but it takes part in the rounding
        // and ConvertRGBToHSL adds it too, so it has to stay.
        const __m256d hd = _mm256_div_pd(delta, two);
        const __m256d dr = _mm256_add_pd(_mm256_div_pd(_mm256_sub_pd(max, r), six), hd);
        const __m256d dg = _mm256_add_pd(_mm256_div_pd(_mm256_sub_pd(max, g), six), hd);
        const __m256d db = _mm256_add_pd(_mm256_div_pd(_mm256_sub_pd(max, b), six), hd);
        const __m256d hr = _mm256_div_pd(_mm256_sub_pd(db, dg), delta);
        const __m256d hg = _mm256_add_pd(third, _mm256_div_pd(_mm256_sub_pd(dr, db), delta));
        const __m256d hb = _mm256_add_pd(twothirds, _mm256_div_pd(_mm256_sub_pd(dg, dr), delta));
        // Red is blended in last and therefore wins a tie with green, and green wins over blue,
        // matching the if chain of the plain function.
        __m256d h = _mm256_blendv_pd(_mm256_blendv_pd(hb, hg, _mm256_cmp_pd(g, max, _CMP_EQ_OQ)), hr,
                                     _mm256_cmp_pd(r, max, _CMP_EQ_OQ));
        // Two steps in a row equal the plain else-if: a negative h plus 1 is at most 1, so the
        // second test cannot hit the same lane.
        h = _mm256_blendv_pd(h, _mm256_add_pd(h, one), _mm256_cmp_pd(h, zero, _CMP_LT_OQ));
        h = _mm256_blendv_pd(h, _mm256_sub_pd(h, one), _mm256_cmp_pd(h, one, _CMP_GT_OQ));
        // Must come before h and s are used again: a grey lane carries the results of its division
        // by 0 up to this point.
        h = _mm256_blendv_pd(h, zero, grey), s = _mm256_blendv_pd(s, zero, grey);
        // ModulateRGB: h starts at -0.5 or above, so one addition brings it to 0 or above.
        h = _mm256_add_pd(h, turn);
        h = _mm256_blendv_pd(h, _mm256_add_pd(h, one), _mm256_cmp_pd(h, zero, _CMP_LT_OQ));
        const __m256d wrap = _mm256_sub_pd(h, _mm256_sub_pd(_mm256_ceil_pd(h), one));
        h = _mm256_blendv_pd(h, wrap, _mm256_cmp_pd(h, one, _CMP_GT_OQ));
        s = _mm256_mul_pd(_mm256_mul_pd(s, sat), percent);
        l = _mm256_mul_pd(_mm256_mul_pd(l, light), percent);
        // The test here includes one half, while the one for s above does not; both follow their
        // plain counterparts.
        const __m256d m2 =
            _mm256_blendv_pd(_mm256_sub_pd(_mm256_add_pd(l, s), _mm256_mul_pd(l, s)),
                             _mm256_mul_pd(l, _mm256_add_pd(s, one)), _mm256_cmp_pd(l, half, _CMP_LE_OQ));
        const __m256d m1 = _mm256_sub_pd(_mm256_mul_pd(two, l), m2);
        // Lanes without saturation take the lightness in all three channels, the counterpart of
        // the early return in ModulateRGB.
        const __m256d flat = _mm256_cmp_pd(s, zero, _CMP_EQ_OQ);
        const __m256d cr = _mm256_blendv_pd(HueChannel4(m1, m2, _mm256_add_pd(h, third)), l, flat);
        const __m256d cg = _mm256_blendv_pd(HueChannel4(m1, m2, h), l, flat);
        const __m256d cb = _mm256_blendv_pd(HueChannel4(m1, m2, _mm256_sub_pd(h, third)), l, flat);
        // The word is rebuilt from the three channels alone, so its fourth byte is stored as 0.
        const __m128i out = _mm_or_si128(
            _mm_or_si128(_mm_slli_epi32(Byte4(cr), 8 * A::rbyte), _mm_slli_epi32(Byte4(cg), 8 * A::gbyte)),
            _mm_slli_epi32(Byte4(cb), 8 * A::bbyte));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + x), out);
    }
    // The number of pixels done, a multiple of four: a width of 10 returns 8.
    return x;
}
#endif

} // namespace

int SolarizeBitmap(bitmapinfo *bitmap, int32_t width, int32_t height, int32_t threshold) {
    // A negative threshold acts as 0, which flips all channel values above 0; from 255 up nothing
    // changes, since no channel exceeds 255.
    threshold = std::clamp(threshold, 0, 255);
    return RunEffectKernel(
        bitmap, nullptr, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
            WithAccess(int32_t(l.bytesperpixel), l.pixelformat,
                       [&](auto a) { Solarize(a, l.pixels, w, h, int32_t(l.rowlength), threshold); });
        });
}

void SolarizePixels32(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, uint32_t pixelformat,
                      int32_t threshold) {
    With32(pixelformat, [&](auto a) { Solarize(a, pixels, width, height, rowlength, threshold); });
}

void SolarizePixels16(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, uint32_t pixelformat,
                      int32_t threshold) {
    With16(pixelformat, [&](auto a) { Solarize(a, pixels, width, height, rowlength, threshold); });
}

// Bit c of the result marks a channel that needs a table. The chosen pointers refer into tables,
// so the caller must keep that array as long as it uses them.
uint32_t MakeGammaTables(const double gamma[3], uint8_t tables[3][256], const uint8_t *chosen[3]) {
    uint32_t flags = 0;
    for (int32_t c = 0; c < 3; c++) {
        chosen[c] = nullptr;
        if (gamma[c] == 1.0) continue;
        flags |= 1u << c;
        // Channels of equal gamma share the earlier table, and their own row stays unwritten.
        // Gammas 2, 2, 1 fill tables[0], point chosen[0] and chosen[1] at it, leave chosen[2] NULL
        // and return 3.
        for (int32_t e = 0; e < c && !chosen[c]; e++)
            if (chosen[e] && gamma[e] == gamma[c]) chosen[c] = chosen[e];
        if (chosen[c]) continue;
        for (int32_t i = 0; i < 256; i++) {
            // Handled apart because 1 / 0 is an infinite exponent, and since 1 to any power is 1,
            // level 255 would stay white instead of turning black.
            if (gamma[c] == 0) {
                tables[c][i] = 0;
                continue;
            }
            // With gamma 2, level 64 gives the root of 64 / 255 times 255, about 127.75, which is
            // rounded to 128.
            const double v = std::pow(i / 255.0, 1.0 / gamma[c]) * 255.0;
            tables[c][i] = v < 0 ? 0 : v > 255 ? 255 : uint8_t(v + 0.5);
        }
        chosen[c] = tables[c];
    }
    return flags;
}

int ApplyGammaToBitmap(bitmapinfo *bitmap, int32_t width, int32_t height, double red, double green,
                       double blue) {
    if (!std::isfinite(red) || !std::isfinite(green) || !std::isfinite(blue)) return ERR_WRONGUSAGE;
    // Negative gammas act as 0 and so turn their channel black.
    const double gamma[3] = {std::max(red, 0.0), std::max(green, 0.0), std::max(blue, 0.0)};
    uint8_t tables[3][256];
    const uint8_t *chosen[3];
    const uint32_t flags = MakeGammaTables(gamma, tables, chosen);
    // With all three gammas at 1 the bitmap is not even locked.
    if (!flags) return 0;
    return RunEffectKernel(
        bitmap, nullptr, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
            const gammainfo g{
                l.pixels,  w,         h,    int32_t(l.rowlength), int32_t(l.pixelformat), chosen[0],
                chosen[1], chosen[2], flags};
            WithAccess(int32_t(l.bytesperpixel), l.pixelformat, [&](auto a) { Gamma(a, &g); });
        });
}

void ApplyGammaPixels32(const gammainfo *gamma) {
    With32(uint32_t(gamma->pixelformat), [&](auto a) { Gamma(a, gamma); });
}

void ApplyGammaPixels16(const gammainfo *gamma) {
    With16(uint32_t(gamma->pixelformat), [&](auto a) { Gamma(a, gamma); });
}

// The passes run one after another under a single lock, and each starts from the rounded bytes of
// the one before. A repeat of 0 or less changes nothing. A caller that already holds a lock passes
// it in, as ApplySepiaTone does with a NULL bitmap.
int AdjustBitmapContrast(bitmapinfo *bitmap, int32_t width, int32_t height, int sharpen, int32_t repeat,
                         const bitmaplockinfo *lock) {
    const int32_t sign = sharpen ? 1 : -1;
    return RunEffectKernel(bitmap, lock, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
        for (int32_t i = 0; i < repeat; i++)
            WithAccess(int32_t(l.bytesperpixel), l.pixelformat,
                       [&](auto a) { Contrast(a, l.pixels, w, h, int32_t(l.rowlength), sign); });
    });
}

void AdjustContrastPixels32(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength,
                            uint32_t pixelformat, int32_t sign) {
    With32(pixelformat, [&](auto a) { Contrast(a, pixels, width, height, rowlength, sign); });
}

void AdjustContrastPixels16(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength,
                            uint32_t pixelformat, int32_t sign) {
    With16(pixelformat, [&](auto a) { Contrast(a, pixels, width, height, rowlength, sign); });
}

// Splits the colour into hue, saturation and brightness (the largest channel), bends the
// brightness alone and puts the colour together again, so hue and saturation survive apart from
// rounding.
void AdjustContrastRGB(int32_t sign, uint8_t *red, uint8_t *green, uint8_t *blue) {
    const int32_t r = *red, g = *green, b = *blue;
    const int32_t max = std::max({r, g, b}), min = std::min({r, g, b});
    double hue = 0, saturation = 0, brightness = 0;
    // Black skips the division by max and keeps all three values at 0.
    if (max != 0) {
        const int32_t delta = max - min;
        saturation = double(delta) / max;
        brightness = max * kInv255;
        if (delta != 0) {
            // The hue is counted in sixths of a turn from the largest channel: red near 0, green
            // near 2, blue near 4. For (255, 0, 128) it is -128 / 255, about -0.50, which becomes
            // -0.084 and then 0.916 of a turn.
            if (r == max)
                hue = double(g - b) / delta;
            else if (g == max)
                hue = 2 + double(b - r) / delta;
            else
                hue = 4 + double(r - g) / delta;
            hue /= 6;
            if (hue < 0) hue += 1;
        }
    }
    // Moves the brightness halfway towards a sine curve, or away from it for sign -1. 0.75 lies
    // under 0.854 on the curve, so it becomes about 0.802 or 0.698, while 0, 0.5 and 1 stay in
    // place.
    double v =
        brightness + ((std::sin((brightness - 0.5) * 3.141592653589793) + 1) * 0.5 - brightness) * sign * 0.5;
    v = std::clamp(v, 0.0, 1.0);
    double out[3];
    if (saturation == 0) {
        out[0] = out[1] = out[2] = v;
    } else {
        // Taking the floor away turns a hue of exactly 1 into 0, so h stays below 6 and f is the
        // position inside its sixth.
        const double h = (hue - std::floor(hue)) * 6, f = h - std::floor(h);
        // p is the lowest channel, q the one falling across the sixth and t the one rising.
        const double p = v * (1 - saturation), q = v * (1 - saturation * f),
                     t = v * (1 - saturation * (1 - f));
        switch (int32_t(h)) {
        case 1: out[0] = q, out[1] = v, out[2] = p; break;
        case 2: out[0] = p, out[1] = v, out[2] = t; break;
        case 3: out[0] = p, out[1] = q, out[2] = v; break;
        case 4: out[0] = t, out[1] = p, out[2] = v; break;
        case 5: out[0] = v, out[1] = p, out[2] = q; break;
        // Sector 0: red is highest and green rises.
        default: out[0] = v, out[1] = t, out[2] = p; break;
        }
    }
    *red = uint8_t(ClampByte(out[0] * 255)), *green = uint8_t(ClampByte(out[1] * 255));
    *blue = uint8_t(ClampByte(out[2] * 255));
}

int ModulateBitmap(bitmapinfo *bitmap, int32_t width, int32_t height, double brightness, double saturation,
                   double hue) {
    const double factors[3] = {brightness, saturation, hue};
    int64_t percent[3];
    // Checked before the shortcut below, so one bad factor is an error whatever the other two are.
    for (int32_t i = 0; i < 3; i++)
        if (!std::isfinite(factors[i])) return ERR_WRONGUSAGE;
    // Returns before the trip through HSL and back, so the pixels are not touched at all.
    if (brightness == 1.0 && saturation == 1.0 && hue == 1.0) return 0;
    // Factors become whole percentages, 1.5 giving 150, and negative ones act as 0. One that does
    // not convert ends the call before the bitmap is locked.
    for (int32_t i = 0; i < 3; i++)
        if (!DoubleToInteger(std::max(factors[i], 0.0) * 100, 0, INT32_MAX, &percent[i]))
            return ERR_WRONGUSAGE;
    return RunEffectKernel(
        bitmap, nullptr, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
            const modulateinfo m{l.pixels,
                                 w,
                                 h,
                                 int32_t(l.rowlength),
                                 int32_t(l.pixelformat),
                                 int32_t(percent[0]),
                                 int32_t(percent[1]),
                                 int32_t(percent[2])};
            WithAccess(int32_t(l.bytesperpixel), l.pixelformat, [&](auto a) { Modulate(a, &m); });
        });
}

void ModulatePixels32(const modulateinfo *m) {
#ifdef KS_FX_X86
    // Asked at run time, because a build for x86-64 may run on a processor without AVX2, where
    // those instructions would fault.
    if (g_haveAvx2 && m->width > 0)
        return With32(uint32_t(m->pixelformat), [&](auto a) {
            using A = decltype(a);
            for (int32_t y = 0; y < m->height; y++) {
                uint32_t *row = Row<A>(m->pixels, y, m->rowlength);
                const int32_t x = ModulateRow4<A>(row, m->width, m->lightness, m->saturation, m->hue);
                // The pixels left over form a picture of one row for the plain kernel. At width 10
                // these are the last two; the caller's structure is not altered.
                modulateinfo rest = *m;
                rest.pixels = reinterpret_cast<uint8_t *>(row + x), rest.width = m->width - x,
                rest.height = 1;
                Modulate(a, &rest);
            }
        });
#endif
    ModulatePixels32Scalar(m);
}

// The plain path, which ModulatePixels32 falls back to; both must give the same bytes, so a change
// to the arithmetic belongs in ModulateRow4 as well.
void ModulatePixels32Scalar(const modulateinfo *modulate) {
    With32(uint32_t(modulate->pixelformat), [&](auto a) { Modulate(a, modulate); });
}

void ModulatePixels16(const modulateinfo *modulate) {
    With16(uint32_t(modulate->pixelformat), [&](auto a) { Modulate(a, modulate); });
}

void ConvertRGBToHSL(uint8_t red, uint8_t green, uint8_t blue, double *hue, double *saturation,
                     double *lightness) {
    const double r = red * kInv255, g = green * kInv255, b = blue * kInv255;
    const double max = std::max({r, g, b}), min = std::min({r, g, b});
    const double l = (max + min) * 0.5;
    double h = 0, s = 0;
    // Greys have no hue, so h and s stay 0. This test also keeps the divisors below from being 0,
    // as black and white both have max equal to min.
    if (max != min) {
        const double delta = max - min;
        // The divisor is the largest spread possible at this lightness, which brings s into the
        // range 0 to 1.
        s = l < 0.5 ? delta / (max + min) : delta / (2 - max - min);
        // Comparing doubles for equality is exact here, since max is a copy of one of the three.
        // The order settles ties: red before green before blue.
        if (r == max)
            h = ((max - b) / 6 + delta / 2 - ((max - g) / 6 + delta / 2)) / delta;
        else if (g == max)
            h = 1.0 / 3.0 + ((max - r) / 6 + delta / 2 - ((max - b) / 6 + delta / 2)) / delta;
        else
            h = 2.0 / 3.0 + ((max - g) / 6 + delta / 2 - ((max - r) / 6 + delta / 2)) / delta;
        // A red with more blue than green comes out negative: (255, 0, 128) gives about -0.084 and
        // wraps to 0.916.
        if (h < 0)
            h += 1;
        else if (h > 1)
            h -= 1;
    }
    *hue = h, *saturation = s, *lightness = l;
}

void ModulateRGB(double hue, double saturation, double lightness, uint8_t *red, uint8_t *green,
                 uint8_t *blue) {
    double h, s, l;
    ConvertRGBToHSL(*red, *green, *blue, &h, &s, &l);
    // 100 leaves the hue alone and 200 adds half a turn, so pure red at h = 0 moves to 0.5 and
    // becomes cyan.
    h += (hue * 0.01 - 1) * 0.5;
    // h starts at -0.5 or above. Taking 1 away while h > 1 is exact for h below 2^52, so the n steps
    // are taken at once: the same value without a loop as long as the percentage.
    while (h < 0) h += 1;
    // For h = 2.25 the ceiling is 3, so 2 is taken away and 0.25 remains. A whole number such as 2
    // ends at 1, not 0.
    if (h > 1) h -= std::ceil(h) - 1;
    // Neither product is limited, so s and l may exceed 1 here; ClampByte brings the final
    // channels back into the byte range.
    s = s * saturation * 0.01;
    l = l * lightness * 0.01;
    // Without saturation the hue has no effect, and the three channels are the scaled lightness.
    if (s == 0) {
        *red = *green = *blue = uint8_t(ClampByte(l * 255));
        return;
    }
    // m2 and m1 are the upper and lower channel levels, with l midway between them. For l = 0.5
    // and s = 1 they are 1 and 0, and at h = 0 red gets 1 while green and blue get 0.
    const double m2 = l <= 0.5 ? l * (s + 1) : l + s - l * s, m1 = 2 * l - m2;
    *red = uint8_t(ClampByte(HueChannel(m1, m2, h + 1.0 / 3.0) * 255));
    *green = uint8_t(ClampByte(HueChannel(m1, m2, h) * 255));
    *blue = uint8_t(ClampByte(HueChannel(m1, m2, h - 1.0 / 3.0) * 255));
}
