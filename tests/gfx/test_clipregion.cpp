// Clip regions: creation and cropping, the current region with the text cursor, freeing while a
// layer shows a region, and drawing through box and mask regions.
#include "gfx/blit.h"
#include "gfx/clipregion.h"
#include "gfx/geometry.h"
#include "gfx/transformbitmap.h"
#include "support/fakedisplay.h"
#include "support/rgbfixture.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

namespace {

// A 640 x 480 display target; every region is freed at the end.
class ClipRegions : public ::testing::Test {
protected:
    // SetClipRegionObject leaves its result in fake.targetregion and fake.cursor, and
    // fake.layershows answers for all regions at once whether a layer still shows them.
    FakeDisplay fake;
    void SetUp() override { fake.view.targetwidth = 640, fake.view.targetheight = 480; }
    void TearDown() override { FreeAllClipRegions(nullptr); }
    // Looks up by number alone and drops the error code; a number that is not found, or whose
    // region is marked freed, gives null.
    clipregionarrayinfo *Find(int32_t number) {
        clipregionarrayinfo *r = nullptr;
        FindClipRegion(ksidinfo{number, nullptr}, &r, 0);
        return r;
    }
};

// What lies left of or above the target is cut off: x -10 with width 20 becomes x 0 with width 10.
// If nothing is left it is an error, as with -20 + 20 = 0. kPosCenter centres the box: (640 - 100)
// / 2 = 270 and (480 - 50) / 2 = 215.
TEST_F(ClipRegions, BoxesAreCutToTheTarget) {
    const struct {
        int32_t x, y, width, height;
        int err;
        int32_t rx, ry, rw, rh;
    } cases[] = {
        {-10, -10, 20, 20, 0, 0, 0, 10, 10},
        {-20, 0, 20, 20, ERR_WRONGUSAGE, 0, 0, 0, 0}, // x + width is 0
        {0, -30, 5, 30, ERR_WRONGUSAGE, 0, 0, 0, 0},
        {kPosCenter, kPosCenter, 100, 50, 0, 270, 215, 100, 50},
        {5, 5, 0, 10, ERR_WRONGUSAGE, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(
            CreateClipRegionObject(nullptr, 1, 0, KS_TYPE_BOX, c.x, c.y, c.width, c.height, nullptr, nullptr),
            c.err);
        clipregionarrayinfo *r = Find(1);
        if (c.err) continue;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ((std::vector<int32_t>{r->x, r->y, r->width, r->height}),
                  (std::vector<int32_t>{c.rx, c.ry, c.rw, c.rh}));
    }
    EXPECT_EQ(CreateClipRegionObject(nullptr, 2, 0, 99, 0, 0, 5, 5, nullptr, nullptr), ERR_WRONGUSAGE);
    EXPECT_EQ(CreateClipRegionObject(nullptr, 2, 0, KS_TYPE_MASK, 0, 0, 0, 0, nullptr, nullptr),
              ERR_NOMASKBRUSH);
}

TEST_F(ClipRegions, SameNumberReplacesAndAutomaticGivesAHandle) {
    ASSERT_EQ(CreateClipRegionObject(nullptr, 1, 0, KS_TYPE_BOX, 0, 0, 10, 10, nullptr, nullptr), 0);
    ASSERT_EQ(CreateClipRegionObject(nullptr, 1, 0, KS_TYPE_BOX, 5, 0, 10, 10, nullptr, nullptr), 0);
    int count = 0;
    for (clipregionarrayinfo *r = *ClipRegionList(); r; r = r->next) count++;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Find(1)->x, 5);
    clipregionarrayinfo *automatic = nullptr;
    ASSERT_EQ(CreateClipRegionObject(nullptr, 0, 1, KS_TYPE_BOX, 0, 0, 10, 10, nullptr, &automatic), 0);
    clipregionarrayinfo *found = nullptr;
    EXPECT_EQ(FindClipRegion(ksidinfo{0, automatic}, &found, 0), 0);
    EXPECT_EQ(found, automatic);
    // The address of a local variable is no entry of the list and is refused. A bad handle and an
    // unknown number have separate codes.
    EXPECT_EQ(FindClipRegion(ksidinfo{0, &found}, &found, 0), ERR_FINDARRAY);
    EXPECT_EQ(FindClipRegion(ksidinfo{7, nullptr}, &found, 0), ERR_FINDCLIPREGION);
}

TEST_F(ClipRegions, SettingMovesTheTextCursorIntoTheRegion) {
    ASSERT_EQ(CreateClipRegionObject(nullptr, 1, 0, KS_TYPE_BOX, 20, 30, 100, 50, nullptr, nullptr), 0);
    // Creation does not cut at the right edge, so 600 + 41 = 641 passes here and is refused only
    // when the region is set on the 640 wide target.
    ASSERT_EQ(CreateClipRegionObject(nullptr, 2, 0, KS_TYPE_BOX, 600, 0, 41, 10, nullptr, nullptr), 0);
    EXPECT_EQ(SetClipRegionObject(ksidinfo{1, nullptr}), 0);
    EXPECT_EQ(fake.targetregion, Find(1));
    // Cursor x and y, then the left and right limit of the text line: 20 + 100 - 1 = 119 is the
    // region's last column.
    EXPECT_EQ((std::vector<int32_t>(fake.cursor, fake.cursor + 4)), (std::vector<int32_t>{20, 30, 20, 119}));
    EXPECT_EQ(SetClipRegionObject(ksidinfo{2, nullptr}), ERR_WRONGCLIPREG); // one column too wide
    EXPECT_EQ(fake.targetregion, Find(1));
    EXPECT_EQ(SetClipRegionObject(ksidinfo{3, nullptr}), ERR_FINDCLIPREGION);
    // Number -1 goes back to the whole target: no region, and text limits from 0 to 640 - 1 = 639.
    EXPECT_EQ(SetClipRegionObject(ksidinfo{-1, nullptr}), 0);
    EXPECT_EQ(fake.targetregion, nullptr);
    EXPECT_EQ((std::vector<int32_t>(fake.cursor, fake.cursor + 4)), (std::vector<int32_t>{0, 0, 0, 639}));
    fake.view.targetkind = KS_TYPE_MASK;
    EXPECT_EQ(SetClipRegionObject(ksidinfo{0, nullptr}), ERR_WRONGUSAGE);
}

TEST_F(ClipRegions, FreeingARegionThatALayerShows) {
    ASSERT_EQ(CreateClipRegionObject(nullptr, 1, 0, KS_TYPE_BOX, 0, 0, 10, 10, nullptr, nullptr), 0);
    ASSERT_EQ(SetClipRegionObject(ksidinfo{1, nullptr}), 0);
    clipregionarrayinfo *first = Find(1);
    fake.layershows = true;
    // While a layer shows the region it is only marked: it leaves the target and is not found by
    // number, but its memory stays, which is why first can still be read below. The last argument
    // decides whether a missing region is an error, as the end of the test shows.
    EXPECT_EQ(FreeClipRegionObject(nullptr, ksidinfo{1, nullptr}, 1), 0);
    EXPECT_EQ(fake.targetregion, nullptr);
    EXPECT_EQ(Find(1), nullptr); // marked freed: no longer found, the number is free again
    EXPECT_EQ(first->freed, 1u);
    ASSERT_EQ(CreateClipRegionObject(nullptr, 1, 0, KS_TYPE_BOX, 0, 0, 5, 5, nullptr, nullptr), 0);
    clipregionarrayinfo *found = nullptr;
    EXPECT_EQ(FindClipRegion(ksidinfo{0, first}, &found, FINDCLIP_FREED), 0);
    PurgeFreedClipRegions(nullptr); // still shown
    EXPECT_EQ(*ClipRegionList(), first);
    fake.layershows = false;
    // This time the marked region is deleted, so first must not be followed any more; the head of
    // the list is compared with Find(1) instead.
    PurgeFreedClipRegions(nullptr);
    EXPECT_EQ(*ClipRegionList(), Find(1));
    EXPECT_EQ(FreeClipRegionObject(nullptr, ksidinfo{1, nullptr}, 1), 0);
    EXPECT_EQ(FreeClipRegionObject(nullptr, ksidinfo{1, nullptr}, 1), ERR_FINDCLIPREGION);
    EXPECT_EQ(FreeClipRegionObject(nullptr, ksidinfo{1, nullptr}, 0), 0);
}

TEST_F(ClipRegions, MaskRegionsKeepACroppedCopy) {
    bitmapinfo *brushmask = CreateMaskBitmap(nullptr, 16, 2, 1, nullptr, 0);
    Raster(brushmask)[0] = 0xA5, Raster(brushmask)[1] = 0x0F; // row 0
    Raster(brushmask)[2] = 0xFF;                              // row 1
    // Width and height are 0 because the mask gives them. At -4, -1 the 16 x 2 mask loses four
    // columns and one row: 12 x 1 remain, at 0, 0.
    ASSERT_EQ(CreateClipRegionObject(nullptr, 1, 0, KS_TYPE_MASK, -4, -1, 0, 0, brushmask, nullptr), 0);
    clipregionarrayinfo *r = Find(1);
    ASSERT_NE(r->mask, nullptr);
    // The region holds its own copy, so the caller can delete or repaint brushmask.
    EXPECT_NE(r->mask, brushmask);
    EXPECT_EQ((std::vector<int32_t>{r->x, r->y, r->width, r->height}), (std::vector<int32_t>{0, 0, 12, 1}));
    EXPECT_EQ(Raster(r->mask)[0], 0xF0); // row 1 from column 4
    EXPECT_EQ(Raster(r->mask)[1], 0x00);
    DeleteMaskBitmap(brushmask);
}

TEST_F(ClipRegions, TransformedCopies) {
    ASSERT_EQ(CreateClipRegionObject(nullptr, 1, 0, KS_TYPE_BOX, 10, 20, 30, 40, nullptr, nullptr), 0);
    matrix2dinfo scale{2, 0, 0, 0.5};
    clipregionarrayinfo *copy = CreateTransformedClipRegion(Find(1), &scale, &scale, 0, 0, &scale, 0, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ((std::vector<int32_t>{copy->x, copy->y, copy->width, copy->height}),
              (std::vector<int32_t>{20, 10, 60, 20}));
    // An unlisted copy belongs to the caller, who gives it back with FreeTransformedClipRegion.
    EXPECT_EQ(*ClipRegionList(), Find(1)); // the copy is not listed
    EXPECT_EQ(copy->transformed, 1u);
    FreeTransformedClipRegion(copy);
    matrix2dinfo turn{};
    InitTransformMatrix(&turn, 0, 0, 0, 0, 1, 1, 90);
    // A quarter turn swaps the sides, 30 x 40 to 40 x 30, and the copy carries a mask although the
    // region was a plain box.
    copy = CreateTransformedClipRegion(Find(1), &turn, &turn, 0, 0, &scale, 0.5, 0.5);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->width, 40);
    EXPECT_EQ(copy->height, 30);
    ASSERT_NE(copy->mask, nullptr);
    EXPECT_EQ(Raster(copy->mask)[0], 0xFF); // the turned box fills its bounds
    FreeTransformedClipRegion(copy);
}

// Mask regions turn through the affine kernel: a cached right angle exactly, any other matrix by
// inverse mapping, placed about the anchor like a box.
TEST_F(ClipRegions, TurnedMaskRegions) {
    // Fills the cached right angles that the 90 degree case below is meant to hit.
    InitRightAngleMatrices();
    bitmapinfo *brushmask = CreateMaskBitmap(nullptr, 4, 2, 1, nullptr, 0);
    Raster(brushmask)[0] = Raster(brushmask)[2] = 0xC0; // the left two columns
    ASSERT_EQ(CreateClipRegionObject(nullptr, 1, 0, KS_TYPE_MASK, 10, 20, 0, 0, brushmask, nullptr), 0);
    matrix2dinfo turn{};
    InitTransformMatrix(&turn, 0, 0, 0, 0, 1, 1, 90);
    clipregionarrayinfo *copy = CreateTransformedClipRegion(Find(1), &turn, &turn, 0, 0, &turn, 0.5, 0.5);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->mask, nullptr);
    int32_t x = 0, y = 0;
    // The expected position comes from GetTransformedBounds with the same anchor 0.5, 0.5, as it
    // would for a box; the sides 2 and 4 are the swapped 4 x 2.
    GetTransformedBounds(10, 20, 4, 2, &turn, &x, &y, nullptr, nullptr, 0.5, 0.5);
    EXPECT_EQ((std::vector<int32_t>{copy->x, copy->y, copy->width, copy->height}),
              (std::vector<int32_t>{x, y, 2, 4}));
    // A quarter turn counter-clockwise: the left columns become the bottom rows.
    const uint32_t bpr = MaskBytesPerRow(2);
    const std::vector<uint8_t> rows{Raster(copy->mask)[0], Raster(copy->mask)[bpr],
                                    Raster(copy->mask)[2 * bpr], Raster(copy->mask)[3 * bpr]};
    EXPECT_EQ(rows, (std::vector<uint8_t>{0x00, 0x00, 0xC0, 0xC0}));
    FreeTransformedClipRegion(copy);

