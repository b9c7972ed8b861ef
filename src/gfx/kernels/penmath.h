// Colour arithmetic shared by the pen mappers (gfx/remap.cpp, quantizepixels.cpp): channels of a
// colour, the blend towards a colour and Floyd-Steinberg error diffusion with its clamped error.
// Internal to src/gfx.
#pragma once

#include <algorithm>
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

// Floyd-Steinberg error diffusion along one row of width pixels. The caller's buffer holds 3 * (width
// + 2) errors in sixteenths: before the row, slot i + 1 holds what reaches pixel i from the row above;
// after it, slot i holds what reaches pixel i of the next row. 7/16 of each pixel's error goes to the
// right, 3, 5 and 1/16 into the next row.
// limits, when given, is the table of LimitError for -255..255 (pointing at the entry of 0).
template <typename T>
class errorrow {
public:
    explicit errorrow(T *errors, const int16_t *limits = nullptr) : errors_(errors), limits_(limits) {}

    // The colour of pixel i with the error that reaches it.
    rgb Apply(const rgb &colour, int32_t i) {
        rgb v;
        for (int n = 0; n < 3; n++) {
            const int32_t e = (cur_[n] + errors_[3 * (i + 1) + n] + 8) >> 4;
            cur_[n] = limits_ ? limits_[std::clamp(e, -255, 255)] : LimitError(e);
            v.c[n] = std::clamp(colour.c[n] + cur_[n], 0, 255);
        }
        return v;
    }

    // Passes on the error of pixel i: the colour it wanted against the pen's colour.
    void Spread(const rgb &wanted, const rgb &chosen, int32_t i) {
        for (int n = 0; n < 3; n++) {
            const int32_t err = wanted.c[n] - chosen.c[n];
            errors_[3 * i + n] = T(belowprev_[n] + 3 * err);
            belowprev_[n] = below_[n] + 5 * err;
            below_[n] = err;
            cur_[n] = 7 * err;
        }
    }

    // Pixel i is not mapped: nothing from it reaches the next row.
    void Skip(int32_t i) {
        std::fill_n(errors_ + 3 * i, 3, T(0));
        errors_[3 * (i + 1)] = 0;
    }

    // After the last pixel: what reaches the next row's last pixel.
    void End(int32_t width) {
        for (int n = 0; n < 3; n++) errors_[3 * width + n] = T(belowprev_[n]);
    }

private:
    T *errors_;
    const int16_t *limits_;
    int32_t cur_[3] = {}, below_[3] = {}, belowprev_[3] = {};
};

} // namespace gfxpen
