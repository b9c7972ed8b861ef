// Placing, hiding and redrawing layers, composition against the fast redraw, and pixel collision.
#include "display/refresh/bgpicselect.h"
#include "display/refresh/refresh.h"
#include "gfx/clipregion.h"
#include "layer_fixture.h"
#include "vm/vm_errcodes.h"

#include <functional>

namespace {

TEST_F(LayerTest, ShowingAtKeepPositionPlusTenMovesTenRight) {
    OpenLayerDisplay();
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(5, 6, 4, 4, 0x00FF00, &layer), 0);
    ASSERT_EQ(ShowHideLayer(L, layer, KS_USELAYERPOSITION + 10, KS_USELAYERPOSITION, 0), 0);
    EXPECT_EQ(layer->asset->x, 15);
    EXPECT_EQ(layer->asset->y, 6);
    EXPECT_EQ(layer->drawn->left, 15);
    EXPECT_EQ(Window(16, 7), 0x00FF00u);
    EXPECT_EQ(Window(6, 7), 0x202020u); // the old place shows the background again
}

TEST_F(LayerTest, HidingQueuesExactlyTheOldBoundsWithShadowAndBorder) {
    OpenLayerDisplay();
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(20, 20, 6, 6, 0x0000FF, &layer), 0);
    layer->border = drawborderinfo{1, 0xFFFFFF, 2, 0};
    layer->shadow = drawshadowinfo{1, 0, 0, 4, SHDWSOUTHEAST, 0, 0};
    const ksrect bounds = GetLayerBounds(layer, layer->drawn);
    EXPECT_EQ(bounds.x, 18);
    EXPECT_EQ(bounds.y, 18);
    EXPECT_EQ(bounds.width, 14);
    EXPECT_EQ(bounds.height, 14);
    // With SelectBGPic in layer mode the areas go to the display's refresh list.
    ASSERT_EQ(SelectBGPicTarget(L, nullptr, SELMODE_LAYERS), 0);
    d->refresh.count = 0;
    ASSERT_EQ(ShowHideLayer(L, layer, KS_USELAYERPOSITION, KS_USELAYERPOSITION, 1), 0);
    ASSERT_EQ(d->refresh.count, 1);
    const ksrect2 r = d->refresh.rects[0];
    EXPECT_EQ(r.x1, 18);
    EXPECT_EQ(r.y1, 18);
    EXPECT_EQ(r.x2, 31);
    EXPECT_EQ(r.y2, 31);
    // Nothing reached the window yet; EndSelect shows it.
    EXPECT_EQ(Window(21, 21), 0x0000FFu);
    ASSERT_EQ(EndSelectTarget(L, 0), 0);
    EXPECT_EQ(Window(21, 21), 0x202020u);
}

TEST_F(LayerTest, AFullRefreshListBecomesTheWholePicture) {
    OpenLayerDisplay();
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(40, 30, 6, 6, 0x00FFFF, &layer), 0);
    ASSERT_EQ(SelectBGPicTarget(L, nullptr, SELMODE_LAYERS), 0);
    d->refresh.count = 0;
    while (d->refresh.count < d->refresh.capacity) AppendRect(&d->refresh, 0, 0, 1, 1, 0);
    const int32_t capacity = d->refresh.capacity;
    ASSERT_EQ(ShowHideLayer(L, layer, KS_USELAYERPOSITION, KS_USELAYERPOSITION, 1), 0);
    EXPECT_EQ(d->refresh.capacity, capacity); // not grown
    ASSERT_EQ(d->refresh.count, 2);
    EXPECT_EQ(d->refresh.rects[0].x1, 0);
    EXPECT_EQ(d->refresh.rects[0].y1, 0);
    EXPECT_EQ(d->refresh.rects[0].x2, 63);
    EXPECT_EQ(d->refresh.rects[0].y2, 47);
    ASSERT_EQ(EndSelectTarget(L, 0), 0);
    EXPECT_EQ(Window(41, 31), 0x202020u);
}

TEST_F(LayerTest, LayersMadeDuringSelectBGPicAppearAtEndSelect) {
    OpenLayerDisplay();
    ASSERT_EQ(SelectBGPicTarget(L, nullptr, SELMODE_LAYERS), 0);
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(2, 2, 4, 4, 0xFF00FF, &layer, 1), 0);
    EXPECT_EQ(layer->deferred, 1u);
    EXPECT_EQ(Window(3, 3), 0x202020u);
    ASSERT_EQ(EndSelectTarget(L, 0), 0);
    EXPECT_EQ(layer->deferred, 0u);
    EXPECT_EQ(Window(3, 3), 0xFF00FFu);
}

