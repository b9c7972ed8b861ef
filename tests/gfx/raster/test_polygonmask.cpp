// The even-odd polygon fill into 1-bit masks.
#include "gfx/raster/polygonmask.h"

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

// A mask of w x h bits drawn as text rows, '#' for a set bit.
struct bits {
    int32_t w, h, rowbytes;
    std::vector<uint8_t> bytes;
    bits(int32_t width, int32_t height)
        : w(width), h(height), rowbytes((width + 7) / 8), bytes(static_cast<size_t>(rowbytes * height), 0) {}
    std::vector<std::string> Rows() const {
        std::vector<std::string> out;
        for (int32_t y = 0; y < h; y++) {
            std::string s;
            for (int32_t x = 0; x < w; x++)
                s += bytes[static_cast<size_t>(y * rowbytes + x / 8)] & (0x80 >> (x % 8)) ? '#' : '.';
            out.push_back(s);
        }
        return out;
    }
    int Fill(std::vector<int32_t> v) {
        return FillPolygonMask(bytes.data(), rowbytes, h, v.data(), static_cast<int32_t>(v.size() / 2));
    }
};

TEST(PolygonMask, FillsByTheEvenOddRuleWithTheLastRowInside) {
    struct row {
        const char *name;
        std::vector<int32_t> vertices;
        std::vector<std::string> after;
    } rows[] = {
        {"rectangle",
         {0, 0, 9, 0, 9, 4, 0, 4},
         {"##########..", "##########..", "##########..", "##########..", "##########..", "............"}},
        // Row 2 crosses the edges at 0 and trunc(0 + 2 + 0.5) = 2.
        {"triangle",
         {0, 0, 4, 4, 0, 4},
         {"#...........", "##..........", "###.........", "####........", "#####.......", "............"}},
        {"lone vertex", {3, 3}, std::vector<std::string>(6, "............")},
        {"all on one row", {1, 2, 8, 2, 5, 2}, std::vector<std::string>(6, "............")},
        {"vertical edge pair only",
         {2, 1, 2, 4},
         {"............", "..#.........", "..#.........", "..#.........", "..#.........", "............"}},
        // A bow tie on its side: a lobe on the left and one on the right, meeting in the middle.
        {"self-crossing",
         {0, 0, 8, 4, 8, 0, 0, 4},
         {"#.......#...", "###...###...", "#########...", "###...###...", "#.......#...", "............"}},
        // Even-odd: a square inside a square (one contour walked out and back) leaves a hole. The
        // inner square's last row is no last row of the polygon, so its sides do not cross it.
        {"hole",
         {0, 0, 10, 0, 10, 5, 0, 5, 0, 0, 3, 1, 3, 4, 7, 4, 7, 1, 3, 1},
         {"###########.", "####...####.", "####...####.", "####...####.", "###########.", "###########."}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        bits m(12, 6);
        EXPECT_EQ(m.Fill(r.vertices), 0);
        EXPECT_EQ(m.Rows(), r.after);
    }
}

TEST(PolygonMask, SetsBitsAndNeverClearsThem) {
    bits m(16, 3);
    m.bytes = {0xFF, 0x81, 0x00, 0x00, 0xAA, 0x55};
    EXPECT_EQ(m.Fill({2, 1, 12, 1, 12, 2, 2, 2}), 0);
    EXPECT_EQ(m.Rows(),
              (std::vector<std::string>{"#########......#", "..###########...", "#.############.#"}));
    // Long spans across whole bytes.
    bits wide(40, 2);
    EXPECT_EQ(wide.Fill({3, 0, 37, 0, 37, 1, 3, 1}), 0);
    std::string row = "..." + std::string(35, '#') + "..";
    EXPECT_EQ(wide.Rows(), (std::vector<std::string>{row, row}));
}

TEST(PolygonMask, VerticesOutsideTheMaskAreClipped) {
    struct row {
        const char *name;
        std::vector<int32_t> vertices;
        std::vector<std::string> after;
    } rows[] = {
        {"covering everything",
         {-1000, -1000, 1000, -1000, 1000, 1000, -1000, 1000},
         std::vector<std::string>(4, "##########")},
        {"extreme values",
         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX},
         std::vector<std::string>(4, "##########")},
        {"right of the mask", {20, 0, 30, 0, 30, 3, 20, 3}, std::vector<std::string>(4, "..........")},
        {"below the mask", {0, 10, 9, 10, 9, 20}, std::vector<std::string>(4, "..........")},
        {"sticking out on the left",
         {-5, 1, 3, 1, 3, 2, -5, 2},
         {"..........", "####......", "####......", ".........."}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        bits m(10, 4);
        m.rowbytes = 2;
        EXPECT_EQ(m.Fill(r.vertices), 0);
        std::vector<std::string> got = m.Rows();
        EXPECT_EQ(got, r.after);
        // The padding bits of each row (columns 10..15) may be set only where the polygon covers
        // them; the rows below the mask's last are never touched (ASan watches the buffer).
    }
}

TEST(PolygonMask, ManyVerticesNeedTheirOwnCrossingBuffer) {
    // A 64-pointed star: every row between its tips has many crossings.
    std::vector<int32_t> v;
    for (int i = 0; i < 128; i++) {
        double a = i * 3.14159265358979 / 64, r = i % 2 ? 10 : 30;
        v.push_back(32 + static_cast<int32_t>(r * std::cos(a)));
        v.push_back(32 + static_cast<int32_t>(r * std::sin(a)));
    }
    bits m(64, 64);
    EXPECT_EQ(m.Fill(v), 0);
    auto rows = m.Rows();
    EXPECT_EQ(rows[32][32], '#');             // the centre
    EXPECT_EQ(rows[0], std::string(64, '.')); // above the star
    size_t set = 0;
    for (const auto &r : rows) set += static_cast<size_t>(std::count(r.begin(), r.end(), '#'));
    EXPECT_GT(set, 314u); // more than the inner circle, less than the outer one
    EXPECT_LT(set, 2827u);
}

// The fill as plainly as it can be written: every edge against every row, the crossings sorted,
// the pairs set bit by bit inside the mask.
std::vector<uint8_t> PlainFill(std::vector<uint8_t> bytes, int32_t rowbytes, int32_t height,
                               const std::vector<int32_t> &v) {
    int32_t n = static_cast<int32_t>(v.size() / 2);
    int64_t ymin = v[1], ymax = v[1];
    for (int32_t i = 1; i < n; i++)
        ymin = std::min<int64_t>(ymin, v[2 * i + 1]), ymax = std::max<int64_t>(ymax, v[2 * i + 1]);
    for (int64_t y = std::max<int64_t>(ymin, 0); y <= std::min<int64_t>(ymax, height - 1); y++) {
        std::vector<int64_t> c;
        for (int32_t i = 0; i < n; i++) {
            int32_t j = i == 0 ? n - 1 : i - 1;
            int64_t xa = v[2 * j], ya = v[2 * j + 1], xb = v[2 * i], yb = v[2 * i + 1];
            if (ya == yb) continue;
            if (ya > yb) std::swap(xa, xb), std::swap(ya, yb);
            if (!((ya <= y && y < yb) || (y == ymax && ya < y && y <= yb))) continue;
            float q = static_cast<float>((xb - xa) * (y - ya)) / static_cast<float>(yb - ya);
            c.push_back(
                static_cast<int64_t>(std::trunc(static_cast<double>(xa) + static_cast<double>(q) + 0.5)));
        }
        std::sort(c.begin(), c.end());
        for (size_t k = 0; k + 1 < c.size(); k += 2)
            for (int64_t x = std::max<int64_t>(c[k], 0); x <= std::min<int64_t>(c[k + 1], rowbytes * 8 - 1);
                 x++)
                bytes[static_cast<size_t>(y * rowbytes + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return bytes;
}

TEST(PolygonMask, RandomPolygonsMatchThePlainFill) {
    std::mt19937 rng(229);
    for (int round = 0; round < 300; round++) {
        int32_t n = 1 + static_cast<int32_t>(rng() % 40);
        std::vector<int32_t> v;
        for (int32_t i = 0; i < n; i++) {
            v.push_back(static_cast<int32_t>(rng() % 90) - 15); // some vertices outside the 64 x 48 mask
            v.push_back(static_cast<int32_t>(rng() % 70) - 10);
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << n << " vertices");
        bits m(64, 48);
        for (auto &b : m.bytes) b = static_cast<uint8_t>(rng() % 7 == 0 ? rng() : 0);
        std::vector<uint8_t> want = PlainFill(m.bytes, m.rowbytes, m.h, v);
        EXPECT_EQ(m.Fill(v), 0);
        ASSERT_EQ(m.bytes, want);
    }
}

} // namespace
