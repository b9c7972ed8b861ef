// The IFF ANIM writer on real files: chunks of first and later frames, delta data only for changed
// planes, palettes written when they change, delays in jiffies, the column ops, the op-count limit,
// depth errors, and files read back pen for pen by our reader and pixel for pixel by FFmpeg.
#include "animwriter_files.h"

#include "core/errors/errors.h"
#include "media/anims/formats/iffanimwriter.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <random>

namespace {

using namespace animwritertest;

// The same seed gives the same colours. There are always 256 entries, whatever the depth, so any
// pen has a colour.
std::vector<uint32_t> Palette(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> p(256);
    for (uint32_t &c : p) c = rng() & 0xFFFFFF;
    return p;
}

// Pens are one byte per pixel, row by row. The palette needs at least 2^depth entries for
// ExpectReadsBack, and the delay is in milliseconds.
struct frame {
    std::vector<uint8_t> pens;
    std::vector<uint32_t> palette;
    uint32_t delay = 0;
};

// Writes the frames (all of one size and depth) and returns the first error.
int Write(const std::string &file, uint32_t w, uint32_t h, uint32_t depth, const std::vector<frame> &frames,
          int32_t pen = -1) {
    iffanimwriterinfo *writer = nullptr;
    if (int err = BeginIffAnimWriter(file.c_str(), int32_t(w), int32_t(h), &writer)) return err;
    int err = 0;
    for (const frame &f : frames) {
        bitmapinfo *b = PenBitmap(f.pens, w, h);
        if (!err) err = WriteIffAnimFrame(writer, b, f.delay, f.palette.data(), depth, pen);
        // The bitmap is deleted right after its frame is written, so the writer must itself keep
        // what it needs of it for the next delta. After an error the remaining bitmaps are still
        // made and deleted, but not written.
        DeleteChunkyBitmap(b);
    }
    const int finished = FinishIffAnimWriter(writer);
    return err ? err : finished;
}

// Reads the file back with our reader: every frame's pens and its palette's first 2^depth entries.
void ExpectReadsBack(const std::string &file, uint32_t w, uint32_t h, uint32_t depth,
                     const std::vector<frame> &frames) {
    readback r(file, 1);
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.n, int32_t(frames.size()));
    ASSERT_EQ(r.w, int32_t(w));
    ASSERT_EQ(r.h, int32_t(h));
    const uint32_t colours = 1u << depth;
    for (size_t i = 0; i < frames.size(); i++) {
        std::vector<uint8_t> pens;
        std::vector<uint32_t> palette;
        ASSERT_TRUE(r.Pens(int32_t(i), &pens, &palette)) << "frame " << i;
        std::vector<uint8_t> want = frames[i].pens;
        // Pens are stored as depth planes, so bits above the depth can't come back: at depth 3
        // only the lowest three bits are expected.
        for (uint8_t &p : want) p &= uint8_t(colours - 1);
        EXPECT_EQ(pens, want) << "frame " << i;
        ASSERT_GE(palette.size(), colours);
        // The palette is compared for every frame, including those written without a CMAP, which
        // must still show the colours of the frame before.
        for (uint32_t c = 0; c < colours; c++)
            ASSERT_EQ(palette[c] & 0xFFFFFF, frames[i].palette[c]) << "frame " << i << " colour " << c;
    }
}

class IffAnimWriter : public ::testing::Test {
protected:
    std::string File(const char *name) { return dir_ / name; }
    TempDir dir_;
};

