// Row blends of 4-byte pixels by per-pixel weights: the scalar path, the SSE2 path (four pixels at a
// time) and the AVX2 path (eight), which give the same bytes.
#include "gfx/kernels/blendrow.h"
#include "gfx/kernels/rowsimd.h"

#include <cstring>

#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace gfxblend {

namespace {

// Rows ahead of the blend of a rectangle whose lines are asked for early: the rows of a small source
// picture lie apart in memory, and the processor's own prefetcher finds each only after a few misses.
// Wide rows find their own way.
constexpr int32_t kBlendPrefetchRows = 2, kBlendPrefetchWidth = 256;

void PrefetchLine(const void *p) { __builtin_prefetch(p, 0, 3); }

void PrefetchBlendRow(const blendrect32 &r, int32_t j) {
    const int64_t bytes = int64_t(r.width) * 4;
    const auto *d = reinterpret_cast<const uint8_t *>(r.dest + j * r.destrowlength);
    const auto *s = r.source ? reinterpret_cast<const uint8_t *>(r.source + j * r.sourcerowlength) : nullptr;
    for (int64_t o = 0; o < bytes; o += 64) {
        PrefetchLine(d + o);
        if (s) PrefetchLine(s + o);
    }
    PrefetchLine(r.weight + j * r.weightbytesperrow);
}

} // namespace

void BlendRow32Scalar(uint32_t *dest, const uint32_t *source, uint32_t colour, const uint8_t *weight,
                      int32_t n, uint32_t keep) {
    for (int32_t i = 0; i < n; i++) {
        uint32_t k = weight[i];
        if (k == 0) continue;
        uint32_t s = source ? source[i] : colour;
        dest[i] = k == 255 ? s : BlendPixel32(dest[i], s, k, keep);
    }
}

void MixRow32Scalar(uint32_t *out, const uint32_t *old, const uint32_t *fresh, int32_t n, uint32_t level) {
    const uint32_t take = level > 256 ? 256 : level, keep = 256 - take;
    for (int32_t i = 0; i < n; i++) {
        const uint32_t o = old[i], f = fresh[i];
        const uint32_t rb = (((o & 0x00FF00FF) * keep + (f & 0x00FF00FF) * take) >> 8) & 0x00FF00FF;
        const uint32_t ag = (((o >> 8) & 0x00FF00FF) * keep + ((f >> 8) & 0x00FF00FF) * take) & 0xFF00FF00;
        out[i] = rb | ag;
    }
}

#ifdef __SSE2__

namespace {

// Blends two pixels held in the low 64 bits of d and s (as 16-bit channels) by the weights of w.
inline __m128i BlendHalf(__m128i d, __m128i s, __m128i w) {
    const __m128i c256 = _mm_set1_epi16(256);
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(c256, w)), _mm_mullo_epi16(s, w));
    return _mm_srli_epi16(sum, 8);
}

// Four pixels: d and s words, weights as four bytes.
inline __m128i BlendFour(__m128i d, __m128i s, uint32_t weights, __m128i keep) {
    const __m128i zero = _mm_setzero_si128();
    __m128i w8 = _mm_cvtsi32_si128(static_cast<int>(weights));
    w8 = _mm_unpacklo_epi8(w8, w8);
    __m128i w32 = _mm_unpacklo_epi16(w8, w8); // each pixel's weight in all four bytes of its lane
    __m128i lo =
        BlendHalf(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(w32, zero));
    __m128i hi =
        BlendHalf(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(w32, zero));
    __m128i blended = _mm_and_si128(_mm_packus_epi16(lo, hi), keep);
    // Weight 255 takes the source whole, weight 0 keeps the destination.
    __m128i full = _mm_cmpeq_epi32(w32, _mm_set1_epi32(-1));
    __m128i none = _mm_cmpeq_epi32(w32, zero);
    blended = _mm_or_si128(_mm_and_si128(full, s), _mm_andnot_si128(full, blended));
    return _mm_or_si128(_mm_and_si128(none, d), _mm_andnot_si128(none, blended));
}

} // namespace

void BlendRow32Vector(uint32_t *dest, const uint32_t *source, uint32_t colour, const uint8_t *weight,
                      int32_t n, uint32_t keep) {
    const __m128i keepv = _mm_set1_epi32(static_cast<int>(keep));
    const __m128i colourv = _mm_set1_epi32(static_cast<int>(colour));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t w;
        std::memcpy(&w, weight + i, 4);
        if (w == 0) continue;
        __m128i s = source ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + i)) : colourv;
        auto *d = reinterpret_cast<__m128i *>(dest + i);
        if (w == 0xFFFFFFFFu) {
            _mm_storeu_si128(d, s);
            continue;
        }
        _mm_storeu_si128(d, BlendFour(_mm_loadu_si128(d), s, w, keepv));
    }
    if (i < n) BlendRow32Scalar(dest + i, source ? source + i : nullptr, colour, weight + i, n - i, keep);
}

