// Colour arithmetic shared by the pen mappers (remap.cpp, quantize.cpp): channels of a colour, the
// blend towards a colour and the clamped error of Floyd-Steinberg diffusion. Internal to src/gfx.
#pragma once

#include <cstdint>

namespace gfxpen {

struct rgb {
    int32_t c[3];
};

inline rgb ColourOf(uint32_t colour) {
    return {{int32_t((colour >> 16) & 0xFF), int32_t((colour >> 8) & 0xFF), int32_t(colour & 0xFF)}};
}

// d + floor((c - d) * k / 256) per channel.
inline rgb Mix(const rgb &d, const rgb &c, int32_t k) {
    rgb out;
    for (int n = 0; n < 3; n++) out.c[n] = d.c[n] + (((c.c[n] - d.c[n]) * k) >> 8);
    return out;
}

// The clamped error added to a pixel: small errors pass, larger ones are halved, then capped at 32,
// so that flat areas do not streak.
inline int32_t LimitError(int32_t e) {
    const int32_t a = e < 0 ? -e : e, s = e < 0 ? -1 : 1;
    if (a < 16) return e;
    return s * (a < 48 ? 16 + (a - 16) / 2 : 32);
}

} // namespace gfxpen
