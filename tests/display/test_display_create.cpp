// CreateDisplay and the option tables: the values of a new display, the option errors, the own
// picture's fill and the scaled sizes.
#include "display/displaywindow.h"
#include "display_fixture.h"
#include "gfx/fills.h"

namespace {

// Calls CreateDisplay with option tables on the script's stack and checks the display that
// results: its stored fields, or the pixels of its own picture. Refused options are checked by
// their error code. An option row is a name with a number, or a name, 0 and a text, and PushTags
// makes a script table of the rows. The displays stay closed throughout, so sizes, modes and fills
// are tested without a window. The region part adds a list nested in the option table and checks
// the region arithmetic on its own.
TEST_F(DisplayLibTest, CreateDisplayNilIsA640x480CentredClosedDisplay) {
    ASSERT_EQ(Call("CreateDisplay", [](vmstateinfo *S) { vm_PushNil(S); }), 0);
    ASSERT_EQ(results, 1);
    // Without a number of its own the display is known only by this returned pointer, which goes
    // into the handle half of the ID with the number left 0.
    ASSERT_EQ(vm_GetType(L, 1), VMT_LIGHTUSERDATA);
    displayarrayinfo *d = nullptr;
    ASSERT_EQ(FindDisplay(ksidinfo{0, vm_ToUserdata(L, 1)}, &d), 0);
    EXPECT_EQ(d->width, 640);
    EXPECT_EQ(d->height, 480);
    // The centring constant is stored as it is; a closed display has no resolved position yet.
    EXPECT_EQ(d->x, KS_CENTER);
    EXPECT_EQ(d->y, KS_CENTER);
    EXPECT_STREQ(d->title, "Kestrelle");
    EXPECT_EQ(d->state, DISPSTATE_CLOSED);
    EXPECT_EQ(d->mode.mode, DISPMODE_WINDOWED);
    // The margin is the last column inside the display, not the width: 640 - 1 = 639.
    EXPECT_EQ(d->rightmargin, 639);
}

TEST_F(DisplayLibTest, CreateDisplayWithANumberReturnsNothing) {
    ASSERT_EQ(Create(3, {{"width", 320}, {"height", 200}, {"title", 0, "Three"}}), 0);
    // The script chose the number 3 itself, so unlike the nil case no ID comes back.
    EXPECT_EQ(results, 0);
    ASSERT_NE(Display(3), nullptr);
    EXPECT_EQ(Display(3)->width, 320);
    EXPECT_STREQ(Display(3)->title, "Three");
}

struct optioncase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char *name;
    std::vector<tagvalue> tags;
    int error;
};

class DisplayOptionErrors : public DisplayLibTest, public ::testing::WithParamInterface<optioncase> {};

TEST_P(DisplayOptionErrors, AreReportedAndNoDisplayIsMade) {
    EXPECT_EQ(Create(1, GetParam().tags), GetParam().error);
    // A refused option must not leave a half-made display behind under the number.
    EXPECT_EQ(Display(1), nullptr);
}

// Monitors count from 1, so both 0 and 40 are out of range. "15x%" ends in a percent sign but has
// a stray letter in its number, which gives the format error rather than the general usage error.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayOptionErrors,
    ::testing::Values(optioncase{"PaletteWithGradient", {{"fillstyle", 2}, {"palette", 1}}, ERR_PALETTEFILL},
                      optioncase{"UnknownFillStyle", {{"fillstyle", 9}}, ERR_WRONGUSAGE},
                      optioncase{"ZeroScaleWidth", {{"scalewidth", 0}}, ERR_WRONGUSAGE},
                      optioncase{"BadPercent", {{"scalewidth", 0, "15x%"}}, ERR_PERCENTFORMATSTR},
                      optioncase{"UnknownMode", {{"mode", 0, "sideways"}}, ERR_WRONGUSAGE},
                      optioncase{"MonitorZero", {{"monitor", 0}}, ERR_MONITORRANGE},
                      optioncase{"NoSuchMonitor", {{"monitor", 40}}, ERR_MONITORRANGE},
                      optioncase{"ZeroWidth", {{"width", 0}}, ERR_WRONGUSAGE},
                      optioncase{"ScaleModeNine", {{"scalemode", 9}}, ERR_WRONGUSAGE},
                      optioncase{"MenuNumber", {{"menu", 4}}, ERR_FINDMENU}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DisplayLibTest, ScaleWidthInPercentOfTheWidth) {
    ASSERT_EQ(Create(1, {{"scalewidth", 0, "150%"}, {"scaleheight", 0, "50%"}, {"scalemode", 1}}), 0);
    // No size is given, so the percentages apply to the default 640x480: 150% of 640 is 960 and
    // 50% of 480 is 240.
    EXPECT_EQ(Display(1)->scalewidth, 960);
    EXPECT_EQ(Display(1)->scaleheight, 240);
    EXPECT_EQ(Display(1)->width, 960); // the window shows the scaled picture
    // Scaling leaves the picture itself at its unscaled width.
    EXPECT_EQ(Display(1)->bgpic->width, 640);
}

