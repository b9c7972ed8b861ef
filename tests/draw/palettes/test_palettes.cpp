// Palettes: the standard palettes' fixed rows and rules, the nearest-pen search, the depth for a
// colour count, palette objects, and ApplyPaletteOperation on palette objects and palette brushes
// (pen ranges, reading and writing pens, depth changes, setting palettes with and without remap,
// transparent pens and cycle tables) with its options table.
#include "palette_fixture.h"

#include "draw/palettes/paletteops.h"
#include "draw/palettes/palettes.h"
#include "image/brush.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns all 256 entries whatever the depth, because callers also check or compare the ones past
// 2^depth. The number must be a known standard palette; the unknown ones are tested by calling
// GetStandardPalette directly.
std::vector<uint32_t> Standard(int32_t number, uint32_t *depth = nullptr) {
    uint32_t colours[256], d = 0;
    EXPECT_TRUE(GetStandardPalette(number, colours, &d)) << number;
    if (depth) *depth = d;
    return std::vector<uint32_t>(colours, colours + 256);
}

// The range from + count must lie within v, as nothing here clips it.
std::vector<uint32_t> Slice(const std::vector<uint32_t> &v, size_t from, size_t count) {
    return std::vector<uint32_t>(v.begin() + long(from), v.begin() + long(from + count));
}

TEST(StandardPalettes, DepthsAndTheRowsThatAreFixed) {
    // Each row pins a run of entries starting at index `at`, so a palette can be checked in
    // several places without listing it whole. The grey rows follow from even steps: entry 3 of 8
    // greys is 3 * 255 / 7, about 109, which is 0x6D.
    const struct {
        int32_t number;
        uint32_t depth;
        size_t at;
        std::vector<uint32_t> colours;
    } cases[] = {
        {PALETTE_GRAY4, 2, 0, {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}},
        {PALETTE_GRAY8, 3, 3, {0x6D6D6D}},
        {PALETTE_GRAY256, 8, 254, {0xFEFEFE, 0xFFFFFF}},
        {PALETTE_MONOCHROME, 1, 0, {0x000000, 0xFFFFFF}},
        {PALETTE_CGA, 4, 6, {0x00AAAA, 0x55FFFF, 0xAA0000, 0xFF5555}},
        {PALETTE_EGA, 6, 0, {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA}},
        {PALETTE_EGA,
         6,
         56,
         {0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF}},
        {PALETTE_OCS, 5, 28, {0xCCCCCC, 0xDDDDDD, 0xEEEEEE, 0xFFFFFF}},
        {PALETTE_DEFAULT, 8, 0, {0x000000, 0xA0A0A0, 0xFFFFFF, 0xFFFB00}},
        {PALETTE_DEFAULT, 8, 15, {0xFF7E00, 0xCA9844, 0x963F19, 0x630000, 0xFFF780}},
        {PALETTE_DEFAULT, 8, 31, {0xFF9D80, 0x800000}},
        {PALETTE_DEFAULT, 8, 47, {0x800042, 0x000000, 0x111111}},
        {PALETTE_DEFAULT, 8, 55, {0x777777, 0x878787}},
        {PALETTE_DEFAULT, 8, 62, {0xEDEDED, 0xFFFFFF, 0x4D0000}},
        {PALETTE_DEFAULT, 8, 79, {0xFFBEBE}},
        {PALETTE_DEFAULT, 8, 208, {0x210000}},
        {PALETTE_DEFAULT, 8, 223, {0xFFE9DE, 0xFFFFFF}},
        {PALETTE_DEFAULT, 8, 255, {0xFFFFFF}},
        {PALETTE_WORKBENCH,
         8,
         0,
         {0xC0C0C0, 0x000000, 0xF0F0F0, 0x20C0D0, 0x0000F0, 0xF000F0, 0x00F0F0, 0xF0F0F0}},
        {PALETTE_WORKBENCH, 8, 251, {0x6060C0, 0xE04040, 0x50D050, 0x0040D0, 0xE09000}},
        {PALETTE_MACINTOSH, 8, 0, {0x000000, 0xFFFFCC, 0xFFFF99}},
        {PALETTE_MACINTOSH, 8, 213, {0x000066, 0x000033, 0xEE0000}},
        {PALETTE_MACINTOSH, 8, 244, {0x000011, 0xEEEEEE}},
        {PALETTE_MACINTOSH, 8, 254, {0x111111, 0xFFFFFF}},
        {PALETTE_WINDOWS,
         8,
         0,
         {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0}},
        {PALETTE_WINDOWS, 8, 8, {0xC0DCC0, 0xA6CAF0}},
        {PALETTE_WINDOWS,
         8,
         246,
         {0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF}},
        {PALETTE_WINDOWS, 8, 254, {0x00FFFF, 0xFFFFFF}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " at " + std::to_string(c.at));
        uint32_t depth = 0;
        const std::vector<uint32_t> p = Standard(c.number, &depth);
        EXPECT_EQ(depth, c.depth);
        EXPECT_EQ(Slice(p, c.at, c.colours.size()), c.colours);
        // Entries past the depth must be zero. For depth 4 this checks 16 to 255; for depth 8 it
        // starts at 256 and checks nothing.
        for (size_t k = size_t{1} << depth; k < 256; k++) ASSERT_EQ(p[k], 0u) << "unused entry " << k;
    }
    EXPECT_EQ(Standard(PALETTE_AGA), Standard(PALETTE_DEFAULT));
    uint32_t colours[256], depth = 0;
    // Unknown numbers must answer false rather than fall back to some default palette.
    for (int32_t unknown : {-1001, -984, 0, 5}) EXPECT_FALSE(GetStandardPalette(unknown, colours, &depth));
}

