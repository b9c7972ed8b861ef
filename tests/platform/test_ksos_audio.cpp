// The audio output's mixer, rendered without a device: levels of every PCM layout, volume and
// panning, clipping, rate conversion, passes and the events of a bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/os/ksos_audio.h"
#include "vm/vm_errcodes.h"

namespace {

// Feeds small hand-made PCM buffers to the mixer's buses and checks the float frames and events
// that come out. The fixture's tests render on their own thread by calling the mixer directly, so
// frame counts can be compared exactly. A bus goes through attach, start, render and detach, and
// the fixture sets up eight buses before each test and drops them afterwards. The last test stands
// apart from the fixture: it opens the output device and changes buses while the device does the
// rendering.
class MixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With the mixer at 48000 Hz, a source of the same rate yields one output frame per source
        // frame, which the exact counts below rely on.
        ksos_SetMixerRate(48000);
        ASSERT_EQ(ksos_SetAudioBusCount(8), 0);
    }
    // Runs before the fixture's members are destroyed, so the buses are gone before the bytes they
    // were given.
    void TearDown() override { ASSERT_EQ(ksos_SetAudioBusCount(0), 0); }

    // Attaches and starts data on bus 0 (one pass unless told); the fixture keeps the data.
    void Play(std::vector<uint8_t> bytes, uint32_t bits, uint32_t channels, uint32_t flags, uint32_t rate,
              uint32_t volume, uint32_t panning, uint32_t passes = 1, uint32_t bus = 0) {
        // Each bus has its own storage so that several can play together. Assigning here releases
        // the bus's earlier bytes, so detach a bus before playing on it again.
        std::vector<uint8_t> &data = kept_[bus] = std::move(bytes);
        // A frame holds one sample per channel: 2400 bytes of 16-bit stereo make 2400 / (2 * 2) =
        // 600 frames. The count is passed twice below, because the last pass is as long as the
        // others.
        const uint32_t frames = static_cast<uint32_t>(data.size() / (bits / 8 * channels));
        const ksos_audiosource source{data.data(), frames, bits, channels, flags, rate, passes, frames};
        ASSERT_EQ(ksos_AttachChannelStream(bus, &source, volume, panning), 0);
        ksos_StartChannel(bus);
    }

    std::vector<uint8_t> kept_[8];

    // The output is interleaved stereo: frame f has its left sample at 2 * f and its right one at
    // 2 * f + 1.
    static std::vector<float> Render(uint32_t frames) {
        std::vector<float> out(size_t(frames) * 2);
        ksos_MixerRender(out.data(), frames);
        return out;
    }

    // Drains the bus's queue, so a second call returns only what was reported in between.
    static std::vector<ksos_audioevent> Events(uint32_t bus = 0) {
        std::vector<ksos_audioevent> events;
        ksos_audioevent e;
        while (ksos_NextChannelEvent(bus, &e)) events.push_back(e);
        return events;
    }
};

std::vector<uint8_t> Repeat(std::vector<uint8_t> frame, size_t count) {
    std::vector<uint8_t> data;
    for (size_t i = 0; i < count; i++) data.insert(data.end(), frame.begin(), frame.end());
    return data;
}

