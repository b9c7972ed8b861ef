// Refresh batches and the display flush's rules.
#include "gfx/displayflush.h"
#include "gfx/framesettings.h"
#include "support/fakedisplay.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

namespace {

// Each row sets one condition and expects one error. The double-buffered and anim rows use the
// same KS_TYPE_BRUSH as the plain brush row, so they also fix the precedence: those two states are
// reported before ERR_SELECTBRUSH.
TEST(RefreshBatches, BeginRefreshByTarget) {
    const struct {
        int32_t targetkind;
        uint32_t doublebuffered, animselected;
        int err;
    } cases[] = {
        {KS_TYPE_DISPLAY, 0, 0, 0},
        {KS_TYPE_BGPIC, 0, 0, ERR_SELECTBG},
        {KS_TYPE_BRUSH, 1, 0, ERR_ENDDOUBLEBUFFER},
        {KS_TYPE_BRUSH, 0, 1, ERR_SELECTANIM},
        {KS_TYPE_BRUSH, 0, 0, ERR_SELECTBRUSH},
        {KS_TYPE_MASK, 0, 0, ERR_SELECTMASK},
        {KS_TYPE_ALPHACHANNEL, 0, 0, ERR_SELECTALPHACHANNEL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.targetkind);
        blitdisplayinfo d{};
        d.targetkind = c.targetkind, d.doublebuffered = c.doublebuffered, d.animselected = c.animselected;
        EXPECT_EQ(BeginDisplayRefresh(&d, 0), 0); // without force nothing happens
        EXPECT_EQ(d.refreshbatch, 0u);
        EXPECT_EQ(BeginDisplayRefresh(&d, 1), c.err);
        // A refused begin must leave no batch open, because an open one holds back later flushes
        // to that display.
        EXPECT_EQ(d.refreshbatch, c.err ? 0u : 1u);
    }
}

// One display goes through the whole life of a batch, and both its state and the recorded calls
// carry over from step to step, so the order of the steps matters.
TEST(RefreshBatches, TwiceIsWrongUsageAndTheEndPresents) {
    FakeDisplay fake;
    EXPECT_EQ(BeginDisplayRefresh(&fake.view, 1), 0);
    // Batches do not nest: the second begin is refused, and a single end is enough to close the
    // first.
    EXPECT_EQ(BeginDisplayRefresh(&fake.view, 1), ERR_WRONGUSAGE);
    // Flushes wait for the end of the batch unless forced.
    FlushDisplayRect(nullptr, nullptr, 0, 0, &fake.view, 0, 0, 4, 4, nullptr, nullptr, 0);
    EXPECT_TRUE(fake.calls.empty());
    FlushDisplayRect(nullptr, nullptr, 0, 0, &fake.view, 0, 0, 4, 4, nullptr, nullptr, FLUSHF_DURINGBATCH);
    EXPECT_EQ(fake.Count("BltToDisplay"), 1);
    EXPECT_EQ(EndDisplayRefresh(nullptr, &fake.view), 0);
    EXPECT_EQ(EndDisplayRefresh(nullptr, &fake.view), 0);
    // Counted after both ends, so exactly one of them presented. An end without an open batch
    // still returns 0.
    EXPECT_EQ(fake.Count("PresentDisplay"), 1);
    // A scaled display batches without being asked.
    fake.view.scaleengine = 1, fake.view.scaledwidth = 20, fake.view.scaledheight = 10;
    // Force is 0 here, which left refreshbatch at 0 for the unscaled displays of the test above.
    EXPECT_EQ(BeginDisplayRefresh(&fake.view, 0), 0);
    EXPECT_EQ(fake.view.refreshbatch, 1u);
    // During a video dump batching is skipped.
    fake.view.refreshbatch = 0;
    // The dump state is shared by the whole process, so it has to be reset below or later tests
    // would run as if a dump existed.
    VideoDumpState().exists = 1;
    EXPECT_EQ(BeginDisplayRefresh(&fake.view, 1), 0);
    EXPECT_EQ(fake.view.refreshbatch, 0u);
    VideoDumpState() = videodumpinfo{};
}

TEST(DisplayFlush, ScaledOwnBuffersAndVideoDumps) {
    FakeDisplay fake;
    bitmapinfo *buffer = CreateRGBBitmap(10, 5, 0, nullptr);
    fake.view.scaledwidth = 20, fake.view.scaledheight = 10;
    FlushDisplayRect(nullptr, buffer, 1, 1, &fake.view, 1, 1, 3, 3, nullptr, nullptr, FLUSHF_OWNBUFFER);
    FlushDisplayRect(nullptr, buffer, 1, 1, &fake.view, 1, 1, 3, 3, nullptr, nullptr, 0);
    // An assertion that stops the test, since the lines below index both calls.
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].request.scaledwidth, 20);
    EXPECT_EQ(fake.calls[0].request.scaledheight, 10);
    // The view still holds 20 x 10, but only a flush with FLUSHF_OWNBUFFER passes the scaled size
    // on.
    EXPECT_EQ(fake.calls[1].request.scaledwidth, 0);
    // -1 lies outside the pen numbers, whereas a field left at zero would name pen 0.
    EXPECT_EQ(fake.calls[0].request.transparentpen, -1);
    fake.calls.clear();
    VideoDumpState().exists = 1, VideoDumpState().perframe = 1;
    FlushDisplayRect(nullptr, buffer, 0, 0, &fake.view, 0, 0, 3, 3, nullptr, nullptr, 0);
    EXPECT_TRUE(fake.calls.empty());
    // With a per-frame dump a plain flush only marks the frame as changed. FLUSHF_DUMP is what
    // lets the next one through to the display.
    EXPECT_EQ(VideoDumpState().framechanged, 1u);
    FlushDisplayRect(nullptr, buffer, 0, 0, &fake.view, 0, 0, 3, 3, nullptr, nullptr, FLUSHF_DUMP);
    EXPECT_EQ(fake.Count("BltToDisplay"), 1);
    // A scaled flush while a dump exists shows nothing.
    FlushDisplayRect(nullptr, buffer, 0, 0, &fake.view, 0, 0, 3, 3, nullptr, nullptr,
                     FLUSHF_OWNBUFFER | FLUSHF_DUMP);
    // The count is cumulative: the 1 is still the flush before this one.
    EXPECT_EQ(fake.Count("BltToDisplay"), 1);
    VideoDumpState() = videodumpinfo{};
    DeleteRGBBitmap(buffer);
}

