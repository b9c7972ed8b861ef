// Video frames (Y, Cb, Cr planes, chroma at half resolution, BT.601 limited range) to RGB pixels,
// at the frame's own size or resized by nearest-neighbour sampling.
#include "gfx/kernels/yuv.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/rectcheck.h"

#include <algorithm>
#include <cstdint>

namespace {

// The exact integer form of the BT.601 equations with rounding to nearest: each channel is
// floor(numerator / divisor). The numerators are shifted by a whole multiple of the divisor so that the
// division works on non-negative values (and compiles to a multiplication).
constexpr int32_t kRDiv = 1635200, kGDiv = 3287200, kBDiv = 817600;
// Each bias is just large enough for the lowest possible numerator. Red bottoms out at -363703744,
// about -222.4 divisors, so 223 lifts it above zero. The highest sums, green's near 1.99 billion,
// still fit in int32_t, which leaves little room for larger constants.
constexpr int32_t kRBias = 223, kGBias = 172, kBBias = 277;

struct chroma {
    int32_t r, g, b; // the chroma terms of the numerators, bias included
};

// Kept apart from luma, so that Convert has only one product per channel to add.
inline chroma ChromaTerms(int32_t cb, int32_t cr) {
    return {2609823 * cr - 363703744 + kRBias * kRDiv,
            -1287801 * cb - 2672387 * cr + 447306710 + kGBias * kGDiv,
            1649289 * cb - 225932192 + kBBias * kBDiv};
}

inline uint32_t Channel(int32_t numerator, uint32_t divisor, int32_t bias) {
    // The division is unsigned, so the numerator must already be non-negative; removing the bias
    // afterwards restores the sign. For y = 16 and cr = 128 red is 365467200 / 1635200 = 223 after
    // truncation, minus 223 gives 0; y = 235 gives 255. Inputs outside the nominal range are
    // clamped.
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(numerator) / divisor) - bias;
    return static_cast<uint32_t>(std::clamp(v, 0, 255));
}

struct rgb {
    uint32_t r, g, b;
};

inline rgb Convert(int32_t y, const chroma &c) {
    return {Channel(1904000 * y + c.r, kRDiv, kRBias), Channel(3827562 * y + c.g, kGDiv, kGBias),
            Channel(952000 * y + c.b, kBDiv, kBBias)};
}

// Stores pixel i of a row in format F.
template <uint32_t F>
inline void Put(uint8_t *row, int32_t i, rgb c) {
    // The branch is chosen at compile time and relies on the numbering of the formats: 4-byte ones
    // from PIXFMT_ARGB32 up, 3-byte ones from PIXFMT_RGB24 up to there, 2-byte ones below.
    if constexpr (F >= PIXFMT_ARGB32) {
        // The byte that carries no colour is left at 0 in all four layouts.
        uint32_t w = F == PIXFMT_ARGB32   ? (c.r << 16) | (c.g << 8) | c.b
                     : F == PIXFMT_BGRA32 ? (c.b << 24) | (c.g << 16) | (c.r << 8)
                     : F == PIXFMT_RGBA32 ? (c.r << 24) | (c.g << 16) | (c.b << 8)
                                          : (c.b << 16) | (c.g << 8) | c.r;
        reinterpret_cast<uint32_t *>(row)[i] = w;
    } else if constexpr (F >= PIXFMT_RGB24) {
        uint8_t *p = row + 3 * i;
        p[0] = static_cast<uint8_t>(F == PIXFMT_RGB24 ? c.r : c.b);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(F == PIXFMT_RGB24 ? c.b : c.r);
    } else {
        reinterpret_cast<uint16_t *>(row)[i] =
            static_cast<uint16_t>(ConvertColorToPixel((c.r << 16) | (c.g << 8) | c.b, F, 0));
    }
}

struct frame {
    const uint8_t *y, *cb, *cr;
    int32_t py, pcb, pcr;
};

template <uint32_t F>
void ConvertSameSize(const yuvframeinfo *f, const frame &fr) {
    const int64_t rowbytes = static_cast<int64_t>(f->destrowlength) * GetPixelFormatBytes(F);
    for (int32_t j = 0; j < f->sourceheight; j++) {
        const uint8_t *ly = fr.y + static_cast<int64_t>(j) * fr.py;
        // Two rows share one chroma row, and two columns one chroma sample. An odd size rounds up:
        // a frame five rows high reads chroma rows 0, 0, 1, 1 and 2.
        const uint8_t *lcb = fr.cb + static_cast<int64_t>(j >> 1) * fr.pcb;
        const uint8_t *lcr = fr.cr + static_cast<int64_t>(j >> 1) * fr.pcr;
        uint8_t *row = f->destination + j * rowbytes;
        for (int32_t i = 0; i < f->sourcewidth; i++) {
            chroma c = ChromaTerms(lcb[i >> 1], lcr[i >> 1]);
            Put<F>(row, i, Convert(ly[i], c));
        }
    }
}

