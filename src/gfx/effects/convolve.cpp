// Gaussian blur, emboss, edge and sharpen: kernel widths, weights, the padded copy and the passes.
//
// The padded copy is kept as one byte plane per channel (R, G, B, or the alpha plane alone), each of
// (height + k) rows of (width + k + 3) & ~3 bytes that repeat the border pixels k / 2 times. A pass
// runs row by row: a tap is (row offset, column offset, weight), and each pixel's sum takes the taps
// in kernel order, exactly the order of the definition, whether one pixel or sixteen are summed at a
// time.
#include "gfx/effects/convolve.h"

#include "core/services.h"
#include "gfx/effects/effectmemory.h"
#include "gfx/effects/effectpixels.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define KS_FX_X86 1
#endif

using namespace fxpixel;

namespace {

constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTiny = 1e-10;
// The widest kernel a sigma alone may choose. The one-dimensional search ends near 257 by itself
// (each of k weights of a wide Gaussian is near 1/k); the square search would grow with the root of
// sigma at k^2 cost per step. Only sigmas far beyond any the drivers pass (radius 0 means sigma 1)
// reach it.
constexpr int32_t kMaxSigmaWidth = 257;

#ifdef KS_FX_X86
// G groups of sixteen pixels at a time, in vectors of doubles that stay in registers through all
// taps; each lane adds its products in tap order, as the plain loop does, so the bytes are the same.
// byte(x) takes the minimum first, so that a NaN gives 255 as in the plain loop, then the maximum.
template <int G>
__attribute__((target("avx2"))) inline int32_t FilterBlocksAvx2(uint8_t *out, const uint8_t *const *sources,
                                                                const double *weights, int32_t taps,
                                                                int32_t x, int32_t n) {
    const __m256d top = _mm256_set1_pd(255.0), zero = _mm256_setzero_pd();
    for (; x + 16 * G <= n; x += 16 * G) {
        __m256d acc[4 * G];
        for (auto &a : acc) a = zero;
        for (int32_t t = 0; t < taps; t++) {
            const __m256d w = _mm256_set1_pd(weights[t]);
            for (int32_t g = 0; g < G; g++) {
                const __m128i bytes =
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(sources[t] + x + 16 * g));
                const __m256i lo = _mm256_cvtepu8_epi32(bytes),
                              hi = _mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8));
                const __m256d v[4] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(lo)),
                                      _mm256_cvtepi32_pd(_mm256_extracti128_si256(lo, 1)),
                                      _mm256_cvtepi32_pd(_mm256_castsi256_si128(hi)),
                                      _mm256_cvtepi32_pd(_mm256_extracti128_si256(hi, 1))};
                for (int32_t i = 0; i < 4; i++)
                    acc[4 * g + i] = _mm256_add_pd(acc[4 * g + i], _mm256_mul_pd(w, v[i]));
            }
        }
        for (int32_t g = 0; g < G; g++) {
            __m128i v[4];
            for (int32_t i = 0; i < 4; i++)
                v[i] = _mm256_cvttpd_epi32(_mm256_max_pd(_mm256_min_pd(acc[4 * g + i], top), zero));
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 16 * g), packed);
        }
    }
    return x;
}

__attribute__((target("avx2"))) void FilterRowAvx2(uint8_t *out, const uint8_t *const *sources,
                                                   const double *weights, int32_t taps, int32_t n) {
    int32_t x = FilterBlocksAvx2<2>(out, sources, weights, taps, 0, n);
    x = FilterBlocksAvx2<1>(out, sources, weights, taps, x, n);
    FilterRowScalarFrom(out, sources, weights, taps, x, n);
}

