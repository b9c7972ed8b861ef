// Where drawing and display changes land: the start-up display's picture as BGPic 1, drawing into a
// BGPic selected for its own pixels, the selection rules of shown pictures, SetDisplayAttributes'
// "bgpic", and the clip region that SetClipRegion makes current with the text cursor and margins.
#include "drawlibs_fixture.h"

#include "core/attrquery.h"
#include "core/attrs.h"
#include "display/refresh/bgpicselect.h"
#include "image/brush.h"

#include <string>

namespace {

// Runs commands by name through the fixture's Numbers and Call, which yield an error code, and
// then inspects the displays, BGPics and pixels they should have changed or left alone. A test
// typically opens display 1, creates its pictures, selects one if needed, sets a clip region and
// draws. That order counts, because selecting a BGPic redirects both drawing and SetClipRegion to
// it until EndSelect. The declarations attribute is shared runtime state that decides which id a
// new display's picture gets.
constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;

class DisplayTargets : public DrawLibrariesTest {
protected:
    void TearDown() override {
        // A test may end with a BGPic still selected, and a failed ASSERT can skip the line that
        // turns the declarations attribute off again, so both are undone here before the base
        // class tears down.
        Run([](vmstateinfo *S) { EndSelectTarget(S, 1); });
        SetRuntimeAttr(L, RTATTR_DECLARATIONS, 0);
        DrawLibrariesTest::TearDown();
    }
    // A solid 8 x 8 brush.
    void SolidBrush(int number, uint32_t colour) {
        ksidinfo id{number, nullptr};
        brushallocinfo shape{};
        shape.width = shape.height = 8, shape.fill = colour, shape.transparent = 0xFFFFFFFF;
        ASSERT_EQ(AllocBrush(&id, 0, &shape), 0);
    }
    double AttributeOf(int type, int id, int attribute) {
        // EXPECT is used because ASSERT needs a function that returns void; after a failure the
        // value read from Result means nothing.
        EXPECT_EQ(Numbers("GetAttribute", {double(type), double(id), double(attribute)}), 0);
        return Result();
    }
};

// ---- The start-up display's picture ----

// While the declarations are created the picture of display 1 is BGPic 1 (an earlier BGPic 1 gives
// way); a display made later, or another display, gets a handle.
struct ownpicturecase {
    const char *name;
    bool declarations;
    int display;
    bool earlierbgpic1;
    bool numberone; // the display's picture is BGPic 1
};

class OwnPicture : public DisplayTargets, public ::testing::WithParamInterface<ownpicturecase> {};

TEST_P(OwnPicture, GetsNumberOneOnlyForTheStartupDisplay) {
    const ownpicturecase &c = GetParam();
    if (c.earlierbgpic1) {
        ASSERT_EQ(CreateBGPic(1, 16, 16, kBlue), 0);
    }
    // The attribute is on only while the display is created, as that is when its picture gets an
    // id.
    SetRuntimeAttr(L, RTATTR_DECLARATIONS, c.declarations ? 1 : 0);
    ASSERT_EQ(Create(c.display, {{"width", 64}, {"height", 48}, {"color", double(kRed)}}), 0);
    SetRuntimeAttr(L, RTATTR_DECLARATIONS, 0);
    displayarrayinfo *d = Display(c.display);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(SameObjectId(d->bgpic->header.id, ksidinfo{1, nullptr}), c.numberone);
    bgpicarrayinfo *one = BGPic(1);
    if (c.numberone) {
        ASSERT_EQ(one, d->bgpic);
        EXPECT_EQ(AttributeOf(KS_TYPE_BGPIC, 1, ATTRWIDTH), 64);
    } else if (c.earlierbgpic1) {
        // Display 2 does not claim the number, so the earlier picture, 16 wide and not 64, must
        // survive.
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(one->width, 16);
    } else {
        // This display's picture has a handle, so number 1 finds nothing, neither directly nor
        // through GetAttribute.
        EXPECT_EQ(one, nullptr);
        EXPECT_EQ(Numbers("GetAttribute", {KS_TYPE_BGPIC, 1, ATTRWIDTH}), ERR_FINDBGPIC);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OwnPicture,
                         ::testing::Values(ownpicturecase{"StartupDisplay", true, 1, false, true},
                                           ownpicturecase{"StartupDisplayReplacesBGPic1", true, 1, true,
                                                          true},
                                           ownpicturecase{"OtherDeclaredDisplay", true, 2, true, false},
                                           ownpicturecase{"DisplayMadeByTheScript", false, 1, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Drawing into a BGPic selected for its pixels ----

struct drawcase {
    const char *name;
    const char *command;
    std::vector<double> args;
};

class DrawIntoSelectedBGPic : public DisplayTargets, public ::testing::WithParamInterface<drawcase> {};

TEST_P(DrawIntoSelectedBGPic, ChangesThePictureNotTheDisplay) {
    const drawcase &c = GetParam();
    OpenDisplay1();
    SolidBrush(1, kRed);
    ASSERT_EQ(CreateBGPic(2, 32, 32, kBlue), 0);
    ASSERT_EQ(Numbers("SelectBGPic", {2, 0}), 0);
    ASSERT_EQ(Numbers(c.command, c.args), 0);
    ASSERT_EQ(Call("EndSelect"), 0);
    bgpicarrayinfo *two = BGPic(2);
    ASSERT_NE(two, nullptr);
    // The 8 x 8 brush at 4, 4 covers 4 to 11 and the 4 x 4 part covers 4 to 7, so 5, 5 is red in
    // both rows and 20, 20 keeps the blue.
    EXPECT_EQ(Pixel(two->base.rgb, 5, 5), kRed);
    EXPECT_EQ(Pixel(two->base.rgb, 20, 20), kBlue);
    EXPECT_EQ(PixelOf(Display(1), 5, 5), 0u) << "the display's picture stays black";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DrawIntoSelectedBGPic,
    ::testing::Values(drawcase{"DisplayBrush", "DisplayBrush", {1, 4, 4}},
                      drawcase{"DisplayBrushPart", "DisplayBrushPart", {1, 0, 0, 4, 4, 4, 4}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Selecting a shown picture ----

struct selectcase {
    const char *name;
    bool layers;
    int bgpic;         // 0: the display's own (Nil in layer mode)
    bool otherdisplay; // BGPic 2 is shown by display 2
    int mode;
    int error;
};

class SelectShownBGPic : public DisplayTargets, public ::testing::WithParamInterface<selectcase> {};

TEST_P(SelectShownBGPic, FollowsTheModeRules) {
    const selectcase &c = GetParam();
    OpenDisplay1(c.layers);
    ASSERT_EQ(CreateBGPic(2, 32, 32, kBlue), 0);
    if (c.otherdisplay) {
        ASSERT_EQ(Create(2, {{"bgpic", 2}}), 0);
        // Display 1 is made current again after display 2 was created, so that the selection is
        // judged from display 1.
        SetCurrentDisplay(Display(1));
    }
    const int err = Call("SelectBGPic", [&](vmstateinfo *S) {
        // The display's own picture was created without the declarations attribute and so has no
        // number; outside layer mode it is named by its handle, passed as light userdata.
        if (c.bgpic == 0 && c.mode == SELMODE_LAYERS)
            vm_PushNil(S);
        else if (c.bgpic == 0)
            vm_PushLightUserdata(S, Display(1)->bgpic->header.id.handle);
        else
            vm_PushNumber(S, c.bgpic);
        vm_PushNumber(S, c.mode);
    });
    EXPECT_EQ(err, c.error);
}

// A picture that a display shows cannot be selected for its pixels, whether that display is
// current or not, and combo mode refuses the current display's own picture too. Layer mode accepts
// that picture but refuses another display's, with a different error. BGPic 2 can be selected
// while no display shows it.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectShownBGPic,
    ::testing::Values(
        selectcase{"OwnPicturePixels", false, 0, false, SELMODE_NORMAL, ERR_SELECTBGPIC2},
        selectcase{"OwnPictureCombo", false, 0, false, SELMODE_COMBO, ERR_SELECTBGPIC2},
        selectcase{"OtherDisplaysPicturePixels", false, 2, true, SELMODE_NORMAL, ERR_SELECTBGPIC2},
        selectcase{"OtherDisplaysPictureLayers", true, 2, true, SELMODE_LAYERS, ERR_SELECTBGPIC},
        selectcase{"OwnPictureLayers", true, 0, false, SELMODE_LAYERS, 0},
        selectcase{"UnshownPicturePixels", false, 2, false, SELMODE_NORMAL, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- SetDisplayAttributes' "bgpic" ----

TEST_F(DisplayTargets, SetDisplayAttributesBGPicMustExistAndSwitchesThePicture) {
    OpenDisplay1();
    ASSERT_EQ(CreateBGPic(2, 80, 60, kRed), 0);
    ASSERT_EQ(CreateBGPic(3, 40, 30, kBlue), 0);
    ASSERT_EQ(Create(3, {{"bgpic", 3}}), 0);
    SetCurrentDisplay(Display(1));
    auto set = [&](double bgpic) {
        return Call("SetDisplayAttributes", [&](vmstateinfo *S) { PushTags(S, {{"bgpic", bgpic}}); });
    };
    EXPECT_EQ(set(99), ERR_FINDBGPIC);
    EXPECT_EQ(set(3), ERR_MULTIBGPIC); // display 3 shows it
    // After both refusals the same call with a free picture succeeds, and the display takes over
    // its size of 80 x 60, so 79, 59 is the last pixel.
    ASSERT_EQ(set(2), 0);
    displayarrayinfo *d = Display(1);
    EXPECT_EQ(d->bgpic, BGPic(2));
    EXPECT_EQ(d->width, 80);
    EXPECT_EQ(d->height, 60);
    EXPECT_EQ(PixelOf(d, 79, 59), kRed);
    EXPECT_EQ(AttributeOf(KS_TYPE_DISPLAY, 1, ATTRBGPIC), 2);
}

// ---- SetClipRegion ----

TEST_F(DisplayTargets, SetClipRegionMakesTheRegionCurrentWithCursorAndMargins) {
    SetRuntimeAttr(L, RTATTR_DECLARATIONS, 1); // the start-up display: its picture is BGPic 1
    OpenDisplay1();
    SetRuntimeAttr(L, RTATTR_DECLARATIONS, 0);
    ASSERT_EQ(Numbers("CreateClipRegion", {1, KS_TYPE_BOX, 10, 20, 100, 50}), 0);
    ASSERT_EQ(Numbers("SetClipRegion", {1}), 0);
    displayarrayinfo *d = Display(1);
    EXPECT_EQ(AttributeOf(KS_TYPE_BGPIC, 1, ATTRCLIPREGION), 1);
    EXPECT_EQ(AttributeOf(KS_TYPE_DISPLAY, 1, ATTRCURSORX), 10);
    // Text starts at the region's top, not above it where it would be clipped away.
    EXPECT_EQ(AttributeOf(KS_TYPE_DISPLAY, 1, ATTRCURSORY), 20);
    EXPECT_EQ(d->leftmargin, 10);
    // The box starts at 10 and is 100 wide: 10 + 100 - 1 = 109, the last column inside.
    EXPECT_EQ(d->rightmargin, 109);

    // Freeing the current region leaves no picture naming it; clearing restores the whole target.
    ASSERT_EQ(Numbers("FreeClipRegion", {1}), 0);
    EXPECT_EQ(d->bgpic->clipregion, nullptr);
    // Region 1 is gone, so a second one is set first to give the clearing call something to undo.
    ASSERT_EQ(Numbers("CreateClipRegion", {2, KS_TYPE_BOX, 0, 0, 8, 8}), 0);
    ASSERT_EQ(Numbers("SetClipRegion", {2}), 0);
    // Number 0 means no region: the margins go back to 0 and 640 - 1 = 639.
    ASSERT_EQ(Numbers("SetClipRegion", {0}), 0);
    EXPECT_EQ(d->bgpic->clipregion, nullptr);
    EXPECT_EQ(d->cursorx, 0);
    EXPECT_EQ(d->leftmargin, 0);
    EXPECT_EQ(d->rightmargin, 639);
}

TEST_F(DisplayTargets, ClipRegionOfASelectedBGPicMustFitIt) {
    OpenDisplay1();
    ASSERT_EQ(CreateBGPic(2, 64, 64, kBlue), 0);
    ASSERT_EQ(Numbers("SelectBGPic", {2, 0}), 0);
    ASSERT_EQ(Numbers("CreateClipRegion", {5, KS_TYPE_BOX, 4, 4, 16, 16}), 0);
    ASSERT_EQ(Numbers("SetClipRegion", {5}), 0);
    ASSERT_NE(CurrentDrawTarget()->clipregion, nullptr);
    // The region belongs to the selected BGPic, yet the text margins live in the display: 4 + 16 -
    // 1 = 19.
    EXPECT_EQ(Display(1)->rightmargin, 19);
    EXPECT_EQ(Numbers("SetClipRegion", {99}), ERR_FINDCLIPREGION);
    ASSERT_EQ(Numbers("CreateClipRegion", {6, KS_TYPE_BOX, 60, 60, 16, 16}), 0);
    // Creating region 6 succeeds because the fit is checked only when it is set: 60 + 16 = 76
    // reaches past the picture's 64 pixels. The selection is left for TearDown to end.
    EXPECT_EQ(Numbers("SetClipRegion", {6}), ERR_WRONGCLIPREG);
}

// ---- Drawing through the current region ----

struct clipdrawcase {
    const char *name;
    bool maskregion;     // brush 2's mask (its left four columns) instead of a box
    bool selectedbgpic;  // draw into BGPic 2 selected for its pixels
    std::vector<int> in; // x, y pairs that the red brush reaches
    std::vector<int> out;
};

class DrawThroughClipRegion : public DisplayTargets, public ::testing::WithParamInterface<clipdrawcase> {};

TEST_P(DrawThroughClipRegion, OnlyThePixelsInsideChange) {
    const clipdrawcase &c = GetParam();
    OpenDisplay1();
    ksidinfo big{1, nullptr};
    brushallocinfo shape{};
    // At 32 x 32 the brush drawn at 0, 0 covers every probed pixel, up to 31, 31, so one that
    // stays black shows the clip region at work.
    shape.width = shape.height = 32, shape.fill = kRed, shape.transparent = 0xFFFFFFFF;
    ASSERT_EQ(AllocBrush(&big, 0, &shape), 0);
    if (c.maskregion) {
        ksidinfo id{2, nullptr};
        brushallocinfo masked{};
        masked.width = masked.height = 8, masked.fill = kBlue, masked.transparent = 0xFFFFFFFF,
        masked.mask = 1;
        ASSERT_EQ(AllocBrush(&id, 0, &masked), 0);
        brusharrayinfo *brush = nullptr;
        ASSERT_EQ(FindBrush(L, &id, &brush, 0), 0);
        uint8_t *bits = nullptr;
        uint32_t bytesperrow = 0;
        const uintptr_t lock = LockPlanePixels(brush->mask, &bits, &bytesperrow, 1);
        ASSERT_NE(lock, 0u);
        // One bit stands for one pixel, the highest bit being the leftmost, so 0xF0 sets four
        // columns. Rows are stepped by bytesperrow, which may be more than the one byte that 8
        // pixels fill.
        for (int y = 0; y < 8; y++) bits[size_t(y) * bytesperrow] = 0xF0; // columns 0 to 3
        UnlockPlanePixels(lock);
        ASSERT_EQ(Numbers("CreateClipRegion", {1, KS_TYPE_MASK, 2, 4, 4}), 0);
    } else {
        ASSERT_EQ(Numbers("CreateClipRegion", {1, KS_TYPE_BOX, 4, 4, 8, 8}), 0);
    }
    if (c.selectedbgpic) {
        ASSERT_EQ(CreateBGPic(2, 32, 32, 0), 0);
        // Selecting comes before SetClipRegion, since the region goes to whatever target is
        // current.
        ASSERT_EQ(Numbers("SelectBGPic", {2, 0}), 0);
    }
    ASSERT_EQ(Numbers("SetClipRegion", {1}), 0);
    ASSERT_EQ(Numbers("DisplayBrush", {1, 0, 0}), 0);
    if (c.selectedbgpic) {
        ASSERT_EQ(Call("EndSelect"), 0);
    }
    auto pixel = [&](int x, int y) {
        return c.selectedbgpic ? Pixel(BGPic(2)->base.rgb, x, y) : PixelOf(Display(1), x, y);
    };
    for (size_t i = 0; i + 1 < c.in.size(); i += 2)
        EXPECT_EQ(pixel(c.in[i], c.in[i + 1]), kRed) << c.in[i] << "," << c.in[i + 1];
    for (size_t i = 0; i + 1 < c.out.size(); i += 2)
        EXPECT_EQ(pixel(c.out[i], c.out[i + 1]), 0u) << c.out[i] << "," << c.out[i + 1];
}

// The box at 4, 4 with size 8 spans 4 to 11, so 11, 11 changes and 12, 12 does not. The mask
// region puts brush 2 at 4, 4, where its columns 0 to 3 become 4 to 7 on the target, so 8, 4 and
// 11, 11 stay black although they lie within the mask's 8 x 8 area.
INSTANTIATE_TEST_SUITE_P(
    Table, DrawThroughClipRegion,
    ::testing::Values(
        clipdrawcase{"BoxOnTheDisplay", false, false, {4, 4, 11, 11, 8, 5}, {3, 3, 12, 12, 0, 0, 20, 8}},
        clipdrawcase{"MaskOnTheDisplay", true, false, {4, 4, 7, 11}, {8, 4, 11, 11, 3, 5, 0, 0}},
        clipdrawcase{"BoxOnASelectedBGPic", false, true, {4, 4, 11, 11}, {3, 4, 12, 11, 31, 31}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