TEST_F(LayerTest, ARunningTransitionHoldsTheRefreshBack) {
    OpenLayerDisplay();
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(2, 2, 4, 4, 0xFFFF00, &layer), 0);
    layer->transitionbusy = 1;
    LayerRectList()->count = 0;
    PlaceLayer(L, layer, nullptr, 30, 30, 0, LayerRectList());
    FlushLayerRects(L);
    EXPECT_EQ(Window(3, 3), 0xFFFF00u); // changed, but not refreshed
    EXPECT_EQ(layer->asset->x, 30);
    layer->transitionbusy = 0;
    FlushLayerRects(L);
    EXPECT_EQ(Window(3, 3), 0x202020u);
    EXPECT_EQ(Window(31, 31), 0xFFFF00u);
}

TEST_F(LayerTest, PlacingALineLayerMovesBothEndPoints) {
    OpenLayerDisplay();
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(4, 4, 10, 6, 0xFFFFFF, &layer, -1, nullptr, 0, -1, nullptr, KS_TYPE_LINE), 0);
    layer->asset->x1 = 4, layer->asset->y1 = 4, layer->asset->x2 = 13, layer->asset->y2 = 9;
    PlaceLayer(L, layer, nullptr, 14, 1, PLACEF_NOREFRESH, nullptr);
    EXPECT_EQ(layer->asset->x1, 14);
    EXPECT_EQ(layer->asset->y1, 1);
    EXPECT_EQ(layer->asset->x2, 23);
    EXPECT_EQ(layer->asset->y2, 6);
}

// The fast redraw of an uncovered opaque layer gives the window the same pixels as recomposing.
TEST_F(LayerTest, TheFastRedrawMatchesRecomposition) {
    OpenLayerDisplay();
    ASSERT_EQ(Add(0, 0, 20, 20, 0x808080, nullptr, -1, nullptr, 0, 128), 0);
    struct row {
        const char *label;
        int alpha;
        uint32_t transparency;
    };
    for (const row &r : {row{"opaque", -1, 0}, row{"alpha", 100, 0}, row{"transparent", -1, 90}}) {
        ksLayer *layer = nullptr;
        ASSERT_EQ(Add(8, 8, 16, 12, 0x3366CC, &layer, -1, nullptr, LAYERF_QUIET, r.alpha), 0) << r.label;
        layer->transparency = r.transparency;
        FillRGBRect(d->windowbitmap, 0, 0, 64, 48, 0xFF000000u);
        RefreshDisplayRect(L, 0, 0, 64, 48, 0);
        std::vector<uint32_t> composed;
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 64; x++) composed.push_back(Window(x, y));
        FillRGBRect(d->windowbitmap, 8, 8, 16, 12, 0xFF000000u);
        RedrawLayer(L, layer, 1);
        int differ = 0;
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 64; x++) differ += Window(x, y) != composed[size_t(y) * 64 + x];
        EXPECT_EQ(differ, 0) << r.label;
        DeleteLayer(L, layer, 0, nullptr, nullptr, 0);
    }
}

