// Grey, inversion, colour replacement, translucent fills and mixing over the shared pixel access.
#include "gfx/effects/colorpixels.h"

#include "gfx/effects/effectpixels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KS_FX_SSE2 1
#define KS_FX_X86  1
#endif

using namespace fxpixel;

namespace {

// One body serves both pixel sizes: MapPixels hands the lambda the channels of a pixel and stores
// what it returns, so only the accessor decides the layout. The vector path below must give the
// same bytes as this one.
template <typename A>
void GrayPixels(A a, uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, int threshold) {
    MapPixels(a, pixels, width, height, rowlength, [threshold](rgb c) {
        int32_t v = int32_t(Luminance(c));
        // The test sees the truncated luminance, so 128.9 counts as 128 and turns black, while
        // 129.0 turns white.
        if (threshold) v = v < 129 ? 0 : 255;
        return rgb{v, v, v};
    });
}

#ifdef KS_FX_X86
const bool g_haveAvx2 = __builtin_cpu_supports("avx2"); // written once at start-up, then read only

// The truncated luminance of four lanes (the low or high half) of channel vectors.
__attribute__((target("avx2"))) inline __m128i Luminance4(__m256i r, __m256i g, __m256i b, int high) {
    // Four 32-bit lanes widen to four doubles, which fill a 256-bit register, so eight pixels need
    // one call for the low half and one for the high half.
    const __m128i r4 = high ? _mm256_extracti128_si256(r, 1) : _mm256_castsi256_si128(r);
    const __m128i g4 = high ? _mm256_extracti128_si256(g, 1) : _mm256_castsi256_si128(g);
    const __m128i b4 = high ? _mm256_extracti128_si256(b, 1) : _mm256_castsi256_si128(b);
    // Red and green are added first and blue last. Floating-point addition depends on its order,
    // and another grouping could move a sum across an integer and change the truncated grey.
    const __m256d sum =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(r4), _mm256_set1_pd(0.299)),
                                    _mm256_mul_pd(_mm256_cvtepi32_pd(g4), _mm256_set1_pd(0.587))),
                      _mm256_mul_pd(_mm256_cvtepi32_pd(b4), _mm256_set1_pd(0.114)));
    return _mm256_cvttpd_epi32(sum);
}

// Eight 4-byte pixels at a time: the channels as doubles, the luminance summed in the same order as
// the plain definition, truncated, and written to the three channel bytes with the fourth byte 0.
template <typename A>
__attribute__((target("avx2"))) void GrayPixelsAvx2(uint8_t *pixels, int32_t width, int32_t height,
                                                    int32_t rowlength, int threshold) {
    // Holds a 1 at the bottom of each channel byte, so one multiplication copies the grey into all
    // three. Pure red gives trunc(76.245) = 76 = 0x4C, and 0x4C * 0x010101 = 0x4C4C4C. A grey is
    // at most 255, so no product carries into the next byte, and the fourth stays 0.
    const __m256i byte = _mm256_set1_epi32(0xFF),
                  spread = _mm256_set1_epi32(1 << (8 * A::rbyte) | 1 << (8 * A::gbyte) | 1 << (8 * A::bbyte));
    // The vector comparison is a strict greater-than, so 128 here matches the plain loop's "below
    // 129 is black".
    const __m256i cut = _mm256_set1_epi32(128);
    for (int32_t y = 0; y < height; y++) {
        uint32_t *row = Row<A>(pixels, y, rowlength);
        int32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + x));
            const __m256i r = _mm256_and_si256(_mm256_srli_epi32(w, 8 * A::rbyte), byte);
            const __m256i g = _mm256_and_si256(_mm256_srli_epi32(w, 8 * A::gbyte), byte);
            const __m256i b = _mm256_and_si256(_mm256_srli_epi32(w, 8 * A::bbyte), byte);
            __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(Luminance4(r, g, b, 0)),
                                                Luminance4(r, g, b, 1), 1);
            if (threshold) v = _mm256_and_si256(_mm256_cmpgt_epi32(v, cut), byte);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + x), _mm256_mullo_epi32(v, spread));
        }
        // The last 0 to 7 pixels of the row go through the plain loop as a picture one row high.
        // The threshold must be passed on, or the right edge would differ from the rest.
        GrayPixels(A{}, reinterpret_cast<uint8_t *>(row + x), width - x, 1, rowlength, threshold);
    }
}
#endif

// Complements n bytes: two 16-byte vectors per step, then the rest one byte at a time.
void InvertBytes(uint8_t *p, int64_t n) {
    int64_t i = 0;
#ifdef KS_FX_SSE2
    const __m128i ones = _mm_set1_epi32(-1);
    // The bound keeps both vectors inside the n bytes: for n = 70 two steps cover 64 bytes and the
    // loop below does the last 6. The loads and stores are unaligned, so p may start at any
    // address.
    for (; i + 32 <= n; i += 32) {
        auto *v = reinterpret_cast<__m128i *>(p + i);
        const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1);
        _mm_storeu_si128(v, _mm_xor_si128(a, ones));
        _mm_storeu_si128(v + 1, _mm_xor_si128(b, ones));
    }
