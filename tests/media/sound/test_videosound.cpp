// Video soundtracks on audio channels (videosound.h), fed by a fake player on an audio thread of
// the test's own: through SDL's disk driver every frame the player decoded reaches the capture
// once and in order (a late block is silence, never a loss or a repeat); the channel reports the
// video; a sound that takes the channel stops the video through the link, and the stale ring does
// not free the new sound's record.
#include "media/sound/videosound.h"

#include "core/objecttypes.h"
#include "media/sound/channels.h"
#include "platform/os/ksos_audio.h"
#include "platform/tempdir.h"
#include "sound_commands.h"
#include "video_soundtrack.h"
#include "vm/vm_errcodes.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using videotest::FakeSoundtrack;
using videotest::Sounding;

template <typename F>
bool AwaitCondition(F done, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The video ids the stop link was called with.
std::vector<double> g_stoppedVideos; // the test's main thread

class VideoSoundtrack : public SoundCommandTest {
protected:
    void SetUp() override {
        capture_ = dir_ / "capture.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", capture_.c_str(), 1);
        OpenSound();
        ASSERT_EQ(OpenAudioForPlayback(L), 0);
        g_stoppedVideos.clear();
    }
    void TearDown() override {
        SetVideoStopLink(nullptr);
        if (L) CloseSound();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    // The audio thread: feeds until the player ends or a stop is asked.
    void StartFeed(videoaudioringinfo *ring) {
        feed_ = std::thread([ring] {
            while (FeedVideoSoundtrack(ring) >= 0) {}
        });
    }
    void EndFeed(videoaudioringinfo *ring) {
        StopVideoSoundtrackFeed(ring);
        if (feed_.joinable()) feed_.join();
    }

    TempDir dir_;
    std::string capture_;
    std::thread feed_;
};

TEST_F(VideoSoundtrack, EveryDecodedFrameReachesTheDiskDriverOnceInOrder) {
    constexpr uint32_t kFrames = 24000;
    FakeSoundtrack track(kFrames, 2);
    const videosoundtrackinfo info{ksidinfo{7, nullptr}, -1, 48000, 2, 64, FakeSoundtrack::Fill, &track};
    videoaudioringinfo *ring = nullptr;
    ASSERT_EQ(AllocVideoAudioChannel(&info, &ring), 0);
    ASSERT_NE(ring, nullptr);
    const int32_t channel = VideoAudioChannel(ring);
    int32_t type = 0;
    ksidinfo id{};
    ASSERT_EQ(GetChannelStatus(channel, &type, &id), 0);
    EXPECT_EQ(type, KS_TYPE_VIDEO);
    EXPECT_EQ(id.number, 7);

    StartFeed(ring);
    // Played out: the silent first frame and every frame of the soundtrack left their blocks.
    EXPECT_TRUE(AwaitCondition([&] { return ksos_ChannelBlockFrames(uint32_t(channel)) >= 1 + kFrames; }))
        << ksos_ChannelBlockFrames(uint32_t(channel)) << " frames played";
    EndFeed(ring);
    // The output took every frame, at most the padding of the last block more.
    DetachVideoAudioChannel(ring);
    EXPECT_GE(VideoSoundtrackFramesTaken(ring), kFrames);
    EXPECT_LE(VideoSoundtrackFramesTaken(ring), (kFrames + 2047) / 2048 * 2048);
    FreeVideoAudioRing(ring);
    ASSERT_EQ(GetChannelStatus(channel, &type, &id), 0);
    EXPECT_EQ(type, KS_TYPE_NOOBJECT);
    // Closing the output ends the capture file.
    CloseSound();
    L = nullptr;

    const std::string bytes = TempDir::Read(capture_);
    std::vector<float> played(bytes.size() / sizeof(float));
    ASSERT_FALSE(played.empty());
    std::memcpy(played.data(), bytes.data(), played.size() * sizeof(float));
    const std::vector<float> heard = Sounding(played, 2);
    ASSERT_EQ(heard.size(), track.values.size());
    for (size_t i = 0; i < heard.size(); i++)
        ASSERT_EQ(heard[i], track.values[i] / 32768.0f) << "value " << i;
}

// A track with nothing to give yet (a paused video, or one before its first picture) hands no
// block over: the output plays on without taking any of the channel, and the track's frames come
// once it gives them.
TEST_F(VideoSoundtrack, ATrackWithNothingYetHandsNoBlockOver) {
    struct heldtrack {
        FakeSoundtrack track{4800, 2};
        std::atomic<bool> held{true};
        std::atomic<int> asked{0};
        static int Fill(void *player, uint8_t *destination, uint32_t length) {
            auto *h = static_cast<heldtrack *>(player);
            h->asked++;
            return h->held ? 1 : FakeSoundtrack::Fill(&h->track, destination, length);
        }
    } held;
    const videosoundtrackinfo info{ksidinfo{4, nullptr}, -1, 48000, 2, 64, heldtrack::Fill, &held};
    videoaudioringinfo *ring = nullptr;
    ASSERT_EQ(AllocVideoAudioChannel(&info, &ring), 0);
    const uint32_t channel = uint32_t(VideoAudioChannel(ring));
    StartFeed(ring);
    // Asked again and again, answering "nothing yet": only the silent attach frame is taken.
    ASSERT_TRUE(AwaitCondition([&] { return held.asked.load() >= 50; }));
    EXPECT_LE(ksos_ChannelBlockFrames(channel), 1u);
    EXPECT_EQ(VideoSoundtrackFramesTaken(ring), 0u);
    held.held = false;
    EXPECT_TRUE(AwaitCondition([&] { return ksos_ChannelBlockFrames(channel) >= 1 + 4800; }));
    EndFeed(ring);
    FreeVideoAudioRing(ring);
}

TEST_F(VideoSoundtrack, ASoundTakingTheChannelStopsTheVideoAndTheStaleRingLeavesIt) {
    SetVideoStopLink([](ksidinfo video) { g_stoppedVideos.push_back(video.number); });
    FakeSoundtrack track(48000 * 60, 2);
    const videosoundtrackinfo info{ksidinfo{3, nullptr}, 1, 48000, 2, 64, FakeSoundtrack::Fill, &track};
    videoaudioringinfo *ring = nullptr;
    ASSERT_EQ(AllocVideoAudioChannel(&info, &ring), 0);
    ASSERT_EQ(VideoAudioChannel(ring), 1);
    StartFeed(ring);
    ASSERT_TRUE(AwaitCondition([&] { return ksos_ChannelBlockFrames(1) > 4096; }));

    // Another sound claims channel 1: the video is asked to stop, and the channel is the new one's.
    audiochannelinfo *record = nullptr;
    int32_t channel = 1;
    ASSERT_EQ(FindFreeAudioChannel(CHMODE_ARMED, ksidinfo{9, nullptr}, &channel, &record), 0);
    ASSERT_EQ(g_stoppedVideos, std::vector<double>{3});
    EndFeed(ring);
    FreeVideoAudioRing(ring);
    EXPECT_EQ(record->mode, uint32_t(CHMODE_ARMED));
    EXPECT_EQ(record->object.number, 9);
    ResetAudioChannel(record);
}

TEST_F(VideoSoundtrack, RefusedTracksClaimNothing) {
    FakeSoundtrack track(10, 2);
    struct Case {
        const char *what;
        int32_t channel;
        uint32_t rate, channels;
        int expected;
    };
    const Case cases[] = {
        {"three channels", -1, 48000, 3, ERR_AUDIOCONVERTER},
        {"rate 0", -1, 0, 2, ERR_AUDIOCONVERTER},
        {"rate above the converters'", -1, KSOS_AUDIO_MAXRATE + 1, 1, ERR_AUDIOCONVERTER},
        {"a channel past the table", int32_t(GetAudioChannelCount()), 48000, 2, ERR_CHANNELRANGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const videosoundtrackinfo info{ksidinfo{1, nullptr}, c.channel, c.rate, c.channels, 64,
                                       FakeSoundtrack::Fill, &track};
        videoaudioringinfo *ring = reinterpret_cast<videoaudioringinfo *>(&track);
        EXPECT_EQ(AllocVideoAudioChannel(&info, &ring), c.expected);
        EXPECT_EQ(ring, nullptr);
        for (uint32_t i = 0; i < GetAudioChannelCount(); i++) {
            int32_t type = 0;
            ksidinfo id{};
            ASSERT_EQ(GetChannelStatus(int32_t(i), &type, &id), 0);
            EXPECT_EQ(type, KS_TYPE_NOOBJECT) << "channel " << i;
        }
    }
}

} // namespace