// A tall refresh of a wide display is composed and shown a band of rows at a time: layers that cross
// the bands' edges (alpha, transparency, one layer over all of them) give the window the pixels of one
// composition of the whole rectangle, and the window changes only inside the refreshed rectangle.
TEST_F(LayerTest, ARefreshComposedInBandsMatchesOneComposition) {
    constexpr int kW = 640, kH = 400;
    OpenLayerDisplay(kW, kH, 0x203040);
    struct layercase {
        int32_t x, y, w, h;
        uint32_t color;
        int alpha;
        uint32_t transparency;
    };
    const layercase layers[] = {
        {0, 0, kW, kH, 0x102030, 40, 0},     {30, 70, 64, 64, 0xC04020, 200, 0},
        {60, 90, 200, 150, 0x20C040, -1, 0}, {90, 180, 64, 120, 0x4020C0, 128, 60},
        {300, 1, 300, 398, 0xE0E020, 77, 0}, {600, 290, 64, 64, 0x20E0E0, -1, 200},
    };
    for (const layercase &c : layers) {
        ksLayer *layer = nullptr;
        ASSERT_EQ(Add(c.x, c.y, c.w, c.h, c.color, &layer, -1, nullptr, LAYERF_QUIET, c.alpha), 0);
        layer->transparency = c.transparency;
    }
    bitmapinfo *whole = CreateRGBBitmap(kW, kH, 1, nullptr);
    const redrawtargetinfo dest{whole, nullptr, nullptr, 0};
    RedrawDisplayRect(L, d, d->bgpic, &dest, 0, 0, kW, kH, 0);
    struct refreshcase {
        const char *label;
        int32_t x, y, w, h;
    };
    // Composed in the display's band bitmap (whose rows repeat every band) and streamed to the back
    // buffer and the window, then once more in the back buffer itself.
    ASSERT_NE(d->bandrgb, nullptr);
    ASSERT_LT(d->bandrows, uint32_t(kH));
    for (const bool band : {true, false}) {
        if (!band) FreeRefreshBand(d);
        for (const refreshcase &r :
             {refreshcase{"whole", 0, 0, kW, kH}, refreshcase{"part", 13, 37, 501, 333},
              refreshcase{"empty", 5, 5, 0, 300}}) {
            FillRGBRect(d->windowbitmap, 0, 0, kW, kH, 0xFF000000u);
            FillRGBRect(d->backrgb, 0, 0, kW, kH, 0xFF000000u);
            RefreshDisplayRect(L, r.x, r.y, r.w, r.h, 0);
            // The back buffer as anything that reads it finds it.
            SettleBackBuffer(L, d, nullptr);
            int differ = 0, backdiffer = 0;
            for (int y = 0; y < kH; y++)
                for (int x = 0; x < kW; x++) {
                    const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                    differ += Window(x, y) != (inside ? Pixel(whole, x, y) : 0u);
                    backdiffer += inside && Pixel(d->backrgb, x, y) != Pixel(whole, x, y);
                }
            EXPECT_EQ(differ, 0) << r.label << (band ? " in the band bitmap" : " in the back buffer");
            EXPECT_EQ(backdiffer, 0) << r.label << (band ? " in the band bitmap" : " in the back buffer");
        }
    }
    DeleteRGBBitmap(whole);
}

// A large refresh shows its rows in the window and leaves the back buffer behind there until it is
// read: showing it, drawing sprites over it or reading a pixel of the display composes the areas left
// behind first, and from then on the display keeps its back buffer current. Composing a rectangle
// whole into the back buffer brings the areas inside it up to date without that.
TEST_F(LayerTest, TheBackBufferLeftBehindTheWindowIsComposedBeforeItIsRead) {
    constexpr int kW = 640, kH = 400;
    OpenLayerDisplay(kW, kH, 0x203040);
    ASSERT_NE(d->bandrgb, nullptr);
    ASSERT_EQ(Add(20, 10, 300, 380, 0xC04020, nullptr, -1, nullptr, LAYERF_QUIET, 150), 0);
    ASSERT_EQ(Add(250, 50, 200, 300, 0x20C040, nullptr, -1, nullptr, LAYERF_QUIET, -1), 0);
    bitmapinfo *whole = CreateRGBBitmap(kW, kH, 1, nullptr);
    const redrawtargetinfo dest{whole, nullptr, nullptr, 0};
    RedrawDisplayRect(L, d, d->bgpic, &dest, 0, 0, kW, kH, 0);
    const auto differences = [&](bitmapinfo *b, const ksrect &r) {
        int n = 0;
        for (int y = r.y; y < r.y + r.height; y++)
            for (int x = r.x; x < r.x + r.width; x++) n += Pixel(b, x, y) != Pixel(whole, x, y);
        return n;
    };
    const ksrect all{0, 0, kW, kH}, tall{10, 0, 500, kH};
    // A full composition inside a rectangle left behind takes it off the list, and only that one.
    FillRGBRect(d->backrgb, 0, 0, kW, kH, 0xFF000000u);
    RefreshDisplayRect(L, tall.x, tall.y, tall.width, tall.height, 0);
    EXPECT_EQ(differences(d->windowbitmap, tall), 0);
    EXPECT_EQ(d->backlagcount, 1u);
    EXPECT_GT(differences(d->backrgb, tall), 0) << "the back buffer was written as well";
    RedrawDisplayRect(L, d, d->bgpic, nullptr, 0, 0, kW, kH, 0);
    EXPECT_EQ(d->backlagcount, 0u);
    EXPECT_EQ(d->backkept, 0u);
    // Each reader settles the back buffer where the refresh left it behind: afterwards the back buffer
    // holds the composition, and the next large refresh writes it again.
    struct reader {
        const char *label;
        std::function<void()> read;
    };
    const reader readers[] = {
        {"shown", [&] { ShowDisplayRect(d, 400, 300, 8, 8); }},
        {"drawn over",
         [&] { RedrawDisplayRect(L, d, d->bgpic, nullptr, 100, 100, 4, 4, REDRAWF_SPRITESONLY); }},
        {"read", [&] { SettleBackBuffer(L, d, &tall); }},
    };
    for (const reader &r : readers) {
        ForgetBackBufferLag(d);
        FillRGBRect(d->backrgb, 0, 0, kW, kH, 0xFF000000u);
        RefreshDisplayRect(L, 0, 0, kW, kH, 0);
        ASSERT_EQ(d->backlagcount, 1u) << r.label;
        // Somewhere the refresh did not leave it behind: nothing to compose.
        const ksrect outside{kW, kH, 4, 4};
        SettleBackBuffer(L, d, &outside);
        EXPECT_EQ(d->backlagcount, 1u) << r.label;
        r.read();
        EXPECT_EQ(d->backlagcount, 0u) << r.label;
        EXPECT_EQ(differences(d->backrgb, all), 0) << r.label;
        FillRGBRect(d->backrgb, 0, 0, kW, kH, 0xFF000000u);
        RefreshDisplayRect(L, 0, 0, kW, kH, 0);
        EXPECT_EQ(d->backlagcount, 0u) << r.label << ": kept current after it was read";
        EXPECT_EQ(differences(d->backrgb, all), 0) << r.label;
    }
    DeleteRGBBitmap(whole);
}

