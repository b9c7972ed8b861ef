// Copy, fill, glyph and byte-plane kernels; plane combination, masks from planes and clip masks.
#include "gfx/bitmap.h"
#include "gfx/kernels/copyfill.h"
#include "gfx/kernels/penexpand.h"
#include "gfx/kernels/planes.h"
#include "gfx/pens.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Drives the pixel kernels on tiny buffers and compares whole rows, so that a write outside the
// intended pixels shows up as well as a wrong value. Most tests fill an info structure, call one
// kernel, then change a few fields and call again; fields that are not set again carry over from
// the call before. Masks hold one bit a pixel with the leftmost in 0x80, while planes and pens
// take one byte a pixel. The last two tests work on real bitmaps, which need a lock around pixel
// access and have to be deleted by hand.
TEST(GfxCopy, OverlapFollowsTheRowOrder) {
    // Destination one pixel right of the source in the same row: copied left to right, the first
    // pixel spreads along the row.
    std::vector<uint32_t> px = {1, 2, 3, 4, 5, 6};
    copypixelsinfo c{};
    c.source = reinterpret_cast<uint8_t *>(px.data());
    c.destination = reinterpret_cast<uint8_t *>(px.data());
    c.destx = 1;
    c.width = 4;
    c.height = 1;
    c.sourcerowlength = c.destrowlength = 6;
    // Each pixel is read after its left neighbour was written, so the 1 travels on to index 4. An
    // ordinary overlapping move would give 1, 1, 2, 3, 4, 6 instead.
    CopyPixels32(&c);
    EXPECT_EQ(px, (std::vector<uint32_t>{1, 1, 1, 1, 1, 6}));
    // Destination left of the source: an ordinary move.
    px = {1, 2, 3, 4, 5, 6};
    c.sourcex = 2;
    c.destx = 0;
    CopyPixels32(&c);
    EXPECT_EQ(px, (std::vector<uint32_t>{3, 4, 5, 6, 5, 6}));

    std::vector<uint16_t> a(12), b(12, 9);
    std::iota(a.begin(), a.end(), 100);
    c = {};
    c.source = reinterpret_cast<uint8_t *>(a.data());
    c.destination = reinterpret_cast<uint8_t *>(b.data());
    // With rows of 4 pixels the source starts at index 1 * 4 + 1 = 5, value 105, and its second
    // row at index 9, value 109.
    c.sourcex = 1, c.sourcey = 1, c.destx = 0, c.desty = 0, c.width = 2, c.height = 2;
    c.sourcerowlength = c.destrowlength = 4;
    CopyPixels16(&c);
    EXPECT_EQ(b, (std::vector<uint16_t>{105, 106, 9, 9, 109, 110, 9, 9, 9, 9, 9, 9}));
}

TEST(GfxCopy, MaskedCopyReadsTheMaskAtTheSourcePosition) {
    // Source x 5: the first pixel tests bit 0x04 of byte 0, the fourth bit 0x80 of byte 1.
    uint8_t mask[2] = {0x04, 0x80 | 0x20};
    std::vector<uint32_t> src(16), dst(16, 0);
    // Each value is its index plus one, so a 6 in the result proves that it came from source index
    // 5.
    std::iota(src.begin(), src.end(), 1);
    maskedcopyinfo m{};
    m.source = reinterpret_cast<uint8_t *>(src.data());
    m.destination = reinterpret_cast<uint8_t *>(dst.data());
    m.mask = mask;
    m.sourcex = 5;
    m.width = 6;
    m.height = 1;
    m.sourcerowlength = m.destrowlength = 16;
    m.maskbytesperrow = 2;
    CopyPixelsMasked32(&m);
    EXPECT_EQ(dst[0], 6u);  // bit 5 set
    EXPECT_EQ(dst[1], 0u);  // bit 6 clear
    EXPECT_EQ(dst[3], 9u);  // bit 8 = 0x80 of byte 1
    EXPECT_EQ(dst[5], 11u); // bit 10 = 0x20 of byte 1
    EXPECT_EQ(dst[4], 0u);
}

