// The Motion JPEG AVI writer on real files: audio rates per frame rate, the layout of short files
// (one RIFF, an index block pair before the first frame, the legacy index), the second block pair
// at frame 2045, continuation RIFFs past a lowered limit, "AVI1" in every JPEG, and files read
// back by our reader and by FFmpeg within the PSNR the format allows; write errors with the
// temporary index removed.
#include "animwriter_files.h"

#include "core/errors/errors.h"
#include "media/anims/formats/aviwriter.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <sys/stat.h>

#include <random>

namespace {

using namespace animwritertest;

// Moving soft gradients as ARGB words.
std::vector<uint32_t> Gradient(uint32_t w, uint32_t h, int t) {
    // The index t moves the pattern, so neighbouring frames are alike but not equal.
    std::vector<uint32_t> px(size_t(w) * h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            // The divisors leave room for the movement over 60 frames: at t = 59 red has x + 177
            // over w + 180 and green y + 59 over h + 60, so both stay below 255. Blue wraps at 256
            // instead.
            const uint32_t r = (x + uint32_t(t) * 3) * 255 / (w + 180),
                           g = (y + uint32_t(t)) * 255 / (h + 60), b = ((x + y) / 2 + uint32_t(t) * 2) % 256;
            px[y * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    return px;
}

// The generator is passed by reference and runs on, so each call gives a different frame, while a
// fixed seed makes the whole series repeatable.
std::vector<uint32_t> Noise(uint32_t w, uint32_t h, std::mt19937 &rng) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (uint32_t &p : px) p = 0xFF000000u | (rng() & 0xFFFFFF);
    return px;
}

struct riff {
    std::string type;
    std::vector<chunk> movi; // the chunks of its "movi" list
    // Points into this riff's own top, or is null without such a chunk. A copy of the riff would
    // still point into the original, so use the elements of the vector that Riffs returns in
    // place.
    const chunk *idx1 = nullptr;
    std::vector<chunk> top;
};

std::vector<riff> Riffs(const std::string &file) {
    std::vector<riff> out;
    for (const chunk &c : Chunks(file, 0, file.size(), false)) {
        if (c.id != "RIFF") continue;
        riff r;
        // The data of a RIFF chunk starts with its four-character type, so its inner chunks begin
        // at byte 4. The same holds for a LIST.
        r.type = c.data.substr(0, 4);
        r.top = Chunks(c.data, 4, c.data.size(), false);
        out.push_back(r);
    }
    // A second pass, because push_back copies the riff: a pointer to idx1 taken in the first loop
    // would point into the local r. Here the elements have their final place.
    for (riff &r : out)
        for (const chunk &c : r.top) {
            if (c.id == "LIST" && c.data.compare(0, 4, "movi") == 0)
                r.movi = Chunks(c.data, 4, c.data.size(), false);
            if (c.id == "idx1") r.idx1 = &c;
        }
    return out;
}

// The super index ("indx") of stream 0 or 1 in the header: entries in use.
uint32_t SuperEntries(const std::string &file, int stream) {
    size_t at = 0;
    // Finds the first "indx" for stream 0 and the second for stream 1. Starting at at + 1 steps
    // past the last hit.
    for (int k = 0; k <= stream; k++) at = file.find("indx", at + 1);
    // The count of entries follows the 8-byte chunk header and 4 bytes of index description. A
    // missing index counts as 0 entries.
    return at == std::string::npos ? 0 : LE32(file, at + 12);
}

class AviWriter : public ::testing::Test {
protected:
    // Writes count frames made by make(i); the first error.
    template <typename F>
    int Write(const std::string &file, uint32_t w, uint32_t h, int count, F make, int32_t fps = 25,
              uint64_t limit = 0) {
        aviwriterinfo *writer = nullptr;
        // A failed open leaves no writer to finish, so its error is returned at once.
        if (int err = OpenAviWriter(file.c_str(), fps, int32_t(w), int32_t(h), 90, "clip.avi", &writer))
            return err;
        // A limit of 0 keeps the writer's own limits.
        if (limit) SetAviWriterLimits(writer, limit, limit);
        int err = 0;
        for (int i = 0; i < count && !err; i++) {
            const std::vector<uint32_t> px = make(i);
            err = WriteAviFrame(writer, px.data(), int32_t(w), int32_t(h));
        }
        // The writer is finished even after a failed frame, since that is what releases it. The
        // frame's error came first and wins over the result of finishing.
        const int finished = FinishAviWriter(writer);
        return err ? err : finished;
    }
    TempDir dir_;
    TempFolder temp_;
};

TEST_F(AviWriter, AudioRatesAndFrameRates) {
    // Each frame carries a whole number of samples, so the rate is the nearest fit below 44100: at
    // 24 fps 44100 / 24 is cut to 1837 samples, and 1837 * 24 gives 44088. Rates of 0 and below
    // and those from 44100 up are refused here.
    const struct {
        int32_t fps;
        int error;
        uint32_t rate, samples;
    } cases[] = {{25, 0, 44100, 1764},          {24, 0, 44088, 1837},         {8, 0, 44096, 5512},
                 {1, 0, 44100, 44100},          {0, ERR_WRONGUSAGE, 0, 0},    {-5, ERR_WRONGUSAGE, 0, 0},
                 {50000, ERR_WRONGUSAGE, 0, 0}, {44100, ERR_WRONGUSAGE, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fps);
        uint32_t rate = 0, samples = 0;
        EXPECT_EQ(GetAviAudioFormat(c.fps, &rate, &samples), c.error);
        aviwriterinfo *writer = nullptr;
        const int opened = OpenAviWriter((dir_ / "rate.avi").c_str(), c.fps, 8, 8, 90, "rate.avi", &writer);
        // Opening a writer must refuse the same frame rates, with the same error, as the format
        // function.
        EXPECT_EQ(opened, c.error);
        if (c.error) continue;
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(samples, c.samples);
        const std::vector<uint32_t> px(64, 0xFF808080u);
        ASSERT_EQ(WriteAviFrame(writer, px.data(), 8, 8), 0);
        ASSERT_EQ(FinishAviWriter(writer), 0);
        const auto riffs = Riffs(TempDir::Read(dir_ / "rate.avi"));
        ASSERT_EQ(riffs.size(), 1u);
        ASSERT_GE(riffs[0].movi.size(), 4u);
        // Entries 0 and 1 are the two index blocks, so the first audio chunk is entry 2.
        EXPECT_EQ(riffs[0].movi[2].id, "00wb");
        // A stereo sample of 16 bits per channel takes 4 bytes: at 25 fps 1764 * 4 = 7056 bytes
        // per frame.
        EXPECT_EQ(riffs[0].movi[2].data.size(), size_t(c.samples) * 4);
    }
    EXPECT_EQ(temp_.Files(), 0u);
}

TEST_F(AviWriter, AShortFileHasOneRiffOneBlockPairAndALegacyIndex) {
    const std::string file = dir_ / "short.avi";
    ASSERT_EQ(Write(file, 64, 48, 5, [](int i) { return Gradient(64, 48, i); }), 0);
    const std::string bytes = TempDir::Read(file);
    const auto riffs = Riffs(bytes);
    ASSERT_EQ(riffs.size(), 1u);
    EXPECT_EQ(riffs[0].type, "AVI ");
    // The size field of a RIFF leaves out its own 8-byte header.
    EXPECT_EQ(LE32(bytes, 4), bytes.size() - 8);
    const auto &movi = riffs[0].movi;
    // Two index blocks, then one audio and one video chunk for each of the five frames: 12 in all.
    ASSERT_EQ(movi.size(), 2u + 2 * 5);
    EXPECT_EQ(movi[0].id, "ix00");
    EXPECT_EQ(movi[1].id, "ix01");
    EXPECT_EQ(LE32(movi[1].data, 4), 5u); // entries in use
    for (size_t i = 2; i < movi.size(); i += 2) {
        EXPECT_EQ(movi[i].id, "00wb");
        EXPECT_EQ(movi[i + 1].id, "01dc");
        // In a JPEG the start marker, the APP0 marker and its length take 2 bytes each, so the
        // identifier starts at byte 6.
        EXPECT_EQ(movi[i + 1].data.substr(6, 4), "AVI1") << "frame " << i / 2;
    }
    ASSERT_NE(riffs[0].idx1, nullptr);
    // The legacy index has 16 bytes per chunk and two chunks per frame, hence 32 per frame.
    ASSERT_EQ(riffs[0].idx1->data.size(), 5u * 32);
    for (size_t e = 0; e < 10; e++) {
        // The offsets count from the start of the file and must lead to a chunk header with the
        // same id as the entry. The flags are at byte 4 of the entry, the offset at byte 8.
        const size_t offset = LE32(riffs[0].idx1->data, e * 16 + 8);
        EXPECT_EQ(bytes.substr(offset, 4), riffs[0].idx1->data.substr(e * 16, 4));
        EXPECT_EQ(LE32(riffs[0].idx1->data, e * 16 + 4), 0x10u);
    }
    EXPECT_EQ(SuperEntries(bytes, 0), 1u);
    EXPECT_EQ(SuperEntries(bytes, 1), 1u);
    EXPECT_NE(bytes.find("Kestrelle by Bracken Millwork"), std::string::npos);
    EXPECT_EQ(temp_.Files(), 0u);
}

TEST_F(AviWriter, Frame2045StartsANewBlockPair) {
    const std::string file = dir_ / "long.avi";
    const std::vector<uint32_t> px(64, 0xFF336699u);
    // The tiny, even frames keep the file in one RIFF, so the second block pair comes from the
    // number of frames and not from the size limit.
    ASSERT_EQ(Write(file, 8, 8, 2046, [&](int) { return px; }), 0);
    const std::string bytes = TempDir::Read(file);
    const auto riffs = Riffs(bytes);
    ASSERT_EQ(riffs.size(), 1u);
    std::vector<size_t> blocks; // frames written before each ix00
    size_t frames = 0;
    for (const chunk &c : riffs[0].movi) {
        if (c.id == "ix00") blocks.push_back(frames);
        if (c.id == "01dc") frames++;
    }
    EXPECT_EQ(frames, 2046u);
    // The second pair is written after 2044 frames, just before frame 2045, and so covers the last
    // two of the 2046.
    EXPECT_EQ(blocks, (std::vector<size_t>{0, 2044}));
    EXPECT_EQ(SuperEntries(bytes, 1), 2u);
    readback r(file);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.n, 2046);
    // The last frame is listed only in the second block, so reading it shows that the reader gets
    // there through the super index.
    EXPECT_FALSE(r.Frame(2045).empty());
}

TEST_F(AviWriter, AFullSuperIndexRefusesTheFrameAndKeepsTheFileValid) {
    // Two block pairs of three frames: the seventh frame would need a third pair.
    const std::string file = dir_ / "full.avi";
    aviwriterinfo *writer = nullptr;
    ASSERT_EQ(OpenAviWriter(file.c_str(), 25, 32, 32, 90, "full.avi", &writer), 0);
    // Two pairs of three frames hold 6 frames, so the full index is reached without writing
    // thousands of frames.
    SetAviWriterIndexLimits(writer, 2, 3);
    for (int i = 0; i < 8; i++) {
        const std::vector<uint32_t> px = Gradient(32, 32, i);
        // Two frames past the end are tried, to show that a refused frame leaves the writer as it
        // was: the next one gets the same error, and finishing still succeeds.
        EXPECT_EQ(WriteAviFrame(writer, px.data(), 32, 32), i < 6 ? 0 : ERR_SAVEANIM) << "frame " << i;
    }
    ASSERT_EQ(FinishAviWriter(writer), 0);
    EXPECT_EQ(Shell("ffmpeg -v error -nostdin -i " + file + " -f null - 2>&1"), "");
    EXPECT_EQ(FfmpegFrames(file).size(), size_t(32 * 32 * 4 * 6));
    readback r(file);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.n, 6);
    EXPECT_EQ(SuperEntries(TempDir::Read(file), 1), 2u);
}