// Every banded refresh finds its layers anew: a layer hidden during one is composed by the next of
// the same rectangle once it is shown, in every band it crosses.
TEST_F(LayerTest, EveryBandedRefreshFindsItsLayersAnew) {
    constexpr int kW = 640, kH = 400;
    OpenLayerDisplay(kW, kH, 0x203040);
    ASSERT_NE(d->bandrgb, nullptr);
    ASSERT_LT(d->bandrows, uint32_t(kH));
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(100, 20, 40, kH - 40, 0xC04020, &layer, -1, nullptr, LAYERF_QUIET, -1), 0);
    layer->hidden = 1;
    RefreshDisplayRect(L, 0, 0, kW, kH, 0);
    EXPECT_EQ(Window(110, 30), 0x203040u);
    layer->hidden = 0;
    RefreshDisplayRect(L, 0, 0, kW, kH, 0);
    for (int y = 20; y < kH - 20; y += 7) EXPECT_EQ(Window(110, y), 0xC04020u) << y;
}

// ---- Collision ----

bitmapinfo *Mask(int w, int h, bool (*set)(int x, int y)) {
    bitmapinfo *m = CreateMaskBitmap(nullptr, uint32_t(w), uint32_t(h), 1, nullptr, 0);
    uint8_t *bits = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(m, &bits, &bpr, 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (set(x, y)) bits[y * bpr + x / 8] |= uint8_t(0x80 >> (x % 8));
    UnlockPlanePixels(lock);
    return m;
}

bitmapinfo *Pens(int w, int h, uint8_t value) {
    bitmapinfo *p = CreateChunkyBitmap(uint32_t(w), uint32_t(h), 1);
    FillPlaneRect(p, 0, 0, w, h, value);
    return p;
}

struct collisioncase {
    const char *label;
    collisionobjectinfo a, b;
    int expected;
};

class Collision : public ::testing::TestWithParam<collisioncase> {};

TEST_P(Collision, ComparesThePlanes) {
    const collisioncase &c = GetParam();
    EXPECT_EQ(CheckPixelCollision(&c.a, &c.b), c.expected);
    EXPECT_EQ(CheckPixelCollision(&c.b, &c.a), c.expected);
}

collisionobjectinfo Box(int32_t x, int32_t y, int32_t w, int32_t h) {
    return collisionobjectinfo{x, y, w, h, nullptr, nullptr, nullptr, -1, 0, 0, nullptr};
}
collisionobjectinfo WithMask(collisionobjectinfo o, bitmapinfo *mask) { return o.mask = mask, o; }
collisionobjectinfo WithPens(collisionobjectinfo o, bitmapinfo *pens, int32_t pen) {
    return o.pens = pens, o.transparentpen = pen, o;
}
collisionobjectinfo WithClip(collisionobjectinfo o, const clipregionarrayinfo *clip) {
    return o.clip = clip, o;
}

// Even columns set in one, odd columns in the other.
bitmapinfo *g_even = Mask(10, 10, [](int x, int) { return x % 2 == 0; });
bitmapinfo *g_odd = Mask(10, 10, [](int x, int) { return x % 2 == 1; });
bitmapinfo *g_zero = Pens(10, 10, 0);
bitmapinfo *g_left = Mask(10, 10, [](int x, int) { return x < 2; });
// A clip region at 0, 0 whose mask keeps only the top-left 2 x 2 pixels.
clipregionarrayinfo g_clip{
    {}, nullptr, 0, 0, 10, 10, Mask(10, 10, [](int x, int y) { return x < 2 && y < 2; }), 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Table, Collision,
    ::testing::Values(
        collisioncase{"SharedEdge", Box(0, 0, 10, 10), Box(10, 0, 10, 10), 0},
        collisioncase{"Overlap", Box(0, 0, 10, 10), Box(9, 9, 10, 10), 1},
        collisioncase{"MasksNeverMeet", WithMask(Box(0, 0, 10, 10), g_even),
                      WithMask(Box(0, 0, 10, 10), g_odd), 0},
        collisioncase{"MasksMeet", WithMask(Box(0, 0, 10, 10), g_even), WithMask(Box(1, 0, 10, 10), g_odd),
                      1},
        collisioncase{"PensWithoutTransparentPenAreOpaque", WithPens(Box(0, 0, 10, 10), g_zero, -1),
                      Box(5, 5, 10, 10), 1},
        collisioncase{"TransparentPens", WithPens(Box(0, 0, 10, 10), g_zero, 0), Box(5, 5, 10, 10), 0},
        collisioncase{"ClipMaskLimits", WithClip(Box(0, 0, 10, 10), &g_clip), Box(3, 3, 5, 5), 0},
        collisioncase{"InsideTheClipMask", WithClip(Box(0, 0, 10, 10), &g_clip), Box(1, 1, 5, 5), 1},
        collisioncase{"MaskAndPensBothVote", WithPens(WithMask(Box(0, 0, 10, 10), g_left), g_zero, 0),
                      Box(0, 0, 10, 10), 0}),
    [](const auto &info) { return info.param.label; });

} // namespace

