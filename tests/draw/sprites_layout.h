// The layout that the sprites example and the object-display window test share: one 40x40 picture
// of four coloured quadrants drawn 48 times on a 640x480 display, anchored at its centre, in four
// rows of 12 (turned, scaled, made transparent, all three), and where each quadrant's centre lands
// with which colour, computed from the same transform as the drawing options.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace spriteslayout {

constexpr int kWidth = 640, kHeight = 480, kSide = 40;
constexpr uint32_t kBackground = 0x202040;

struct quadrantinfo {
    double x, y; // centre relative to the picture's centre
    uint32_t colour;
};
constexpr quadrantinfo kQuadrants[] = {
    {-10, -10, 0xFF0000}, {10, -10, 0x00FF00}, {-10, 10, 0x0000FF}, {10, 10, 0xFFFF00}};

// y, rotation step, first scale, scale step, transparency step of each row of 12; picture i of a
// row is centred at x = 50 + 50 i.
struct rowinfo {
    int y;
    double rotatestep, scale, scalestep, transparencystep;
};
constexpr rowinfo kRows[] = {
    {70, 30, 1, 0, 0}, {180, 0, 0.5, 0.1, 0}, {290, 0, 1, 0, 20}, {400, 30, 0.6, 0.04, 15}};

inline uint32_t Blend(uint32_t colour, int transparency) {
    const double opacity = (255 - transparency) / 255.0;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double c = (colour >> shift) & 255, b = (kBackground >> shift) & 255;
        out |= uint32_t(std::lround(b + (c - b) * opacity)) << shift;
    }
    return out;
}

// Equal within 3 in every channel.
inline bool Near(uint32_t a, uint32_t b) {
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 3) return false;
    return true;
}

struct sampleinfo {
    int x, y;
    uint32_t colour;
};

// The options' matrix (a point (x, y) maps to (a x + c y, b x + d y); rotate r turns by 360 - r
// degrees) applied to each quadrant's centre about the anchor, the picture's centre.
inline std::vector<sampleinfo> ExpectedSamples() {
    std::vector<sampleinfo> samples;
    for (const rowinfo &row : kRows)
        for (int i = 0; i < 12; i++) {
            const double s = row.scale + row.scalestep * i;
            const double t = (360.0 - std::fmod(row.rotatestep * i, 360.0)) * M_PI / 180.0;
            const double a = std::cos(t) * s, b = std::sin(t) * s, c = -std::sin(t) * s, d = std::cos(t) * s;
            for (const quadrantinfo &q : kQuadrants)
                samples.push_back({int(std::floor(50 + 50 * i + a * q.x + c * q.y)),
                                   int(std::floor(row.y + b * q.x + d * q.y)),
                                   Blend(q.colour, int(row.transparencystep * i))});
        }
    return samples;
}

// How many samples the window's pixels (0xRRGGBB words, kWidth x kHeight) do not show.
inline size_t CountMissedSamples(const std::vector<uint32_t> &shown, const std::vector<sampleinfo> &samples) {
    size_t bad = 0;
    for (const sampleinfo &s : samples) bad += !Near(shown[size_t(s.y) * kWidth + s.x], s.colour);
    return bad;
}

// One line per sample that the window's pixels do not show ("at x,y: shown want expected"); empty
// when every sample is there.
inline std::string MissedSamplesReport(const std::vector<uint32_t> &shown,
                                       const std::vector<sampleinfo> &samples) {
    std::string report;
    char line[80];
    for (const sampleinfo &s : samples) {
        const uint32_t p = shown[size_t(s.y) * kWidth + s.x];
        if (Near(p, s.colour)) continue;
        std::snprintf(line, sizeof line, "at %d,%d: %06x want %06x\n", s.x, s.y, unsigned(p),
                      unsigned(s.colour));
        report += line;
    }
    return report;
}

} // namespace spriteslayout
