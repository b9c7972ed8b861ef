// Audio adapter plugins (tests/plugins/kspaudio.c): the plugin becomes the output while it
// initialises, and its threads pull every channel through the fill callback into a raw file per
// channel. Samples (with their passes, and 16-bit big-endian data made native), modules (equal to
// the replayer's own rendering) and streams (ending on their last block) reach the adapter as the
// sound commands play them; attribute changes reach it only when something changed.
#include "media/sound/soundlib.h"

#include "core/attrquery.h"
#include "core/attrs.h"
#include "core/objecttypes.h"
#include "core/plugins/pluginadapters.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "iff_builder.h"
#include "media/sound/audioadapter.h"
#include "media/sound/channels.h"
#include "media/sound/videosound.h"
#include "media/video/videoplayer.h"
#include "module_fixture.h"
#include "platform/os/ksos.h"
#include "platform/tempdir.h"
#include "sound_commands.h"
#include "video_soundtrack.h"
#include "wave_builder.h"

#include "../../core/attribute_command.h"
#include "../video/video_corpus.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace {

class AudioAdapter : public SoundCommandTest {
protected:
    // env: the plugin's settings (KSPAUDIO_ names without the prefix) for this test.
    void Start(const std::vector<std::pair<std::string, std::string>> &env) {
        log_ = dir_ / "calls.log";
        setenv("KSPTEST_LOG", log_.c_str(), 1);
        setenv("KSPAUDIO_DIR", dir_.path().c_str(), 1);
        for (const auto &e : env) setenv(("KSPAUDIO_" + e.first).c_str(), e.second.c_str(), 1);
        set_ = env;
        OpenSound();
        pluginnodeinfo *node = nullptr;
        SetAdapterPhase(1);
        const int err = LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspaudio.ksp").c_str(), 1, &node);
        SetAdapterPhase(0);
        ASSERT_EQ(err, 0);
        plugin_ = node && node->handle ? node->handle->descriptor : nullptr;
    }
    void TearDown() override {
        if (L) CloseSound();
        for (const char *name : {"KSPTEST_LOG", "KSPAUDIO_DIR"}) unsetenv(name);
        for (const auto &e : set_) unsetenv(("KSPAUDIO_" + e.first).c_str());
    }