#endif
    for (; i < n; i++) p[i] = uint8_t(~p[i]);
}

// Goes row by row because rowlength, counted in pixels, may exceed width; the pixels between the
// two stay unchanged.
void InvertRows(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, int32_t bytes) {
    if (width < 1 || height < 1) return;
    for (int32_t y = 0; y < height; y++)
        InvertBytes(pixels + int64_t(y) * rowlength * bytes, int64_t(width) * bytes);
}

template <typename A>
void BlendFill(A a, const blendfillinfo *f, rgb colour) {
    if (f->width < 1 || f->height < 1) return;
    const int32_t k = f->opacity;
    // The shift rounds toward minus infinity, so darkening and brightening are not symmetric: with
    // k = 1, d = 1 and c = 0 give 1 + (-1 >> 8) = 0, but d = 0 and c = 1 stay at 0.
    auto blend = [k](int32_t d, int32_t c) { return d + (((c - d) * k) >> 8); };
    // Moves to the rectangle's first pixel; the rows are then stepped with the whole bitmap's
    // rowlength.
    uint8_t *first = reinterpret_cast<uint8_t *>(Row<A>(f->pixels, f->y, f->rowlength) + f->x);
    MapPixels(a, first, f->width, f->height, f->rowlength, [&](rgb d) {
        return rgb{blend(d.r, colour.r), blend(d.g, colour.g), blend(d.b, colour.b)};
    });
}

// The source colour of one element; false for a transparent pen.
template <typename A>
struct mixsource {
    A a;
    const mixinfo *m;
    // Filled by Init only for a pen source with a palette, so that each entry is converted once
    // per call and not once per pixel.
    rgb palette[256];
    void Init(bool pens16) {
        if (m->sourcebytesperpixel != 1 || !m->palette) return;
        for (int32_t i = 0; i < 256; i++) {
            const uint32_t c = m->palette[i] & 0xFFFFFF;
            // For 2-byte targets the palette colour passes through a 16-bit word first, so it has
            // the same reduced precision as a stored pixel before it is mixed.
            palette[i] = pens16 ? access16<true>::Expand(ConvertColorToPixel(c, PIXFMT_RGB16, 0))
                                : access32<PIXFMT_ARGB32>::Read(c);
        }
    }
    bool Get(const uint8_t *row, int32_t x, rgb *out) const {
        if (m->sourcebytesperpixel == 1) {
            const uint8_t pen = row[x];
            // A pen is 0 to 255, so a transparentpen of -1 matches none. Without a palette every
            // pen counts as transparent and the target stays unchanged.
            if (int32_t(pen) == m->transparentpen || !m->palette) return false;
            *out = palette[pen];
            return true;
        }
        *out = a.Read(reinterpret_cast<const typename A::word *>(row)[x]);
        return true;
    }
};

template <typename A>
void Mix(A a, const mixinfo *m, bool pens16) {
    if (m->width < 1 || m->height < 1) return;
    // Get reads any source that is not pens as words of type A, so another element size must be
    // turned away here.
    if (m->sourcebytesperpixel != 1 && m->sourcebytesperpixel != A::bytes) return;
    mixsource<A> source{a, m, {}};
    source.Init(pens16);
    // Weight of the destination. Level 255 gives t = 0 and exactly the source. Level 0 gives 255,
    // not 256, so d = 200 over s = 100 becomes 100 + (25500 >> 8) = 199; a caller that wants no
    // change at level 0 must skip the call.
    const int32_t t = 255 - m->level;
    auto mix = [t](int32_t s, int32_t d) { return s + (((d - s) * t) >> 8); };
    // Already points at the mask row of source row sourcey, so sourcey is not added again;
    // columns, however, count from the source's left edge.
    const uint8_t *maskrow = m->mask;
    for (int32_t r = 0; r < m->height; r++) {
        const uint8_t *srow =
            m->source + (int64_t(m->sourcey) + r) * m->sourcerowlength * m->sourcebytesperpixel;
        typename A::word *drow = Row<A>(m->destination, m->desty + r, m->destrowlength) + m->destx;
        for (int32_t x = 0; x < m->width; x++) {
            const int32_t sx = m->sourcex + x;
            // The highest bit is the leftmost pixel: sx = 10 tests byte 1 with 0x80 >> 2 = 0x20.
            if (maskrow && !(maskrow[sx >> 3] & (0x80 >> (sx & 7)))) continue;
            rgb s;
            if (!source.Get(srow, sx, &s)) continue;
            const rgb d = a.Read(drow[x]);
            drow[x] = a.Write({mix(s.r, d.r), mix(s.g, d.g), mix(s.b, d.b)});
        }
        if (maskrow) maskrow += m->maskbytesperrow;
    }
}

