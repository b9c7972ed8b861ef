// The platform decoder behind the sound streams, over a corpus that FFmpeg's encoders make from one
// 0.5-s signal (441 Hz left, 882 Hz right, 44100 Hz; tests/media/sound/make_sound_fixtures): each file
// loads with its rate and channels, lossless ones equal to the signal, lossy ones about as long and
// peaking where the signal does; and bad files give errors or the frames that are there.
#include "media/sound/soundstream.h"

#include "iff_builder.h"
#include "platform/os/ksos_audio.h"
#include "platform/tempdir.h"
#include "stream_render.h"
#include "support/test_files.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kSignalFrames = 22050;

// The corpus, made once per build folder (test programs running at the same time wait for the
// first one that makes it).
class SoundCorpus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string corpus = Corpus(),
                          script = testfiles::Fixture("../media/sound/make_sound_fixtures");
        const std::string command = "flock " + corpus + ".lock sh -c 'test -f " + corpus +
                                    "/.made || (rm -rf " + corpus + " && " + script + " " + corpus +
                                    " && touch " + corpus + "/.made)' >/dev/null 2>&1";
        made_ = std::system(command.c_str()) == 0;
    }
    void SetUp() override {
        ASSERT_TRUE(made_) << "tests/media/sound/make_sound_fixtures failed (is ffmpeg there?)";
    }
    static std::string Corpus() { return std::string(KS_TEST_BINARY_DIR) + "/sound_corpus"; }
    static std::string File(const std::string &name) { return Corpus() + "/" + name; }

    struct Loaded {
        pcmbufferinfo *pcm = nullptr;
        uint32_t rate = 0;
        ~Loaded() { FreePcmBuffer(pcm); }
    };
    static int Load(const std::string &name, Loaded *out, const char *loaders = nullptr) {
        return LoadSoundStreamPcm(File(name).c_str(), loaders, nullptr, &out->pcm, nullptr, &out->rate,
                                  nullptr, nullptr);
    }
    static int16_t Sample(const pcmbufferinfo *pcm, uint32_t frame, uint32_t channel) {
        const uint8_t *p = pcm->data + size_t(frame) * pcm->framesize + channel * (pcm->bits / 8);
        if (pcm->bits == 8) return int16_t((int(*p) - 128) * 256);
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }

    static bool made_;
    TempDir scratch_;
};
bool SoundCorpus::made_ = false;