TEST_F(MixerTest, LevelsOfEveryLayoutVolumeAndPanning) {
    struct Case {
        const char *what;
        std::vector<uint8_t> frame;
        uint32_t bits, channels, flags, volume, panning;
        float left, right;
    };
    // The mono sample 0x4000 is 16384 / 32768 = 0.5. In the middle each side gets 0.5 * sqrt(1/2)
    // = 0.35355, which keeps the total power equal to that of one side at 0.5.
    const float centre = 0.35355339f;
    // Unsigned 8-bit samples are centred on 128: 192 gives (192 - 128) / 128 = 0.5, and 0 gives
    // -1. Volume is not linear: 8 of 64 halves the level instead of dividing it by eight. Centred
    // stereo keeps its full level, unlike centred mono.
    const Case cases[] = {
        {"16-bit mono, centre", {0x00, 0x40}, 16, 1, KSOS_PCM_SIGNED, 64, 128, centre, centre},
        {"16-bit mono, left", {0x00, 0x40}, 16, 1, KSOS_PCM_SIGNED, 64, 0, 0.5f, 0.0f},
        {"16-bit mono, right", {0x00, 0x40}, 16, 1, KSOS_PCM_SIGNED, 64, 255, 0.0f, 0.5f},
        {"volume 8 halves", {0x00, 0x40}, 16, 1, KSOS_PCM_SIGNED, 8, 128, centre / 2, centre / 2},
        {"volume 0 silences", {0x00, 0x40}, 16, 1, KSOS_PCM_SIGNED, 0, 128, 0.0f, 0.0f},
        {"unsigned 8-bit 192", {192}, 8, 1, 0, 64, 0, 0.5f, 0.0f},
        {"signed 8-bit 64", {64}, 8, 1, KSOS_PCM_SIGNED, 64, 0, 0.5f, 0.0f},
        {"big-endian 40 00", {0x40, 0x00}, 16, 1, KSOS_PCM_SIGNED | KSOS_PCM_BIGENDIAN, 64, 0, 0.5f, 0.0f},
        {"stereo, centre", {0x00, 0x40, 0x00, 0xC0}, 16, 2, KSOS_PCM_SIGNED, 64, 128, 0.5f, -0.5f},
        {"stereo, left keeps the left", {0x00, 0x40, 0x00, 0xC0}, 16, 2, KSOS_PCM_SIGNED, 64, 0, 0.5f, 0.0f},
        {"unsigned 8-bit stereo", {255, 0}, 8, 2, 0, 64, 128, 127 / 128.0f, -1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Play(Repeat(c.frame, 2000), c.bits, c.channels, c.flags, 48000, c.volume, c.panning);
        const std::vector<float> out = Render(1000);
        // The first and last frames must both have the final level, so a fade-in would fail. The
        // source has 2000 frames and cannot run out within the 1000 rendered.
        for (uint32_t f : {0u, 999u}) {
            EXPECT_NEAR(out[2 * f], c.left, 1e-6);
            EXPECT_NEAR(out[2 * f + 1], c.right, 1e-6);
        }
        // The next case replaces the bytes kept for bus 0, so the bus must let go of them first.
        ksos_DetachChannelByIndex(0);
    }
}

TEST_F(MixerTest, ThreeFullScaleBusesClipAtOne) {
    // Left is 0x7FFF and right is 0x8000, so three buses add up to almost 3 and exactly -3 before
    // clipping.
    const std::vector<uint8_t> data = Repeat({0xFF, 0x7F, 0x00, 0x80}, 600);
    for (uint32_t bus = 0; bus < 3; bus++) Play(data, 16, 2, KSOS_PCM_SIGNED, 48000, 64, 128, 1, bus);
    // Stays below the 600 source frames, so all three buses still sound in the last frame checked.
    const std::vector<float> out = Render(512);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], -1.0f);
    EXPECT_FLOAT_EQ(out[2 * 511], 1.0f);
}

TEST_F(MixerTest, VolumeAndPanningChangeWhilePlaying) {
    Play(Repeat({0x00, 0x40}, 4000), 16, 1, KSOS_PCM_SIGNED, 48000, 64, 128);
    // Moves the bus into its data, so the changes below meet a sound that is already running.
    Render(100);
    // The arguments after the bus are pitch, volume and panning; -1 leaves a value as it is.
    ksos_SetChannelVolumePan(0, -1, 8, -1);
    std::vector<float> out = Render(10);
    EXPECT_NEAR(out[0], 0.35355339f / 2, 1e-6);
    ksos_SetChannelVolumePan(0, -1, -1, 0);
    out = Render(10);
    // Volume 8 is still in force from the previous call: 0.5 halved, now wholly on the left, is
    // 0.25.
    EXPECT_NEAR(out[0], 0.25f, 1e-6);
    EXPECT_EQ(out[1], 0.0f);
    ksos_SetChannelVolumePan(0, 30000, 64, 255); // a pitch: nothing changes now
    out = Render(10);
    // Had volume 64 and panning 255 been taken over, the left side would be silent here.
    EXPECT_NEAR(out[0], 0.25f, 1e-6);
}