TEST(GfxCopy, GlyphAndFills) {
    uint8_t glyph[2] = {0xA5, 0x80}; // width 9: bits 0x80..0x01 of byte 0, then 0x80 of byte 1
    std::vector<uint16_t> px(10, 7);
    glyphdrawinfo g{};
    g.glyph = glyph;
    g.destination = reinterpret_cast<uint8_t *>(px.data());
    g.width = 9;
    g.height = 1;
    g.glyphbytesperrow = 2;
    g.destrowlength = 10;
    // Wider than a pixel on purpose; the 16-bit kernel keeps the low half, 0x2345. Clear glyph
    // bits leave the 7 in place, so text is drawn without a background.
    g.pixel = 0x12345;
    DrawGlyphPixels16(&g);
    EXPECT_EQ(px, (std::vector<uint16_t>{0x2345, 7, 0x2345, 7, 7, 0x2345, 7, 0x2345, 0x2345, 7}));

    std::vector<uint32_t> fill(4 * 3, 0);
    // The row length comes before the rectangle: x 1, y 1, 2 wide and 2 high in rows of 4 are
    // indices 5, 6, 9 and 10.
    FillPixels32(reinterpret_cast<uint8_t *>(fill.data()), 4, 1, 1, 2, 2, 0xDEADBEEF);
    EXPECT_EQ(fill, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0xDEADBEEF, 0xDEADBEEF, 0, 0, 0xDEADBEEF,
                                           0xDEADBEEF, 0}));
    FillPixels32(reinterpret_cast<uint8_t *>(fill.data()), 4, 0, 0, 0, 3, 1); // zero width: untouched
    EXPECT_EQ(fill[0], 0u);

    std::vector<uint8_t> plane(8 * 2, 0);
    // Here the bytes per row follow the rectangle, unlike in FillPixels32. The start is 1 * 8 + 2
    // = 10, and 0x1FF is cut to the byte 0xFF.
    FillPlaneBytes(plane.data(), 2, 1, 3, 1, 8, 0x1FF);
    EXPECT_EQ(plane, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
}

TEST(GfxCopy, ValueThroughMaskAndScaledAlpha) {
    uint8_t mask[2] = {0x00, 0xC0};
    std::vector<uint8_t> plane(4, 1);
    valuemaskinfo v{};
    v.mask = mask;
    // The four pixels test mask bits 6, 7, 8 and 9. The first two are clear in byte 0 and the next
    // two are set by 0xC0 in byte 1, so only the last two plane bytes take the value.
    v.maskx = 6;
    v.maskbytesperrow = 2;
    v.plane = plane.data();
    v.planebytesperrow = 4;
    v.width = 4;
    v.height = 1;
    v.value = 200;
    WriteValueThroughMask(&v);
    EXPECT_EQ(plane, (std::vector<uint8_t>{1, 1, 200, 200}));

    const struct {
        // The level is a factor out of 255: at 128, 255 becomes 128 and 1 becomes 0, while level
        // 255 returns each value unchanged.
        uint32_t level;
        uint8_t in, out;
    } cases[] = {{255, 255, 255}, {255, 17, 17}, {128, 255, 128}, {128, 1, 0}, {0, 255, 0}};
    for (const auto &c : cases) {
        uint8_t src[4] = {c.in, c.in, c.in, c.in}, dst[4] = {9, 9, 9, 9};
        ScaleAlphaBytes(src, dst, c.level, 2, 2);
        EXPECT_EQ(dst[3], c.out) << c.level << " " << +c.in;
        // Covers the same four bytes as one row instead of two, with source and destination being
        // the same memory.
        ScaleAlphaBytes(src, src, c.level, 4, 1); // in place
        EXPECT_EQ(src[0], c.out);
    }
}

// Combines one source byte into one destination byte.
uint8_t Combine1(int mode, uint8_t s, uint8_t d, uint32_t p = 0, const uint8_t *third = nullptr) {
    planeblitinfo b{};
    b.source = &s;
    b.destination = &d;
    b.width = b.height = 1;
    b.sourcebytesperrow = b.destbytesperrow = 4;
    b.planemode = mode;
    b.parameter = p;
    b.third = third;
    b.thirdbytesperrow = 4;
    CombinePlanes(&b);
    return d;
}

