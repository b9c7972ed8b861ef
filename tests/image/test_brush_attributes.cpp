// GetAttribute's rows of brushes as the brush library registers them: RGB, colour-keyed, alpha and
// palette brushes made by the library's commands from real picture files, their palette and
// colour-cycling tables, hardware flags, the display link and brushes that wait to be freed.
#include "../core/attribute_command.h"
#include "../gfx/picture_files.h"
#include "vmlib_fixture.h"

#include "core/attrs.h"
#include "image/brush.h"
#include "image/brushlib.h"

using namespace picturefiles;

namespace {

// 2^32 - 1, which a double holds exactly. It is how an unsigned 32-bit 0xFFFFFFFF reads once it is
// pushed as a number, so a result of -1 would not compare equal to it.
constexpr double kNone = 4294967295.0;

// Queries run through the real GetAttribute command and leave their answers on L, where Result,
// ResultText and Entries read them. Tests that need a state the commands do not produce here reach
// the brush record through Find and write its fields directly.
class BrushAttributes : public VmLibraryTest {
protected:
    void SetUp() override {
        OpenWith(InitBrushLibrary);
        ASSERT_EQ(Run(InstallAskAttributeRow), 0);
    }
    // The brushes go while L is still open, because FreeBrushLibrary takes it; Close has to come
    // last.
    void TearDown() override {
        FreeBrushLibrary(L);
        Close();
    }
    // Returns the command's error code. A result is there to read after a 0, so callers assert the
    // code first.
    int Attribute(double id, int attribute) {
        return Call("GetAttribute", [=](vmstateinfo *S) {
            vm_PushNumber(S, KS_TYPE_BRUSH), vm_PushNumber(S, id), vm_PushNumber(S, attribute);
        });
    }
    // Turns any look-up error into null. The pointer is the library's own record, so a write
    // through it changes what the next query sees.
    brusharrayinfo *Find(int number) {
        brusharrayinfo *b = nullptr;
        ksidinfo id{number, nullptr};
        return FindBrush(L, &id, &b, FINDBRUSH_HARDWARE | FINDBRUSH_PENDING) == 0 ? b : nullptr;
    }
    // The options callback runs with the fresh table on top of the stack, so its SetFieldInt calls
    // fill the third argument of LoadBrush. It must leave that table on top.
    int Load(int number, const std::string &file, const std::function<void(vmstateinfo *)> &options) {
        return Call("LoadBrush", [&](vmstateinfo *S) {
            vm_PushNumber(S, number), vm_PushString(S, file.c_str());
            vm_NewTable(S);
            options(S);
        });
    }
    std::vector<double> Entries(const char *field = nullptr) { return AttributeTableEntries(L, field); }
};

// Brush 1: 5 x 3 RGB; 2: the same with the colour key 0x102030; 3: RGBA from a PNG with its alpha;
// 4: a palette brush from a 2-bit palette PNG with transparent pen 2.
TEST_F(BrushAttributes, CommandMadeBrushesAnswerEveryRow) {
    // Both brushes are filled with 0x102030, but only brush 2 gets it as a key below. Differences
    // between their rows therefore come from the key and not from the pixels.
    for (int id : {1, 2})
        ASSERT_EQ(Call("CreateBrush",
                       [=](vmstateinfo *S) {
                           vm_PushNumber(S, id), vm_PushNumber(S, 5), vm_PushNumber(S, 3),
                               vm_PushNumber(S, 0x102030);
                       }),
                  0);
    ASSERT_EQ(
        Call("SetBrushTransparency", [](vmstateinfo *S) { vm_PushNumber(S, 2), vm_PushNumber(S, 0x102030); }),
        0);
    const std::string rgba = TempPath("attr_rgba.png");
    ASSERT_TRUE(WriteRgbaPng(rgba, 2, 2, {0x80FF0000, 0xFF00FF00, 0x000000FF, 0xFFFFFFFF}));
    ASSERT_EQ(Load(3, rgba, [](vmstateinfo *S) { SetFieldInt(S, "loadalpha", 1); }), 0);
    // The single data byte 0x1B is 00 01 10 11 in binary: four 2-bit pixels that use pens 0, 1, 2
    // and 3 once each.
    pngimage pal{4, 1, PNG_COLOR_TYPE_PALETTE, 2, {0x1B}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}},
                 {}};
    const std::string palette = TempPath("attr_palette.png");
    ASSERT_TRUE(WritePngFile(palette, pal));
    ASSERT_EQ(
        Load(4, palette,
             [](vmstateinfo *S) { SetFieldInt(S, "loadpalette", 1), SetFieldInt(S, "transparentpen", 2); }),
        0);
    // The depth is taken from the loaded brush, within 2 to 8, and not fixed at the file's 2 bits.
    // The depth row and the palette size expected below both follow from it.
    const uint32_t palettedepth = Find(4)->depth;
    ASSERT_GE(palettedepth, 2u);
    ASSERT_LE(palettedepth, 8u);

    // The code column is the expected error and the result is compared just where the code is 0,
    // so the 0 in the failing rows is filler. Absent colours and pens read as kNone, while an
    // absent display reads as a signed -1.
    const struct {
        const char *name;
        int id, attribute, code;
        double result;
    } cases[] = {
        {"width", 1, ATTRWIDTH, 0, 5},
        {"height", 1, ATTRHEIGHT, 0, 3},
        {"no colour key reads as unsigned none", 1, ATTRTRANSPARENTCOLOR, 0, kNone},
        {"colour key", 2, ATTRTRANSPARENTCOLOR, 0, 0x102030},
        {"an RGB brush has no pen", 2, ATTRTRANSPARENTPEN, 0, kNone},
        {"a palette brush has no colour key", 4, ATTRTRANSPARENTCOLOR, 0, kNone},
        {"transparent pen", 4, ATTRTRANSPARENTPEN, 0, 2},
        {"raster", 1, ATTRTYPE, 0, 0},
        {"no mask", 1, ATTRHASMASK, 0, 0},
        {"mask of the colour key", 2, ATTRHASMASK, 0, 1},
        {"alpha", 3, ATTRHASALPHA, 0, 1},
        {"no alpha", 2, ATTRHASALPHA, 0, 0},
        {"software", 1, ATTRHARDWARE, 0, 0},
        {"no display", 1, ATTRDISPLAY, 0, -1},
        {"RGB depth", 1, ATTRDEPTH, 0, 24},
        {"RGBA depth", 3, ATTRDEPTH, 0, 32},
        {"palette depth", 4, ATTRDEPTH, 0, double(palettedepth)},
        {"brushes have no frames", 1, ATTRNUMFRAMES, ERR_UNKNOWNATTR, 0},
        {"no brush 9", 9, ATTRWIDTH, ERR_FINDBRUSH, 0},
        {"the look-up comes before the attribute", 9, ATTRNUMFRAMES, ERR_FINDBRUSH, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Attribute(c.id, c.attribute), c.code);
        if (c.code == 0) {
            EXPECT_EQ(Result(), c.result);
        }
    }
    // Brush 1 was made by CreateBrush and has no file behind it, yet it gives the same loader name
    // as the two loaded ones.
    for (int id : {1, 3, 4}) {
        ASSERT_EQ(Attribute(id, ATTRLOADER), 0);
        EXPECT_EQ(ResultText(), "inbuilt") << id;
    }
    ASSERT_EQ(Attribute(4, ATTRPALETTE), 0);
    const std::vector<double> entries = Entries();
    // The table covers all pens of the depth, not just the four in the file: depth 2 gives 4
    // entries, depth 8 gives 256. Entry 3 is {10, 11, 12} packed as 0x0A0B0C.
    ASSERT_EQ(entries.size(), size_t(1) << palettedepth);
    EXPECT_EQ(entries[0], 0x010203);
    EXPECT_EQ(entries[3], 0x0A0B0C);
    // The absence is a success with an empty table, not an error, so scripts can loop over the
    // answer without a check.
    for (int attribute : {ATTRPALETTE, ATTRCYCLE}) {
        ASSERT_EQ(Attribute(1, attribute), 0);
        EXPECT_TRUE(Entries().empty()) << "an RGB brush has neither palette nor cycling ranges";
    }
}

