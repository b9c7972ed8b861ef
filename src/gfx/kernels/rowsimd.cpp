// Row fills and copies of 4-byte pixels with aligned wide stores.
#include "gfx/kernels/rowsimd.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KS_GFX_X86 1
#endif

namespace gfxrow {

// Also serves the wide fills for the pixels before the boundary and after the last full vector; a
// count of 0 or less writes nothing.
void FillRow32Scalar(uint32_t *dest, int32_t n, uint32_t value) {
    for (int32_t i = 0; i < n; i++) dest[i] = value;
}

#ifdef KS_GFX_X86

namespace {

// Pixels to write one at a time before dest reaches an `align`-byte boundary (at most n).
inline int32_t Lead(const uint32_t *dest, int32_t n, uintptr_t align) {
    auto misalign = reinterpret_cast<uintptr_t>(dest) & (align - 1);
    // With 16-byte alignment, an address 8 bytes past a boundary needs (16 - 8) / 4 = 2 single
    // pixels; with 32-byte alignment, one 4 bytes past needs 7.
    int32_t lead = misalign ? static_cast<int32_t>((align - misalign) / 4) : 0;
    // Pixels always sit on 4-byte boundaries; other addresses never reach alignment by pixels.
    if (misalign & 3) lead = n;
    return lead < n ? lead : n;
}

} // namespace

// The aligned stores fault on an address that is not a multiple of 16, so the scalar lead has to
// come first. For 100 pixels starting 8 bytes past a boundary: 2 single pixels, six blocks of 16
// up to pixel 98, no group of four, then 2 single pixels.
void FillRow32Sse2(uint32_t *dest, int32_t n, uint32_t value) {
    int32_t i = Lead(dest, n, 16);
    FillRow32Scalar(dest, i, value);
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    for (; i + 16 <= n; i += 16) {
        auto *d = reinterpret_cast<__m128i *>(dest + i);
        _mm_store_si128(d, v);
        _mm_store_si128(d + 1, v);
        _mm_store_si128(d + 2, v);
        _mm_store_si128(d + 3, v);
    }
    // Fewer than 16 pixels are left here, so this runs at most three times.
    for (; i + 4 <= n; i += 4) _mm_store_si128(reinterpret_cast<__m128i *>(dest + i), v);
    FillRow32Scalar(dest + i, n - i, value);
}

// The target attribute lets this one function use AVX2 instructions while the rest of the file
// keeps the build's baseline. On a processor without them it would stop with an illegal
// instruction, hence the HasAvx2() test before the call.
__attribute__((target("avx2"))) void FillRow32Avx2(uint32_t *dest, int32_t n, uint32_t value) {
    int32_t i = Lead(dest, n, 32);
    FillRow32Scalar(dest, i, value);
    const __m256i v = _mm256_set1_epi32(static_cast<int>(value));
    for (; i + 32 <= n; i += 32) {
        auto *d = reinterpret_cast<__m256i *>(dest + i);
        _mm256_store_si256(d, v);
        _mm256_store_si256(d + 1, v);
        _mm256_store_si256(d + 2, v);
        _mm256_store_si256(d + 3, v);
    }
    for (; i + 8 <= n; i += 8) _mm256_store_si256(reinterpret_cast<__m256i *>(dest + i), v);
    FillRow32Scalar(dest + i, n - i, value);
}

// Only the destination is brought to a boundary. The source may then sit at a different offset
// within its 16 bytes, which is why it is read with unaligned loads.
void CopyRow32Sse2(uint32_t *dest, const uint32_t *source, int32_t n) {
    int32_t i = Lead(dest, n, 16);
    std::memcpy(dest, source, static_cast<size_t>(i) * 4);
    for (; i + 16 <= n; i += 16) {
        auto *s = reinterpret_cast<const __m128i *>(source + i);
        auto *d = reinterpret_cast<__m128i *>(dest + i);
        __m128i a = _mm_loadu_si128(s), b = _mm_loadu_si128(s + 1), c = _mm_loadu_si128(s + 2),
                e = _mm_loadu_si128(s + 3);
        _mm_store_si128(d, a);
        _mm_store_si128(d + 1, b);
        _mm_store_si128(d + 2, c);
        _mm_store_si128(d + 3, e);
    }
    // Copies the 0 to 15 pixels that do not fill a block; there is no four-pixel loop here as in
    // the fill.
    std::memcpy(dest + i, source + i, static_cast<size_t>(n - i) * 4);
}

__attribute__((target("avx2"))) void CopyRow32Avx2(uint32_t *dest, const uint32_t *source, int32_t n) {
    int32_t i = Lead(dest, n, 32);
    std::memcpy(dest, source, static_cast<size_t>(i) * 4);
    for (; i + 32 <= n; i += 32) {
        auto *s = reinterpret_cast<const __m256i *>(source + i);
        auto *d = reinterpret_cast<__m256i *>(dest + i);
        __m256i a = _mm256_loadu_si256(s), b = _mm256_loadu_si256(s + 1), c = _mm256_loadu_si256(s + 2),
                e = _mm256_loadu_si256(s + 3);
        _mm256_store_si256(d, a);
        _mm256_store_si256(d + 1, b);
        _mm256_store_si256(d + 2, c);
        _mm256_store_si256(d + 3, e);
    }
    std::memcpy(dest + i, source + i, static_cast<size_t>(n - i) * 4);
}

bool HasAvx2() {
    // The processor is asked once, on the first call; later calls return the stored answer.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

#else

// On other processors the wide names remain callable and do the plain work, so callers need no
// conditional code.
void FillRow32Sse2(uint32_t *dest, int32_t n, uint32_t value) { FillRow32Scalar(dest, n, value); }
void FillRow32Avx2(uint32_t *dest, int32_t n, uint32_t value) { FillRow32Scalar(dest, n, value); }
void CopyRow32Sse2(uint32_t *dest, const uint32_t *source, int32_t n) {
    std::memcpy(dest, source, static_cast<size_t>(n) * 4);
}
void CopyRow32Avx2(uint32_t *dest, const uint32_t *source, int32_t n) {
    std::memcpy(dest, source, static_cast<size_t>(n) * 4);
}
bool HasAvx2() { return false; }

#endif

// Rows shorter than one step of the wide loops (small brushes, glyphs, the edges of shapes) are
// filled or copied at once: aligning them first costs more than the work itself.
constexpr int32_t kShortRow = 32;

void FillRow32(uint32_t *dest, int32_t n, uint32_t value) {
    // A zero or negative count also ends here. A row of exactly 32 pixels may still miss the
    // 32-pixel loop: with a lead of 7, the remaining 25 go as three vectors of 8 and one single
    // pixel.
    if (n < kShortRow) {
        FillRow32Scalar(dest, n, value);
        return;
    }
    if (HasAvx2())
        FillRow32Avx2(dest, n, value);
    else
        FillRow32Sse2(dest, n, value);
}

void CopyRow32(uint32_t *dest, const uint32_t *source, int32_t n) {
    if (n < kShortRow) {
        // A negative count cast to size_t would become an enormous length, so it must not reach
        // memcpy.
        if (n > 0) std::memcpy(dest, source, static_cast<size_t>(n) * 4);
        return;
    }
    if (HasAvx2())
        CopyRow32Avx2(dest, source, n);
    else
        CopyRow32Sse2(dest, source, n);
}

} // namespace gfxrow
