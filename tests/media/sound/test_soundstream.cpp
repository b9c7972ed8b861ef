// Sound streams over real files: the RIFF WAVE reader's acceptance of headers, its layouts and
// lengths, reading every frame, and the Protracker detector.
#include "media/sound/soundstream.h"

#include "platform/tempdir.h"
#include "vm/vm_errcodes.h"
#include "wave_builder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace wavetest;

// Each row is a whole file written to disk and opened. Whatever the reader objects to, the caller
// sees the same ERR_OPENSOUND2, so a refused row needs no expected layout and keeps the zeros.
TEST(WaveReader, HeadersAcceptedAndRefused) {
    TempDir dir;
    const std::string data = Samples16({1, 2, 3, 4});
    struct Case {
        const char *what;
        std::string file;
        int error;
        uint32_t channels = 0, bits = 0, rate = 0, frames = 0;
    };
    // The format chunk may be 16, 18 or 40 bytes long. These two differ only in length, 18 against
    // 20, and the second must be refused.
    std::string cb0 = Format(2, 22050, 16, 18);
    std::string cb2 = Format(2, 22050, 16, 20);
    // The same 8 data bytes give a different count in each layout: 2 frames as 16-bit stereo, 4 as
    // 16-bit mono, 8 as 8-bit mono. The 3-byte LIST chunk is followed by a pad byte, which the
    // reader must step over to find the format. Skipping the huge chunk leads to 12 + 8 +
    // 0xFFFFFFF0, which is 4 in 32-bit arithmetic, so a wrapped offset would send the reader back
    // into the file's start.
    const Case cases[] = {
        {"plain", Wave(2, 22050, 16, data), 0, 2, 16, 22050, 2},
        {"fmt of 18 with cbSize 0", Riff(Chunk("fmt ", cb0) + Chunk("data", data)), 0, 2, 16, 22050, 2},
        {"fmt of 40", Riff(Chunk("fmt ", Format(1, 8000, 8, 40)) + Chunk("data", data)), 0, 1, 8, 8000, 8},
        {"fmt of 20", Riff(Chunk("fmt ", cb2) + Chunk("data", data)), ERR_OPENSOUND2},
        {"data before fmt", Riff(Chunk("data", data) + Chunk("fmt ", Format(2, 22050, 16))), ERR_OPENSOUND2},
        {"three channels", Wave(3, 22050, 16, data), ERR_OPENSOUND2},
        {"24 bits", Wave(1, 22050, 24, data), ERR_OPENSOUND2},
        {"not PCM", Riff(Chunk("fmt ", Format(1, 22050, 16, 16, 3)) + Chunk("data", data)), ERR_OPENSOUND2},
        {"rate 0", Wave(1, 0, 16, data), ERR_OPENSOUND2},
        {"odd chunk skipped",
         Riff(Chunk("LIST", "abc") + Chunk("fmt ", Format(1, 11025, 16)) + Chunk("data", data)), 0, 1, 16,
         11025, 4},
        {"no data chunk", Riff(Chunk("fmt ", Format(1, 11025, 16))), ERR_OPENSOUND2},
        {"cut inside a chunk header", Riff(Chunk("fmt ", Format(1, 11025, 16))).append("dat"),
         ERR_OPENSOUND2},
        {"huge chunk skipped past the end", Riff(Chunk("junk", "", 0xFFFFFFF0u)), ERR_OPENSOUND2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "case.wav";
        TempDir::Write(path, c.file);
        soundstreaminfo *s = nullptr;
        // The inbuilt reader alone: the platform decoder takes some of the refused files.
        ASSERT_EQ(OpenSoundStream(path.c_str(), "inbuilt", nullptr, &s, nullptr), c.error);
        // A refused file leaves no stream to inspect or close.
        if (c.error) continue;
        EXPECT_EQ(s->kind, uint32_t(STREAM_WAVE));
        EXPECT_EQ(s->channels, c.channels);
        EXPECT_EQ(s->bits, c.bits);
        EXPECT_EQ(s->rate, c.rate);
        EXPECT_EQ(s->totalframes, c.frames);
        EXPECT_STREQ(GetSoundFormatName(s), "RIFF WAVE");
        CloseSoundStream(s);
    }
}

// The length in the data chunk's header is only a claim. What gets loaded is limited by the bytes
// in the file and then cut to whole frames.
TEST(WaveReader, LoadsLayoutsAndWhatTheFileHolds) {
    TempDir dir;
    struct Case {
        const char *what;
        std::string file;
        int error;
        int32_t format = 0;
        uint32_t bytes = 0;
    };
    // The headers take 44 bytes, which with 956 of data makes the 1000-byte file checked below.
    // All 956 load, being 239 frames of 4 bytes.
    std::string big =
        Riff(Chunk("fmt ", Format(2, 48000, 16)) + Chunk("data", std::string(956, '\x11'), 0xFFFFFFF0u));
    // Ten bytes hold two whole 4-byte frames, so 8 bytes load and the last 2 are dropped.
    std::string odd =
        Riff(Chunk("fmt ", Format(2, 48000, 16)) + Chunk("data", std::string(10, '\x11'), 0xFFFFFFFFu));
    const Case cases[] = {
        {"8-bit mono", Wave(1, 8000, 8, "\x80\x81\x82"), 0, PCM_U8MONO, 3},
        {"8-bit stereo", Wave(2, 8000, 8, "\x80\x81"), 0, PCM_U8STEREO, 2},
        {"16-bit mono", Wave(1, 8000, 16, Samples16({5, 6})), 0, PCM_S16MONO, 4},
        {"16-bit stereo", Wave(2, 8000, 16, Samples16({5, 6})), 0, PCM_S16STEREO, 4},
        {"data length beyond a 1000-byte file", big, 0, PCM_S16STEREO, 956},
        {"0xFFFFFFFF cut to whole frames", odd, 0, PCM_S16STEREO, 8},
        {"no data at all", Wave(2, 8000, 16, ""), ERR_STREAMASSAMPLE},
    };
    ASSERT_EQ(big.size(), 1000u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "load.wav";
        TempDir::Write(path, c.file);
        pcmbufferinfo *pcm = nullptr;
        uint32_t bytes = 0, rate = 0;
        int32_t format = -2;
        ASSERT_EQ(LoadSoundStreamPcm(path.c_str(), nullptr, nullptr, &pcm, &bytes, &rate, &format, nullptr),
                  c.error);
        // IsSampleFile has to agree with the load: a file that gives an error here must not be
        // reported as a sample.
        EXPECT_EQ(IsSampleFile(path.c_str(), nullptr, nullptr), c.error ? 0 : 1);
        if (c.error) continue;
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(pcm->frames * pcm->framesize, c.bytes);
        // The samples begin 8 bytes after the start of the chunk's name: 4 for the name, 4 for the
        // length. They must arrive in memory byte for byte as they are in the file.
        const size_t start = c.file.find("data") + 8;
        EXPECT_EQ(std::memcmp(pcm->data, c.file.data() + start, c.bytes), 0);
        FreePcmBuffer(pcm);
    }
}

TEST(WaveReader, ReadsEveryFrameInPiecesAndSeeks) {
    TempDir dir;
    std::vector<int16_t> values;
    // The values climb from -15000 to 14700 without repeating, so a frame that is skipped, doubled
    // or out of place shows up in the comparison.
    for (int i = 0; i < 100; i++) values.push_back(int16_t(i * 300 - 15000));
    const std::string path = dir / "frames.wav";
    TempDir::Write(path, Wave(2, 44100, 16, Samples16(values)));
    soundstreaminfo *s = nullptr;
    ASSERT_EQ(OpenSoundStream(path.c_str(), "inbuilt", nullptr, &s, nullptr), 0);
    std::vector<int16_t> read(100);
    int end = 0;
    uint32_t got = 0;
    // The total runs 7, 20, 50, 50: the request for 40 finds only 30 frames left, and the last one
    // finds none and still reports the end. The factor 2 turns frames into values, two to a stereo
    // frame.
    for (uint32_t step : {7u, 13u, 40u, 100u}) got += ReadSoundStream(s, read.data() + 2 * got, step, &end);
    EXPECT_EQ(got, 50u);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(read, values);
    // Frames count from 0, so 49 is the last of the 50 and holds values 98 and 99. Reading it
    // leaves the position at 50, where the ignored seek must leave it too.
    SeekSoundStream(s, 49);
    int16_t last[2];
    EXPECT_EQ(ReadSoundStream(s, last, 1, &end), 1u);
    EXPECT_EQ(last[1], values[99]);
    SeekSoundStream(s, 50); // past the end: ignored
    EXPECT_EQ(s->position, 50u);
    CloseSoundStream(s);
}

// The mark counts only at offset 1080, so 1084 bytes is the shortest file that can hold it. The
// file of 1083 bytes carries it one byte early and belongs to no reader.
TEST(ProtrackerDetector, MarkAtTheEndOfTheProbe) {
    TempDir dir;
    struct Case {
        size_t size;
        int error;
    };
    for (const Case &c :
         {Case{1084, ERR_STREAMASSAMPLE}, Case{1083, ERR_OPENSOUND2}, Case{4000, ERR_STREAMASSAMPLE}}) {
        SCOPED_TRACE(c.size);
        std::string module(c.size, '\0');
        if (c.size >= 1084)
            module.replace(1080, 4, "M.K.");
        else
            module.replace(1079, 4, "M.K.");
        const std::string path = dir / "song.mod";
        TempDir::Write(path, module);
        soundstreaminfo *s = nullptr;
        const int opened = OpenSoundStream(path.c_str(), nullptr, nullptr, &s, nullptr);
        // The error in the table is the one from loading. A recognised module opens without error
        // and is refused only when it is to become a sample, so ERR_STREAMASSAMPLE stands for a
        // successful open here.
        EXPECT_EQ(opened, c.error == ERR_STREAMASSAMPLE ? 0 : c.error);
        if (s) {
            EXPECT_EQ(s->kind, uint32_t(STREAM_PROTRACKER));
            EXPECT_STREQ(GetSoundFormatName(s), "Protracker");
            CloseSoundStream(s);
        }
        pcmbufferinfo *pcm = nullptr;
        EXPECT_EQ(
            LoadSoundStreamPcm(path.c_str(), nullptr, nullptr, &pcm, nullptr, nullptr, nullptr, nullptr),
            c.error);
        // A failed load hands out no buffer, so there is nothing to free.
        EXPECT_EQ(pcm, nullptr);
    }
}

TEST(SoundStream, MissingFilesAndLoaderLists) {
    TempDir dir;
    const std::string path = dir / "plain.wav";
    TempDir::Write(path, Wave(1, 8000, 8, "\x80"));
    soundstreaminfo *s = nullptr;
    // A file that cannot be read has its own error, distinct from ERR_OPENSOUND2 for one that no
    // loader in the list takes.
    EXPECT_EQ(OpenSoundStream((dir / "missing.wav").c_str(), nullptr, nullptr, &s, nullptr), ERR_READFILE);
    // A list of plugins alone recognises nothing; the platform decoder reads the file too, and the
    // first entry of the list that takes it wins.
    EXPECT_EQ(OpenSoundStream(path.c_str(), "plugin", nullptr, &s, nullptr), ERR_OPENSOUND2);
    for (const char *list : {"native", "native|inbuilt", "inbuilt|native"}) {
        SCOPED_TRACE(list);
        ASSERT_EQ(OpenSoundStream(path.c_str(), list, nullptr, &s, nullptr), 0);
        // Both loaders can read this file, so the kind shows which was asked first. The list's
        // first letter gives the expected one: "native|inbuilt" starts with n and must give
        // STREAM_NATIVE, "inbuilt|native" STREAM_WAVE.
        EXPECT_EQ(s->kind, uint32_t(list[0] == 'n' ? STREAM_NATIVE : STREAM_WAVE));
        CloseSoundStream(s);
    }
}

} // namespace
