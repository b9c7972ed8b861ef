// Row blends of 4-byte pixels by per-pixel weights: the scalar path and the SSE2 path (four pixels at a
// time), which give the same bytes.
#include "gfx/kernels/blendrow.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace gfxblend {

void BlendRow32Scalar(uint32_t *dest, const uint32_t *source, uint32_t colour, const uint8_t *weight,
                      int32_t n, uint32_t keep) {
    for (int32_t i = 0; i < n; i++) {
        uint32_t k = weight[i];
        if (k == 0) continue;
        uint32_t s = source ? source[i] : colour;
        dest[i] = k == 255 ? s : BlendPixel32(dest[i], s, k, keep);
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
    BlendRow32Scalar(dest + i, source ? source + i : nullptr, colour, weight + i, n - i, keep);
}

#else

void BlendRow32Vector(uint32_t *dest, const uint32_t *source, uint32_t colour, const uint8_t *weight,
                      int32_t n, uint32_t keep) {
    BlendRow32Scalar(dest, source, colour, weight, n, keep);
}

#endif

} // namespace gfxblend
