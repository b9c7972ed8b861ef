// The pixel access and arithmetic every image-effect kernel shares. A kernel is written once as a
// template over an accessor: the 4-byte accessors bring a word of formats 10-13 into R, G, B bytes
// and write computed bytes back with the fourth byte 0; the 2-byte accessor expands RGB565 channels
// to 8 bits (low bits 0) and packs results by truncation, converting other 2-byte formats through
// RGB565. So a 2-byte kernel is the 4-byte arithmetic with another accessor.
#pragma once

#include "gfx/kernels/pixelformat.h"

#include <cstdint>

namespace fxpixel {

struct rgb {
    int32_t r, g, b;
};

// byte(x): below 0 gives 0, otherwise the integer part of min(x, 255). NaN gives 255, never
// undefined behaviour.
inline int32_t ClampByte(double x) { return x < 0 ? 0 : int32_t(x < 255.0 ? x : 255.0); }

// Luminance in double precision, summed in this order.
inline double Luminance(int32_t r, int32_t g, int32_t b) { return (r * 0.299 + g * 0.587) + b * 0.114; }
inline double Luminance(rgb c) { return Luminance(c.r, c.g, c.b); }

// 4-byte pixels of one format; any code other than 11-13 is read as format 10.
template <uint32_t Format>
struct access32 {
    using word = uint32_t;
    static constexpr int32_t bytes = 4;
    static constexpr rgb top{255, 255, 255}; // every channel bit set
    // The byte offsets of red, green and blue within the little-endian word (the other byte is alpha).
    static constexpr int32_t rbyte = Format == PIXFMT_BGRA32   ? 1
                                     : Format == PIXFMT_RGBA32 ? 3
                                     : Format == PIXFMT_ABGR32 ? 0
                                                               : 2;
    static constexpr int32_t gbyte = Format == PIXFMT_BGRA32 ? 2 : Format == PIXFMT_RGBA32 ? 2 : 1;
    static constexpr int32_t bbyte = Format == PIXFMT_BGRA32   ? 3
                                     : Format == PIXFMT_RGBA32 ? 1
                                     : Format == PIXFMT_ABGR32 ? 2
                                                               : 0;
    static rgb Read(uint32_t w) {
        uint32_t v;
        if constexpr (Format == PIXFMT_BGRA32)
            v = (w >> 24) | ((w >> 8) & 0xFF00) | ((w << 8) & 0xFF0000);
        else if constexpr (Format == PIXFMT_RGBA32)
            v = w >> 8;
        else if constexpr (Format == PIXFMT_ABGR32)
            v = ((w >> 16) & 0xFF) | (w & 0xFF00) | ((w << 16) & 0xFF0000);
        else
            v = w;
        return {int32_t((v >> 16) & 0xFF), int32_t((v >> 8) & 0xFF), int32_t(v & 0xFF)};
    }
    // Channels must be bytes (0-255).
    static uint32_t Write(rgb c) {
        const auto r = uint32_t(c.r), g = uint32_t(c.g), b = uint32_t(c.b);
        if constexpr (Format == PIXFMT_BGRA32)
            return b << 24 | g << 16 | r << 8;
        else if constexpr (Format == PIXFMT_RGBA32)
            return (r << 16 | g << 8 | b) << 8;
        else if constexpr (Format == PIXFMT_ABGR32)
            return b << 16 | g << 8 | r;
        else
            return r << 16 | g << 8 | b;
    }
};

// 2-byte pixels: RGB565 itself, or another 2-byte format converted through it.
template <bool Native565>
struct access16 {
    using word = uint16_t;
    static constexpr int32_t bytes = 2;
    static constexpr rgb top{0xF8, 0xFC, 0xF8}; // every channel bit set, expanded
    uint32_t format;
    static rgb Expand(uint32_t v) {
        return {int32_t((v >> 8) & 0xF8), int32_t((v >> 3) & 0xFC), int32_t((v & 0x1F) << 3)};
    }
    static uint32_t Pack(rgb c) {
        return (uint32_t(c.r & 0xF8) << 8) | (uint32_t(c.g & 0xFC) << 3) | (uint32_t(c.b & 0xF8) >> 3);
    }
    rgb Read(uint16_t w) const { return Expand(Native565 ? w : ConvertPixel16ToRGB565(format, w)); }
    uint16_t Write(rgb c) const {
        return uint16_t(Native565 ? Pack(c) : ConvertRGB565ToPixel16(format, Pack(c)));
    }
};

// Calls f with the accessor of a 4-byte format.
template <typename F>
void With32(uint32_t format, F &&f) {
    switch (format) {
    case PIXFMT_BGRA32: f(access32<PIXFMT_BGRA32>{}); break;
    case PIXFMT_RGBA32: f(access32<PIXFMT_RGBA32>{}); break;
    case PIXFMT_ABGR32: f(access32<PIXFMT_ABGR32>{}); break;
    default: f(access32<PIXFMT_ARGB32>{}); break;
    }
}

// Calls f with the accessor of a 2-byte format.
template <typename F>
void With16(uint32_t format, F &&f) {
    if (format == PIXFMT_RGB16)
        f(access16<true>{format});
    else
        f(access16<false>{format});
}

// Calls f with the accessor for the bytes per pixel; false (nothing called) for other sizes.
template <typename F>
bool WithAccess(int32_t bytesperpixel, uint32_t format, F &&f) {
    if (bytesperpixel == 4)
        With32(format, f);
    else if (bytesperpixel == 2)
        With16(format, f);
    else
        return false;
    return true;
}

template <typename A>
typename A::word *Row(uint8_t *pixels, int32_t y, int32_t rowlength) {
    return reinterpret_cast<typename A::word *>(pixels) + int64_t(y) * rowlength;
}

// Rewrites every pixel of the rectangle with op(rgb) -> rgb (channels must come back as bytes).
template <typename A, typename Op>
void MapPixels(A a, uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, Op &&op) {
    if (width < 1 || height < 1) return;
    for (int32_t y = 0; y < height; y++) {
        typename A::word *row = Row<A>(pixels, y, rowlength);
        for (int32_t x = 0; x < width; x++) row[x] = a.Write(op(a.Read(row[x])));
    }
}

} // namespace fxpixel
