// Resizing and scaling displays, changing their attributes, the screen-mode order and the menu
// answers of a platform without menus (on the dummy video driver).
#include "display/displaymonitors.h"
#include "display/displaysize.h"
#include "display_fixture.h"

namespace {

// Changes display 1 through Size, SetAttrs or ResizeDisplay and compares its record with its
// picture and window. Three sizes matter: the window's in width and height, the picture's in
// bgpic, and the fitted picture's in scalewidth and scaleheight, with the borders in letterbox. A
// plain resize changes window and picture together, while scalemode 1 stretches an unchanged
// picture. Mode sorting and the proportional fit are tested without a display.
class DisplaySizeTest : public DisplayLibTest {
protected:
    int Size(double w, double h) {
        return Call("ChangeDisplaySize", [&](vmstateinfo *S) {
            vm_PushNumber(S, w);
            vm_PushNumber(S, h);
        });
    }
    int SetAttrs(const std::vector<tagvalue> &tags) {
        return Call("SetDisplayAttributes", [&](vmstateinfo *S) { PushTags(S, tags); });
    }
    // Checks with EXPECT because the ASSERT macros return without a value, which a function with a
    // result cannot do.
    displayarrayinfo *OpenOne(const std::vector<tagvalue> &tags = {}) {
        EXPECT_EQ(Create(1, tags), 0);
        EXPECT_EQ(WithId("OpenDisplay", 1), 0);
        return Display(1);
    }
};

TEST_F(DisplaySizeTest, ChangeDisplaySizeResizesWindowAndPicture) {
    displayarrayinfo *d = OpenOne();
    ASSERT_EQ(Size(800, 600), 0);
    EXPECT_EQ(d->width, 800);
    EXPECT_EQ(d->height, 600);
    EXPECT_EQ(d->bgpic->width, 800);
    EXPECT_EQ(d->bgpic->height, 600);
    EXPECT_EQ(d->windowbitmap->width, 800u);
    EXPECT_EQ(d->rightmargin, 799);
    ASSERT_EQ(Call("ChangeDisplaySize",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "50%");
                       vm_PushNumber(S, 300);
                   }),
              0);
    // Percentages count from the current size: 50% of 800 is 400, where the 640 of the start would
    // give 320.
    EXPECT_EQ(d->width, 400);
}

struct badsizecase {
    const char *name;
    double width, height;
    int error;
};

class BadDisplaySizes : public DisplaySizeTest, public ::testing::WithParamInterface<badsizecase> {};

TEST_P(BadDisplaySizes, AreRefusedAndTheDisplayKeepsItsSize) {
    displayarrayinfo *d = OpenOne();
    EXPECT_EQ(Size(GetParam().width, GetParam().height), GetParam().error);
    EXPECT_EQ(d->width, 640);
    EXPECT_EQ(d->bgpic->width, 640);
}

// The last argument names each case after its name field; googletest needs these names to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, BadDisplaySizes,
                         ::testing::Values(badsizecase{"Zero", 0, 100, ERR_BADDIMENSIONS},
                                           badsizecase{"Negative", 100, -5, ERR_BADDIMENSIONS},
                                           badsizecase{"BothKeepAspect", 100000, 100000, ERR_WRONGUSAGE}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DisplaySizeTest, KeepAspectTakesTheOtherSideFromThePicture) {
    displayarrayinfo *d = OpenOne();
    // A side given as 100000 is worked out from the other by the picture's proportions: 320 * 480
    // / 640 = 240. Given for both sides, as in the table above, it leaves nothing to work from and
    // is refused.
    ASSERT_EQ(Size(320, 100000), 0);
    EXPECT_EQ(d->height, 240);
}

