// Backfills of full screens on the dummy video driver: a full screen gets a backdrop display of
// its monitor's size painted with its backfill (black by default), opened before it; the backdrop
// goes when the display closes, goes back to a window or is freed; windows get none.
#include "display/bgpic/bgpicbrush.h"
#include "display/displaymonitors.h"
#include "display_fixture.h"
#include "gfx/kernels/gradient.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct backfillcase {
    const char *name;
    const char *type; // nullptr: no backfill option
    uint32_t start, end;
    uint32_t topleft; // the backdrop picture's first pixel
};

class DisplayBackfill : public DisplayLibTest {
protected:
    // Display 1, 320x200, full screen, with a backfill table when a type is given.
    int CreateFullScreen(const char *type, uint32_t start = kNone, uint32_t end = kNone) {
        return Call("CreateDisplay", [&](vmstateinfo *S) {
            vm_PushNumber(S, 1);
            PushTags(S, {{"width", 320}, {"height", 200}, {"mode", 0, "fullscreen"}});
            if (!type) return;
            vm_PushString(S, "backfill");
            PushTags(S, {{"type", 0, type}});
            for (auto [key, value] : {std::pair{"startcolor", start}, std::pair{"endcolor", end}}) {
                if (value == kNone) continue;
                vm_PushString(S, key);
                vm_PushNumber(S, value);
                vm_SetTable(S, -3);
            }
            vm_SetTable(S, -3);
        });
    }
    static int CountDisplays() {
        int n = 0;
        for (displayarrayinfo *d = FirstDisplay(); d; d = d->next) n++;
        return n;
    }
};

class DisplayBackfillTable : public DisplayBackfill, public ::testing::WithParamInterface<backfillcase> {};

