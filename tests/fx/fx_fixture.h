// The transition tests' machine: the display, bgpic, graphics, brush, layers and transitionfx
// libraries on SDL's dummy video driver, a fixed 320x240 pair of pictures (flat colours, nothing
// symmetric), the frame observer that captures the window's picture after chosen frames, and the
// golden frames of tests/fixtures/fx/ (written once with KS_FX_WRITE_GOLDEN=1, then compared exactly).
#pragma once

#include "display/layers/layers.h"
#include "display/layers/layerslib.h"
#include "draw/drawlibs_fixture.h"
#include "fx/fxrequest.h"
#include "fx/transitionfxlib.h"
#include "gfx/asyncdraw.h"
#include "gfx/fills.h"
#include "image/brush.h"
#include "support/test_files.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace fxtest {

constexpr int32_t kWidth = 320, kHeight = 240;

// One captured frame: 0xRRGGBB words.
using frame = std::vector<uint32_t>;

// The frames captured by the observer: frame number -> picture.
inline std::map<int32_t, frame> &Captured() {
    static std::map<int32_t, frame> frames;
    return frames;
}
// Which frames the observer keeps (empty: the golden picks), and the last frame count it saw.
inline std::vector<int32_t> &Wanted() {
    static std::vector<int32_t> wanted;
    return wanted;
}
inline int32_t &SeenFrameCount() {
    static int32_t count = 0;
    return count;
}

// A byte of a plane (alpha, pens, mask bytes); 0xEE when it cannot be read.
inline uint8_t PlaneAt(bitmapinfo *plane, int32_t x, int32_t y) {
    uint8_t *pixels = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(plane, &pixels, &bpr, 0);
    const uint8_t v = lock ? pixels[size_t(y) * bpr + size_t(x)] : 0xEE;
    if (lock) UnlockPlanePixels(lock);
    return v;
}