// The same with eight doubles a vector, 64 pixels a block, then the AVX2 blocks and the plain loop.
__attribute__((target("avx512f,avx2"))) void FilterRowAvx512(uint8_t *out, const uint8_t *const *sources,
                                                             const double *weights, int32_t taps, int32_t n) {
    const __m512d top = _mm512_set1_pd(255.0), zero = _mm512_setzero_pd();
    int32_t x = 0;
    for (; x + 64 <= n; x += 64) {
        __m512d acc[8];
        for (auto &a : acc) a = zero;
        for (int32_t t = 0; t < taps; t++) {
            const __m512d w = _mm512_set1_pd(weights[t]);
            for (int32_t g = 0; g < 4; g++) {
                const __m512i ints = _mm512_cvtepu8_epi32(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(sources[t] + x + 16 * g)));
                const __m512d lo = _mm512_cvtepi32_pd(_mm512_castsi512_si256(ints));
                const __m512d hi = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(ints, 1));
                acc[2 * g] = _mm512_add_pd(acc[2 * g], _mm512_mul_pd(w, lo));
                acc[2 * g + 1] = _mm512_add_pd(acc[2 * g + 1], _mm512_mul_pd(w, hi));
            }
        }
        for (int32_t g = 0; g < 4; g++) {
            const __m256i lo = _mm512_cvttpd_epi32(_mm512_max_pd(_mm512_min_pd(acc[2 * g], top), zero));
            const __m256i hi = _mm512_cvttpd_epi32(_mm512_max_pd(_mm512_min_pd(acc[2 * g + 1], top), zero));
            const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 16 * g), _mm512_cvtepi32_epi8(both));
        }
    }
    x = FilterBlocksAvx2<1>(out, sources, weights, taps, x, n);
    FilterRowScalarFrom(out, sources, weights, taps, x, n);
}

// Written once at start-up, then read only.
const bool g_haveAvx2 = __builtin_cpu_supports("avx2");
const bool g_haveAvx512 = __builtin_cpu_supports("avx512f");
#endif

struct tap {
    int32_t row, column;
    double weight;
};

// The scratch of one call: the padded planes and a row of output bytes per plane. One allocation,
// made before any pixel changes.
struct scratch {
    uint8_t *block = nullptr;
    uint8_t *planes[3] = {};
    uint8_t *out[3] = {};
    int64_t stride = 0;
    int32_t k = 0;
    ~scratch() { FreeEffectMemory(block); }

    // false when the sizes pass the bitmap cap or the memory is not there.
    bool Make(int32_t kwidth, int32_t width, int32_t height, int32_t nplanes, int32_t elementbytes) {
        k = kwidth;
        stride = (int64_t(width) + k + 3) & ~int64_t(3);
        const int64_t rows = int64_t(height) + k;
        if (uint64_t(rows) * uint64_t(stride) * uint64_t(std::max(elementbytes, 1)) > kMaxBitmapBytes)
            return false;
        const int64_t plane = rows * stride;
        const int64_t total = nplanes * (plane + width + 64);
        if (uint64_t(total) > kMaxBitmapBytes * 4) return false;
        block = static_cast<uint8_t *>(AllocEffectMemory(size_t(total), 0));
        if (!block) return false;
        uint8_t *p = block;
        for (int32_t i = 0; i < nplanes; i++) {
            planes[i] = p, p += plane;
            out[i] = p, p += width;
            p = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
        }
        return true;
    }
};

// Fills the padded planes; readrow(y, rows) writes source row y's channels into rows[c] + k / 2.
template <typename ReadRow>
void BuildPadded(scratch &s, int32_t nplanes, int32_t width, int32_t height, ReadRow &&readrow) {
    const int32_t half = s.k / 2;
    for (int64_t i = 0; i < int64_t(height) + s.k; i++) {
        const int32_t sy = int32_t(std::clamp<int64_t>(i - half, 0, height - 1));
        uint8_t *rows[3];
        for (int32_t c = 0; c < nplanes; c++) rows[c] = s.planes[c] + i * s.stride;
        readrow(sy, rows);
        for (int32_t c = 0; c < nplanes; c++) {
            std::fill(rows[c], rows[c] + half, rows[c][half]);
            std::fill(rows[c] + half + width, rows[c] + s.stride, rows[c][half + width - 1]);
        }
    }
}

// One pass: every output row from the taps; writerow(y, out) stores the bytes of row y.
template <typename WriteRow>
void Pass(scratch &s, int32_t nplanes, int32_t width, int32_t height, const std::vector<tap> &taps,
          WriteRow &&writerow) {
    std::vector<const uint8_t *> sources(taps.size());
    std::vector<double> weights(taps.size());
    for (size_t t = 0; t < taps.size(); t++) weights[t] = taps[t].weight;
    for (int32_t y = 0; y < height; y++) {
        for (int32_t c = 0; c < nplanes; c++) {
            for (size_t t = 0; t < taps.size(); t++)
                sources[t] = s.planes[c] + (int64_t(y) + taps[t].row) * s.stride + taps[t].column;
            FilterRow(s.out[c], sources.data(), weights.data(), int32_t(taps.size()), width);
        }
        writerow(y, s.out);
    }
}