TEST_F(IffAnimWriter, ChunksOfEachFrame) {
    const uint32_t w = 20, h = 8;
    const std::vector<uint32_t> p1 = Palette(1), p2 = Palette(2);
    std::vector<uint8_t> blank(w * h, 0), one = blank;
    // Row 5, column 3. Pen 5 is binary 101, so planes 0 and 2 change and plane 1 stays as it was.
    one[5 * w + 3] = 5; // bits 0 and 2
    // Frames: blank, blank again, one pixel, a new palette (kept by the fourth frame).
    const std::vector<frame> frames = {{blank, p1, 100}, {blank, p1, 20}, {one, p2, 10}, {one, p2, 0}};
    const std::string file = File("chunks.anim");
    ASSERT_EQ(Write(file, w, h, 3, frames), 0);
    const std::string bytes = TempDir::Read(file);
    EXPECT_EQ(BE32(bytes, 4), bytes.size() - 8);
    const auto forms = IffFrames(bytes);
    ASSERT_EQ(forms.size(), 4u);

    const chunk *bmhd = Find(forms[0], "BMHD");
    ASSERT_NE(bmhd, nullptr);
    EXPECT_EQ(uint8_t(bmhd->data[8]), 3);  // planes
    EXPECT_EQ(uint8_t(bmhd->data[10]), 1); // ByteRun1
    EXPECT_NE(Find(forms[0], "BODY"), nullptr);
    const struct {
        size_t form;
        bool cmap;
        // Delays are cut to whole jiffies of 1/60 s: 100 ms gives 6, 20 ms gives 1.2 and so 1, 10
        // ms gives 0.6 and so 0. Operation 0 marks the full first picture and 5 a vertical byte
        // delta. A CMAP is due only in frames 0 and 2, where the palette is new.
        uint32_t operation, jiffies;
    } expect[] = {{0, true, 0, 6}, {1, false, 5, 1}, {2, true, 5, 0}, {3, false, 5, 0}};
    for (const auto &e : expect) {
        SCOPED_TRACE(e.form);
        const chunk *anhd = Find(forms[e.form], "ANHD");
        ASSERT_NE(anhd, nullptr);
        ASSERT_EQ(anhd->data.size(), 40u);
        EXPECT_EQ(uint8_t(anhd->data[0]), e.operation);
        EXPECT_EQ(BE32(anhd->data, 14), e.jiffies);
        EXPECT_EQ(Find(forms[e.form], "CMAP") != nullptr, e.cmap);
        if (e.form > 0) {
            EXPECT_EQ(Find(forms[e.form], "BMHD"), nullptr);
        }
    }
    // Two equal frames: a delta of 16 zero offsets and nothing else.
    const chunk *same = Find(forms[1], "DLTA");
    ASSERT_NE(same, nullptr);
    // A zero offset means that the plane has no data: 16 offsets of 4 bytes make 64 bytes.
    EXPECT_EQ(same->data, std::string(64, '\0'));
    // One pixel of pen 5: data for planes 0 and 2 only.
    const chunk *changed = Find(forms[2], "DLTA");
    ASSERT_NE(changed, nullptr);
    for (uint32_t p = 0; p < 16; p++) EXPECT_EQ(BE32(changed->data, p * 4) != 0, p == 0 || p == 2) << p;
    ExpectReadsBack(file, w, h, 3, frames);
}

