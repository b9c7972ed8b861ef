// Twenty layers with alpha on a 640x480 window of a private X server: after moves, hides and a
// restack the screen shows exactly what a recomposition of the same list from scratch gives. The
// screen is saved as layers_xvfb.png next to the test binaries.
#include "layers_on_x.h"

#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480;

class LayersOnX : public LayersOnXTest<LayerTest> {
protected:
    // A 64x64 layer of the colour whose alpha falls from 255 at the left to 40 at the right, with a
    // transparent hole in the middle.
    ksLayer *AddSprite(int32_t x, int32_t y, uint32_t color) {
        bitmapset image = Solid(64, 64, color, 0);
        uint8_t *bits = nullptr;
        uint32_t bpr = 0;
        const uintptr_t lock = LockPlanePixels(image.alpha, &bits, &bpr, 1);
        for (int py = 0; py < 64; py++)
            for (int px = 0; px < 64; px++) {
                const bool hole = px >= 24 && px < 40 && py >= 24 && py < 40;
                bits[size_t(py) * bpr + size_t(px)] = hole ? 0 : uint8_t(255 - px * 215 / 63);
            }
        UnlockPlanePixels(lock);
        newlayerinfo r{};
        r.type = KS_TYPE_BRUSH;
        r.x = r.imagex = x, r.y = r.imagey = y;
        r.width = r.height = 64;
        r.bitmaps = image;
        r.insertpos = -1;
        r.key = -1;
        ksLayer *layer = nullptr;
        if (CreateLayerItem(L, &r, &layer) != 0) return nullptr;
        RedrawLayer(L, layer, 1); // as the drawing routine paints a new top layer
        return layer;
    }
};

TEST_F(LayersOnX, TheWindowShowsWhatARecompositionGives) {
    if (!sdl) GTEST_SKIP() << "no X server";
    OpenLayerWindow(kWidth, kHeight, 0x203040);
    std::vector<ksLayer *> layers;
    for (int i = 0; i < 20; i++) {
        const uint32_t color =
            (uint32_t(40 + i * 10) << 16) | (uint32_t(200 - i * 8) << 8) | uint32_t(60 + i * 9);
        ksLayer *layer =
            AddSprite(20 + (i % 5) * 110 + (i / 5) * 12, 20 + (i / 5) * 100 + (i % 5) * 6, color);
        ASSERT_NE(layer, nullptr) << i;
        layers.push_back(layer);
    }
    // Moves by offsets, hides, and a restack: the bottom layer goes to the top.
    for (int i : {1, 6, 11, 16})
        ASSERT_EQ(ShowHideLayer(L, layers[size_t(i)], KS_USELAYERPOSITION + 37, KS_USELAYERPOSITION + 23, 0),
                  0);
    for (int i : {3, 9, 14})
        ASSERT_EQ(ShowHideLayer(L, layers[size_t(i)], KS_USELAYERPOSITION, KS_USELAYERPOSITION, 1), 0);
    ksLayer *bottom = layers[0];
    ksos_RemoveNode(&bottom->node);
    ksos_AddListTail(&d->bgpic->layers, &bottom->node);
    RedrawLayer(L, bottom, 0);
    EXPECT_EQ(GetLayerIndex(bottom), 20);
    ASSERT_EQ(ShowHideLayer(L, layers[9], 200, 300, 0), 0); // shown again somewhere else

    ExpectScreenShowsRecomposition("layers_xvfb.png");
}

} // namespace