TEST(GfxPlanes, ModesByTable) {
    const struct {
        // Mode 0 and unknown modes such as 99 and -1 copy the source. Modes 1 to 4 leave the
        // destination alone where the source is 0; otherwise 1 copies, 2 inverts (5 gives 250), 3
        // writes 255 and 4 scales by the parameter out of 255, so 1 at 128 is stored as 0. Mode 5
        // writes the inverted source, but a destination of 0 stays 0.
        int mode;
        uint8_t s, d;
        // Mode 6 writes the parameter's low byte. Mode 7 copies the source only where both bytes
        // are non-zero and gives 0 elsewhere. Mode 8 copies where the source equals the parameter,
        // mode 10 where it does not. Mode 9 lays one alpha over another: 128 over 128 is 128 + 128
        // * 127 / 255, rounded to 192. Mode 11 compares with the low byte and writes the high one,
        // so under 0x0507 a 6 gives 5 and a 7 changes nothing.
        uint32_t p;
        uint8_t result;
    } cases[] = {
        {0, 0, 9, 0, 0},       {99, 5, 9, 0, 5},      {-1, 5, 9, 0, 5},        {1, 0, 9, 0, 9},
        {1, 5, 9, 0, 5},       {2, 5, 9, 0, 250},     {2, 0, 9, 0, 9},         {3, 5, 9, 0, 255},
        {4, 200, 9, 255, 200}, {4, 255, 9, 128, 128}, {4, 1, 9, 128, 0},       {4, 0, 9, 128, 9},
        {5, 5, 9, 0, 250},     {5, 5, 0, 0, 0},       {6, 5, 9, 0x1234, 0x34}, {7, 5, 9, 0, 5},
        {7, 5, 0, 0, 0},       {7, 0, 9, 0, 0},       {8, 7, 9, 7, 7},         {8, 6, 9, 7, 9},
        {9, 128, 0, 0, 128},   {9, 128, 255, 0, 255}, {9, 128, 128, 0, 192},   {9, 0, 77, 0, 77},
        {9, 255, 3, 0, 255},   {10, 7, 9, 7, 9},      {10, 6, 9, 7, 6},        {11, 6, 9, 0x0507, 5},
        {11, 7, 9, 0x0507, 9},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Combine1(c.mode, c.s, c.d, c.p), c.result)
            << "mode " << c.mode << " s " << +c.s << " d " << +c.d;
}

TEST(GfxPlanes, ThirdPlaneIsReadFromItsFirstByte) {
    std::vector<uint8_t> src = {0, 0, 0, 0, 0, 1, 1, 0}, dst(8, 9), third = {10, 11, 12, 13, 14, 15, 16, 17};
    planeblitinfo b{};
    b.source = src.data();
    // The source starts at index 5, but the third plane has no offset of its own: its bytes 0 and
    // 1, values 10 and 11, land at destination columns 2 and 3.
    b.sourcex = 1, b.sourcey = 1;
    b.destination = dst.data();
    b.destx = 2, b.desty = 0;
    b.width = 2, b.height = 1;
    b.sourcebytesperrow = b.destbytesperrow = b.thirdbytesperrow = 4;
    b.planemode = 12;
    b.third = third.data();
    CombinePlanes(&b);
    EXPECT_EQ(dst, (std::vector<uint8_t>{9, 9, 10, 11, 9, 9, 9, 9}));
}

