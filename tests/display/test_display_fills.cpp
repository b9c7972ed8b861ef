// The own picture of a display filled with a texture brush: RGB textures tile colours, palette
// textures make a palette display whose pens the window shows through the palette, and the picture
// keeps its texture when it is filled again at another size. A small brush table stands in for the
// brush library.
#include "display/bgpic/bgpicbrush.h"
#include "display/displaysize.h"
#include "display_fixture.h"

#include <cstring>

namespace {

// These colours have no top byte; the bitmaps are masked to 24 bits before they are compared with
// them.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00;

// Brush 5: 2x1 RGB (red, green). Brush 6: 2x1 pens (1, 2) of depth 2 with blue and yellow.
struct testbrushes {
    // The struct owns both bitmaps and the palette. FindTestBrush hands out plain pointers to
    // them, so the struct has to outlive the lookups.
    bitmapinfo *rgb = nullptr, *pens = nullptr;
    uint32_t palette[256] = {};
    // Clearing this makes every lookup fail while the bitmaps themselves stay alive.
    bool present = true;

    testbrushes() {
        rgb = CreateRGBBitmap(2, 1, 0, nullptr);
        auto *px = reinterpret_cast<uint32_t *>(static_cast<osbitmapinfo *>(rgb->raster)->pixels);
        px[0] = 0xFF000000u | kRed, px[1] = 0xFF000000u | kGreen;
        pens = CreateChunkyBitmap(2, 1, 1);
        uint8_t *bits = nullptr;
        uint32_t bpr = 0;
        // The lock fills in the pixel pointer and the row length. The last argument is 1 here,
        // where pens are written, and 0 in Pens, which just reads them.
        const uintptr_t lock = LockPlanePixels(pens, &bits, &bpr, 1);
        bits[0] = 1, bits[1] = 2;
        UnlockPlanePixels(lock);
        palette[1] = kBlue, palette[2] = kYellow;
    }
    ~testbrushes() {
        DeleteRGBBitmap(rgb);
        DeleteChunkyBitmap(pens);
    }
};
// The lookup is a plain function without a context argument, so it reaches the fixture's brushes
// through this pointer.
testbrushes *g_brushes = nullptr;

int FindTestBrush(vmstateinfo *, ksidinfo id, brushviewinfo *out) {
    *out = {};
    // Handles are refused as well as unknown numbers. The number asked for becomes the error
    // number: brush 9 gives ERR_FINDBRUSH with 9.
    if (!g_brushes->present || id.handle || (id.number != 5 && id.number != 6)) {
        SetErrorNumber(id.number);
        return ERR_FINDBRUSH;
    }
    out->width = 2, out->height = 1, out->transparentpen = KS_NOPEN;
    if (id.number == 5) {
        // The view was cleared above, so a brush fills in either its RGB bitmap or its pens and
        // palette, and the null pointers tell the two kinds apart.
        out->bitmaps.rgb = g_brushes->rgb, out->depth = 24;
    } else {
        out->bitmaps.chunky = g_brushes->pens, out->bitmaps.palette = g_brushes->palette, out->depth = 2;
    }
    return 0;
}

// The lookup is the one link supplied; the other three stay null.
constexpr bgpicbrushlinks kLinks = {FindTestBrush, nullptr, nullptr, nullptr};

class DisplayFillTest : public DisplayLibTest {
protected:
    // As a member this is built before SetUp and destroyed after TearDown, so the bitmaps exist as
    // long as the displays of a test.
    testbrushes brushes;
    void SetUp() override {
        DisplayLibTest::SetUp();
        // The pointer is set before the links, since a lookup reads through it without a null
        // check.
        g_brushes = &brushes;
        SetBGPicBrushLinks(&kLinks);
    }
    void TearDown() override {
        // The base class finishes first, while the links and brushes are still in place; they are
        // then removed in the reverse order of SetUp.
        DisplayLibTest::TearDown();
        SetBGPicBrushLinks(nullptr);
        g_brushes = nullptr;
    }