TEST(StandardPalettes, EveryColourKeepsItsTopByteClear) {
    // The loop relies on the palette constants being consecutive from PALETTE_DEFAULT to
    // PALETTE_MONOCHROME. A gap between them would fail inside Standard.
    for (int32_t number = PALETTE_DEFAULT; number <= PALETTE_MONOCHROME; number++)
        for (uint32_t c : Standard(number)) ASSERT_EQ(c >> 24, 0u) << number;
}

TEST(NearestPen, DistancesTiesAndDepths) {
    const std::vector<uint32_t> cga = Standard(PALETTE_CGA);
    // Pens 1 and 3 hold the same colour, so an exact match has two candidates and the tie rule
    // becomes visible.
    uint32_t ties[256] = {0x000000, 0x101010, 0x202020, 0x101010, 0x303030};
    // Distance is the sum of the squared channel differences. Red against 0xAA0000 gives 85 * 85 =
    // 7225, against 0xFF5555 twice that, so pen 8 beats pen 9. The colour 0x181818 is 8 away per
    // channel from both pen 1 and pen 2, 3 * 64 = 192 each, and the lower pen wins.
    const struct {
        const char *what;
        uint32_t colour;
        const uint32_t *palette;
        uint32_t depth;
        int32_t pen;
    } cases[] = {
        {"red on CGA: AA0000 at distance 7225", 0xFF0000, cga.data(), 4, 8},
        {"an exact colour", 0x55FFFF, cga.data(), 4, 7},
        {"depth 2 sees only the first four", 0xFF0000, cga.data(), 2, 1},
        {"ties go to the lowest pen", 0x101010, ties, 3, 1},
        {"equally far between 1 and 2", 0x181818, ties, 3, 1},
        {"depth 9 reads the 256 entries only", 0xFFFFFF, cga.data(), 9, 15},
        {"depth 31 answers -1", 0xFFFFFF, cga.data(), 31, -1},
    };
    for (const auto &c : cases) EXPECT_EQ(FindNearestPen(c.colour, c.palette, c.depth), c.pen) << c.what;
    // A palette block of exactly 256 entries on the heap: ASan reports any read past it.
    std::vector<uint32_t> exact(256, 0x123456);
    // A count of 257 gives depth 9, which would mean 512 entries if taken literally, so the search
    // has to stop at 256. All entries are equal, which makes pen 0 the answer by the tie rule.
    EXPECT_EQ(FindNearestPen(0xFFFFFF, exact.data(), GetDepthForColorCount(257)), 0);
}

TEST(NearestPen, DepthForColourCount) {
    // The depth is rounded up to the next power of two: 16 colours fit in 4 bits and 17 need 5.
    // The result never falls below 1, even for no colours, and stays at 9 for every count above
    // 256, so 9 stands for more colours than a palette holds.
    const std::pair<int64_t, uint32_t> cases[] = {{0, 1},  {1, 1},   {2, 1},   {3, 2},   {16, 4},
                                                  {17, 5}, {255, 8}, {256, 8}, {257, 9}, {100000, 9}};
    for (auto [count, depth] : cases) EXPECT_EQ(GetDepthForColorCount(count), depth) << count;
}