void MixRow32Vector(uint32_t *out, const uint32_t *old, const uint32_t *fresh, int32_t n, uint32_t level) {
    if (n <= 0) return;
    if (level == 0 || level >= 256) {
        const uint32_t *whole = level ? fresh : old;
        if (out != whole) std::memmove(out, whole, size_t(n) * 4);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i take = _mm_set1_epi16(int16_t(level)), keep = _mm_set1_epi16(int16_t(256 - level));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i *>(old + i));
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(fresh + i));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(o, zero), keep),
                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(f, zero), take)),
                                          8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(o, zero), keep),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(f, zero), take)),
                                          8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(lo, hi));
    }
    MixRow32Scalar(out + i, old + i, fresh + i, n - i, level);
}

// Eight pixels a step, as BlendRow32Avx2 does with one weight for all: the byte pair
// (256 - level, level) multiplied and added with the interleaved biased (old, fresh) bytes.
__attribute__((target("avx2"))) void MixRow32Avx2(uint32_t *out, const uint32_t *old, const uint32_t *fresh,
                                                  int32_t n, uint32_t level) {
    if (level == 0 || level >= 256) {
        MixRow32Vector(out, old, fresh, n, level);
        return;
    }
    const __m256i pairs = _mm256_set1_epi16(int16_t(level << 8 | (256 - level)));
    const __m256i bias = _mm256_set1_epi8(-128), unbias = _mm256_set1_epi16(-32768);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i o =
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(old + i)), bias);
        const __m256i f =
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(fresh + i)), bias);
        __m256i lo = _mm256_maddubs_epi16(pairs, _mm256_unpacklo_epi8(o, f));
        __m256i hi = _mm256_maddubs_epi16(pairs, _mm256_unpackhi_epi8(o, f));
        lo = _mm256_srli_epi16(_mm256_xor_si256(lo, unbias), 8);
        hi = _mm256_srli_epi16(_mm256_xor_si256(hi, unbias), 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_packus_epi16(lo, hi));
    }
    MixRow32Vector(out + i, old + i, fresh + i, n - i, level);
}

namespace {

// The constants of the AVX2 row blend.
struct avx2blend {
    __m256i keep, colour, bias, unbias, spreadlo, spreadhi;
};

__attribute__((target("avx2"), always_inline)) inline avx2blend Avx2BlendConstants(uint32_t colour,
                                                                                   uint32_t keep) {
    avx2blend k;
    k.keep = _mm256_set1_epi32(static_cast<int>(keep));
    k.colour = _mm256_set1_epi32(static_cast<int>(colour));
    k.bias = _mm256_set1_epi8(-128), k.unbias = _mm256_set1_epi16(-32768);
    // The weight pairs of pixels 0, 1 | 4, 5 (the low halves of both lanes) and 2, 3 | 6, 7, four
    // times each.
    k.spreadlo = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 8, 9, 8, 9, 8, 9, 8, 9, 10,
                                  11, 10, 11, 10, 11, 10, 11);
    k.spreadhi = _mm256_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7, 12, 13, 12, 13, 12, 13, 12,
                                  13, 14, 15, 14, 15, 14, 15, 14, 15);
    return k;
}

// Eight pixels a step. Each weight k becomes the byte pair (256 - k, k) (the first byte is -k modulo
// 256, which is 256 - k for k in 1..254); the multiply-add of those pairs with the interleaved biased
// (d, s) bytes gives (256 - k)(d - 128) + k (s - 128) = (256 - k) d + k s - 32768 per channel.
// Weights 0 and 255 are put right afterwards, only in steps that hold one.
__attribute__((target("avx2"), always_inline)) inline void BlendSpanAvx2(const avx2blend &k, uint32_t *dest,
                                                                         const uint32_t *source,
                                                                         uint32_t colour,
                                                                         const uint8_t *weight, int32_t n,
                                                                         uint32_t keep) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, weight + i, 8);
        if (w == 0) continue;
        const __m256i s =
            source ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + i)) : k.colour;
        auto *dp = reinterpret_cast<__m256i *>(dest + i);
        if (w == ~uint64_t{0}) {
            _mm256_storeu_si256(dp, s);
            continue;
        }
        const __m256i d = _mm256_loadu_si256(dp);
        const __m128i w8 = _mm_cvtsi64_si128(static_cast<long long>(w));
        const __m256i pairs =
            _mm256_broadcastsi128_si256(_mm_unpacklo_epi8(_mm_sub_epi8(_mm_setzero_si128(), w8), w8));
        const __m256i db = _mm256_xor_si256(d, k.bias), sb = _mm256_xor_si256(s, k.bias);
        __m256i lo =
            _mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs, k.spreadlo), _mm256_unpacklo_epi8(db, sb));
        __m256i hi =
            _mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs, k.spreadhi), _mm256_unpackhi_epi8(db, sb));
        lo = _mm256_srli_epi16(_mm256_xor_si256(lo, k.unbias), 8);
        hi = _mm256_srli_epi16(_mm256_xor_si256(hi, k.unbias), 8);
        __m256i blended = _mm256_and_si256(_mm256_packus_epi16(lo, hi), k.keep);
        // A byte of w is 0 where (w - ones) & ~w has its high bit; 255 likewise for ~w.
        const uint64_t zero = (w - kOnes) & ~w & kHighs, full = (~w - kOnes) & w & kHighs;
        if (zero | full) {
            const __m256i w32 = _mm256_cvtepu8_epi32(w8);
            blended = _mm256_blendv_epi8(blended, s, _mm256_cmpeq_epi32(w32, _mm256_set1_epi32(255)));
            blended = _mm256_blendv_epi8(blended, d, _mm256_cmpeq_epi32(w32, _mm256_setzero_si256()));
        }
        _mm256_storeu_si256(dp, blended);
    }
    if (i < n) BlendRow32Vector(dest + i, source ? source + i : nullptr, colour, weight + i, n - i, keep);
}

} // namespace

