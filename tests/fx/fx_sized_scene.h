// Scenes of any size for the renderer tests of the masked and scaling effects: a display of w x h
// showing the old picture (BGPic 2), BGPic 3 and brush 1 holding the new one, both made from pixel
// functions of the position, and the window read back at that size.
#pragma once

#include "fx/fx_fixture.h"

#include <functional>

namespace fxscene {

using pixelfunc = std::function<uint32_t(int32_t, int32_t)>;

// A pattern in which every pixel differs from its neighbours in both directions.
inline uint32_t Ramp(int32_t x, int32_t y) {
    return uint32_t(x * 0x020305 + y * 0x050201 + 0x102030) & 0xFFFFFF;
}
inline uint32_t Flat(int32_t, int32_t) { return 0x1840A0; }

inline bitmapinfo *Picture(int32_t w, int32_t h, const pixelfunc &pixel) {
    bitmapinfo *b = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
    bitmaplockinfo lock{};
    if (!b || !LockBitmapPixels(b, 0, &lock)) return b;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            reinterpret_cast<uint32_t *>(lock.pixels)[size_t(y) * lock.rowlength + x] =
                0xFF000000u | pixel(x, y);
    UnlockBitmapPixels(&lock);
    return b;
}

inline fxtest::frame Read(bitmapinfo *b, int32_t w, int32_t h) {
    fxtest::frame out;
    bitmaplockinfo lock{};
    if (!b || !LockBitmapPixels(b, LOCKF_READONLY, &lock)) return out;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            out.push_back(reinterpret_cast<const uint32_t *>(lock.pixels)[size_t(y) * lock.rowlength + x] &
                          0xFFFFFF);
    UnlockBitmapPixels(&lock);
    return out;
}

inline fxtest::frame Expected(int32_t w, int32_t h, const pixelfunc &pixel) {
    fxtest::frame out;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) out.push_back(pixel(x, y));
    return out;
}

// The frames the observer keeps, at the scene's size.
inline std::map<int32_t, fxtest::frame> &Frames() {
    static std::map<int32_t, fxtest::frame> frames;
    return frames;
}
inline std::vector<int32_t> &Keep() {
    static std::vector<int32_t> keep;
    return keep;
}
inline int32_t &SceneWidth() {
    static int32_t w = 0;
    return w;
}
inline int32_t &SceneHeight() {
    static int32_t h = 0;
    return h;
}
inline void Observe(transitionfxinfo *ctx) {
    fxtest::SeenFrameCount() = ctx->framecount;
    fxtest::LastRequest() = *ctx;
    fxtest::FramesSeen()++;
    const bool all = Keep().empty();
    bool keep = all;
    for (int32_t n : Keep()) keep = keep || n == ctx->frame || (n < 0 && ctx->frame == ctx->framecount);
    if (keep && ctx->display)
        Frames()[ctx->frame] = Read(ctx->display->windowbitmap, SceneWidth(), SceneHeight());
}

} // namespace fxscene

class FxSizedTest : public FxTest {
protected:
    void SetUp() override {
        FxTest::SetUp();
        SetFxFrameObserver(fxscene::Observe);
        fxscene::Frames().clear();
        fxscene::Keep().clear();
    }

    // The display shows `old` at w x h; BGPic 3 and brush 1 are `fresh`.
    void OpenSized(int32_t w, int32_t h, bool layers, const fxscene::pixelfunc &old,
                   const fxscene::pixelfunc &fresh) {
        fxscene::SceneWidth() = w, fxscene::SceneHeight() = h;
        MakeSizedBGPic(2, w, h, old);
        MakeSizedBGPic(3, w, h, fresh);
        ASSERT_EQ(
            Create(
                1,
                {{"width", double(w)}, {"height", double(h)}, {"bgpic", 2}, {"layers", layers ? 1.0 : 0.0}}),
            0);
        ASSERT_EQ(WithId("OpenDisplay", 1), 0);
        d = Display(1);
        ASSERT_NE(d, nullptr);
        SetCurrentDisplay(d);
        MakeBrush(1, fxscene::Picture(w, h, fresh), nullptr);
        ASSERT_EQ(Call("DisableVWait"), 0);
    }
    static void MakeSizedBGPic(int id, int32_t w, int32_t h, const fxscene::pixelfunc &pixel) {
        newbgpicinfo r{};
        r.width = r.rowlength = w;
        r.height = h;
        r.rgb = fxscene::Picture(w, h, pixel);
        r.transparentpen = KS_NOPEN;
        r.depth = 24;
        ksidinfo bid{id, nullptr};
        bgpicarrayinfo *out = nullptr;
        ASSERT_EQ(NewBGPicRecord(&bid, &r, &out), 0);
    }
    fxtest::frame SizedWindow() {
        return fxscene::Read(d->windowbitmap, fxscene::SceneWidth(), fxscene::SceneHeight());
    }
    // The effect on brush 1 at (0, 0), or on BGPic 3 for the background effects.
    int ShowBrush(int32_t effect, int32_t speed, int32_t parameter = -1) {
        return Fx("DisplayBrushFX", {1, 0, 0, double(effect), double(speed), double(parameter)});
    }
    int ShowPicture(int32_t effect, int32_t speed, int32_t parameter = -1) {
        return Fx("DisplayTransitionFX", {3, double(effect), double(speed), double(parameter)});
    }

    // One row of a table of steps and frame counts: the effect runs on a fresh scene of w x h to
    // its end, with the step it stored (-1: not looked at), a frame count in lowest..highest, as
    // many frames drawn as counted, and the new picture whole at the end.
    struct countrow {
        const char *what;
        int32_t effect, w, h, speed;
        int32_t step, lowest, highest;
        bool picture; // a background effect, through DisplayTransitionFX
    };
    void ExpectCounts(const countrow &r) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        OpenSized(r.w, r.h, false, fxscene::Flat, fxscene::Ramp);
        fxscene::Keep() = {-1};
        ASSERT_EQ(r.picture ? ShowPicture(r.effect, r.speed) : ShowBrush(r.effect, r.speed), 0);
        if (r.step >= 0) {
            EXPECT_EQ(fxtest::LastRequest().speed, r.step);
        }
        EXPECT_GE(fxtest::SeenFrameCount(), r.lowest);
        EXPECT_LE(fxtest::SeenFrameCount(), r.highest);
        EXPECT_EQ(fxtest::FramesSeen(), fxtest::SeenFrameCount());
        EXPECT_EQ(fxtest::Differences(SizedWindow(), fxscene::Expected(r.w, r.h, fxscene::Ramp)), 0u)
            << "the last frame shows the new picture whole";
    }
};
