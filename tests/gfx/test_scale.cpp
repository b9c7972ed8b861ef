// Nearest and bilinear scaling of pixels, masks and planes.
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/scalepixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The buffers of one scaling run together with the description that points into them. Moving the
// struct keeps those pointers good, because a moved vector keeps its heap storage; a copy would
// still have info pointing at the buffers of the first one.
struct scaled {
    std::vector<uint32_t> pixels;
    std::vector<int32_t> columns, rows;
    scalepixelsinfo info{};
};

// Scales tightly packed 32-bit pixels and hands back the result with the description used.
// info.source points into src without copying it, so src has to outlive any further use of info.
scaled Scale(const std::vector<uint32_t> &src, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int smooth) {
    scaled r;
    // The filler makes a pixel that the kernel skips show up as a mismatch in the comparisons.
    r.pixels.assign(size_t(dw) * dh, 0xEEEEEEEE);
    // Both tables get one entry more than the destination has columns or rows.
    r.columns.resize(dw + 1);
    r.rows.resize(dh + 1);
    scalepixelsinfo &s = r.info;
    s.source = reinterpret_cast<const uint8_t *>(src.data());
    s.destination = reinterpret_cast<uint8_t *>(r.pixels.data());
    s.sourcewidth = sw, s.sourceheight = sh, s.destwidth = dw, s.destheight = dh;
    // Row lengths count pixels, not bytes, so they equal the widths here.
    s.sourcerowlength = sw, s.destrowlength = dw;
    s.smooth = smooth;
    s.pixelformat = PIXFMT_ARGB32;
    s.bytesperpixel = 4;
    s.columntable = r.columns.data();
    s.rowtable = r.rows.data();
    ScalePixels(&s);
    return r;
}

// Nearest mode takes source index floor(i * source / destination). For 8 columns into 3 that is 0,
// 8/3 = 2 and 16/3 = 5.
TEST(GfxScale, NearestColumnsAndRows) {
    const struct {
        int32_t sw, dw;
        std::vector<uint32_t> columns;
    } cases[] = {{4, 8, {0, 0, 1, 1, 2, 2, 3, 3}}, {8, 3, {0, 2, 5}}, {3, 3, {0, 1, 2}}};
    for (const auto &c : cases) {
        std::vector<uint32_t> src(c.sw);
        // A pixel that holds its own column number turns the output into the list of columns that
        // were picked.
        for (int32_t i = 0; i < c.sw; i++) src[i] = i;
        EXPECT_EQ(Scale(src, c.sw, 1, c.dw, 1, 0).pixels, c.columns) << c.sw << " -> " << c.dw;
    }
    std::vector<uint32_t> rows = {0, 1, 2};
    EXPECT_EQ(Scale(rows, 1, 3, 1, 9, 0).pixels, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 2, 2, 2}));
    // The same width, fewer rows: whole source rows 0, 2 and 4 of five (each pixel 16 * row + column).
    std::vector<uint32_t> grid(5 * 6);
    for (size_t i = 0; i < grid.size(); i++) grid[i] = uint32_t(16 * (i / 5) + i % 5);
    std::vector<uint32_t> picked;
    for (uint32_t row : {0u, 2u, 4u})
        for (uint32_t column = 0; column < 5; column++) picked.push_back(16 * row + column);
    // With 6 rows into 3 the row index is i * 6 / 3, while equal widths leave the columns as they
    // are.
    EXPECT_EQ(Scale(grid, 5, 6, 5, 3, 0).pixels, picked);
}

// Bilinear mode spreads the destination over the distance between the first and last source pixel,
// so the step is (source - 1) / (destination - 1). Two pixels into three gives a step of 1/2, and
// the middle pixel is halfway between 200 and 100.
TEST(GfxScale, Bilinear) {
    std::vector<uint32_t> row = {200, 100};
    EXPECT_EQ(Scale(row, 2, 1, 3, 1, 1).pixels, (std::vector<uint32_t>{200, 150, 100}));
    // Corners map to corners; a 1 x 1 destination takes the top-left pixel.
    std::vector<uint32_t> square = {0x10203040, 0x50607080, 0x90A0B0C0, 0xD0E0F000};
    scaled up = Scale(square, 2, 2, 5, 5, 1);
    // In a 5 x 5 result the corners are at indices 0, 4, 4 * 5 = 20 and 24.
    EXPECT_EQ(up.pixels[0], square[0]);
    EXPECT_EQ(up.pixels[4], square[1]);
    EXPECT_EQ(up.pixels[20], square[2]);
    EXPECT_EQ(up.pixels[24], square[3]);
    EXPECT_EQ(Scale(square, 2, 2, 1, 1, 1).pixels[0], square[0]);
    // A small decrease still lowers the value: 1 over 0 at fx = 1/3 of the way.
    std::vector<uint32_t> step = {1, 0};
    // The positions are 0, 1/3, 2/3 and 1, with exact values 1, 0.67, 0.33 and 0. Results round
    // down; cutting the difference of -1/3 towards zero instead would leave the second pixel at 1.
    EXPECT_EQ(Scale(step, 2, 1, 4, 1, 1).pixels, (std::vector<uint32_t>{1, 0, 0, 0}));
}

