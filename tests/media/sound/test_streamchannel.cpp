// Streamed channels through the platform's mixer (ksos_MixerRender, no device): WAVE files stream
// in one-second blocks bit-identical to the file, short ones from one block without a feeder,
// passes follow each other without a gap, a pause goes on where it stopped, and the end of the
// stream ends the bus.
#include "media/sound/streamchannel.h"

#include "platform/os/ksos_audio.h"
#include "platform/tempdir.h"
#include "stream_render.h"
#include "wave_builder.h"

#include <gtest/gtest.h>

namespace {

using namespace wavetest;
using streamtest::As16;
using streamtest::Render;

constexpr uint32_t kRate = 48000;

class StreamChannel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ksos_SetAudioBusCount(2), 0);
        ksos_SetMixerRate(kRate);
    }
    void TearDown() override { ksos_SetAudioBusCount(0); }

    // A stereo 16-bit file of frames frames whose values all differ from their neighbours.
    std::vector<int16_t> MakeFile(const std::string &path, uint32_t frames) {
        std::vector<int16_t> values(size_t(frames) * 2);
        for (size_t i = 0; i < values.size(); i++) values[i] = int16_t(uint16_t(i * 7919 + 13));
        TempDir::Write(path, Wave(2, kRate, 16, Samples16(values)));
        return values;
    }
    soundstreaminfo *Open(const std::string &path) {
        soundstreaminfo *s = nullptr;
        EXPECT_EQ(OpenSoundStream(path.c_str(), nullptr, nullptr, &s, nullptr), 0);
        return s;
    }

    TempDir dir_;
};

TEST_F(StreamChannel, PlaysTheFileBitIdenticalWithPasses) {
    struct Case {
        const char *what;
        uint32_t frames, passes;
        bool single;
    };
    const Case cases[] = {
        {"3.5 s in 1-s blocks", kRate * 7 / 2, 1, false},
        {"0.5 s from one block", kRate / 2, 1, true},
        {"1.5 s twice without a gap", kRate * 3 / 2, 2, false},
        {"0.5 s three times", kRate / 2, 3, false},
        {"exactly two blocks", kRate * 2, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_ / "stream.wav";
        const std::vector<int16_t> values = MakeFile(path, c.frames);
        soundstreaminfo *s = Open(path);
        ASSERT_NE(s, nullptr);
        channelstreaminfo *channel = nullptr;
        ASSERT_EQ(StartChannelStream(s, 1, c.passes, 64, 128, &channel), 0);
        EXPECT_EQ(IsChannelStreamSingleBlock(channel), c.single);
        std::vector<float> out;
        const uint32_t total = c.frames * c.passes;
        Render(channel, total + 4800, &out);
        const std::vector<int16_t> got = As16(out);
        for (uint32_t pass = 0; pass < c.passes; pass++)
            ASSERT_TRUE(std::equal(values.begin(), values.end(), got.begin() + size_t(pass) * values.size()))
                << "pass " << pass;
        // Then silence, and the bus has ended.
        EXPECT_TRUE(
            std::all_of(got.begin() + size_t(total) * 2, got.end(), [](int16_t v) { return v == 0; }));
        EXPECT_EQ(ksos_ChannelEnded(1), 1);
        StopChannelStream(channel, 0, nullptr);
        CloseSoundStream(s);
    }
}

TEST_F(StreamChannel, APauseGoesOnWhereItStopped) {
    const std::string path = dir_ / "pause.wav";
    const std::vector<int16_t> values = MakeFile(path, kRate * 5 / 2);
    soundstreaminfo *s = Open(path);
    ASSERT_NE(s, nullptr);
    channelstreaminfo *channel = nullptr;
    ASSERT_EQ(StartChannelStream(s, 0, 1, 64, 128, &channel), 0);
    std::vector<float> out;
    Render(channel, kRate * 6 / 5, &out);
    uint32_t position = 0;
    StopChannelStream(channel, 1, &position);
    EXPECT_EQ(position, kRate * 6 / 5);
    ASSERT_EQ(StartChannelStream(s, 0, 1, 64, 128, &channel), 0);
    Render(channel, kRate * 13 / 10, &out);
    EXPECT_EQ(As16(out), values);
    // A stop (not a pause) starts again from the beginning.
    StopChannelStream(channel, 0, &position);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(s->position, 0u);
    CloseSoundStream(s);
}

TEST_F(StreamChannel, AStopWhileTheFeederRunsEndsIt) {
    const std::string path = dir_ / "long.wav";
    MakeFile(path, kRate * 4);
    soundstreaminfo *s = Open(path);
    ASSERT_NE(s, nullptr);
    for (int round = 0; round < 3; round++) {
        channelstreaminfo *channel = nullptr;
        ASSERT_EQ(StartChannelStream(s, 1, 0, 64, 128, &channel), 0);
        std::vector<float> out;
        Render(channel, kRate / 3 * uint32_t(round), &out);
        StopChannelStream(channel, 0, nullptr);
        EXPECT_EQ(ksos_ChannelEnded(1), 0);
    }
    CloseSoundStream(s);
}

} // namespace
