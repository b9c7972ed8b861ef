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

} // namespace