#ifdef KS_FX_X86
// Four-byte pixels to channel planes and back, four pixels at a time by byte shuffles: the bytes
// the accessor would read, and words written with the fourth byte 0.
template <typename A>
__attribute__((target("avx2"))) int32_t SplitPixels(const uint32_t *row, uint8_t *const *planes, int32_t n) {
    const __m128i order = _mm_setr_epi8(A::rbyte, A::rbyte + 4, A::rbyte + 8, A::rbyte + 12, A::gbyte,
                                        A::gbyte + 4, A::gbyte + 8, A::gbyte + 12, A::bbyte, A::bbyte + 4,
                                        A::bbyte + 8, A::bbyte + 12, -1, -1, -1, -1);
    int32_t x = 0;
    for (; x + 4 <= n; x += 4) {
        const __m128i v =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x)), order);
        const int32_t r = _mm_extract_epi32(v, 0), g = _mm_extract_epi32(v, 1), b = _mm_extract_epi32(v, 2);
        __builtin_memcpy(planes[0] + x, &r, 4);
        __builtin_memcpy(planes[1] + x, &g, 4);
        __builtin_memcpy(planes[2] + x, &b, 4);
    }
    return x;
}

template <typename A>
__attribute__((target("avx2"))) int32_t JoinPixels(uint32_t *row, const uint8_t *const *planes, int32_t n) {
    int8_t order[16];
    for (int32_t i = 0; i < 16; i++) order[i] = -1;
    for (int32_t p = 0; p < 4; p++) {
        order[4 * p + A::rbyte] = int8_t(p);
        order[4 * p + A::gbyte] = int8_t(4 + p);
        order[4 * p + A::bbyte] = int8_t(8 + p);
    }
    const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i *>(order));
    int32_t x = 0;
    for (; x + 4 <= n; x += 4) {
        int32_t r, g, b;
        __builtin_memcpy(&r, planes[0] + x, 4);
        __builtin_memcpy(&g, planes[1] + x, 4);
        __builtin_memcpy(&b, planes[2] + x, 4);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + x),
                         _mm_shuffle_epi8(_mm_setr_epi32(r, g, b, 0), shuffle));
    }
    return x;
}
#endif

// The source a pass works on: RGB pixels through an accessor, or an alpha plane.
template <typename A>
struct rgbplanes {
    A a;
    uint8_t *pixels;
    int32_t rowlength, width;
    static constexpr int32_t count = 3;
    // The channel bits a written pixel keeps.
    static constexpr uint8_t keep[3] = {uint8_t(A::top.r), uint8_t(A::top.g), uint8_t(A::top.b)};
    void Read(int32_t y, uint8_t *const *rows) const {
        const typename A::word *row = Row<A>(pixels, y, rowlength);
        int32_t x = 0;
#ifdef KS_FX_X86
        if constexpr (A::bytes == 4)
            if (g_haveAvx2) x = SplitPixels<A>(row, rows, width);
#endif
        for (; x < width; x++) {
            const rgb c = a.Read(row[x]);
            rows[0][x] = uint8_t(c.r), rows[1][x] = uint8_t(c.g), rows[2][x] = uint8_t(c.b);
        }
    }
    void Write(int32_t y, uint8_t *const *out) const {
        typename A::word *row = Row<A>(pixels, y, rowlength);
        int32_t x = 0;
#ifdef KS_FX_X86
        if constexpr (A::bytes == 4)
            if (g_haveAvx2) x = JoinPixels<A>(row, out, width);
#endif
        for (; x < width; x++) row[x] = a.Write({out[0][x], out[1][x], out[2][x]});
    }
};

struct bytesplane {
    uint8_t *bytes;
    int32_t bytesperrow, width;
    static constexpr int32_t count = 1;
    static constexpr uint8_t keep[1] = {0xFF};
    void Read(int32_t y, uint8_t *const *rows) const {
        std::copy(bytes + int64_t(y) * bytesperrow, bytes + int64_t(y) * bytesperrow + width, rows[0]);
    }
    void Write(int32_t y, uint8_t *const *out) const {
        std::copy(out[0], out[0] + width, bytes + int64_t(y) * bytesperrow);
    }
};