namespace {

// A mask clip region (number 5) of 16 x 16 at 10, 10 whose left half is set.
clipregionarrayinfo *LeftHalfRegion(vmstateinfo *L) {
    bitmapinfo *mask = CreateMaskBitmap(nullptr, 16, 16, 1, nullptr, 0);
    if (!mask) return nullptr;
    const kspoint half[4] = {{0, 0}, {8, 0}, {8, 16}, {0, 16}};
    FillPolygonIntoMask(mask, half, 4, kspoint{0, 0});
    clipregionarrayinfo *region = nullptr;
    const int error = CreateClipRegionObject(L, 5, 0, KS_TYPE_MASK, 10, 10, 16, 16, mask, &region);
    DeleteMaskBitmap(mask);
    return error ? nullptr : region;
}

TEST_F(LayerTest, TheCompositionDrawsThroughTheClipRegionsMask) {
    struct clipcase {
        uint32_t transparency;
        uint32_t inside; // the window inside the mask
    };
    const clipcase cases[] = {{0, 0xFF0000u}, {255, 0x202020u}};
    OpenLayerDisplay();
    for (const clipcase &c : cases) {
        SCOPED_TRACE(c.transparency);
        ksLayer *layer = nullptr;
        ASSERT_EQ(Add(10, 10, 20, 20, 0xFF0000, &layer), 0);
        clipregionarrayinfo *region = LeftHalfRegion(L);
        ASSERT_NE(region, nullptr);
        layer->asset->clipregion = region;
        layer->transparency = c.transparency;
        RefreshDisplayRect(L, 0, 0, 64, 48, 0);
        EXPECT_EQ(Window(12, 15), c.inside);
        EXPECT_EQ(Window(20, 15), 0x202020u); // in the region's rectangle, outside its mask
        EXPECT_EQ(Window(28, 28), 0x202020u); // outside the region's rectangle
        FreeAllLayers(L, Target(), 1, 1);
        ASSERT_EQ(FreeClipRegionObject(L, ksidinfo{5, nullptr}, 1), 0);
    }
}

TEST_F(LayerTest, AHalfTransparentLayerMixesOnlyInsideTheClipMask) {
    OpenLayerDisplay();
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(10, 10, 20, 20, 0xFF0000, &layer), 0);
    clipregionarrayinfo *region = LeftHalfRegion(L);
    ASSERT_NE(region, nullptr);
    layer->asset->clipregion = region;
    layer->transparency = 128;
    RefreshDisplayRect(L, 0, 0, 64, 48, 0);
    const uint32_t mixed = Window(12, 15);
    EXPECT_GT((mixed >> 16) & 0xFF, 0x20u);
    EXPECT_LT((mixed >> 16) & 0xFF, 0xFFu);
    EXPECT_EQ(Window(20, 15), 0x202020u);
}

} // namespace