TEST_F(DisplaySizeTest, AUserResizeOfAScaledDisplayLetterboxesThePicture) {
    displayarrayinfo *d =
        OpenOne({{"scalemode", 1}, {"keepproportions", 1}, {"scalewidth", 640}, {"scaleheight", 480}});
    ASSERT_EQ(ResizeDisplay(L, d, KS_KEEPPOSITION, KS_KEEPPOSITION, 1000, 500, 0, 0, 0, RESIZE_USER), 0);
    EXPECT_EQ(d->width, 1000);
    EXPECT_EQ(d->height, 500);
    // Height is the tighter side: 500 * 640 / 480 is 666 after rounding down, which leaves (1000 -
    // 666) / 2 = 167 columns at the left and right and none at the top.
    EXPECT_EQ(d->scalewidth, 666);
    EXPECT_EQ(d->scaleheight, 500);
    EXPECT_EQ(d->letterbox[0], 167);
    EXPECT_EQ(d->letterbox[2], 167);
    EXPECT_EQ(d->letterbox[1], 0);
    EXPECT_EQ(d->bgpic->width, 640); // the picture keeps its size
    EXPECT_DOUBLE_EQ(d->scalex, 666.0 / 640);
    EXPECT_EQ(d->window->scaledwidth, 666);
}

TEST_F(DisplaySizeTest, AUserResizeWithAScaleFactorGivesTheLogicalSize) {
    displayarrayinfo *d = OpenOne({{"scalefactor", 2}, {"width", 320}, {"height", 240}});
    ASSERT_EQ(ResizeDisplay(L, d, KS_KEEPPOSITION, KS_KEEPPOSITION, 900, 700, 0, 0, 0, RESIZE_USER), 0);
    // With a scale factor the picture does follow the window, divided by the factor: 900 / 2 = 450
    // and 700 / 2 = 350, so the scale stays 2.
    EXPECT_EQ(d->bgpic->width, 450);
    EXPECT_EQ(d->bgpic->height, 350);
    EXPECT_EQ(d->width, 900);
    EXPECT_EQ(d->height, 700);
    EXPECT_DOUBLE_EQ(d->scalex, 2.0);
}

TEST_F(DisplaySizeTest, AScaledDisplayIsLetterboxedFromTheStart) {
    ASSERT_EQ(Create(1, {{"width", 320},
                         {"height", 240},
                         {"scalemode", 1},
                         {"keepproportions", 1},
                         {"scalewidth", 600},
                         {"scaleheight", 300}}),
              0);
    // The display is not opened here: the fit is already done at creation. The height allows 300 *
    // 320 / 240 = 400 columns, (600 - 400) / 2 = 100 remain on each side, and 400 / 320 gives the
    // scale.
    displayarrayinfo *d = Display(1);
    EXPECT_EQ(d->width, 600);
    EXPECT_EQ(d->scalewidth, 400);
    EXPECT_EQ(d->letterbox[0], 100);
    EXPECT_EQ(d->letterbox[2], 100);
    EXPECT_DOUBLE_EQ(d->scalex, 1.25);
}

TEST(DisplayLetterbox, FitsThePictureAndCentresIt) {
    struct {
        // The area to fit into, the picture's size and the expected result. The three cases are
        // limited by the height, by the width, and by both at once.
        int32_t aw, ah, pw, ph, sw, sh;
    } cases[] = {
        {1000, 500, 640, 480, 666, 500}, {640, 960, 640, 480, 640, 480}, {320, 240, 640, 480, 320, 240}};
    for (const auto &c : cases) {
        int32_t w = 0, h = 0;
        FitProportionalSize(c.aw, c.ah, c.pw, c.ph, &w, &h);
        EXPECT_EQ(w, c.sw) << c.aw << "x" << c.ah;
        EXPECT_EQ(h, c.sh) << c.aw << "x" << c.ah;
    }
}

// ---- Attributes ----

TEST_F(DisplaySizeTest, ATitleAloneChangesOnlyTheTitle) {
    displayarrayinfo *d = OpenOne();
    const int32_t x = d->x, y = d->y;
    ASSERT_EQ(SetAttrs({{"title", 0, "Renamed"}}), 0);
    EXPECT_STREQ(d->title, "Renamed");
    EXPECT_EQ(d->x, x);
    EXPECT_EQ(d->y, y);
    EXPECT_EQ(d->width, 640);
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
}

TEST_F(DisplaySizeTest, ANewWidthResizesWindowAndPicture) {
    displayarrayinfo *d = OpenOne();
    ASSERT_EQ(SetAttrs({{"width", 320}}), 0);
    EXPECT_EQ(d->width, 320);
    EXPECT_EQ(d->bgpic->width, 320);
    EXPECT_EQ(d->windowbitmap->width, 320u);
}

