// A streamed channel over a file adapter whose reads are held (tests/plugins/kspslowfile.c, like a
// slow network file): while the feeder waits for its read the output plays short silences, the
// channel never stops, and once the read comes through the stream goes on where it was, every
// frame of the file played once and in order.
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "media/sound/streamchannel.h"
#include "platform/os/ksos_audio.h"
#include "platform/tempdir.h"
#include "stream_render.h"
#include "wave_builder.h"

#include "../../vmlib_fixture.h"

#include <dlfcn.h>

#include <chrono>
#include <thread>

namespace {

constexpr uint32_t kRate = 48000;

int InitNothing(vmstateinfo *) { return 0; }

class SlowFileStream : public VmLibraryTest {
protected:
    void SetUp() override {
        OpenWith(InitNothing);
        SetPluginApiTable(GetPluginApi());
        const std::string path = std::string(KS_TEST_PLUGIN_DIR) + "/kspslowfile.ksp";
        pluginnodeinfo *node = nullptr;
        ASSERT_EQ(LoadPluginFile(path.c_str(), 1, &node), 0);
        library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library_, nullptr);
        hold_ = reinterpret_cast<void (*)(int)>(dlsym(library_, "KspSlowHold"));
        waiting_ = reinterpret_cast<int (*)()>(dlsym(library_, "KspSlowWaiting"));
        ASSERT_TRUE(hold_ && waiting_);
        ASSERT_EQ(ksos_SetAudioBusCount(1), 0);
        ksos_SetMixerRate(kRate);
    }
    void TearDown() override {
        if (hold_) hold_(0);
        ksos_SetAudioBusCount(0);
        if (library_) dlclose(library_);
        FreePluginLibraries(L);
        FreeLoaderChains();
        Close();
    }

    TempDir dir_;
    void *library_ = nullptr;
    void (*hold_)(int) = nullptr;
    int (*waiting_)() = nullptr;
};

std::vector<float> RenderNow(uint32_t frames) {
    std::vector<float> out(size_t(frames) * 2);
    ksos_MixerRender(out.data(), frames);
    return out;
}

TEST_F(SlowFileStream, AHeldReadGivesSilenceThenTheStreamGoesOn) {
    // 3.5 s of stereo whose values are never 0, so that silence is told apart from the file.
    const uint32_t frames = kRate * 7 / 2;
    std::vector<int16_t> values(size_t(frames) * 2);
    for (size_t i = 0; i < values.size(); i++) values[i] = int16_t(1 + i % 30000);
    const std::string path = dir_ / "slow.wav";
    TempDir::Write(path, wavetest::Wave(2, kRate, 16, wavetest::Samples16(values)));
    const std::string name = "kspslow:" + path;
    soundstreaminfo *s = nullptr;
    ASSERT_EQ(OpenSoundStream(name.c_str(), nullptr, nullptr, &s, nullptr), 0);
    EXPECT_EQ(s->kind, uint32_t(STREAM_WAVE));
    EXPECT_EQ(s->totalframes, frames);
    EXPECT_EQ(s->format, PCM_S16STEREO);
    channelstreaminfo *channel = nullptr;
    ASSERT_EQ(StartChannelStream(s, 0, 1, 64, 128, &channel), 0);

    // Both blocks read ahead, then every read is held: two seconds play, and the third block is
    // late.
    std::vector<float> out;
    streamtest::Render(channel, 4800, &out);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!IsChannelStreamFed(channel) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(IsChannelStreamFed(channel));
    hold_(1);
    const std::vector<float> before = RenderNow(2 * kRate - 4800);
    out.insert(out.end(), before.begin(), before.end());
    while (waiting_() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(waiting_(), 1) << "the feeder waits in its read";
    const std::vector<float> gap = RenderNow(kRate / 4);
    EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](float v) { return v == 0.0f; })) << "a silence";
    EXPECT_EQ(ksos_ChannelEnded(0), 0) << "the channel plays on";

    // Released: the rest of the file, then the end.
    hold_(0);
    streamtest::Render(channel, frames - 2 * kRate + 4800, &out);
    const std::vector<int16_t> got = streamtest::As16(out);
    ASSERT_GE(got.size(), values.size());
    EXPECT_TRUE(std::equal(values.begin(), values.end(), got.begin())) << "every frame once, in order";
    EXPECT_TRUE(std::all_of(got.begin() + values.size(), got.end(), [](int16_t v) { return v == 0; }));
    EXPECT_EQ(ksos_ChannelEnded(0), 1);
    StopChannelStream(channel, 0, nullptr);
    CloseSoundStream(s);
}

} // namespace