// A sine of one second at 22050 Hz through the converter: its length and frequency at the
// mixer's rate, at the sample's pitch and at twice that.
TEST_F(MixerTest, ConvertedSineKeepsLengthAndFrequency) {
    std::vector<uint8_t> data(22050 * 2);
    for (int i = 0; i < 22050; i++) {
        // A peak of 16000 out of 32768 stays clear of clipping, which would distort the sine.
        const auto v = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * 1000 * i / 22050.0)));
        data[2 * i] = static_cast<uint8_t>(v & 0xFF);
        data[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    struct Case {
        uint32_t pitch;
        double frames, hz;
    };
    // Played at 44100, the 22050 frames last half a second: 22050 / 44100 * 48000 = 24000 output
    // frames, with the 1000 Hz tone raised to 2000.
    for (const Case &c : {Case{22050, 48000, 1000}, Case{44100, 24000, 2000}}) {
        SCOPED_TRACE(c.pitch);
        // Panning 0 puts the whole mono signal on the left, so only that side is collected.
        Play(data, 16, 1, KSOS_PCM_SIGNED, c.pitch, 64, 0);
        std::vector<float> left;
        // The bound of 200 * 512 = 102400 frames is over twice the longest case, so a bus that
        // never ends fails the test instead of hanging it.
        for (int block = 0; block < 200 && !ksos_ChannelEnded(0); block++) {
            const std::vector<float> out = Render(512);
            for (size_t f = 0; f < 512; f++) left.push_back(out[2 * f]);
        }
        ASSERT_TRUE(ksos_ChannelEnded(0));
        // The sound may end inside a block, so the silent tail is cut off before measuring. A sine
        // also passes near zero at its end, which the tolerance of 8 frames absorbs.
        size_t last = left.size();
        while (last > 0 && std::fabs(left[last - 1]) < 1e-4f) last--;
        EXPECT_NEAR(static_cast<double>(last), c.frames, 8);
        // The strongest frequency near the expected one, in quarter hertz.
        double best = 0, bestPower = -1;
        // Correlates the output with a cosine and a sine of each candidate frequency. The sum of
        // both squares does not depend on phase, so a delay in the converter does not shift the
        // result.
        for (double f = c.hz - 20; f <= c.hz + 20; f += 0.25) {
            double re = 0, im = 0;
            for (size_t i = 0; i < last; i++) {
                re += left[i] * std::cos(2 * M_PI * f * i / 48000);
                im += left[i] * std::sin(2 * M_PI * f * i / 48000);
            }
            if (re * re + im * im > bestPower) {
                bestPower = re * re + im * im;
                best = f;
            }
        }
        EXPECT_NEAR(best, c.hz, 2);
        ksos_DetachChannelByIndex(0);
    }
}

TEST_F(MixerTest, PassesPlayWholeAndReportEachStartAndTheEnd) {
    struct Case {
        uint32_t frames, passes, lastframes, render;
        uint32_t played, starts;
        size_t events;
    };
    // The last pass may be shorter: 4800 + 4800 + 2400 = 12000 frames. Events are one start per
    // pass plus the end, but 100 passes leave only 16: 15 starts and the end.
    const Case cases[] = {
        {4800, 3, 4800, 16384, 14400, 3, 4},
        {4800, 3, 2400, 16384, 12000, 3, 4},
        {40, 8, 40, 512, 320, 8, 9},        // eight passes inside one buffer
        {40, 100, 40, 4096, 4000, 100, 16}, // the ring overflows: starts drop, the end stays
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.passes);
        const std::vector<uint8_t> data = Repeat({0x00, 0x40}, c.frames);
        // Attached directly because Play would make the last pass as long as the others.
        const ksos_audiosource source{data.data(),     c.frames, 16,       1,
                                      KSOS_PCM_SIGNED, 48000,    c.passes, c.lastframes};
        ASSERT_EQ(ksos_AttachChannelStream(0, &source, 64, 0), 0);
        ksos_StartChannel(0);
        const std::vector<float> out = Render(c.render);
        // Every source sample is 0.5, so the first zero marks the end; a gap between passes would
        // cut the count short.
        uint32_t played = 0;
        while (played < c.render && out[2 * played] != 0.0f) played++;
        EXPECT_EQ(played, c.played);
        EXPECT_TRUE(ksos_ChannelEnded(0));
        const std::vector<ksos_audioevent> events = Events();
        ASSERT_EQ(events.size(), c.events);
        // Starts must be numbered from 1 without holes, so on overflow the earliest ones are those
        // kept.
        for (size_t i = 0; i + 1 < events.size(); i++) {
            EXPECT_EQ(events[i].kind, KSOS_AUDIOEVENT_START);
            EXPECT_EQ(events[i].pass, i + 1);
        }
        EXPECT_EQ(events.back().kind, KSOS_AUDIOEVENT_END);
        // The end carries the number of the last pass, 100 in the overflow case, although that
        // pass's own start was dropped.
        EXPECT_EQ(events.back().pass, c.starts);
        ksos_DetachChannelByIndex(0);
    }
}

TEST_F(MixerTest, ArmedAndDetachedBusesAreSilent) {
    const std::vector<uint8_t> data = Repeat({0x00, 0x40}, 1000);
    // A pass count of 0 repeats the data until the bus is detached.
    const ksos_audiosource source{data.data(), 1000, 16, 1, KSOS_PCM_SIGNED, 48000, 0, 1000};
    ASSERT_EQ(ksos_AttachChannelStream(2, &source, 64, 0), 0);
    // Attaching only arms the bus; it sounds once it is started.
    EXPECT_EQ(Render(64)[0], 0.0f);
    ksos_StartChannel(2);
    EXPECT_EQ(Render(64)[0], 0.5f);
    ksos_DetachChannelByIndex(2);
    EXPECT_EQ(Render(64)[0], 0.0f);
    // Ended means played to the end, so a bus detached midway does not count.
    EXPECT_FALSE(ksos_ChannelEnded(2));
}