    // 45 degrees: the general kernel; the turned shape sits inside a larger box with clear corners.
    InitTransformMatrix(&turn, 0, 0, 0, 0, 1, 1, 45);
    // All four columns are set now, a solid 4 x 2 block of 8 pixels. The region holds its own copy
    // of the mask, so it is created again under number 1 to take up the new bits.
    Raster(brushmask)[0] = Raster(brushmask)[2] = 0xF0;
    ASSERT_EQ(CreateClipRegionObject(nullptr, 1, 0, KS_TYPE_MASK, 10, 20, 0, 0, brushmask, nullptr), 0);
    copy = CreateTransformedClipRegion(Find(1), &turn, &turn, 0, 0, &turn, 0.5, 0.5);
    ASSERT_NE(copy, nullptr);
    int32_t w = 0, h = 0;
    GetMatrixBounds(&turn, 4, 2, &w, &h, nullptr, nullptr);
    EXPECT_EQ(copy->width, w);
    EXPECT_EQ(copy->height, h);
    // Counts set pixels, the highest bit of a byte being the leftmost column: x 2 is read with a
    // shift of 5. The block had 8 pixels and rounding may move some, so the limits are loose: more
    // than half of them, but not the whole box.
    int set = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            set += (Raster(copy->mask)[y * MaskBytesPerRow(uint32_t(w)) + x / 8] >> (7 - x % 8)) & 1;
    EXPECT_GT(set, 4);
    EXPECT_LT(set, w * h);
    EXPECT_EQ(Raster(copy->mask)[0] & 0x80, 0); // a corner outside the turned shape
    FreeTransformedClipRegion(copy);
    DeleteMaskBitmap(brushmask);
}