TEST_F(BrushAttributes, CycleRangesArriveAsTablesOfTheirFields) {
    const uint32_t palette[256] = {0x000000, 0xFFFFFF};
    // Each range is rate, flags, low pen, high pen. Flag bit 0 is active and bit 1 is reverse, so
    // the flags 1, 2 and 3 give active 1, 0, 1 and reverse 0, 1, 1.
    const cyclerangeinfo ranges[] = {{300, 1, 2, 9}, {16384, 2, 0, 255}, {7, 3, 4, 5}};
    // The brush is allocated directly so that the ranges are known exactly. Depth 8 goes with a
    // 256-entry palette, and the transparent value 0xFFFFFFFF is what the last check reads back as
    // kNone.
    brushallocinfo shape{};
    shape.width = shape.height = 4;
    shape.transparent = 0xFFFFFFFF;
    shape.depth = 8;
    shape.palette = palette;
    shape.cycles = ranges;
    shape.cyclecount = 3;
    ksidinfo id{1, nullptr};
    ASSERT_EQ(AllocBrush(&id, 0, &shape), 0);
    ASSERT_EQ(Attribute(1, ATTRCYCLE), 0);
    EXPECT_EQ(Entries("active"), (std::vector<double>{1, 0, 1}));
    EXPECT_EQ(Entries("reverse"), (std::vector<double>{0, 1, 1}));
    EXPECT_EQ(Entries("rate"), (std::vector<double>{300, 16384, 7}));
    EXPECT_EQ(Entries("low"), (std::vector<double>{2, 0, 4}));
    EXPECT_EQ(Entries("high"), (std::vector<double>{9, 255, 5}));
    ASSERT_EQ(Attribute(1, ATTRTRANSPARENTPEN), 0);
    EXPECT_EQ(Result(), kNone) << "a palette brush without a transparent pen";
}

