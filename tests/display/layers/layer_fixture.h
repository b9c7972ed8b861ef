// A display with layers on (display 1, its own BGPic current) and the layer engine started, with
// helpers that make layers from generated bitmaps.
#pragma once

#include "../bgpic_fixture.h"
#include "display/layers/layers.h"
#include "display/layers/layerslib.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"

#include <string>

class LayerTest : public BGPicTest {
protected:
    void SetUp() override {
        BGPicTest::SetUp();
        ASSERT_EQ(StartLayerEngine(), 0);
    }
    void TearDown() override {
        BGPicTest::TearDown();
        StopLayerEngine();
    }
    // Display 1 of the given size with layers on, opened and current.
    void OpenLayerDisplay(int32_t width = 64, int32_t height = 48, uint32_t color = 0x202020) {
        ASSERT_EQ(Create(1, {{"width", double(width)},
                             {"height", double(height)},
                             {"color", double(color)},
                             {"layers", 1}}),
                  0);
        ASSERT_EQ(WithId("OpenDisplay", 1), 0);
        d = Display(1);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->layers, 1u);
    }
    bgpicarrayinfo *Target() { return CurrentDrawTarget(); }

    // An opaque RGB image of one colour, optionally with an alpha plane of one value.
    static bitmapset Solid(int32_t w, int32_t h, uint32_t color, int alpha = -1) {
        bitmapset s{};
        s.rgb = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
        FillRGBRect(s.rgb, 0, 0, w, h, 0xFF000000u | color);
        if (alpha >= 0) {
            s.alpha = CreateAlphaBitmap(uint32_t(w), uint32_t(h), 0, nullptr, 0);
            FillPlaneRect(s.alpha, 0, 0, w, h, uint8_t(alpha));
        }
        return s;
    }
    // A layer of a w x h image at x, y: 0 or the creation's error.
    int Add(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color, ksLayer **out = nullptr,
            int32_t insertpos = -1, const char *name = nullptr, uint32_t flags = 0, int alpha = -1,
            const ksidinfo *source = nullptr, int32_t type = KS_TYPE_BRUSH,
            const drawtransforminfo *transform = nullptr) {
        newlayerinfo r{};
        r.type = type;
        r.source = source;
        r.x = r.imagex = x, r.y = r.imagey = y;
        r.width = w, r.height = h;
        r.transform = transform;
        r.name = name;
        r.bitmaps = Solid(w, h, color, alpha);
        r.insertpos = insertpos;
        r.flags = flags;
        r.key = -1;
        ksLayer *layer = nullptr;
        const int error = CreateLayerItem(L, &r, &layer);
        // A plain layer appended on top is painted by its drawing routine, as the drawing commands do.
        if (!error && insertpos == -1 && !(flags & (LAYERF_QUIET | LAYERF_HIDDEN))) RedrawLayer(L, layer, 1);
        if (out) *out = layer;
        return error;
    }
    uint32_t Window(int x, int y) { return Pixel(d->windowbitmap, x, y); }

    displayarrayinfo *d = nullptr;
};