TEST(GfxPlanes, MaskFromPlaneBytes) {
    // Bytes 1, 3 and 6 are non-zero, which as mask bits is 0x40 + 0x10 + 0x02 = 0x52. The expected
    // masks below build on that: xor with 0xF0 gives 0xA2, and the inverse is 0xAD.
    const uint8_t plane[8] = {0, 3, 0, 5, 0, 0, 7, 0};
    const struct {
        // With equal set, a byte hits when it matches the key instead of when it is non-zero. Key
        // 0 thus selects the zero bytes, and key 7 only byte 6.
        uint32_t mode, equal, key;
        uint8_t before, after;
    } cases[] = {
        {MASKVISIBLE, 0, 0, 0xFF, 0x52}, // exactly the non-zero bytes
        {MASKVANILLACOPY, 0, 0, 0x00, 0x52},
        {MASKINVISIBLE, 0, 0, 0x00, 0xAD},
        {MASKXOR, 0, 0, 0xF0, 0xA2},
        {MASKOR, 0, 0, 0x01, 0x53},
        {MASKAND, 0, 0, 0xF3, 0x52}, // a miss clears the bit
        {MASKVISIBLE, 1, 0, 0x00, 0xAD},
        {MASKVISIBLE, 1, 7, 0x00, 0x02},
        {6, 0, 0, 0x5A, 0x5A}, // unknown modes change nothing
    };
    for (const auto &c : cases) {
        uint8_t mask[2] = {c.before, 0x77};
        // Filled by position, so a change in the order of the structure's fields would shift these
        // values without a compiler error.
        planekeyinfo key{0, 0, 0, 0, 8, 1, c.equal, c.key};
        BuildMaskFromPlaneBytes(plane, mask, 8, 2, c.mode, &key);
        EXPECT_EQ(mask[0], c.after) << "mode " << c.mode << " equal " << c.equal;
        EXPECT_EQ(mask[1], 0x77); // bits past the width are not touched
    }
}

TEST(GfxPlanes, ClipMask) {
    // Clip region at (10, 0) whose mask shows columns 0-3 of its first row.
    const uint8_t clip[2] = {0xF0, 0x00};
    const uint8_t alpha[8] = {200, 201, 202, 203, 204, 205, 206, 207};
    uint8_t out[8] = {};
    clipmaskinfo c{};
    c.clipmask = clip;
    c.output = out;
    c.regionx = 10;
    // The blit starts at clip column 12 - 10 = 2. Columns 2 and 3 show and the next two are
    // hidden, so two pixels take alpha and two take the fill value.
    c.blitx = 12;
    c.width = 4;
    c.height = 1;
    c.sourcealpha = alpha;
    // The alpha is read at the output position as well, which is why the result starts with 201
    // and not 200.
    c.outputx = 1;
    c.outputbytesperrow = c.sourcealphabytesperrow = 8;
    c.clipbytesperrow = 2;
    c.fill = 0;
    ApplyClipMask(&c);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0, 201, 202, 0, 0, 0, 0, 0}));

    // Mask mode: the clip bit and-ed with the object's own mask, every bit of the rectangle written.
    uint8_t objmask[2] = {0xB0, 0}, outmask[2] = {0x0F, 0};
    // Without source alpha the kernel writes mask bits instead of bytes. The low half of outmask
    // is set beforehand to show that bits beyond the width survive.
    c.sourcealpha = nullptr;
    c.output = outmask;
    c.sourcemask = objmask;
    c.outputx = 0;
    c.maskbytesperrow = 2;
    ApplyClipMask(&c);
    EXPECT_EQ(outmask[0], 0x8F); // columns 0-3: clip 1,1,0,0 and object 1,0,1,1
    c.sourcemask = nullptr;
    ApplyClipMask(&c);
    // With no object mask the clip bits 1, 1, 0, 0 are written as they are, which also replaces
    // the result of the call before.
    EXPECT_EQ(outmask[0], 0xCF);
}

