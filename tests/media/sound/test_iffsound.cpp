// The IFF 8SVX and 16SV readers over real files: which headers they accept, the channel value, the
// stereo layout of the BODY (left half, then right half) read in pieces, BODY lengths beyond the
// file, and loading whole samples.
#include "media/sound/soundstream.h"

#include "iff_builder.h"
#include "platform/tempdir.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace ifftest;

// Byte i is (start + i) % 256 - 128, so the run climbs from -128 to 127 and begins again after 256
// bytes. A test can work out the expected sample from its offset in the BODY alone: offset 0 gives
// -128, offset 300 gives 44 - 128 = -84.
std::string Ramp(size_t count, int start = 0) {
    std::string s;
    for (size_t i = 0; i < count; i++) s += char(int8_t((start + int(i)) % 256 - 128));
    return s;
}

TEST(IffReader, HeadersAcceptedAndRefused) {
    TempDir dir;
    const std::string body = Ramp(1000);
    struct Case {
        const char *what;
        std::string file;
        int error;
        // Refused cases leave these at 0, since the loop moves on before comparing them.
        uint32_t kind = 0, channels = 0, bits = 0, rate = 0, frames = 0;
    };
    // The 1000 body bytes are divided by channels times bytes per sample: 1000 frames for 8-bit
    // mono, 500 for 8-bit stereo, 250 for 16-bit stereo. The 7-byte 16SV body holds 3 whole
    // samples and its last byte is dropped. A third argument to Chunk is the length its header
    // claims, whatever data follows; 0xFFFFFFF0 added to a 32-bit file position would wrap to 16
    // bytes before it, back into the file.
    const Case cases[] = {
        {"8SVX mono", Form("8SVX", Voice(8363) + Chunk("BODY", body)), 0, STREAM_8SVX, 1, 8, 8363, 1000},
        {"8SVX stereo", Form("8SVX", Voice(8363) + Chan(6) + Chunk("BODY", body)), 0, STREAM_8SVX, 2, 8, 8363,
         500},
        {"CHAN 2 is mono", Form("8SVX", Voice(8000) + Chan(2) + Chunk("BODY", body)), 0, STREAM_8SVX, 1, 8,
         8000, 1000},
        {"CHAN 4 is mono", Form("8SVX", Voice(8000) + Chan(4) + Chunk("BODY", body)), 0, STREAM_8SVX, 1, 8,
         8000, 1000},
        {"odd NAME skipped with its pad",
         Form("8SVX", Voice(8000) + Chunk("NAME", "abc") + Chunk("BODY", body)), 0, STREAM_8SVX, 1, 8, 8000,
         1000},
        {"16SV stereo", Form("16SV", Voice(22050) + Chan(6) + Chunk("BODY", body)), 0, STREAM_16SV, 2, 16,
         22050, 250},
        {"16SV odd BODY", Form("16SV", Voice(22050) + Chunk("BODY", Ramp(7))), 0, STREAM_16SV, 1, 16, 22050,
         3},
        {"BODY of 2 GB cut to the file", Form("8SVX", Voice(8000) + Chunk("BODY", body, 0x80000000u)), 0,
         STREAM_8SVX, 1, 8, 8000, 1000},
        {"voice header of 24", Form("8SVX", Voice(8000, 0, 4) + Chunk("BODY", body)), ERR_OPENSOUND2},
        {"Fibonacci delta", Form("8SVX", Voice(8000, 1) + Chunk("BODY", body)), ERR_OPENSOUND2},
        {"rate 0", Form("8SVX", Voice(0) + Chunk("BODY", body)), ERR_OPENSOUND2},
        {"no BODY", Form("8SVX", Voice(8000) + Chunk("NAME", "ab")), ERR_OPENSOUND2},
        {"huge chunk skipped past the end", Form("8SVX", Voice(8000) + Chunk("ANNO", "", 0xFFFFFFF0u)),
         ERR_OPENSOUND2},
        {"cut inside the voice header", Form("16SV", Voice(8000)).substr(0, 30), ERR_OPENSOUND2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "case.iff";
        TempDir::Write(path, c.file);
        soundstreaminfo *s = nullptr;
        // The inbuilt readers alone: the platform decoder would take some of these files.
        ASSERT_EQ(OpenSoundStream(path.c_str(), "inbuilt", nullptr, &s, nullptr), c.error);
        // A refused file gives no stream to inspect or close.
        if (c.error) continue;
        EXPECT_EQ(s->kind, c.kind);
        EXPECT_EQ(s->channels, c.channels);
        EXPECT_EQ(s->bits, c.bits);
        EXPECT_EQ(s->rate, c.rate);
        EXPECT_EQ(s->totalframes, c.frames);
        EXPECT_EQ(s->format, c.bits == 16 ? (c.channels == 2 ? PCM_S16STEREO : PCM_S16MONO)
                                          : (c.channels == 2 ? PCM_S8STEREO : PCM_S8MONO));
        EXPECT_STREQ(GetSoundFormatName(s), c.kind == STREAM_8SVX ? "IFF 8SVX" : "IFF 16SV");
        // The next case writes to the same path, so the stream is closed first.
        CloseSoundStream(s);
    }
}

// With 1000 bytes and two channels, frame f is made of byte f and byte 500 + f, so each read has
// to fetch from two places in the file.
TEST(IffReader, StereoHalvesInterleaveAndTheEndIsFlagged) {
    TempDir dir;
    // Left samples are 0..499 mod 256 - 128, right samples 500..999.
    const std::string path = dir / "stereo.8svx";
    TempDir::Write(path, Form("8SVX", Voice(8000) + Chan(6) + Chunk("BODY", Ramp(1000))));
    soundstreaminfo *s = nullptr;
    ASSERT_EQ(OpenSoundStream(path.c_str(), "inbuilt", nullptr, &s, nullptr), 0);
    ASSERT_EQ(s->totalframes, 500u);
    SeekSoundStream(s, 450);
    int8_t frames[200];
    int end = 0;
    // From frame 450 only 50 of the 100 requested frames remain: the count is cut to those and the
    // end flag is set by the same call.
    ASSERT_EQ(ReadSoundStream(s, frames, 100, &end), 50u);
    EXPECT_EQ(end, 1);
    for (int i = 0; i < 50; i++) {
        SCOPED_TRACE(i);
        // Frame 450 shows the pairing: left is 450 % 256 - 128 = 66, right is 950 % 256 - 128 =
        // 54.
        EXPECT_EQ(frames[2 * i], int8_t((450 + i) % 256 - 128));
        EXPECT_EQ(frames[2 * i + 1], int8_t((950 + i) % 256 - 128));
    }
    // Read whole in pieces of changing size from the start.
    SeekSoundStream(s, 0);
    std::vector<int8_t> all(1000);
    uint32_t got = 0;
    // The steps are 1, 4, 13, 40, 121 and 364 frames. The first five add up to 179, so the last
    // request exceeds the 321 frames left and must be cut to them, which also keeps it inside the
    // buffer.
    for (uint32_t step = 1; got < 500; step = step * 3 + 1) {
        // A frame is two bytes here, hence 2 * got. The flag still holds 1 from the earlier read,
        // so a call before the end must set it back to 0 or the loop stops short of 500.
        got += ReadSoundStream(s, all.data() + 2 * got, step, &end);
        if (end) break;
    }
    EXPECT_EQ(got, 500u);
    for (int i = 0; i < 500; i++) ASSERT_EQ(all[2 * i + 1], int8_t((500 + i) % 256 - 128)) << i;
    CloseSoundStream(s);
}

TEST(IffReader, LoadsSamplesIn16BitBigEndian) {
    TempDir dir;
    const std::vector<int16_t> left = {1, -2, 300, -32768}, right = {32767, 5, -6, 7};
    // The BODY stores the four left samples and then the four right ones; the loader has to weave
    // them into frames.
    std::vector<int16_t> halves = left;
    halves.insert(halves.end(), right.begin(), right.end());
    const std::string path = dir / "stereo.16sv";
    TempDir::Write(path, Form("16SV", Voice(11025) + Chan(6) + Chunk("BODY", Samples16BE(halves))));
    pcmbufferinfo *pcm = nullptr;
    uint32_t bytes = 0, rate = 0;
    int32_t format = -1;
    ASSERT_EQ(LoadSoundStreamPcm(path.c_str(), nullptr, nullptr, &pcm, &bytes, &rate, &format, nullptr), 0);
    EXPECT_EQ(format, PCM_S16STEREO);
    // 4 frames of 2 channels at 2 bytes each.
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(rate, 11025u);
    EXPECT_EQ(pcm->flags, PCMF_SIGNED | PCMF_BIGENDIAN);
    // Big-endian in memory, interleaved.
    for (int i = 0; i < 4; i++) {
        const uint8_t *p = pcm->data + 4 * i;
        // The cast restores the sign: -2 is stored as FF FE, which joins to 65534 and becomes -2
        // again as int16_t.
        EXPECT_EQ(int16_t(p[0] << 8 | p[1]), left[i]);
        EXPECT_EQ(int16_t(p[2] << 8 | p[3]), right[i]);
    }
    FreePcmBuffer(pcm);
}

} // namespace
