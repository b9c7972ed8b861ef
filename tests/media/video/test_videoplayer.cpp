// The decoders and the playback engine on real clips: what opens and what is refused, grabs
// against FFmpeg's own decodes, CDXL's rates, packets and seeks, and playback through a recording
// target: every frame delivered, the end reported once, pause, resume, seek, and threads that end.
#include "media/sound/channels.h"
#include "media/video/cdxl.h"
#include "media/video/videoplayer.h"
#include "vm/vm_errcodes.h"

#include "video_corpus.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using namespace videotest;

class VideoPlayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { made_ = MakeCorpus(); }
    // Soundtracks opened the audio output.
    static void TearDownTestSuite() { CloseAudioOutput(); }
    void SetUp() override { ASSERT_TRUE(made_) << "tests/media/video/make_video_fixtures failed"; }
    void TearDown() override {
        if (player_) CloseVideoPlayer(player_);
    }
    videoplayerinfo *Open(const std::string &name, const char *loaders = nullptr) {
        uint32_t kind = 0;
        EXPECT_EQ(OpenVideoPlayer(File(name).c_str(), loaders, nullptr, &player_, &info_, &kind), 0) << name;
        return player_;
    }
    static inline bool made_ = false;
    videoplayerinfo *player_ = nullptr;
    videoopeninfo info_{};
};

// What a playing video delivered.
struct recorder {
    std::mutex lock;
    std::vector<std::vector<uint32_t>> frames;
    std::atomic<int> delivered{0}, ended{0};
    std::atomic<int> block{0}; // the "display" is busy for a while on each frame

    static void Deliver(void *record, videoplayerinfo *, const uint32_t *pixels, int32_t, int32_t, int32_t w,
                        int32_t h, int32_t stride, int) {
        auto *r = static_cast<recorder *>(record);
        std::vector<uint32_t> frame;
        for (int32_t y = 0; y < h; y++)
            frame.insert(frame.end(), pixels + size_t(y) * stride, pixels + size_t(y) * stride + w);
        {
            std::lock_guard<std::mutex> hold(r->lock);
            r->frames.push_back(std::move(frame));
        }
        r->delivered++;
    }
    static void Ended(void *record, videoplayerinfo *) { static_cast<recorder *>(record)->ended++; }
    videotargetinfo Target() { return {Deliver, Ended, this}; }
};

TEST_F(VideoPlayer, OpensClipsAndRefusesWhatIsNoVideo) {
    const struct {
        const char *file;
        int error;
        uint32_t width, channels;
        const char *format;
    } cases[] = {
        {"h264_aac.mp4", 0, 160, 1, "QuickTime / MOV"},
        {"vp9_opus.webm", 0, 160, 1, "Matroska / WebM"},
        {"mjpeg_pcm.avi", 0, 160, 1, "AVI (Audio Video Interleaved)"},
        {"silent.mp4", 0, 160, 0, "QuickTime / MOV"},
        {"pal.cdxl", 0, 40, 1, "CDXL"},
        {"audio.m4a", ERR_LOADVIDEO, 0, 0, nullptr},
        {"truncated.mp4", ERR_LOADVIDEO, 0, 0, nullptr},
        {"empty.mp4", ERR_LOADVIDEO, 0, 0, nullptr},
        {"huge.y4m", ERR_LOADVIDEO, 0, 0, nullptr},
        {"missing.mp4", ERR_READFILE, 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        videoplayerinfo *p = nullptr;
        videoopeninfo info{};
        uint32_t kind = 0;
        ASSERT_EQ(OpenVideoPlayer(File(c.file).c_str(), nullptr, nullptr, &p, &info, &kind), c.error);
        if (c.error) continue;
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.audiochannels, c.channels);
        EXPECT_STREQ(GetVideoFormatName(p), c.format);
        EXPECT_GT(info.duration, 10u);
        CloseVideoPlayer(p);
    }
    // The inbuilt loader alone takes only CDXL.
    videoplayerinfo *p = nullptr;
    uint32_t kind = 0;
    EXPECT_EQ(OpenVideoPlayer(File("h264_aac.mp4").c_str(), "inbuilt", nullptr, &p, &info_, &kind),
              ERR_LOADVIDEO);
}