// The power of one frequency in a channel (Goertzel).
double Power(const pcmbufferinfo *pcm, uint32_t rate, uint32_t channel, double hz,
             int16_t (*sample)(const pcmbufferinfo *, uint32_t, uint32_t)) {
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (uint32_t i = 0; i < pcm->frames; i++) {
        const double s0 = sample(pcm, i, channel) + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

TEST_F(SoundCorpus, EveryFormatLoadsAsTheSignal) {
    Loaded reference;
    ASSERT_EQ(Load("signal.wav", &reference, "inbuilt"), 0);
    ASSERT_EQ(reference.pcm->frames, kSignalFrames);
    enum Compare { kExact, kExactLeft, kSimilar };
    struct Case {
        const char *file, *name;
        uint32_t rate, channels;
        Compare compare;
        uint32_t bits = 16;
    };
    const Case cases[] = {
        {"u8-stereo.wav", "RIFF WAVE", 44100, 2, kExact, 8},
        {"u8-mono.wav", "RIFF WAVE", 44100, 1, kExactLeft, 8},
        {"s16-mono.wav", "RIFF WAVE", 44100, 1, kExactLeft},
        {"s24-stereo.wav", "RIFF WAVE", 44100, 2, kExact},
        {"three.wav", "RIFF WAVE", 44100, 2, kSimilar},
        {"signal.aiff", "AIFF", 44100, 2, kExact},
        {"signal.aifc", "AIFC", 44100, 2, kExact},
        {"signal.au", "NeXT", 44100, 2, kExact},
        {"signal.caf", "Core Audio", 44100, 2, kExact},
        {"signal.flac", "raw FLAC", 44100, 2, kExact},
        {"signal.ogg", "Ogg", 44100, 2, kSimilar},
        {"signal.opus", "Ogg", 48000, 2, kSimilar},
        {"cbr.mp3", "MPEG Audio", 44100, 2, kSimilar},
        {"vbr.mp3", "MPEG Audio", 44100, 2, kSimilar},
        {"signal.aac", "AAC ADTS", 44100, 2, kSimilar},
        {"signal.m4a", "MPEG Audio", 44100, 2, kSimilar},
        {"signal.ac3", "AC-3", 44100, 2, kSimilar},
        {"signal.mp2", "MPEG Audio", 44100, 2, kSimilar},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        soundstreaminfo *s = nullptr;
        ASSERT_EQ(OpenSoundStream(File(c.file).c_str(), nullptr, nullptr, &s, nullptr), 0);
        EXPECT_STREQ(GetSoundFormatName(s), c.name);
        CloseSoundStream(s);
        Loaded got;
        ASSERT_EQ(Load(c.file, &got), 0);
        const pcmbufferinfo *pcm = got.pcm;
        EXPECT_EQ(got.rate, c.rate);
        EXPECT_EQ(pcm->channels, c.channels);
        EXPECT_EQ(pcm->bits, c.bits);
        if (c.compare != kSimilar) {
            ASSERT_EQ(pcm->frames, kSignalFrames);
            const uint32_t mask = c.bits == 8 ? 0xFF00 : 0xFFFF;
            for (uint32_t i = 0; i < kSignalFrames; i++)
                for (uint32_t ch = 0; ch < c.channels; ch++)
                    ASSERT_EQ(uint16_t(Sample(pcm, i, ch)), uint16_t(Sample(reference.pcm, i, ch)) & mask)
                        << "frame " << i << " channel " << ch;
            continue;
        }
        const double expected = double(kSignalFrames) * c.rate / 44100;
        EXPECT_NEAR(double(pcm->frames), expected, 2048);
        const double left441 = Power(pcm, c.rate, 0, 441, Sample),
                     left882 = Power(pcm, c.rate, 0, 882, Sample);
        const double right441 = Power(pcm, c.rate, 1, 441, Sample),
                     right882 = Power(pcm, c.rate, 1, 882, Sample);
        EXPECT_GT(left441, 10 * left882);
        EXPECT_GT(right882, 10 * right441);
    }
}

TEST_F(SoundCorpus, BitRatesAndLoaders) {
    struct Case {
        const char *file;
        uint32_t bitrate;
    };
    const Case cases[] = {{"cbr.mp3", 128}, {"signal.ac3", 192}, {"signal.mp2", 192}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        soundstreaminfo *s = nullptr;
        plugindescinfo *loader = nullptr;
        ASSERT_EQ(OpenSoundStream(File(c.file).c_str(), nullptr, nullptr, &s, &loader), 0);
        EXPECT_EQ(s->bitrate, c.bitrate);
        EXPECT_EQ(s->kind, uint32_t(STREAM_NATIVE));
        EXPECT_NE(loader, nullptr);
        // The count from the stream's duration is an estimate (MPEG frames hold 1152 samples
        // each); loading counts the real frames.
        EXPECT_NEAR(double(s->totalframes), kSignalFrames, 2 * 1152);
        CloseSoundStream(s);
    }
    // The inbuilt readers alone do not take a FLAC file; the platform decoder alone does not
    // stand in for them either way.
    Loaded got;
    EXPECT_EQ(Load("signal.flac", &got, "inbuilt"), ERR_OPENSOUND2);
    Loaded native;
    EXPECT_EQ(Load("signal.wav", &native, "native"), 0);
}

TEST_F(SoundCorpus, SeeksAreSampleExact) {
    for (const char *file : {"signal.flac", "cbr.mp3", "signal.ogg"}) {
        SCOPED_TRACE(file);
        Loaded whole;
        ASSERT_EQ(Load(file, &whole), 0);
        soundstreaminfo *s = nullptr;
        ASSERT_EQ(OpenSoundStream(File(file).c_str(), nullptr, nullptr, &s, nullptr), 0);
        for (uint32_t at : {12345u, 17u, 0u, 20000u}) {
            SeekSoundStream(s, at);
            std::vector<int16_t> frames(2 * 1000);
            int end = 0;
            const uint32_t got = ReadSoundStream(s, frames.data(), 1000, &end);
            ASSERT_EQ(got, std::min(1000u, whole.pcm->frames - at));
            EXPECT_EQ(std::memcmp(frames.data(), whole.pcm->data + size_t(at) * 4, size_t(got) * 4), 0) << at;
        }
        CloseSoundStream(s);
    }
}

TEST_F(SoundCorpus, StreamedFilesEqualTheirLoad) {
    ASSERT_EQ(ksos_SetAudioBusCount(1), 0);
    ksos_SetMixerRate(44100);
    for (const char *file : {"cbr.mp3", "signal.flac"}) {
        SCOPED_TRACE(file);
        Loaded whole;
        ASSERT_EQ(Load(file, &whole), 0);
        soundstreaminfo *s = nullptr;
        ASSERT_EQ(OpenSoundStream(File(file).c_str(), nullptr, nullptr, &s, nullptr), 0);
        channelstreaminfo *channel = nullptr;
        // Two passes: the second starts from a seek to the beginning.
        ASSERT_EQ(StartChannelStream(s, 0, 2, 64, 128, &channel), 0);
        std::vector<float> out;
        streamtest::Render(channel, 2 * whole.pcm->frames, &out);
        const std::vector<int16_t> got = streamtest::As16(out);
        const size_t values = size_t(whole.pcm->frames) * 2;
        for (size_t pass = 0; pass < 2; pass++)
            EXPECT_EQ(std::memcmp(got.data() + pass * values, whole.pcm->data, values * 2), 0) << pass;
        StopChannelStream(channel, 0, nullptr);
        CloseSoundStream(s);
    }
    ksos_SetAudioBusCount(0);
}

// Files that lie or end early: an error code of the system or the frames that are there. The test
// program runs these once more with allocations above 256 MB made to fail (tests/CMakeLists.txt).
TEST_F(SoundCorpus, BadInputGivesErrorsOrWhatIsThere) {
    using namespace ifftest;
    std::string flac = TempDir::Read(File("signal.flac"));
    ASSERT_GT(flac.size(), 10240u);
    // STREAMINFO's 36-bit sample count (the low bits of the 64 bits at offset 18) set to 2^36 - 1.
    flac[21] = char(flac[21] | 0x0F);
    for (int i = 22; i < 26; i++) flac[i] = char(0xFF);
    flac.resize(10240);
    const std::string wave = TempDir::Read(File("signal.wav"));
    const size_t data = wave.find("data");
    ASSERT_NE(data, std::string::npos);
    struct Case {
        const char *what;
        std::string file;
        int error;
        uint32_t mostframes = 0;
    };
    const Case cases[] = {
        {"WAVE cut after its header", wave.substr(0, data + 8), ERR_STREAMASSAMPLE},
        {"8SVX BODY claiming 2 GB",
         Form("8SVX", Voice(8000) + Chunk("BODY", std::string(999, 'x'), 0x80000000u)), 0, 1000},
        // FFmpeg finds no frame it can decode in it.
        {"FLAC claiming 2^36 samples in 10 KB", flac, ERR_OPENSOUND2},
        {"3-byte MP3", "\xFF\xFB\x90", ERR_OPENSOUND2},
        {"16SV with an odd BODY", Form("16SV", Voice(8000) + Chunk("BODY", "abcde")), 0, 2},
        {"empty file", "", ERR_OPENSOUND2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = scratch_ / "bad.snd";
        TempDir::Write(path, c.file);
        pcmbufferinfo *pcm = nullptr;
        const int err =
            LoadSoundStreamPcm(path.c_str(), nullptr, nullptr, &pcm, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(err, c.error);
        if (err) continue;
        EXPECT_GT(pcm->frames, 0u);
        EXPECT_LE(pcm->frames, c.mostframes);
        FreePcmBuffer(pcm);
    }
}

} // namespace