TEST_F(AviWriter, PastTheLimitTheFileContinuesInAvixRiffs) {
    const std::string file = dir_ / "avix.avi";
    const uint32_t w = 320, h = 240;
    // Noise compresses badly, so 130 small frames are enough to pass the lowered limit of 4 000
    // 000 bytes several times.
    std::mt19937 rng(7);
    std::vector<std::vector<uint32_t>> source;
    for (int i = 0; i < 130; i++) source.push_back(Noise(w, h, rng));
    ASSERT_EQ(Write(
                  file, w, h, 130, [&](int i) { return source[size_t(i)]; }, 25, 4000000),
              0);
    const std::string bytes = TempDir::Read(file);
    const auto riffs = Riffs(bytes);
    ASSERT_GE(riffs.size(), 3u);
    EXPECT_EQ(riffs[0].type, "AVI ");
    size_t firstframes = 0;
    // The comparison adds 1 for each video chunk, which gives the number of frames in the first
    // RIFF.
    for (const chunk &c : riffs[0].movi) firstframes += c.id == "01dc";
    for (size_t k = 1; k < riffs.size(); k++) {
        EXPECT_EQ(riffs[k].type, "AVIX");
        EXPECT_EQ(riffs[k].idx1, nullptr);
        EXPECT_EQ(riffs[k].movi.at(0).id, "ix00");
    }
    ASSERT_NE(riffs[0].idx1, nullptr);
    // The legacy index covers only the frames of the first RIFF; those in the continuations are
    // found through the block indexes.
    EXPECT_EQ(riffs[0].idx1->data.size(), firstframes * 32);
    // One block pair per RIFF: 130 frames are far from filling a block, so only the start of a
    // RIFF begins a new one.
    EXPECT_EQ(SuperEntries(bytes, 1), riffs.size());
    EXPECT_EQ(Shell("ffmpeg -v error -nostdin -i " + file + " -f null - 2>&1"), "");
    const std::string theirs = FfmpegFrames(file);
    const size_t pixels = size_t(w) * h;
    ASSERT_EQ(theirs.size(), pixels * 4 * 130);
    readback r(file);
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.n, 130);
    for (int32_t i = 0; i < 130; i++) {
        const std::vector<uint32_t> ours = r.Frame(i);
        ASSERT_EQ(ours.size(), pixels) << "frame " << i;
        // The two decoders are compared with each other and not with the source, because JPEG
        // loses too much of noise for a close match with it.
        EXPECT_GE(Psnr(ours.data(), BgraFrame(theirs, pixels, size_t(i)).data(), pixels), 40.0)
            << "frame " << i;
    }
}