TEST_F(DisplayLibTest, ScaleFactorTwoSwitchesTheAutoEngineOn) {
    ASSERT_EQ(Create(1, {{"width", 320}, {"height", 240}, {"scalefactor", 2}}), 0);
    displayarrayinfo *d = Display(1);
    // No scalemode is given; the factor alone sets the style. The window becomes 2 * 320 by 2 *
    // 240, while the picture stays 320 wide.
    EXPECT_TRUE(d->style & DSTYLE_AUTOSCALE);
    EXPECT_EQ(d->width, 640);
    EXPECT_EQ(d->height, 480);
    EXPECT_EQ(d->bgpic->width, 320);
}

TEST_F(DisplayLibTest, ModeNamesIgnoreCase) {
    ASSERT_EQ(Create(1, {{"mode", 0, "FULLSCREEN"}}), 0);
    EXPECT_EQ(Display(1)->mode.mode, DISPMODE_FULLSCREEN);
}

TEST_F(DisplayLibTest, GradientFillPaintsTheOwnPicture) {
    ASSERT_EQ(Create(1, {{"width", 2},
                         {"height", 1},
                         {"fillstyle", 2},
                         {"gradientangle", 90},
                         {"gradientstartcolor", 0},
                         {"gradientendcolor", 0xFFFFFF}}),
              0);
    const osbitmapinfo *bm = static_cast<const osbitmapinfo *>(Display(1)->bgpic->base.rgb->raster);
    const uint32_t *px = reinterpret_cast<const uint32_t *>(bm->pixels);
    // The colours match samples at the pixel centres, a quarter and three quarters of the way,
    // rounded down: 255 * 0.25 gives 63 (0x3F) and 255 * 0.75 gives 191 (0xBF). The mask leaves
    // the top byte out of the comparison.
    EXPECT_EQ(px[0] & 0xFFFFFF, 0x3F3F3Fu);
    EXPECT_EQ(px[1] & 0xFFFFFF, 0xBFBFBFu);
}

