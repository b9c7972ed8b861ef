// Sound plugins behind the sound streams (tests/plugins/kspsine.c, a sine of 1000 Hz): a stream of
// known length loads as a sample and streams on a channel; an open-ended one has no duration,
// cannot be loaded as a sample, and streams on until it is stopped. A music's other subsong opens
// the stream again at it.
#include "core/attrquery.h"
#include "core/attrs.h"
#include "core/objecttypes.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "media/sound/soundlib.h"
#include "media/sound/soundstream.h"
#include "platform/os/ksos_audio.h"
#include "platform/tempdir.h"
#include "sound_commands.h"
#include "stream_render.h"
#include "wave_builder.h"

#include "../../core/attribute_command.h"
#include "../../vmlib_fixture.h"

#include <cmath>

namespace {

int InitNothing(vmstateinfo *) { return 0; }

class SoundPlugin : public VmLibraryTest {
protected:
    void SetUp() override {
        OpenWith(InitNothing);
        SetPluginApiTable(GetPluginApi());
        pluginnodeinfo *node = nullptr;
        ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspsine.ksp").c_str(), 1, &node), 0);
        ASSERT_EQ(ksos_SetAudioBusCount(1), 0);
        ksos_SetMixerRate(48000);
    }
    void TearDown() override {
        ksos_SetAudioBusCount(0);
        FreePluginLibraries(L);
        FreeLoaderChains();
        Close();
    }
    // A file the plugin takes: rate, frames (0: open-ended), channels.
    std::string Sine(uint32_t rate, uint32_t frames, uint32_t channels) {
        std::string file = "SINE";
        for (uint32_t v : {rate, frames, channels}) wavetest::Put32(file, v);
        const std::string path = dir_ / "tone.sine";
        TempDir::Write(path, file);
        return path;
    }
    static int16_t Expected(uint32_t frame, uint32_t rate) {
        return int16_t(std::lround(10000 * std::sin(2 * 3.14159265358979323846 * 1000.0 * frame / rate)));
    }

    TempDir dir_;
};

TEST_F(SoundPlugin, AStreamOfKnownLengthLoadsAndStreams) {
    const std::string path = Sine(48000, 24000, 2);
    soundstreaminfo *s = nullptr;
    plugindescinfo *loader = nullptr;
    ASSERT_EQ(OpenSoundStream(path.c_str(), nullptr, nullptr, &s, &loader), 0);
    EXPECT_EQ(s->kind, uint32_t(STREAM_PLUGIN));
    EXPECT_NE(loader, nullptr);
    EXPECT_STREQ(GetSoundFormatName(s), "Sine");
    EXPECT_EQ(GetSoundStreamDuration(s), 500);
    EXPECT_EQ(s->format, PCM_S16STEREO);
    // Twice through the channel, the second pass after a seek to the start.
    channelstreaminfo *channel = nullptr;
    ASSERT_EQ(StartChannelStream(s, 0, 2, 64, 128, &channel), 0);
    std::vector<float> out;
    streamtest::Render(channel, 48000 + 4800, &out);
    const std::vector<int16_t> got = streamtest::As16(out);
    for (uint32_t i = 0; i < 48000; i++) ASSERT_EQ(got[2 * i], Expected(i % 24000, 48000)) << i;
    EXPECT_EQ(got.back(), 0);
    EXPECT_EQ(ksos_ChannelEnded(0), 1);
    StopChannelStream(channel, 0, nullptr);
    CloseSoundStream(s);

    pcmbufferinfo *pcm = nullptr;
    ASSERT_EQ(LoadSoundStreamPcm(path.c_str(), "plugin", nullptr, &pcm, nullptr, nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(pcm->frames, 24000u);
    const auto *values = reinterpret_cast<const int16_t *>(pcm->data);
    for (uint32_t i = 0; i < 24000; i++) ASSERT_EQ(values[2 * i + 1], Expected(i, 48000)) << i;
    FreePcmBuffer(pcm);
    // Without plugins in the list the file is nobody's.
    EXPECT_EQ(LoadSoundStreamPcm(path.c_str(), "inbuilt", nullptr, &pcm, nullptr, nullptr, nullptr, nullptr),
              ERR_OPENSOUND2);
}

TEST_F(SoundPlugin, AnOpenEndedStreamHasNoLength) {
    const std::string path = Sine(48000, 0, 1);
    soundstreaminfo *s = nullptr;
    ASSERT_EQ(OpenSoundStream(path.c_str(), nullptr, nullptr, &s, nullptr), 0);
    EXPECT_EQ(GetSoundStreamDuration(s), -1);
    EXPECT_EQ(IsSampleFile(path.c_str(), nullptr, nullptr), 0);
    pcmbufferinfo *pcm = nullptr;
    EXPECT_EQ(LoadSoundStreamPcm(path.c_str(), nullptr, nullptr, &pcm, nullptr, nullptr, nullptr, nullptr),
              ERR_STREAMASSAMPLE);
    channelstreaminfo *channel = nullptr;
    ASSERT_EQ(StartChannelStream(s, 0, 1, 64, 0, &channel), 0);
    std::vector<float> out;
    streamtest::Render(channel, 48000 * 5 / 2, &out);
    EXPECT_EQ(ksos_ChannelEnded(0), 0);
    // A mono source panned hard left: the left side is the sine at full gain.
    for (uint32_t i = 0; i < 48000 * 5 / 2; i++)
        ASSERT_EQ(int16_t(out[2 * i] * 32768.0f), Expected(i, 48000)) << i;
    StopChannelStream(channel, 0, nullptr);
    CloseSoundStream(s);
}

} // namespace

namespace {

// The sound library over the plugin: a music's subsongs.
class SoundPluginMusic : public SoundCommandTest {
protected:
    void SetUp() override {
        OpenSound();
        pluginnodeinfo *node = nullptr;
        ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspsine.ksp").c_str(), 1, &node), 0);
    }
    void TearDown() override { CloseSound(); }
    double Attribute(int attribute) {
        EXPECT_EQ(Command("GetAttribute", {KS_TYPE_MUSIC, 1, double(attribute)}), 0);
        return Result();
    }
    TempDir dir_;
};

TEST_F(SoundPluginMusic, AnotherSubsongOpensTheStreamAgainAtIt) {
    std::string file = "SINE";
    for (uint32_t v : {48000u, 24000u, 1u}) wavetest::Put32(file, v);
    TempDir::Write(dir_ / "tone.sine", file);
    ASSERT_EQ(Load(1, dir_ / "tone.sine", "OpenMusic"), 0);
    EXPECT_EQ(Attribute(ATTRNUMSUBSONGS), 3);
    EXPECT_EQ(Attribute(ATTRDURATION), 500);
    // Subsong index i of the plugin lasts (i + 1) x 0.5 s.
    struct Step {
        double subsong;
        int error;
        double duration, current;
    };
    const Step steps[] = {{3, 0, 1500, 3},
                          {3, 0, 1500, 3},
                          {2, 0, 1000, 2},
                          {4, ERR_WRONGUSAGE, 1000, 2},
                          {0, ERR_WRONGUSAGE, 1000, 2},
                          {1, 0, 500, 1}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.subsong);
        EXPECT_EQ(Command("PlaySubsong", {s.subsong, 1}), s.error);
        EXPECT_EQ(Attribute(ATTRDURATION), s.duration);
        EXPECT_EQ(Attribute(ATTRCURSUBSONG), s.current);
        Attribute(ATTRPLAYING);
        EXPECT_TRUE(vm_ToBoolean(L, 1));
    }
}

} // namespace