TEST_F(AviWriter, GradientsReadBackWithOursAndFfmpeg) {
    const std::string file = dir_ / "out.avi";
    const uint32_t w = 320, h = 240;
    ASSERT_EQ(Write(file, w, h, 60, [&](int i) { return Gradient(w, h, i); }), 0);
    const std::string probe =
        Shell("ffprobe -v error -show_entries "
              "stream=codec_name,width,height,r_frame_rate,nb_frames,sample_rate,channels "
              "-of compact=p=0:nk=0 " +
              file);
    EXPECT_NE(probe.find("codec_name=mjpeg|width=320|height=240|r_frame_rate=25/1|nb_frames=60"),
              std::string::npos)
        << probe;
    EXPECT_NE(probe.find("codec_name=pcm_s16le|sample_rate=44100|channels=2"), std::string::npos) << probe;
    EXPECT_EQ(Shell("ffmpeg -v error -nostdin -i " + file + " -f null - 2>&1"), "");
    const std::string theirs = FfmpegFrames(file);
    const size_t pixels = size_t(w) * h;
    ASSERT_EQ(theirs.size(), pixels * 4 * 60);
    readback r(file);
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.n, 60);
    for (int32_t i = 0; i < 60; i++) {
        std::vector<uint32_t> source = Gradient(w, h, i);
        // The source words carry an opaque top byte that the frames read back don't have, so it is
        // cleared before comparing.
        for (uint32_t &c : source) c &= 0xFFFFFF;
        const std::vector<uint32_t> ours = r.Frame(i), ffmpeg = BgraFrame(theirs, pixels, size_t(i));
        ASSERT_EQ(ours.size(), pixels);
        // Against the source the loss of the JPEG coding counts, so 35 dB is enough. The two
        // decoders read the same data and have to agree more closely, at 40 dB.
        EXPECT_GE(Psnr(ours.data(), source.data(), pixels), 35.0) << "frame " << i;
        EXPECT_GE(Psnr(ffmpeg.data(), source.data(), pixels), 35.0) << "frame " << i;
        EXPECT_GE(Psnr(ours.data(), ffmpeg.data(), pixels), 40.0) << "frame " << i;
    }
}