// Runs the passes (one list of taps each) over one source; the padded copy is rebuilt from the
// written result before every pass.
template <typename Source>
void Filter(scratch &s, const Source &src, int32_t height, const std::vector<std::vector<tap>> &passes) {
    const int32_t half = s.k / 2, width = src.width;
    bool built = false;
    for (size_t p = 0; p < passes.size(); p++) {
        const std::vector<tap> &taps = passes[p];
        if (!built)
            BuildPadded(s, Source::count, width, height, [&](int32_t y, uint8_t *const *rows) {
                uint8_t *shifted[3];
                for (int32_t c = 0; c < Source::count; c++) shifted[c] = rows[c] + half;
                src.Read(y, shifted);
            });
        // A pass that reads only padded row y + k/2 for row y, followed by another, writes its result
        // straight into that row as the written and reread pixels would hold it, instead of writing
        // the pixels and copying them again.
        const bool inrows =
            p + 1 < passes.size() &&
            std::all_of(taps.begin(), taps.end(), [half](const tap &t) { return t.row == half; });
        if (!inrows) {
            Pass(s, Source::count, width, height, taps,
                 [&](int32_t y, uint8_t *const *out) { src.Write(y, out); });
            built = false;
            continue;
        }
        Pass(s, Source::count, width, height, taps, [&](int32_t y, uint8_t *const *out) {
            for (int32_t c = 0; c < Source::count; c++) {
                uint8_t *row = s.planes[c] + (int64_t(y) + half) * s.stride;
                for (int32_t x = 0; x < width; x++) row[half + x] = out[c][x] & Source::keep[c];
                std::fill(row, row + half, row[half]);
                std::fill(row + half + width, row + s.stride, row[half + width - 1]);
            }
        });
        for (int32_t c = 0; c < Source::count; c++) {
            uint8_t *plane = s.planes[c];
            for (int32_t i = 0; i < half; i++) {
                std::copy(plane + int64_t(half) * s.stride, plane + int64_t(half + 1) * s.stride,
                          plane + i * s.stride);
                std::copy(plane + (int64_t(half) + height - 1) * s.stride,
                          plane + (int64_t(half) + height) * s.stride,
                          plane + (int64_t(half) + height + i) * s.stride);
            }
        }
        built = true;
    }
}

// The passes of one kind: blur a horizontal and a vertical one, the others one square pass. Taps of
// weight 0 add nothing to a sum and are left out.
std::vector<std::vector<tap>> MakePasses(int32_t kind, int32_t k, double sigma) {
    const int32_t half = k / 2;
    std::vector<std::vector<tap>> passes;
    if (kind == CONVOLVE_BLUR) {
        std::vector<double> w(size_t(k), 0.0);
        MakeBlurWeights(k, sigma, w.data());
        passes.resize(2);
        for (int32_t j = 0; j < k; j++) {
            passes[0].push_back({half, j, w[size_t(j)]});
            passes[1].push_back({j, half, w[size_t(j)]});
        }
        return passes;
    }
    std::vector<double> w(size_t(k) * size_t(k));
    MakeSquareWeights(kind, k, sigma, w.data());
    passes.resize(1);
    for (int32_t r = 0; r < k; r++)
        for (int32_t c = 0; c < k; c++)
            if (w[size_t(r) * size_t(k) + size_t(c)] != 0.0)
                passes[0].push_back({r, c, w[size_t(r) * size_t(k) + size_t(c)]});
    return passes;
}

// 2 ceil(radius) + 1 through the checked conversion; 0 when it passes what an int can hold.
int32_t WidthFromRadius(double radius) {
    int64_t half = 0;
    if (!DoubleToInteger(std::ceil(radius), 0, int64_t(1) << 29, &half)) return 0;
    return int32_t(2 * half + 1);
}

} // namespace

