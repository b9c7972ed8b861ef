// Presenting double-buffered displays, re-making their shown picture, snapshots of BGPics with
// their layers and the window-shape planes of scaled displays.
#include "bgpic_fixture.h"
#include "display/bgpic/bgpicraster.h"
#include "display/displaywindow.h"
#include "display/refresh/dbuffer.h"
#include "display/refresh/refresh.h"
#include "gfx/fills.h"
#include "gfx/picture/picture.h"
#include "platform/os/ksos_present.h"

namespace {

constexpr uint32_t kShown = 0x00AA00, kDrawn = 0x0000BB, kPicture = 0xCC0000, kOld = 0x123456;

// Display 1 showing a 64x32 BGPic in kPicture, double-buffered in software with a target of the
// given size: the shown picture is kShown, the drawing picture kDrawn, the window bitmap kOld.
class DoubleBufferTest : public BGPicTest {
protected:
    displayarrayinfo *d = nullptr;

    void StartDoubleBuffer(int32_t width = 64, int32_t height = 32) {
        OpenDisplay1();
        ASSERT_EQ(CreateBGPic(2, 64, 32, kPicture), 0);
        ASSERT_EQ(WithId("DisplayBGPic", 2), 0);
        d = Display(1);
        displaydbinfo &db = d->dbuffer;
        db.shownrgb = CreateRGBBitmap(uint32_t(width), uint32_t(height), 0, nullptr);
        db.drawrgb = CreateRGBBitmap(uint32_t(width), uint32_t(height), 0, nullptr);
        ASSERT_TRUE(db.shownrgb && db.drawrgb);
        FillRGBRect(db.shownrgb, 0, 0, width, height, 0xFF000000u | kShown);
        FillRGBRect(db.drawrgb, 0, 0, width, height, 0xFF000000u | kDrawn);
        db.target = new bgpicarrayinfo{};
        db.target->width = width, db.target->height = height;
        d->doublebuffer = 1;
        ASSERT_EQ(InitRectList(&d->refresh), 0);
        FillRGBRect(d->windowbitmap, 0, 0, 64, 32, 0xFF000000u | kOld);
    }
    // An entry as Flip leaves it: x, y, width, height.
    void AddFlipped(int32_t x, int32_t y, int32_t width, int32_t height) {
        d->refresh.rects[d->refresh.count++] = ksrect2{x, y, width, height};
    }
    uint32_t Window(int x, int y) { return Pixel(d->windowbitmap, x, y); }
};

TEST_F(DoubleBufferTest, OnlyTheListedRectanglesReachTheWindow) {
    StartDoubleBuffer();
    AddFlipped(2, 3, 4, 5);
    AddFlipped(KS_RECT_ABSORBED, 0, 10, 10); // absorbed by a merge
    AddFlipped(20, 0, 0, 10);                // empty
    PresentDisplayRects(d, 0, 0);
    EXPECT_EQ(Window(2, 3), kShown);
    EXPECT_EQ(Window(5, 7), kShown);
    EXPECT_EQ(Window(6, 3), kOld);
    EXPECT_EQ(Window(2, 8), kOld);
    EXPECT_EQ(Window(20, 0), kOld);
    EXPECT_EQ(Window(0, 0), kOld);
}

struct wholecase {
    const char *name;
    int whole, full, scaled;
    uint32_t expected; // at a pixel no rectangle covers
};

class WholePresentation : public DoubleBufferTest, public ::testing::WithParamInterface<wholecase> {};

TEST_P(WholePresentation, ShowsTheWholePicture) {
    const wholecase &c = GetParam();
    StartDoubleBuffer();
    AddFlipped(0, 0, 1, 1);
    if (c.full) d->refresh.count = d->refresh.capacity;
    if (c.scaled) d->autoscale = 1, d->scalewidth = 128, d->scaleheight = 64;
    PresentDisplayRects(d, c.whole, 0);
    EXPECT_EQ(Window(40, 20), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, WholePresentation,
                         ::testing::Values(wholecase{"Asked", 1, 0, 0, kShown},
                                           wholecase{"ListFull", 0, 1, 0, kShown},
                                           // A scaled window shows the drawing picture, stretched.
                                           wholecase{"Scaled", 0, 0, 1, kDrawn},
                                           wholecase{"RectanglesOnly", 0, 0, 0, kOld}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DoubleBufferTest, HardwareDoubleBufferPresentsNothing) {
    StartDoubleBuffer();
    d->hwdoublebuffer = 1;
    PresentDisplayRects(d, 1, 0);
    d->hwdoublebuffer = 0;
    EXPECT_EQ(Window(0, 0), kOld);
}

TEST_F(DoubleBufferTest, RefreshBatchesHoldThePresentationUnlessForced) {
    StartDoubleBuffer();
    d->blit.refreshbatch = 1;
    PresentDisplayRects(d, 1, 0);
    EXPECT_EQ(Window(0, 0), kOld);
    PresentDisplayRects(d, 1, FLUSHF_DURINGBATCH);
    d->blit.refreshbatch = 0;
    EXPECT_EQ(Window(0, 0), kShown);
}

TEST_F(DoubleBufferTest, StripsBeyondTheBufferComeFromTheDisplayPicture) {
    StartDoubleBuffer(40, 20);
    PresentDisplayRects(d, 1, 0);
    EXPECT_EQ(Window(39, 19), kShown);
    EXPECT_EQ(Window(50, 5), kPicture);  // right of the buffer, full height
    EXPECT_EQ(Window(10, 25), kPicture); // below it, full width
    // A full list shows the buffer alone.
    FillRGBRect(d->windowbitmap, 0, 0, 64, 32, 0xFF000000u | kOld);
    d->refresh.count = d->refresh.capacity;
    PresentDisplayRects(d, 0, 0);
    EXPECT_EQ(Window(39, 19), kShown);
    EXPECT_EQ(Window(50, 5), kOld);
}

TEST_F(DoubleBufferTest, ResizeRemakesTheShownPictureBlack) {
    StartDoubleBuffer();
    ASSERT_EQ(ResizeDisplayBuffers(d, 100, 50), 0);
    ASSERT_NE(d->dbuffer.shownrgb, nullptr);
    EXPECT_EQ(d->dbuffer.shownrgb->width, 100u);
    EXPECT_EQ(d->dbuffer.shownrgb->height, 50u);
    EXPECT_EQ(Pixel(d->dbuffer.shownrgb, 99, 49), 0u);
    EXPECT_EQ(d->dbuffer.drawrgb->width, 64u); // the drawing picture keeps the BGPic's size
    EXPECT_EQ(ResizeDisplayBuffers(d, 0, 50), ERR_BADDIMENSIONS);
}

TEST_F(DoubleBufferTest, ResizeKeepsPensAndMakesNothingWithoutABuffer) {
    StartDoubleBuffer();
    displaydbinfo &db = d->dbuffer;
    DeleteRGBBitmap(db.shownrgb);
    db.shownrgb = nullptr;
    db.shownchunky = CreateChunkyBitmap(8, 8, 1);
    ASSERT_EQ(ResizeDisplayBuffers(d, 30, 20), 0);
    ASSERT_NE(db.shownchunky, nullptr);
    EXPECT_EQ(db.shownchunky->width, 30u);
    EXPECT_EQ(db.shownrgb, nullptr);
    // A display that does not double-buffer gets no pen picture.
    DeleteChunkyBitmap(db.shownchunky);
    db.shownchunky = nullptr;
    ASSERT_EQ(ResizeDisplayBuffers(d, 30, 20), 0);
    EXPECT_EQ(db.shownchunky, nullptr);
    EXPECT_EQ(db.shownrgb, nullptr);
}

TEST_F(BGPicTest, SnapshotOfTheShownBGPicIsTheBackBuffer) {
    OpenDisplay1();
    ASSERT_EQ(CreateBGPic(2, 64, 32, kPicture), 0);
    ASSERT_EQ(WithId("DisplayBGPic", 2), 0);
    displayarrayinfo *d = Display(1);
    SetPixel(d->bgcopyrgb, 5, 6, 0x010203); // drawn with layers off
    bitmapinfo *rgb = nullptr, *pens = nullptr;
    int mustfree = -1;
    ASSERT_EQ(GetBGPicSnapshot(L, BGPic(2), 0, 0, 10, 10, &rgb, &pens, &mustfree), 0);
    EXPECT_EQ(mustfree, 0);
    EXPECT_EQ(rgb, d->backrgb);
    EXPECT_EQ(pens, nullptr);
    EXPECT_EQ(Pixel(rgb, 5, 6), 0x010203u);
}

TEST_F(BGPicTest, SnapshotOfAnotherBGPicIsANewBitmap) {
    OpenDisplay1();
    ASSERT_EQ(CreateBGPic(3, 20, 10, 0x00FFFF), 0);
    bitmapinfo *rgb = nullptr, *pens = nullptr;
    int mustfree = 0;
    ASSERT_EQ(GetBGPicSnapshot(L, BGPic(3), 2, 2, 5, 5, &rgb, &pens, &mustfree), 0);
    ASSERT_EQ(mustfree, 1);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->width, 20u);
    EXPECT_EQ(Pixel(rgb, 3, 3), 0x00FFFFu);
    EXPECT_EQ(Pixel(rgb, 6, 6), 0x00FFFFu);
    DeleteRGBBitmap(rgb);
}

TEST_F(BGPicTest, DisplayBGPicPartWithLayersTakesTheComposedPart) {
    OpenDisplay1();
    ASSERT_EQ(CreateBGPic(2, 64, 32, kPicture), 0);
    ASSERT_EQ(CreateBGPic(3, 64, 32, 0x00FFFF), 0);
    ASSERT_EQ(WithId("DisplayBGPic", 2), 0);
    ASSERT_EQ(Call("DisplayBGPicPart",
                   [](vmstateinfo *S) {
                       for (double v : {3.0, 0.0, 0.0, 8.0, 8.0, 20.0, 10.0}) vm_PushNumber(S, v);
                       PushTags(S, {{"layers", 1}});
                   }),
              0);
    ksos_PresentPendingDisplays(0); // the window takes the drawn rectangle at its present
    EXPECT_EQ(Pixel(Display(1)->windowbitmap, 20, 10), 0x00FFFFu);
    EXPECT_EQ(Pixel(Display(1)->windowbitmap, 28, 10), kPicture);
}

TEST_F(BGPicTest, AutoScaledDisplaysGetScaledWindowShapePlanes) {
    OpenDisplay1();
    displayarrayinfo *d = Display(1);
    bitmapinfo *rgb = nullptr;
    bgpicarrayinfo *r = MakeHalfAlphaBGPic(7, 0, &rgb);
    ASSERT_NE(r, nullptr);
    d->autoscale = 1, d->scalewidth = 8, d->scaleheight = 8;
    ASSERT_EQ(UpdateDisplayScaleFactors(L, d, r), 0);
    ASSERT_NE(d->shapealpha, nullptr);
    EXPECT_EQ(d->shapemask, nullptr);
    EXPECT_EQ(d->shapealpha->width, 8u);
    EXPECT_DOUBLE_EQ(d->scalex, 2.0);
    uint8_t *bits = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(d->shapealpha, &bits, &bpr, 0);
    EXPECT_EQ(bits[7 * bpr + 3], 0);
    EXPECT_EQ(bits[7 * bpr + 4], 255);
    UnlockPlanePixels(lock);
    // Without the auto-scale engine no shape planes are kept.
    d->autoscale = 0;
    FreeWindowShapePlanes(d);
    ASSERT_EQ(UpdateDisplayScaleFactors(L, d, r), 0);
    EXPECT_EQ(d->shapealpha, nullptr);
    bitmapinfo *mask = nullptr, *alpha = nullptr;
    bgpicarrayinfo *own = d->bgpic;
    d->bgpic = r;
    GetWindowShapePlanes(d, &mask, &alpha);
    d->bgpic = own;
    EXPECT_EQ(alpha, r->bitmaps.alpha); // the BGPic's own plane shapes an unscaled window
}

} // namespace

namespace {

TEST_F(BGPicTest, TheGraphicsCoreRecomposesThroughTheDisplayLinks) {
    OpenDisplay1();
    displayarrayinfo *d = Display(1);
    SetPixel(d->bgcopyrgb, 7, 8, 0x0A0B0C);
    SetPixel(d->bgcopyrgb, 30, 30, 0x0D0E0F);
    const displayblitlinks &links = DisplayBlitLinks();
    ASSERT_NE(links.RedrawDisplayRect, nullptr);
    SyncBlitRecord(d);
    links.RedrawDisplayRect(L, &d->blit, 5, 5, 5, 5, REDRAW_NOSPRITES);
    EXPECT_EQ(Pixel(d->backrgb, 7, 8), 0x0A0B0Cu);
    EXPECT_NE(Pixel(d->backrgb, 30, 30), 0x0D0E0Fu); // outside the rectangle
}

} // namespace

namespace {

// A vector picture whose rendering is one colour made of the transform's scale factors, opaque in
// its left half and transparent in its right half.
int RenderScales(void *, const double matrix[4], bitmapinfo **rgb, bitmapinfo **alpha, int32_t *width,
                 int32_t *height) {
    *rgb = CreateRGBBitmap(uint32_t(*width), uint32_t(*height), 0, nullptr);
    *alpha = CreateAlphaBitmap(uint32_t(*width), uint32_t(*height), 1, nullptr, 0);
    FillRGBRect(*rgb, 0, 0, *width, *height,
                0xFF000000u | uint32_t(matrix[0] * 16) << 8 | uint32_t(matrix[3] * 16));
    uint8_t *bits = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(*alpha, &bits, &bpr, 1);
    for (int32_t y = 0; y < *height; y++)
        for (int32_t x = 0; x < *width / 2; x++) bits[size_t(y) * bpr + x] = 255;
    UnlockPlanePixels(lock);
    return 0;
}

TEST_F(BGPicTest, ScalablePicturesAreRenderedAgainOnTheirFill) {
    pictureinfo *picture =
        CreateCallbackPicture(nullptr, nullptr, nullptr, nullptr, RenderScales, 8, 8, 0, 0);
    ASSERT_NE(picture, nullptr);
    displayfillinfo fill{};
    fill.style = FILL_COLOR, fill.color = 0x0000FF;
    newbgpicinfo request{};
    request.scalable = 1, request.width = request.height = request.rowlength = 8;
    request.picture = picture;
    request.rgb = CreateRGBBitmap(8, 8, 0, nullptr);
    request.transparentpen = KS_NOPEN, request.depth = 24, request.fill = &fill;
    ksidinfo id{4, nullptr};
    ASSERT_EQ(NewBGPicRecord(&id, &request, nullptr), 0);
    ASSERT_EQ(Call("ScaleBGPic",
                   [](vmstateinfo *S) {
                       for (double v : {4.0, 32.0, 16.0}) vm_PushNumber(S, v);
                   }),
              0);
    bgpicarrayinfo *r = BGPic(4);
    EXPECT_EQ(Pixel(r->base.rgb, 3, 3), 0x4020u);    // rendered at 4 x 2, not the master scaled
    EXPECT_EQ(Pixel(r->base.rgb, 30, 3), 0x0000FFu); // the fill shows where it is transparent
    EXPECT_EQ(r->base.alpha, nullptr);
    EXPECT_EQ(r->master.rgb->width, 8u);
}

} // namespace

namespace {

// A display created with "bgpic" shows that picture at its size instead of one of its own; no
// second display may show it, and freeing the display keeps the picture.
TEST_F(BGPicTest, ADisplayCreatedWithABGPicShowsIt) {
    ASSERT_EQ(CreateBGPic(7, 100, 50, 0xFF0000), 0);
    ASSERT_EQ(Create(1, {{"bgpic", 7}, {"width", 300}}), 0);
    displayarrayinfo *d = Display(1);
    EXPECT_EQ(d->bgpic, BGPic(7));
    EXPECT_EQ(d->ownbgpic, 0u);
    EXPECT_EQ(d->width, 100); // the picture's size, whatever the options say
    EXPECT_EQ(d->height, 50);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    EXPECT_EQ(Pixel(d->windowbitmap, 99, 49), 0xFF0000u);
    EXPECT_EQ(Create(2, {{"bgpic", 7}}), ERR_MULTIBGPIC);
    EXPECT_EQ(Create(2, {{"bgpic", 8}}), ERR_FINDBGPIC);
    EXPECT_EQ(Display(2), nullptr);
    ASSERT_EQ(Create(2), 0);
    ASSERT_EQ(WithId("OpenDisplay", 2), 0);
    ASSERT_EQ(WithId("FreeDisplay", 1), 0);
    EXPECT_NE(BGPic(7), nullptr);
}

} // namespace
