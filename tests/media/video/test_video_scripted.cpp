// The playback engine driven by a scripted decoder: the decoder's answers come from a table (a
// picture that takes two packets, packets that give nothing this time, sound between the pictures,
// a slow decode), so that the threads' hand-overs are exercised without FFmpeg's own threads. These
// tests also run under ThreadSanitizer (make tsan).
#include "media/sound/channels.h"
#include "media/video/videoplayer.h"
#include "vm/vm_errcodes.h"

#include "video_corpus.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace videotest;

constexpr int kWidth = 32, kHeight = 24;
constexpr double kFrame = 0.02; // 50 pictures a second

// One answer of the script.
struct step {
    int next; // what NextVideoPacket answers: 0 a packet, -2 nothing this time
    uint32_t stream;
    int complete; // pictures: what the decode answers (1: more packets needed)
    int slowms;   // the decode takes this long
};

// The script: 40 pictures, one of them in two packets, sound after every picture, and now and then
// a packet that gives nothing yet.
std::vector<step> Script() {
    std::vector<step> s;
    for (int i = 0; i < 40; i++) {
        if (i % 7 == 3) s.push_back({-2, 0, 0, 0});
        if (i == 10) s.push_back({0, 0, 1, 0});
        s.push_back({0, 0, 0, i % 9 == 5 ? 15 : 0});
        s.push_back({0, 1, 0, 0});
    }
    return s;
}

struct scripted {
    std::vector<step> script = Script();
    std::atomic<size_t> at{0};
    std::atomic<int> pictures{0}; // complete pictures decoded since the last seek
};

// Packets the scripted decoders gave and the player has not freed yet (any thread).
std::atomic<int> g_livePackets{0};

struct packet {
    step s;
    double time;
};

void *Open(const char *, videoopeninfo *info) {
    info->width = kWidth, info->height = kHeight;
    info->duration = 800;
    info->audiorate = 8000, info->audiochannels = 1;
    info->seekable = 1;
    info->frameduration = kFrame;
    return new scripted;
}
void Close(void *h) { delete static_cast<scripted *>(h); }
int Next(void *h, videopacketinfo *out) {
    auto *d = static_cast<scripted *>(h);
    const size_t i = d->at.fetch_add(1);
    if (i >= d->script.size()) return -1;
    const step &s = d->script[i];
    if (s.next) return s.next;
    // Pictures and their sound are stamped by the pictures before them.
    int before = 0;
    for (size_t j = 0; j < i; j++)
        before += d->script[j].next == 0 && d->script[j].stream == 0 && !d->script[j].complete;
    auto *p = new packet{s, before * kFrame};
    g_livePackets++;
    out->data = p, out->stream = s.stream, out->size = 100, out->time = p->time;
    return 0;
}
void FreePacket(void *, void *data) {
    g_livePackets--;
    delete static_cast<packet *>(data);
}
int Picture(void *h, void *data, uint32_t *pixels, int32_t pitch, double *time) {
    auto *p = static_cast<packet *>(data);
    if (p->s.slowms) std::this_thread::sleep_for(std::chrono::milliseconds(p->s.slowms));
    if (p->s.complete) return 1;
    const auto shade = uint32_t(p->time / kFrame) * 6;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) pixels[size_t(y) * (pitch / 4) + x] = 0xFF000000u | shade;
    *time = p->time;
    static_cast<scripted *>(h)->pictures++;
    return 0;
}
// Each sound packet is one picture's time of a quiet square wave.
void Sound(void *, void *data, uint8_t *buffer, uint32_t capacity, uint32_t *produced, uint32_t *finished) {
    (void)data;
    const uint32_t frames = std::min<uint32_t>(capacity / 2, uint32_t(8000 * kFrame));
    auto *out = reinterpret_cast<int16_t *>(buffer);
    for (uint32_t i = 0; i < frames; i++) out[i] = (i / 8) % 2 ? 1000 : -1000;
    *produced = frames * 2, *finished = 1;
}
int Seek(void *h, uint32_t ms) {
    auto *d = static_cast<scripted *>(h);
    // To the step of the picture at ms.
    const int target = int(ms / 1000.0 / kFrame);
    size_t i = 0;
    for (int seen = 0; i < d->script.size(); i++) {
        const step &s = d->script[i];
        if (s.next == 0 && s.stream == 0 && !s.complete && seen++ == target) break;
    }
    d->at = i;
    d->pictures = 0;
    return 0;
}
void Flush(void *) {}
uint32_t Frames(void *) { return 40; }

const videodecoderops kOps = {Open, Close, Next,  FreePacket, Picture,  Sound,
                              Seek, Flush, Flush, Frames,     "script", nullptr};

