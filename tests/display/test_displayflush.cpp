// Refresh batches and the display flush's rules.
#include "display/displayflush.h"
#include "gfx/framesettings.h"
#include "support/fakedisplay.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

namespace {

// A flush request of a 3x3 rectangle at the origin.
displayblitrequest Request(blitdisplayinfo *display, bitmapinfo *source, uint32_t flags) {
    displayblitrequest r{};
    r.source = source, r.display = display, r.width = r.height = 3, r.flags = flags, r.transparentpen = -1;
    return r;
}

// Whether the flush's rules show that request now.
bool Shows(blitdisplayinfo *display, bitmapinfo *source, uint32_t flags) {
    displayblitrequest r = Request(display, source, flags);
    return PrepareDisplayFlush(&r);
}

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
        EXPECT_EQ(d.refreshbatch, c.err ? 0u : 1u);
    }
}

TEST(RefreshBatches, TwiceIsWrongUsageAndTheEndPresents) {
    FakeDisplay fake;
    EXPECT_EQ(BeginDisplayRefresh(&fake.view, 1), 0);
    EXPECT_EQ(BeginDisplayRefresh(&fake.view, 1), ERR_WRONGUSAGE);
    // Flushes wait for the end of the batch unless forced.
    EXPECT_FALSE(Shows(&fake.view, nullptr, 0));
    EXPECT_TRUE(Shows(&fake.view, nullptr, FLUSHF_DURINGBATCH));
    EXPECT_EQ(EndDisplayRefresh(nullptr, &fake.view), 0);
    EXPECT_EQ(EndDisplayRefresh(nullptr, &fake.view), 0);
    EXPECT_EQ(fake.Count("PresentDisplay"), 1);
    // A scaled display batches without being asked.
    fake.view.scaleengine = 1, fake.view.scaledwidth = 20, fake.view.scaledheight = 10;
    EXPECT_EQ(BeginDisplayRefresh(&fake.view, 0), 0);
    EXPECT_EQ(fake.view.refreshbatch, 1u);
    // During a video dump batching is skipped.
    fake.view.refreshbatch = 0;
    VideoDumpState().exists = 1;
    EXPECT_EQ(BeginDisplayRefresh(&fake.view, 1), 0);
    EXPECT_EQ(fake.view.refreshbatch, 0u);
    VideoDumpState() = videodumpinfo{};
}

TEST(DisplayFlush, ScaledOwnBuffersAndVideoDumps) {
    FakeDisplay fake;
    bitmapinfo *buffer = CreateRGBBitmap(10, 5, 0, nullptr);
    fake.view.scaledwidth = 20, fake.view.scaledheight = 10;
    displayblitrequest own = Request(&fake.view, buffer, FLUSHF_OWNBUFFER);
    own.scaledwidth = 99; // what the caller left there does not count
    ASSERT_TRUE(PrepareDisplayFlush(&own));
    EXPECT_EQ(own.scaledwidth, 20);
    EXPECT_EQ(own.scaledheight, 10);
    displayblitrequest other = Request(&fake.view, buffer, 0);
    other.scaledwidth = 99;
    ASSERT_TRUE(PrepareDisplayFlush(&other));
    EXPECT_EQ(other.scaledwidth, 0);
    // A dump of every frame only notes the change, unless the show is the dump's own.
    VideoDumpState().exists = 1, VideoDumpState().perframe = 1;
    EXPECT_FALSE(Shows(&fake.view, buffer, 0));
    EXPECT_EQ(VideoDumpState().framechanged, 1u);
    EXPECT_TRUE(Shows(&fake.view, buffer, FLUSHF_DUMP));
    // A scaled flush while a dump exists shows nothing.
    EXPECT_FALSE(Shows(&fake.view, buffer, FLUSHF_OWNBUFFER | FLUSHF_DUMP));
    VideoDumpState() = videodumpinfo{};
    EXPECT_FALSE(Shows(nullptr, buffer, 0));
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
        displayblitrequest r{};
        const bool shown = MakeEffectFlushRequest(nullptr, c.sx, 0, &fake.view, c.dx, 0, c.width, 4, &r);
        ASSERT_EQ(shown, c.outwidth != 0);
        if (!shown) continue;
        EXPECT_EQ((std::vector<int32_t>{r.sourcex, r.destx, r.width}),
                  (std::vector<int32_t>{c.outsx, c.outdx, c.outwidth}));
        EXPECT_EQ(r.flags, uint32_t{FLUSHF_OWNBUFFER});
    }
}

TEST(DisplayFlush, EffectUnderASpriteShowsTheRecomposedBackBuffer) {
    FakeDisplay fake;
    bitmapinfo background{}, back{};
    fake.view.background.rgb = &background, fake.view.back.rgb = &back;
    fake.view.bgwidth = 20, fake.view.bgheight = 10;
    displayblitrequest plain{}, under{};
    ASSERT_TRUE(MakeEffectFlushRequest(nullptr, 0, 0, &fake.view, 0, 0, 5, 5, &plain));
    EXPECT_TRUE(fake.calls.empty());
    fake.sprite = true;
    fake.spriterect[0] = 4, fake.spriterect[1] = 4, fake.spriterect[2] = 2, fake.spriterect[3] = 2;
    ASSERT_TRUE(MakeEffectFlushRequest(nullptr, 0, 0, &fake.view, 0, 0, 5, 5, &under));
    EXPECT_EQ(fake.Names(), std::vector<std::string>{"RedrawDisplayRect"});
    EXPECT_EQ(fake.calls[0].mode, REDRAW_ALL);
    EXPECT_EQ(plain.source, &background);
    EXPECT_EQ(under.source, &back);
}

} // namespace