// The own picture of a colour fill is written when its pixels are first reached (a display that
// nothing draws into costs no memory for them); whoever reaches them, by a lock, the pixel property
// or the raster, sees the fill, and what is drawn is drawn over it.
TEST_F(DisplayLibTest, ColourFillPaintsTheOwnPicture) {
    const struct {
        const char *way;
        const uint32_t *(*reach)(bitmapinfo *);
    } ways[] = {{"lock",
                 [](bitmapinfo *rgb) {
                     bitmaplockinfo lock{};
                     // A failed lock gives nullptr, which the loop below reports as a failure of
                     // this way.
                     const auto *pixels = LockBitmapPixels(rgb, LOCKF_READONLY, &lock)
                                              ? reinterpret_cast<const uint32_t *>(lock.pixels)
                                              : nullptr;
                     UnlockBitmapPixels(&lock);
                     return pixels;
                 }},
                {"pixel property",
                 [](bitmapinfo *rgb) {
                     return reinterpret_cast<const uint32_t *>(GetBitmapProperty(rgb, BMPROP_PIXELS));
                 }},
                {"raster", [](bitmapinfo *rgb) {
                     const auto *bm =
                         reinterpret_cast<const osbitmapinfo *>(GetBitmapProperty(rgb, BMPROP_RASTER));
                     return reinterpret_cast<const uint32_t *>(bm->pixels);
                 }}};
    for (const auto &w : ways) {
        SCOPED_TRACE(w.way);
        // Display 1 is made anew for each way, so each starts with an unwritten fill; otherwise
        // the first way's pixels would satisfy the others.
        ASSERT_EQ(Create(1, {{"width", 4}, {"height", 4}, {"color", 0x336699}}), 0);
        bitmapinfo *rgb = Display(1)->bgpic->base.rgb;
        // Read straight from the raster field, because asking through GetBitmapProperty is itself
        // one of the ways that write the fill.
        EXPECT_EQ(static_cast<const osbitmapinfo *>(rgb->raster)->fillpending, 1u);
        const uint32_t *px = w.reach(rgb);
        ASSERT_NE(px, nullptr);
        for (int i = 0; i < 16; i++) EXPECT_EQ(px[i], 0xFF336699u) << "pixel " << i;
        // The 1x1 rectangle at 1, 1 is pixel 1 * 4 + 1 = 5 of the 4 wide picture; pixel 6, its
        // right neighbour, must keep the fill.
        FillRGBRect(rgb, 1, 1, 1, 1, 0xFFFF0000u);
        EXPECT_EQ(w.reach(rgb)[5], 0xFFFF0000u);
        EXPECT_EQ(w.reach(rgb)[6], 0xFF336699u);
    }
}

// Drawing into a picture whose fill is not written yet draws over the fill, and a new fill colour
// replaces the picture whole.
TEST_F(DisplayLibTest, DrawingIntoAnUnwrittenPictureKeepsTheFillAround) {
    ASSERT_EQ(Create(1, {{"width", 4}, {"height", 4}, {"color", 0x336699}}), 0);
    bitmapinfo *rgb = Display(1)->bgpic->base.rgb;
    // Nothing has reached the pixels yet. A fill written after this would wipe out pixels 0 and 1,
    // and a fill dropped by it would leave 2 and 15 without their colour.
    FillRGBRect(rgb, 0, 0, 2, 1, 0xFF00FF00u);
    const auto *px = reinterpret_cast<const uint32_t *>(GetBitmapProperty(rgb, BMPROP_PIXELS));
    EXPECT_EQ(px[0], 0xFF00FF00u);
    EXPECT_EQ(px[1], 0xFF00FF00u);
    EXPECT_EQ(px[2], 0xFF336699u);
    EXPECT_EQ(px[15], 0xFF336699u);
    // SetDisplayAttributes is given no ID, only a table, so it works on the current display.
    SetCurrentDisplay(Display(1));
    ASSERT_EQ(Call("SetDisplayAttributes", [](vmstateinfo *S) { PushTags(S, {{"color", 0x102030}}); }), 0);
    // The picture and its pixels are fetched again, since the pointers from before the change may
    // no longer hold.
    px = reinterpret_cast<const uint32_t *>(GetBitmapProperty(Display(1)->bgpic->base.rgb, BMPROP_PIXELS));
    for (int i = 0; i < 16; i++) EXPECT_EQ(px[i], 0xFF102030u) << "pixel " << i;
}

// ---- Regions ----

void PushRegions(vmstateinfo *S, const std::vector<std::vector<tagvalue>> &regions) {
    // Leaves one option table on the stack, whose "dragregion" is a list counted from 0. With no
    // regions the list is still there, but empty.
    vm_NewTable(S);
    vm_PushString(S, "dragregion");
    vm_NewTable(S);
    for (size_t i = 0; i < regions.size(); i++) {
        PushTags(S, regions[i]);
        vm_RawSetIndex(S, -2, int(i));
    }
    // The key and the finished list lie on top of the option table, which is therefore at -3.
    vm_SetTable(S, -3);
}

class RegionTest : public DisplayLibTest {
protected:
    // Uses number 1 every time, so a later call in the same test reuses the ID of an earlier
    // display.
    int CreateWith(const std::vector<std::vector<tagvalue>> &regions) {
        return Call("CreateDisplay", [&](vmstateinfo *S) {
            vm_PushNumber(S, 1);
            PushRegions(S, regions);
        });
    }
};