TEST(DisplayFlush, EffectRectanglesAreClippedToThePicture) {
    const struct {
        int32_t sx, dx, width;
        int32_t outsx, outdx, outwidth; // outwidth 0: nothing shown
    } cases[] = {
        {0, -5, 10, 5, 0, 5},  // a negative destination moves the source
        {8, 8, 15, 8, 8, 12},  // to the right edge of a 20-wide picture
        {15, 2, 10, 15, 2, 5}, // the source reaches the edge first
        {0, 25, 5, 0, 0, 0},   // outside
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dx);
        FakeDisplay fake;
        fake.view.bgwidth = 20, fake.view.bgheight = 10;
        // Both the source and the destination are held to the 20 columns of the view. In the
        // second row 8 + 15 = 23 passes the edge by 3, leaving 12. In the third the destination
        // would fit, but the source has only 20 - 15 = 5 columns left.
        FlushEffectRect(nullptr, c.sx, 0, &fake.view, c.dx, 0, c.width, 4);
        if (!c.outwidth) {
            EXPECT_TRUE(fake.calls.empty());
            continue;
        }
        ASSERT_EQ(fake.calls.size(), 1u);
        const displayblitrequest &r = fake.calls[0].request;
        EXPECT_EQ((std::vector<int32_t>{r.sourcex, r.destx, r.width}),
                  (std::vector<int32_t>{c.outsx, c.outdx, c.outwidth}));
        // The whole flag word is compared, so an extra flag such as FLUSHF_DURINGBATCH would fail
        // too.
        EXPECT_EQ(r.flags, uint32_t{FLUSHF_OWNBUFFER});
    }
}

TEST(DisplayFlush, EffectUnderASpriteShowsTheRecomposedBackBuffer) {
    FakeDisplay fake;
    bitmapinfo background{}, back{};
    fake.view.background.rgb = &background, fake.view.back.rgb = &back;
    fake.view.bgwidth = 20, fake.view.bgheight = 10;
    FlushEffectRect(nullptr, 0, 0, &fake.view, 0, 0, 5, 5);
    fake.sprite = true;
    // Taken as x, y, width and height, the sprite meets the 5 x 5 flush in pixel (4, 4) alone, so
    // the smallest overlap is enough to change the path.
    fake.spriterect[0] = 4, fake.spriterect[1] = 4, fake.spriterect[2] = 2, fake.spriterect[3] = 2;
    FlushEffectRect(nullptr, 0, 0, &fake.view, 0, 0, 5, 5);
    // The first blit belongs to the flush without a sprite. In the second flush the redraw must
    // come before the blit, or the display would get a back buffer that is not yet recomposed.
    EXPECT_EQ(fake.Names(), (std::vector<std::string>{"BltToDisplay", "RedrawDisplayRect", "BltToDisplay"}));
    EXPECT_EQ(fake.calls[0].request.source, &background);
    EXPECT_EQ(fake.calls[1].mode, REDRAW_ALL);
    EXPECT_EQ(fake.calls[2].request.source, &back);
}

} // namespace
