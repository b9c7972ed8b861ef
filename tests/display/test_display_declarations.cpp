// Declared displays: the settings an applet declares reach CreateDisplay as its options.
#include "core/applet/declarations.h"
#include "core/applet/preprocessor.h"
#include "core/appletinfo.h"
#include "core/clargs.h"
#include "display_fixture.h"

namespace {

TEST_F(DisplayLibTest, DeclaredModeBackfillRegionsAndStylesReachTheDisplay) {
    appletinfo applet{};
    clargsinfo args{};
    args.quiet = 1;
    ASSERT_EQ(NewDisplaySettings(&applet, "Declared"), 0);
    displaysettingsinfo *s = FindDisplaySettings(&applet, 1);
    ASSERT_NE(s, nullptr);
    s->width = 320, s->height = 200;
    s->styleflags |= DSSTYLE_KEEPPROPORTIONS | 0x8000000u | 0x1u; // rememberposition, borderless
    s->moreflags |= 0x40;                                         // vsync
    s->dragcount = 1;
    s->dragregions[0] = {14, 0, 0, 100, 20};
    s->mode.mode = DISPMODE_FAKEFULLSCREEN;
    s->mode.backfill.type = 2;
    s->mode.backfill.startcolor = 0x102030;
    s->restorewidth = 500;
    ASSERT_EQ(RunPreprocessorCommands(L, &args, &applet), 0);
    displayarrayinfo *d = Display(1);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->title, "Declared");
    EXPECT_EQ(d->width, 320);
    EXPECT_TRUE(d->style & DSTYLE_KEEPPROPORTIONS);
    EXPECT_TRUE(d->style & DSTYLE_BORDERLESS);
    EXPECT_TRUE(d->style & 0x8000000u);
    EXPECT_TRUE(d->options & 0x40u);
    EXPECT_EQ(d->dragcount, 1);
    EXPECT_EQ(d->dragregions[0].height, 20);
    EXPECT_EQ(d->mode.mode, DISPMODE_FAKEFULLSCREEN);
    EXPECT_EQ(d->mode.backfill.type, 2);
    EXPECT_EQ(d->mode.backfill.startcolor, 0x102030u);
    EXPECT_EQ(d->restorewidth, 500);
    EXPECT_EQ(d->monitor, 0);
}

} // namespace