TEST(GfxScale, MasksAndPlanes) {
    // A mask with x = 3 is sampled from column 3 on, in both modes.
    const uint8_t srcmask[2] = {0x1A, 0x00}; // columns 3, 4, 6 set
    const uint8_t srcplane[4] = {10, 20, 30, 40};
    // The mask starts with all bits set, so the clear bits for column 5 have to be written, and
    // the second byte shows that nothing past destination column 7 is touched.
    uint8_t dstmask[2] = {0xFF, 0xFF}, dstplane[8] = {};
    scalepixelsinfo s{};
    s.sourcemask = srcmask;
    s.destmask = dstmask;
    s.sourceplane = srcplane;
    s.destplane = dstplane;
    // x shifts the mask alone: the plane expected below still starts with its first byte, 10.
    s.x = 3;
    s.sourcewidth = 4, s.sourceheight = 1, s.destwidth = 8, s.destheight = 1;
    s.sourcemaskbytesperrow = s.destmaskbytesperrow = 2;
    s.sourceplanebytesperrow = 4, s.destplanebytesperrow = 8;
    ScalePixels(&s);
    EXPECT_EQ(dstmask[0], 0xF3); // columns 3,3,4,4,5,5,6,6 -> 1,1,1,1,0,0,1,1
    EXPECT_EQ(dstmask[1], 0xFF);
    EXPECT_EQ(std::vector<uint8_t>(dstplane, dstplane + 8),
              (std::vector<uint8_t>{10, 10, 20, 20, 30, 30, 40, 40}));

    // 3-byte pixels are left alone in nearest mode, mask and plane included.
    uint8_t rgb24[12] = {}, out24[24] = {};
    // A mask scaled again would read 0xF3, so a byte that stays 0 shows that the call did no work.
    dstmask[0] = 0;
    s.source = rgb24;
    s.destination = out24;
    s.bytesperpixel = 3;
    ScalePixels(&s);
    EXPECT_EQ(dstmask[0], 0);

    // Bilinear with a plane: the plane is interpolated as the fourth channel.
    std::vector<uint32_t> src = {0, 0};
    // Sized as in Scale: 3 + 1 columns and 1 + 1 rows.
    std::vector<int32_t> columns(4), rows(2);
    uint32_t dst[3] = {};
    const uint8_t alpha[2] = {0, 255};
    uint8_t outalpha[4] = {};
    scalepixelsinfo b{};
    b.source = reinterpret_cast<const uint8_t *>(src.data());
    b.destination = reinterpret_cast<uint8_t *>(dst);
    b.sourceplane = alpha;
    b.destplane = outalpha;
    b.sourcewidth = 2, b.sourceheight = 1, b.destwidth = 3, b.destheight = 1;
    b.sourcerowlength = 2, b.destrowlength = 3;
    b.sourceplanebytesperrow = b.destplanebytesperrow = 4;
    b.smooth = 1;
    b.pixelformat = PIXFMT_ARGB32;
    b.bytesperpixel = 4;
    b.columntable = columns.data();
    b.rowtable = rows.data();
    ScalePixels(&b);
    // Halfway between 0 and 255 is 127.5, which rounds down to 127. The fourth byte only pads the
    // row to its 4-byte stride.
    EXPECT_EQ(std::vector<uint8_t>(outalpha, outalpha + 3), (std::vector<uint8_t>{0, 127, 255}));
}

TEST(GfxScale, PackAndUnpack) {
    // In the order R, G, B, A. The colours have zeros in the low bits that 5 and 6 bit fields
    // drop, so they can survive the round trip exactly.
    const uint8_t in[4] = {0xF8, 0x80, 0x40, 0x7F};
    const struct {
        uint32_t format;
        uint32_t word;
    } cases[] = {{PIXFMT_RGB16, 0xFC08},
                 {PIXFMT_BGR15, 0x221F},
                 {PIXFMT_ARGB32, 0x7FF88040},
                 {PIXFMT_BGRA32, 0x4080F87F}};
    for (const auto &c : cases) {
        uint8_t px[4] = {}, out[4] = {};
        PackPixelRGB(px, c.format, in);
        // The bytes are joined lowest first. For RGB16, 0xF8 >> 3 = 31, 0x80 >> 2 = 32 and 0x40 >>
        // 3 = 8 give 0xF800 | 0x0400 | 0x0008 = 0xFC08.
        uint32_t word = px[0] | (px[1] << 8) | (uint32_t(px[2]) << 16) | (uint32_t(px[3]) << 24);
        EXPECT_EQ(word, c.word) << c.format;
        UnpackPixelRGB(px, c.format, out);
        // Unpacking leaves the dropped low bits zero: a full 5-bit red of 31 comes back as 0xF8,
        // not 0xFF.
        EXPECT_EQ(out[0], 0xF8);
        EXPECT_EQ(out[1], 0x80);
        EXPECT_EQ(out[2], 0x40);
        // The comparison relies on the 15 and 16 bit formats being numbered below PIXFMT_ARGB32.
        EXPECT_EQ(out[3], c.format >= PIXFMT_ARGB32 ? 0x7F : 0);
    }
}

} // namespace

