// Solarize, gamma, contrast and modulate: drivers, kernels and the colour-space arithmetic.
#include "gfx/effects/tone.h"

#include "core/services.h"
#include "gfx/effects/effectmemory.h"
#include "gfx/effects/effectpixels.h"

#include <cmath>

using namespace fxpixel;

namespace {

constexpr double kInv255 = 0.00392156862745098;

template <typename A>
void Solarize(A a, uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, int32_t threshold) {
    MapPixels(a, pixels, width, height, rowlength, [threshold](rgb c) {
        auto flip = [threshold](int32_t v, int32_t top) { return v > threshold ? top - v : v; };
        return rgb{flip(c.r, A::top.r), flip(c.g, A::top.g), flip(c.b, A::top.b)};
    });
}

template <typename A>
void Gamma(A a, const gammainfo *g) {
    const uint32_t f = g->channels;
    MapPixels(a, g->pixels, g->width, g->height, g->rowlength, [g, f](rgb c) {
        return rgb{f & GAMMA_RED ? g->red[c.r] : c.r, f & GAMMA_GREEN ? g->green[c.g] : c.g,
                   f & GAMMA_BLUE ? g->blue[c.b] : c.b};
    });
}

template <typename A>
void Contrast(A a, uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, int32_t sign) {
    MapPixels(a, pixels, width, height, rowlength, [sign](rgb c) {
        uint8_t r = uint8_t(c.r), g = uint8_t(c.g), b = uint8_t(c.b);
        AdjustContrastRGB(sign, &r, &g, &b);
        return rgb{r, g, b};
    });
}

template <typename A>
void Modulate(A a, const modulateinfo *m) {
    const double l = m->lightness, s = m->saturation, h = m->hue;
    MapPixels(a, m->pixels, m->width, m->height, m->rowlength, [l, s, h](rgb c) {
        uint8_t r = uint8_t(c.r), g = uint8_t(c.g), b = uint8_t(c.b);
        ModulateRGB(h, s, l, &r, &g, &b);
        return rgb{r, g, b};
    });
}

// One HSL channel of hue position x.
double HueChannel(double m1, double m2, double x) {
    if (x < 0)
        x += 1;
    else if (x > 1)
        x -= 1;
    if (6 * x < 1) return m1 + (m2 - m1) * 6 * x;
    if (2 * x < 1) return m2;
    if (3 * x < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - x) * 6;
    return m1;
}

} // namespace

int SolarizeBitmap(bitmapinfo *bitmap, int32_t width, int32_t height, int32_t threshold) {
    threshold = std::clamp(threshold, 0, 255);
    return RunEffectKernel(
        bitmap, nullptr, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
            WithAccess(int32_t(l.bytesperpixel), l.pixelformat,
                       [&](auto a) { Solarize(a, l.pixels, w, h, int32_t(l.rowlength), threshold); });
        });
}

void SolarizePixels32(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, uint32_t pixelformat,
                      int32_t threshold) {
    With32(pixelformat, [&](auto a) { Solarize(a, pixels, width, height, rowlength, threshold); });
}

void SolarizePixels16(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, uint32_t pixelformat,
                      int32_t threshold) {
    With16(pixelformat, [&](auto a) { Solarize(a, pixels, width, height, rowlength, threshold); });
}

uint32_t MakeGammaTables(const double gamma[3], uint8_t tables[3][256], const uint8_t *chosen[3]) {
    uint32_t flags = 0;
    for (int32_t c = 0; c < 3; c++) {
        chosen[c] = nullptr;
        if (gamma[c] == 1.0) continue;
        flags |= 1u << c;
        for (int32_t e = 0; e < c && !chosen[c]; e++)
            if (chosen[e] && gamma[e] == gamma[c]) chosen[c] = chosen[e];
        if (chosen[c]) continue;
        for (int32_t i = 0; i < 256; i++) {
            if (gamma[c] == 0) {
                tables[c][i] = 0;
                continue;
            }
            const double v = std::pow(i / 255.0, 1.0 / gamma[c]) * 255.0;
            tables[c][i] = v < 0 ? 0 : v > 255 ? 255 : uint8_t(v + 0.5);
        }
        chosen[c] = tables[c];
    }
    return flags;
}