// Hardware brushes tell mask and alpha by their flags; a brush that belongs to a display names it;
// a brush freed while layers still show it answers until it is gone.
TEST_F(BrushAttributes, HardwareFlagsDisplayAndPendingBrushes) {
    ASSERT_EQ(Call("CreateBrush",
                   [](vmstateinfo *S) { vm_PushNumber(S, 1), vm_PushNumber(S, 8), vm_PushNumber(S, 8); }),
              0);
    brusharrayinfo *b = Find(1);
    ASSERT_NE(b, nullptr);
    // The brush stays a software one with neither mask nor alpha; only the fields are set. A yes
    // in the loop can therefore come from nothing but the flags, where bit 0 is the mask and bit 1
    // the alpha.
    b->hardware = 1;
    const struct {
        uint32_t flags;
        double mask, alpha;
    } flags[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}};
    for (const auto &f : flags) {
        b->hardwareflags = f.flags;
        ASSERT_EQ(Attribute(1, ATTRHASMASK), 0);
        EXPECT_EQ(Result(), f.mask) << f.flags;
        ASSERT_EQ(Attribute(1, ATTRHASALPHA), 0);
        EXPECT_EQ(Result(), f.alpha) << f.flags;
    }
    ASSERT_EQ(Attribute(1, ATTRHARDWARE), 0);
    EXPECT_EQ(Result(), 1);
    // Undone before the brush is freed, since it has no hardware bitmap behind it.
    b->hardware = 0, b->hardwareflags = 0;

    int display = 0; // stands for the display record; the query only reads the stored identifier
    b->display = reinterpret_cast<displayarrayinfo *>(&display);
    b->displayid = {7, nullptr};
    ASSERT_EQ(Attribute(1, ATTRDISPLAY), 0);
    EXPECT_EQ(Result(), 7);
    // The pointer leads to a local int, so it must be cleared before the test returns and TearDown
    // frees the brush.
    b->display = nullptr;

    // Marks the brush as waiting to be freed; the width must still be found. The mark is taken
    // back so that TearDown meets an ordinary brush.
    b->shown.freepending = 1;
    ASSERT_EQ(Attribute(1, ATTRWIDTH), 0);
    EXPECT_EQ(Result(), 8);
    b->shown.freepending = 0;
}

} // namespace