// Palette objects and palette brushes as targets.
class PaletteOps : public BrushAndPaletteLibraries {
protected:
    // Palette object `number` of the given depth: pen p is p * 0x010203, transparent pen given.
    palettearrayinfo *Palette(int number, uint32_t depth, int32_t transparentpen = -1) {
        // All 256 entries are filled, also those past the depth, so the depth test can see which
        // ones a change touches. An existing palette of the same number is replaced, and pointers
        // to it must no longer be used. The checks are EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        uint32_t colours[256];
        for (uint32_t p = 0; p < 256; p++) colours[p] = p * 0x010203u;
        ksidinfo id{number, nullptr};
        EXPECT_EQ(AllocPalette(&id, colours, depth, transparentpen, nullptr, 0, nullptr), 0);
        palettearrayinfo *out = nullptr;
        EXPECT_EQ(FindPalette(&id, &out), 0);
        return out;
    }
    // An 8 x 4 brush of depth `depth` with pen (x + y) % 2^depth at (x, y).
    brusharrayinfo *PenBrush(int number, uint32_t depth, uint32_t transparent = 0xFFFFFFFF) {
        uint32_t colours[256] = {};
        // The red part repeats only after 32 pens (32 * 40 = 5 * 256), so the 16 pens of a depth 4
        // brush all have different colours. The remap test needs this to match each colour to
        // exactly one pen.
        for (uint32_t p = 0; p < 256; p++)
            colours[p] = (p * 40 % 256) << 16 | (p * 90 % 256) << 8 | (p * 150 % 256);
        brushallocinfo shape{};
        shape.width = 8, shape.height = 4, shape.depth = depth, shape.palette = colours;
        shape.transparent = transparent;
        ksidinfo id{number, nullptr};
        EXPECT_EQ(AllocBrush(&id, 0, &shape), 0);
        brusharrayinfo *b = nullptr;
        EXPECT_EQ(FindBrush(L, &id, &b, 0), 0);
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 8; x++) {
                // The modulus keeps the pen within the depth. At depth 4, position (3, 2) gets pen
                // 5 and (7, 3) gets pen 10, the values the reading test expects. The pixels are
                // written through Op, so a broken PALOP_WRITEPEN already shows up here.
                const int32_t pen = (x + y) % (1 << depth);
                EXPECT_EQ(Op(KS_TYPE_BRUSH, number, PALOP_WRITEPEN, {.pen = pen, .x = x, .y = y}), 0);
            }
        return b;
    }
    // Carries the operands of one operation, with defaults for those a call leaves out; -1 means
    // no transparent pen. Calls use designated initialisers, which C++ requires in declaration
    // order, so moving a field here breaks the callers.
    struct args {
        int32_t pen = 0;
        uint32_t colour = 0;
        int32_t x = 0, y = 0;
        const uint32_t *palette = nullptr;
        uint32_t depth = 0;
        int32_t transparentpen = -1;
        cyclerangeinfo *cycles = nullptr;
        uint32_t cyclecount = 0;
    };
    // Packs the operands into a paletteopinfo and returns the error code; the operation's answer
    // arrives in `value`. The options are taken by value, so the callee gets the address of a copy
    // and the caller's object stays as it was.
    int Op(int32_t type, int number, int32_t op, args a, paletteopoptions options = {}) {
        paletteopinfo info{};
        info.type = type, info.id = ksidinfo{number, nullptr}, info.op = op;
        info.pen = a.pen, info.colour = a.colour, info.x = a.x, info.y = a.y;
        info.palette = a.palette, info.depth = a.depth, info.transparentpen = a.transparentpen;
        info.cycles = a.cycles, info.cyclecount = a.cyclecount;
        // A marker that no test expects, so a result left over from an earlier call cannot pass
        // for a new one. The value -1 would not do, because reading a pen outside the image
        // answers exactly that.
        value = -12345;
        return ApplyPaletteOperation(L, &info, &value, &options);
    }
    int64_t value = 0;
};

