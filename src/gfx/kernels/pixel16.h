// Channel access of 2-byte pixels for the kernels that compute on colours: every 2-byte format is
// worked on as RGB565 with channels widened to 8 bits by shifting (low bits 0).
#pragma once

#include "gfx/kernels/pixelformat.h"

#include <cstdint>

namespace gfxpixel16 {

struct rgb8 {
    int32_t r, g, b;
};

inline rgb8 Unpack(uint32_t format, uint32_t pixel) {
    uint32_t v = format == PIXFMT_RGB16 ? pixel & 0xFFFF : ConvertPixel16ToRGB565(format, pixel);
    return {static_cast<int32_t>((v >> 11) << 3), static_cast<int32_t>(((v >> 5) & 63) << 2),
            static_cast<int32_t>((v & 31) << 3)};
}

inline uint16_t Pack(uint32_t format, rgb8 c) {
    uint32_t v = (static_cast<uint32_t>(c.r >> 3) << 11) | (static_cast<uint32_t>(c.g >> 2) << 5) |
                 static_cast<uint32_t>(c.b >> 3);
    return static_cast<uint16_t>(format == PIXFMT_RGB16 ? v : ConvertRGB565ToPixel16(format, v));
}

// d + floor((s - d) k / 256) per channel.
inline int32_t BlendChannel(int32_t d, int32_t s, int32_t k) { return d + (((s - d) * k) >> 8); }

inline uint16_t Blend(uint32_t format, uint32_t d, uint32_t s, int32_t k) {
    rgb8 dc = Unpack(format, d), sc = Unpack(format, s);
    return Pack(format,
                {BlendChannel(dc.r, sc.r, k), BlendChannel(dc.g, sc.g, k), BlendChannel(dc.b, sc.b, k)});
}

} // namespace gfxpixel16