inline frame ReadWindow(bitmapinfo *b) {
    frame out;
    bitmaplockinfo lock{};
    if (!b || !LockBitmapPixels(b, LOCKF_READONLY, &lock)) return out;
    out.reserve(size_t(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; y++)
        for (int32_t x = 0; x < kWidth; x++)
            out.push_back(reinterpret_cast<const uint32_t *>(lock.pixels)[size_t(y) * lock.rowlength + x] &
                          0xFFFFFF);
    UnlockBitmapPixels(&lock);
    return out;
}

// The request as the last frame saw it.
inline transitionfxinfo &LastRequest() {
    static transitionfxinfo last{};
    return last;
}
// How many frames the observer saw.
inline int32_t &FramesSeen() {
    static int32_t n = 0;
    return n;
}

inline void Observe(transitionfxinfo *ctx) {
    SeenFrameCount() = ctx->framecount;
    LastRequest() = *ctx;
    FramesSeen()++;
    // Without a wish: the first, middle and second-to-last frames, and the last.
    const int32_t count = ctx->framecount;
    const std::vector<int32_t> picks = {1, std::max(1, count / 2), std::max(1, count - 1), count};
    const std::vector<int32_t> &w = Wanted().empty() ? picks : Wanted();
    bool keep = false;
    for (int32_t n : w) keep = keep || n == ctx->frame;
    if (keep && ctx->display) Captured()[ctx->frame] = ReadWindow(ctx->display->windowbitmap);
}

// The old picture: a dark blue field with a red block at the top left and a white bar at the bottom.
inline uint32_t OldPixel(int32_t x, int32_t y) {
    if (x >= 20 && x < 120 && y >= 16 && y < 80) return 0xD02020;
    if (y >= 200 && y < 216 && x >= 40) return 0xF0F0F0;
    return 0x102060;
}
// The new picture: a green field with a yellow block at the bottom right and a violet column.
inline uint32_t NewPixel(int32_t x, int32_t y) {
    if (x >= 210 && x < 300 && y >= 150 && y < 228) return 0xF0D020;
    if (x >= 60 && x < 76 && y < 180) return 0x8030C0;
    return 0x20A040;
}

inline bitmapinfo *Picture(uint32_t (*pixel)(int32_t, int32_t)) {
    bitmapinfo *b = CreateRGBBitmap(kWidth, kHeight, 0, nullptr);
    bitmaplockinfo lock{};
    if (!b || !LockBitmapPixels(b, 0, &lock)) return b;
    for (int32_t y = 0; y < kHeight; y++)
        for (int32_t x = 0; x < kWidth; x++)
            reinterpret_cast<uint32_t *>(lock.pixels)[size_t(y) * lock.rowlength + x] =
                0xFF000000u | pixel(x, y);
    UnlockBitmapPixels(&lock);
    return b;
}

inline frame Expected(uint32_t (*pixel)(int32_t, int32_t)) {
    frame out;
    for (int32_t y = 0; y < kHeight; y++)
        for (int32_t x = 0; x < kWidth; x++) out.push_back(pixel(x, y));
    return out;
}

inline std::string GoldenPath(const std::string &name) { return testfiles::Fixture("fx/" + name + ".png"); }

inline bool WritePng(const frame &f, const std::string &path) {
    std::vector<uint8_t> bytes;
    for (uint32_t p : f) bytes.insert(bytes.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth, image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    const bool ok = png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

inline frame ReadPng(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    frame out;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGB;
    if (image.width != uint32_t(kWidth) || image.height != uint32_t(kHeight)) {
        png_image_free(&image);
        return out;
    }
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return out;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3)
        out.push_back(uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
    return out;
}

inline bool WritingGoldens() {
    const char *v = std::getenv("KS_FX_WRITE_GOLDEN");
    return v && *v && std::string(v) != "0";
}

inline size_t Differences(const frame &a, const frame &b) {
    if (a.size() != b.size()) return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
    return n;
}

// A captured frame against its stored golden PNG: written in the generator mode, else compared
// exactly. `name` is the file's name without its folder and ending.
inline void ExpectGolden(const frame &got, const std::string &name) {
    ASSERT_EQ(got.size(), size_t(kWidth) * kHeight) << name;
    if (WritingGoldens()) {
        ASSERT_TRUE(WritePng(got, GoldenPath(name))) << name;
        return;
    }
    const frame want = ReadPng(GoldenPath(name));
    ASSERT_FALSE(want.empty()) << "missing golden " << name;
    EXPECT_EQ(Differences(got, want), 0u) << name;
}

} // namespace fxtest

class FxTest : public DrawLibrariesTest {
protected:
    void SetUp() override {
        DrawLibrariesTest::SetUp();
        ASSERT_EQ(StartLayerEngine(), 0);
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitLayersLibrary(S) != 0 || InitTransitionFxLibrary(S) != 0)
                          vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        SetFxFrameObserver(fxtest::Observe);
        fxtest::Captured().clear();
        fxtest::Wanted().clear();
        fxtest::LastRequest() = transitionfxinfo{};
        fxtest::FramesSeen() = 0;
    }
    void TearDown() override {
        SetFxFrameObserver(nullptr);
        SetFxPieceObserver(nullptr);
        Run([](vmstateinfo *S) { FreeLayersLibrary(S); });
        DrawLibrariesTest::TearDown();
        StopLayerEngine();
    }

    // Display 1 of 320x240 showing the old picture (BGPic 2), layers on or off, opened and current;
    // BGPic 3 holds the new picture and brush 1 is the new picture too.
    // `extra` adds options of the display (its scaling).
    void OpenScene(bool layers, const std::vector<tagvalue> &extra = {}) {
        MakeBGPic(2, fxtest::OldPixel);
        MakeBGPic(3, fxtest::NewPixel);
        std::vector<tagvalue> options = {{"width", double(fxtest::kWidth)},
                                         {"height", double(fxtest::kHeight)},
                                         {"bgpic", 2},
                                         {"layers", layers ? 1.0 : 0.0}};
        options.insert(options.end(), extra.begin(), extra.end());
        ASSERT_EQ(Create(1, options), 0);
        ASSERT_EQ(WithId("OpenDisplay", 1), 0);
        d = Display(1);
        ASSERT_NE(d, nullptr);
        SetCurrentDisplay(d);
        MakeBrush(1, fxtest::Picture(fxtest::NewPixel), nullptr);
        // Frames are not paced: the tests wait on nothing but the transition's own end.
        ASSERT_EQ(Call("DisableVWait"), 0);
    }
    static void MakeBGPic(int id, uint32_t (*pixel)(int32_t, int32_t)) {
        newbgpicinfo r{};
        r.width = r.rowlength = fxtest::kWidth;
        r.height = fxtest::kHeight;
        r.rgb = fxtest::Picture(pixel);
        r.transparentpen = KS_NOPEN;
        r.depth = 24;
        ksidinfo bid{id, nullptr};
        bgpicarrayinfo *out = nullptr;
        ASSERT_EQ(NewBGPicRecord(&bid, &r, &out), 0);
    }
    // A brush of the bitmaps (taken over), with an optional alpha plane.
    static void MakeBrush(int id, bitmapinfo *rgb, bitmapinfo *alpha) {
        brusharrayinfo parts{};
        parts.rgb = rgb, parts.alpha = alpha;
        parts.width = int32_t(rgb->width), parts.height = int32_t(rgb->height);
        parts.depth = alpha ? 32 : 24;
        parts.transparent = KS_NOPEN;
        ksidinfo bid{id, nullptr};
        ASSERT_EQ(AddBrushNode(&bid, 0, &parts, nullptr), 0);
    }
    // Runs a command with number arguments and, when given, a last table of number fields.
    int Fx(const char *command, const std::vector<double> &args, const std::vector<tagvalue> &options = {}) {
        return Call(command, [&](vmstateinfo *S) {
            for (double a : args) vm_PushNumber(S, a);
            if (!options.empty()) PushTags(S, options);
        });
    }
    fxtest::frame Window() { return fxtest::ReadWindow(d->windowbitmap); }
    // The async-draw handle an async transition command returned, and the script's commands on it.
    asyncdrawarrayinfo *AsyncHandle() {
        return results >= 1 ? static_cast<asyncdrawarrayinfo *>(vm_ToUserdata(L, 1)) : nullptr;
    }
    int StepDraw(asyncdrawarrayinfo *h) {
        return Call("AsyncDrawFrame", [h](vmstateinfo *S) { vm_PushLightUserdata(S, h); });
    }
    int CancelDraw(asyncdrawarrayinfo *h) {
        return Call("CancelAsyncDraw", [h](vmstateinfo *S) { vm_PushLightUserdata(S, h); });
    }
    static void Seed() {
        srand(12345);
        srand48(12345);
    }

    displayarrayinfo *d = nullptr;
};
