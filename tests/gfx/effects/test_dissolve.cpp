// Dissolve and roll kernels: the threshold ends and the direction, a missing source mask, alpha
// planes; the roll's band, its skipped lines, its far positions and the per-pixel cases of the line
// copies (mask, alpha 0, transparent pen).
#include "effectfixture.h"

#include "gfx/effects/dissolve.h"

#include <cmath>

using namespace fxtest;

namespace {

TEST(Dissolve, ThresholdEndsDirectionAndTheObjectsMask) {
    // 10 x 2 with noise 0, 25, ..., 250 per row (255 at the end); the object's mask hides column 1.
    std::vector<uint8_t> noise(20);
    for (int32_t i = 0; i < 20; i++)
        noise[size_t(i)] = uint8_t(std::min(255, (i % 10) * 25 + (i % 10 == 9) * 30));
    const uint8_t objectmask[4] = {0xBF, 0xC0, 0xBF, 0xC0};
    const struct {
        int32_t direction, threshold;
        bool withsource;
        uint8_t first, second; // the two mask bytes of row 0
    } cases[] = {
        {0, 0, true, 0x00, 0x00},   // nothing is below 0
        {0, 256, true, 0xBF, 0xC0}, // everything the object allows
        {0, 256, false, 0xFF, 0xC0},
        {0, 50, true, 0x80, 0x00}, // noise 0 and 25 (column 1 hidden by the object)
        {1, 0, true, 0xBF, 0xC0},  // the ends swap
        {1, 256, true, 0x00, 0x00},
        {1, 50, false, 0x3F, 0xC0}, // noise 50 and above
    };
    for (const auto &c : cases) {
        uint8_t dest[4] = {0x55, 0x55, 0x55, 0x55};
        dissolveinfo d{c.withsource ? objectmask : nullptr, dest, 10, 2, 2, 2, noise.data(), 0, c.direction};
        DissolveMask(&d, c.threshold);
        EXPECT_EQ(dest[0], c.first) << c.direction << " " << c.threshold << " " << c.withsource;
        // Bits past the width keep what they held.
        EXPECT_EQ(dest[1], c.second | 0x15) << c.direction << " " << c.threshold << " " << c.withsource;
    }
    // Alpha planes: the object's byte when visible, else 0.
    const uint8_t alpha[4] = {10, 20, 30, 40};
    const uint8_t alphanoise[4] = {0, 100, 200, 255};
    uint8_t out[4] = {9, 9, 9, 9};
    dissolveinfo a{alpha, out, 4, 1, 4, 4, alphanoise, 1, 0};
    DissolveMask(&a, 150);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{10, 20, 0, 0}));
}

// A 4 x 6 roll over rows of 4-byte pixels whose words name their row.
struct rollfixture {
    picture source{PIXFMT_ARGB32, 4, 6}, dest{PIXFMT_ARGB32, 4, 6};
    std::vector<double> table;
    rollinfo r{};
    explicit rollfixture(int32_t n) {
        for (int32_t y = 0; y < 6; y++)
            for (int32_t x = 0; x < 4; x++) source.Set(x, y, uint32_t(0xA0000000u | y));
        dest.Fill(0x777777);
        for (int32_t i = 0; i < n; i++) table.push_back(std::asin(1.0 - 2.0 * i / n) + M_PI / 2);
        r.source = source.data(), r.destination = dest.data(), r.lines = table.data();
        r.pixelformat = PIXFMT_ARGB32, r.sourcerowlength = source.rowlength, r.sourcebytesperpixel = 4;
        r.destrowlength = dest.rowlength, r.width = 4, r.height = 6, r.linecount = n, r.kind = 4;
        r.transparentpen = -1;
    }
    int32_t RowOf(int32_t y) const {
        return dest.Get(0, y) >> 28 == 0xA ? int32_t(dest.Get(0, y) & 0xFF) : -1;
    }
};