    std::string Log() {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits (with a deadline) until the call log has a line that matches pattern after the line
    // matched before; its groups.
    std::smatch AwaitLine(const std::string &pattern, int seconds = 20) {
        const std::regex re(pattern + " kspaudio");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::smatch m;
        for (;;) {
            ServiceAudioChannels();
            text_ = Log();
            if (std::regex_search(text_.cbegin() + std::min(seen_, text_.size()), text_.cend(), m, re)) {
                seen_ = size_t(m[0].second - text_.cbegin());
                return m;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no line " << pattern << " in\n" << text_;
                return m;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::string Raw(const std::string &channel) {
        std::ifstream in(dir_ / ("channel" + channel + ".raw"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits until a channel's raw file has at least bytes bytes.
    std::string AwaitRaw(const std::string &channel, size_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string raw;
        while ((raw = Raw(channel)).size() < bytes && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return raw;
    }

    // A music's ATTRPOSITION in ms.
    double MusicPosition(double id) {
        EXPECT_EQ(Command("GetAttribute", {KS_TYPE_MUSIC, id, ATTRPOSITION}), 0);
        return Result();
    }
    std::string Write(const char *name, const std::string &bytes) {
        const std::string path = dir_ / name;
        TempDir::Write(path, bytes);
        return path;
    }

    TempDir dir_;
    std::string log_, text_;
    size_t seen_ = 0;
    std::vector<std::pair<std::string, std::string>> set_;
    plugindescinfo *plugin_ = nullptr;
};

// Signed 16-bit values of a ramp that wraps, as little-endian bytes and as values.
std::vector<int16_t> Ramp(size_t count, int step) {
    std::vector<int16_t> v(count);
    for (size_t i = 0; i < count; i++) v[i] = int16_t(int32_t(i) * step);
    return v;
}

std::string Native(const std::vector<int16_t> &values) {
    return std::string(reinterpret_cast<const char *>(values.data()), values.size() * 2);
}

TEST_F(AudioAdapter, InstallationChecks) {
    Start({});
    ASSERT_NE(plugin_, nullptr);
    EXPECT_NE(Log().find("setaudioadapter 0 kspaudio"), std::string::npos);
    EXPECT_EQ(GetAudioAdapter(), plugin_);
    EXPECT_EQ(plugin_->audiobuffersize, 2048u);
    EXPECT_EQ(plugin_->audiochannels, 8u);
    plugindescinfo other = *plugin_;
    plugindescinfo plain{};
    const plugintaginfo buffer[] = {{1, 0, 512}, {0, 0, 0}};
    const plugintaginfo none[] = {{2, 0, 0}, {0, 0, 0}};
    struct Case {
        const char *what;
        plugindescinfo *plugin;
        uint32_t flags;
        const plugintaginfo *tags;
        int phase;
        int error;
    };
    const Case cases[] = {
        {"after start-up", &other, 0, nullptr, 0, ERR_SETADAPTER},
        {"without the capability", &plain, 0, nullptr, 1, ERR_WRONGUSAGE},
        {"the current one updates its buffer size", plugin_, 2, buffer, 0, 0},
        {"another with no channels", &other, 0, none, 1, ERR_SETADAPTER},
    };
    for (const Case &c : cases) {
        SetAdapterPhase(c.phase);
        EXPECT_EQ(SetAudioAdapter(c.plugin, c.flags, c.tags, 8), c.error) << c.what;
        SetAdapterPhase(0);
        EXPECT_EQ(GetAudioAdapter(), plugin_) << c.what;
    }
    EXPECT_EQ(plugin_->audiobuffersize, 512u);
    EXPECT_EQ(plugin_->audiochannels, 8u);
    // A locked adapter stays.
    plugin_->audioflags = 1;
    SetAdapterPhase(1);
    EXPECT_EQ(SetAudioAdapter(&other, 0, nullptr, 8), ERR_SETADAPTER);
    SetAdapterPhase(0);
    plugin_->audioflags = 0;
}

TEST_F(AudioAdapter, NoChannelsLeavesThePlatformMixer) {
    Start({{"CHANNELS", "0"}});
    EXPECT_NE(Log().find("setaudioadapter 1518 kspaudio"), std::string::npos);
    EXPECT_EQ(GetAudioAdapter(), nullptr);
    const std::string wave = Write("tone.wav", wavetest::Wave(1, 8000, 16, Native(Ramp(800, 7))));
    ASSERT_EQ(Load(1, wave), 0);
    ASSERT_EQ(Command("PlaySample", {1}), 0);
    EXPECT_EQ(Log().find("openaudio"), std::string::npos);
}

TEST_F(AudioAdapter, SamplesArriveAsTheirDataWithTheirPasses) {
    Start({{"SPEED", "0"}, {"CHANNELS", "4"}});
    const std::vector<int16_t> ramp = Ramp(8000, 5);
    const std::string wave = Write("tone.wav", wavetest::Wave(1, 8000, 16, Native(ramp)));
    // The same values stored big-endian, in a 16SV file: the adapter gets them native.
    const std::string iff =
        Write("tone.16sv", ifftest::Form("16SV", ifftest::Voice(8000) +
                                                     ifftest::Chunk("BODY", ifftest::Samples16BE(ramp))));
    struct Case {
        const char *file;
        std::vector<std::pair<const char *, double>> options;
        size_t frames; // delivered: whole passes, the last cut to "time"
    };
    const std::string signal = Native(ramp);
    const Case cases[] = {
        {"wave", {}, 8000},
        {"16sv", {}, 8000},
        {"wave", {{"times", 3}}, 24000},
        {"wave", {{"time", 1500}}, 12000},
    };
    AudioEventSwitches().sampleend = 1;
    int id = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.frames));
        ASSERT_EQ(Load(id, std::string(c.file) == "wave" ? wave : iff), 0);
        ASSERT_EQ(PlayWith(id, c.options), 0);
        const std::smatch alloc = AwaitLine("alloc (\\d+) 4 8000 64");
        const std::string n = alloc[1];
        AwaitLine("end " + n + " " + std::to_string(c.frames));
        const std::string raw = Raw(n);
        ASSERT_EQ(raw.size(), c.frames * 2);
        for (size_t at = 0; at < raw.size(); at += signal.size())
            ASSERT_TRUE(raw.substr(at, signal.size()) == signal.substr(0, raw.size() - at)) << at;
        // The end was posted with the passes played; the channel is freed a second after it.
        AwaitLine("free " + n);
        uint32_t type = 0, v1 = 0, v2 = 0;
        ksidinfo object{};
        bool ended = false;
        while (ksos_GetMessage(&type, &object, &v1, &v2))
            if (type == KSOS_MSG_SAMPLEEND && object.number == id) ended = true;
        EXPECT_TRUE(ended);
        id++;
    }
}

TEST_F(AudioAdapter, AttributesPassOnlyWhatChanged) {
    Start({});
    const std::string wave = Write("tone.wav", wavetest::Wave(1, 8000, 16, Native(Ramp(800, 7))));
    ASSERT_EQ(Load(1, wave), 0);
    ASSERT_EQ(PlayWith(1, {{"times", 0}, {"volume", 40}}), 0);
    const std::string n = AwaitLine("alloc (\\d+) 4 8000 40")[1];
    struct Step {
        const char *command;
        double value;
        const char *line; // nullptr: no call
    };
    const Step steps[] = {
        {"SetVolume", 40, nullptr}, {"SetVolume", 20, " 1=20"},  {"SetPanning", 128, nullptr},
        {"SetPanning", 0, " 2=0"},  {"SetPitch", 8000, nullptr}, {"SetPitch", 11025, " 3=11025"},
        {"SetVolume", 20, nullptr},
    };
    size_t seen = 0;
    for (const Step &s : steps) {
        ASSERT_EQ(Command(s.command, {1, s.value}), 0) << s.command;
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = 0; (at = log.find("attributes " + n, at)) != std::string::npos; at++) count++;
        if (!s.line) {
            EXPECT_EQ(count, seen) << s.command << " " << s.value;
            continue;
        }
        EXPECT_EQ(count, ++seen) << s.command << " " << s.value;
        EXPECT_NE(log.find("attributes " + n + s.line + " kspaudio"), std::string::npos) << log;
    }
    ASSERT_EQ(Command("StopSample", {1}), 0);
    AwaitLine("free " + n);
}

TEST_F(AudioAdapter, AModuleChannelIsTheReplayersRendering) {
    constexpr uint32_t kFrames = 2048 * 20;
    Start({{"SPEED", "0"}, {"LIMIT", std::to_string(kFrames)}});
    modwriter::Module m;
    m.SetSample(1, modfixture::ConstantSample(60));
    m.SetOrder({0, 0});
    m.SetCell(0, 0, 0, 428, 1, 0xF03);
    m.SetCell(0, 4, 1, 320, 1, 0x000);
    const std::vector<uint8_t> bytes = m.Bytes();
    const std::string path = Write("song.mod", std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(Load(1, path, "OpenMusic"), 0);
    ASSERT_EQ(Command("PlayMusic", {1}), 0);
    const std::string n = AwaitLine("alloc (\\d+) 5 48000 64")[1];
    const std::string raw = AwaitRaw(n, kFrames * 4);
    ASSERT_EQ(raw.size(), size_t(kFrames) * 4);
    modfixture::Player fresh(bytes);
    ASSERT_TRUE(fresh);
    std::string expected;
    for (uint32_t i = 0; i < kFrames / 2048; i++) {
        const std::vector<int16_t> part = fresh.Render(2048);
        expected += Native(part);
    }
    EXPECT_TRUE(raw == expected);
    ASSERT_EQ(Command("StopMusic", {1}), 0);
    AwaitLine("free " + n);
}

TEST_F(AudioAdapter, StreamsEndOnTheirLastBlock) {
    Start({{"SPEED", "4"}});
    struct Case {
        const char *what;
        uint32_t frames;
    };
    // Two whole blocks (one second each): the reader finds the end on the next read, which is
    // empty and gives one silent frame; and one block and a half, which ends on its last frame.
    const Case cases[] = {{"a multiple of the rate", 16000}, {"a half block more", 12000}};
    int id = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int16_t> values = Ramp(c.frames, 3);
        const std::string path = Write("stream.wav", wavetest::Wave(1, 8000, 16, Native(values)));
        ASSERT_EQ(Load(id, path, "OpenMusic"), 0);
        ASSERT_EQ(Command("PlayMusic", {double(id)}), 0);
        const std::string n = AwaitLine("alloc (\\d+) 4 8000 64")[1];
        const bool whole = c.frames % 8000 == 0;
        AwaitLine("end " + n + " " + std::to_string(c.frames + (whole ? 1 : 0)));
        EXPECT_TRUE(Raw(n) == Native(values) + (whole ? std::string(2, '\0') : ""));
        AwaitLine("free " + n);
        // The music is stopped after its end and plays again.
        ASSERT_EQ(Command("IsMusicPlaying", {double(id)}), 0);
        EXPECT_FALSE(vm_ToBoolean(L, 1));
        ASSERT_EQ(Command("PlayMusic", {double(id)}), 0);
        const std::string again = AwaitLine("alloc (\\d+) 4 8000 64")[1];
        ASSERT_EQ(Command("StopMusic", {double(id)}), 0);
        AwaitLine("free " + again);
        id++;
    }
}

} // namespace

namespace {

TEST_F(AudioAdapter, AResumedStreamPlaysThePassesItHasLeft) {
    // The adapter stops pulling after a pass and a half; the pause keeps the place and the pass.
    Start({{"SPEED", "0"}, {"LIMIT", "6000,0"}});
    const std::vector<int16_t> values = Ramp(4000, 11);
    const std::string path = Write("stream.wav", wavetest::Wave(1, 8000, 16, Native(values)));
    ASSERT_EQ(Load(1, path, "OpenMusic"), 0);
    ASSERT_EQ(Command("PlayMusic", {1, 3}), 0);
    const std::string first = AwaitLine("alloc (\\d+) 4 8000 64")[1];
    ASSERT_EQ(AwaitRaw(first, 6000 * 2).size(), 6000u * 2);
    // The position is where the output stands in its pass: frame 2000 at 8000 Hz.
    EXPECT_EQ(MusicPosition(1), 250);
    ASSERT_EQ(Command("PauseMusic", {1}), 0);
    AwaitLine("free " + first);
    EXPECT_EQ(MusicPosition(1), 250);
    ASSERT_EQ(Command("ResumeMusic", {1}), 0);
    // The rest of the second pass and the third: 6000 frames, then the end.
    const std::string second = AwaitLine("alloc (\\d+) 4 8000 64")[1];
    AwaitLine("end " + second + " 6000");
    const std::string signal = Native(values);
    EXPECT_TRUE(Raw(first) == signal + signal.substr(0, 4000));
    EXPECT_TRUE(Raw(second) == signal.substr(4000) + signal);
    AwaitLine("free " + second);
}

} // namespace

namespace {

// A video's soundtrack on the adapter: a channel of the track's format and rate whose fill
// callback hands out what the video's audio thread decoded, once and in order (silence while the
// ring is empty); volume changes reach the adapter, and freeing the ring frees the channel.
TEST_F(AudioAdapter, AVideoSoundtrackReachesItsChannelOnceInOrder) {
    Start({{"SPEED", "4"}});
    ASSERT_EQ(OpenAudioForPlayback(L), 0);
    struct Case {
        const char *what;
        uint32_t rate, channels;
        int format;
    };
    const Case cases[] = {{"stereo 48000 Hz", 48000, 2, 5}, {"mono 22050 Hz", 22050, 1, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        videotest::FakeSoundtrack track(12000, c.channels);
        const videosoundtrackinfo info{
            ksidinfo{5, nullptr}, -1, c.rate, c.channels, 40, videotest::FakeSoundtrack::Fill, &track};
        videoaudioringinfo *ring = nullptr;
        ASSERT_EQ(AllocVideoAudioChannel(&info, &ring), 0);
        const std::string n =
            AwaitLine("alloc (\\d+) " + std::to_string(c.format) + " " + std::to_string(c.rate) + " 40")[1];
        std::thread feed([ring] {
            while (FeedVideoSoundtrack(ring) >= 0) {}
        });
        std::vector<int16_t> heard;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (heard.size() < track.values.size() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::string raw = Raw(n);
            std::vector<int16_t> values(raw.size() / 2);
            if (!values.empty()) std::memcpy(values.data(), raw.data(), values.size() * 2);
            heard = videotest::Sounding(values, c.channels);
        }
        feed.join();
        EXPECT_TRUE(track.ended);
        EXPECT_GE(VideoSoundtrackFramesTaken(ring), 12000u);
        EXPECT_TRUE(heard == track.values) << heard.size() << " of " << track.values.size() << " values";
        SetVideoChannelVolume(ring, 20);
        AwaitLine("attributes " + n + " 1=20");
        FreeVideoAudioRing(ring);
        AwaitLine("free " + n);
    }
}

// A video's soundtrack plays on the adapter: the player claims an adapter channel in the clip's
// format and rate, and the adapter pulls FFmpeg's own decode of the track, in order (late blocks
// are silence, which is left out on both sides), until the player stops and frees the channel.
TEST_F(AudioAdapter, AVideosSoundtrackPlaysOnItsChannel) {
    ASSERT_TRUE(videotest::MakeCorpus());
    Start({});
    ASSERT_EQ(OpenAudioForPlayback(L), 0);
    videoplayerinfo *player = nullptr;
    videoopeninfo info{};
    uint32_t kind = 0;
    ASSERT_EQ(
        OpenVideoPlayer(videotest::File("h264_aac.mp4").c_str(), nullptr, nullptr, &player, &info, &kind), 0);
    ASSERT_EQ(info.audiochannels, 1u);
    ASSERT_EQ(info.audiorate, 44100u);
    struct sink {
        static void Deliver(void *, videoplayerinfo *, const uint32_t *, int32_t, int32_t, int32_t, int32_t,
                            int32_t, int) {}
        static void Ended(void *record, videoplayerinfo *) {
            static_cast<std::atomic<bool> *>(record)->store(true);
        }
    };
    std::atomic<bool> ended{false};
    const videotargetinfo target{sink::Deliver, sink::Ended, &ended};
    ASSERT_EQ(StartVideoPlayer(player, target, 0, 0, 160, 120, 50, -1, ksidinfo{3, nullptr}), 0);
    const std::string n = AwaitLine("alloc (\\d+) 4 44100 50")[1];
    std::ifstream in(videotest::File("h264_aac.s16"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> reference(bytes.size() / 2);
    std::memcpy(reference.data(), bytes.data(), reference.size() * 2);
    reference = videotest::Sounding(reference, 1);
    ASSERT_GT(reference.size(), 80000u);
    // The pictures end with the sound; the adapter has pulled nearly all of it by then.
    std::vector<int16_t> heard;
    ASSERT_TRUE(videotest::WaitFor(
        [&] {
            const std::string raw = Raw(n);
            std::vector<int16_t> values(raw.size() / 2);
            if (!values.empty()) std::memcpy(values.data(), raw.data(), values.size() * 2);
            heard = videotest::Sounding(values, 1);
            return ended && heard.size() + 8192 >= reference.size();
        },
        30))
        << heard.size() << " of " << reference.size() << " values";
    StopVideoPlayer(player);
    AwaitLine("free " + n);
    CloseVideoPlayer(player);
    size_t differing = 0;
    for (size_t i = 0; i < std::min(heard.size(), reference.size()); i++)
        differing += std::abs(int(heard[i]) - int(reference[i])) > 1;
    EXPECT_EQ(differing, 0u);
}

} // namespace