template <typename Word>
void Replace(int32_t width, int32_t height, const uint32_t *pairs, uint8_t *pixels, int32_t rowlength,
             uint32_t comparemask) {
    if (width < 1 || height < 1 || !pairs) return;
    for (int32_t y = 0; y < height; y++) {
        Word *row = reinterpret_cast<Word *>(pixels) + int64_t(y) * rowlength;
        for (int32_t x = 0; x < width; x++) {
            uint32_t current = row[x];
            // The end mark is compared as a full 32-bit value, so a 16-bit list can still replace
            // 0xFFFF when it is given as 0x0000FFFF.
            for (const uint32_t *p = pairs; p[0] != 0xFFFFFFFFu; p += 2) {
                // Only the pixel is masked, so a from with bits outside comparemask never matches.
                if (Word(current & comparemask) == Word(p[0])) {
                    // Keeps the replacement for the following pairs: with A to B followed by B to
                    // C, a pixel A ends as C. The whole word is replaced, including bits the mask
                    // ignored.
                    current = Word(p[1]);
                    row[x] = Word(current);
                }
            }
        }
    }
}

} // namespace

void ConvertPixelsToGray32(uint8_t *pixels, int32_t width, int32_t height, uint32_t pixelformat,
                           int32_t rowlength, int threshold) {
#ifdef KS_FX_X86
    if (g_haveAvx2 && width > 0)
        return With32(pixelformat, [&](auto a) {
            GrayPixelsAvx2<decltype(a)>(pixels, width, height, rowlength, threshold);
        });
#endif
    ConvertPixelsToGray32Scalar(pixels, width, height, pixelformat, rowlength, threshold);
}

void ConvertPixelsToGray32Scalar(uint8_t *pixels, int32_t width, int32_t height, uint32_t pixelformat,
                                 int32_t rowlength, int threshold) {
    With32(pixelformat, [&](auto a) { GrayPixels(a, pixels, width, height, rowlength, threshold); });
}

void ConvertPixelsToGray16(uint8_t *pixels, int32_t width, int32_t height, uint32_t pixelformat,
                           int32_t rowlength, int threshold) {
    With16(pixelformat, [&](auto a) { GrayPixels(a, pixels, width, height, rowlength, threshold); });
}

void InvertPixels32(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength) {
    // No pixel format is needed, since a complement is the same for every channel order; the
    // fourth byte is flipped too.
    InvertRows(pixels, width, height, rowlength, 4);
}

void InvertPixels16(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength) {
    InvertRows(pixels, width, height, rowlength, 2);
}

void InvertPixelsScalar(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, int32_t bytes) {
    if (width < 1 || height < 1) return;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            uint8_t *p = pixels + (int64_t(y) * rowlength + x) * bytes;
            // Any size other than 4 is handled as 2-byte words.
            if (bytes == 4)
                *reinterpret_cast<uint32_t *>(p) = ~*reinterpret_cast<uint32_t *>(p);
            else
                *reinterpret_cast<uint16_t *>(p) = uint16_t(~*reinterpret_cast<uint16_t *>(p));
        }
}

void InvertPlaneBytes(uint8_t *plane, int32_t rows, int32_t bytesperrow) {
    if (rows < 1 || bytesperrow < 1) return;
    // The plane is one unbroken run of bytes, so a single call covers it; the product is taken in
    // 64 bits.
    InvertBytes(plane, int64_t(rows) * bytesperrow);
}

void ReplacePixelColors32(int32_t width, int32_t height, const uint32_t *pairs, uint8_t *pixels,
                          int32_t rowlength, uint32_t comparemask) {
    Replace<uint32_t>(width, height, pairs, pixels, rowlength, comparemask);
}

void ReplacePixelColors16(int32_t width, int32_t height, const uint32_t *pairs, uint8_t *pixels,
                          int32_t rowlength) {
    Replace<uint16_t>(width, height, pairs, pixels, rowlength, 0xFFFF);
}

void BlendFillPixels32(const blendfillinfo *fill) {
    // The colour is always read as 0xRRGGBB, whatever the order of the target's channels; the
    // accessor a applies that order when it writes.
    With32(uint32_t(fill->pixelformat),
           [&](auto a) { BlendFill(a, fill, access32<PIXFMT_ARGB32>::Read(fill->colour & 0xFFFFFF)); });
}

void BlendFillPixels16(const blendfillinfo *fill) {
    With16(uint32_t(fill->pixelformat),
           [&](auto a) { BlendFill(a, fill, access16<true>::Expand(fill->colour & 0xFFFF)); });
}

void MixPixels32(const mixinfo *mix) {
    With32(uint32_t(mix->pixelformat), [&](auto a) { Mix(a, mix, false); });
}

void MixPixels16(const mixinfo *mix) {
    With16(uint32_t(mix->pixelformat), [&](auto a) { Mix(a, mix, true); });
}
