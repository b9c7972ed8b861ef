// The drawing road in one process on SDL's dummy video driver: a draw leaves its pixels in the
// display's picture as the command returns (the picture and the composed snapshot read them at
// once), while the window's bitmap takes them when the window is next presented, and then every
// rectangle drawn, more of them than the window keeps apart.
#include "display/display_fixture.h"
#include "display/refresh/refresh.h"
#include "draw/objectdisplay.h"
#include "gfx/fills.h"
#include "platform/os/ksos_present.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int32_t kWidth = 200, kHeight = 150, kSide = 12;
constexpr uint32_t kBackground = 0x102030, kColours[2] = {0xE02828, 0x30C040};

bitmapset g_brushes[2];

int BrushSource(vmstateinfo *, ksidinfo id, int32_t, uint32_t, drawsourceinfo *out) {
    if (id.handle || id.number < 1 || id.number > 2) return ERR_FINDBRUSH;
    out->bitmaps = g_brushes[id.number - 1];
    out->width = out->height = kSide;
    out->transparentpen = 0xFFFFFFFFu;
    return 0;
}

std::vector<uint32_t> Read(bitmapinfo *b) {
    std::vector<uint32_t> out;
    bitmaplockinfo lock{};
    if (!b || !LockBitmapPixels(b, LOCKF_READONLY, &lock)) return out;
    for (int32_t y = 0; y < kHeight; y++)
        for (int32_t x = 0; x < kWidth; x++)
            out.push_back(reinterpret_cast<const uint32_t *>(lock.pixels)[size_t(y) * lock.rowlength + x] &
                          0xFFFFFF);
    UnlockBitmapPixels(&lock);
    return out;
}

size_t Differences(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    if (a.size() != b.size()) return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
    return n;
}

class RoadTest : public DisplayLibTest {
protected:
    void SetUp() override {
        DisplayLibTest::SetUp();
        for (int i = 0; i < 2; i++) {
            g_brushes[i].rgb = CreateRGBBitmap(kSide, kSide, 0, nullptr);
            FillRGBRect(g_brushes[i].rgb, 0, 0, kSide, kSide, 0xFF000000u | kColours[i]);
        }
        RegisterDrawSource(KS_TYPE_BRUSH, BrushSource);
        ASSERT_EQ(Create(1, {{"width", kWidth}, {"height", kHeight}, {"color", kBackground}}), 0);
        ASSERT_EQ(WithId("OpenDisplay", 1), 0);
        SetCurrentDisplay(Display(1));
    }
    void TearDown() override {
        RegisterDrawSource(KS_TYPE_BRUSH, nullptr);
        for (bitmapset &b : g_brushes) DeleteBitmapSet(&b);
        DisplayLibTest::TearDown();
    }

    int Draw(int id, int32_t x, int32_t y) {
        int code = 0;
        const int status = Run([&](vmstateinfo *S) {
            drawobjectinfo r{};
            r.type = KS_TYPE_BRUSH, r.id = {id, nullptr}, r.x = x, r.y = y;
            code = DrawObjectTransformed(S, &r);
        });
        return status ? status : code;
    }
};

TEST_F(RoadTest, ReadBackSeesADrawAtOnceAndThePresentShowsEveryRectangle) {
    displayarrayinfo *d = Display(1);
    ASSERT_TRUE(d && d->window && d->windowbitmap);
    std::vector<uint32_t> expected(size_t(kWidth) * kHeight, kBackground);
    ASSERT_EQ(Differences(Read(d->windowbitmap), expected), 0u) << "the window opens with the picture";
    // Forty brushes at scattered places, some across the edges: more than the window keeps apart.
    for (int i = 0; i < 40; i++) {
        const int32_t x = (i * 37) % (kWidth + 10) - 8, y = (i * 53) % (kHeight + 10) - 8;
        ASSERT_EQ(Draw(1 + i % 2, x, y), 0);
        for (int32_t py = std::max(y, 0); py < std::min(y + kSide, kHeight); py++)
            for (int32_t px = std::max(x, 0); px < std::min(x + kSide, kWidth); px++)
                expected[size_t(py) * kWidth + size_t(px)] = kColours[i % 2];
    }
    // What a script reads back has every pixel as the commands return.
    EXPECT_EQ(Differences(Read(d->bgcopyrgb), expected), 0u);
    bitmapinfo *rgb = nullptr, *chunky = nullptr;
    int mustfree = 0;
    ASSERT_EQ(GetBGPicSnapshot(L, d->bgpic, 0, 0, kWidth, kHeight, &rgb, &chunky, &mustfree), 0);
    EXPECT_EQ(Differences(Read(rgb), expected), 0u);
    if (mustfree) DeleteRGBBitmap(rgb);
    // The window was only told what changed: presenting brings every rectangle over.
    EXPECT_NE(Differences(Read(d->windowbitmap), expected), 0u) << "drawing presented the window at once";
    ksos_PresentPendingDisplays(0);
    EXPECT_EQ(Differences(Read(d->windowbitmap), expected), 0u);
    // A present with nothing pending leaves it so.
    ksos_PresentPendingDisplays(0);
    EXPECT_EQ(Differences(Read(d->windowbitmap), expected), 0u);
}

} // namespace
