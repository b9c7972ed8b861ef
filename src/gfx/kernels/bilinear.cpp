// Bilinear rows of 4-byte pixels, in one pass or in a horizontal and a vertical pass; scalar and SSE2.
#include "gfx/kernels/bilinear.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace gfxbilinear {

namespace {

// Blends the four bytes of a and b separately, f being 0-65535. The product is at most 255 *
// 65535, which fits in 32 bits, and the shift rounds down, also for negative differences: x = 10,
// y = 5, f = 32768 gives -163840 >> 16 = -3, so 7. As f stays below 65536 the result lies between
// x and y, and no byte spills into its neighbour.
inline uint32_t LerpWord(uint32_t a, uint32_t b, int32_t f) {
    uint32_t r = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int32_t x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
        r |= static_cast<uint32_t>(x + (((y - x) * f) >> 16)) << shift;
    }
    return r;
}

} // namespace

// Blends along x in both rows first, then between the rows by fy. Each step rounds down, so this
// order is part of the result and the two-pass functions keep it.
void Row32Scalar(uint32_t *dest, const uint32_t *row0, const uint32_t *row1, const int32_t *columns,
                 int32_t n, int32_t sourcewidth, int32_t fy) {
    for (int32_t i = 0; i < n; i++) {
        const int32_t sx = columns[i] >> 16, fx = columns[i] & 0xFFFF;
        // The last column is its own right neighbour, so the read stays inside the row. Only this
        // upper end is limited: table entries must be non-negative and sx itself below
        // sourcewidth.
        const int32_t sx1 = sx < sourcewidth - 1 ? sx + 1 : sx;
        dest[i] = LerpWord(LerpWord(row0[sx], row0[sx1], fx), LerpWord(row1[sx], row1[sx1], fx), fy);
    }
}

void PlanColumns(int32_t *left, int32_t *right, uint16_t *weights, const int32_t *columns, int32_t n,
                 int32_t sourcewidth) {
    for (int32_t i = 0; i < n; i++) {
        left[i] = columns[i] >> 16;
        right[i] = left[i] < sourcewidth - 1 ? left[i] + 1 : left[i];
        // Four equal weights per pixel let the vector pass load eight lanes, two pixels' worth,
        // without shuffling.
        for (int k = 0; k < 4; k++) weights[4 * i + k] = static_cast<uint16_t>(columns[i] & 0xFFFF);
    }
}

// Writes four lanes per pixel, lowest byte first, already rounded down to 0-255. That is the same
// intermediate Row32Scalar has after its blend along x, so the vertical pass ends on the same
// bytes.
void Horizontal32Scalar(uint16_t *out, const uint32_t *row, const columnplan &plan, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        const uint32_t a = row[plan.left[i]], b = row[plan.right[i]];
        const int32_t f = plan.weights[4 * i];
        for (int k = 0; k < 4; k++) {
            const int32_t x = (a >> (8 * k)) & 0xFF, y = (b >> (8 * k)) & 0xFF;
            out[4 * i + k] = static_cast<uint16_t>(x + (((y - x) * f) >> 16));
        }
    }
}

void Vertical32Scalar(uint32_t *dest, const uint16_t *top, const uint16_t *bottom, int32_t n, int32_t fy) {
    for (int32_t i = 0; i < n; i++) {
        uint32_t word = 0;
        for (int k = 0; k < 4; k++) {
            const int32_t x = top[4 * i + k], y = bottom[4 * i + k];
            word |= static_cast<uint32_t>(x + (((y - x) * fy) >> 16)) << (8 * k);
        }
        dest[i] = word;
    }
}

#ifdef __SSE2__

namespace {

// a + floor((b - a) f / 65536) in eight unsigned 16-bit lanes (a, b 0-255, f 0-65535). With
// d' = b - a + 256, (b - a) f = d' f - 256 f; the high and low halves of both products give the floor
// without leaving 16-bit lanes.
inline __m128i Lerp16(__m128i a, __m128i b, __m128i f) {
    const __m128i bias = _mm_set1_epi16(256), sign = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i d = _mm_add_epi16(_mm_sub_epi16(b, a), bias);
    __m128i high = _mm_mulhi_epu16(d, f), low = _mm_mullo_epi16(d, f);
    __m128i fhigh = _mm_srli_epi16(f, 8), flow = _mm_slli_epi16(f, 8);
    // SSE2 compares 16-bit lanes only as signed numbers; flipping the top bit of both sides makes
    // the order unsigned.
    __m128i borrow =
        _mm_cmplt_epi16(_mm_xor_si128(low, sign), _mm_xor_si128(flow, sign)); // -1 where low < flow
    return _mm_add_epi16(a, _mm_add_epi16(_mm_sub_epi16(high, fhigh), borrow));
}

} // namespace