TEST(Roll, TheBandAndItsSkippedLines) {
    // n = 4, position 2: destination lines -1..2; source lines trunc(angle / (pi / 2)) + 2 for the
    // angles pi, 2.09, pi / 2, 1.05: 4, 3, 3, 2. Line -1 is outside, so three lines are drawn.
    rollfixture f(4);
    f.r.position = 2;
    RollPixels(&f.r);
    EXPECT_EQ(f.r.linesdrawn, 3);
    EXPECT_EQ(f.r.firstline, 0);
    EXPECT_EQ(f.r.positionused, 2);
    EXPECT_EQ(f.RowOf(0), 3);
    EXPECT_EQ(f.RowOf(1), 3);
    EXPECT_EQ(f.RowOf(2), 2);
    EXPECT_EQ(f.RowOf(3), -1);
    // Position 5: source lines 7, 6, 6, 5: only the last lies inside; destination lines 2..5.
    rollfixture g(4);
    g.r.position = 5;
    RollPixels(&g.r);
    EXPECT_EQ(g.r.linesdrawn, 1);
    EXPECT_EQ(g.r.firstline, 5);
    EXPECT_EQ(g.RowOf(2), -1); // skipped, not clamped
    EXPECT_EQ(g.RowOf(5), 5);
    // Far outside: nothing.
    for (int32_t position : {-100000, 100000, INT32_MIN + 10}) {
        rollfixture h(4);
        h.r.position = position;
        RollPixels(&h.r);
        EXPECT_EQ(h.r.linesdrawn, 0) << position;
        EXPECT_EQ(h.r.firstline, -100000) << position;
        EXPECT_EQ(h.r.positionused, position);
    }
    // Over columns with another kind than 4, 2 or 1: the lines pass but nothing is copied.
    rollfixture k(4);
    k.r.position = 2, k.r.kind = 3;
    RollPixels(&k.r);
    EXPECT_EQ(k.r.linesdrawn, 0);
    EXPECT_EQ(k.r.firstline, 0);
}

TEST(Roll, LineCopiesThroughTheObjectsTransparency) {
    // One 4 x 1 rectangle: mask 1010, alpha {0, 9, 0, 200}, pens {3, 1, 3, 2} with pen 3 transparent.
    const uint32_t words[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    const uint8_t mask = 0xA0, alpha[4] = {0, 9, 0, 200}, pens[4] = {3, 1, 3, 2};
    static const uint32_t palette[256] = {0, 0x0000FF, 0x00FF00};
    for (int32_t mode = 0; mode < 3; mode++) {
        uint32_t out[4] = {7, 7, 7, 7};
        uint8_t outmask = 0x50, outalpha[4] = {5, 5, 5, 5};
        rollinfo r{};
        r.destination = reinterpret_cast<uint8_t *>(out), r.pixelformat = PIXFMT_BGRA32, r.destrowlength = 4;
        r.destmask = &outmask, r.destalpha = outalpha, r.transparentpen = 3;
        if (mode == 0) r.source = reinterpret_cast<const uint8_t *>(words), r.sourcemask = &mask;
        if (mode == 1) r.source = reinterpret_cast<const uint8_t *>(words), r.sourcealpha = alpha;
        if (mode == 2) r.source = pens, r.palette = palette;
        r.sourcerowlength = 4;
        EXPECT_EQ(RollPixels32(&r, 0, 0, 4, 1, 0, 0), 1);
        EXPECT_EQ(RollPixels32(&r, 0, 0, 4, 0, 0, 0), 0);
        if (mode == 0) {
            EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{words[0], 7, words[2], 7}));
            EXPECT_EQ(outmask, 0xA0);
        } else if (mode == 1) {
            EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{7, words[1], 7, words[3]}));
            EXPECT_EQ(std::vector<uint8_t>(outalpha, outalpha + 4), (std::vector<uint8_t>{0, 9, 0, 200}));
        } else {
            // BGRA32 words of blue and green with the fourth byte 0.
            EXPECT_EQ(std::vector<uint32_t>(out, out + 4),
                      (std::vector<uint32_t>{7, 0xFF000000u, 7, 0x00FF0000u}));
            EXPECT_EQ(outmask, 0x50);
        }
    }
    // Pens into pens.
    const uint8_t from[4] = {3, 1, 3, 2};
    uint8_t to[4] = {9, 9, 9, 9}, tomask = 0xFF;
    rollinfo p{};
    p.source = from, p.destination = to, p.sourcerowlength = 4, p.destrowlength = 4, p.destmask = &tomask;
    p.transparentpen = 3;
    EXPECT_EQ(RollPixels8(&p, 0, 0, 4, 1, 0, 0), 1);
    EXPECT_EQ(std::vector<uint8_t>(to, to + 4), (std::vector<uint8_t>{9, 1, 9, 2}));
    EXPECT_EQ(tomask, 0x5F);
}

} // namespace