struct counter {
    std::atomic<int> delivered{0}, ended{0};
    std::mutex lock;
    std::vector<uint32_t> shades;
    static void Deliver(void *record, videoplayerinfo *, const uint32_t *pixels, int32_t, int32_t, int32_t,
                        int32_t, int32_t, int) {
        auto *c = static_cast<counter *>(record);
        {
            std::lock_guard<std::mutex> hold(c->lock);
            c->shades.push_back(pixels[0] & 0xFF);
        }
        c->delivered++;
    }
    static void Ended(void *record, videoplayerinfo *) { static_cast<counter *>(record)->ended++; }
    videotargetinfo Target() { return {Deliver, Ended, this}; }
};

class VideoScripted : public ::testing::Test {
protected:
    static void TearDownTestSuite() { CloseAudioOutput(); }
    void TearDown() override {
        if (player_) CloseVideoPlayer(player_);
    }
    videoplayerinfo *Open() {
        EXPECT_EQ(OpenVideoPlayerWith(&kOps, "script", &player_, &info_), 0);
        return player_;
    }
    videoplayerinfo *player_ = nullptr;
    videoopeninfo info_{};
};

TEST_F(VideoScripted, EveryPictureArrivesInOrderAndTheEndComesOnce) {
    ASSERT_TRUE(Open());
    EXPECT_STREQ(GetVideoFormatName(player_), "script");
    counter c;
    ASSERT_EQ(StartVideoPlayer(player_, c.Target(), 0, 0, kWidth, kHeight, 64, -1, ksidinfo{1, nullptr}), 0);
    ASSERT_TRUE(WaitFor([&] { return c.ended.load() > 0; }, 60));
    videoplayerstats s{};
    GetVideoPlayerStats(player_, &s);
    EXPECT_EQ(s.decoded, 40u);
    EXPECT_EQ(int(s.delivered + s.dropped), 40);
    // What was shown came in the script's order.
    {
        std::lock_guard<std::mutex> hold(c.lock);
        EXPECT_TRUE(std::is_sorted(c.shades.begin(), c.shades.end()));
        ASSERT_FALSE(c.shades.empty());
        EXPECT_EQ(c.shades.back(), 39u * 6);
    }
    EXPECT_EQ(c.ended.load(), 1);
    StopVideoPlayer(player_);
    GetVideoPlayerStats(player_, &s);
    EXPECT_EQ(s.threads, 0);
}

// Start, pause, resume, seek and stop in every order, each while the threads work, with the
// scripted decoder and with CDXL (pictures and sound): nothing hangs, no thread is left, and every
// packet the scripted decoder gave is freed.
TEST_F(VideoScripted, OperationsInEveryOrderLeaveNoThreadAndNoPacket) {
    ASSERT_TRUE(MakeCorpus());
    const int orders[][5] = {{0, 1, 2, 3, 4}, {0, 2, 1, 3, 4}, {0, 3, 1, 4, 2},
                             {0, 4, 3, 2, 1}, {0, 1, 3, 2, 4}, {0, 3, 3, 1, 4}};
    for (int round = 0; round < 80; round++) {
        SCOPED_TRACE(round);
        if (round % 2) {
            uint32_t kind = 0;
            ASSERT_EQ(OpenVideoPlayer(File("pal.cdxl").c_str(), "inbuilt", nullptr, &player_, &info_, &kind),
                      0);
        } else {
            ASSERT_TRUE(Open());
        }
        counter c;
        for (int op : orders[round % 6]) {
            switch (op) {
            case 0:
                ASSERT_EQ(StartVideoPlayer(player_, c.Target(), 0, 0, kWidth, kHeight, 64, -1,
                                           ksidinfo{1, nullptr}),
                          0);
                // Let the threads get going: a picture is out.
                WaitFor([&] { return c.delivered.load() > 0; }, 5);
                break;
            case 1: PauseVideoPlayer(player_); break;
            case 2: ResumeVideoPlayer(player_); break;
            case 3: SeekVideoPlayer(player_, uint32_t(round * 37 % 700)); break;
            case 4: StopVideoPlayer(player_); break;
            }
        }
        StopVideoPlayer(player_);
        videoplayerstats s{};
        GetVideoPlayerStats(player_, &s);
        EXPECT_EQ(s.threads, 0);
        EXPECT_EQ(g_livePackets.load(), 0);
        CloseVideoPlayer(player_);
        player_ = nullptr;
    }
}

// A decoder that does not take the file, or gives sizes no bitmap can have, opens nothing.
TEST_F(VideoScripted, RefusedOpensReportTheFile) {
    const struct {
        const char *what;
        void *(*open)(const char *, videoopeninfo *);
    } cases[] = {
        {"refused", [](const char *, videoopeninfo *) -> void * { return nullptr; }},
        {"huge",
         [](const char *file, videoopeninfo *info) -> void * {
             void *h = kOps.open(file, info);
             info->width = info->height = 100000;
             return h;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        videodecoderops ops = kOps;
        ops.open = c.open;
        videoplayerinfo *p = nullptr;
        videoopeninfo info{};
        EXPECT_EQ(OpenVideoPlayerWith(&ops, "clip", &p, &info), ERR_LOADVIDEO);
        EXPECT_EQ(p, nullptr);
    }
}

} // namespace