TEST_F(ClipRegions, ChangingARegionThatALayerShowsCopiesItFirst) {
    bitmapinfo *brushmask = CreateMaskBitmap(nullptr, 16, 2, 1, nullptr, 0);
    Raster(brushmask)[0] = 0xA5, Raster(brushmask)[3] = 0x3C;
    ASSERT_EQ(CreateClipRegionObject(nullptr, 1, 0, KS_TYPE_MASK, 3, 4, 0, 0, brushmask, nullptr), 0);
    DeleteMaskBitmap(brushmask);
    clipregionarrayinfo *region = Find(1), *found = nullptr;

    // Nobody shows it, or the caller asks for no copy, or it is only read: no copy.
    const uint32_t nocopy[] = {FINDCLIP_MODIFY, FINDCLIP_MODIFY | FINDCLIP_NOCOPY, 0};
    for (uint32_t flags : nocopy) {
        // False just for the first flags, so each round has its own reason for not copying: no
        // layer, FINDCLIP_NOCOPY, no FINDCLIP_MODIFY.
        fake.layershows = flags != FINDCLIP_MODIFY;
        EXPECT_EQ(FindClipRegion(ksidinfo{1, nullptr}, &found, flags), 0);
        EXPECT_EQ(found, region);
    }
    EXPECT_TRUE(fake.layercopies.empty());

    fake.layershows = true;
    ASSERT_EQ(FindClipRegion(ksidinfo{1, nullptr}, &found, FINDCLIP_MODIFY), 0);
    EXPECT_EQ(found, region); // the caller changes the region it named
    ASSERT_EQ(fake.layercopies.size(), 1u);
    // The display is handed the pair of region and copy: layers can go on showing the old shape
    // from the copy while the caller changes the original.
    clipregionarrayinfo *copy = fake.layercopies[0].second;
    EXPECT_EQ(fake.layercopies[0].first, region);
    EXPECT_EQ(region->next, copy);
    EXPECT_EQ(copy->freed, 1u);
    EXPECT_EQ((std::vector<int32_t>{copy->x, copy->y, copy->width, copy->height}),
              (std::vector<int32_t>{3, 4, 16, 2}));
    ASSERT_NE(copy->mask, nullptr);
    EXPECT_NE(copy->mask, region->mask);
    EXPECT_EQ(Raster(copy->mask)[0], 0xA5);
    EXPECT_EQ(Raster(copy->mask)[3], 0x3C);
    EXPECT_EQ(FindClipRegion(ksidinfo{0, copy}, &found, 0), ERR_FINDARRAY); // born freed
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(FindClipRegion(ksidinfo{0, copy}, &found, FINDCLIP_FREED), 0);

    PurgeFreedClipRegions(nullptr); // still shown by the layers
    EXPECT_EQ(region->next, copy);
    fake.layershows = false;
    // Removes the copy but not region, which was never marked freed; copy must not be followed
    // from here on.
    PurgeFreedClipRegions(nullptr);
    EXPECT_EQ(region->next, nullptr);
}