TEST_F(PaletteOps, PenRangesOnAPaletteObject) {
    palettearrayinfo *p = Palette(1, 4);
    // Depth 4 allows pens 0 to 15, so the rows sit on both sides of each limit.
    const struct {
        const char *what;
        int32_t op, pen;
        int error;
    } cases[] = {
        {"set pen 15", PALOP_SETPEN, 15, 0},
        {"set pen 16", PALOP_SETPEN, 16, ERR_PENRANGE},
        {"set pen -1", PALOP_SETPEN, -1, ERR_PENRANGE},
        {"get pen -1", PALOP_GETPEN, -1, ERR_PENRANGE},
        {"get pen 16", PALOP_GETPEN, 16, ERR_PENRANGE},
        {"get pen 0", PALOP_GETPEN, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Op(KS_TYPE_PALETTE, 1, c.op, {.pen = c.pen, .colour = 0xAB123456}), c.error) << c.what;
    EXPECT_EQ(p->colours[15], 0x123456u); // the top byte is never stored
    ASSERT_EQ(Op(KS_TYPE_PALETTE, 1, PALOP_GETPEN, {.pen = 15}), 0);
    EXPECT_EQ(value, 0x123456);
}

TEST_F(PaletteOps, OperationsAPaletteObjectRefuses) {
    palettearrayinfo *p = Palette(1, 4);
    // In the last row the source is the object's own colour array, so source and target would be
    // the same memory. The other rows pass a separate 16-colour palette of the matching depth, so
    // a depth mismatch cannot be the cause of their refusal.
    const struct {
        const char *what;
        int32_t op;
        bool remap, own;
    } cases[] = {
        {"read pen", PALOP_READPEN, false, false},
        {"write pen", PALOP_WRITEPEN, false, false},
        {"set palette with remap", PALOP_SETPALETTE, true, false},
        {"set to its own colours", PALOP_SETPALETTE, false, true},
    };
    const std::vector<uint32_t> other = Standard(PALETTE_GRAY16);
    for (const auto &c : cases) {
        paletteopoptions o;
        o.remap = c.remap;
        EXPECT_EQ(Op(KS_TYPE_PALETTE, 1, c.op, {.palette = c.own ? p->colours : other.data(), .depth = 4}, o),
                  ERR_WRONGUSAGE)
            << c.what;
    }
    // A known type with a missing number reports the missing palette, while a type that does not
    // exist counts as wrong usage.
    EXPECT_EQ(Op(KS_TYPE_PALETTE, 2, PALOP_GETPEN, {}), ERR_FINDPALETTE);
    EXPECT_EQ(Op(77, 1, PALOP_GETPEN, {}), ERR_WRONGUSAGE);
}

TEST_F(PaletteOps, DepthChangesOfAPaletteObject) {
    palettearrayinfo *p = Palette(1, 4);
    // Up: the new pens are cleared.
    ASSERT_EQ(Op(KS_TYPE_PALETTE, 1, PALOP_SETDEPTH, {.depth = 5}), 0);
    EXPECT_EQ(p->depth, 5u);
    EXPECT_EQ(p->colours[15], 15 * 0x010203u);
    for (int k = 16; k < 32; k++) EXPECT_EQ(p->colours[k], 0u) << k;
    // Entry 32 still has the colour the helper gave it, which shows that clearing stops at 2^5.
    EXPECT_EQ(p->colours[32], 32 * 0x010203u); // beyond the new depth nothing is touched
    // Down fails while the transparent pen or a cycle range lies beyond the new depth.
    ASSERT_EQ(Op(KS_TYPE_PALETTE, 1, PALOP_SETTRANSPARENTPEN, {.transparentpen = 20}), 0);
    // Pen 20 exists at depth 5 (0 to 31) but not at depth 4 (0 to 15).
    EXPECT_EQ(Op(KS_TYPE_PALETTE, 1, PALOP_SETDEPTH, {.depth = 4}), ERR_PENRANGE);
    EXPECT_EQ(p->depth, 5u);
    ASSERT_EQ(Op(KS_TYPE_PALETTE, 1, PALOP_SETTRANSPARENTPEN, {.transparentpen = -1}), 0);
    // The palette takes over this block, which is why it comes from ksos_AllocMem and is not freed
    // here. Its high pen 18 is valid at depth 5 and blocks depth 4, just as the transparent pen
    // did.
    auto *cycles = static_cast<cyclerangeinfo *>(ksos_AllocMem(sizeof(cyclerangeinfo), 0));
    *cycles = {100, 1, 2, 18};
    ASSERT_EQ(Op(KS_TYPE_PALETTE, 1, PALOP_SETCYCLETABLE, {.cycles = cycles, .cyclecount = 1}), 0);
    EXPECT_EQ(Op(KS_TYPE_PALETTE, 1, PALOP_SETDEPTH, {.depth = 4}), ERR_PENRANGE);
    // Depths run from 1 to 8, and these are the nearest values outside.
    for (uint32_t bad : {0u, 9u})
        EXPECT_EQ(Op(KS_TYPE_PALETTE, 1, PALOP_SETDEPTH, {.depth = bad}), ERR_DEPTHRANGE);
    // Empty operands remove the cycle table. With the transparent pen gone as well, nothing lies
    // beyond pen 15 and the same change to depth 4 now succeeds.
    ASSERT_EQ(Op(KS_TYPE_PALETTE, 1, PALOP_SETCYCLETABLE, {}), 0);
    ASSERT_EQ(Op(KS_TYPE_PALETTE, 1, PALOP_SETDEPTH, {.depth = 4}), 0);
    EXPECT_EQ(p->depth, 4u);
}

TEST_F(PaletteOps, SettingAPalette) {
    palettearrayinfo *p = Palette(1, 6, 3);
    // The target has depth 6, so the 16 greys are too few for its 64 pens and the 256 greys are
    // enough. The accepted call also raises the depth to 8 and replaces transparent pen 3 with the
    // caller's 2.
    const std::vector<uint32_t> grey16 = Standard(PALETTE_GRAY16), grey256 = Standard(PALETTE_GRAY256);
    // Onto a deeper image without remap: refused, nothing changes.
    EXPECT_EQ(
        Op(KS_TYPE_PALETTE, 1, PALOP_SETPALETTE, {.palette = grey16.data(), .depth = 4, .transparentpen = 2}),
        ERR_DEPTHMISMATCH);
    EXPECT_EQ(p->depth, 6u);
    ASSERT_EQ(Op(KS_TYPE_PALETTE, 1, PALOP_SETPALETTE,
                 {.palette = grey256.data(), .depth = 8, .transparentpen = 2}),
              0);
    EXPECT_EQ(p->depth, 8u);
    EXPECT_EQ(p->transparentpen, 2);
    EXPECT_EQ(std::vector<uint32_t>(p->colours, p->colours + 256), grey256);
    // The cycle table is copied only when asked.
    cyclerangeinfo table[2] = {{10, 1, 0, 5}, {20, 3, 6, 9}};
    paletteopoptions copy;
    copy.copycycletable = 1;
    ASSERT_EQ(Op(KS_TYPE_PALETTE, 1, PALOP_SETPALETTE,
                 {.palette = grey256.data(), .depth = 8, .cycles = table, .cyclecount = 2}),
              0);
    // Leaving the table out is no error: the call succeeds and the palette simply has no cycle
    // ranges.
    EXPECT_EQ(p->cycles, nullptr);
    ASSERT_EQ(Op(KS_TYPE_PALETTE, 1, PALOP_SETPALETTE,
                 {.palette = grey256.data(), .depth = 8, .cycles = table, .cyclecount = 2}, copy),
              0);
    ASSERT_NE(p->cycles, nullptr);
    // The pointers must differ because `table` is a local array that the palette must not keep.
    // Checking the second range as well shows that the copy covers more than the first entry.
    EXPECT_NE(p->cycles, table);
    EXPECT_EQ(p->cyclecount, 2u);
    EXPECT_EQ(p->cycles[1].high, 9);
}

TEST_F(PaletteOps, ReadingAndWritingPensOfABrush) {
    brusharrayinfo *b = PenBrush(1, 4);
    // Inside the image the pen is (x + y) % 16. The other rows step over each side of the 8 x 4
    // area, where the answer is -1 and the call still succeeds.
    const struct {
        int32_t x, y;
        int64_t pen;
    } reads[] = {{0, 0, 0},   {3, 2, 5},  {7, 3, 10}, {-1, 0, -1},
                 {0, -1, -1}, {8, 0, -1}, {0, 4, -1}, {-5, -5, -1}};
    for (const auto &r : reads) {
        ASSERT_EQ(Op(KS_TYPE_BRUSH, 1, PALOP_READPEN, {.x = r.x, .y = r.y}), 0);
        EXPECT_EQ(value, r.pen) << r.x << "," << r.y;
    }
    // Writing outside changes nothing and is no error, even with a pen out of range.
    EXPECT_EQ(Op(KS_TYPE_BRUSH, 1, PALOP_WRITEPEN, {.pen = 99, .x = -1, .y = 0}), 0);
    // The position is tested before the pen, so pen 16 is an error only because (1, 1) lies inside
    // the image.
    EXPECT_EQ(Op(KS_TYPE_BRUSH, 1, PALOP_WRITEPEN, {.pen = 16, .x = 1, .y = 1}), ERR_PENRANGE);
    ASSERT_EQ(Op(KS_TYPE_BRUSH, 1, PALOP_WRITEPEN, {.pen = 15, .x = 1, .y = 1}), 0);
    ASSERT_EQ(Op(KS_TYPE_BRUSH, 1, PALOP_READPEN, {.x = 1, .y = 1}), 0);
    EXPECT_EQ(value, 15);
    EXPECT_EQ(b->depth, 4u);
    // An RGB brush has no palette.
    brushallocinfo shape{};
    // Without a palette in the request the brush is made with RGB pixels. It exists but has no
    // pens, hence a different error from the one for brush 3, which does not exist.
    shape.width = 4, shape.height = 4;
    ksidinfo rgb{2, nullptr};
    ASSERT_EQ(AllocBrush(&rgb, 0, &shape), 0);
    EXPECT_EQ(Op(KS_TYPE_BRUSH, 2, PALOP_GETPEN, {}), ERR_NEEDPALETTEIMAGE);
    EXPECT_EQ(Op(KS_TYPE_BRUSH, 3, PALOP_GETPEN, {}), ERR_FINDBRUSH);
}

TEST_F(PaletteOps, ABrushRemappedToAnotherPaletteOrDepth) {
    brusharrayinfo *b = PenBrush(1, 4);
    // A copy is needed because the operations below change the brush's own palette.
    const std::vector<uint32_t> old(b->palette, b->palette + 256);
    std::vector<uint32_t> before; // the colour of every pixel
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 8; x++) before.push_back(old[size_t((x + y) % 16)]);
    // Reads every pen back and looks it up in the brush's current palette, so the comparison is by
    // colour and not by pen number, which a remap is free to change.
    auto colours = [&] {
        std::vector<uint32_t> now;
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 8; x++) {
                EXPECT_EQ(Op(KS_TYPE_BRUSH, 1, PALOP_READPEN, {.x = x, .y = y}), 0);
                now.push_back(b->palette[value]);
            }
        return now;
    };
    // A palette that holds every colour of the brush, in reverse order: each pixel keeps its colour.
    std::vector<uint32_t> reversed(256, 0);
    // Old pen k moves to entry 15 - k, so the pixel at (0, 0), which had pen 0, must read 15 after
    // the remap.
    for (int k = 0; k < 16; k++) reversed[size_t(k)] = old[size_t(15 - k)];
    paletteopoptions remap;
    // With dithering off each pixel takes the nearest pen on its own. Every old colour is present
    // in the new palette, so the match is exact and the colours must come out unchanged.
    remap.remap = 1, remap.dither = 0;
    ASSERT_EQ(Op(KS_TYPE_BRUSH, 1, PALOP_SETPALETTE, {.palette = reversed.data(), .depth = 4}, remap), 0);
    EXPECT_EQ(colours(), before);
    ASSERT_EQ(Op(KS_TYPE_BRUSH, 1, PALOP_READPEN, {.x = 0, .y = 0}), 0);
    EXPECT_EQ(value, 15);
    // Depth 4 -> 3 chooses 8 colours; 3 -> 5 keeps the pens and clears the new entries.
    ASSERT_EQ(Op(KS_TYPE_BRUSH, 1, PALOP_SETDEPTH, {.depth = 3}), 0);
    EXPECT_EQ(b->depth, 3u);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 8; x++) {
            ASSERT_EQ(Op(KS_TYPE_BRUSH, 1, PALOP_READPEN, {.x = x, .y = y}), 0);
            // Only the range is checked, since which eight colours the reduction picks is left
            // open.
            EXPECT_LT(value, 8);
        }
    ASSERT_EQ(Op(KS_TYPE_BRUSH, 1, PALOP_SETDEPTH, {.depth = 5}), 0);
    for (int k = 8; k < 32; k++) EXPECT_EQ(b->palette[k], 0u) << k;
}

