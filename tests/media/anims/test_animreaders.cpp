// The anim stream layer and its readers on files written by the tests: every IFF ANIM delta
// operation forward and after jumps back against the pens the file was made from, delays, the
// palette modes (extra-half-brite, HAM), frame counts; AVIs with DIB and Motion JPEG frames, the
// index in both forms and without one, OpenDML continuations; and the files each reader refuses.
#include "support/anim_builder.h"

#include "core/files/filestream.h"
#include "gfx/picture/codecs.h"
#include "media/anims/anims.h"
#include "media/anims/animstream.h"
#include "platform/os/ksos.h"
#include "platform/tempdir.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using namespace animtest;

struct openstream {
    animstreaminfo *s = nullptr;
    int32_t w = 0, h = 0, n = 0;
    int error = 0;
    openstream(const std::string &file, uint32_t loadpalette = 0, uint32_t deinterlace = 0) {
        error = OpenAnimStream(file.c_str(), nullptr, nullptr, deinterlace, loadpalette, 0, &s, &w, &h, &n,
                               nullptr, nullptr, nullptr);
    }
    ~openstream() { ReleaseAnimStream(s); }
    // Frame i's colours (alpha byte cleared), or empty when it fails.
    std::vector<uint32_t> Frame(int32_t i) {
        void *f = ReadAnimStreamFrame(s, i, 0, nullptr, nullptr, nullptr, nullptr);
        if (!f) return {};
        std::vector<uint32_t> v(static_cast<uint32_t *>(f), static_cast<uint32_t *>(f) + size_t(w) * h);
        for (uint32_t &c : v) c &= 0xFFFFFF;
        FreeAnimStreamFrame(s, f);
        return v;
    }
};

std::vector<uint32_t> TestPalette(uint32_t n) {
    std::vector<uint32_t> p(n);
    for (uint32_t i = 0; i < n; i++)
        p[i] = ((i * 0x3B) & 0xFF) << 16 | (i * 0x71 & 0xFF) << 8 | ((255 - i * 5) & 0xFF);
    return p;
}

// Frames that change a few rectangles of the one before, so that deltas skip, repeat and copy.
std::vector<std::vector<uint8_t>> TestFrames(uint32_t w, uint32_t h, uint32_t planes, int count,
                                             uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> pens(size_t(w) * h);
    for (auto &p : pens) p = uint8_t(rng() % (1u << planes));
    frames.push_back(pens);
    for (int k = 1; k < count; k++) {
        for (int r = 0; r < 3; r++) {
            const uint32_t x0 = rng() % w, y0 = rng() % h, rw = 1 + rng() % (w - x0),
                           rh = 1 + rng() % (h - y0);
            const uint8_t solid = uint8_t(rng() % (1u << planes));
            const bool noisy = rng() & 1;
            for (uint32_t y = y0; y < y0 + rh; y++)
                for (uint32_t x = x0; x < x0 + rw; x++)
                    pens[size_t(y) * w + x] = noisy ? uint8_t(rng() % (1u << planes)) : solid;
        }
        frames.push_back(pens);
    }
    return frames;
}

std::vector<uint32_t> Reference(const std::vector<uint8_t> &pens, const std::vector<uint32_t> &palette) {
    std::vector<uint32_t> v;
    for (uint8_t p : pens) v.push_back(palette[p]);
    return v;
}

class AnimReaders : public ::testing::Test {
protected:
    std::string Write(const std::string &name, const std::string &data) {
        const std::string f = dir_ / name;
        TempDir::Write(f, data);
        return f;
    }
    TempDir dir_;
};

struct opcase {
    const char *name;
    uint32_t operation, interleave, longdata, width, planes, compression;
};