void MakeSquareWeights(int32_t kind, int32_t k, double sigma, double *weights) {
    const double s = std::fabs(sigma) <= kTiny ? 1.0 : sigma;
    const int32_t half = k / 2;
    double *w = weights;
    const size_t n = size_t(k) * size_t(k);
    std::fill(w, w + n, 0.0);
    auto gauss = [s](int32_t u, int32_t v) {
        return std::exp(-(double(u) * u + double(v) * v) / (2.0 * s * s));
    };
    const size_t centre = size_t(k) * size_t(k) / 2;
    for (int32_t r = 0; r < k; r++)
        for (int32_t c = 0; c < k; c++) {
            const int32_t u = c - half, v = r - half;
            double &e = w[size_t(r) * size_t(k) + size_t(c)];
            if (kind == CONVOLVE_SHARPEN) {
                e = -gauss(u, v) / (kTwoPi * s * s);
            } else if (kind == CONVOLVE_EDGE) {
                e = -1.0;
            } else if (c == k - 1 - r) {
                e = gauss(u, v) * (u < 0 || v < 0 ? -8.0 : 8.0) / (kTwoPi * s * s);
            }
        }
    if (kind == CONVOLVE_SHARPEN) {
        double sum = 0;
        for (size_t i = 0; i < n; i++) sum += w[i];
        w[centre] = -2.0 * sum;
    } else if (kind == CONVOLVE_EDGE) {
        w[centre] = double(k) * double(k) - 1.0;
    }
    double sum = 0;
    for (size_t i = 0; i < n; i++) sum += w[i];
    const double factor = std::fabs(sum) <= kTiny ? 1.0 : 1.0 / sum;
    for (size_t i = 0; i < n; i++) w[i] *= factor;
}

void MakeBlurWeights(int32_t k, double sigma, double *weights) {
    std::fill(weights, weights + k, 0.0);
    const int32_t bias = (3 * k) / 2;
    for (int32_t i = -bias; i <= bias; i++)
        weights[(i + bias) / 3] += std::exp(-(double(i) * i) / (18.0 * sigma * sigma)) / (sigma * kSqrtTwoPi);
    double sum = 0;
    for (int32_t j = 0; j < k; j++) sum += weights[j];
    for (int32_t j = 0; j < k; j++) weights[j] /= sum;
}

void FilterRowScalarFrom(uint8_t *out, const uint8_t *const *sources, const double *weights, int32_t taps,
                         int32_t from, int32_t n) {
    for (int32_t x = from; x < n; x++) {
        double sum = 0;
        for (int32_t t = 0; t < taps; t++) sum += weights[t] * double(sources[t][x]);
        out[x] = uint8_t(ClampByte(sum));
    }
}

void FilterRowScalar(uint8_t *out, const uint8_t *const *sources, const double *weights, int32_t taps,
                     int32_t n) {
    FilterRowScalarFrom(out, sources, weights, taps, 0, n);
}

void FilterRowOnPath(int32_t path, uint8_t *out, const uint8_t *const *sources, const double *weights,
                     int32_t taps, int32_t n) {
#ifdef KS_FX_X86
    if (path == 2 && g_haveAvx512) return FilterRowAvx512(out, sources, weights, taps, n);
    if (path == 1 && g_haveAvx2) return FilterRowAvx2(out, sources, weights, taps, n);
#endif
    FilterRowScalar(out, sources, weights, taps, n);
}

void FilterRow(uint8_t *out, const uint8_t *const *sources, const double *weights, int32_t taps, int32_t n) {
#ifdef KS_FX_X86
    if (g_haveAvx512) return FilterRowAvx512(out, sources, weights, taps, n);
    if (g_haveAvx2) return FilterRowAvx2(out, sources, weights, taps, n);
#endif
    FilterRowScalar(out, sources, weights, taps, n);
}

int32_t ChooseBlurKernelWidth1D(double radius, double sigma) {
    if (radius > 0) return WidthFromRadius(radius);
    if (std::fabs(sigma) <= kTiny) return 1;
    auto g = [sigma](int32_t u) {
        return std::exp(-(double(u) * u) / (2.0 * sigma * sigma)) / (sigma * kSqrtTwoPi);
    };
    int32_t k = 5;
    for (; k <= kMaxSigmaWidth; k += 2) {
        const int32_t j = k / 2;
        double norm = 0;
        for (int32_t u = -j; u <= j; u++) norm += g(u);
        const double value = g(j) / norm * 255.0;
        if (!(value >= 1.0)) break; // its integer part is 0 (or it is no number)
    }
    return k - 2;
}

