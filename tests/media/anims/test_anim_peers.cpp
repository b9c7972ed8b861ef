// AVIs made by FFmpeg (tests/media/anims/make_anim_fixtures) read frame for frame against FFmpeg's
// own decodes: DIB frames equal, Motion JPEG frames within 40 dB PSNR, the frame counts FFmpeg
// counts, and FFmpeg's default top-down DIB refused. IFF ANIMs of the delta methods 5, 7 and 8 give
// the RGB frames FFmpeg's IFF decoder gives.
#include "media/anims/animstream.h"
#include "platform/tempdir.h"
#include "support/anim_builder.h"
#include "support/test_files.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Checks the anim stream reader against FFmpeg by two routes. The AVIs come from a corpus that a
// script builds once and later runs reuse, with a frame count and raw frames beside each movie;
// the IFF anims are written by the test itself and decoded by the ffmpeg command on the spot.
// Either way the reference is one file of BGRA frames back to back, so frame i starts at pixels *
// 4 * i. Every frame read is given back to its stream before that stream is released.
class AnimPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = Corpus(), script = testfiles::Fixture("../media/anims/make_anim_fixtures");
        // The lock makes test processes that start together take turns, and it lies beside the
        // directory because rm -rf would remove it from inside. The .made mark is touched only
        // after the script succeeds, so a half-built corpus is thrown away and built again next
        // time.
        const std::string command = "flock " + dir + ".lock sh -c 'test -f " + dir + "/.made || (rm -rf " +
                                    dir + " && " + script + " " + dir + " && touch " + dir +
                                    "/.made)' >/dev/null 2>&1";
        made_ = std::system(command.c_str()) == 0;
    }
    // A fatal failure here keeps the test body from running, so a corpus that could not be built
    // shows up as this message and not as missing files.
    void SetUp() override {
        ASSERT_TRUE(made_) << "tests/media/anims/make_anim_fixtures failed (is ffmpeg there?)";
    }
    static std::string Corpus() { return std::string(KS_TEST_BINARY_DIR) + "/anim_corpus"; }
    static std::string File(const std::string &name) { return Corpus() + "/" + name; }
    static inline bool made_ = false;
};

// Peak signal-to-noise ratio over blue, green and red; alpha is left out. Shifting by 8 * c takes
// blue first, which matches the byte order of the reference. A difference of 1 in every channel
// gives a mean square of 1 and about 48.1 dB, and 40 dB allows a mean square of about 6.5. Equal
// pictures return 99, as their ratio would divide by zero.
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
        // This has to hold before the loop, which points into the reference by frame number.
        ASSERT_EQ(reference.size(), pixels * 4 * size_t(n));
        // Forward, then a jump back.
        for (int32_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4}) {
            // With 8 frames, for example, 0 to 7 are read, 8 to 11 are skipped and the last step
            // jumps from 7 back to 4.
            if (i >= n) continue;
            auto *frame =
                static_cast<uint32_t *>(ReadAnimStreamFrame(s, i, 0, nullptr, nullptr, nullptr, nullptr));
            ASSERT_NE(frame, nullptr) << "frame " << i;
            const auto *ref = reinterpret_cast<const uint8_t *>(reference.data()) + pixels * 4 * size_t(i);
            if (c.exact) {
                // Differing pixels are counted so that a bad frame gives one failure and not one
                // per pixel. The mask drops the top byte, and the reference bytes 30 20 10 become
                // 0x102030.
                size_t differ = 0;
                for (size_t p = 0; p < pixels; p++)
                    if ((frame[p] & 0xFFFFFF) !=
                        (uint32_t(ref[4 * p + 2]) << 16 | uint32_t(ref[4 * p + 1]) << 8 | ref[4 * p]))
                        differ++;
                EXPECT_EQ(differ, 0u) << "frame " << i;
            } else {
                // JPEG decoders may round differently, so these frames need only be close.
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

// Frames of a 32 x 8 picture in 3 planes: stripes and a block that moves, so that every delta has
// runs, skips and changed columns; the palette is exact in 8 bits.
std::vector<std::vector<uint8_t>> MovingFrames(uint32_t width, uint32_t height, int count) {
    std::vector<std::vector<uint8_t>> frames;
    for (int k = 0; k < count; k++) {
        std::vector<uint8_t> pens(size_t(width) * height);
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                // Stripes four pixels wide in pens 0 to 2, shifted by one pen on each row: x 5, y
                // 2 gives (1 + 2) % 3 = 0.
                uint8_t pen = uint8_t((x / 4 + y) % 3);
                // The block is 6 wide and moves 3 a frame, so it half covers its last place:
                // columns 0 to 5, then 3 to 8. Its pens 4 to 7 never occur in the stripes, so it
                // stands out everywhere.
                if (x >= uint32_t(k * 3) && x < uint32_t(k * 3 + 6) && y >= 2 && y < 6)
                    pen = uint8_t(4 + k % 4);
                pens[size_t(y) * width + x] = pen;
            }
        frames.push_back(pens);
    }
    return frames;
}

TEST_F(AnimPeers, IffDeltasMatchFfmpegsIffDecoder) {
    TempDir dir;
    const struct {
        const char *name;
        uint32_t operation, longdata;
    } cases[] = {{"op5", 5, 0}, {"op7short", 7, 0}, {"op7long", 7, 1}, {"op8short", 8, 0}, {"op8long", 8, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        animtest::ifflayout layout;
        layout.operation = c.operation, layout.longdata = c.longdata;
        layout.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080, 0x404040, 0xC0C0C0};
        layout.frames = MovingFrames(layout.width, layout.height, 6);
        layout.reltimes = std::vector<uint32_t>(layout.frames.size(), 6);
        const std::string file = dir / (std::string(c.name) + ".anim"),
                          out = dir / (std::string(c.name) + ".bgra");
        TempDir::Write(file, animtest::BuildIffAnim(layout));
        // Passthrough keeps ffmpeg from repeating or dropping frames to fit a frame rate, which
        // would upset the size check below.
        const std::string command = "ffmpeg -v error -nostdin -y -f iff -i " + file +
                                    " -fps_mode passthrough -f rawvideo -pix_fmt bgra " + out;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string reference = TempDir::Read(out);
        const size_t pixels = size_t(layout.width) * layout.height;
        animstreaminfo *s = nullptr;
        int32_t w = 0, h = 0, n = 0;
        ASSERT_EQ(OpenAnimStream(file.c_str(), nullptr, nullptr, 0, 0, 0, &s, &w, &h, &n, nullptr, nullptr,
                                 nullptr),
                  0);
        // Also proves that both readers found the same number of frames.
        ASSERT_EQ(reference.size(), pixels * 4 * size_t(n));
        for (int32_t i = 0; i < n; i++) {
            auto *frame =
                static_cast<uint32_t *>(ReadAnimStreamFrame(s, i, 0, nullptr, nullptr, nullptr, nullptr));
            ASSERT_NE(frame, nullptr) << "frame " << i;
            const auto *ref = reinterpret_cast<const uint8_t *>(reference.data()) + pixels * 4 * size_t(i);
            size_t differ = 0;
            for (size_t p = 0; p < pixels; p++)
                if ((frame[p] & 0xFFFFFF) !=
                    (uint32_t(ref[4 * p + 2]) << 16 | uint32_t(ref[4 * p + 1]) << 8 | ref[4 * p]))
                    differ++;
            EXPECT_EQ(differ, 0u) << "frame " << i;
            FreeAnimStreamFrame(s, frame);
        }
        ReleaseAnimStream(s);
    }
}

} // namespace
