// The palette library with pictures and displays on the dummy video driver: palettes extracted from
// pen BGPics and refused for colour ones, pens of an undisplayed BGPic read and written, the layer
// target that needs a display with layers on, and GetAttribute's rows of palette objects.
#include "../../core/attribute_command.h"
#include "../drawlibs_fixture.h"

#include "draw/palettes/palettelib.h"
#include "draw/palettes/palettes.h"
#include "draw/shapes/drawlib.h"
#include "draw/shapes/drawstyle.h"
#include "gfx/drivers.h"
#include "gfx/raster/shapemask.h"

#include <functional>
#include <vector>

namespace {

// Set-up registers the palette library in the globals table and makes palette 1, which every test
// here builds on or reads back. Teardown frees the library before the base fixture goes, the
// reverse of the set-up order.
class PaletteWithPictures : public DrawLibrariesTest {
protected:
    void SetUp() override {
        DrawLibrariesTest::SetUp();
        // InitPaletteLibrary gets the globals table on top of the stack. A failed init is thrown,
        // so that it shows up as a non-zero result of Run and stops the set-up.
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitPaletteLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        uint32_t colours[256] = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
        // The fields are rate 9, flags 1, low pen 0 and high pen 2. The attribute test reads them
        // back as rate 9, active 1, reverse 0, low 0 and high 2.
        const cyclerangeinfo range{9, 1, 0, 2};
        ksidinfo id{1, nullptr};
        ASSERT_EQ(AllocPalette(&id, colours, 2, 3, &range, 1, nullptr), 0);
    }
    void TearDown() override {
        FreePaletteLibrary(L);
        DrawLibrariesTest::TearDown();
    }
    // BGPic id, 8 x 4, made from palette 1 and filled with pen 1.
    int CreatePenBGPic(int id) {
        // The options table is created last because the SetFieldNumber calls name no index and
        // fill the table just pushed.
        return Call("CreateBGPic", [=](vmstateinfo *S) {
            vm_PushNumber(S, id), vm_PushNumber(S, 8), vm_PushNumber(S, 4);
            vm_NewTable(S);
            SetFieldNumber(S, "palette", 1);
            SetFieldNumber(S, "fillpen", 1);
        });
    }
    // Gives the library's own object, not a copy, or null when the number is unknown, so callers
    // check for null before they read a field.
    static palettearrayinfo *Palette(int number) {
        palettearrayinfo *p = nullptr;
        const ksidinfo id{number, nullptr};
        return FindPalette(&id, &p) == 0 ? p : nullptr;
    }
};

TEST_F(PaletteWithPictures, ExtractedFromPenBGPicsAndPensOfAnUndisplayedOne) {
    ASSERT_EQ(CreatePenBGPic(2), 0);
    ASSERT_EQ(CreateBGPic(3, 8, 4, 0xFF0000), 0);
    // Both refused calls name the same target, palette 5, as the successful one below: first a
    // source without pens, then a BGPic number that does not exist.
    EXPECT_EQ(Numbers("ExtractPalette", {5, KS_TYPE_BGPIC, 3}), ERR_NEEDPALETTEIMAGE);
    EXPECT_EQ(Numbers("ExtractPalette", {5, KS_TYPE_BGPIC, 9}), ERR_FINDBGPIC);
    ASSERT_EQ(Numbers("ExtractPalette", {5, KS_TYPE_BGPIC, 2}), 0);
    const palettearrayinfo *x = Palette(5);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->depth, 2u);
    EXPECT_EQ(std::vector<uint32_t>(x->colours, x->colours + 4),
              (std::vector<uint32_t>{0x102030, 0x405060, 0x708090, 0xA0B0C0}));
    // The transparent pen and the cycle range have travelled from palette 1 through BGPic 2 into
    // palette 5, so creation and extraction must both carry them.
    EXPECT_EQ(x->transparentpen, 3);
    ASSERT_EQ(x->cyclecount, 1u);
    EXPECT_EQ(x->cycles[0].rate, 9);

    // The pen commands below take no target of their own; they act on whatever SelectPalette chose
    // last.
    ASSERT_EQ(Numbers("SelectPalette", {KS_TYPE_BGPIC, 2}), 0);
    // The order matters, since each step sees the writes before it. ReadPen first finds fill pen
    // 1, then the 2 just written. Column 8 is outside a picture 8 wide and gives -1, and pen 4 is
    // refused because depth 2 has pens 0 to 3.
    const struct {
        const char *command;
        std::vector<double> args;
        int error;
        double result;
    } steps[] = {
        {"ReadPen", {7, 3}, 0, 1},
        {"WritePen", {7, 3, 2}, 0, 0},
        {"ReadPen", {7, 3}, 0, 2},
        {"ReadPen", {8, 0}, 0, -1},
        {"WritePen", {0, 0, 4}, ERR_PENRANGE, 0},
        {"SetPen", {0, 0xFFFFFF}, 0, 0},
        {"GetPen", {0}, 0, 0xFFFFFF},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.command);
        ASSERT_EQ(Numbers(s.command, s.args), s.error);
        // Steps that return nothing carry a dummy 0 in the result column, which must not be
        // compared.
        if (!s.error && results == 1) {
            EXPECT_EQ(Result(), s.result);
        }
    }
    // A colour BGPic has no pens.
    ASSERT_EQ(Numbers("SelectPalette", {KS_TYPE_BGPIC, 3}), 0);
    EXPECT_EQ(Numbers("GetPen", {0}), ERR_NEEDPALETTEIMAGE);
}

