// Anims through an anim loader plugin (tests/plugins/kspanim.c, written in C): its files open as
// streams and load as memory and disk anims with its frames, delays and palettes; the loader lists
// decide who may read a file ("inbuilt" never calls the plugin, "plugin" never reads a GIF itself).
#include "support/anim_builder.h"
#include "vmlib_fixture.h"

#include "core/attrs.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "gfx/picture/gif.h"
#include "gfx/picture/loader.h"
#include "image/brushlib.h"
#include "media/anims/animlib.h"
#include "media/anims/anims.h"
#include "media/anims/animstream.h"
#include "platform/tempdir.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const uint32_t kColours[] = {0x102030, 0x405060, 0x708090};

class AnimPlugins : public VmLibraryTest {
protected:
    void SetUp() override {
        setenv("KSPTEST_LOG", (dir_ / "trace.log").c_str(), 1);
        OpenWith(InitBrushLibrary);
        SetRuntimeAttr(L, RTATTR_QUIET, 1);
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitAnimLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        SetPluginApiTable(GetPluginApi());
        pluginnodeinfo *node = nullptr;
        ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspanim.ksp").c_str(), 1, &node), 0);
        // Three 4 x 2 frames of one colour each.
        std::string bytes = "KSPA";
        for (uint32_t v : {4u, 2u, 3u}) animtest::PutLE16(bytes, v);
        for (uint32_t c : kColours)
            for (int i = 0; i < 8; i++) animtest::PutLE32(bytes, 0xFF000000u | c);
        kspa_ = dir_ / "clip.kspa";
        TempDir::Write(kspa_, bytes);
        gif_ = dir_ / "two.gif";
        gifwriterinfo *g = nullptr;
        ASSERT_EQ(BeginGifWriter(gif_.c_str(), 2, 2, &g), 0);
        uint32_t palette[256] = {0x000000, 0xFFFFFF};
        for (int k = 0; k < 2; k++) {
            bitmapinfo *pens = CreateChunkyBitmap(2, 2, 1);
            ASSERT_EQ(WriteGifFrame(g, pens, 0, palette, 1, -1, 0, 1), 0);
            DeleteChunkyBitmap(pens);
        }
        ASSERT_EQ(FinishGifWriter(g), 0);
    }
    void TearDown() override {
        Run([](vmstateinfo *S) { FreeAnimLibrary(S); });
        FreeBrushLibrary(L);
        FreePluginLibraries(L);
        FreeLoaderChains();
        SetRuntimeAttr(L, RTATTR_QUIET, 0);
        Close();
        unsetenv("KSPTEST_LOG");
    }
    std::string Trace() { return TempDir::Read(dir_ / "trace.log"); }
    void ClearTrace() { TempDir::Write(dir_ / "trace.log", ""); }
    // Command(id, file [, {loader = list, key = 1}]).
    int Load(const char *command, int id, const std::string &file, const char *list = nullptr,
             const char *key = nullptr) {
        return Call(command, [&](vmstateinfo *S) {
            vm_PushNumber(S, id);
            vm_PushString(S, file.c_str());
            if (!list && !key) return;
            vm_NewTable(S);
            if (list) SetFieldString(S, "loader", list);
            if (key) SetFieldInt(S, key, 1);
        });
    }
    animarrayinfo *Anim(int number) {
        animarrayinfo *a = nullptr;
        return FindAnim(L, ksidinfo{number, nullptr}, &a, 0) == 0 ? a : nullptr;
    }
    TempDir dir_;
    std::string kspa_, gif_;
};

uint32_t RgbAt(bitmapinfo *rgb, int x, int y) {
    auto *bm = static_cast<osbitmapinfo *>(rgb->raster);
    return reinterpret_cast<const uint32_t *>(ksos_BitMapPixels(bm) + size_t(y) * bm->bytesperrow)[x] &
           0xFFFFFF;
}

TEST_F(AnimPlugins, ThePluginsFilesLoadWithTheirFramesAndDelays) {
    ASSERT_EQ(Load("LoadAnim", 1, kspa_), 0);
    animarrayinfo *a = Anim(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->framecount, 3);
    EXPECT_EQ(a->width, 4);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(RgbAt(a->frames[k].rgb, 3, 1), kColours[k]) << k;
        EXPECT_EQ(GetAnimFrameDelay(a, k), uint32_t(10 * (k + 1))) << k;
    }
    // Every frame went back to the plugin, and the file was closed.
    const std::string trace = Trace();
    size_t freed = 0;
    for (size_t at = 0; (at = trace.find("freeframe", at)) != std::string::npos; at++) freed++;
    EXPECT_EQ(freed, 3u) << trace;
    EXPECT_NE(trace.find("closeanim"), std::string::npos) << trace;
    // A disk anim asks the plugin for each frame when it is needed.
    ClearTrace();
    ASSERT_EQ(Load("OpenAnim", 2, kspa_), 0);
    ASSERT_TRUE(Anim(2)->ondisk);
    bitmapset set{};
    ASSERT_EQ(GetAnimFrameBitmaps(L, Anim(2), 2, 0, 0, &set, nullptr, nullptr), 0);
    EXPECT_EQ(RgbAt(set.rgb, 0, 0), kColours[2]);
    DeleteBitmapSet(&set);
    EXPECT_NE(Trace().find("loadframe 2"), std::string::npos) << Trace();
    EXPECT_EQ(Trace().find("loadframe 0"), std::string::npos) << Trace();
    // Palette mode: pens and the plugin's palette.
    ASSERT_EQ(Load("LoadAnim", 3, kspa_, nullptr, "loadpalette"), 0);
    ASSERT_NE(Anim(3)->frames[1].pens, nullptr);
    EXPECT_EQ(Anim(3)->frames[1].depth, 8u);
    EXPECT_EQ(Anim(3)->frames[1].palette[0x60], 0x606060u);
    // The plugin gives no alpha channel.
    EXPECT_EQ(Load("LoadAnim", 4, kspa_, nullptr, "loadalpha"), ERR_NOALPHA);
}