TEST_F(PaletteOps, TheOptionsTableChoosesTheTarget) {
    Palette(1, 4);
    PenBrush(5, 4);
    // The operation's preset target is palette 9, which does not exist. A case can therefore
    // succeed only if the fields of the table replace the preset. Giving the id alone keeps the
    // preset palette type.
    const struct {
        const char *what;
        std::function<void(vmstateinfo *)> fields;
        int error;
    } cases[] = {
        {"the brush by type and id",
         [](vmstateinfo *S) { SetFieldInt(S, "type", KS_TYPE_BRUSH), SetFieldInt(S, "id", 5); }, 0},
        {"the palette by id alone", [](vmstateinfo *S) { SetFieldInt(S, "id", 1); }, 0},
        {"a missing brush",
         [](vmstateinfo *S) { SetFieldInt(S, "type", KS_TYPE_BRUSH), SetFieldInt(S, "id", 6); },
         ERR_FINDBRUSH},
        {"layers while the display has none", [](vmstateinfo *S) { SetFieldInt(S, "type", KS_TYPE_LAYER); },
         ERR_NOLAYERS},
    };
    for (const auto &c : cases) {
        // Starts at -1 so that a lambda which never reaches the call cannot look like success.
        int error = -1;
        ASSERT_EQ(Run([&](vmstateinfo *S) {
                      // Clearing the stack puts the new table at index 1, the place `optionsindex`
                      // points to.
                      vm_SetTop(S, 0);
                      vm_NewTable(S);
                      c.fields(S);
                      paletteopinfo info{};
                      info.type = KS_TYPE_PALETTE, info.id = ksidinfo{9, nullptr}, info.optionsindex = 1;
                      info.op = PALOP_GETPEN, info.pen = 1;
                      error = ApplyPaletteOperation(S, &info, &value);
                  }),
                  0);
        EXPECT_EQ(error, c.error) << c.what;
    }
    int error = -1;
    ASSERT_EQ(Run([&](vmstateinfo *S) {
                  vm_SetTop(S, 0);
                  // Palette 1 exists, so the error comes only from finding a number where the
                  // options table should be.
                  vm_PushNumber(S, 3);
                  paletteopinfo info{};
                  info.type = KS_TYPE_PALETTE, info.id = ksidinfo{1, nullptr}, info.optionsindex = 1;
                  error = ApplyPaletteOperation(S, &info, &value);
              }),
              0);
    EXPECT_EQ(error, ERR_TABEXPECTED);
}

