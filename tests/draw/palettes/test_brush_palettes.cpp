// CreateBrush with a "palette": standard palettes and palette objects give pen brushes of their
// depth, filled with the fill pen, with a palette object's transparent pen and cycle ranges unless
// the script gives its own transparent pen; pens beyond the depth and unknown palettes fail.
#include "palette_fixture.h"

#include "draw/palettes/palettes.h"
#include "image/brush.h"

#include <cstring>

namespace {

// Runs CreateBrush through the script machine with different option tables and inspects the brush
// that results. The fixture starts the brush and palette libraries and stores one palette object;
// each case then goes through Create, which makes brush 1, and Brush, which looks that same number
// up again. One test checks the fields and a pixel of brushes that succeed, the other the error
// codes and that no brush is left behind.
class BrushPalettes : public BrushAndPaletteLibraries {
protected:
    void SetUp() override {
        BrushAndPaletteLibraries::SetUp();
        // Palette object 7: depth 3, pen p = p * 0x202020, transparent pen 5, one cycle range.
        uint32_t colours[256] = {};
        // Depth 3 gives pens 0 to 7. Pen 3 becomes 3 * 0x202020 = 0x606060, the colour the palette
        // object cases expect.
        for (uint32_t p = 0; p < 8; p++) colours[p] = p * 0x202020u;
        const cyclerangeinfo range{50, 1, 1, 6};
        ksidinfo id{7, nullptr};
        ASSERT_EQ(AllocPalette(&id, colours, 3, 5, &range, 1, nullptr), 0);
    }
    // Pushes the brush number 1, width 6, height 3 and a table of the options, and returns the
    // command's error code. Values travel as doubles, so 4294967295.0 arrives exactly.
    int Create(std::vector<std::pair<const char *, double>> options) {
        return Call("CreateBrush", [&](vmstateinfo *S) {
            vm_PushNumber(S, 1), vm_PushNumber(S, 6), vm_PushNumber(S, 3);
            vm_NewTable(S);
            for (auto [name, v] : options) SetFieldNumber(S, name, v);
        });
    }
    brusharrayinfo *Brush() {
        brusharrayinfo *b = nullptr;
        ksidinfo id{1, nullptr};
        return FindBrush(L, &id, &b, 0) == 0 ? b : nullptr;
    }
};

TEST_F(BrushPalettes, PenBrushesFromPalettes) {
    const struct {
        const char *what;
        std::vector<std::pair<const char *, double>> options;
        // A transparent value of 0xFFFFFFFF means no transparent pen.
        uint32_t depth, transparent, fill, colour3;
        uint32_t cycles;
    } cases[] = {
        {"a standard palette", {{"palette", PALETTE_CGA}, {"fillpen", 9}}, 4, 0xFFFFFFFF, 9, 0x5555FF, 0},
        {"a palette object", {{"palette", 7}, {"fillpen", 2}}, 3, 5, 2, 0x606060, 1},
        {"its transparent pen replaced", {{"palette", 7}, {"transparentpen", 1}}, 3, 1, 0, 0x606060, 1},
        {"and removed", {{"palette", 7}, {"transparentpen", 4294967295.0}}, 3, 0xFFFFFFFF, 0, 0x606060, 1},
    };
    for (const auto &c : cases) {
        // Brush 1 is not deleted between cases, so each later call creates it over the previous
        // one.
        ASSERT_EQ(Create(c.options), 0) << c.what;
        brusharrayinfo *b = Brush();
        ASSERT_NE(b, nullptr) << c.what;
        ASSERT_NE(b->pens, nullptr) << c.what;
        EXPECT_EQ(b->rgb, nullptr) << c.what;
        EXPECT_EQ(b->depth, c.depth) << c.what;
        EXPECT_EQ(b->transparent, c.transparent) << c.what;
        EXPECT_EQ(b->palette[3], c.colour3) << c.what;
        EXPECT_EQ(b->cyclecount, c.cycles) << c.what;
        uint8_t *pens = nullptr;
        uint32_t bytesperrow = 0;
        const uintptr_t lock = LockPlanePixels(b->pens, &pens, &bytesperrow, 0);
        ASSERT_NE(lock, 0u);
        // Column 5 of row 2 is the last pixel of the 6x3 brush, so the fill must have reached the
        // far corner. Rows are stepped by bytesperrow, which can exceed the width.
        EXPECT_EQ(pens[2 * bytesperrow + 5], c.fill) << c.what;
        UnlockPlanePixels(lock);
    }
}

TEST_F(BrushPalettes, PalettesThatCannotBe) {
    const struct {
        const char *what;
        std::vector<std::pair<const char *, double>> options;
        int error;
    } cases[] = {
        {"a fill pen beyond the depth", {{"palette", PALETTE_GRAY4}, {"fillpen", 4}}, ERR_PENRANGE},
        {"a transparent pen beyond it", {{"palette", PALETTE_GRAY4}, {"transparentpen", 4}}, ERR_PENRANGE},
        {"an unknown standard palette", {{"palette", -5000}}, ERR_UNKNOWNPALETTE},
        {"a missing palette object", {{"palette", 8}}, ERR_FINDPALETTE},
        {"a palette with a mask", {{"palette", PALETTE_CGA}, {"mask", 1}}, ERR_WRONGUSAGE},
        {"a transparent pen without a palette", {{"transparentpen", 1}}, ERR_WRONGUSAGE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Create(c.options), c.error) << c.what;
        // The lookup proves something only while every case here fails, because one success would
        // leave brush 1 for the cases after it.
        EXPECT_EQ(Brush(), nullptr) << c.what;
    }
}

} // namespace