TEST(GfxChunky, ExpandPaths) {
    uint32_t palette[256] = {};
    for (uint32_t i = 0; i < 256; i++) palette[i] = i * 0x010101u;
    const uint8_t pens[4] = {0, 1, 2, 3};
    std::vector<uint32_t> px(4, 0xEE);
    penexpandinfo e{};
    e.pens = pens;
    e.destination = reinterpret_cast<uint8_t *>(px.data());
    e.width = 4;
    e.height = 1;
    e.destrowlength = 4;
    e.penbytesperrow = 4;
    // Pens are bytes, so this value can match none of them and turns transparency off.
    e.transparentpen = 0xFFFFFFFF;
    e.pixelformat = PIXFMT_ARGB32;
    e.palette = palette;
    ExpandPensToPixels32(&e);
    EXPECT_EQ(px, (std::vector<uint32_t>{0, 0x010101, 0x020202, 0x030303}));

    // Transparent pen 2 without planes keeps the pixel; BGRA32 gets a zero fourth byte.
    px.assign(4, 0xEE);
    e.transparentpen = 2;
    e.pixelformat = PIXFMT_BGRA32;
    ExpandPensToPixels32(&e);
    EXPECT_EQ(px, (std::vector<uint32_t>{0, 0x01010100, 0xEE, 0x03030300}));

    // A source mask starting at bit 3: the first pixel tests 0x10.
    const uint8_t srcmask[2] = {0x10 | 0x04, 0x00};
    px.assign(4, 0xEE);
    e.transparentpen = 0xFFFFFFFF;
    e.pixelformat = PIXFMT_ARGB32;
    e.sourcemask = srcmask;
    // The four pixels test bits 3 to 6 of 0x14, which are 1, 0, 1, 0, so pens 0 and 2 are drawn
    // and the other two pixels keep 0xEE.
    e.sourcemaskx = 3;
    e.maskbytesperrow = 2;
    ExpandPensToPixels32(&e);
    EXPECT_EQ(px, (std::vector<uint32_t>{0, 0xEE, 0x020202, 0xEE}));

    // Destination mask: every pixel written, bits set for every pen but the transparent one.
    std::vector<uint16_t> px16(4, 0xEE);
    uint8_t destmask[2] = {0, 0};
    e.sourcemask = nullptr;
    e.destination = reinterpret_cast<uint8_t *>(px16.data());
    e.destmask = destmask;
    e.transparentpen = 0;
    e.pixelformat = PIXFMT_RGB16;
    // Pen 0 becomes white so that its pixel, written although the pen is transparent, differs from
    // the starting 0xEE. Only its mask bit stays clear, which leaves 0x70 for columns 1 to 3.
    palette[0] = 0xFFFFFF;
    ExpandPensToPixels16(&e);
    EXPECT_EQ(px16[0], 0xFFFF);
    EXPECT_EQ(destmask[0], 0x70);
}

