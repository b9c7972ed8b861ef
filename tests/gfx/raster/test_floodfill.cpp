// The flood fills: boundary and seed-colour fills on every pixel width, their odd but pinned rules,
// alpha planes, and a large maze against a plain breadth-first fill.
#include "gfx/raster/floodfill.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A picture drawn as text: one character a pixel, '#' the border value 1, '.' the value 0, 'F' the
// fill value 7, other letters their own byte.
struct picture {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    explicit picture(std::initializer_list<const char *> rows) {
        for (const char *r : rows) {
            w = static_cast<int32_t>(std::strlen(r));
            for (const char *c = r; *c; c++) px.push_back(*c == '#' ? 1 : *c == '.' ? 0 : *c == 'F' ? 7 : *c);
            h++;
        }
    }
    std::vector<std::string> Rows() const {
        std::vector<std::string> out;
        for (int32_t y = 0; y < h; y++) {
            std::string s;
            for (int32_t x = 0; x < w; x++) {
                uint8_t v = px[static_cast<size_t>(y * w + x)];
                s += v == 1 ? '#' : v == 0 ? '.' : v == 7 ? 'F' : static_cast<char>(v);
            }
            out.push_back(s);
        }
        return out;
    }
    floodfillinfo Info(bool seedmode) {
        floodfillinfo f{};
        f.pixels = px.data();
        f.width = w, f.height = h, f.rowlength = w;
        f.bytesperpixel = 1;
        f.border = 1, f.fill = 7;
        f.seedmode = seedmode;
        return f;
    }
};