TEST_F(PaletteOps, PaletteObjectsReplaceTheirNumberAndTakeAutomaticIds) {
    Palette(1, 2);
    palettearrayinfo *second = Palette(1, 3); // the first of that number goes
    int count = 0;
    // Walks the library's list itself, because a look-up by number would not reveal a second
    // object left behind under the same number.
    for (palettearrayinfo *p = *PaletteListHead(); p; p = p->next) count++;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(second->depth, 3u);
    // An id of all zeroes asks for an automatic one. AllocPalette writes the new handle into it,
    // and the same struct then serves for finding and freeing the palette.
    ksidinfo automatic{};
    const uint32_t colours[256] = {0xFF112233};
    ASSERT_EQ(AllocPalette(&automatic, colours, 1, -1, nullptr, 0, nullptr), 0);
    ASSERT_NE(automatic.handle, nullptr);
    palettearrayinfo *found = nullptr;
    ASSERT_EQ(FindPalette(&automatic, &found), 0);
    EXPECT_EQ(found->colours[0], 0x112233u);
    // The palette bitmap shows the colours themselves.
    ASSERT_NE(found->bitmap, nullptr);
    // Freeing ends the life of the object `found` points to; the look-up afterwards is judged by
    // its error code alone.
    ASSERT_EQ(FreePaletteById(L, &automatic), 0);
    EXPECT_EQ(FindPalette(&automatic, &found), ERR_FINDARRAY);
}

