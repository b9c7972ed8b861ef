// AVIs made by FFmpeg (tests/media/anims/make_anim_fixtures) read frame for frame against FFmpeg's
// own decodes: DIB frames equal, Motion JPEG frames within 40 dB PSNR, the frame counts FFmpeg
// counts, and FFmpeg's default top-down DIB refused.
#include "media/anims/animstream.h"
#include "platform/tempdir.h"
#include "support/test_files.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

class AnimPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = Corpus(), script = testfiles::Fixture("../media/anims/make_anim_fixtures");
        const std::string command = "flock " + dir + ".lock sh -c 'test -f " + dir + "/.made || (rm -rf " +
                                    dir + " && " + script + " " + dir + " && touch " + dir +
                                    "/.made)' >/dev/null 2>&1";
        made_ = std::system(command.c_str()) == 0;
    }
    void SetUp() override {
        ASSERT_TRUE(made_) << "tests/media/anims/make_anim_fixtures failed (is ffmpeg there?)";
    }
    static std::string Corpus() { return std::string(KS_TEST_BINARY_DIR) + "/anim_corpus"; }
    static std::string File(const std::string &name) { return Corpus() + "/" + name; }
    static inline bool made_ = false;
};

double Psnr(const uint32_t *ours, const uint8_t *bgra, size_t pixels) {
    double sum = 0;
    for (size_t i = 0; i < pixels; i++)
        for (int c = 0; c < 3; c++) {
            const double d = double((ours[i] >> (8 * c)) & 0xFF) - double(bgra[4 * i + size_t(c)]);
            sum += d * d;
        }
    const double mse = sum / double(pixels * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(AnimPeers, FramesMatchFfmpegsDecodes) {
    const struct {
        const char *name;
        bool exact;
    } cases[] = {{"dib318", true}, {"mjpeg", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        animstreaminfo *s = nullptr;
        int32_t w = 0, h = 0, n = 0;
        ASSERT_EQ(OpenAnimStream(File(std::string(c.name) + ".avi").c_str(), nullptr, nullptr, 0, 0, 0, &s,
                                 &w, &h, &n, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(n, std::atoi(TempDir::Read(File(std::string(c.name) + ".count")).c_str()));
        const std::string reference = TempDir::Read(File(std::string(c.name) + ".bgra"));
        const size_t pixels = size_t(w) * size_t(h);
        ASSERT_EQ(reference.size(), pixels * 4 * size_t(n));
        // Forward, then a jump back.
        for (int32_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4}) {
            if (i >= n) continue;
            auto *frame =
                static_cast<uint32_t *>(ReadAnimStreamFrame(s, i, 0, nullptr, nullptr, nullptr, nullptr));
            ASSERT_NE(frame, nullptr) << "frame " << i;
            const auto *ref = reinterpret_cast<const uint8_t *>(reference.data()) + pixels * 4 * size_t(i);
            if (c.exact) {
                size_t differ = 0;
                for (size_t p = 0; p < pixels; p++)
                    if ((frame[p] & 0xFFFFFF) !=
                        (uint32_t(ref[4 * p + 2]) << 16 | uint32_t(ref[4 * p + 1]) << 8 | ref[4 * p]))
                        differ++;
                EXPECT_EQ(differ, 0u) << "frame " << i;
            } else {
                EXPECT_GE(Psnr(frame, ref, pixels), 40.0) << "frame " << i;
            }
            FreeAnimStreamFrame(s, frame);
        }
        ReleaseAnimStream(s);
    }
    animstreaminfo *s = nullptr;
    EXPECT_EQ(OpenAnimStream(File("topdown.avi").c_str(), nullptr, nullptr, 0, 0, 0, &s, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
              ERR_OPENANIM2);
}

} // namespace