int ApplyGammaToBitmap(bitmapinfo *bitmap, int32_t width, int32_t height, double red, double green,
                       double blue) {
    if (!std::isfinite(red) || !std::isfinite(green) || !std::isfinite(blue)) return ERR_WRONGUSAGE;
    const double gamma[3] = {std::max(red, 0.0), std::max(green, 0.0), std::max(blue, 0.0)};
    uint8_t tables[3][256];
    const uint8_t *chosen[3];
    const uint32_t flags = MakeGammaTables(gamma, tables, chosen);
    if (!flags) return 0;
    return RunEffectKernel(
        bitmap, nullptr, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
            const gammainfo g{
                l.pixels,  w,         h,    int32_t(l.rowlength), int32_t(l.pixelformat), chosen[0],
                chosen[1], chosen[2], flags};
            WithAccess(int32_t(l.bytesperpixel), l.pixelformat, [&](auto a) { Gamma(a, &g); });
        });
}

void ApplyGammaPixels32(const gammainfo *gamma) {
    With32(uint32_t(gamma->pixelformat), [&](auto a) { Gamma(a, gamma); });
}

void ApplyGammaPixels16(const gammainfo *gamma) {
    With16(uint32_t(gamma->pixelformat), [&](auto a) { Gamma(a, gamma); });
}

int AdjustBitmapContrast(bitmapinfo *bitmap, int32_t width, int32_t height, int sharpen, int32_t repeat,
                         const bitmaplockinfo *lock) {
    const int32_t sign = sharpen ? 1 : -1;
    return RunEffectKernel(bitmap, lock, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
        for (int32_t i = 0; i < repeat; i++)
            WithAccess(int32_t(l.bytesperpixel), l.pixelformat,
                       [&](auto a) { Contrast(a, l.pixels, w, h, int32_t(l.rowlength), sign); });
    });
}

void AdjustContrastPixels32(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength,
                            uint32_t pixelformat, int32_t sign) {
    With32(pixelformat, [&](auto a) { Contrast(a, pixels, width, height, rowlength, sign); });
}

void AdjustContrastPixels16(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength,
                            uint32_t pixelformat, int32_t sign) {
    With16(pixelformat, [&](auto a) { Contrast(a, pixels, width, height, rowlength, sign); });
}

void AdjustContrastRGB(int32_t sign, uint8_t *red, uint8_t *green, uint8_t *blue) {
    const int32_t r = *red, g = *green, b = *blue;
    const int32_t max = std::max({r, g, b}), min = std::min({r, g, b});
    double hue = 0, saturation = 0, brightness = 0;
    if (max != 0) {
        const int32_t delta = max - min;
        saturation = double(delta) / max;
        brightness = max * kInv255;
        if (delta != 0) {
            if (r == max)
                hue = double(g - b) / delta;
            else if (g == max)
                hue = 2 + double(b - r) / delta;
            else
                hue = 4 + double(r - g) / delta;
            hue /= 6;
            if (hue < 0) hue += 1;
        }
    }
    double v =
        brightness + ((std::sin((brightness - 0.5) * 3.141592653589793) + 1) * 0.5 - brightness) * sign * 0.5;
    v = std::clamp(v, 0.0, 1.0);
    double out[3];
    if (saturation == 0) {
        out[0] = out[1] = out[2] = v;
    } else {
        const double h = (hue - std::floor(hue)) * 6, f = h - std::floor(h);
        const double p = v * (1 - saturation), q = v * (1 - saturation * f),
                     t = v * (1 - saturation * (1 - f));
        switch (int32_t(h)) {
        case 1: out[0] = q, out[1] = v, out[2] = p; break;
        case 2: out[0] = p, out[1] = v, out[2] = t; break;
        case 3: out[0] = p, out[1] = q, out[2] = v; break;
        case 4: out[0] = t, out[1] = p, out[2] = v; break;
        case 5: out[0] = v, out[1] = p, out[2] = q; break;
        default: out[0] = v, out[1] = t, out[2] = p; break;
        }
    }
    *red = uint8_t(ClampByte(out[0] * 255)), *green = uint8_t(ClampByte(out[1] * 255));
    *blue = uint8_t(ClampByte(out[2] * 255));
}