void Row32Vector(uint32_t *dest, const uint32_t *row0, const uint32_t *row1, const int32_t *columns,
                 int32_t n, int32_t sourcewidth, int32_t fy) {
    const __m128i zero = _mm_setzero_si128();
    // Weights above 32767 turn negative as short but keep their bits (40000 becomes -25536, still
    // 0x9C40), and Lerp16 reads them as unsigned.
    const __m128i wy = _mm_set1_epi16(static_cast<short>(fy));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        int32_t sx[4], sx1[4], fx[4];
        for (int k = 0; k < 4; k++) {
            sx[k] = columns[i + k] >> 16;
            fx[k] = columns[i + k] & 0xFFFF;
            sx1[k] = sx[k] < sourcewidth - 1 ? sx[k] + 1 : sx[k];
        }
        auto gather = [&](const uint32_t *row, const int32_t *x) {
            // The arguments run from the highest lane down, so pixel 0 lands in the lowest lane
            // and the final store keeps the pixel order.
            return _mm_set_epi32(static_cast<int>(row[x[3]]), static_cast<int>(row[x[2]]),
                                 static_cast<int>(row[x[1]]), static_cast<int>(row[x[0]]));
        };
        __m128i f = _mm_set_epi32(fx[3], fx[2], fx[1], fx[0]);
        // Copies each weight into both halves of its 32-bit lane; the unpacking below doubles that
        // to four lanes per pixel, pixels 0 and 1 in flo, 2 and 3 in fhi, matching the unpacked
        // bytes.
        f = _mm_or_si128(f, _mm_slli_epi32(f, 16));
        const __m128i flo = _mm_unpacklo_epi32(f, f), fhi = _mm_unpackhi_epi32(f, f);
        __m128i a0 = gather(row0, sx), b0 = gather(row0, sx1), a1 = gather(row1, sx), b1 = gather(row1, sx1);
        __m128i toplo = Lerp16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero), flo);
        __m128i tophi = Lerp16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero), fhi);
        __m128i botlo = Lerp16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero), flo);
        __m128i bothi = Lerp16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero), fhi);
        // Every lane is already 0-255, so the saturating pack only narrows and never clamps.
        __m128i v = _mm_packus_epi16(Lerp16(toplo, botlo, wy), Lerp16(tophi, bothi, wy));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dest + i), v);
    }
    // The last 0-3 pixels. The rows are passed unshifted because the table holds absolute source
    // columns.
    Row32Scalar(dest + i, row0, row1, columns + i, n - i, sourcewidth, fy);
}

void Horizontal32Vector(uint16_t *out, const uint32_t *row, const columnplan &plan, int32_t n) {
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const int32_t *l = plan.left + i, *r = plan.right + i;
        const __m128i a = _mm_set_epi32(static_cast<int>(row[l[3]]), static_cast<int>(row[l[2]]),
                                        static_cast<int>(row[l[1]]), static_cast<int>(row[l[0]]));
        const __m128i b = _mm_set_epi32(static_cast<int>(row[r[3]]), static_cast<int>(row[r[2]]),
                                        static_cast<int>(row[r[1]]), static_cast<int>(row[r[0]]));
        const auto *w = reinterpret_cast<const __m128i *>(plan.weights + 4 * i);
        const __m128i lo = Lerp16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_loadu_si128(w));
        // w + 1 is eight weights further on, those of pixels 2 and 3.
        const __m128i hi =
            Lerp16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_loadu_si128(w + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * i + 8), hi);
    }
    if (i < n) {
        // Shifts the plan and the output but not the row, since left and right index it from its
        // start.
        const columnplan rest{plan.left + i, plan.right + i, plan.weights + 4 * i};
        Horizontal32Scalar(out + 4 * i, row, rest, n - i);
    }
}

void Vertical32Vector(uint32_t *dest, const uint16_t *top, const uint16_t *bottom, int32_t n, int32_t fy) {
    const __m128i wy = _mm_set1_epi16(static_cast<short>(fy));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const auto *t = reinterpret_cast<const __m128i *>(top + 4 * i);
        const auto *b = reinterpret_cast<const __m128i *>(bottom + 4 * i);
        const __m128i lo = Lerp16(_mm_loadu_si128(t), _mm_loadu_si128(b), wy);
        const __m128i hi = Lerp16(_mm_loadu_si128(t + 1), _mm_loadu_si128(b + 1), wy);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dest + i), _mm_packus_epi16(lo, hi));
    }
    // One pixel is one word in dest but four lanes in top and bottom, hence the different offsets.
    Vertical32Scalar(dest + i, top + 4 * i, bottom + 4 * i, n - i, fy);
}

#else

// Without SSE2 the vector names forward to the scalar rows, so callers need no switch of their
// own.
void Row32Vector(uint32_t *dest, const uint32_t *row0, const uint32_t *row1, const int32_t *columns,
                 int32_t n, int32_t sourcewidth, int32_t fy) {
    Row32Scalar(dest, row0, row1, columns, n, sourcewidth, fy);
}

void Horizontal32Vector(uint16_t *out, const uint32_t *row, const columnplan &plan, int32_t n) {
    Horizontal32Scalar(out, row, plan, n);
}

void Vertical32Vector(uint32_t *dest, const uint16_t *top, const uint16_t *bottom, int32_t n, int32_t fy) {
    Vertical32Scalar(dest, top, bottom, n, fy);
}

#endif

} // namespace gfxbilinear