TEST(GfxChunky, ConvertChunkyToRGBBitmapSet) {
    bitmapinfo *chunky = CreateChunkyBitmap(6, 2, 1);
    ASSERT_NE(chunky, nullptr);
    auto *raster = static_cast<rasterinfo *>(chunky->raster);
    // Fills only the second row with pens 0 to 5. The first row is expected to hold pen 0
    // throughout, which the transparency check at the end relies on.
    for (uint32_t i = 0; i < 6; i++) raster->pixels[raster->bytesperrow + i] = static_cast<uint8_t>(i);
    uint32_t palette[256] = {};
    // Each pen gets its own colour, and the 7 keeps entry 0 from being 0, so a pixel written with
    // it differs from an empty one.
    for (uint32_t i = 0; i < 256; i++) palette[i] = 0x100000u * i + 7;

    const struct {
        // With no transparent pen neither a mask nor an alpha bitmap is made, even though both
        // pointers are passed. Otherwise a flag of 1 yields the mask and 0 the alpha bitmap.
        uint32_t pen, maskflag;
        bool mask, alpha;
    } cases[] = {{0xFFFFFFFF, 1, false, false}, {0, 1, true, false}, {0, 0, false, true}};
    for (const auto &c : cases) {
        bitmapinfo *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
        // The rectangle starts at column 1 of the second row and covers pens 1 to 5. None is the
        // transparent pen 0, so five mask bits are set, 0xF8, and all five alpha bytes are 255.
        ASSERT_EQ(
            ConvertChunkyToRGBBitmapSet(chunky, 1, 1, 5, 1, c.pen, c.maskflag, palette, &rgb, &mask, &alpha),
            0);
        ASSERT_NE(rgb, nullptr);
        EXPECT_EQ(mask != nullptr, c.mask);
        EXPECT_EQ(alpha != nullptr, c.alpha);
        bitmaplockinfo lock{};
        ASSERT_NE(LockBitmapPixels(rgb, LOCKF_READONLY, &lock), 0u);
        auto *px = reinterpret_cast<uint32_t *>(lock.pixels);
        for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(px[i], palette[i + 1]) << i;
        // The pixel pointer is valid only while locked, and the bitmap is deleted further down, so
        // the lock has to end first.
        UnlockBitmapPixels(&lock);
        if (mask) {
            EXPECT_EQ(static_cast<rasterinfo *>(mask->raster)->pixels[0], 0xF8); // pens 1-5
        }
        if (alpha) {
            const uint8_t *a = static_cast<rasterinfo *>(alpha->raster)->pixels;
            EXPECT_EQ(std::vector<uint8_t>(a, a + 5), (std::vector<uint8_t>{255, 255, 255, 255, 255}));
        }
        DeleteBitmapSet(&rgb, &mask, &alpha, nullptr, nullptr);
    }
    // Pen 0 transparent over the whole first row: its alpha stays 0, the pixel holds palette entry 0.
    bitmapinfo *rgb = nullptr, *alpha = nullptr;
    ASSERT_EQ(ConvertChunkyToRGBBitmapSet(chunky, 0, 0, 6, 2, 0, 0, palette, &rgb, nullptr, &alpha), 0);
    EXPECT_EQ(static_cast<rasterinfo *>(alpha->raster)->pixels[0], 0);
    // Alpha rows are 8 bytes apart although the picture is 6 wide, so 8 + 1 is the second pixel of
    // the second row, pen 1.
    EXPECT_EQ(static_cast<rasterinfo *>(alpha->raster)->pixels[8 + 1], 255);
    EXPECT_EQ(reinterpret_cast<uint32_t *>(GetBitmapProperty(rgb, BMPROP_PIXELS))[0], palette[0]);
    DeleteBitmapSet(&rgb, nullptr, &alpha, nullptr, nullptr);
    // Column 2 plus a width of 5 reaches 7 in a bitmap 6 wide; such a rectangle is refused, not
    // clipped.
    EXPECT_EQ(ConvertChunkyToRGBBitmapSet(chunky, 2, 0, 5, 1, 0, 0, palette, &rgb, nullptr, nullptr),
              ERR_WRONGUSAGE);
    DeleteChunkyBitmap(chunky);
}

#ifndef NDEBUG
// The rectangle check is an assertion and does not exist in builds with NDEBUG, so this test is
// compiled only without it. EXPECT_DEATH runs each bad call in a child process and matches its
// error output, which leaves the lock and bitmap here usable for the valid fill at the end.
TEST(GfxRectCheckDeathTest, KernelRectangleBeyondTheLockAsserts) {
    bitmapinfo *rgb = CreateRGBBitmap(8, 8, 0, nullptr);
    ASSERT_NE(rgb, nullptr);
    bitmaplockinfo lock{};
    ASSERT_NE(LockBitmapPixels(rgb, 0, &lock), 0u);
    auto rowlength = static_cast<int32_t>(lock.rowlength);
    // Rows 4 to 8 are asked for, but the last row of the bitmap is 7.
    EXPECT_DEATH(FillPixels32(lock.pixels, rowlength, 0, 4, 8, 5, 0), "GfxRectInside");  // one row too many
    // Columns 4 to 8 run one past the row. In memory that pixel could still fall inside the
    // bitmap, so only the check on the rectangle notices it.
    EXPECT_DEATH(FillPixels32(lock.pixels, rowlength, 4, 0, 5, 1, 0), "GfxRectInside");  // past the row
    EXPECT_DEATH(FillPixels32(lock.pixels, rowlength, -1, 0, 2, 1, 0), "GfxRectInside"); // before it
    FillPixels32(lock.pixels, rowlength, 0, 0, 8, 8, 0); // the whole lock is fine
    UnlockBitmapPixels(&lock);
    DeleteRGBBitmap(rgb);
}
#endif

} // namespace
