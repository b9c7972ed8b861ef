// Video decoder plugins (tests/plugins/kspvideo.c, written in C) in the loader list: a plugin's file
// opens through it with its size, frame count and format name, grabs and playback give its pictures
// (32-bit words or 4:2:0 planes), seeks reach it as milliseconds or, for a plugin that seeks by
// bytes, as byte offsets, and sizes no bitmap takes are refused.
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "gfx/picture/loader.h"
#include "media/sound/channels.h"
#include "media/video/videoplayer.h"
#include "platform/tempdir.h"
#include "vm/vm_errcodes.h"
#include "vmlib_fixture.h"

#include "video_corpus.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

class VideoPlugins : public VmLibraryTest {
protected:
    void SetUp() override {
        setenv("KSPTEST_LOG", (dir_ / "trace.log").c_str(), 1);
        OpenWith([](vmstateinfo *) { return 0; });
        SetPluginApiTable(GetPluginApi());
        pluginnodeinfo *node = nullptr;
        ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspvideo.ksp").c_str(), 1, &node), 0);
    }
    void TearDown() override {
        CloseAudioOutput();
        FreePluginLibraries(L);
        FreeLoaderChains();
        Close();
        unsetenv("KSPTEST_LOG");
    }
    // A clip of the plugin's format.
    std::string Clip(const char *name, uint32_t width, uint32_t height, uint32_t frames, uint32_t fps,
                     uint32_t flags) {
        std::string bytes = "KSPW";
        for (uint32_t v : {width, height, frames, fps, flags}) {
            bytes.push_back(char(v & 0xFF));
            bytes.push_back(char(v >> 8));
        }
        const std::string path = dir_ / name;
        TempDir::Write(path, bytes);
        return path;
    }
    std::string Trace() { return TempDir::Read(dir_ / "trace.log"); }
    TempDir dir_;
};

// The colour of frame k as the player delivers it.
uint32_t Expected(uint32_t flags, uint32_t k) {
    if (flags & 1) {
        const uint32_t grey = uint32_t((10.0 * k) * 255.0 / 219.0 + 0.5);
        return 0xFF000000u | grey << 16 | grey << 8 | grey;
    }
    return 0xFF000000u | (20 * k) << 16 | (255 - 20 * k) << 8 | 128;
}

bool Near(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1) return false;
    return true;
}

struct counter {
    std::atomic<int> delivered{0}, ended{0};
    std::atomic<uint32_t> last{0};
    static void Deliver(void *record, videoplayerinfo *, const uint32_t *pixels, int32_t, int32_t, int32_t,
                        int32_t, int32_t, int) {
        auto *c = static_cast<counter *>(record);
        c->last = pixels[0];
        c->delivered++;
    }
    static void Ended(void *record, videoplayerinfo *) { static_cast<counter *>(record)->ended++; }
};

TEST_F(VideoPlugins, ThePluginsClipsOpenGrabPlayAndSeek) {
    const struct {
        const char *what;
        uint32_t flags;
        const char *seek; // the trace of a seek to 400 ms
    } cases[] = {
        {"32-bit pictures", 0, "seek 400 0"},
        {"planes", 1, "seek 400 0"},
        {"32-bit pictures, a soundtrack, seeks by bytes", 2 | 4, "seek 800 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Clip("clip.kspw", 16, 8, 6, 5, c.flags);
        videoplayerinfo *player = nullptr;
        videoopeninfo info{};
        uint32_t kind = 9;
        ASSERT_EQ(OpenVideoPlayer(file.c_str(), nullptr, nullptr, &player, &info, &kind), 0);
        EXPECT_EQ(kind, uint32_t{VIDEOLOADER_PLUGIN});
        EXPECT_STREQ(GetVideoLoaderName(player), "kspvideo");
        EXPECT_STREQ(GetVideoFormatName(player), "KSP test video");
        EXPECT_EQ(GetVideoFrameCount(player), 6u);
        EXPECT_EQ(info.width, 16u);
        EXPECT_EQ(info.duration, 1200u);
        EXPECT_EQ(info.audiochannels, c.flags & 2 ? 1u : 0u);
        EXPECT_NE(Trace().find("openvideo filesize -2"), std::string::npos);
        // Frame 3 (from 0) by number, then the frame at 400 ms by time.
        const uint32_t *pixels = nullptr;
        int32_t w = 0, h = 0, stride = 0;
        ASSERT_EQ(GrabVideoFrame(player, 3, 0, 1, &pixels, &w, &h, &stride), 0);
        ASSERT_EQ(w, 16);
        EXPECT_TRUE(Near(pixels[size_t(h - 1) * stride + w - 1], Expected(c.flags, 3)))
            << std::hex << pixels[size_t(h - 1) * stride + w - 1];
        // Without keeping the position: the next playback starts from the beginning.
        ASSERT_EQ(GrabVideoFrame(player, 400, 1, 0, &pixels, &w, &h, &stride), 0);
        EXPECT_NE(Trace().find(c.seek), std::string::npos) << Trace();
        EXPECT_TRUE(Near(pixels[0], Expected(c.flags, 2))) << std::hex << pixels[0];
        // Playback from the start shows every picture and ends once.
        counter seen;
        const videotargetinfo target{counter::Deliver, counter::Ended, &seen};
        ASSERT_EQ(StartVideoPlayer(player, target, 0, 0, 16, 8, 64, -1, ksidinfo{1, nullptr}), 0);
        ASSERT_TRUE(videotest::WaitFor([&] { return seen.ended.load() == 1; }, 30));
        EXPECT_EQ(seen.delivered.load(), 6);
        EXPECT_TRUE(Near(seen.last, Expected(c.flags, 5))) << std::hex << seen.last;
        StopVideoPlayer(player);
        CloseVideoPlayer(player);
    }
    // Sizes that no bitmap takes are the plugin's no more than anybody's.
    videoplayerinfo *player = nullptr;
    videoopeninfo info{};
    uint32_t kind = 0;
    const std::string huge = Clip("huge.kspw", 60000, 60000, 1, 5, 0);
    EXPECT_EQ(OpenVideoPlayer(huge.c_str(), "plugin", nullptr, &player, &info, &kind), ERR_LOADVIDEO);
    EXPECT_EQ(player, nullptr);
    // "inbuilt" never asks the plugin.
    const std::string file = Clip("clip.kspw", 16, 8, 6, 5, 0);
    EXPECT_EQ(OpenVideoPlayer(file.c_str(), "inbuilt", nullptr, &player, &info, &kind), ERR_LOADVIDEO);
}

} // namespace