TEST_F(AnimReaders, EveryDeltaOperationDecodesForwardAndAfterJumpsBack) {
    const opcase cases[] = {
        {"byte vertical, two buffers", 5, 0, 0, 40, 4, 1},
        {"byte vertical, exclusive-or", 5, 1, 0, 40, 3, 0},
        {"separate lists, words", 7, 0, 0, 48, 5, 0},
        {"separate lists, longs and a word", 7, 0, 1, 48, 4, 1},
        {"words", 8, 0, 0, 40, 3, 0},
        {"longs and a word", 8, 0, 1, 48, 8, 0},
        {"long offset lists", 100, 0, 0, 64, 4, 0},
        {"word offset lists", 101, 1, 0, 48, 4, 0},
    };
    for (const opcase &c : cases) {
        SCOPED_TRACE(c.name);
        ifflayout s;
        s.width = c.width, s.height = 10, s.planes = c.planes;
        s.operation = c.operation, s.interleave = c.interleave, s.longdata = c.longdata,
        s.compression = c.compression;
        s.palette = TestPalette(1u << c.planes);
        s.frames = TestFrames(s.width, s.height, s.planes, 7, c.operation * 10 + c.interleave);
        if (c.operation >= 100) {
            // Counted from the forms, offset-list anims leave out their last two (looping) frames.
            openstream counted(Write("counted.anim", BuildIffAnim(s)));
            ASSERT_EQ(counted.error, 0);
            EXPECT_EQ(counted.n, 5);
            s.dpan = 7;
        }
        openstream o(Write("ops.anim", BuildIffAnim(s)));
        ASSERT_EQ(o.error, 0);
        ASSERT_EQ(o.n, 7);
        ASSERT_EQ(o.w, int32_t(s.width));
        for (int32_t i : {0, 1, 2, 3, 4, 5, 6, 3, 1, 5, 5, 0, 6, 2})
            ASSERT_EQ(o.Frame(i), Reference(s.frames[size_t(i)], s.palette)) << "frame " << i;
    }
}

// Field anims: each frame changes one field (every other row); read with the doubling deinterlace,
// every frame shows one field with each of its rows twice.
TEST_F(AnimReaders, FieldAnimsShowOneFieldDoubled) {
    ifflayout s;
    s.width = 32, s.height = 8, s.planes = 3, s.operation = 101, s.fields = 1, s.dpan = 6;
    s.palette = TestPalette(8);
    std::vector<uint8_t> pens(size_t(s.width) * s.height, 1);
    s.frames.push_back(pens);
    for (int k = 1; k < 6; k++) {
        for (uint32_t y = uint32_t(k & 1); y < s.height; y += 2)
            for (uint32_t x = 0; x < s.width; x++)
                pens[size_t(y) * s.width + x] = uint8_t((k + y + x / 8) % 8);
        s.frames.push_back(pens);
    }
    openstream o(Write("fields.anim", BuildIffAnim(s)), 0, 1);
    ASSERT_EQ(o.error, 0);
    ASSERT_EQ(o.n, 6);
    for (int32_t i : {1, 2, 3, 4, 5, 2}) {
        const std::vector<uint32_t> f = o.Frame(i);
        ASSERT_EQ(f.size(), size_t(s.width) * s.height) << i;
        auto row = [&](uint32_t y) {
            return std::vector<uint32_t>(f.begin() + y * s.width, f.begin() + (y + 1) * s.width);
        };
        // Whichever field a frame shows, rows 2k and 2k + 1 are the same row of it.
        bool pairs = true;
        for (uint32_t y = 0; y + 1 < s.height; y += 2) pairs = pairs && row(y) == row(y + 1);
        EXPECT_TRUE(pairs) << "frame " << i;
    }
}

TEST_F(AnimReaders, IffFramePensAndPaletteModes) {
    ifflayout s;
    s.width = 16, s.height = 4, s.planes = 6, s.camg = 0x80; // extra-half-brite
    s.palette = TestPalette(32);
    std::vector<uint8_t> pens(64);
    for (size_t i = 0; i < 64; i++) pens[i] = uint8_t(i);
    s.frames = {pens, pens};
    openstream o(Write("ehb.anim", BuildIffAnim(s)));
    ASSERT_EQ(o.error, 0);
    const std::vector<uint32_t> f = o.Frame(0);
    ASSERT_EQ(f.size(), 64u);
    for (uint32_t p = 32; p < 64; p++) EXPECT_EQ(f[p], (s.palette[p - 32] >> 1) & 0x7F7F7F) << p;

    // With loadpalette the frame is pens and a palette of its own.
    openstream pal(dir_ / "ehb.anim", 1);
    ASSERT_EQ(pal.error, 0);
    uint32_t *palette = nullptr, depth = 0;
    int32_t pen = 0;
    auto *bytes = static_cast<uint8_t *>(ReadAnimStreamFrame(pal.s, 1, 0, &palette, &depth, &pen, nullptr));
    ASSERT_NE(bytes, nullptr);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(depth, 6u);
    EXPECT_EQ(pen, -1);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 64), pens);
    EXPECT_EQ(palette[40], (s.palette[8] >> 1) & 0x7F7F7F);
    FreeAnimStreamFrame(pal.s, bytes);
    ksos_FreeMem(palette);

    // HAM6: pen 0x2F sets the top bits of red to 15 and keeps the rest of the pixel before it.
    ifflayout ham;
    ham.width = 16, ham.height = 1, ham.planes = 6, ham.camg = 0x800;
    ham.palette = TestPalette(16);
    ham.palette[1] = 0x000080;
    std::vector<uint8_t> hp(16, 1);
    hp[1] = 0x2F, hp[2] = 0x30 | 0x5; // then green to 5
    ham.frames = {hp, hp};
    openstream h(Write("ham6.anim", BuildIffAnim(ham)));
    ASSERT_EQ(h.error, 0);
    const std::vector<uint32_t> hf = h.Frame(1);
    ASSERT_EQ(hf.size(), 16u);
    EXPECT_EQ(hf[0], 0x000080u);
    EXPECT_EQ(hf[1], 0xF00080u);
    EXPECT_EQ(hf[2], 0xF05080u);
    // HAM8 has no pens to hand out.
    ham.planes = 8;
    ham.palette = TestPalette(64);
    openstream h8(Write("ham8.anim", BuildIffAnim(ham)), 1);
    EXPECT_EQ(h8.error, ERR_OPENANIM2);
}

