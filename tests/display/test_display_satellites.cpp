// Satellites of a display: what they receive, and a satellite that detaches itself in its callback.
#include "display/displayplugin.h"
#include "display/satellites.h"
#include "display/videoframes.h"
#include "display_fixture.h"

namespace {

// Attaches satellites to displays and compares what reaches them with the display calls made.
// Record is the satellites' callback: it logs each message into the received passed as its
// userdata, and the tests read that log afterwards. The video frame test uses no satellite: it
// queues bitmaps made by Frame, draws them with one call and reads the result back through
// WindowPixel.
struct received {
    std::vector<uint32_t> messages;
    dispsatelliteinfo *self = nullptr;
    bool detachonfirst = false;
    int32_t lastsize[2] = {0, 0};
    uint32_t firstpixel = 0;
};

// The message is logged before the satellite may detach itself, so the one that triggers the
// detach is counted too. userdata must point to a received.
void Record(dispsatelliteinfo *satellite, uint32_t message, void *record, void *userdata) {
    auto *r = static_cast<received *>(userdata);
    r->messages.push_back(message);
    if (message == SATMSG_RESIZE) {
        r->lastsize[0] = static_cast<int32_t *>(record)[0];
        r->lastsize[1] = static_cast<int32_t *>(record)[1];
    }
    if (message == SATMSG_BLIT)
        r->firstpixel = *static_cast<uint32_t *>(static_cast<satelliteblitinfo *>(record)->pixels);
    if (r->detachonfirst) DetachDisplaySatellite(satellite);
}

TEST_F(DisplayLibTest, ASatelliteThatDetachesItselfDoesNotStopTheOthers) {
    ASSERT_EQ(Create(1, {{"color", 0x00FF00}}), 0);
    received first, second;
    first.detachonfirst = true;
    // Both attach before the display opens, so the blit of the opening is the first message for
    // each.
    ASSERT_NE(AttachDisplaySatellite(ksidinfo{1, nullptr}, Record, &first, nullptr, 0), nullptr);
    ASSERT_NE(AttachDisplaySatellite(ksidinfo{1, nullptr}, Record, &second, nullptr, 0), nullptr);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    ASSERT_EQ(first.messages.size(), 1u);
    ASSERT_EQ(second.messages.size(), 1u);
    EXPECT_EQ(second.messages[0], SATMSG_BLIT);
    EXPECT_EQ(second.firstpixel & 0xFFFFFF, 0x00FF00u);
    ASSERT_EQ(Call("RefreshDisplay"), 0);
    EXPECT_EQ(first.messages.size(), 1u); // detached
    EXPECT_EQ(second.messages.size(), 2u);
}

TEST_F(DisplayLibTest, SatellitesHearOfResizesAndKeepTheirDisplay) {
    ASSERT_EQ(Create(1), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    ASSERT_EQ(Create(2), 0);
    int32_t w = 0, h = 0;
    // Each tag carries the address of a variable that the attach call fills, here with the 640 by
    // 480 of display 2; the tag of zeros ends the list.
    satellitetaginfo tags[] = {
        {1, 0, reinterpret_cast<uintptr_t>(&w)}, {2, 0, reinterpret_cast<uintptr_t>(&h)}, {0, 0, 0}};
    received r;
    dispsatelliteinfo *s = AttachDisplaySatellite(ksidinfo{2, nullptr}, Record, &r, tags, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // Refused while the satellite is attached; the same call succeeds at the end of the test,
    // after the detach.
    EXPECT_EQ(WithId("FreeDisplay", 2), ERR_SATFREEDISP);
    EXPECT_EQ(AttachDisplaySatellite(ksidinfo{9, nullptr}, Record, &r, nullptr, 0), nullptr);
    ASSERT_EQ(ResizeSatelliteDisplay(L, s, 320, 200, nullptr), 0);
    EXPECT_EQ(Display(2)->width, 320);
    EXPECT_TRUE(r.messages.empty()); // the asking satellite is not told
    // ChangeDisplaySize is given no display number and works on the selected one.
    ASSERT_EQ(WithId("SelectDisplay", 2), 0);
    ASSERT_EQ(Call("ChangeDisplaySize",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 100);
                       vm_PushNumber(S, 50);
                   }),
              0);
    // Stops the test on an empty log, since back() on an empty vector is undefined.
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages.back(), SATMSG_RESIZE);
    EXPECT_EQ(r.lastsize[0], 100);
    EXPECT_EQ(r.lastsize[1], 50);
    DetachDisplaySatellite(s);
    ASSERT_EQ(WithId("SelectDisplay", 1), 0);
    EXPECT_EQ(WithId("FreeDisplay", 2), 0);
}

} // namespace

namespace {

videoframeinfo *Frame(uint32_t colour, int32_t x, int32_t y, int32_t w, int32_t h) {
    auto *f = new videoframeinfo{};
    f->bitmap = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
    const osbitmapinfo *bm = static_cast<const osbitmapinfo *>(f->bitmap->raster);
    for (uint32_t row = 0; row < bm->height; row++)
        for (uint32_t col = 0; col < bm->width; col++)
            reinterpret_cast<uint32_t *>(bm->pixels + size_t(row) * bm->bytesperrow)[col] =
                0xFF000000u | colour;
    f->x = x, f->y = y, f->width = w, f->height = h;
    return f;
}

// x and y are not checked and must lie inside the window's bitmap. The top byte is masked off, so
// only the colour is compared.
uint32_t WindowPixel(displayarrayinfo *d, int32_t x, int32_t y) {
    const osbitmapinfo *bm = static_cast<const osbitmapinfo *>(d->windowbitmap->raster);
    return reinterpret_cast<const uint32_t *>(bm->pixels + size_t(y) * bm->bytesperrow)[x] & 0xFFFFFF;
}

TEST_F(DisplayLibTest, QueuedVideoFramesAreDrawnClippedOnEveryDisplay) {
    for (int id : {1, 2}) {
        ASSERT_EQ(Create(id, {{"width", 100}, {"height", 80}}), 0);
        ASSERT_EQ(WithId("OpenDisplay", id), 0);
    }
    QueueVideoFrame(Display(1), Frame(0xFF0000, 10, 10, 20, 20));
    QueueVideoFrame(Display(1), Frame(0x00FF00, 15, 15, 5, 5));     // later frames go on top
    QueueVideoFrame(Display(2), Frame(0x0000FF, 90, 70, 30, 30));   // partly outside
    QueueVideoFrame(Display(2), Frame(0xFFFF00, 200, 200, 10, 10)); // wholly outside: dropped
    ASSERT_EQ(DrawPendingVideoFrames(L), 0);
    EXPECT_EQ(WindowPixel(Display(1), 10, 10), 0xFF0000u);
    EXPECT_EQ(WindowPixel(Display(1), 16, 16), 0x00FF00u);
    // Of the 30 by 30 frame at 90, 70 only 10 by 10 pixels fit on the 100 by 80 display, and 99,
    // 79 is the last of them.
    EXPECT_EQ(WindowPixel(Display(2), 99, 79), 0x0000FFu);
    EXPECT_EQ(Display(1)->videoframes, nullptr);
    EXPECT_EQ(Display(2)->videoframes, nullptr);
    QueueVideoFrame(Display(2), Frame(0xFFFFFF, 0, 0, 4, 4)); // freed with its display
}

} // namespace