TEST_F(AviWriter, WriteErrorsAreReportedAndTheTemporaryIndexRemoved) {
    const struct {
        const char *name;
        std::string file;
        int error;
    } cases[] = {{"a full device", "/dev/full", ERR_WRITE},
                 {"a folder that does not exist", dir_ / "missing/out.avi", ERR_WRITEFILE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetErrorString("");
        EXPECT_EQ(Write(c.file, 32, 32, 3, [](int i) { return Gradient(32, 32, i); }), c.error);
        EXPECT_STREQ(GetErrorString(), c.file.c_str());
        // In the missing folder case Write returns without calling FinishAviWriter, so the failed
        // open itself must leave no temporary index behind.
        EXPECT_EQ(temp_.Files(), 0u);
    }
}

} // namespace

namespace {

using namespace animwritertest;

// A real 1.1 GB file: past the first RIFF's limit of 1 000 000 000 bytes into a continuation. Run by
// the CTest entry labelled "slow" (outside `make test`).
TEST(AviWriterSlow, DISABLED_AGigabyteAndMoreOfNoise) {
    // The DISABLED_ prefix keeps googletest from running this unless disabled tests are asked for.
    TempDir dir;
    TempFolder temp;
    const std::string file = dir / "big.avi";
    const uint32_t w = 1280, h = 720;
    std::mt19937 rng(11);
    // Six frames are made once and used in turn, which saves making new noise for every frame of a
    // gigabyte.
    std::vector<std::vector<uint32_t>> noise(6, std::vector<uint32_t>(size_t(w) * h));
    for (auto &frame : noise)
        for (uint32_t &p : frame) p = 0xFF000000u | (rng() & 0xFFFFFF);
    aviwriterinfo *writer = nullptr;
    ASSERT_EQ(OpenAviWriter(file.c_str(), 25, int32_t(w), int32_t(h), 90, "big.avi", &writer), 0);
    uint32_t frames = 0;
    int err = 0;
    struct stat st {};
    // The size on disk is looked at once per 50 frames, so the file may end somewhat above 1.1 GB.
    // A stat that fails counts as not there yet, and a write error ends both loops.
    while (!err && (stat(file.c_str(), &st) != 0 || st.st_size < 1100000000))
        for (int k = 0; k < 50 && !err; k++)
            err = WriteAviFrame(writer, noise[frames++ % noise.size()].data(), int32_t(w), int32_t(h));
    ASSERT_EQ(err, 0);
    ASSERT_EQ(FinishAviWriter(writer), 0);
    EXPECT_EQ(temp.Files(), 0u);
    EXPECT_EQ(Shell("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                    "-of csv=p=0 " +
                    file),
              std::to_string(frames) + "\n");
    readback r(file);
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(uint32_t(r.n), frames);
    const std::vector<uint32_t> last = r.Frame(r.n - 1);
    ASSERT_EQ(last.size(), size_t(w) * h);
    // The writing loop took frame i from noise[i % 6], so the last one written is at (frames - 1)
    // % 6.
    std::vector<uint32_t> source = noise[(frames - 1) % noise.size()];
    for (uint32_t &c : source) c &= 0xFFFFFF;
    // Only a rough match is asked for, as JPEG can't keep noise well. It is still enough to tell
    // whether the right frame came back.
    EXPECT_GE(Psnr(last.data(), source.data(), last.size()), 20.0);
}

} // namespace