TEST_F(AnimReaders, IffDelaysAndFrameCounts) {
    ifflayout s;
    s.palette = TestPalette(8);
    s.frames = TestFrames(s.width, s.height, s.planes, 4, 3);
    s.reltimes = {1, 2, 3, 6};
    openstream o(Write("times.anim", BuildIffAnim(s)));
    ASSERT_EQ(o.error, 0);
    for (int32_t i = 0; i < 4; i++) ASSERT_FALSE(o.Frame(i).empty());
    const uint32_t want[] = {16, 33, 50, 100};
    for (int32_t i = 0; i < 4; i++) EXPECT_EQ(GetAnimStreamFrameDelay(o.s, i), want[i]) << i;

    // A DPAN count wins over the forms; frames without a form fail.
    s.dpan = 10;
    openstream d(Write("dpan.anim", BuildIffAnim(s)));
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.n, 10);
    EXPECT_FALSE(d.Frame(3).empty());
    EXPECT_TRUE(d.Frame(5).empty());
}

// A file of the test's own making with one byte string replaced.
std::string Patched(std::string file, const std::string &from, const std::string &to, size_t after = 0) {
    const size_t at = file.find(from, after);
    if (at != std::string::npos) file.replace(at, from.size(), to);
    return file;
}

TEST_F(AnimReaders, RefusedAndFailingIffFiles) {
    ifflayout s;
    s.width = 32, s.operation = 100;
    s.palette = TestPalette(8);
    s.frames = TestFrames(s.width, s.height, s.planes, 3, 9);
    const std::string good = BuildIffAnim(s);

    // An offset-list entry whose offset lies past the plane fails its frame.
    std::string past = good;
    const size_t dlta = past.find("DLTA");
    ASSERT_NE(dlta, std::string::npos);
    const uint32_t plane0 = uint32_t(uint8_t(past[dlta + 8 + 3])) | uint32_t(uint8_t(past[dlta + 8 + 2]))
                                                                        << 8;
    const size_t entry = dlta + 8 + plane0 + 4; // after the entry count: count, then the offset
    past[entry + 4] = '\x00', past[entry + 5] = '\x7F', past[entry + 6] = '\xFF', past[entry + 7] = '\x00';
    {
        openstream o(Write("past.anim", past));
        ASSERT_EQ(o.error, 0);
        EXPECT_FALSE(o.Frame(0).empty());
        EXPECT_TRUE(o.Frame(1).empty());
        // Loading that frame into an anim gives the frame error.
        animframeinfo f{};
        f.transparent = -1;
        EXPECT_EQ(DecodeAnimFrame(o.s, 1, &f, o.w, o.h, 0, 0, 0, "past.anim", 0), ERR_LOADFRAME);
        EXPECT_EQ(f.rgb, nullptr);
    }
    // A plane offset past the end of the delta chunk.
    std::string outside = good;
    outside[dlta + 8] = '\x7F';
    {
        openstream o(Write("outside.anim", outside));
        ASSERT_EQ(o.error, 0);
        EXPECT_TRUE(o.Frame(1).empty());
        EXPECT_FALSE(o.Frame(0).empty()); // the reader starts again
    }
    // Refused at opening: an ILBM picture, an unknown operation, a DPAN count of 0, a BODY before
    // its BMHD, a truncated file.
    s.dpan = 0;
    ifflayout counted = s;
    std::string dpan0 = BuildIffAnim(counted);
    {
        std::string d;
        PutBE16(d, 4), PutBE16(d, 0), PutBE32(d, 0);
        const size_t body = dpan0.find("BODY");
        dpan0.insert(body, IffChunk("DPAN", d));
        // the first form grew: its size and the file's
        auto grow = [&](size_t at, uint32_t by) {
            uint32_t v = 0;
            for (int i = 0; i < 4; i++) v = v << 8 | uint8_t(dpan0[at + i]);
            v += by;
            for (int i = 0; i < 4; i++) dpan0[at + i] = char(v >> (8 * (3 - i)));
        };
        grow(4, 16), grow(16, 16);
    }
    const std::string cases[][2] = {
        {"ilbm", Patched(good, "ANIM", "ILBM")},
        {"operation",
         Patched(good, std::string("\x64\x00", 2), std::string("\x09\x00", 2), good.find("ANHD"))},
        {"dpan0", dpan0},
        {"truncated", good.substr(0, 60)},
        {"nobmhd", Patched(good, "BMHD", "XXXX")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        openstream o(Write(c[0] + std::string(".anim"), c[1]));
        EXPECT_EQ(o.error, ERR_OPENANIM2);
    }
    openstream missing(dir_ / "none.anim");
    EXPECT_EQ(missing.error, ERR_READFILE);
}

// ---- AVI ----

std::vector<uint32_t> Pattern(uint32_t w, uint32_t h, uint32_t k) {
    std::vector<uint32_t> v(size_t(w) * h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            v[size_t(y) * w + x] =
                ((x * 16 + k * 40) & 0xFF) << 16 | ((y * 30 + k) & 0xFF) << 8 | ((x ^ y) * 9 & 0xFF);
    return v;
}

struct dibcase {
    const char *name;
    uint32_t width;
    int index;
    bool pad, audio;
    uint32_t splitat;
};

TEST_F(AnimReaders, DibAvisKeepTheirColoursInEveryLayout) {
    const dibcase cases[] = {
        {"relative index", 16, 1, true, false, 0},
        {"absolute index", 16, 2, true, false, 0},
        {"no index", 16, 0, true, false, 0},
        {"padded odd width", 15, 1, true, false, 0},
        {"unpadded odd width", 15, 1, false, false, 0},
        {"audio between frames", 16, 1, true, true, 0},
        {"OpenDML continuation", 16, 1, true, false, 3},
    };
    for (const dibcase &c : cases) {
        SCOPED_TRACE(c.name);
        avilayout s;
        s.width = c.width, s.index = c.index, s.audio = c.audio, s.splitat = c.splitat;
        for (uint32_t k = 0; k < 5; k++)
            s.frames.push_back(DibFrame(Pattern(s.width, s.height, k), s.width, s.height, c.pad));
        openstream o(Write("dib.avi", BuildAvi(s)));
        ASSERT_EQ(o.error, 0);
        ASSERT_EQ(o.n, 5);
        for (int32_t i : {0, 1, 2, 3, 4, 2, 2, 0, 4, 1})
            ASSERT_EQ(o.Frame(i), Pattern(s.width, s.height, uint32_t(i))) << "frame " << i;
    }
}

std::string Jpeg(const std::vector<uint32_t> &pixels, uint32_t w, uint32_t h) {
    jpegencodeinfo r{};
    r.pixels = pixels.data(), r.bytesperrow = int32_t(w * 4), r.width = w, r.height = h, r.quality = 90;
    EncodeJpegToMemory(&r);
    std::string s(reinterpret_cast<const char *>(r.data), r.size);
    FreeJpegBuffer(r.buffer);
    return s;
}

// The JPEG without its Huffman table segments.
std::string WithoutTables(const std::string &j) {
    std::string out = j.substr(0, 2);
    size_t p = 2;
    while (p + 4 <= j.size()) {
        const uint8_t marker = uint8_t(j[p + 1]);
        if (marker == 0xDA) return out + j.substr(p);
        const size_t len = size_t(uint8_t(j[p + 2])) << 8 | uint8_t(j[p + 3]);
        if (marker != 0xC4) out += j.substr(p, 2 + len);
        p += 2 + len;
    }
    return out;
}

TEST_F(AnimReaders, MotionJpegFramesWithAndWithoutTables) {
    const uint32_t w = 32, h = 16;
    avilayout with, without, big;
    with.width = without.width = big.width = w;
    with.height = without.height = big.height = h;
    with.handler = without.handler = big.handler = "MJPG";
    std::vector<std::vector<uint32_t>> reference;
    for (uint32_t k = 0; k < 3; k++) {
        const std::string j = Jpeg(Pattern(w, h, k), w, h);
        ASSERT_NE(WithoutTables(j).size(), j.size());
        with.frames.push_back(j);
        without.frames.push_back(WithoutTables(j));
        // A comment segment makes the chunk larger than width x height x 3 bytes.
        std::string padded =
            j.substr(0, 2) + "\xFF\xFE" + std::string("\xFF\xF0", 2) + std::string(0xFFEE, 'c') + j.substr(2);
        big.frames.push_back(padded);
        ksos_decodedimage d{};
        ASSERT_EQ(ksos_DecodeImage(reinterpret_cast<const uint8_t *>(j.data()), j.size(), 0, &d), 0);
        std::vector<uint32_t> ref(ksos_GetDecodedPixels(d.pixels), ksos_GetDecodedPixels(d.pixels) + w * h);
        for (uint32_t &c : ref) c &= 0xFFFFFF;
        reference.push_back(ref);
        ksos_FreeDecodedImage(d.pixels);
    }
    for (const avilayout *s : {&with, &without, &big}) {
        openstream o(Write("mjpeg.avi", BuildAvi(*s)));
        ASSERT_EQ(o.error, 0);
        for (int32_t i : {0, 1, 2, 1}) ASSERT_EQ(o.Frame(i), reference[size_t(i)]) << "frame " << i;
    }
}

TEST_F(AnimReaders, RefusedAvis) {
    avilayout base;
    for (uint32_t k = 0; k < 2; k++) base.frames.push_back(DibFrame(Pattern(16, 8, k), 16, 8));
    struct refused {
        const char *name;
        avilayout layout;
    } cases[] = {{"no frames in the header", base},
                 {"17 streams", base},
                 {"format before header", base},
                 {"top-down rows", base},
                 {"compressed audio", base},
                 {"other codec", base},
                 {"16-bit DIB", base}};
    cases[0].layout.headerframes = 0xFFFFFFFF; // patched to 0 below
    cases[1].layout.extraheaders = 16;
    cases[2].layout.formatfirst = true;
    cases[3].layout.formatheight = -8;
    cases[4].layout.audio = true, cases[4].layout.audiotag = 0x55;
    cases[5].layout.handler = "XVID";
    cases[6].layout.bitcount = 16;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = BuildAvi(c.layout);
        if (c.layout.headerframes == 0xFFFFFFFF)
            file = Patched(file, std::string(4, '\xFF'), std::string(4, '\0'));
        openstream o(Write("bad.avi", file));
        EXPECT_EQ(o.error, ERR_OPENANIM2);
    }
    // Index entries past the header's frame count are left out.
    avilayout more = base;
    more.headerframes = 1;
    openstream o(Write("more.avi", BuildAvi(more)));
    ASSERT_EQ(o.error, 0);
    EXPECT_EQ(o.n, 1);
    EXPECT_EQ(o.Frame(0), Pattern(16, 8, 0));
}

TEST_F(AnimReaders, AnimFilesAndPictures) {
    ifflayout s;
    s.palette = TestPalette(8);
    s.frames = TestFrames(s.width, s.height, s.planes, 2, 1);
    avilayout one;
    one.frames.push_back(DibFrame(Pattern(16, 8, 0), 16, 8));
    EXPECT_EQ(IsAnimFile(Write("two.anim", BuildIffAnim(s)).c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(IsAnimFile(Write("one.avi", BuildAvi(one)).c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(IsAnimFile(Write("text.txt", "not an animation").c_str(), nullptr, nullptr), 0);
    // The loader list decides who reads: a list without "inbuilt" reads nothing itself.
    openstream plugin(dir_ / "one.avi");
    EXPECT_EQ(plugin.error, 0);
    animstreaminfo *st = nullptr;
    EXPECT_EQ(OpenAnimStream((dir_ / "one.avi").c_str(), "plugin", nullptr, 0, 0, 0, &st, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
              ERR_OPENANIM2);
    EXPECT_EQ(st, nullptr);
}

} // namespace