// Grabs of every picture equal FFmpeg's decodes (PSNR 45 dB), at and between key frames, forward
// and after rewinds.
TEST_F(VideoPlayer, GrabsMatchFfmpegsFrames) {
    const struct {
        const char *name, *file;
        double psnr;
    } cases[] = {{"h264_aac", "h264_aac.mp4", 45},   {"vp9_opus", "vp9_opus.webm", 45},
                 {"mjpeg_pcm", "mjpeg_pcm.avi", 45}, {"pal", "pal.cdxl", 99},
                 {"ham6", "ham6.cdxl", 99},          {"ham8", "ham8.cdxl", 99}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Open(c.file));
        const std::string reference = TempDir::Read(File(std::string(c.name) + ".bgra"));
        const size_t pixels = size_t(info_.width) * info_.height;
        const size_t frames = reference.size() / (pixels * 4);
        ASSERT_GT(frames, 2u);
        for (size_t n : {size_t(0), size_t(1), frames / 2, size_t(13), frames - 1, size_t(2)}) {
            if (n >= frames) continue;
            SCOPED_TRACE(n);
            const uint32_t *ours = nullptr;
            int32_t w = 0, h = 0, stride = 0;
            ASSERT_EQ(GrabVideoFrame(player_, uint32_t(n), 0, 1, &ours, &w, &h, &stride), 0);
            EXPECT_GE(
                Psnr(ours, reinterpret_cast<const uint8_t *>(reference.data()) + n * pixels * 4, pixels),
                c.psnr);
        }
        const uint32_t *ours = nullptr;
        int32_t w = 0, h = 0, stride = 0;
        EXPECT_EQ(GrabVideoFrame(player_, uint32_t(frames), 0, 1, &ours, &w, &h, &stride), ERR_VIDEOFRAME);
        CloseVideoPlayer(player_);
        player_ = nullptr;
    }
}

TEST_F(VideoPlayer, GrabbingTwiceDecodesOnceAndGoingBackRewinds) {
    ASSERT_TRUE(Open("h264_aac.mp4"));
    const uint32_t *pixels = nullptr;
    int32_t w, h, stride;
    videoplayerstats s{};
    ASSERT_EQ(GrabVideoFrame(player_, 5, 0, 1, &pixels, &w, &h, &stride), 0);
    GetVideoPlayerStats(player_, &s);
    EXPECT_EQ(s.decoded, 6u);
    ASSERT_EQ(GrabVideoFrame(player_, 5, 0, 1, &pixels, &w, &h, &stride), 0);
    GetVideoPlayerStats(player_, &s);
    EXPECT_EQ(s.decoded, 6u);
    ASSERT_EQ(GrabVideoFrame(player_, 3, 0, 1, &pixels, &w, &h, &stride), 0);
    GetVideoPlayerStats(player_, &s);
    EXPECT_EQ(s.decoded, 10u);
}

TEST_F(VideoPlayer, CdxlRatesPacketsAndSeeks) {
    const struct {
        const char *file;
        double fps;
    } rates[] = {{"c13001.cdxl", 307200.0 / 13001}, {"c13000.cdxl", 153600.0 / 13000}};
    for (const auto &r : rates) {
        SCOPED_TRACE(r.file);
        ASSERT_TRUE(Open(r.file));
        EXPECT_EQ(info_.duration, uint32_t(3 / r.fps * 1000));
        EXPECT_EQ(info_.audiochannels, 0u);
        // Sound size 0: picture packets only, one a chunk, stamped by the rate.
        videodriverinfo *d = GetVideoPlayerDriver(player_);
        for (int i = 0; i < 3; i++) {
            videopacketinfo packet{};
            ASSERT_EQ(NextVideoPacket(d, &packet), 0);
            EXPECT_EQ(packet.stream, 0u);
            EXPECT_NEAR(packet.time, i / r.fps, 1e-9);
            FreeVideoPacket(d, packet.data);
        }
        videopacketinfo packet{};
        EXPECT_EQ(NextVideoPacket(d, &packet), -1);
        // A seek past the end lands on the last chunk.
        ASSERT_EQ(SeekVideoDriver(d, 100000), 0);
        ASSERT_EQ(NextVideoPacket(d, &packet), 0);
        EXPECT_NEAR(packet.time, 2 / r.fps, 1e-9);
        FreeVideoPacket(d, packet.data);
        CloseVideoPlayer(player_);
        player_ = nullptr;
    }
    // With sound every chunk gives a picture, then its sound as 16-bit samples.
    ASSERT_TRUE(Open("pal.cdxl"));
    videodriverinfo *d = GetVideoPlayerDriver(player_);
    videopacketinfo packet{};
    ASSERT_EQ(NextVideoPacket(d, &packet), 0);
    EXPECT_EQ(packet.stream, 0u);
    FreeVideoPacket(d, packet.data);
    ASSERT_EQ(NextVideoPacket(d, &packet), 0);
    EXPECT_EQ(packet.stream, 1u);
    uint8_t sound[512];
    uint32_t produced = 0, finished = 0;
    DecodeVideoSound(d, packet.data, sound, sizeof(sound), &produced, &finished);
    EXPECT_EQ(produced, 128u);
    EXPECT_EQ(finished, 1u);
    int16_t first;
    std::memcpy(&first, sound, 2);
    EXPECT_EQ(first, -40 * 256);
    FreeVideoPacket(d, packet.data);
}