TEST_F(PaletteOps, PaletteSourcesForBGPicsAndDisplays) {
    Palette(4, 4, 2);
    // With keep 0 the source's transparent pen replaces the caller's, and with keep 1 the caller's
    // stays. Either way it must fit the depth: PALETTE_GRAY4 has pens 0 to 3, so 4 is refused both
    // as pen and as transparent pen. The outputs in the error rows are never compared.
    const struct {
        const char *what;
        ksidinfo id;
        int32_t pen, transparentin;
        int keep;
        int error;
        uint32_t depth;
        int32_t transparentout;
    } cases[] = {
        {"an object gives its transparent pen", {4, nullptr}, 1, -1, 0, 0, 4, 2},
        {"unless the caller keeps its own", {4, nullptr}, 1, 5, 1, 0, 4, 5},
        {"a standard palette", {PALETTE_CGA, nullptr}, 15, -1, 0, 0, 4, -1},
        {"a pen beyond the depth", {PALETTE_GRAY4, nullptr}, 4, -1, 0, ERR_PENRANGE, 0, 0},
        {"a transparent pen beyond it", {PALETTE_GRAY4, nullptr}, 0, 4, 1, ERR_PENRANGE, 0, 0},
        {"an unknown standard palette", {-5000, nullptr}, 0, -1, 0, ERR_UNKNOWNPALETTE, 0, 0},
        {"a missing object", {7, nullptr}, 0, -1, 0, ERR_FINDPALETTE, 0, 0},
    };
    for (const auto &c : cases) {
        palettesourceresult r{};
        // This field is both input and output, so it has to be set before the call.
        r.transparentpen = c.transparentin;
        EXPECT_EQ(GetPaletteSource(&c.id, c.pen, c.keep, &r), c.error) << c.what;
        if (c.error) continue;
        EXPECT_EQ(r.depth, c.depth) << c.what;
        EXPECT_EQ(r.transparentpen, c.transparentout) << c.what;
        EXPECT_EQ(r.pen, c.pen) << c.what;
    }
}