class ClipRegionBlits : public RGBPair {
protected:
    FakeDisplay fake;
    void SetUp() override {
        RGBPair::SetUp();
        fake.view.targetwidth = 10, fake.view.targetheight = 4;
    }
    void TearDown() override {
        FreeAllClipRegions(nullptr);
        RGBPair::TearDown();
    }
    // In the expected rows below a source pixel has the value y * 10 + x + 1, such as 3 at column
    // 2 of row 0 and 12 at column 1 of row 1.
    void BlitRow(int32_t dx, const clipregionarrayinfo *region) {
        blitsetinfo b;
        b.source = src, b.destrgb = dst, b.destx = dx, b.width = 10, b.height = 1;
        b.sourcewidth = 10, b.sourceheight = 4, b.destwidth = 10, b.destheight = 4, b.clipregion = region;
        BlitBitmapSet(nullptr, &b);
    }
};

// Region columns 4 to 7 show source columns 2 to 5, since the blit starts at 2, and their values
// are 3 to 6.
TEST_F(ClipRegionBlits, BoxSkipsTheColumnsBeforeIt) {
    clipregionarrayinfo *region = nullptr;
    ASSERT_EQ(CreateClipRegionObject(nullptr, 0, 1, KS_TYPE_BOX, 4, 0, 4, 4, nullptr, &region), 0);
    BlitRow(2, region); // destination 2, region at 4: the first 2 source columns are skipped
    EXPECT_EQ(DestRow(0), (std::vector<uint32_t>{0, 0, 0, 0, 3, 4, 5, 6, 0, 0}));
}