TEST_F(IffAnimWriter, ColumnOps) {
    // The first byte of ops is the number of ops. A byte below 0x80 skips that many rows, one with
    // the high bit set is followed by that many literal bytes, and 0 is followed by a count and a
    // value to repeat. Unchanged rows at the end need no op, as "row 0 alone" shows, yet the last
    // case takes its unchanged last row into the literal.
    const struct {
        const char *name;
        std::vector<uint8_t> old, now;
        std::vector<uint8_t> ops;
    } cases[] = {
        {"unchanged", std::vector<uint8_t>(20, 7), std::vector<uint8_t>(20, 7), {0}},
        {"rows 0-9 to one value",
         std::vector<uint8_t>(20, 0),
         [] {
             std::vector<uint8_t> v(20, 0);
             for (int i = 0; i < 10; i++) v[size_t(i)] = 9;
             return v;
         }(),
         {1, 0, 10, 9}},
        {"row 0 alone",
         std::vector<uint8_t>(20, 0),
         [] {
             std::vector<uint8_t> v(20, 0);
             v[0] = 3;
             return v;
         }(),
         {1, 0x81, 3}},
        {"a skip, then a literal", std::vector<uint8_t>(6, 0), {0, 0, 0, 1, 2, 0}, {2, 3, 0x83, 1, 2, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        // The new column comes before the old one. The step of 1 says that its bytes lie next to
        // each other, as they do in these vectors.
        EncodeIffDeltaColumn(c.now.data(), c.old.data(), uint32_t(c.now.size()), 1, &out);
        EXPECT_EQ(out, c.ops);
    }
}

TEST_F(IffAnimWriter, AColumnOfTooManyOpsReadsBackRight) {
    // Every third row changes: a skip and a literal op for each, 400 by the plain rules.
    const uint32_t w = 8, h = 600;
    std::vector<uint8_t> column(h, 0), changed(h, 0);
    // 200 of the 600 rows change, never two in a row, so no run can join them. The op count is a
    // single byte and can't pass 255.
    for (uint32_t y = 0; y < h; y += 3) changed[y] = 0xFF;
    std::vector<uint8_t> out;
    EncodeIffDeltaColumn(changed.data(), column.data(), h, 1, &out);
    ASSERT_FALSE(out.empty());
    EXPECT_LE(out[0], 255);
    // A literal holds at most 127 bytes because the high bit marks it. Writing the whole column
    // out takes 4 * 127 + 92 = 600 rows in 5 ops.
    EXPECT_EQ(out[0], 5); // 127 + 127 + 127 + 127 + 92 rows of literals
    std::vector<uint8_t> a(w * h, 0), b(w * h, 0);
    // Eight pixels of pen 1 fill one byte of plane 0 with 0xFF, so the bitmap gives the same
    // column as the one encoded above.
    for (uint32_t y = 0; y < h; y += 3) std::fill_n(b.begin() + y * w, w, uint8_t(1));
    const std::vector<uint32_t> p = Palette(3);
    const std::vector<frame> frames = {{a, p}, {b, p}, {a, p}, {b, p}};
    ASSERT_EQ(Write(File("tall.anim"), w, h, 1, frames), 0);
    ExpectReadsBack(File("tall.anim"), w, h, 1, frames);
}

TEST_F(IffAnimWriter, DepthErrors) {
    const std::vector<uint32_t> p = Palette(4);
    const std::vector<uint8_t> pens(16, 1);
    const struct {
        const char *name;
        // The depths of the frames, written in this order. Only the result of the last write is
        // compared, so in {4, 5} it is the 5 that is refused: the first frame sets the depth for
        // the whole file.
        std::vector<uint32_t> depths;
        int error;
    } cases[] = {{"depth 9", {9}, ERR_WRONGUSAGE},
                 {"depth 0", {0}, ERR_WRONGUSAGE},
                 {"another depth later", {4, 5}, ERR_WRONGUSAGE},
                 {"one depth", {4, 4}, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        iffanimwriterinfo *writer = nullptr;
        ASSERT_EQ(BeginIffAnimWriter(File("depth.anim").c_str(), 4, 4, &writer), 0);
        int err = 0;
        for (uint32_t d : c.depths) {
            bitmapinfo *b = PenBitmap(pens, 4, 4);
            err = WriteIffAnimFrame(writer, b, 0, p.data(), d, -1);
            DeleteChunkyBitmap(b);
        }
        EXPECT_EQ(err, c.error);
        // Finishing reports success even when a frame was refused for its depth, including the
        // cases where no frame was written at all.
        EXPECT_EQ(FinishIffAnimWriter(writer), 0);
    }
    iffanimwriterinfo *writer = nullptr;
    // One row more than the limit is refused by the begin itself, which leaves nothing to finish.
    EXPECT_EQ(BeginIffAnimWriter(File("tall.anim").c_str(), 4, kMaxIffAnimHeight + 1, &writer),
              ERR_WRONGUSAGE);
}

TEST_F(IffAnimWriter, RandomSmallAnimsSurviveExactly) {
    // The fixed seed gives the same 200 anims in each run, so the size, depth and number in the
    // trace are enough to find a failing one again.
    std::mt19937 rng(68);
    for (int k = 0; k < 200; k++) {
        // Widths from 1 to 40 include many that don't fill whole bytes or words of a plane, so the
        // padding at the end of rows is covered too.
        const uint32_t w = 1 + rng() % 40, h = 1 + rng() % 40, depth = 1 + rng() % 8;
        const int count = 2 + int(rng() % 5); // one frame is a picture, not an anim
        std::vector<frame> frames;
        std::vector<uint32_t> palette = Palette(rng());
        std::vector<uint8_t> pens(size_t(w) * h);
        for (uint8_t &p : pens) p = uint8_t(rng() % (1u << depth));
        for (int i = 0; i < count; i++) {
            if (rng() % 3 == 0) palette = Palette(rng());
            // A few rectangles change, sometimes to one pen.
            for (int r = int(rng() % 4); r > 0; r--) {
                // Both corners are inside the picture and belong to the rectangle: x0 + rng() % (w
                // - x0) is at most w - 1, so even a width of 1 works.
                const uint32_t x0 = rng() % w, y0 = rng() % h, x1 = x0 + rng() % (w - x0),
                               y1 = y0 + rng() % (h - y0);
                // Flat rectangles tend to give runs of one value in the columns, random ones
                // literals, so both kinds of op are exercised.
                const bool flat = rng() % 2;
                const uint8_t v = uint8_t(rng() % (1u << depth));
                for (uint32_t y = y0; y <= y1; y++)
                    for (uint32_t x = x0; x <= x1; x++)
                        pens[y * w + x] = flat ? v : uint8_t(rng() % (1u << depth));
            }
            frames.push_back({pens, palette, uint32_t(rng() % 500)});
        }
        SCOPED_TRACE(std::to_string(k) + ": " + std::to_string(w) + "x" + std::to_string(h) + " depth " +
                     std::to_string(depth));
        const std::string file = File("random.anim");
        ASSERT_EQ(Write(file, w, h, depth, frames), 0);
        ExpectReadsBack(file, w, h, depth, frames);
        const auto forms = IffFrames(TempDir::Read(file));
        ASSERT_EQ(forms.size(), frames.size());
        // The expected jiffies are cut and not rounded: 499 ms gives 29.94 and so 29.
        for (size_t i = 0; i < forms.size(); i++)
            EXPECT_EQ(BE32(Find(forms[i], "ANHD")->data, 14),
                      uint32_t(double(frames[i].delay) / 1000.0 * 60.0));
    }
}

// Soft gradients moving a little every frame, as pens of a 256-colour ramp.
std::vector<frame> Gradients(uint32_t w, uint32_t h, int count) {
    std::vector<uint32_t> ramp(256);
    // Red equals the pen number, so all 256 colours differ and a wrong pen can't pass as the right
    // colour.
    for (uint32_t i = 0; i < 256; i++) ramp[i] = i << 16 | (255 - i) << 8 | (i / 2 + 64);
    std::vector<frame> frames;
    for (int t = 0; t < count; t++) {
        std::vector<uint8_t> pens(size_t(w) * h);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) pens[y * w + x] = uint8_t((x + 2 * y + 3 * uint32_t(t)) / 3);
        // The pens above go up by exactly one per frame, as 3 * t is divided by 3, and wrap at 256
        // through the cast. Every pixel therefore changes in every frame, which leaves the delta
        // coder nothing to skip.
        frames.push_back({pens, ramp, 40});
    }
    return frames;
}

TEST_F(IffAnimWriter, GradientsReadBackWithOursAndFfmpeg) {
    const uint32_t w = 320, h = 240;
    const std::vector<frame> frames = Gradients(w, h, 60);
    const std::string file = File("gradients.anim");
    ASSERT_EQ(Write(file, w, h, 8, frames), 0);
    ExpectReadsBack(file, w, h, 8, frames);
    const std::string reference = FfmpegFrames(file, "iff");
    const size_t pixels = size_t(w) * h;
    ASSERT_EQ(reference.size(), pixels * 4 * frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        const std::vector<uint32_t> theirs = BgraFrame(reference, pixels, i);
        // Differences are counted and checked once per frame, so a broken frame gives one message
        // instead of up to 76800. None is allowed, as the format stores pens without loss.
        size_t differ = 0;
        for (size_t p = 0; p < pixels; p++)
            if (theirs[p] != frames[i].palette[frames[i].pens[p]]) differ++;
        EXPECT_EQ(differ, 0u) << "frame " << i;
    }
}

TEST_F(IffAnimWriter, WriteErrorsAreReported) {
    const std::vector<frame> frames = Gradients(64, 64, 3);
    const struct {
        const char *name;
        std::string file;
        int error;
    } cases[] = {{"a full device", "/dev/full", ERR_WRITE},
                 {"a folder that does not exist", dir_ / "missing/out.anim", ERR_WRITEFILE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetErrorString("");
        // On the full device the error may come from a frame or only when the file is finished.
        // Write returns whichever comes first, so the case holds either way.
        EXPECT_EQ(Write(c.file, 64, 64, 8, frames), c.error);
        if (c.error == ERR_WRITEFILE) {
            EXPECT_STREQ(GetErrorString(), c.file.c_str());
        }
    }
}

} // namespace