    // Gives the pixels row by row from the top left, without their top byte. Rows are stepped by
    // bytesperrow, so padding at their ends is left out.
    static std::vector<uint32_t> Colours(bitmapinfo *rgb) {
        const auto *bm = static_cast<const osbitmapinfo *>(rgb->raster);
        std::vector<uint32_t> out;
        for (uint32_t y = 0; y < bm->height; y++)
            for (uint32_t x = 0; x < bm->width; x++)
                out.push_back(
                    reinterpret_cast<const uint32_t *>(bm->pixels + size_t(y) * bm->bytesperrow)[x] &
                    0xFFFFFF);
        return out;
    }
    // The counterpart of Colours for pens, at one byte a pixel; the pens are copied out before the
    // lock is released.
    static std::vector<uint8_t> Pens(bitmapinfo *chunky) {
        uint8_t *bits = nullptr;
        uint32_t bpr = 0;
        const uintptr_t lock = LockPlanePixels(chunky, &bits, &bpr, 0);
        std::vector<uint8_t> out;
        for (uint32_t y = 0; y < chunky->height; y++)
            for (uint32_t x = 0; x < chunky->width; x++) out.push_back(bits[size_t(y) * bpr + x]);
        UnlockPlanePixels(lock);
        return out;
    }
};

TEST_F(DisplayFillTest, AnRGBTextureTilesFromItsOffset) {
    ASSERT_EQ(
        Create(1, {{"width", 4}, {"height", 2}, {"fillstyle", 3}, {"texturebrush", 5}, {"texturex", 1}}), 0);
    // With an offset of 1, column x shows texture column (x + 1) % 2: green at 0, red at 1. The
    // texture is one row high, so both rows of four are the same.
    const std::vector<uint32_t> expected = {kGreen, kRed, kGreen, kRed, kGreen, kRed, kGreen, kRed};
    EXPECT_EQ(Colours(Display(1)->bgpic->bitmaps.rgb), expected);
    EXPECT_EQ(Display(1)->bgpic->depth, 24u);
}

TEST_F(DisplayFillTest, AMissingTextureBrushIsReportedAndNoDisplayIsMade) {
    EXPECT_EQ(Create(1, {{"fillstyle", 3}, {"texturebrush", 9}}), ERR_FINDBRUSH);
    EXPECT_EQ(GetErrorNumber(), 9);
    EXPECT_EQ(Display(1), nullptr);
}

TEST_F(DisplayFillTest, APaletteTextureMakesAPaletteDisplayThatTheWindowShowsInColour) {
    ASSERT_EQ(Create(1, {{"width", 3}, {"height", 1}, {"fillstyle", 3}, {"texturebrush", 6}}), 0);
    bgpicarrayinfo *bg = Display(1)->bgpic;
    ASSERT_NE(bg->bitmaps.chunky, nullptr);
    EXPECT_EQ(bg->bitmaps.rgb, nullptr);
    EXPECT_EQ(bg->depth, 2u);
    ASSERT_NE(bg->master.palette, nullptr);
    EXPECT_NE(bg->master.palette, brushes.palette); // a copy
    EXPECT_EQ(bg->master.palette[2], kYellow);
    // Three pixels from a texture two wide: pens 1, 2, then 1 again. The window turns them into
    // blue, yellow, blue through the palette.
    EXPECT_EQ(Pens(bg->bitmaps.chunky), (std::vector<uint8_t>{1, 2, 1}));
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    EXPECT_EQ(Colours(Display(1)->windowbitmap), (std::vector<uint32_t>{kBlue, kYellow, kBlue}));
}

TEST_F(DisplayFillTest, TheTextureStaysWithThePictureWhenItIsFilledAgainAtAnotherSize) {
    ASSERT_EQ(Create(1, {{"width", 2}, {"height", 1}, {"fillstyle", 3}, {"texturebrush", 5}}), 0);
    brushes.present = false; // the brush is gone; the picture's own copy fills it
    // Five columns need the texture two and a half times, so they cannot come from the old picture
    // of two. Column x shows texture column x % 2, which ends on red at 4. The display was never
    // opened, hence RESIZE_NOWINDOW.
    ASSERT_EQ(ResizeDisplay(L, Display(1), KS_KEEPPOSITION, KS_KEEPPOSITION, 5, 1, 0, 0, 0, RESIZE_NOWINDOW),
              0);
    EXPECT_EQ(Colours(Display(1)->bgpic->bitmaps.rgb),
              (std::vector<uint32_t>{kRed, kGreen, kRed, kGreen, kRed}));
}

// The name becomes part of the test's name, so it has to be unique and made of letters and digits.
struct palettecase {
    const char *name;
    std::vector<tagvalue> tags;
    int error;
};

class DisplayPaletteErrors : public DisplayFillTest, public ::testing::WithParamInterface<palettecase> {};

TEST_P(DisplayPaletteErrors, AreReportedAndNoDisplayIsMade) {
    EXPECT_EQ(Create(1, GetParam().tags), GetParam().error);
    EXPECT_EQ(Display(1), nullptr);
}

// The conflicts are reported before the palette is looked up: palette 1 does not exist either, yet
// its rows expect the conflict's error. The last row uses a fill without a conflict, so that the
// lookup itself fails.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayPaletteErrors,
    ::testing::Values(palettecase{"GradientWithPalette", {{"fillstyle", 2}, {"palette", 1}}, ERR_PALETTEFILL},
                      palettecase{"RGBTextureWithPalette",
                                  {{"fillstyle", 3}, {"texturebrush", 5}, {"palette", 1}},
                                  ERR_PALETTEFILL},
                      palettecase{"PaletteTextureOnTheDesktop",
                                  {{"fillstyle", 3}, {"texturebrush", 6}, {"desktop", 1}},
                                  ERR_DISPLAYDESKTOPPAL},
                      palettecase{
                          "PaletteOnTheDesktop", {{"palette", 1}, {"desktop", 1}}, ERR_DISPLAYDESKTOPPAL},
                      // No palette objects or standard palettes exist yet: a named palette is not found.
                      palettecase{"NoSuchPalette", {{"fillstyle", 1}, {"palette", 4}}, ERR_FINDPALETTE}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