TEST_F(PaletteOps, CycleTablesReadFromScripts) {
    // Each case pushes the table as argument 1; low and high are checked against 16 pens.
    auto item = [](vmstateinfo *S, int index, std::vector<std::pair<const char *, int>> fields) {
        vm_PushNumber(S, index);
        vm_NewTable(S);
        for (auto [name, v] : fields) SetFieldInt(S, name, v);
        vm_SetTable(S, -3);
    };
    // In the flags, 1 stands for active and 2 for reverse. A range is active unless the script
    // says otherwise, and the remaining fields default to 0, so the second range (active 0,
    // reverse 1) gives flags 2, low 0 and rate 0. Rate 300 also shows that rates are wider than a
    // byte.
    const struct {
        const char *what;
        std::function<void(vmstateinfo *)> build;
        int error;
        std::vector<uint8_t> lows, highs;
        std::vector<uint16_t> flags, rates;
    } cases[] = {
        {"empty", [](vmstateinfo *) {}, 0, {}, {}, {}, {}},
        {"two ranges with their defaults",
         [&](vmstateinfo *S) {
             item(S, 0, {{"rate", 300}, {"low", 2}, {"high", 9}});
             item(S, 1, {{"active", 0}, {"reverse", 1}, {"high", 15}});
         },
         0,
         {2, 0},
         {9, 15},
         {1, 2},
         {300, 0}},
        {"reading stops at the first Nil",
         [&](vmstateinfo *S) {
             item(S, 0, {{"low", 1}});
             // Index 1 is left out, and low pen 99 would be refused if it were read. Success with
             // a single range therefore proves that index 2 was never looked at.
             item(S, 2, {{"low", 99}});
         },
         0,
         {1},
         {0},
         {1},
         {0}},
        {"a high pen beyond the depth",
         [&](vmstateinfo *S) {
             // With 16 pens the highest is 15, so 16 is the first value to fail.
             item(S, 0, {{"high", 16}});
         },
         ERR_PENRANGE,
         {},
         {},
         {},
         {}},
        {"a negative low pen",
         [&](vmstateinfo *S) {
             item(S, 0, {{"low", -1}});
         },
         ERR_PENRANGE,
         {},
         {},
         {},
         {}},
        {"an item that is no table",
         [&](vmstateinfo *S) {
             // The first item is good, so the failure comes after one range has been accepted.
             // Even then no table may be handed out.
             item(S, 0, {});
             vm_PushNumber(S, 1), vm_PushNumber(S, 5), vm_SetTable(S, -3);
         },
         ERR_TABLEORNIL,
         {},
         {},
         {},
         {}},
    };
    for (const auto &c : cases) {
        cyclerangeinfo *table = nullptr;
        // Starts at 99 so that the empty table has to set the count to 0 itself.
        uint32_t count = 99;
        int error = -1;
        ASSERT_EQ(Run([&](vmstateinfo *S) {
                      vm_SetTop(S, 0);
                      vm_NewTable(S);
                      c.build(S);
                      error = ParseCycleTable(S, 1, 16, &table, &count);
                  }),
                  0)
            << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        if (error) {
            // On failure the caller receives no table and has nothing to free.
            EXPECT_EQ(table, nullptr) << c.what;
            continue;
        }
        ASSERT_EQ(count, c.lows.size()) << c.what;
        for (uint32_t k = 0; k < count; k++) {
            EXPECT_EQ(table[k].low, c.lows[k]) << c.what;
            EXPECT_EQ(table[k].high, c.highs[k]) << c.what;
            EXPECT_EQ(table[k].flags, c.flags[k]) << c.what;
            EXPECT_EQ(table[k].rate, c.rates[k]) << c.what;
        }
        // A successful parse hands the table over to the caller, who frees it with ksos_FreeMem.
        ksos_FreeMem(table);
    }
}

TEST(PaletteComparison, WhetherPensCanBeCopied) {
    std::vector<uint32_t> a = Standard(PALETTE_CGA), b = a;
    b[200] = 1; // beyond the depth, but the whole block counts
    // Mode 0 accepts palettes that differ but not a transparent pen. Mode 1 compares all 256
    // entries, so the change at entry 200 counts, and equal palettes pass even with a transparent
    // pen. Mode 2 accepts both a difference and a transparent pen.
    const struct {
        int32_t mode;
        const uint32_t *other;
        int32_t transparentpen;
        bool same;
    } cases[] = {
        {0, b.data(), -1, true},  {0, a.data(), 3, false}, {1, a.data(), 3, true},
        {1, b.data(), -1, false}, {2, b.data(), 3, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ComparePalettes(c.mode, a.data(), c.other, c.transparentpen), c.same)
            << c.mode << " " << c.transparentpen;
    // Mode 1 hands back the very pointer it was given, not a copy.
    EXPECT_EQ(GetBlitPalette(1, a.data()), a.data());
    EXPECT_EQ(GetBlitPalette(0, a.data()), nullptr); // no display, no picture
}

} // namespace