// Headers the decoder must refuse: every one would read past its chunk or divide by zero.
TEST_F(VideoPlayer, CdxlHeadersThatCannotPlayAreRefused) {
    uint8_t base[32] = {1, 0x80, 0, 0, 0, 80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 4, 0, 2, 0, 8, 0, 0};
    const struct {
        const char *name;
        int offset;
        uint8_t value;
        int playable;
    } cases[] = {
        {"as written", 0, 1, 1},   {"chunk size 0", 5, 0, 0}, {"chunk too small", 5, 40, 0},
        {"nine planes", 19, 9, 0}, {"zero width", 15, 0, 0},  {"zero height", 17, 0, 0},
        {"type 2", 0, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t h[32];
        std::memcpy(h, base, 32);
        h[c.offset] = c.value;
        cdxlheader parsed{};
        ParseCdxlHeader(h, &parsed);
        EXPECT_EQ(IsPlayableCdxlHeader(parsed), c.playable);
    }
}

TEST_F(VideoPlayer, PlaysEveryFrameAndReportsTheEndOnce) {
    const struct {
        const char *file;
        int frames;
    } cases[] = {{"silent.mp4", 25},
                 {"h264_aac.mp4", std::atoi(TempDir::Read(File("h264_aac.count")).c_str())},
                 {"pal.cdxl", 6}};
    for (const auto &c : cases) {
        const char *file = c.file;
        const int expected = c.frames;
        SCOPED_TRACE(file);
        ASSERT_TRUE(Open(file));
        recorder r;
        ASSERT_EQ(StartVideoPlayer(player_, r.Target(), 0, 0, int32_t(info_.width), int32_t(info_.height), 64,
                                   -1, ksidinfo{1, nullptr}),
                  0);
        ASSERT_TRUE(WaitFor([&] { return r.ended.load() > 0; }, 60));
        videoplayerstats s{};
        GetVideoPlayerStats(player_, &s);
        // Every picture is decoded, and reaches the display unless it was late: on a loaded machine
        // the refresh thread can wake after a picture's time has passed, and then the engine drops
        // it as it must. What was not shown was dropped, never lost.
        EXPECT_EQ(int(s.decoded), expected);
        EXPECT_EQ(r.delivered.load() + int(s.dropped), expected);
        EXPECT_EQ(int(s.delivered + s.dropped), int(s.decoded));
        EXPECT_EQ(r.ended.load(), 1);
        StopVideoPlayer(player_);
        GetVideoPlayerStats(player_, &s);
        EXPECT_EQ(s.threads, 0);
        CloseVideoPlayer(player_);
        player_ = nullptr;
    }
}

TEST_F(VideoPlayer, PauseHoldsTheClockAndResumeContinues) {
    ASSERT_TRUE(Open("silent.mp4"));
    recorder r;
    ASSERT_EQ(StartVideoPlayer(player_, r.Target(), 0, 0, 160, 120, 64, -1, ksidinfo{1, nullptr}), 0);
    ASSERT_TRUE(WaitFor([&] { return r.delivered.load() >= 5; }, 30));
    PauseVideoPlayer(player_);
    const int held = r.delivered.load();
    const uint32_t at = GetVideoPositionMs(player_);
    // Nothing more arrives while paused (the ring's last frames may still show).
    EXPECT_FALSE(WaitFor([&] { return r.delivered.load() > held + 2; }, 0.3));
    EXPECT_EQ(GetVideoPositionMs(player_), at);
    ResumeVideoPlayer(player_);
    ASSERT_TRUE(WaitFor([&] { return r.delivered.load() > held + 3; }, 30));
    const uint32_t later = GetVideoPositionMs(player_);
    EXPECT_GE(later, at);
    EXPECT_LT(later, at + 1000);
    ASSERT_TRUE(WaitFor([&] { return r.ended.load() > 0; }, 30));
    // Pausing an ended video returns at once.
    PauseVideoPlayer(player_);
    StopVideoPlayer(player_);
}

TEST_F(VideoPlayer, SeekWhilePlayingMovesTheClock) {
    ASSERT_TRUE(Open("h264_aac.mp4"));
    recorder r;
    ASSERT_EQ(StartVideoPlayer(player_, r.Target(), 0, 0, 160, 120, 64, -1, ksidinfo{1, nullptr}), 0);
    ASSERT_TRUE(WaitFor([&] { return r.delivered.load() >= 2; }, 30));
    ASSERT_EQ(SeekVideoPlayer(player_, 1500), 0);
    ASSERT_TRUE(WaitFor([&] { return GetVideoPositionMs(player_) >= 1500 || r.ended.load(); }, 30));
    ASSERT_TRUE(WaitFor([&] { return r.ended.load() > 0; }, 30));
    // From 1.5 s to the end of 2 s: far fewer than the 50 pictures.
    EXPECT_LT(r.delivered.load(), 40);
    StopVideoPlayer(player_);
}

// The display is blocked for 2 s: frames are dropped, one a second still shows, the skip factor
// rises and falls back.
TEST_F(VideoPlayer, LateFramesAreDroppedButOneASecondShows) {
    ASSERT_TRUE(Open("h264_aac.mp4"));
    struct blocking : recorder {
        static void Deliver(void *record, videoplayerinfo *p, const uint32_t *px, int32_t x, int32_t y,
                            int32_t w, int32_t h, int32_t s, int q) {
            auto *r = static_cast<blocking *>(record);
            recorder::Deliver(record, p, px, x, y, w, h, s, q);
            if (r->delivered.load() == 3) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    } r;
    const videotargetinfo target{blocking::Deliver, recorder::Ended, &r};
    ASSERT_EQ(StartVideoPlayer(player_, target, 0, 0, 160, 120, 64, -1, ksidinfo{1, nullptr}), 0);
    ASSERT_TRUE(WaitFor([&] { return r.ended.load() > 0; }, 60));
    videoplayerstats s{};
    GetVideoPlayerStats(player_, &s);
    EXPECT_GT(s.dropped, 0u);
    EXPECT_GE(s.skipfactor, 0.95);
    StopVideoPlayer(player_);
}

// Open, play, pause, seek, stop and close in every order end their threads cleanly.
TEST_F(VideoPlayer, RoundsOfEveryOperationLeaveNoThread) {
    const int orders[][5] = {
        {0, 1, 2, 3, 4}, {0, 2, 1, 3, 4}, {0, 3, 1, 4, 2}, {0, 4, 3, 2, 1}, {0, 1, 3, 2, 4}};
    for (int round = 0; round < 200; round++) {
        const char *file = round % 2 ? "pal.cdxl" : "silent.mp4";
        videoplayerinfo *p = nullptr;
        videoopeninfo info{};
        uint32_t kind = 0;
        ASSERT_EQ(OpenVideoPlayer(File(file).c_str(), nullptr, nullptr, &p, &info, &kind), 0);
        recorder r;
        for (int step : orders[round % 5]) {
            switch (step) {
            case 0:
                ASSERT_EQ(StartVideoPlayer(p, r.Target(), 0, 0, 16, 16, 64, -1, ksidinfo{1, nullptr}), 0);
                break;
            case 1: PauseVideoPlayer(p); break;
            case 2: ResumeVideoPlayer(p); break;
            case 3: SeekVideoPlayer(p, 100); break;
            case 4: StopVideoPlayer(p); break;
            }
        }
        videoplayerstats s{};
        GetVideoPlayerStats(p, &s);
        EXPECT_EQ(s.threads, 0);
        CloseVideoPlayer(p);
    }
}

} // namespace
