// RemapPixelsToPalette against a plain reference: every 5-6-5 colour cell takes the pen nearest to the
// cell's centre (red, green and blue weighted 2, 3, 1; ties to the lower pen), never the pen kept out
// of the mapping; and the dithered result of a gradient stays what it was.
#include "gfx/kernels/pixelformat.h"
#include "gfx/remap.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;

// A reproducible palette of pseudo-random colours; from pen 200 on it repeats pens 0.. so that
// equal distances must go to the lower pen.
std::array<uint32_t, 256> Palette(uint32_t seed) {
    std::array<uint32_t, 256> palette{};
    uint32_t state = seed;
    for (size_t i = 0; i < palette.size(); i++) {
        state = state * 1664525u + 1013904223u;
        palette[i] = i >= 200 ? palette[i - 200] : state >> 8;
    }
    return palette;
}

// The nearest of the first `colours` pens to the centre of the colour's cell, leaving out `excluded`.
int Nearest(const std::array<uint32_t, 256> &palette, int colours, int excluded, uint32_t colour) {
    const int r = int((colour >> 16) & 0xF8) + 4, g = int((colour >> 8) & 0xFC) + 2,
              b = int(colour & 0xF8) + 4;
    int best = -1;
    int64_t bestdistance = 0;
    for (int i = 0; i < colours; i++) {
        if (i == excluded) continue;
        const int64_t dr = 2 * (int((palette[i] >> 16) & 0xFF) - r),
                      dg = 3 * (int((palette[i] >> 8) & 0xFF) - g), db = int(palette[i] & 0xFF) - b;
        const int64_t distance = dr * dr + dg * dg + db * db;
        if (best < 0 || distance < bestdistance) best = i, bestdistance = distance;
    }
    return best;
}

remapinfo Remap(const uint8_t *source, uint32_t format, uint32_t bytesperpixel, int width, int height,
                std::vector<uint8_t> *dest, uint32_t *palette, int colours, uint32_t flags) {
    dest->assign(size_t(width) * height, 0xEE);
    remapinfo m{};
    m.source = source, m.pixelformat = format, m.bytesperpixel = bytesperpixel, m.sourcerowlength = width;
    m.transparentpen = kNone;
    m.destination = dest->data(), m.destbytesperrow = width;
    m.width = width, m.height = height;
    m.palette = palette, m.colours = colours, m.flags = flags;
    m.drawcolour = kNone, m.level = kNone, m.threshold = -1;
    return m;
}

// One pixel in each of the 65536 cells, not at its centre: bytes R, G, B.
std::vector<uint8_t> EveryCell() {
    std::vector<uint8_t> pixels;
    for (uint32_t cell = 0; cell < 65536; cell++) {
        pixels.push_back(uint8_t(((cell >> 11) << 3) | 1));
        pixels.push_back(uint8_t((((cell >> 5) & 63) << 2) | 3));
        pixels.push_back(uint8_t(((cell & 31) << 3) | 6));
    }
    return pixels;
}