int ModulateBitmap(bitmapinfo *bitmap, int32_t width, int32_t height, double brightness, double saturation,
                   double hue) {
    const double factors[3] = {brightness, saturation, hue};
    int64_t percent[3];
    for (int32_t i = 0; i < 3; i++)
        if (!std::isfinite(factors[i])) return ERR_WRONGUSAGE;
    if (brightness == 1.0 && saturation == 1.0 && hue == 1.0) return 0;
    for (int32_t i = 0; i < 3; i++)
        if (!DoubleToInteger(std::max(factors[i], 0.0) * 100, 0, INT32_MAX, &percent[i]))
            return ERR_WRONGUSAGE;
    return RunEffectKernel(
        bitmap, nullptr, width, height, [&](const bitmaplockinfo &l, int32_t w, int32_t h) {
            const modulateinfo m{l.pixels,
                                 w,
                                 h,
                                 int32_t(l.rowlength),
                                 int32_t(l.pixelformat),
                                 int32_t(percent[0]),
                                 int32_t(percent[1]),
                                 int32_t(percent[2])};
            WithAccess(int32_t(l.bytesperpixel), l.pixelformat, [&](auto a) { Modulate(a, &m); });
        });
}

void ModulatePixels32(const modulateinfo *modulate) {
    With32(uint32_t(modulate->pixelformat), [&](auto a) { Modulate(a, modulate); });
}

void ModulatePixels16(const modulateinfo *modulate) {
    With16(uint32_t(modulate->pixelformat), [&](auto a) { Modulate(a, modulate); });
}

void ConvertRGBToHSL(uint8_t red, uint8_t green, uint8_t blue, double *hue, double *saturation,
                     double *lightness) {
    const double r = red * kInv255, g = green * kInv255, b = blue * kInv255;
    const double max = std::max({r, g, b}), min = std::min({r, g, b});
    const double l = (max + min) * 0.5;
    double h = 0, s = 0;
    if (max != min) {
        const double delta = max - min;
        s = l < 0.5 ? delta / (max + min) : delta / (2 - max - min);
        if (r == max)
            h = ((max - b) / 6 + delta / 2 - ((max - g) / 6 + delta / 2)) / delta;
        else if (g == max)
            h = 1.0 / 3.0 + ((max - r) / 6 + delta / 2 - ((max - b) / 6 + delta / 2)) / delta;
        else
            h = 2.0 / 3.0 + ((max - g) / 6 + delta / 2 - ((max - r) / 6 + delta / 2)) / delta;
        if (h < 0)
            h += 1;
        else if (h > 1)
            h -= 1;
    }
    *hue = h, *saturation = s, *lightness = l;
}

void ModulateRGB(double hue, double saturation, double lightness, uint8_t *red, uint8_t *green,
                 uint8_t *blue) {
    double h, s, l;
    ConvertRGBToHSL(*red, *green, *blue, &h, &s, &l);
    h += (hue * 0.01 - 1) * 0.5;
    // h starts at -0.5 or above. Taking 1 away while h > 1 is exact for h below 2^52, so the n steps
    // are taken at once: the same value without a loop as long as the percentage.
    while (h < 0) h += 1;
    if (h > 1) h -= std::ceil(h) - 1;
    s = s * saturation * 0.01;
    l = l * lightness * 0.01;
    if (s == 0) {
        *red = *green = *blue = uint8_t(ClampByte(l * 255));
        return;
    }
    const double m2 = l <= 0.5 ? l * (s + 1) : l + s - l * s, m1 = 2 * l - m2;
    *red = uint8_t(ClampByte(HueChannel(m1, m2, h + 1.0 / 3.0) * 255));
    *green = uint8_t(ClampByte(HueChannel(m1, m2, h) * 255));
    *blue = uint8_t(ClampByte(HueChannel(m1, m2, h - 1.0 / 3.0) * 255));
}