__attribute__((target("avx2"))) void BlendRow32Avx2(uint32_t *dest, const uint32_t *source, uint32_t colour,
                                                    const uint8_t *weight, int32_t n, uint32_t keep) {
    BlendSpanAvx2(Avx2BlendConstants(colour, keep), dest, source, colour, weight, n, keep);
}

__attribute__((target("avx2"))) void BlendRect32Avx2(const blendrect32 &r) {
    const avx2blend k = Avx2BlendConstants(r.colour, r.keep);
    const bool narrow = r.width <= kBlendPrefetchWidth;
    for (int32_t j = 0; j < r.height; j++) {
        if (narrow && j + kBlendPrefetchRows < r.height) PrefetchBlendRow(r, j + kBlendPrefetchRows);
        BlendSpanAvx2(k, r.dest + j * r.destrowlength, r.source ? r.source + j * r.sourcerowlength : nullptr,
                      r.colour, r.weight + j * r.weightbytesperrow, r.width, r.keep);
    }
}

#else

void MixRow32Vector(uint32_t *out, const uint32_t *old, const uint32_t *fresh, int32_t n, uint32_t level) {
    MixRow32Scalar(out, old, fresh, n, level);
}

void MixRow32Avx2(uint32_t *out, const uint32_t *old, const uint32_t *fresh, int32_t n, uint32_t level) {
    MixRow32Scalar(out, old, fresh, n, level);
}

void BlendRow32Avx2(uint32_t *dest, const uint32_t *source, uint32_t colour, const uint8_t *weight, int32_t n,
                    uint32_t keep) {
    BlendRow32Scalar(dest, source, colour, weight, n, keep);
}

void BlendRect32Avx2(const blendrect32 &r) { BlendRect32Vector(r); }

void BlendRow32Vector(uint32_t *dest, const uint32_t *source, uint32_t colour, const uint8_t *weight,
                      int32_t n, uint32_t keep) {
    BlendRow32Scalar(dest, source, colour, weight, n, keep);
}

#endif

void BlendRow32(uint32_t *dest, const uint32_t *source, uint32_t colour, const uint8_t *weight, int32_t n,
                uint32_t keep) {
    if (gfxrow::HasAvx2())
        BlendRow32Avx2(dest, source, colour, weight, n, keep);
    else
        BlendRow32Vector(dest, source, colour, weight, n, keep);
}

void BlendRect32Vector(const blendrect32 &r) {
    const bool narrow = r.width <= kBlendPrefetchWidth;
    for (int32_t j = 0; j < r.height; j++) {
        if (narrow && j + kBlendPrefetchRows < r.height) PrefetchBlendRow(r, j + kBlendPrefetchRows);
        BlendRow32Vector(r.dest + j * r.destrowlength, r.source ? r.source + j * r.sourcerowlength : nullptr,
                         r.colour, r.weight + j * r.weightbytesperrow, r.width, r.keep);
    }
}

void BlendRect32(const blendrect32 &r) {
    if (gfxrow::HasAvx2())
        BlendRect32Avx2(r);
    else
        BlendRect32Vector(r);
}

void MixRow32(uint32_t *out, const uint32_t *old, const uint32_t *fresh, int32_t n, uint32_t level) {
    if (gfxrow::HasAvx2())
        MixRow32Avx2(out, old, fresh, n, level);
    else
        MixRow32Vector(out, old, fresh, n, level);
}

} // namespace gfxblend
