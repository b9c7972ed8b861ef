// Bilinear rows of 4-byte pixels, scalar and SSE2.
#include "gfx/bilinear.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace gfxbilinear {

namespace {

// Works on one byte at a time. The right shift rounds down for negative differences too: 10 to 20
// at f = 32768 gives 15, and 20 to 19 at f = 1 gives 19. With f in 0-65535 the result stays
// between both ends, so it never spills into the neighbouring byte.
inline uint32_t LerpWord(uint32_t a, uint32_t b, int32_t f) {
    uint32_t r = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int32_t x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
        r |= static_cast<uint32_t>(x + (((y - x) * f) >> 16)) << shift;
    }
    return r;
}

} // namespace

void Row32Scalar(uint32_t *dest, const uint32_t *row0, const uint32_t *row1, const int32_t *columns,
                 int32_t n, int32_t sourcewidth, int32_t fy) {
    for (int32_t i = 0; i < n; i++) {
        // The column 0x00028000 splits into pixel 2 and the fraction 32768, halfway to pixel 3.
        const int32_t sx = columns[i] >> 16, fx = columns[i] & 0xFFFF;
        // The last column blends with itself, which avoids a read past the end of the row.
        const int32_t sx1 = sx < sourcewidth - 1 ? sx + 1 : sx;
        dest[i] = LerpWord(LerpWord(row0[sx], row0[sx1], fx), LerpWord(row1[sx], row1[sx1], fx), fy);
    }
}

#ifdef __SSE2__

namespace {

// The weight f (0-65535) as pairs (f - 32768, 16384) for madd against pairs (d, 2d): d f exactly.
inline __m128i Weight(int32_t f) {
    // madd takes signed 16-bit factors, and f can be up to 65535. Taking off 32768 makes it fit,
    // and 2d x 16384 adds the missing d x 32768 again.
    return _mm_set1_epi32(static_cast<int>((16384u << 16) | static_cast<uint16_t>(f - 32768)));
}

// a + floor((b - a) f / 65536) for four 32-bit channel lanes.
inline __m128i Lerp(__m128i a, __m128i b, __m128i weight) {
    // The doubled difference, at most 510 either way, still fits in 16 bits. The arithmetic shift
    // rounds down just as LerpWord does, which keeps both paths equal.
    __m128i d = _mm_sub_epi32(b, a);
    d = _mm_packs_epi32(d, d); // -255..255 fits in 16 bits
    __m128i pairs = _mm_unpacklo_epi16(d, _mm_add_epi16(d, d));
    return _mm_add_epi32(a, _mm_srai_epi32(_mm_madd_epi16(pairs, weight), 16));
}

// Widens the four bytes to 32-bit lanes, lowest byte in lane 0; the two packs in Row32Vector undo
// this in the same order.
inline __m128i Channels(uint32_t word) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), zero), zero);
}

} // namespace

void Row32Vector(uint32_t *dest, const uint32_t *row0, const uint32_t *row1, const int32_t *columns,
                 int32_t n, int32_t sourcewidth, int32_t fy) {
    const __m128i wy = Weight(fy);
    // Handles one pixel per turn; the gain is in its four channels being computed together.
    for (int32_t i = 0; i < n; i++) {
        const int32_t sx = columns[i] >> 16, fx = columns[i] & 0xFFFF;
        const int32_t sx1 = sx < sourcewidth - 1 ? sx + 1 : sx;
        const __m128i wx = Weight(fx);
        __m128i top = Lerp(Channels(row0[sx]), Channels(row0[sx1]), wx);
        __m128i bottom = Lerp(Channels(row1[sx]), Channels(row1[sx1]), wx);
        __m128i v = Lerp(top, bottom, wy);
        // Each lane is already within 0-255, so the saturation of both packs changes nothing.
        v = _mm_packs_epi32(v, v);
        dest[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    }
}

#else

// Without SSE2 the same name forwards to the scalar row, so callers need no condition of their
// own.
void Row32Vector(uint32_t *dest, const uint32_t *row0, const uint32_t *row1, const int32_t *columns,
                 int32_t n, int32_t sourcewidth, int32_t fy) {
    Row32Scalar(dest, row0, row1, columns, n, sourcewidth, fy);
}

#endif

} // namespace gfxbilinear
