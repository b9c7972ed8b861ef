// Sound and pictures in step, measured: a 30 s clip with a white picture and a 1 kHz beep starting
// together every second plays through the engine, its sound through the mixer on SDL's disk audio
// driver. The time each white picture is delivered and the time the device takes the first sample of
// each beep are compared, through a pause and a seek; the driver's file holds the beeps a second
// apart wherever the clip played on.
#include "media/sound/channels.h"
#include "media/video/videoplayer.h"
#include "platform/os/ksos_audio.h"
#include "support/environment_for.h"

#include "video_corpus.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using namespace videotest;

double Seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The start of a beep: a loud sample after at least 0.3 s of silence.
struct onsetfinder {
    uint32_t rate = 48000;
    uint64_t quiet = UINT64_MAX / 2; // the first sound is a start
    bool Step(float sample) {
        if (std::fabs(sample) < 0.02f) {
            quiet++;
            return false;
        }
        const bool onset = quiet >= rate * 3 / 10;
        quiet = 0;
        return onset;
    }
};

// The device's side: the time the device took the first sample of each beep.
struct devicewatch {
    std::mutex lock;
    std::vector<double> onsets;
    std::atomic<uint64_t> frames{0};
    onsetfinder finder;
    static void Observe(void *user, const float *samples, uint32_t count) {
        auto *w = static_cast<devicewatch *>(user);
        const double now = Seconds();
        for (uint32_t i = 0; i < count; i++)
            if (w->finder.Step(samples[2 * i])) {
                std::lock_guard<std::mutex> hold(w->lock);
                w->onsets.push_back(now + double(i) / w->finder.rate);
            }
        w->frames += count;
    }
};

// The display's side: the time each white picture was delivered.
struct flashwatch {
    std::mutex lock;
    std::vector<double> onsets;
    bool white = false;
    static void Deliver(void *record, videoplayerinfo *, const uint32_t *pixels, int32_t, int32_t, int32_t w,
                        int32_t h, int32_t stride, int) {
        auto *f = static_cast<flashwatch *>(record);
        const uint32_t p = pixels[size_t(h / 2) * stride + w / 2];
        const bool now = ((p >> 8) & 0xFF) > 200;
        if (now && !f->white) {
            std::lock_guard<std::mutex> hold(f->lock);
            f->onsets.push_back(Seconds());
        }
        f->white = now;
    }
    static void Ended(void *, videoplayerinfo *) {}
    size_t Count() {
        std::lock_guard<std::mutex> hold(lock);
        return onsets.size();
    }
};

TEST(VideoAvSync, BeepsAndFlashesReachTheDeviceAndTheDisplayTogether) {
    ASSERT_TRUE(MakeCorpus());
    TempDir dir;
    const std::string capture = dir / "capture.raw";
    // The disk driver paces itself like a sound card (its default delay: one buffer's time).
    EnvironmentFor disk({{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}});
    CloseAudioOutput();
    devicewatch device;
    ksos_ObserveAudioDevice(devicewatch::Observe, &device);
    flashwatch flashes;
    videoplayerinfo *player = nullptr;
    videoopeninfo info{};
    uint32_t kind = 0;
    ASSERT_EQ(OpenVideoPlayer(File("beeps.mov").c_str(), nullptr, nullptr, &player, &info, &kind), 0);
    ASSERT_EQ(info.audiochannels, 1u);
    const videotargetinfo target{flashwatch::Deliver, flashwatch::Ended, &flashes};
    ASSERT_EQ(StartVideoPlayer(player, target, 0, 0, int32_t(info.width), int32_t(info.height), 64, -1,
                               ksidinfo{1, nullptr}),
              0);
    device.finder.rate = ksos_GetMixerRate();
    // Five flashes, a pause of a third of a second of the device's time, four more, a seek, four more.
    ASSERT_TRUE(WaitFor([&] { return flashes.Count() >= 5; }, 60));
    // In the silence after the fifth beep.
    const uint64_t fifth = device.frames.load();
    ASSERT_TRUE(WaitFor([&] { return device.frames.load() > fifth + device.finder.rate * 3 / 10; }, 30));
    PauseVideoPlayer(player);
    const uint64_t paused = device.frames.load();
    ASSERT_TRUE(WaitFor([&] { return device.frames.load() > paused + device.finder.rate / 3; }, 30));
    ResumeVideoPlayer(player);
    const size_t resumed = flashes.Count();
    ASSERT_TRUE(WaitFor([&] { return flashes.Count() >= resumed + 4; }, 60));
    // Half-way between two flashes: what precedes the target is dropped, the next flash comes with
    // its beep.
    ASSERT_EQ(SeekVideoPlayer(player, 20500), 0);
    const size_t sought = flashes.Count();
    ASSERT_TRUE(WaitFor([&] { return flashes.Count() >= sought + 4; }, 60));
    // The last flash's beep reaches the device too.
    const uint64_t last = device.frames.load();
    ASSERT_TRUE(WaitFor([&] { return device.frames.load() > last + device.finder.rate / 10; }, 30));
    StopVideoPlayer(player);
    CloseVideoPlayer(player);
    CloseAudioOutput();
    ksos_ObserveAudioDevice(nullptr, nullptr);

    if (std::getenv("KS_AVSYNC_TRACE")) {
        for (double v : flashes.onsets) std::printf("flash %.4f\n", v - flashes.onsets[0]);
        for (double a : device.onsets) std::printf("beep %.4f\n", a - flashes.onsets[0]);
        std::printf("rate %u\n", device.finder.rate);
    }
    // Every flash has its beep within 90 ms and 40 ms in the median: the bounds within which viewers
    // accept sound ahead of or behind the picture. A clock that drifts fails them within seconds; on
    // an idle machine the gaps are about 40 ms at most and 9 ms in the median, and a machine busy
    // with other work delays single pictures by some tens of milliseconds.
    std::vector<double> gaps;
    for (double v : flashes.onsets) {
        double best = 1e9;
        for (double a : device.onsets) best = std::fabs(v - a) < std::fabs(best) ? v - a : best;
        gaps.push_back(std::fabs(best));
        EXPECT_LE(std::fabs(best), 0.090) << "flash at " << v - flashes.onsets[0] << " s";
    }
    ASSERT_GE(gaps.size(), 13u);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LE(gaps[gaps.size() / 2], 0.040);
    if (std::getenv("KS_AVSYNC_TRACE"))
        std::printf("gaps: max %.1f ms, median %.1f ms\n", gaps.back() * 1000, gaps[gaps.size() / 2] * 1000);

    // The driver's file: wherever the clip played on, the beeps are a second apart within 2 ms.
    const std::string bytes = TempDir::Read(capture);
    std::vector<float> played(bytes.size() / sizeof(float));
    std::memcpy(played.data(), bytes.data(), played.size() * sizeof(float));
    onsetfinder finder;
    finder.rate = device.finder.rate;
    std::vector<size_t> beeps;
    for (size_t i = 0; i + 1 < played.size(); i += 2)
        if (finder.Step(played[i])) beeps.push_back(i / 2);
    int steady = 0;
    for (size_t i = 1; i < beeps.size(); i++) {
        const double apart = double(beeps[i] - beeps[i - 1]) / finder.rate;
        if (std::getenv("KS_AVSYNC_TRACE")) std::printf("apart %.5f\n", apart);
        if (std::fabs(apart - 1.0) > 0.1) continue; // the pause or the seek
        steady++;
        EXPECT_NEAR(apart, 1.0, 0.002) << "beep " << i;
    }
    EXPECT_GE(steady, 9);
}

} // namespace