TEST_F(MixerTest, SourcesNoConverterTakesAreRefused) {
    const std::vector<uint8_t> data(64);
    struct Case {
        uint32_t bits, channels, rate, bus;
        int error;
    };
    // Rates from 1 up to 384000 are the ones to probe at the edges: 0 and 384001 fail. Bus 8 is
    // one past the fixture's eight and gives a different error from a bad format.
    const Case cases[] = {
        {16, 1, 384001, 0, ERR_AUDIOCONVERTER}, {16, 1, 0, 0, ERR_AUDIOCONVERTER},
        {24, 1, 48000, 0, ERR_AUDIOCONVERTER},  {16, 3, 48000, 0, ERR_AUDIOCONVERTER},
        {16, 1, 48000, 8, ERR_RENDERCALLBACK},  {16, 1, 384000, 0, 0},
    };
    for (const Case &c : cases) {
        const ksos_audiosource source{data.data(), 8, c.bits, c.channels, KSOS_PCM_SIGNED, c.rate, 1, 8};
        EXPECT_EQ(ksos_AttachChannelStream(c.bus, &source, 64, 128), c.error) << c.rate << " " << c.bits;
        // Also reached after a refused attach, even for bus 8, so detaching must cope with a bus
        // that holds nothing.
        ksos_DetachChannelByIndex(c.bus);
    }
}

} // namespace

namespace {

// The output device on SDL's driver of the test run (dummy when none is named: real time, silent):
// buses attached, changed, detached and ended while the device's thread renders them. Built with
// ThreadSanitizer too (KS_TSAN), this shows the two threads share only what they should.
TEST(AudioDevice, BusesChangeWhileTheDeviceRenders) {
    ASSERT_EQ(ksos_SetAudioBusCount(4), 0);
    ASSERT_EQ(ksos_OpenAudioGraph(1), 0);
    ASSERT_TRUE(ksos_AudioGraphOpen());
    std::vector<uint8_t> data(2400 * 2);
    // Sets only the high byte of each little-endian sample, giving a ramp from 0 to 63 * 256 that
    // repeats every 64 frames.
    for (size_t i = 0; i < data.size(); i += 2) data[i + 1] = uint8_t(i / 2 % 64);
    const ksos_audiosource converted{data.data(), 2400, 16, 1, KSOS_PCM_SIGNED, 22050, 2, 2400};
    // The rate is read after the device is opened, so this source matches the mixer, while the
    // 22050 Hz one goes through conversion.
    const ksos_audiosource direct{data.data(), 2400, 16, 1, KSOS_PCM_SIGNED, ksos_GetMixerRate(), 0, 2400};
    // Repeating the round attaches the same buses again after they have been detached under a
    // running device.
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(ksos_AttachChannelStream(0, &converted, 64, 128), 0);
        ASSERT_EQ(ksos_AttachChannelStream(1, &direct, 40, 0), 0);
        ASSERT_EQ(ksos_AttachChannelStream(2, &converted, 20, 255), 0);
        for (uint32_t bus = 0; bus < 3; bus++) ksos_StartChannel(bus);
        for (int v = 0; v <= 64; v += 8) ksos_SetChannelVolumePan(1, -1, v, 255 - v);
        // Bus 2 is detached while its sound may still be playing, unlike bus 0, which is left to
        // finish.
        ksos_DetachChannelByIndex(2);
        // Bus 0 plays its two passes to the end; bus 1 loops until it is detached.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ksos_ChannelEnded(0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(ksos_ChannelEnded(0));
        std::vector<uint32_t> kinds;
        ksos_audioevent e;
        while (ksos_NextChannelEvent(0, &e)) kinds.push_back(e.kind * 10 + e.pass);
        // Each event is packed as kind * 10 + pass: 11 and 12 are the starts of passes 1 and 2,
        // and 22 is the end after pass 2.
        EXPECT_EQ(kinds, (std::vector<uint32_t>{11, 12, 22}));
        EXPECT_FALSE(ksos_ChannelEnded(1));
        ksos_DetachChannelByIndex(1);
        ksos_DetachChannelByIndex(0);
    }
    ksos_StopAudioGraph();
    // A paused device: a detach does not wait for a render call that will not come.
    ASSERT_EQ(ksos_AttachChannelStream(3, &direct, 64, 128), 0);
    ksos_StartChannel(3);
    ksos_DetachChannelByIndex(3);
    // The device is closed before the bus count drops to 0, so the buses outlast it.
    ksos_DisposeAudioGraph();
    EXPECT_FALSE(ksos_AudioGraphOpen());
    ASSERT_EQ(ksos_SetAudioBusCount(0), 0);
}

} // namespace