TEST_F(PaletteWithPictures, TheLayerTargetNeedsADisplayWithLayers) {
    EXPECT_EQ(Numbers("SelectPalette", {KS_TYPE_LAYER, 0}), ERR_NOLAYERS) << "no display";
    OpenDisplay1(false);
    EXPECT_EQ(Numbers("SelectPalette", {KS_TYPE_LAYER, 0}), ERR_NOLAYERS) << "layers off";
    // A refused SelectPalette must leave the settings alone, otherwise later pen commands would
    // act on a target that was never accepted.
    EXPECT_EQ(PaletteSettings().selectedtype, KS_TYPE_DISPLAY) << "the selection stays";
}

TEST_F(PaletteWithPictures, ALayerIsSelectedByItsPosition) {
    OpenDisplay1(true);
    // Selecting succeeds although the display has no layer at position 0. The position is only
    // looked up when a pen command uses it, so the error comes from GetPen.
    ASSERT_EQ(Numbers("SelectPalette", {KS_TYPE_LAYER, 0}), 0);
    EXPECT_EQ(PaletteSettings().selectedtype, KS_TYPE_LAYER);
    EXPECT_EQ(Numbers("GetPen", {0}), ERR_LAYERRANGE) << "no layer at position 0";
}

// Shapes on a display that shows a pen picture (layers off) go into the picture's pens: in PEN mode
// the draw pen and border pen, keyed on a pen none of them uses, so the pens around stay; lines too.
TEST_F(PaletteWithPictures, ShapesOnAPenDisplayDrawTheirPens) {
    SetShapeMaskModuleFolder(KS_TEST_BINARY_DIR);
    // The fixture registers only the palette library, so this test brings up the drawing library
    // itself and frees it at its end.
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitDrawLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
    // The fixture's 8 x 4 picture is too small for these shapes, which reach column 110 and row
    // 60.
    ASSERT_EQ(Call("CreateBGPic",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 2), vm_PushNumber(S, 120), vm_PushNumber(S, 80);
                       vm_NewTable(S);
                       SetFieldNumber(S, "palette", 1);
                       SetFieldNumber(S, "fillpen", 1);
                   }),
              0);
    ASSERT_EQ(Create(1, {{"bgpic", 2}}), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    bgpicarrayinfo *picture = BGPic(2);
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(picture->bitmaps.chunky, nullptr);
    // Reads one pen straight from the picture's pixel plane. Rows are bpr bytes apart, which may
    // be more than the width. The byte is fetched before unlocking, and a failed lock gives -1,
    // which no row expects.
    auto pen = [&](int x, int y) {
        uint8_t *px = nullptr;
        uint32_t bpr = 0;
        const uintptr_t lock = LockPlanePixels(picture->bitmaps.chunky, &px, &bpr, 0);
        const int v = lock ? px[size_t(y) * bpr + x] : -1;
        if (lock) UnlockPlanePixels(lock);
        return v;
    };
    // This is a reference to the live drawing state, so the assignments affect the next command.
    // Fill 2, border 3 and background 1 all differ, so a probed pen tells which part of a shape
    // covered it.
    drawstyleinfo &style = *GetDrawState();
    style.fillstyle = FILLCOLOR, style.drawpen = 2, style.borderpen = 3;
    // Rows run in order on one picture, and those whose draw just returns 0 probe the shape before
    // them. The first circle has its centre at 10 + 12 = 22, so (11, 11) is about 15.6 pixels
    // away, outside radius 12, and keeps pen 1.
    const struct {
        const char *what;
        std::function<int()> draw;
        int x, y, want;
    } rows[] = {
        {"circle",
         [&] {
             return Numbers("Circle", {10, 10, 12, 0xFF0000});
         },
         22, 22, 2},
        {"its box corner keeps the picture's pen", [] { return 0; }, 11, 11, 1},
        {"rounded box with an edge: the edge",
         [&] {
             // The edge lies outside the box: with x 50 and size 2 it is probed at column 48, at
             // half height (10 + 15 = 25). The error is saved before the style is reset, so the
             // later rows draw without an edge.
             Numbers("SetFormStyle", {FORMSTYLE_EDGE, 0x00FF00, 2});
             const int err = Numbers("Box", {50, 10, 40, 30, 0xFF0000, 20});
             Numbers("SetFormStyle", {FORMSTYLE_NORMAL});
             return err;
         },
         48, 25, 3},
        {"rounded box with an edge: the fill", [] { return 0; }, 70, 25, 2},
        {"thick line",
         [&] {
             return Numbers("Line", {5, 60, 110, 60, 0xFF0000, 3});
         },
         50, 60, 2},
        {"a pen beyond the palette's four",
         [&] {
             // Pen 4 needs a fifth colour. The expected refusal is turned into 0 for the shared
             // check, and a success becomes 1 and fails. Pixel (15, 15), the refused circle's
             // centre, keeps pen 2 from the first circle.
             style.drawpen = 4;
             const int err = Numbers("Circle", {10, 10, 5, 0xFF0000});
             style.drawpen = 2;
             return err == ERR_PENRANGE ? 0 : err + 1; // must be refused
         },
         15, 15, 2},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(r.draw(), 0);
        EXPECT_EQ(pen(r.x, r.y), r.want);
    }
    Run([](vmstateinfo *S) { FreeDrawLibrary(S); });
}