TEST_F(ClipRegionBlits, MaskRegionLimitsThePixels) {
    bitmapinfo *brushmask = CreateMaskBitmap(nullptr, 8, 1, 1, nullptr, 0);
    Raster(brushmask)[0] = 0xB1; // 1011 0001
    clipregionarrayinfo *region = nullptr;
    ASSERT_EQ(CreateClipRegionObject(nullptr, 0, 1, KS_TYPE_MASK, 1, 0, 0, 0, brushmask, &region), 0);
    // Set bits 0, 2, 3 and 7, moved by the region's x of 1, open columns 1, 3, 4 and 8 with values
    // 2, 4, 5 and 9.
    BlitRow(0, region);
    EXPECT_EQ(DestRow(0), (std::vector<uint32_t>{0, 2, 0, 4, 5, 0, 0, 0, 9, 0}));
    // A masked source: region bit AND source bit.
    bitmapinfo *own = CreateMaskBitmap(src, 10, 4, 1, nullptr, 0);
    // Columns 2 to 7. Together with the region's 1, 3, 4 and 8 that leaves 3 and 4.
    Raster(own)[0] = 0x3F;
    blitsetinfo b;
    b.source = src, b.mask = own, b.destrgb = dst, b.width = 10, b.height = 2;
    b.sourcewidth = 10, b.sourceheight = 4, b.destwidth = 10, b.destheight = 4, b.clipregion = region;
    // The first blit's pixels would otherwise stay where the second draws nothing.
    for (int32_t x = 0; x < 10; x++) Pixels(dst)[x] = 0;
    BlitBitmapSet(nullptr, &b); // the region is one row high
    EXPECT_EQ(DestRow(0), (std::vector<uint32_t>{0, 0, 0, 4, 5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(DestRow(1), std::vector<uint32_t>(10, 0));
    DeleteMaskBitmap(own);
    DeleteMaskBitmap(brushmask);
}

TEST_F(ClipRegionBlits, MaskRegionOverPensAndAlpha) {
    bitmapinfo *brushmask = CreateMaskBitmap(nullptr, 8, 1, 1, nullptr, 0);
    Raster(brushmask)[0] = 0xB1; // 1011 0001 at x 1: columns 1, 3, 4 and 8
    clipregionarrayinfo *region = nullptr;
    ASSERT_EQ(CreateClipRegionObject(nullptr, 0, 1, KS_TYPE_MASK, 1, 0, 0, 0, brushmask, &region), 0);
    uint32_t palette[256] = {};
    // Pen p shows as 0x100 + p, so column 1 with pen 11 becomes 0x10B. Column 4 lies in the region
    // but holds pen 9, the transparent one, and stays 0.
    for (uint32_t i = 0; i < 256; i++) palette[i] = 0x100 + i;
    bitmapinfo *pens = CreateChunkyBitmap(10, 1, 1);
    for (int i = 0; i < 10; i++) Raster(pens)[i] = uint8_t(i == 4 ? 9 : i + 10); // pen 9 is transparent
    blitsetinfo b;
    b.sourcechunky = pens, b.sourcepalette = palette, b.transparentpen = 9, b.destrgb = dst;
    b.width = 10, b.height = 1, b.sourcewidth = 10, b.sourceheight = 1, b.destwidth = 10, b.destheight = 4;
    b.clipregion = region;
    BlitBitmapSet(nullptr, &b);
    EXPECT_EQ(DestRow(0), (std::vector<uint32_t>{0, 0x10B, 0, 0x10D, 0, 0, 0, 0, 0x112, 0}));
    bitmapinfo *alpha = CreateAlphaBitmap(10, 4, 1, nullptr, 0);
    // Only row 1 is made opaque. The blit reads from sourcey 1, so the alpha plane must be stepped
    // down along with the colours, or the expected pixels would not appear.
    for (int i = 0; i < 10; i++) Raster(alpha)[PlaneBytesPerRow(10) + i] = 255;
    blitsetinfo c;
    c.source = src, c.alpha = alpha, c.sourcey = 1, c.destrgb = dst, c.width = 10, c.height = 1;
    c.sourcewidth = 10, c.sourceheight = 4, c.destwidth = 10, c.destheight = 4, c.clipregion = region;
    for (int32_t x = 0; x < 10; x++) Pixels(dst)[x] = 0;
    BlitBitmapSet(nullptr, &c);
    std::vector<uint32_t> row = DestRow(0);
    for (uint32_t &v : row) v &= 0xFFFFFF;
    EXPECT_EQ(row, (std::vector<uint32_t>{0, 12, 0, 14, 15, 0, 0, 0, 19, 0}));
    DeleteAlphaBitmap(alpha);
    DeleteChunkyBitmap(pens);
    DeleteMaskBitmap(brushmask);
}

} // namespace