TEST_F(AnimPlugins, LoaderListsDecideWhoReads) {
    const struct {
        const char *what;
        std::string file;
        const char *list;
        int error;
        bool pluginasked;
    } cases[] = {
        {"the plugin's file, any loader", kspa_, nullptr, 0, true},
        {"the plugin's file, plugins only", kspa_, "plugin", 0, true},
        {"the plugin's file, inbuilt only", kspa_, "inbuilt", ERR_OPENANIM2, false},
        {"a GIF, inbuilt only", gif_, "inbuilt", 0, false},
        {"a GIF, plugins only", gif_, "plugin", ERR_OPENANIM2, true},
    };
    int id = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ClearTrace();
        EXPECT_EQ(Load("LoadAnim", id++, c.file, c.list), c.error);
        EXPECT_EQ(Trace().find("openanim") != std::string::npos, c.pluginasked) << Trace();
    }
}

// A vector anim (tests/plugins/kspvanim.c): each frame keeps its picture, whose plugin renders it
// anew when the anim is scaled. The plugin's GetFrame is given the request record that LoadFrame
// takes (loadalpha, mode, the preset pen -1), and every frame handle goes back to the plugin once,
// when the last anim that holds its picture is freed, before the stream closes.
TEST_F(AnimPlugins, AVectorAnimIsRenderedAnewAtEverySize) {
    pluginnodeinfo *node = nullptr;
    ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspvanim.ksp").c_str(), 1, &node), 0);
    const uint32_t colours[] = {0xFF112233, 0xFF445566};
    std::string bytes = "KSPV";
    for (uint32_t v : {8u, 6u, 2u}) animtest::PutLE16(bytes, v);
    for (uint32_t c : colours) animtest::PutLE32(bytes, c);
    const std::string file = dir_ / "discs.kspv";
    TempDir::Write(file, bytes);
    ClearTrace();
    ASSERT_EQ(Load("LoadAnim", 5, file), 0);
    animarrayinfo *a = Anim(5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->vector, 1u);
    ASSERT_EQ(a->framecount, 2);
    EXPECT_NE(Trace().find("getframe 1 8x6 loadalpha 0 mode 0 transparent -1"), std::string::npos) << Trace();
    auto numbers = [&](const char *command, std::vector<double> args) {
        return Call(command, [args](vmstateinfo *S) {
            for (double v : args) vm_PushNumber(S, v);
        });
    };
    // The disc fills the ellipse inscribed in the frame exactly, at any size: opaque inside in the
    // frame's colour, transparent outside.
    auto expectDiscs = [&](animarrayinfo *anim, int32_t w, int32_t h) {
        for (int k = 0; k < 2; k++) {
            SCOPED_TRACE("frame " + std::to_string(k) + " at " + std::to_string(w) + "x" + std::to_string(h));
            const animframeinfo &f = anim->frames[k];
            ASSERT_NE(f.picture, nullptr);
            ASSERT_NE(f.alpha, nullptr);
            ASSERT_EQ(f.rgb->width, uint32_t(w));
            scopedplanelock alpha(f.alpha, 0);
            ASSERT_NE(alpha.pixels, nullptr);
            int wrong = 0;
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++) {
                    const double dx = (x + 0.5 - w / 2.0) / (w / 2.0), dy = (y + 0.5 - h / 2.0) / (h / 2.0);
                    const bool inside = dx * dx + dy * dy <= 1.0;
                    wrong += (alpha.pixels[size_t(y) * alpha.bytesperrow + x] == 255) != inside;
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(RgbAt(f.rgb, w / 2, h / 2), colours[k] & 0xFFFFFF);
        }
    };
    expectDiscs(a, 8, 6);
    ClearTrace();
    ASSERT_EQ(numbers("ScaleAnim", {5, 40, 30}), 0);
    EXPECT_NE(Trace().find("transformframe 0 5 0 0 5 40x30"), std::string::npos) << Trace();
    ASSERT_EQ(a->width, 40);
    expectDiscs(a, 40, 30);
    // A copy shares the pictures: freeing the original gives no frame back yet.
    ASSERT_EQ(numbers("CopyAnim", {5, 6}), 0);
    ClearTrace();
    ASSERT_EQ(numbers("FreeAnim", {5}), 0);
    EXPECT_EQ(Trace().find("freevectorframe"), std::string::npos) << Trace();
    ASSERT_EQ(numbers("ScaleAnim", {6, 12, 12}), 0);
    expectDiscs(Anim(6), 12, 12);
    ClearTrace();
    ASSERT_EQ(numbers("FreeAnim", {6}), 0);
    const std::string trace = Trace();
    for (const char *line : {"freevectorframe 0\n", "freevectorframe 1\n"}) {
        const size_t at = trace.find(line);
        ASSERT_NE(at, std::string::npos) << trace;
        EXPECT_EQ(trace.find(line, at + 1), std::string::npos) << trace;
        EXPECT_LT(at, trace.find("closeanim kspvanim")) << trace;
    }
    // Vector frames have no pens to give.
    EXPECT_NE(Load("LoadAnim", 7, file, nullptr, "loadpalette"), 0);
}

} // namespace