// Palette 1 (depth 2, pen 3 transparent, one cycling range) and palette 2 (depth 1, no transparent
// pen, no ranges): the rows a palette has; every other attribute is -1, never an error; a missing
// palette fails with its look-up's error.
TEST_F(PaletteWithPictures, GetAttributeAnswersThePaletteRowsAndMinusOneForTheRest) {
    uint32_t mono[256] = {0x000000, 0xFFFFFF};
    ksidinfo two{2, nullptr};
    ASSERT_EQ(AllocPalette(&two, mono, 1, -1, nullptr, 0, nullptr), 0);
    // The casts are needed because a braced list of doubles does not accept int variables.
    const auto attribute = [&](double id, int attr) {
        return Numbers("GetAttribute", {double(KS_TYPE_PALETTE), id, double(attr)});
    };
    // No transparent pen reads as 4294967295, which is -1 seen as an unsigned 32-bit number, while
    // an attribute that palettes lack gives a plain -1. ATTRCOUNT ignores the id, so it answers 2
    // even for palette 9, but ATTRWIDTH still looks the palette up first and fails.
    const struct {
        double id;
        int attribute, code;
        double result;
    } cases[] = {
        {1, ATTRDEPTH, 0, 2},
        {2, ATTRDEPTH, 0, 1},
        {1, ATTRTRANSPARENTPEN, 0, 3},
        {2, ATTRTRANSPARENTPEN, 0, 4294967295.0},
        {1, ATTRWIDTH, 0, -1},
        {1, ATTRNUMFRAMES, 0, -1},
        {2, ATTRTRANSPARENTCOLOR, 0, -1},
        {1, ATTRCOUNT, 0, 2},
        {9, ATTRCOUNT, 0, 2},
        {9, ATTRDEPTH, ERR_FINDPALETTE, 0},
        {9, ATTRWIDTH, ERR_FINDPALETTE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "palette " << c.id << ", attribute " << c.attribute);
        ASSERT_EQ(attribute(c.id, c.attribute), c.code);
        if (c.code == 0) {
            EXPECT_EQ(Result(), c.result);
        }
    }
    for (double id : {1, 2}) {
        ASSERT_EQ(attribute(id, ATTRLOADER), 0);
        EXPECT_EQ(ResultText(), "inbuilt");
    }
    ASSERT_EQ(attribute(1, ATTRPALETTE), 0);
    EXPECT_EQ(AttributeTableEntries(L), (std::vector<double>{0x102030, 0x405060, 0x708090, 0xA0B0C0}));
    ASSERT_EQ(attribute(2, ATTRPALETTE), 0);
    EXPECT_EQ(AttributeTableEntries(L), (std::vector<double>{0, 0xFFFFFF})) << "2^depth entries";
    ASSERT_EQ(attribute(1, ATTRCYCLE), 0);
    EXPECT_EQ(AttributeTableEntries(L, "rate"), std::vector<double>{9});
    EXPECT_EQ(AttributeTableEntries(L, "active"), std::vector<double>{1});
    EXPECT_EQ(AttributeTableEntries(L, "reverse"), std::vector<double>{0});
    EXPECT_EQ(AttributeTableEntries(L, "low"), std::vector<double>{0});
    EXPECT_EQ(AttributeTableEntries(L, "high"), std::vector<double>{2});
    ASSERT_EQ(attribute(2, ATTRCYCLE), 0);
    EXPECT_TRUE(AttributeTableEntries(L).empty());
    // The address of a local variable serves as a handle that belongs to no palette. A failed
    // look-up by handle gives ERR_FINDARRAY, where a failed look-up by number gives
    // ERR_FINDPALETTE.
    int unknown = 0;
    EXPECT_EQ(Call("GetAttribute",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, KS_TYPE_PALETTE), vm_PushLightUserdata(S, &unknown),
                           vm_PushNumber(S, ATTRWIDTH);
                   }),
              ERR_FINDARRAY);
}

} // namespace