#include "gfx/kernels/bilinear.h"

#include <random>

namespace {

TEST(GfxScale, BilinearVectorRowGivesTheScalarBytes) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(203);
    std::vector<uint32_t> row0(33), row1(33), a(40), b(40);
    std::vector<int32_t> columns(40);
    for (int round = 0; round < 300; round++) {
        for (auto &v : row0) v = rng();
        for (auto &v : row1) v = rng();
        // Columns are 16.16 fixed-point source positions: the high half is a pixel from 0 to 32,
        // the low half the weight of its right neighbour.
        for (auto &c : columns) c = static_cast<int32_t>(rng() % (33u << 16));
        columns[0] = (32 << 16) | 0xFFFF; // the last column with the largest weight
        // The first two rounds pin the row weight to its extremes, 0 and 0xFFFF; later rounds draw
        // it at random.
        int32_t fy = round < 2 ? (round ? 0xFFFF : 0) : static_cast<int32_t>(rng() & 0xFFFF);
        gfxbilinear::Row32Scalar(a.data(), row0.data(), row1.data(), columns.data(), 40, 33, fy);
        gfxbilinear::Row32Vector(b.data(), row0.data(), row1.data(), columns.data(), 40, 33, fy);
        ASSERT_EQ(a, b) << round;
        // The two passes give the same words, scalar and vector alike.
        std::vector<int32_t> left(40), right(40);
        // 160 is 40 pixels times four channels, one 16-bit word per channel.
        std::vector<uint16_t> weights(160), top(160), bottom(160), top2(160), bottom2(160);
        // The plan depends on the columns alone, so one plan serves both source rows.
        gfxbilinear::PlanColumns(left.data(), right.data(), weights.data(), columns.data(), 40, 33);
        const gfxbilinear::columnplan plan{left.data(), right.data(), weights.data()};
        gfxbilinear::Horizontal32Scalar(top.data(), row0.data(), plan, 40);
        gfxbilinear::Horizontal32Scalar(bottom.data(), row1.data(), plan, 40);
        gfxbilinear::Horizontal32Vector(top2.data(), row0.data(), plan, 40);
        gfxbilinear::Horizontal32Vector(bottom2.data(), row1.data(), plan, 40);
        ASSERT_EQ(top, top2) << round;
        ASSERT_EQ(bottom, bottom2) << round;
        // The reference is still the one-pass scalar row in a, so splitting the work into two
        // passes must not change the rounding either.
        gfxbilinear::Vertical32Scalar(b.data(), top.data(), bottom.data(), 40, fy);
        ASSERT_EQ(a, b) << round;
        gfxbilinear::Vertical32Vector(b.data(), top.data(), bottom.data(), 40, fy);
        ASSERT_EQ(a, b) << round;
    }
    // And both agree with the general path through R, G, B, A (a plane-less BGRA32 image with a mask
    // goes through it).
    // Sizes that enlarge (source rows reused), shrink (rows skipped) and keep the height.
    const struct {
        int32_t sw, sh, dw, dh;
    } sizes[] = {{7, 5, 11, 9}, {13, 11, 5, 4}, {9, 7, 9, 14}, {6, 8, 6, 8}, {5, 1, 9, 3}};
    for (const auto &z : sizes) {
        std::vector<uint32_t> src(size_t(z.sw * z.sh));
        for (auto &v : src) v = rng();
        scaled fast = Scale(src, z.sw, z.sh, z.dw, z.dh, 1);
        // Two mask bytes cover 16 columns, enough for the widest image here, 13 pixels.
        std::vector<uint8_t> mask(size_t(2 * z.sh), 0xFF), outmask(size_t(2 * z.dh));
        scaled general;
        general.pixels.assign(size_t(z.dw * z.dh), 0);
        general.columns.resize(size_t(z.dw + 1));
        general.rows.resize(size_t(z.dh + 1));
        // The copied description keeps the same source, but the destination and both tables are
        // redirected so that the second run cannot overwrite the result it is compared with.
        scalepixelsinfo s = fast.info;
        s.destination = reinterpret_cast<uint8_t *>(general.pixels.data());
        s.sourcemask = mask.data();
        s.destmask = outmask.data();
        s.sourcemaskbytesperrow = s.destmaskbytesperrow = 2;
        s.columntable = general.columns.data();
        s.rowtable = general.rows.data();
        ScalePixels(&s);
        EXPECT_EQ(fast.pixels, general.pixels) << z.sw << "x" << z.sh << " to " << z.dw << "x" << z.dh;
    }
}

} // namespace
