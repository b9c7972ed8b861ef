// The pixel plotter and its three drivers.
#include "gfx/raster/plotter.h"

#include "gfx/kernels/pixel16.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/planes.h"
#include "gfx/kernels/rectcheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Bit positions of red, green and blue in a 4-byte pixel of the format.
struct channelshifts {
    int r, g, b;
};

channelshifts Shifts32(int32_t format) {
    switch (format) {
    case PIXFMT_BGRA32: return {8, 16, 24};
    case PIXFMT_RGBA32: return {24, 16, 8};
    case PIXFMT_ABGR32: return {0, 8, 16};
    default: return {16, 8, 0};
    }
}

// d + floor((s - d) k / 256): the shift of a negative product rounds toward minus infinity.
inline int32_t Blend(int32_t d, int32_t s, int32_t k) { return d + (((s - d) * k) >> 8); }

inline bool Clipped(const plotpixelinfo *info, int32_t x, int32_t y) {
    int64_t cx = static_cast<int64_t>(x) - info->clipx, cy = static_cast<int64_t>(y) - info->clipy;
    if (cx < 0 || cy < 0 || cx >= info->clipwidth || cy >= info->clipheight) return true;
    if (!info->clipmask) return false;
    return !(info->clipmask[(cx >> 3) + cy * info->clipmaskrowbytes] & (0x80 >> (cx & 7)));
}

void Write32(plotpixelinfo *info, uint32_t *p, uint32_t s, int32_t k) {
    channelshifts sh = Shifts32(info->pixelformat);
    if (info->fillraster) {
        info->red = static_cast<int32_t>((s >> sh.r) & 255);
        info->green = static_cast<int32_t>((s >> sh.g) & 255);
        info->blue = static_cast<int32_t>((s >> sh.b) & 255);
    }
    uint32_t d = *p;
    auto r = static_cast<uint32_t>(Blend(static_cast<int32_t>((d >> sh.r) & 255), info->red, k));
    auto g = static_cast<uint32_t>(Blend(static_cast<int32_t>((d >> sh.g) & 255), info->green, k));
    auto b = static_cast<uint32_t>(Blend(static_cast<int32_t>((d >> sh.b) & 255), info->blue, k));
    *p = (r & 255) << sh.r | (g & 255) << sh.g | (b & 255) << sh.b;
}

void Write16(plotpixelinfo *info, uint16_t *p, uint32_t s, int32_t k) {
    uint32_t format = static_cast<uint32_t>(info->pixelformat);
    if (info->fillraster) {
        gfxpixel16::rgb8 c = gfxpixel16::Unpack(format, s);
        info->red = c.r, info->green = c.g, info->blue = c.b;
    }
    gfxpixel16::rgb8 d = gfxpixel16::Unpack(format, *p);
    *p = gfxpixel16::Pack(format, {Blend(d.r, info->red, k) & 255, Blend(d.g, info->green, k) & 255,
                                   Blend(d.b, info->blue, k) & 255});
}

inline int32_t Scaled(const plotpixelinfo *info, int32_t c) {
    return info->opacity == 255 ? c : info->opacity * c / 255;
}