template <uint32_t F>
void ConvertScaled(const yuvframeinfo *f, const frame &fr) {
    const int64_t rowbytes = static_cast<int64_t>(f->destrowlength) * GetPixelFormatBytes(F);
    // The column step in 16.16 fixed point: going from 640 to 320 columns gives 2.0 * 65536 =
    // 131072, so every second column is read.
    const auto xstep = static_cast<uint32_t>(static_cast<float>(f->sourcewidth) /
                                             static_cast<float>(f->destwidth) * 65536.0f);
    const float ystep = static_cast<float>(f->sourceheight) / static_cast<float>(f->destheight);
    // Single-precision rounding may carry the last position past the frame: such reads stay on its
    // last column and row.
    const uint32_t lastcol = static_cast<uint32_t>(f->sourcewidth - 1);
    // Tests the last column's position once per frame, in 64 bits so the product cannot wrap; the
    // inner loop then clamps only when some position would overrun.
    const bool clampx = ((static_cast<uint64_t>(f->destwidth) - 1) * xstep >> 16) > lastcol;
    float yacc = 0.0f;
    for (int32_t j = 0; j < f->destheight; j++) {
        // Truncating the accumulator picks the source row: two rows stretched to four step by 0.5
        // and read 0, 0, 1, 1.
        const int32_t sy = std::min(static_cast<int32_t>(yacc), f->sourceheight - 1);
        yacc += ystep;
        const uint8_t *ly = fr.y + static_cast<int64_t>(sy) * fr.py;
        const uint8_t *lcb = fr.cb + static_cast<int64_t>(sy >> 1) * fr.pcb;
        const uint8_t *lcr = fr.cr + static_cast<int64_t>(sy >> 1) * fr.pcr;
        uint8_t *row = f->destination + j * rowbytes;
        uint32_t pos = 0;
        for (int32_t i = 0; i < f->destwidth; i++, pos += xstep) {
            uint32_t x = clampx ? std::min(pos >> 16, lastcol) : pos >> 16;
            // Chroma follows the source column x, not the destination column i, so it stays
            // aligned with its luma.
            Put<F>(row, i, Convert(ly[x], ChromaTerms(lcb[x >> 1], lcr[x >> 1])));
        }
    }
}

// A function template cannot be passed as a template template argument, so these two structs wrap
// the converters for Dispatch.
template <uint32_t F>
struct samesize {
    static void Run(const yuvframeinfo *f, const frame &fr) { ConvertSameSize<F>(f, fr); }
};
template <uint32_t F>
struct scaled {
    static void Run(const yuvframeinfo *f, const frame &fr) { ConvertScaled<F>(f, fr); }
};

// Turns the run-time format into a template argument, so the pixel loops carry no format test.
// Each case label must equal its template argument. An unknown format, or a pixel size that
// disagrees with it, writes nothing.
template <template <uint32_t> class K>
void Dispatch(const yuvframeinfo *f) {
    if (f->bytesperpixel != GetPixelFormatBytes(f->pixelformat)) return;
    const frame fr{f->planes[0], f->planes[1], f->planes[2], f->pitches[0], f->pitches[1], f->pitches[2]};
    switch (f->pixelformat) {
    case 0: K<0>::Run(f, fr); break;
    case 1: K<1>::Run(f, fr); break;
    case 2: K<2>::Run(f, fr); break;
    case 3: K<3>::Run(f, fr); break;
    case 4: K<4>::Run(f, fr); break;
    case 5: K<5>::Run(f, fr); break;
    case 6: K<6>::Run(f, fr); break;
    case 7: K<7>::Run(f, fr); break;
    case 8: K<8>::Run(f, fr); break;
    case 9: K<9>::Run(f, fr); break;
    case 10: K<10>::Run(f, fr); break;
    case 11: K<11>::Run(f, fr); break;
    case 12: K<12>::Run(f, fr); break;
    case 13: K<13>::Run(f, fr); break;
    default: break;
    }
}

} // namespace

void ConvertYUVToRGB(const yuvframeinfo *f) {
    if (f->sourcewidth < 1 || f->sourceheight < 1) return;
    KS_GFX_CHECK_PIXELS(f->destination, 0, 0, f->sourcewidth, f->sourceheight, f->destrowlength,
                        GetPixelFormatBytes(f->pixelformat));
    Dispatch<samesize>(f);
}

void ConvertYUVToRGBScaled(const yuvframeinfo *f) {
    // The destination sizes are divisors in ConvertScaled, so zero has to be stopped here.
    if (f->sourcewidth < 1 || f->sourceheight < 1 || f->destwidth < 1 || f->destheight < 1) return;
    KS_GFX_CHECK_PIXELS(f->destination, 0, 0, f->destwidth, f->destheight, f->destrowlength,
                        GetPixelFormatBytes(f->pixelformat));
    Dispatch<scaled>(f);
}
