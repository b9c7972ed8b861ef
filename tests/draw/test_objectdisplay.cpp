// Object display: an object of a small generated picture drawn into a display's picture with the
// standard options (anchor, position constants, parts, transform, transparency).
#include "draw/objectdisplay.h"

#include "display/display_fixture.h"
#include "gfx/drivers.h"

namespace {

// An even side splits into quadrants of 5 pixels, so offsets 0 to 4 and 5 to 9 fall in different
// colours on both axes.
constexpr int32_t kSide = 10;
constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;

// Object 1: a 10 x 10 picture of four quadrants (red, green / blue, white); object 2: the same
// with a mask that hides its left half.
bitmapset g_picture, g_masked;

uint32_t Quadrant(int x, int y) {
    return y < kSide / 2 ? (x < kSide / 2 ? kRed : kGreen) : (x < kSide / 2 ? kBlue : kWhite);
}

// Both sets own separate bitmaps, so each has to be deleted on its own.
void MakePictures() {
    for (bitmapset *set : {&g_picture, &g_masked}) {
        set->rgb = CreateRGBBitmap(kSide, kSide, 0, nullptr);
        bitmaplockinfo lock{};
        ASSERT_NE(LockBitmapPixels(set->rgb, 0, &lock), 0u);
        // rowlength counts 32-bit pixels here, while bpr for the mask below counts bytes.
        for (int y = 0; y < kSide; y++)
            for (int x = 0; x < kSide; x++)
                reinterpret_cast<uint32_t *>(lock.pixels)[y * lock.rowlength + x] = Quadrant(x, y);
        UnlockBitmapPixels(&lock);
    }
    g_masked.mask = CreateMaskBitmap(g_masked.rgb, kSide, kSide, 1, nullptr, 0);
    uint8_t *bits = nullptr;
    uint32_t bpr = 0;
    uintptr_t lock = LockPlanePixels(g_masked.mask, &bits, &bpr, 1);
    // The highest bit is the leftmost pixel: 0x07 sets x 5, 6 and 7 in the first byte, 0xC0 sets x
    // 8 and 9 in the second.
    for (int y = 0; y < kSide; y++) bits[y * bpr] = 0x07, bits[y * bpr + 1] = 0xC0; // x 5..9
    UnlockPlanePixels(lock);
}

// The lookup the draw calls for brushes. It hands out the planes of the global sets themselves, so
// a draw that altered them would show in later draws.
int PictureSource(vmstateinfo *, ksidinfo id, int32_t, uint32_t, drawsourceinfo *out) {
    if (id.handle || (id.number != 1 && id.number != 2)) {
        SetErrorNumber(id.number);
        return ERR_FINDBRUSH;
    }
    out->bitmaps = id.number == 1 ? g_picture : g_masked;
    out->width = out->height = kSide;
    out->transparentpen = 0xFFFFFFFFu;
    return 0;
}

class ObjectDisplayTest : public DisplayLibTest {
protected:
    // The pictures must exist before the source that hands them out is registered. Display 1
    // starts black, so a pixel of 0 in the tests means nothing was drawn there.
    void SetUp() override {
        DisplayLibTest::SetUp();
        MakePictures();
        RegisterDrawSource(KS_TYPE_BRUSH, PictureSource);
        ASSERT_EQ(Create(1, {{"width", 100}, {"height", 80}, {"color", 0}}), 0);
        SetCurrentDisplay(Display(1));
    }
    // The source is unregistered first, so no lookup can reach a deleted set.
    void TearDown() override {
        RegisterDrawSource(KS_TYPE_BRUSH, nullptr);
        DeleteBitmapSet(&g_picture);
        DeleteBitmapSet(&g_masked);
        DisplayLibTest::TearDown();
    }

    // Reads the display's picture, not its window, and drops the top byte, which is why the
    // expected values have 24 bits.
    uint32_t Pixel(int x, int y) {
        bitmapinfo *rgb = Display(1)->bgcopyrgb;
        bitmaplockinfo lock{};
        EXPECT_NE(LockBitmapPixels(rgb, LOCKF_READONLY, &lock), 0u);
        uint32_t v = reinterpret_cast<uint32_t *>(lock.pixels)[y * lock.rowlength + x] & 0xFFFFFF;
        UnlockBitmapPixels(&lock);
        return v;
    }