TEST_P(DisplayBackfillTable, AFullScreenGetsABackdropOfItsMonitorsSize) {
    const backfillcase &c = GetParam();
    ASSERT_EQ(CreateFullScreen(c.type, c.start, c.end), 0);
    if (!OpenFullScreen()) GTEST_SKIP() << "this video driver has no full-screen modes";
    displayarrayinfo *d = Display(1), *b = Backdrop();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(d->backdropdisplay, b);
    EXPECT_EQ(b->backdropowner, d);
    int32_t mw = 0, mh = 0;
    ASSERT_EQ(GetMonitorSize(0, &mw, &mh), 0);
    EXPECT_EQ(b->width, mw);
    EXPECT_EQ(b->height, mh); // the desktop's panel is covered (no panel on this driver anyway)
    EXPECT_EQ(b->state, DISPSTATE_OPEN);
    EXPECT_EQ(b->fullscreen, 1u);
    EXPECT_EQ(b->window->fullscreen, 0u); // a window the monitor's size, not a screen of its own
    EXPECT_TRUE(b->style & DSTYLE_BORDERLESS);
    EXPECT_EQ(PixelOf(b, 0, 0), c.topleft);
    EXPECT_EQ(CurrentDisplay() == b, false);
    EXPECT_EQ(CanSwitchDisplayMode(b), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, DisplayBackfillTable,
                         ::testing::Values(backfillcase{"Default", nullptr, kNone, kNone, 0x000000},
                                           backfillcase{"Color", "color", 0x336699, kNone, 0x336699},
                                           backfillcase{"ColorNotGiven", "color", kNone, kNone, 0x000000},
                                           // The gradient runs from the start colour at the top.
                                           backfillcase{"Gradient", "gradient", 0x102030, 0xF0E0D0,
                                                        0x102030}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DisplayBackfill, AGradientBackfillIsTheDefaultGradientBetweenItsColours) {
    ASSERT_EQ(CreateFullScreen("gradient", 0x000000, 0xFFFFFF), 0);
    if (!OpenFullScreen()) GTEST_SKIP() << "this video driver has no full-screen modes";
    displayarrayinfo *b = Backdrop();
    ASSERT_NE(b, nullptr);
    ksgradientinfo g{};
    InitGradientInfo(&g, 0);
    g.startcolor = 0x000000, g.endcolor = 0xFFFFFF;
    std::vector<uint32_t> expected(size_t(b->width) * b->height);
    gradientfillinfo r{expected.data(), 4, PIXFMT_ARGB32, 0, 0, b->width, b->height, uint32_t(b->width), &g};
    RenderGradient(&r);
    for (int y : {0, b->height / 2, b->height - 1})
        EXPECT_EQ(PixelOf(b, b->width / 2, y), expected[size_t(y) * b->width + b->width / 2] & 0xFFFFFF);
}

// The backdrop goes with every way the full screen ends.
TEST_F(DisplayBackfill, TheBackdropGoesWhenTheFullScreenCloses) {
    ASSERT_EQ(CreateFullScreen(nullptr), 0);
    if (!OpenFullScreen()) GTEST_SKIP() << "this video driver has no full-screen modes";
    ASSERT_EQ(CountDisplays(), 2);
    ASSERT_EQ(WithId("CloseDisplay", 1), 0);
    EXPECT_EQ(Backdrop(), nullptr);
    EXPECT_EQ(Display(1)->backdropdisplay, nullptr);
    EXPECT_EQ(CountDisplays(), 1);
    // Open again: a new backdrop; back to a window: none.
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    ASSERT_NE(Backdrop(), nullptr);
    ASSERT_EQ(WithId("ChangeDisplayMode", DISPMODE_MODESWITCH), 0);
    EXPECT_EQ(Display(1)->fullscreen, 0u);
    EXPECT_EQ(Backdrop(), nullptr);
    // And back to full screen: one backdrop again.
    ASSERT_EQ(WithId("ChangeDisplayMode", DISPMODE_MODESWITCH), 0);
    EXPECT_NE(Backdrop(), nullptr);
    EXPECT_EQ(CountDisplays(), 2);
}

TEST_F(DisplayBackfill, FreeingTheFullScreenFreesItsBackdrop) {
    ASSERT_EQ(Create(2), 0);
    ASSERT_EQ(CreateFullScreen("color", 0xFF0000), 0);
    if (!OpenFullScreen()) GTEST_SKIP() << "this video driver has no full-screen modes";
    SetCurrentDisplay(Display(2));
    ASSERT_EQ(WithId("FreeDisplay", 1), 0);
    EXPECT_EQ(Backdrop(), nullptr);
    EXPECT_EQ(CountDisplays(), 1);
}

TEST_F(DisplayBackfill, WindowsHaveNoBackdrop) {
    ASSERT_EQ(Call("CreateDisplay",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       PushTags(S, {{"width", 320}, {"height", 200}});
                       vm_PushString(S, "backfill");
                       PushTags(S, {{"type", 0, "color"}});
                       vm_SetTable(S, -3);
                   }),
              0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    EXPECT_EQ(Backdrop(), nullptr);
}

// Shutdown with a full screen open frees both displays (the sanitizers see the rest).
TEST_F(DisplayBackfill, ShutdownFreesTheBackdropWithItsFullScreen) {
    ASSERT_EQ(CreateFullScreen("color", 0x00FF00), 0);
    if (!OpenFullScreen()) GTEST_SKIP() << "this video driver has no full-screen modes";
    FreeDisplayLibraryAtShutdown(L);
    EXPECT_EQ(FirstDisplay(), nullptr);
}

// A picture backfill draws its brush onto the start colour through the brush's alpha plane:
// opaque where the plane is 255, the backfill colour where it is 0.
struct alphabrush {
    bitmapinfo *rgb = CreateRGBBitmap(2, 1, 0, nullptr);
    uint8_t weights[2] = {255, 0};
    bitmapinfo *alpha = CreateAlphaBitmap(2, 1, 0, weights, 2);
    ~alphabrush() {
        DeleteRGBBitmap(rgb);
        DeleteAlphaBitmap(alpha);
    }
};
alphabrush *g_alphabrush = nullptr;

int FindAlphaBrush(vmstateinfo *, ksidinfo id, brushviewinfo *out) {
    *out = {};
    if (id.handle || id.number != 7) {
        SetErrorNumber(id.number);
        return ERR_FINDBRUSH;
    }
    out->width = 2, out->height = 1, out->depth = 24, out->transparentpen = KS_NOPEN;
    out->bitmaps.rgb = g_alphabrush->rgb, out->bitmaps.alpha = g_alphabrush->alpha;
    return 0;
}

TEST_F(DisplayBackfill, APictureBackfillIsDrawnThroughItsAlphaPlane) {
    alphabrush brush;
    ASSERT_NE(brush.rgb, nullptr);
    ASSERT_NE(brush.alpha, nullptr);
    auto *px = reinterpret_cast<uint32_t *>(static_cast<osbitmapinfo *>(brush.rgb->raster)->pixels);
    px[0] = px[1] = 0xFFFFFFFFu;
    g_alphabrush = &brush;
    static constexpr bgpicbrushlinks kLinks = {FindAlphaBrush, nullptr, nullptr, nullptr};
    SetBGPicBrushLinks(&kLinks);
    const int err = Call("CreateDisplay", [](vmstateinfo *S) {
        vm_PushNumber(S, 1);
        PushTags(S, {{"width", 320}, {"height", 200}, {"mode", 0, "fullscreen"}});
        vm_PushString(S, "backfill");
        PushTags(S, {{"type", 0, "picture"}, {"startcolor", 0x204060}, {"brush", 7}, {"x", 0}, {"y", 0}});
        vm_SetTable(S, -3);
    });
    const bool opened = err == 0 && OpenFullScreen();
    displayarrayinfo *b = opened ? Backdrop() : nullptr;
    const uint32_t first = b ? PixelOf(b, 0, 0) : kNone, second = b ? PixelOf(b, 1, 0) : kNone,
                   beyond = b ? PixelOf(b, 2, 0) : kNone;
    SetBGPicBrushLinks(nullptr);
    g_alphabrush = nullptr;
    ASSERT_EQ(err, 0);
    if (!opened) GTEST_SKIP() << "this video driver has no full-screen modes";
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(first, 0xFFFFFFu);
    EXPECT_EQ(second, 0x204060u);
    EXPECT_EQ(beyond, 0x204060u);
}

} // namespace
