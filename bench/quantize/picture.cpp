// A picture with what makes photographs hard for a quantiser: wide smooth gradients (sky), soft
// coloured discs (objects), and fine noise of a few levels (grain), from a fixed seed.
#include "picture.h"

#include <algorithm>
#include <cmath>

namespace {

uint32_t Next(uint32_t &state) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return state;
}

struct disc {
    double x, y, radius;
    double r, g, b;
};

} // namespace

std::vector<uint32_t> MakePhotoLikePicture(int32_t width, int32_t height) {
    uint32_t seed = 0x2545F491u;
    std::vector<disc> discs;
    for (int k = 0; k < 24; k++) {
        disc d;
        d.x = Next(seed) % uint32_t(width), d.y = Next(seed) % uint32_t(height);
        d.radius = 40 + Next(seed) % 260;
        d.r = Next(seed) % 256, d.g = Next(seed) % 256, d.b = Next(seed) % 256;
        discs.push_back(d);
    }
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            const double u = double(x) / width, v = double(y) / height;
            // Sky to ground: blue above, warm below, lighter towards the right.
            double r = 40 + 150 * v + 40 * u, g = 90 + 60 * std::sin(3.1 * u) + 50 * v, b = 220 - 160 * v;
            for (const disc &d : discs) {
                const double dist = std::hypot(x - d.x, y - d.y);
                const double w = std::clamp(1.0 - dist / d.radius, 0.0, 1.0);
                const double soft = w * w * (3 - 2 * w);
                r += (d.r - r) * soft, g += (d.g - g) * soft, b += (d.b - b) * soft;
            }
            const double grain = double(int32_t(Next(seed) % 17) - 8);
            const auto channel = [&](double c) { return uint32_t(std::clamp(c + grain, 0.0, 255.0)); };
            pixels[size_t(y) * size_t(width) + size_t(x)] =
                0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
        }
    return pixels;
}
