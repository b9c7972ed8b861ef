// The palette library with pictures and displays on the dummy video driver: palettes extracted from
// pen BGPics and refused for colour ones, pens of an undisplayed BGPic read and written, and the
// layer target that needs a display with layers on.
#include "../drawlibs_fixture.h"

#include "draw/palettes/palettelib.h"
#include "draw/palettes/palettes.h"

#include <vector>

namespace {

class PaletteWithPictures : public DrawLibrariesTest {
protected:
    void SetUp() override {
        DrawLibrariesTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitPaletteLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        uint32_t colours[256] = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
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
        return Call("CreateBGPic", [=](vmstateinfo *S) {
            vm_PushNumber(S, id), vm_PushNumber(S, 8), vm_PushNumber(S, 4);
            vm_NewTable(S);
            SetFieldNumber(S, "palette", 1);
            SetFieldNumber(S, "fillpen", 1);
        });
    }
    static palettearrayinfo *Palette(int number) {
        palettearrayinfo *p = nullptr;
        const ksidinfo id{number, nullptr};
        return FindPalette(&id, &p) == 0 ? p : nullptr;
    }
};

TEST_F(PaletteWithPictures, ExtractedFromPenBGPicsAndPensOfAnUndisplayedOne) {
    ASSERT_EQ(CreatePenBGPic(2), 0);
    ASSERT_EQ(CreateBGPic(3, 8, 4, 0xFF0000), 0);
    EXPECT_EQ(Numbers("ExtractPalette", {5, KS_TYPE_BGPIC, 3}), ERR_NEEDPALETTEIMAGE);
    EXPECT_EQ(Numbers("ExtractPalette", {5, KS_TYPE_BGPIC, 9}), ERR_FINDBGPIC);
    ASSERT_EQ(Numbers("ExtractPalette", {5, KS_TYPE_BGPIC, 2}), 0);
    const palettearrayinfo *x = Palette(5);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->depth, 2u);
    EXPECT_EQ(std::vector<uint32_t>(x->colours, x->colours + 4),
              (std::vector<uint32_t>{0x102030, 0x405060, 0x708090, 0xA0B0C0}));
    EXPECT_EQ(x->transparentpen, 3);
    ASSERT_EQ(x->cyclecount, 1u);
    EXPECT_EQ(x->cycles[0].rate, 9);

    ASSERT_EQ(Numbers("SelectPalette", {KS_TYPE_BGPIC, 2}), 0);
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
    EXPECT_EQ(PaletteSettings().selectedtype, KS_TYPE_DISPLAY) << "the selection stays";
}

TEST_F(PaletteWithPictures, ALayerIsSelectedByItsPosition) {
    OpenDisplay1(true);
    ASSERT_EQ(Numbers("SelectPalette", {KS_TYPE_LAYER, 0}), 0);
    EXPECT_EQ(PaletteSettings().selectedtype, KS_TYPE_LAYER);
    EXPECT_EQ(Numbers("GetPen", {0}), ERR_LAYERRANGE) << "no layer at position 0";
}

} // namespace