int32_t ChooseBlurKernelWidth2D(double radius, double sigma) {
    if (radius > 0) return WidthFromRadius(radius);
    const double twoss = 2.0 * sigma * sigma;
    int32_t k = 5;
    for (; k <= kMaxSigmaWidth; k += 2) {
        const int32_t j = k / 2;
        double norm = 0;
        for (int32_t v = -j; v <= j; v++)
            for (int32_t u = -j; u <= j; u++)
                norm += std::exp(-(double(u) * u + double(v) * v) / twoss) / (kTwoPi * sigma * sigma);
        const double value = std::exp(-(double(j) * j) / twoss) / (kSqrtTwoPi * sigma) / norm;
        if (!(value >= 0.00392156862745098)) break;
    }
    return k - 2;
}

int ConvolvePixels(const convolveinfo *info) {
    const int32_t width = info->width, height = info->height, kind = info->kind;
    const bool rgbpixels = info->pixels && (info->bytesperpixel == 4 || info->bytesperpixel == 2);
    const bool alpha = info->alpha != nullptr;
    if (width < 1 || height < 1 || (!rgbpixels && !alpha)) return 0;
    int32_t k;
    if (kind == CONVOLVE_BLUR) {
        if (std::fabs(info->sigma) <= kTiny) return 0;
        k = ChooseBlurKernelWidth1D(info->radius, info->sigma);
        if (k < 1) return ERR_MEM;
    } else if (kind == CONVOLVE_EMBOSS || kind == CONVOLVE_SHARPEN || kind == CONVOLVE_EDGE) {
        k = kind == CONVOLVE_EDGE ? ChooseBlurKernelWidth1D(info->radius, 0.5)
                                  : ChooseBlurKernelWidth2D(info->radius, info->sigma);
        // Even widths and kernels larger than the picture leave it alone (so does a width past int).
        if (k < 1 || k % 2 == 0 || k > width || k > height) return 0;
        if (uint64_t(k) * uint64_t(k) * sizeof(double) > kMaxBitmapBytes) return ERR_MEM;
    } else {
        return 0;
    }
    scratch s;
    if (!s.Make(k, width, height, rgbpixels ? 3 : 1, rgbpixels ? info->bytesperpixel : 1)) return ERR_MEM;
    std::vector<std::vector<tap>> passes;
    try {
        passes = MakePasses(kind, k, info->sigma);
    } catch (...) {
        return ERR_MEM;
    }
    if (rgbpixels)
        WithAccess(info->bytesperpixel, uint32_t(info->pixelformat), [&](auto a) {
            Filter(s, rgbplanes<decltype(a)>{a, info->pixels, info->rowlength, width}, height, passes);
        });
    if (alpha) Filter(s, bytesplane{info->alpha, info->alphabytesperrow, width}, height, passes);
    return 0;
}

int ConvolveBitmap(int32_t kind, bitmapinfo *rgb, bitmapinfo *alpha, int32_t width, int32_t height,
                   const bitmaplockinfo *lock, double radius, double sigma) {
    if (!std::isfinite(radius) || !std::isfinite(sigma)) return ERR_WRONGUSAGE;
    radius = std::max(0.0, radius);
    if (radius == 0) sigma = 1.0;
    convolveinfo c{};
    bitmaplockinfo own{};
    bool locked = false;
    if (lock) {
        own = *lock;
    } else if (rgb) {
        if (!LockEffectBitmap(rgb, 0, &own)) return ERR_LOCKBMAP;
        locked = true;
    }
    if (lock || rgb) {
        c.pixels = own.pixels, c.rowlength = int32_t(own.rowlength), c.pixelformat = int32_t(own.pixelformat);
        c.bytesperpixel = int32_t(own.bytesperpixel);
        width = int32_t(std::min<int64_t>(width, own.width)),
        height = int32_t(std::min<int64_t>(height, own.height));
    }
    uintptr_t planelock = 0;
    if (alpha) {
        uint32_t bytesperrow = 0;
        planelock = LockEffectPlane(alpha, &c.alpha, &bytesperrow, 1);
        if (!planelock) {
            if (locked) UnlockBitmapPixels(&own);
            return ERR_LOCKBMAP;
        }
        c.alphabytesperrow = int32_t(bytesperrow);
        width = int32_t(std::min<int64_t>(width, alpha->width)),
        height = int32_t(std::min<int64_t>(height, alpha->height));
    }
    c.width = width, c.height = height, c.radius = radius, c.sigma = sigma, c.kind = kind;
    const int error = ConvolvePixels(&c);
    if (planelock) UnlockPlanePixels(planelock);
    if (locked) UnlockBitmapPixels(&own);
    return error;
}