// The drivers hold positions in 16.16 form in 32 bits: a line whose ends lie outside -32768..32767
// or further apart than 32767 along an axis is first cut to the clip rectangle, or without one to
// the target's columns and the rows any bitmap can have. False when nothing of it is left.
bool FitLine(const plotpixelinfo *info, int32_t &x1, int32_t &y1, int32_t &x2, int32_t &y2) {
    auto inrange = [](int32_t v) { return v >= -32768 && v <= 32767; };
    int64_t dx = static_cast<int64_t>(x2) - x1, dy = static_cast<int64_t>(y2) - y1;
    if (inrange(x1) && inrange(y1) && inrange(x2) && inrange(y2) && std::llabs(dx) <= 32767 &&
        std::llabs(dy) <= 32767)
        return true;
    // Box within -1..32766 on both axes: any two points inside differ by at most 32767.
    double lo[2] = {-1, -1}, hi[2] = {32766, 32766};
    if (info->clipon) {
        lo[0] = std::max(lo[0], static_cast<double>(info->clipx));
        lo[1] = std::max(lo[1], static_cast<double>(info->clipy));
        hi[0] = std::min(hi[0], static_cast<double>(info->clipx) + info->clipwidth - 1);
        hi[1] = std::min(hi[1], static_cast<double>(info->clipy) + info->clipheight - 1);
    } else {
        lo[0] = lo[1] = 0;
        hi[0] = std::min(hi[0], static_cast<double>(info->rowlength) - 1);
    }
    // Liang-Barsky: the part of p1 + t (p2 - p1), 0 <= t <= 1, inside the box.
    double p[2] = {static_cast<double>(x1), static_cast<double>(y1)};
    double d[2] = {static_cast<double>(dx), static_cast<double>(dy)};
    double t0 = 0, t1 = 1;
    for (int a = 0; a < 2; a++) {
        if (lo[a] > hi[a]) return false;
        if (d[a] == 0) {
            if (p[a] < lo[a] || p[a] > hi[a]) return false;
            continue;
        }
        double ta = (lo[a] - p[a]) / d[a], tb = (hi[a] - p[a]) / d[a];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    if (t0 > t1) return false;
    auto at = [&](int a, double t) {
        double v = std::nearbyint(p[a] + t * d[a]);
        return static_cast<int32_t>(std::clamp(v, lo[a], hi[a]));
    };
    int32_t nx1 = at(0, t0), ny1 = at(1, t0), nx2 = at(0, t1), ny2 = at(1, t1);
    x1 = nx1, y1 = ny1, x2 = nx2, y2 = ny2;
    return true;
}

// A run length of trunc(width / f), 1 when that is 0; kept within +-65536, beyond any target.
int32_t RunLength(int32_t width, double f) {
    double w = std::trunc(static_cast<double>(width) / f);
    w = std::clamp(w, -65536.0, 65536.0);
    int32_t n = static_cast<int32_t>(w);
    return n == 0 ? 1 : n;
}

// PlotPixel, inlined into the drivers.
inline void Plot(plotpixelinfo *info, int32_t x, int32_t y) {
    if (info->clipon) {
        if (Clipped(info, x, y)) return;
    } else {
        KS_GFX_CHECK_PIXELS(info->pixels, x, y, 1, 1, info->rowlength, info->bytesperpixel);
    }
    int64_t at = static_cast<int64_t>(y) * info->rowlength + x;
    int32_t k = info->coverage;
    if (info->bytesperpixel == 4) {
        auto *p = reinterpret_cast<uint32_t *>(info->pixels) + at;
        uint32_t s = info->fillraster
                         ? reinterpret_cast<const uint32_t *>(
                               info->fillraster)[static_cast<int64_t>(y) * info->fillrowlength + x]
                         : info->colourpixel;
        if (k == 255 || info->alphaplane)
            *p = s;
        else
            Write32(info, p, s, k);
    } else if (info->bytesperpixel == 2) {
        auto *p = reinterpret_cast<uint16_t *>(info->pixels) + at;
        uint32_t s = info->fillraster
                         ? reinterpret_cast<const uint16_t *>(
                               info->fillraster)[static_cast<int64_t>(y) * info->fillrowlength + x]
                         : info->colourpixel & 0xFFFF;
        if (k == 255 || info->alphaplane)
            *p = static_cast<uint16_t>(s);
        else
            Write16(info, p, s, k);
    }
    if (info->maskplane && info->maskmode >= 0 && info->maskmode <= 5) {
        uint8_t *m = info->maskplane + static_cast<int64_t>(y) * info->maskrowbytes + (x >> 3);
        auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
        switch (info->maskmode) {
        case MASKVISIBLE:
        case MASKVANILLACOPY:
        case MASKOR: *m |= bit; break;
        case MASKINVISIBLE: *m &= static_cast<uint8_t>(~bit); break;
        case MASKXOR: *m ^= bit; break;
        default: break; // MASKAND leaves the mask
        }
    }
    if (info->alphaplane) {
        info->alphaplane[static_cast<int64_t>(y) * info->alpharowbytes + x] =
            info->fillalpha ? info->fillalpha[static_cast<int64_t>(y) * info->fillalpharowbytes + x]
                            : static_cast<uint8_t>(k & 255);
    }
}

} // namespace

void PlotPixel(plotpixelinfo *info, int32_t x, int32_t y) { Plot(info, x, y); }

// The drivers step along the major axis (x when xmajor) and compute the other coordinate; a
// position (along, across) is plotted as (x, y) or (y, x).
static inline void PlotAt(plotpixelinfo *info, bool xmajor, int32_t along, int32_t across) {
    if (xmajor)
        Plot(info, along, across);
    else
        Plot(info, across, along);
}