    // DisplayBrush(id, x, y, [tags]) the way the brush library calls the routine.
    int Show(int id, int32_t x, int32_t y, const std::vector<tagvalue> &tags = {},
             int32_t type = KS_TYPE_BRUSH, int32_t srcx = 0, int32_t srcy = 0, int32_t w = 0, int32_t h = 0) {
        int code = 0;
        int status = Run([&](vmstateinfo *S) {
            // Emptying the stack puts the id at index 1 and the tags at index 2, the value
            // optionsindex takes when there are tags.
            vm_SetTop(S, 0);
            vm_PushNumber(S, id);
            if (!tags.empty()) PushTags(S, tags);
            drawobjectinfo r{};
            r.type = type, r.id = {id, nullptr}, r.x = x, r.y = y, r.srcx = srcx, r.srcy = srcy, r.width = w,
            r.height = h, r.optionsindex = tags.empty() ? 0 : 2;
            code = DrawObjectTransformed(S, &r);
        });
        // A failure of the run itself takes precedence; otherwise the result is the draw's own
        // code.
        return status ? status : code;
    }
};

TEST_F(ObjectDisplayTest, PlainDrawAndTheAnchor) {
    ASSERT_EQ(Show(1, 20, 30), 0);
    EXPECT_EQ(Pixel(20, 30), 0xFF0000u);
    EXPECT_EQ(Pixel(29, 39), 0xFFFFFFu);
    EXPECT_EQ(Pixel(30, 40), 0u);
    // Anchor 0.5 puts the centre at the position.
    ASSERT_EQ(Show(1, 60, 60, {{"anchorx", 0.5}, {"anchory", 0.5}}), 0);
    // 60 - 0.5 * 10 = 55, so the object covers 55 to 64 on both axes, and (60, 60) is the first
    // white pixel.
    EXPECT_EQ(Pixel(55, 55), 0xFF0000u);
    EXPECT_EQ(Pixel(54, 54), 0u);
    EXPECT_EQ(Pixel(60, 60), 0xFFFFFFu);
    EXPECT_EQ(Pixel(64, 64), 0xFFFFFFu);
    EXPECT_EQ(Pixel(65, 65), 0u);
}

// Centred on 100 x 80, the object starts at (100 - 10) / 2 = 45 and (80 - 10) / 2 = 35, whatever
// the anchor.
TEST_F(ObjectDisplayTest, CenterIgnoresTheAnchor) {
    for (double anchor : {0.0, 0.5, 1.0}) {
        ASSERT_EQ(Show(1, kPosCenter, kPosCenter, {{"anchorx", anchor}, {"anchory", anchor}}), 0);
        EXPECT_EQ(Pixel(45, 35), 0xFF0000u) << anchor;
        EXPECT_EQ(Pixel(54, 44), 0xFFFFFFu) << anchor;
    }
    // The three draws share one picture, so a stray one would still be visible here: an anchor of
    // 0.5 wrongly applied would start at (40, 30) and cover (44, 34).
    EXPECT_EQ(Pixel(44, 34), 0u);
    EXPECT_EQ(Pixel(55, 45), 0u);
}

TEST_F(ObjectDisplayTest, MaskHidesPixels) {
    ASSERT_EQ(Show(2, 0, 0), 0);
    EXPECT_EQ(Pixel(4, 0), 0u);
    EXPECT_EQ(Pixel(5, 0), 0x00FF00u);
}

TEST_F(ObjectDisplayTest, Parts) {
    // The lower right quadrant only; a part past the edge is cut to the picture.
    ASSERT_EQ(Show(1, 0, 0, {}, KS_TYPE_BRUSHPART, 5, 5, 20, 20), 0);
    // Source pixel (5, 5) lands on (0, 0). Only 5 of the 20 pixels asked for exist on each axis,
    // so (5, 5) stays black.
    EXPECT_EQ(Pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(Pixel(4, 4), 0xFFFFFFu);
    EXPECT_EQ(Pixel(5, 5), 0u);
    // A start at 10 is already outside, since the last pixel is 9. A start at (9, 9) is valid and
    // is cut to a single pixel.
    const struct {
        int32_t sx, sy, w, h;
        int code;
    } cases[] = {
        {kSide, 0, 2, 2, ERR_COORDSRANGE},
        {0, kSide, 2, 2, ERR_COORDSRANGE},
        {-1, 0, 2, 2, ERR_NEGCOORDS},
        {0, 0, 0, 2, ERR_BADDIMENSIONS},
        {9, 9, 2, 2, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Show(1, 0, 0, {}, KS_TYPE_BRUSHPART, c.sx, c.sy, c.w, c.h), c.code) << c.sx << "," << c.sy;
}

TEST_F(ObjectDisplayTest, LookUpErrorsComeThrough) { EXPECT_EQ(Show(7, 0, 0), ERR_FINDBRUSH); }

// The turned square still covers x 45 to 54 and y 35 to 44. The colour samples lie well inside the
// quadrants, away from their borders, and (44, 40) is just outside.
TEST_F(ObjectDisplayTest, QuarterTurnAboutTheCentre) {
    // rotate 90 turns counter-clockwise on the screen: the red top-left quadrant goes bottom-left.
    ASSERT_EQ(Show(1, 50, 40, {{"rotate", 90}, {"anchorx", 0.5}, {"anchory", 0.5}}), 0);
    EXPECT_EQ(Pixel(47, 42), 0xFF0000u);
    EXPECT_EQ(Pixel(47, 37), 0x00FF00u);
    EXPECT_EQ(Pixel(52, 42), 0x0000FFu);
    EXPECT_EQ(Pixel(52, 37), 0xFFFFFFu);
    EXPECT_EQ(Pixel(44, 40), 0u);
}

// Without an anchor the object grows from its top left corner: red covers 0 to 9, white 10 to 19.
TEST_F(ObjectDisplayTest, ScaledTwice) {
    ASSERT_EQ(Show(1, 0, 0, {{"scalex", 2}, {"scaley", 2}}), 0);
    EXPECT_EQ(Pixel(9, 9), 0xFF0000u);
    EXPECT_EQ(Pixel(10, 10), 0xFFFFFFu);
    EXPECT_EQ(Pixel(19, 19), 0xFFFFFFu);
    EXPECT_EQ(Pixel(20, 20), 0u);
}

TEST_F(ObjectDisplayTest, TransparencyBlendsAndLeavesTheObject) {
    // Level 100 on black: the opacity is 155, so white becomes 155 per channel (within one step).
    ASSERT_EQ(Show(1, 0, 0, {{"transparency", 100}}), 0);
    const uint32_t p = Pixel(9, 9);
    EXPECT_NEAR(double(p & 0xFF), 155, 1);
    // The blend must not leave an alpha plane or mask in the caller's set.
    EXPECT_EQ(g_picture.alpha, nullptr);
    EXPECT_EQ(g_picture.mask, nullptr);
    // Through a mask: hidden pixels stay hidden.
    ASSERT_EQ(Show(2, 20, 0, {{"transparency", 100}}), 0);
    // Drawn at x 20, the mask hides 20 to 24 and shows 25 to 29.
    EXPECT_EQ(Pixel(24, 9), 0u);
    EXPECT_NEAR(double(Pixel(29, 9) & 0xFF), 155, 1);
    EXPECT_NE(g_masked.mask, nullptr);
    EXPECT_EQ(g_masked.alpha, nullptr);
}

TEST_F(ObjectDisplayTest, RasterOutputsOfTheWholePictureAreItsOwn) {
    bitmapinfo *rgb = nullptr;
    // Neither 0 nor 1, so both checks below prove that the draw wrote the flag.
    int32_t own = -1;
    drawobjectinfo r{};
    r.type = KS_TYPE_BGPICPART, r.id = {-1, nullptr}, r.width = 100, r.height = 80, r.outrgb = &rgb,
    r.ownrgb = &own;
    ASSERT_EQ(Run([&](vmstateinfo *S) { vm_Throw(S, DrawObjectTransformed(S, &r)); }), 0);
    EXPECT_EQ(rgb, Display(1)->bgpic->base.rgb);
    EXPECT_EQ(own, 0);
    // A part cannot be returned as the display's own bitmap, so the same request now yields a
    // separate one.
    r.srcx = 10, r.width = 20, r.height = 20;
    ASSERT_EQ(Run([&](vmstateinfo *S) { vm_Throw(S, DrawObjectTransformed(S, &r)); }), 0);
    EXPECT_NE(rgb, Display(1)->bgpic->base.rgb);
    EXPECT_EQ(own, 1);
    EXPECT_EQ(rgb->width, 20u);
    // With own at 1 the caller must delete the bitmap; the first one still belongs to the display
    // and must not be deleted here.
    DeleteRGBBitmap(rgb);
}

} // namespace