TEST(GfxRemapPixels, EveryColourCellTakesTheNearestPenThatTakesPart) {
    struct Case {
        const char *name;
        int colours;
        uint32_t flags, key;
        int excluded; // the pen left out of the mapping, -1 none
    };
    const Case cases[] = {
        {"whole palette", 256, 0, 0, -1},
        {"the last pen reserved", 256, REMAPF_RESERVE, 0, 255},
        {"a colour key marks the last of 16 pens", 16, REMAPF_KEYCOLOUR, 0x010203, 15},
        {"two pens", 2, 0, 0, -1},
    };
    const std::vector<uint8_t> source = EveryCell();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::array<uint32_t, 256> palette = Palette(uint32_t(c.colours) + c.flags);
        std::vector<uint8_t> pens;
        remapinfo m =
            Remap(source.data(), PIXFMT_RGB24, 3, 256, 256, &pens, palette.data(), c.colours, c.flags);
        m.key = c.key;
        uint32_t transparent = 0;
        m.outtransparentpen = &transparent;
        ASSERT_EQ(RemapPixelsToPalette(&m), 0);
        EXPECT_EQ(transparent, c.flags & REMAPF_KEYCOLOUR ? uint32_t(c.excluded) : kNone);
        int wrong = 0;
        for (size_t i = 0; i < pens.size() && wrong < 5; i++) {
            const uint32_t colour =
                (uint32_t(source[3 * i]) << 16) | (uint32_t(source[3 * i + 1]) << 8) | source[3 * i + 2];
            const int want = Nearest(palette, c.colours, c.excluded, colour);
            if (pens[i] != want) {
                ADD_FAILURE() << "colour " << std::hex << colour << std::dec << ": pen " << int(pens[i])
                              << ", nearest " << want;
                wrong++;
            }
        }
    }
}

// A pen source whose transparent pen lies inside the palette keeps that pen for its transparent
// pixels and leaves it out of the mapping of the others.
TEST(GfxRemapPixels, APenSourcesTransparentPenStaysOutOfTheMapping) {
    constexpr int kTransparent = 100;
    std::array<uint8_t, 256> source{};
    for (int i = 0; i < 256; i++) source[size_t(i)] = uint8_t(i);
    std::array<uint32_t, 256> palette = Palette(7);
    for (uint32_t batch = 0; batch < 16; batch++) {
        const std::array<uint32_t, 256> colours = Palette(1000 + batch);
        std::vector<uint8_t> pens;
        remapinfo m = Remap(source.data(), PIXFMT_PLANE8, 1, 256, 1, &pens, palette.data(), 256, 0);
        m.sourcepalette = colours.data(), m.transparentpen = kTransparent;
        uint32_t transparent = 0;
        m.outtransparentpen = &transparent;
        ASSERT_EQ(RemapPixelsToPalette(&m), 0);
        EXPECT_EQ(transparent, uint32_t(kTransparent));
        for (int i = 0; i < 256; i++) {
            const int want =
                i == kTransparent ? kTransparent : Nearest(palette, 256, kTransparent, colours[size_t(i)]);
            ASSERT_EQ(pens[size_t(i)], want) << "batch " << batch << ", source pen " << i;
        }
    }
}

// FNV-1a of the pens.
uint32_t Fingerprint(const std::vector<uint8_t> &pens) {
    uint32_t h = 2166136261u;
    for (uint8_t p : pens) h = (h ^ p) * 16777619u;
    return h;
}

// A diagonal gradient through 16 and 255 pens with error diffusion: the exact pens of a known run.
TEST(GfxRemapPixels, DitheredGradientsKeepTheirPens) {
    constexpr int kWidth = 96, kHeight = 64;
    std::vector<uint8_t> source;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            source.push_back(uint8_t(x * 255 / (kWidth - 1)));
            source.push_back(uint8_t(y * 255 / (kHeight - 1)));
            source.push_back(uint8_t((x + y) * 255 / (kWidth + kHeight - 2)));
        }
    struct Case {
        int colours;
        uint32_t flags;
        uint32_t fingerprint;
    };
    const Case cases[] = {
        {16, REMAPF_DITHER, 2191767655u},
        {256, REMAPF_DITHER | REMAPF_RESERVE, 3730213667u},
    };
    for (const Case &c : cases) {
        std::array<uint32_t, 256> palette = Palette(uint32_t(c.colours));
        std::vector<uint8_t> pens;
        remapinfo m =
            Remap(source.data(), PIXFMT_RGB24, 3, kWidth, kHeight, &pens, palette.data(), c.colours, c.flags);
        ASSERT_EQ(RemapPixelsToPalette(&m), 0);
        EXPECT_EQ(Fingerprint(pens), c.fingerprint) << c.colours << " pens";
    }
}

} // namespace
