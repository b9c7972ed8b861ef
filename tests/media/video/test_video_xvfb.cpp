// The example applet examples/video.ksa run by the player on a private X server: the clip of
// examples/make_video.sh plays centred; the window is compared with FFmpeg's decode of the clip
// while it plays (it must show one of the clip's pictures, centred), after a pause and after a
// seek to 3 s (it must show the picture at 3 s), and played again as a layer in the top left corner
// (it must show the clip's pictures there, the centre black). The shots are saved next to the test
// binaries.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include "video_corpus.h"

#include <gtest/gtest.h>

namespace {

using namespace videotest;

constexpr int kWidth = 640, kHeight = 480, kClipWidth = 320, kClipHeight = 240, kFps = 25;

// FFmpeg's pictures of the example's clip, as BGRA.
std::string ReferenceFrames() {
    const std::string out = Corpus() + "_example.bgra";
    const std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -y -i " +
                                testfiles::Example("video.mp4") + " -f rawvideo -pix_fmt bgra " + out;
    if (std::system(command.c_str()) != 0) return "";
    return TempDir::Read(out);
}

// PSNR of the window's clip-sized area at x0, y0 (the centre by default) against picture n of the
// reference.
double CentreAgainst(const xvfb::shot &s, const std::string &reference, size_t n,
                     int x0 = (kWidth - kClipWidth) / 2, int y0 = (kHeight - kClipHeight) / 2) {
    const auto *ref = reinterpret_cast<const uint8_t *>(reference.data()) + n * kClipWidth * kClipHeight * 4;
    double sum = 0;
    for (int y = 0; y < kClipHeight; y++)
        for (int x = 0; x < kClipWidth; x++) {
            const uint32_t ours = s.At(x0 + x, y0 + y);
            const uint8_t *theirs = ref + (size_t(y) * kClipWidth + x) * 4;
            for (int c = 0; c < 3; c++) {
                const double d = double((ours >> (8 * c)) & 255) - theirs[c];
                sum += d * d;
            }
        }
    const double mse = sum / (kClipWidth * kClipHeight * 3.0);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The reference picture the window's centre (or the area at x0, y0) is closest to, and how close.
size_t BestMatch(const xvfb::shot &s, const std::string &reference, double *psnr,
                 int x0 = (kWidth - kClipWidth) / 2, int y0 = (kHeight - kClipHeight) / 2) {
    const size_t frames = reference.size() / (kClipWidth * kClipHeight * 4);
    size_t best = 0;
    *psnr = 0;
    for (size_t n = 0; n < frames; n++) {
        const double p = CentreAgainst(s, reference, n, x0, y0);
        if (p > *psnr) *psnr = p, best = n;
    }
    return best;
}

using VideoExample = XvfbPlayerTest;

TEST_F(VideoExample, PlaysCentredPausesAndSeeks) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    const std::string reference = ReferenceFrames();
    ASSERT_FALSE(reference.empty()) << "ffmpeg could not decode examples/video.mp4";
    ASSERT_TRUE(StartPlayer(testfiles::Example("video.ksa"), {"-forceflush"}));
    ASSERT_TRUE(player.ReadUntil("playing\n", xvfb::kPatience)) << player.text;
    // Playing: the centre shows pictures of the clip, the corners stay black.
    xvfb::windowid w = 0;
    const auto playing = [&](const xvfb::shot &s) {
        return s.width == kWidth && s.At(kWidth / 2, kHeight / 2) != 0 && s.At(5, 5) == 0;
    };
    const xvfb::shot first = xserver.AwaitWindow(kWidth, kHeight, playing, &w);
    ASSERT_NE(w, 0u) << "no 640x480 window appeared";
    EXPECT_TRUE(xvfb::SaveShot(first, "video_example_playing.png"));
    double psnr = 0;
    BestMatch(first, reference, &psnr);
    EXPECT_GE(psnr, 30.0);
    EXPECT_EQ(first.At(kWidth / 2 - kClipWidth / 2 - 1, kHeight / 2), 0u) << "left of the video";
    // Paused, then sought to 3 s: the picture at 3 s.
    EXPECT_EQ(xserver.PressKey(w, "p"), 0);
    ASSERT_TRUE(player.ReadUntil("paused\n", xvfb::kPatience)) << player.text;
    EXPECT_EQ(xserver.PressKey(w, "s"), 0);
    ASSERT_TRUE(player.ReadUntil("sought\n", xvfb::kPatience)) << player.text;
    const size_t target = 3 * kFps;
    const auto atthree = [&](const xvfb::shot &s) {
        return s.width == kWidth && CentreAgainst(s, reference, target) >= 30.0;
    };
    const xvfb::shot sought = xserver.AwaitWindow(kWidth, kHeight, atthree, nullptr, nullptr, 20);
    EXPECT_TRUE(xvfb::SaveShot(sought, "video_example_sought.png"));
    ASSERT_EQ(sought.width, kWidth);
    EXPECT_EQ(BestMatch(sought, reference, &psnr), target);
    EXPECT_GE(psnr, 30.0);
    EXPECT_EQ(xserver.PressKey(w, "r"), 0);
    ASSERT_TRUE(player.ReadUntil("resumed\n", xvfb::kPatience)) << player.text;
    // As a layer in the top left corner: the clip's pictures there, nothing left in the centre.
    EXPECT_EQ(xserver.PressKey(w, "l"), 0);
    ASSERT_TRUE(player.ReadUntil("layer\n", xvfb::kPatience)) << player.text;
    const auto aslayer = [&](const xvfb::shot &s) {
        double p = 0;
        return s.width == kWidth && s.At(kWidth - 5, kHeight - 5) == 0 &&
               s.At(kClipWidth + 20, kClipHeight + 20) == 0 && (BestMatch(s, reference, &p, 0, 0), p >= 30.0);
    };
    const xvfb::shot layer = xserver.AwaitWindow(kWidth, kHeight, aslayer, nullptr, nullptr, 20);
    EXPECT_TRUE(xvfb::SaveShot(layer, "video_example_layer.png"));
    ASSERT_EQ(layer.width, kWidth);
    BestMatch(layer, reference, &psnr, 0, 0);
    EXPECT_GE(psnr, 30.0);
    EXPECT_EQ(xserver.PressKey(w, "space"), 0);
    EXPECT_NE(player.Finish(30), -1) << "the player did not end on the key";
}

} // namespace
