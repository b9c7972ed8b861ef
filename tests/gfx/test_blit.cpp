// The central blit and the display flush, against real bitmaps and the recording fake of the
// display calls.
#include "gfx/blit.h"
#include "gfx/blitdisplay.h"
#include "gfx/blitset.h"
#include "gfx/kernels/planes.h"
#include "support/fakedisplay.h"
#include "support/rgbfixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Blit : public RGBPair {
protected:
    // A plain blit of the source into the destination bitmap.
    blitsetinfo Plain(int32_t sx, int32_t dx, int32_t width) {
        blitsetinfo b;
        b.source = src, b.sourcex = sx, b.destrgb = dst, b.destx = dx;
        b.width = width, b.height = 1, b.sourcewidth = 10, b.sourceheight = 4, b.destwidth = 10,
        b.destheight = 4;
        b.flags = BLITF_PLAIN;
        return b;
    }
};

TEST_F(Blit, NegativeSourceEndsAndNegativeDestinationMovesTheSource) {
    // Without any display the fallback display carries a plain bitmap blit.
    blitsetinfo b = Plain(-1, 0, 10);
    BlitBitmapSet(nullptr, &b);
    EXPECT_EQ(DestRow(0), std::vector<uint32_t>(10, 0));
    b = Plain(0, -5, 10);
    BlitBitmapSet(nullptr, &b);
    EXPECT_EQ(DestRow(0), (std::vector<uint32_t>{6, 7, 8, 9, 10, 0, 0, 0, 0, 0}));
    // Without the plain flag nothing is drawn when there is no display.
    b = Plain(0, 0, 10);
    b.flags = 0;
    b.desty = 1;
    BlitBitmapSet(nullptr, &b);
    EXPECT_EQ(DestRow(1), std::vector<uint32_t>(10, 0));
}

TEST_F(Blit, WindowRowsByKindOfSource) {
    FakeDisplay fake;
    blitsetinfo b;
    b.source = src, b.width = 4, b.height = 2, b.sourcewidth = 10, b.sourceheight = 4;
    b.destx = -1, b.destwidth = 10, b.destheight = 4;
    BlitBitmapSet(nullptr, &b); // a plain RGB source goes straight to the window
    ASSERT_EQ(fake.Names(), std::vector<std::string>{"FlushDisplayRequest"});
    const displayblitrequest &r = fake.calls[0].request;
    EXPECT_EQ(r.source, src);
    EXPECT_EQ(r.sourcex, 1);
    EXPECT_EQ(r.destx, 0);
    EXPECT_EQ(r.width, 3);
    EXPECT_EQ(r.flags, 0u);
    fake.calls.clear();
    bitmapinfo *mask = CreateMaskBitmap(src, 10, 4, 0, nullptr, 0);
    b.mask = mask; // a masked source on an RGB display without a destination draws nothing
    BlitBitmapSet(nullptr, &b);
    EXPECT_TRUE(fake.calls.empty());
    DeleteMaskBitmap(mask);
}

TEST_F(Blit, OneRepairPassUnderTwoSprites) {
    FakeDisplay fake;
    fake.view.back.rgb = dst;
    fake.view.bgwidth = 10, fake.view.bgheight = 4;
    fake.sprite = true;
    fake.spriterect[0] = 2, fake.spriterect[1] = 0, fake.spriterect[2] = 3, fake.spriterect[3] = 3;
    blitsetinfo b;
    b.source = src, b.width = 10, b.height = 4, b.sourcewidth = 10, b.sourceheight = 4;
    b.destwidth = 10, b.destheight = 4;
    BlitBitmapSet(nullptr, &b);
    EXPECT_EQ(fake.Names(),
              (std::vector<std::string>{"RedrawDisplayRect", "RedrawDisplayRect", "FlushDisplayRequest"}));
    EXPECT_EQ(fake.calls[0].mode, REDRAW_NOSPRITES);
    EXPECT_EQ(fake.calls[1].mode, REDRAW_SPRITES);
    EXPECT_EQ(fake.calls[2].request.source, dst); // the back buffer is shown
    EXPECT_EQ(DestRow(3), (std::vector<uint32_t>{31, 32, 33, 34, 35, 36, 37, 38, 39, 40}));
    EXPECT_EQ(fake.spritequeries, 1); // the inner calls do not repair again
}

TEST_F(Blit, RepairIntoTheBackgroundBufferAndWithoutShowing) {
    FakeDisplay fake;
    bitmapinfo background{};
    fake.view.background.rgb = dst, fake.view.back.rgb = &background;
    fake.view.bgwidth = 10, fake.view.bgheight = 4;
    fake.sprite = true;
    fake.spriterect[0] = 0, fake.spriterect[1] = 0, fake.spriterect[2] = 1, fake.spriterect[3] = 1;
    blitsetinfo b;
    b.source = src, b.width = 10, b.height = 1, b.sourcewidth = 10, b.sourceheight = 4;
    b.destwidth = 10, b.destheight = 4, b.flags = BLITF_BACKGROUND | BLITF_NOSHOW;
    BlitBitmapSet(nullptr, &b);
    EXPECT_EQ(fake.Names(), std::vector<std::string>{"RedrawDisplayRect"});
    EXPECT_EQ(fake.calls[0].mode, REDRAW_ALL);
    EXPECT_EQ(DestRow(0), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Clear of the sprite nothing is repaired: the background buffer is drawn and shown.
    fake.calls.clear();
    b.desty = 2, b.flags = BLITF_BACKGROUND;
    BlitBitmapSet(nullptr, &b);
    EXPECT_EQ(fake.Names(), std::vector<std::string>{"FlushDisplayRequest"});
    EXPECT_EQ(fake.calls[0].request.source, dst);
}

TEST(BlitTargetPlanes, MaskXorWithTransparentPenZero) {
    FakeDisplay fake;
    bitmapinfo *pens = CreateChunkyBitmap(8, 1, 1);
    bitmapinfo *target = CreateMaskBitmap(nullptr, 8, 1, 1, nullptr, 0);
    const uint8_t row[8] = {0, 1, 2, 0, 0, 5, 0, 7};
    for (int i = 0; i < 8; i++) Raster(pens)[i] = row[i];
    Raster(target)[0] = 0xF0;
    fake.view.targetkind = KS_TYPE_MASK;
    fake.view.targetmask = target;
    FakeAttributes().maskmode = MASKXOR;
    blitsetinfo b;
    b.sourcechunky = pens, b.transparentpen = 0;
    b.width = 8, b.height = 1, b.sourcewidth = 8, b.sourceheight = 1, b.destwidth = 8, b.destheight = 1;
    BlitBitmapSet(nullptr, &b);
    EXPECT_EQ(Raster(target)[0], 0xF0 ^ 0x65);
    EXPECT_TRUE(fake.calls.empty());
    DeleteMaskBitmap(target);
    DeleteChunkyBitmap(pens);
}

} // namespace