TEST_F(RegionTest, AreReadAndCheckedEntryByEntry) {
    ASSERT_EQ(CreateWith({{{"x", 0}, {"y", 0}, {"width", 100}, {"height", 15}}}), 0);
    EXPECT_EQ(Display(1)->dragcount, 1);
    EXPECT_EQ(Display(1)->draggiven, 1u);
    EXPECT_EQ(Display(1)->dragunscaled[0].width, 100);
    EXPECT_EQ(CreateWith({{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 15}}}), ERR_WRONGUSAGE);
    // A missing height has its own error, distinct from the usage error for a width of zero.
    EXPECT_EQ(CreateWith({{{"x", 0}, {"y", 0}, {"width", 10}}}), ERR_MISSINGPARAMTR);
    EXPECT_EQ(CreateWith({{{"type", 3}, {"x", 0}, {"y", 0}, {"width", 10}, {"height", 1}}}), ERR_WRONGUSAGE);
}

TEST_F(RegionTest, AnEmptyListGivesNoRegionsAndMoreThan64AreRefused) {
    ASSERT_EQ(CreateWith({}), 0);
    EXPECT_EQ(Display(1)->dragcount, 0);
    // An empty list counts as no list given, not as a given list of none.
    EXPECT_EQ(Display(1)->draggiven, 0u);
    // One more than the limit; dropping a single entry below tests the other side of it with 64.
    std::vector<std::vector<tagvalue>> many(65, {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}});
    EXPECT_EQ(CreateWith(many), ERR_WRONGUSAGE);
    many.pop_back();
    EXPECT_EQ(CreateWith(many), 0);
    EXPECT_EQ(Display(1)->dragcount, 64);
}

TEST(DisplayRegions, DefaultsAndClamping) {
    ksreginfo drag, size;
    // By default the drag region is a 15 pixel strip across the top and the size region a 10x10
    // corner at the bottom right: 640 - 10 = 630, 480 - 10 = 470.
    DefaultRegions(640, 480, &drag, &size);
    EXPECT_EQ(drag.width, 640);
    EXPECT_EQ(drag.height, 15);
    EXPECT_EQ(size.x, 630);
    EXPECT_EQ(size.y, 470);
    EXPECT_EQ(size.width, 10);
    EXPECT_EQ(size.height, 10);
    // The region starts at column 600 of 640, so only 40 of its 100 columns are left.
    EXPECT_EQ(ClampRegion({14, 600, 0, 100, 15}, 640, 480).width, 40);
}

// ---- Backfill ----

TEST_F(DisplayLibTest, ABackfillPictureKeepsItsColoursUnset) {
    ASSERT_EQ(Call("CreateDisplay",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_NewTable(S);
                       vm_PushString(S, "backfill");
                       PushTags(S, {{"type", 0, "Picture"}, {"brushfile", 0, "back.png"}});
                       vm_SetTable(S, -3);
                   }),
              0);
    const ksos_backfillstyle &b = Display(1)->mode.backfill;
    // The type name was given with a capital, so this also shows that case is ignored here.
    EXPECT_EQ(b.type, 4);
    EXPECT_STREQ(b.brushfile, "back.png");
    // Unset needs a value outside the 24-bit colours, as 0 is a valid black.
    EXPECT_EQ(b.startcolor, 0xFFFFFFFFu);
    EXPECT_EQ(b.endcolor, 0xFFFFFFFFu);
}

TEST_F(DisplayLibTest, ABackfillFileNameLongerThanItsBufferIsRefused) {
    // With its terminator the name takes 1025 bytes. It must be refused, not cut short, since a
    // shortened name would mean another file.
    const std::string name(1024, 'b');
    EXPECT_EQ(Call("CreateDisplay",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_NewTable(S);
                       vm_PushString(S, "backfill");
                       PushTags(S, {{"type", 0, "picture"}, {"brushfile", 0, name.c_str()}});
                       vm_SetTable(S, -3);
                   }),
              ERR_WRONGUSAGE);
    EXPECT_EQ(Display(1), nullptr);
}

} // namespace