TEST_F(DisplaySizeTest, ScaleModeNoneReturnsToThePicturesSize) {
    // The picture keeps the default 640 by 480 under the 800 by 600 window, and that is the size
    // scalemode 0 returns to.
    displayarrayinfo *d = OpenOne({{"scalemode", 1}, {"scalewidth", 800}, {"scaleheight", 600}});
    EXPECT_EQ(d->width, 800);
    ASSERT_EQ(SetAttrs({{"scalemode", 0}}), 0);
    EXPECT_EQ(d->width, 640);
    EXPECT_EQ(d->height, 480);
    EXPECT_EQ(d->scalewidth, 0);
    EXPECT_FALSE(d->autoscale);
}

TEST_F(DisplaySizeTest, ANewFillRepaintsTheOwnPicture) {
    displayarrayinfo *d = OpenOne({{"color", 0x112233}});
    ASSERT_EQ(SetAttrs({{"color", 0x445566}}), 0);
    osbitmapinfo *bm = static_cast<osbitmapinfo *>(d->bgpic->bitmaps.rgb->raster);
    EXPECT_EQ(reinterpret_cast<const uint32_t *>(ksos_BitMapPixels(bm))[0] & 0xFFFFFF, 0x445566u);
    EXPECT_EQ(SetAttrs({{"fillstyle", 7}}), ERR_WRONGUSAGE);
}

TEST_F(DisplaySizeTest, BorderlessReopensTheWindow) {
    displayarrayinfo *d = OpenOne();
    ASSERT_EQ(SetAttrs({{"borderless", 1}}), 0);
    EXPECT_TRUE(d->style & DSTYLE_BORDERLESS);
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    EXPECT_TRUE(d->window->flags & KSOS_WF_BORDERLESS);
}

// ---- Monitors, modes and menus ----

TEST(DisplayModes, AreSortedByWidthThenHeight) {
    // Two modes share the width 1024, so the order by height is tested too.
    std::vector<screenmodeinfo> modes = {{1024, 768}, {800, 600}, {1024, 600}, {640, 480}};
    SortScreenModes(modes);
    const std::vector<std::pair<int, int>> expected = {{640, 480}, {800, 600}, {1024, 600}, {1024, 768}};
    for (size_t i = 0; i < modes.size(); i++) {
        EXPECT_EQ(modes[i].width, expected[i].first);
        EXPECT_EQ(modes[i].height, expected[i].second);
    }
}

TEST_F(DisplaySizeTest, GetDisplayModesChecksTheMonitor) {
    OpenOne();
    // Monitors count from 1, so 0 and one past the count are the nearest numbers out of range.
    EXPECT_EQ(WithId("GetDisplayModes", 0), ERR_MONITORRANGE);
    EXPECT_EQ(WithId("GetDisplayModes", CountMonitors() + 1), ERR_MONITORRANGE);
    const int err = WithId("GetDisplayModes", 1);
    if (err == ERR_NODISPMODES) GTEST_SKIP() << "this video driver lists no modes";
    ASSERT_EQ(err, 0);
    EXPECT_EQ(vm_GetType(L, 1), VMT_TABLE);
}

TEST_F(DisplaySizeTest, MenusAreAnsweredAsOnAPlatformWithoutMenus) {
    OpenOne();
    auto item = [&](const char *command, double display) {
        return Call(command, [&](vmstateinfo *S) {
            vm_PushNumber(S, display);
            vm_PushString(S, "open");
        });
    };
    // The error depends on the display: 0 asks for a context menu, 1 is open but has no menu, 5
    // does not exist.
    EXPECT_EQ(item("SelectMenuItem", 0), ERR_NOCONTEXTMENU);
    EXPECT_EQ(item("IsMenuItemDisabled", 1), ERR_NOMENU);
    EXPECT_EQ(item("EnableMenuItem", 5), ERR_FINDDISPLAY);
    EXPECT_EQ(WithId("FreeMenu", 3), ERR_FINDMENU);
    // The failed call leaves the number of the menu it did not find.
    EXPECT_EQ(GetErrorNumber(), 3);
}

} // namespace