namespace {

// The steps of the anti-aliased line from a1 to a2 along the major axis, b1 to b2 across it: plot
// (along, across, coverage) for both pixels of each step, also at coverage 0.
template <typename PlotFn>
void AntialiasedSteps(int32_t a1, int32_t b1, int32_t a2, int32_t b2, PlotFn plot) {
    if (a2 < a1) std::swap(a1, a2), std::swap(b1, b2);
    // 16.16 position across the line.
    const int32_t slope = (b2 - b1) * 65536 / (a2 - a1);
    int32_t pos = b1 * 65536;
    for (int32_t a = a1;; a++) {
        int32_t f = (pos >> 8) & 255;
        plot(a, pos >> 16, 255 - f);
        plot(a, (pos >> 16) + 1, f);
        if (a == a2) break;
        pos += slope;
    }
}

// The common case of a solid colour into 4-byte pixels without planes or clip mask: the same
// arithmetic as Plot, with the channel positions looked up once per line.
template <bool kXMajor>
void SolidLine32(plotpixelinfo *info, int32_t a1, int32_t b1, int32_t a2, int32_t b2) {
    const channelshifts sh = Shifts32(info->pixelformat);
    const int32_t r = info->red, g = info->green, b = info->blue, opacity = info->opacity;
    const uint32_t colour = info->colourpixel;
    auto *pixels = reinterpret_cast<uint32_t *>(info->pixels);
    const int64_t rowlength = info->rowlength;
    int32_t last = info->coverage;
    AntialiasedSteps(a1, b1, a2, b2, [&](int32_t along, int32_t across, int32_t k) {
        const int32_t x = kXMajor ? along : across, y = kXMajor ? across : along;
        if (opacity != 255) k = opacity * k / 255;
        last = k;
        if (info->clipon) {
            if (Clipped(info, x, y)) return;
        } else {
            KS_GFX_CHECK_PIXELS(info->pixels, x, y, 1, 1, info->rowlength, 4);
        }
        uint32_t *p = pixels + y * rowlength + x;
        if (k == 255) {
            *p = colour;
            return;
        }
        uint32_t d = *p;
        auto nr = static_cast<uint32_t>(Blend(static_cast<int32_t>((d >> sh.r) & 255), r, k)) & 255;
        auto ng = static_cast<uint32_t>(Blend(static_cast<int32_t>((d >> sh.g) & 255), g, k)) & 255;
        auto nb = static_cast<uint32_t>(Blend(static_cast<int32_t>((d >> sh.b) & 255), b, k)) & 255;
        *p = nr << sh.r | ng << sh.g | nb << sh.b;
    });
    info->coverage = last;
}

} // namespace

void DrawLinePixels(plotpixelinfo *info, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (x1 == x2 && y1 == y2) {
        info->coverage = info->opacity;
        Plot(info, x1, y1);
        return;
    }
    if (!FitLine(info, x1, y1, x2, y2)) return;
    // x-major when the line is more wide than tall, else (also at 45 degrees) y-major.
    const bool xmajor = std::abs(x2 - x1) > std::abs(y2 - y1);
    int32_t a1 = xmajor ? x1 : y1, b1 = xmajor ? y1 : x1, a2 = xmajor ? x2 : y2, b2 = xmajor ? y2 : x2;
    if (info->bytesperpixel == 4 && !info->fillraster && !info->maskplane && !info->alphaplane &&
        !info->clipmask) {
        if (xmajor)
            SolidLine32<true>(info, a1, b1, a2, b2);
        else
            SolidLine32<false>(info, a1, b1, a2, b2);
        return;
    }
    AntialiasedSteps(a1, b1, a2, b2, [&](int32_t along, int32_t across, int32_t k) {
        info->coverage = Scaled(info, k);
        PlotAt(info, xmajor, along, across);
    });
}

void DrawWideLinePixels(plotpixelinfo *info, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (!FitLine(info, x1, y1, x2, y2)) return;
    int32_t adx = std::abs(x2 - x1), ady = std::abs(y2 - y1);
    // x-major also for a single point and at 45 degrees; runs go across the major axis, their
    // length the line width over the cosine of the angle to that axis.
    const bool xmajor = ady <= adx;
    int32_t w = 1;
    if (adx != 0 || ady != 0) {
        double angle = std::atan2(ady, adx);
        w = RunLength(info->linewidth, xmajor ? std::cos(angle) : std::sin(angle));
    }
    int32_t a1 = xmajor ? x1 : y1, b1 = xmajor ? y1 : x1, a2 = xmajor ? x2 : y2, b2 = xmajor ? y2 : x2;
    if (a2 < a1) std::swap(a1, a2), std::swap(b1, b2);
    const int32_t da = a2 - a1, db = std::abs(b2 - b1), step = b2 > b1 ? 1 : -1;
    int32_t a = a1, b = b1, err = 2 * db - da;
    for (;;) {
        for (int32_t i = 0, first = b - w / 2; i < w; i++) PlotAt(info, xmajor, a, first + i);
        if (a == a2) break;
        a++;
        if (err >= 0) {
            b += step;
            err += 2 * (db - da);
        } else {
            err += 2 * db;
        }
    }
}

void PlotPlanePixels(const uint8_t *plane, int32_t x0, int32_t y0, plotpixelinfo *info, int32_t width,
                     int32_t height, int32_t stride, int32_t onoff) {
    int32_t given = info->coverage;
    for (int32_t r = 0; r < height; r++) {
        const uint8_t *row = plane + static_cast<int64_t>(r) * stride;
        for (int32_t c = 0; c < width; c++) {
            int32_t m = row[c];
            if (m == 0) continue;
            int32_t x = x0 + c, y = y0 + r;
            if (onoff) {
                info->coverage = given;
            } else if (!info->alphaunion) {
                info->coverage = Scaled(info, m);
            } else {
                // The existing alpha is read only where the pixel is plotted.
                if (info->clipon && Clipped(info, x, y)) continue;
                int32_t a = 0;
                if (info->alphaplane) a = info->alphaplane[static_cast<int64_t>(y) * info->alpharowbytes + x];
                int32_t k = m == 255 ? 255 : std::min(255, (255 * m + (255 - m) * a + 127) / 255);
                info->coverage = Scaled(info, k);
            }
            Plot(info, x, y);
        }
    }
}
