// A display (layers off unless asked) with the brush, sprite and moveobject libraries on top of the
// layer fixture, a fake clock for frame pacing and frame changes, and a log of the rectangles the
// sprite code refreshes.
#pragma once

#include "../display/layers/layer_fixture.h"
#include "display/framepacing.h"
#include "display/sprites/movelib.h"
#include "display/sprites/spritelib.h"
#include "display/sprites/sprites.h"
#include "gfx/asyncdraw.h"
#include "image/brush.h"
#include "image/brushlib.h"

#include <vector>

// The refreshed rectangles since the last clear. Main thread only.
inline std::vector<ksrect> g_spriteRefreshes;
// The fake clock in microseconds; the pacing's sleep advances it. Main thread only.
inline int64_t g_fakeMicros = 1000000;

class SpriteTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitBrushLibrary(S) != 0 || InitSpriteLibrary(S) != 0 ||
                          InitMoveObjectLibrary(S) != 0)
                          vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        static const frameclockinfo clock{[]() { return g_fakeMicros; },
                                          [](int64_t us) { g_fakeMicros += us; }};
        SetFrameClock(&clock);
        SetMoveClock([]() { return g_fakeMicros / 1000; });
        SetSpriteRefreshObserver([](int32_t x, int32_t y, int32_t w, int32_t h) {
            g_spriteRefreshes.push_back(ksrect{x, y, w, h});
        });
        g_spriteRefreshes.clear();
    }
    void TearDown() override {
        SetSpriteRefreshObserver(nullptr);
        SetMoveClock(nullptr);
        SetFrameClock(nullptr);
        FreeSpriteLibrary(L);
        FreeBrushLibrary(L);
        LayerTest::TearDown();
    }

    // Display 1 with layers off (or on), opened and current.
    void OpenSpriteDisplay(int32_t width = 200, int32_t height = 150, bool layers = false, bool open = true) {
        std::vector<tagvalue> tags{{"width", double(width)}, {"height", double(height)}, {"color", 0x000040}};
        if (layers) tags.push_back({"layers", 1});
        ASSERT_EQ(Create(1, tags), 0);
        if (open) {
            ASSERT_EQ(WithId("OpenDisplay", 1), 0);
        }
        d = Display(1);
        ASSERT_NE(d, nullptr);
        if (!open) SetCurrentDisplay(d);
    }
    // A brush of one colour, or of columns of colours `w / colours.size()` pixels wide each.
    int MakeBrush(int id, int w, int h, const std::vector<uint32_t> &colours) {
        if (int err = Call("CreateBrush", [&](vmstateinfo *S) {
                vm_PushNumber(S, id);
                vm_PushNumber(S, w);
                vm_PushNumber(S, h);
                vm_PushNumber(S, colours[0]);
            }))
            return err;
        bitmapinfo *rgb = nullptr;
        ksidinfo bid{id, nullptr};
        if (!GetBrushInfo(L, &bid, &rgb, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr))
            return ERR_INTERNAL;
        const int n = int(colours.size()), cw = w / n;
        for (int i = 0; i < n; i++) FillRGBRect(rgb, i * cw, 0, cw, h, 0xFF000000u | colours[size_t(i)]);
        return 0;
    }
    int Command(const char *name, const std::vector<double> &args) {
        return Call(name, [&](vmstateinfo *S) {
            for (double a : args) vm_PushNumber(S, a);
        });
    }
    static spritearrayinfo *Sprite(int id) {
        spritearrayinfo *s = nullptr;
        return FindSprite(ksidinfo{id, nullptr}, &s, FINDSPRITE_PENDING) == 0 ? s : nullptr;
    }
    shownspriteinfo *Node(int id) {
        shownspriteinfo *n = nullptr;
        int32_t position = 0;
        return FindShownSprite(ksidinfo{id, nullptr}, &n, &position) == 0 ? n : nullptr;
    }
    // The ids of the shown nodes, first to last ("v" for a video node).
    std::string Order() {
        std::string text;
        for (auto *n = static_cast<shownspriteinfo *>(d->bgpic->shownsprites); n; n = n->next)
            text += n->sprite ? std::to_string(n->id.number) : std::string("v");
        return text;
    }
    // What the window shows.
    uint32_t Shown(int x, int y) { return Pixel(d->windowbitmap, x, y); }
    // The asynchronous drawing object whose handle the last call returned.
    asyncdrawarrayinfo *AsyncResult() {
        ksidinfo id{};
        if (results < 1) return nullptr;
        Run([&](vmstateinfo *S) { id = CheckObjectId(S, 1); });
        asyncdrawarrayinfo *o = nullptr;
        return FindAsyncDraw(id, &o) == 0 ? o : nullptr;
    }
};