TEST(FloodFill, BoundaryAndSeedColourFillsOnSmallPictures) {
    struct row {
        const char *name;
        std::initializer_list<const char *> before;
        int32_t x, y;
        bool seedmode;
        std::vector<std::string> after;
    } rows[] = {
        {"boundary fill of a closed room",
         {"......", ".####.", ".#..#.", ".#..#.", ".####.", "......"},
         2,
         2,
         false,
         {"......", ".####.", ".#FF#.", ".#FF#.", ".####.", "......"}},
        {"boundary fill passes through other colours",
         {"#####", "#.a.#", "#b.c#", "#####"},
         1,
         1,
         false,
         {"#####", "#FFF#", "#FFF#", "#####"}},
        {"seed on the border changes nothing", {"#..", "...", "..."}, 0, 0, false, {"#..", "...", "..."}},
        {"seed-colour fill stops at any other value",
         {"......", ".aaaa.", ".a..a.", ".aaaa.", "......"},
         2,
         2,
         true,
         {"......", ".aaaa.", ".aFFa.", ".aaaa.", "......"}},
        {"seed-colour fill of the outside",
         {"......", ".aaaa.", ".a..a.", ".aaaa.", "......"},
         0,
         0,
         true,
         {"FFFFFF", "FaaaaF", "Fa..aF", "FaaaaF", "FFFFFF"}},
        {"seed already of the fill value changes nothing",
         {"FF..", "....", "...."},
         0,
         0,
         true,
         {"FF..", "....", "...."}},
        // Horizontal scans run through pixels that already have the fill colour, but no vertical
        // spread starts at one: the pocket under the F is reachable only through it and stays.
        {"fill-coloured pixels pass horizontally only",
         {"#######", "#..F..#", "###F###", "###.###", "#######"},
         1,
         1,
         false,
         {"#######", "#FFFFF#", "###F###", "###.###", "#######"}},
        {"the same pocket is filled when its neck is not of the fill colour",
         {"#######", "#..F..#", "###a###", "###.###", "#######"},
         1,
         1,
         false,
         {"#######", "#FFFFF#", "###F###", "###F###", "#######"}},
        // At most 3 pixels wide: from the seed's column to the right edge, row by row down from the
        // seed's row, until the first pixel of another value.
        {"narrow seed-colour fill", {"...", "...", ".a.", "..."}, 1, 0, true, {".FF", ".FF", ".a.", "..."}},
        {"narrow fill from the first column",
         {"...", "...", "...", "..."},
         0,
         1,
         true,
         {"...", "FFF", "FFF", "FFF"}},
        {"winding corridor",
         {"#########", "#.......#", "#######.#", "#.......#", "#.#######", "#.......#", "#########"},
         1,
         1,
         false,
         {"#########", "#FFFFFFF#", "#######F#", "#FFFFFFF#", "#F#######", "#FFFFFFF#", "#########"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        picture p(r.before);
        floodfillinfo f = p.Info(r.seedmode);
        EXPECT_EQ(FloodFillPixels8(&f, r.x, r.y), 0);
        EXPECT_EQ(p.Rows(), r.after);
    }
}

TEST(FloodFill, BoundaryFillStaysInsideItsWindow) {
    picture p({"......", "......", "......"});
    floodfillinfo f = p.Info(false);
    f.left = 1, f.top = 1, f.width = 3, f.height = 2;
    EXPECT_EQ(FloodFillPixels8(&f, 2, 1), 0);
    EXPECT_EQ(p.Rows(), (std::vector<std::string>{"......", ".FFF..", ".FFF.."}));
    picture q({"...", "..."});
    floodfillinfo g = q.Info(false);
    g.left = 2;
    EXPECT_EQ(FloodFillPixels8(&g, 1, 0), 0); // left of the window: nothing
    EXPECT_EQ(q.Rows(), (std::vector<std::string>{"...", "..."}));
}

TEST(FloodFill, ThirtyTwoBitBoundaryFillComparesWithoutTheAlphaByte) {
    // Border 0x00102030; a pixel 0xFF102030 differs only in its alpha byte and counts as border.
    const uint32_t B = 0x00102030, A = 0xFF102030, O = 0x80000000, N = 0x00000001;
    std::vector<uint32_t> px = {O, O, A, O, O, //
                                O, N, B, O, N, //
                                O, O, A, O, O};
    floodfillinfo f{};
    f.pixels = reinterpret_cast<uint8_t *>(px.data());
    f.width = 5, f.height = 3, f.rowlength = 5, f.bytesperpixel = 4;
    f.border = B, f.fill = 0x00ABCDEF;
    std::vector<uint8_t> alpha(15, 0);
    f.alphaplane = alpha.data();
    f.alpharowbytes = 5;
    f.alphavalue = 200;
    EXPECT_EQ(FloodFillPixels32(&f, 0, 0, 0x00FFFFFF), 0);
    const uint32_t F = 0x00ABCDEF;
    EXPECT_EQ(px, (std::vector<uint32_t>{F, F, A, O, O, F, F, B, O, N, F, F, A, O, O}));
    EXPECT_EQ(alpha, (std::vector<uint8_t>{200, 200, 0, 0, 0, 200, 200, 0, 0, 0, 200, 200, 0, 0, 0}));

    // The other 4-byte formats carry alpha in the low byte.
    std::vector<uint32_t> q = {0x10203000, 0x102030FF, 0x00000055};
    floodfillinfo g{};
    g.pixels = reinterpret_cast<uint8_t *>(q.data());
    g.width = 3, g.height = 1, g.rowlength = 3, g.bytesperpixel = 4;
    g.border = 0x10203000, g.fill = 0x01010100;
    EXPECT_EQ(FloodFillPixels32(&g, 2, 0, 0xFFFFFF00), 0);
    EXPECT_EQ(q, (std::vector<uint32_t>{0x10203000, 0x102030FF, 0x01010100}));
}

TEST(FloodFill, SeedColourFillComparesWholeValues) {
    // Pixels with an alpha byte: only the seed's exact value spreads, and filled pixels take the
    // fill value with its alpha byte 0.
    const uint32_t X = 0xFF112233, Y = 0x00112233, Z = 0xFE112233;
    std::vector<uint32_t> px = {X, X, Y, X, X, //
                                X, Z, X, X, X};
    floodfillinfo f{};
    f.pixels = reinterpret_cast<uint8_t *>(px.data());
    f.width = 5, f.height = 2, f.rowlength = 5, f.bytesperpixel = 4;
    f.fill = 0x00445566;
    f.seedmode = 1;
    EXPECT_EQ(FloodFillPixels32(&f, 0, 0, 0x00FFFFFF), 0);
    const uint32_t F = 0x00445566;
    // The pixels right of Y and Z are of the seed's value but joined to it only through them.
    EXPECT_EQ(px, (std::vector<uint32_t>{F, F, Y, X, X, F, Z, X, X, X}));
}

TEST(FloodFill, AlphaPlaneGetsTheValueExceptInTheOneByteBoundaryFill) {
    struct row {
        int32_t bytes;
        bool seedmode;
        bool alphawritten;
    } rows[] = {{1, false, false}, {1, true, true},  {2, false, true}, {2, true, true},
                {3, true, true},   {4, false, true}, {4, true, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.bytes << " bytes, seed mode " << r.seedmode);
        const int32_t w = 6, h = 4;
        std::vector<uint8_t> px(static_cast<size_t>(w * h * r.bytes), 0), alpha(w * h, 3);
        floodfillinfo f{};
        f.pixels = px.data();
        f.width = w, f.height = h, f.rowlength = w, f.bytesperpixel = r.bytes;
        f.border = 0x0F, f.fill = 0x09;
        f.seedmode = r.seedmode;
        f.alphaplane = alpha.data();
        f.alpharowbytes = w;
        f.alphavalue = 0xC8;
        switch (r.bytes) {
        case 1: EXPECT_EQ(FloodFillPixels8(&f, 2, 2), 0); break;
        case 2: EXPECT_EQ(FloodFillPixels16(&f, 2, 2), 0); break;
        case 4: EXPECT_EQ(FloodFillPixels32(&f, 2, 2, 0x00FFFFFF), 0); break;
        default: EXPECT_EQ(FloodFillGeneric(&f, 2, 2), 0); break;
        }
        EXPECT_EQ(alpha, std::vector<uint8_t>(w * h, r.alphawritten ? 0xC8 : 3));
        // Every pixel now holds the fill value in its own width (3 bytes: high byte first).
        for (int32_t i = 0; i < w * h; i++) {
            uint32_t v = 0;
            for (int32_t b = 0; b < r.bytes; b++)
                v = r.bytes == 3
                        ? v << 8 | px[static_cast<size_t>(i * 3 + b)]
                        : v | static_cast<uint32_t>(px[static_cast<size_t>(i * r.bytes + b)]) << (8 * b);
            ASSERT_EQ(v, 9u) << i;
        }
    }
}

TEST(FloodFill, PutPixelBySizeIgnoresPositionsOutside) {
    std::vector<uint8_t> px(2 * 2 * 3, 0), alpha(4, 0);
    floodfillinfo f{};
    f.pixels = px.data();
    f.width = 2, f.height = 2, f.rowlength = 2, f.bytesperpixel = 3;
    f.alphaplane = alpha.data();
    f.alpharowbytes = 2;
    for (auto [x, y] : {std::pair{-1, 0}, std::pair{2, 0}, std::pair{0, -1}, std::pair{0, 2}})
        PutPixelBySize(&f, x, y, 0xFFFFFF, 9);
    EXPECT_EQ(px, std::vector<uint8_t>(12, 0));
    EXPECT_EQ(alpha, std::vector<uint8_t>(4, 0));
    PutPixelBySize(&f, 1, 1, 0xA1B2C3, 9);
    EXPECT_EQ(px, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(alpha, (std::vector<uint8_t>{0, 0, 0, 9}));
}

TEST(FloodFill, AFillValueWiderThanThePixelEndsTheFill) {
    // 0x100 is stored as 0 in a byte: the seed already holds it, so nothing changes.
    std::vector<uint8_t> px(16, 0);
    floodfillinfo f{};
    f.pixels = px.data();
    f.width = 4, f.height = 4, f.rowlength = 4, f.bytesperpixel = 1;
    f.fill = 0x100;
    f.seedmode = 1;
    EXPECT_EQ(FloodFillGeneric(&f, 1, 1), 0);
    EXPECT_EQ(px, std::vector<uint8_t>(16, 0));
}

// A maze of 1-pixel corridors on odd rows and columns: every cell opens to the north or the west
// (a tree that reaches every cell), some extra openings make loops, and some cells are walled in
// on all sides and must stay unfilled.
std::vector<uint8_t> MakeMaze(int32_t n, uint32_t seed) {
    std::vector<uint8_t> px(static_cast<size_t>(n) * n, 1);
    uint32_t state = seed | 1; // xorshift: cheap enough for millions of cells in a debug build
    auto rng = [&state] {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state;
    };
    uint8_t *base = px.data();
    auto at = [base, n](int32_t x, int32_t y) -> uint8_t & { return base[static_cast<size_t>(y) * n + x]; };
    for (int32_t y = 1; y < n - 1; y += 2)
        for (int32_t x = 1; x < n - 1; x += 2) {
            at(x, y) = 0;
            bool north = y > 1 && (x == 1 || rng() & 1);
            if (north)
                at(x, y - 1) = 0;
            else if (x > 1)
                at(x - 1, y) = 0;
            if (rng() % 16 == 0 && x > 1 && y > 1) at(x - 1, y) = at(x, y - 1) = 0; // a loop
        }
    for (int i = 0; i < 2000; i++) { // walled-in cells
        int32_t x = 1 + 2 * static_cast<int32_t>(rng() % static_cast<uint32_t>((n - 2) / 2));
        int32_t y = 1 + 2 * static_cast<int32_t>(rng() % static_cast<uint32_t>((n - 2) / 2));
        if (x < 5 && y < 5) continue;
        at(x - 1, y) = at(x + 1, y) = at(x, y - 1) = at(x, y + 1) = 1;
    }
    return px;
}

// The 4-connected region of value v around the seed, by breadth-first search.
std::vector<uint8_t> ReferenceFill(std::vector<uint8_t> px, int32_t n, int32_t sx, int32_t sy, uint8_t fill) {
    // Plain arrays: the sanitizer build runs this unoptimised over millions of pixels.
    uint8_t *p = px.data();
    const uint8_t v = p[sy * n + sx];
    std::vector<int32_t> storage(px.size()); // every pixel enters the queue once at most
    int32_t *queue = storage.data();
    size_t head = 0, tail = 0;
    queue[tail++] = sy * n + sx;
    p[sy * n + sx] = fill;
    while (head < tail) {
        const int32_t at = queue[head++], x = at % n, y = at / n;
        if (x + 1 < n && p[at + 1] == v) p[at + 1] = fill, queue[tail++] = at + 1;
        if (x > 0 && p[at - 1] == v) p[at - 1] = fill, queue[tail++] = at - 1;
        if (y + 1 < n && p[at + n] == v) p[at + n] = fill, queue[tail++] = at + n;
        if (y > 0 && p[at - n] == v) p[at - n] = fill, queue[tail++] = at - n;
    }
    return px;
}

// One process per fill: the maze is large, and each run stays well inside the test timeout under
// the sanitizers on a loaded machine.
class LargeMaze : public ::testing::TestWithParam<bool> {};

TEST_P(LargeMaze, IsFilledCompletely) {
    const bool seedmode = GetParam();
    const int32_t n = 4096;
    std::vector<uint8_t> maze = MakeMaze(n, 49);
    std::vector<uint8_t> want = ReferenceFill(maze, n, 1, 1, 7);
    size_t filled = 0, spans = 0;
    const uint8_t *w = want.data();
    for (size_t i = 0; i < want.size(); i++) {
        filled += w[i] == 7;
        spans += w[i] == 7 && (i % n == 0 || w[i - 1] != 7);
    }
    ASSERT_GT(spans, 1000000u); // a region of very many stretches
    ASSERT_LT(filled, want.size() / 2 + want.size() / 4);
    floodfillinfo f{};
    f.pixels = maze.data();
    f.width = f.height = f.rowlength = n;
    f.bytesperpixel = 1;
    f.border = 1, f.fill = 7;
    f.seedmode = seedmode;
    ASSERT_EQ(FloodFillPixels8(&f, 1, 1), 0);
    EXPECT_TRUE(maze == want);
}

INSTANTIATE_TEST_SUITE_P(FloodFill, LargeMaze, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "SeedColour" : "Boundary";
                         });

TEST(FloodFill, SmallerMazesOfEveryPixelWidth) {
    // The maze's walls and corridors in wider pixels: walls 0x??000001 with an alpha byte that the
    // 4-byte boundary fill must ignore, corridors of another alpha byte. Rows are longer than the
    // pictures so that the row length is honoured.
    const int32_t n = 301, rowlength = 310;
    std::vector<uint8_t> maze = MakeMaze(n, 7);
    std::vector<uint8_t> want = ReferenceFill(maze, n, 1, 1, 7);
    struct row {
        int32_t bytes;
        bool seedmode;
        uint32_t wall, corridor, fill;
    } rows[] = {{2, false, 0x0001, 0x8000, 0x7777},
                {2, true, 0x0001, 0x8000, 0x7777},
                {3, true, 0x010203, 0x000000, 0xA0B0C0},
                {4, false, 0xFF000001, 0xAB000000, 0x00000777},
                {4, true, 0xFF000001, 0xAB000000, 0x00000777}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.bytes << " bytes, seed mode " << r.seedmode);
        std::vector<uint8_t> px(static_cast<size_t>(rowlength) * n * static_cast<size_t>(r.bytes), 0x5C);
        floodfillinfo f{};
        f.pixels = px.data();
        f.width = f.height = n;
        f.rowlength = rowlength;
        f.bytesperpixel = r.bytes;
        f.border = r.wall & 0x00FFFFFF, f.fill = r.fill;
        f.seedmode = r.seedmode;
        for (int32_t y = 0; y < n; y++)
            for (int32_t x = 0; x < n; x++)
                PutPixelBySize(&f, x, y, maze[static_cast<size_t>(y * n + x)] ? r.wall : r.corridor, 0);
        int rc = r.bytes == 2   ? FloodFillPixels16(&f, 1, 1)
                 : r.bytes == 4 ? FloodFillPixels32(&f, 1, 1, 0x00FFFFFF)
                                : FloodFillGeneric(&f, 1, 1);
        ASSERT_EQ(rc, 0);
        std::vector<uint8_t> got(maze.size());
        for (int32_t y = 0; y < n; y++)
            for (int32_t x = 0; x < n; x++) {
                const uint8_t *p =
                    px.data() + (static_cast<size_t>(y) * rowlength + x) * static_cast<size_t>(r.bytes);
                uint32_t v = r.bytes == 3 ? uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2] : 0;
                if (r.bytes != 3) std::memcpy(&v, p, static_cast<size_t>(r.bytes));
                got[static_cast<size_t>(y * n + x)] = v == r.fill ? 7 : maze[static_cast<size_t>(y * n + x)];
            }
        EXPECT_TRUE(got == want);
        // Nothing past the picture's width in each row was touched.
        for (int32_t y = 0; y < n; y++)
            for (size_t i = static_cast<size_t>(y * rowlength + n) * static_cast<size_t>(r.bytes);
                 i < static_cast<size_t>((y + 1) * rowlength) * static_cast<size_t>(r.bytes); i++)
                ASSERT_EQ(px[i], 0x5C);
    }
}

} // namespace
