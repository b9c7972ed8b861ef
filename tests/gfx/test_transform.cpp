// Affine transforms of bitmap sets: the lossless right-angle paths, the general kernel in both
// modes, singular matrices, and mirroring in place.
#include "gfx/drivers.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/transformpixels.h"
#include "gfx/transformbitmap.h"
#include "support/rgbfixture.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Row32 = std::vector<uint32_t>;

// A w x h RGB image numbered 1.. row by row, with an optional mask or pen plane.
struct image {
    // The image owns its bitmaps and frees them in the destructor. Do not copy one: both copies
    // would pass the same bitmaps to DeleteBitmapSet.
    bitmapset set{};
    int32_t w, h;
    image(int32_t width, int32_t height, bool mask, bool pens) : w(width), h(height) {
        set.rgb = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
        // Numbering from 1 leaves 0 free to mean a pixel that no source pixel reached. Rows are
        // stepped by RowLength, which need not equal the width.
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                Pixels(set.rgb)[y * RowLength(set.rgb) + x] = uint32_t(y * w + x + 1);
        if (mask) set.mask = CreateMaskBitmap(set.rgb, uint32_t(w), uint32_t(h), 1, nullptr, 0);
        // The pen is the low byte of the pixel's number, so a test can match pens with colours. In
        // a 20 x 20 image the numbers pass 255 and wrap: pixel 300 has pen 44.
        if (pens) {
            set.chunky = CreateChunkyBitmap(uint32_t(w), uint32_t(h), 1);
            auto *r = static_cast<rasterinfo *>(set.chunky->raster);
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++) r->pixels[y * r->bytesperrow + x] = uint8_t(y * w + x + 1);
        }
    }
    ~image() { DeleteBitmapSet(&set); }
    uint32_t At(int32_t x, int32_t y) { return Pixels(set.rgb)[y * RowLength(set.rgb) + x]; }
};

// Receives what a transform hands out and frees it at the end of the scope. The bitmaps start as
// null, so a test can tell that a failed call handed out nothing.
struct result {
    bitmapset set{};
    int32_t w = 0, h = 0;
    int error = 0;
    ~result() { DeleteBitmapSet(&set); }
    uint32_t At(int32_t x, int32_t y) { return Pixels(set.rgb)[y * RowLength(set.rgb) + x]; }
    // The leftmost column is the top bit of a byte: column 10 is bit 0x20 of byte 1. The caller
    // has to know that a mask exists.
    bool MaskBit(int32_t x, int32_t y) {
        auto *r = static_cast<rasterinfo *>(set.mask->raster);
        return r->pixels[y * r->bytesperrow + x / 8] & (0x80 >> (x % 8));
    }
    // Reads one byte of a pen or alpha plane; both are stored with one byte per pixel.
    uint8_t Plane(bitmapinfo *b, int32_t x, int32_t y) {
        auto *r = static_cast<rasterinfo *>(b->raster);
        return r->pixels[y * r->bytesperrow + x];
    }
};

// Runs the transform on a region of the image, by default all of it: a negative w or h stands for
// the full size. The planes the image lacks go in as null. Errors are kept in out.error for the
// test to check.
void Transform(image &in, const matrix2dinfo &m, int32_t smooth, result &out, int32_t x = 0, int32_t y = 0,
               int32_t w = -1, int32_t h = -1, int32_t fill = -1) {
    out.error = TransformBitmapSet(
        in.set.rgb, in.set.mask, in.set.alpha, in.set.chunky, x, y, w < 0 ? in.w : w, h < 0 ? in.h : h, &m,
        smooth, fill, nullptr, &out.set.rgb, &out.set.mask, &out.set.alpha, &out.set.chunky, &out.w, &out.h);
}

// A rotation in degrees with the same scale on both axes.
matrix2dinfo Angle(double degrees, double scale = 1) {
    matrix2dinfo m;
    InitTransformMatrix(&m, 0, 0, 0, 0, scale, scale, degrees);
    return m;
}

// For the tests that go through TransformBitmapSet, which need the right-angle matrices set up
// first. The tests that call the kernels directly use plain TEST.
class GfxTransformSet : public ::testing::Test {
protected:
    void SetUp() override { InitRightAngleMatrices(); }
};

TEST_F(GfxTransformSet, IdentityThroughTheGeneralKernelIsExact) {
    const matrix2dinfo identity{1, 0, 0, 1};
    for (int32_t smooth : {0, 1}) {
        image in(7, 5, false, false);
        result out;
        Transform(in, identity, smooth, out);
        ASSERT_EQ(out.error, 0);
        ASSERT_EQ(out.w, 7);
        ASSERT_EQ(out.h, 5);
        ASSERT_NE(out.set.mask, nullptr); // the general path always makes a mask
        for (int32_t y = 0; y < 5; y++)
            for (int32_t x = 0; x < 7; x++) {
                // Neighbouring pixels have different numbers, so in smooth mode even a small
                // weight given to the wrong pixel could show up as a changed value.
                EXPECT_EQ(out.At(x, y), in.At(x, y)) << smooth << " " << x << "," << y;
                EXPECT_TRUE(out.MaskBit(x, y));
            }
    }
}

// The source reads 1 2 3 over 4 5 6. After 90 degrees it reads 3 6, then 2 5, then 1 4. The mask
// has to move along with the pixels.
TEST_F(GfxTransformSet, QuarterTurnsMoveWholePixels) {
    image in(3, 2, true, false);
    Raster(in.set.mask)[0] = 0xA0;                                      // row 0: columns 0 and 2
    Raster(in.set.mask)[MaskBytesPerRow(RowLength(in.set.rgb))] = 0x40; // row 1: column 1
    result turned;
    Transform(in, Angle(90), 0, turned);
    ASSERT_EQ(turned.error, 0);
    EXPECT_EQ(turned.w, 2);
    EXPECT_EQ(turned.h, 3);
    // Rotation 1: destination (c, r) is source (w - 1 - r, c): the right column becomes the top row.
    EXPECT_EQ(turned.At(0, 0), in.At(2, 0));
    EXPECT_EQ(turned.At(1, 0), in.At(2, 1));
    EXPECT_EQ(turned.At(0, 2), in.At(0, 0));
    EXPECT_TRUE(turned.MaskBit(0, 0));
    EXPECT_FALSE(turned.MaskBit(1, 0));
    // -90 and 270 are the other quarter turn; it brings the image back bit for bit.
    for (double back : {-90.0, 270.0}) {
        // The turned pixels and mask are copied into a fresh image, because Transform takes its
        // source as an image.
        image again(2, 3, true, false);
        for (int32_t y = 0; y < 3; y++)
            for (int32_t x = 0; x < 2; x++)
                Pixels(again.set.rgb)[y * RowLength(again.set.rgb) + x] = turned.At(x, y);
        CopyPlaneRect(turned.set.mask, 0, 0, again.set.mask, 0, 0, 2, 3, 0, 0);
        result out;
        Transform(again, Angle(back), 0, out);
        ASSERT_EQ(out.error, 0);
        ASSERT_EQ(out.w, 3);
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 0; x < 3; x++) {
                EXPECT_EQ(out.At(x, y), in.At(x, y)) << back;
                // This is the mask set at the top of the test: columns 0 and 2 in row 0, column 1
                // in row 1.
                EXPECT_EQ(out.MaskBit(x, y), (y == 0 && x != 1) || (y == 1 && x == 1)) << back;
            }
    }
}

// Smooth is on, yet whole pixels are expected, since these angles only move them. The half turn
// puts source pixel (3, 2), number 12, at the top left; the full turn changes nothing.
TEST_F(GfxTransformSet, HalfTurnAndFullTurnCopy) {
    image in(4, 3, false, true);
    for (double angle : {180.0, -180.0, 360.0}) {
        result out;
        Transform(in, Angle(angle), 1, out);
        ASSERT_EQ(out.error, 0);
        ASSERT_EQ(out.w, 4);
        const bool half = angle != 360.0;
        for (int32_t y = 0; y < 3; y++)
            for (int32_t x = 0; x < 4; x++) {
                const int32_t sx = half ? 3 - x : x, sy = half ? 2 - y : y;
                EXPECT_EQ(out.At(x, y), in.At(sx, sy)) << angle;
                // The pen plane has to take the same path as the colours, so the pen expected is
                // the number of the source pixel.
                EXPECT_EQ(out.Plane(out.set.chunky, x, y), uint8_t(sy * 4 + sx + 1)) << angle;
            }
    }
}

// The region starts at column 5, in the middle of a mask byte. A mask read from column 0 while the
// colours are read from column 5 would pair set bits with the wrong colours. The two marked pixels
// have the numbers 6 and 19.
TEST_F(GfxTransformSet, RegionOffsetSamplesTheMaskAtTheSameColumns) {
    image in(12, 2, true, false);
    const int32_t bpr = MaskBytesPerRow(RowLength(in.set.rgb));
    Raster(in.set.mask)[0] = 0x04, Raster(in.set.mask)[bpr] = 0x02; // (5, 0) and (6, 1)
    for (double angle : {90.0, 270.0, 30.0}) {
        result out;
        Transform(in, Angle(angle), 0, out, 5, 0, 3, 2);
        ASSERT_EQ(out.error, 0) << angle;
        int32_t set = 0;
        for (int32_t y = 0; y < out.h; y++)
            for (int32_t x = 0; x < out.w; x++)
                if (out.MaskBit(x, y)) {
                    set++;
                    const uint32_t colour = out.At(x, y);
                    EXPECT_TRUE(colour == in.At(5, 0) || colour == in.At(6, 1)) << angle;
                }
        // A quarter turn carries the two marked pixels over one for one. At 30 degrees one source
        // pixel can land on several destination pixels, so the count is a lower bound.
        EXPECT_GE(set, 2) << angle;
    }
}

TEST_F(GfxTransformSet, GeneralRotationLeavesTheCornersClear) {
    image in(20, 20, false, true);
    result out;
    Transform(in, Angle(45), 1, out, 0, 0, -1, -1, 200); // smooth is off for pens
    ASSERT_EQ(out.error, 0);
    // The diagonal of the square is 20 * 1.414 = 28.28, which gives 28 pixels.
    EXPECT_EQ(out.w, 28);
    EXPECT_EQ(out.h, 28);
    // With pens and a fill pen given, the outside is marked by the fill pen and no mask is handed
    // out.
    EXPECT_EQ(out.set.mask, nullptr);
    EXPECT_EQ(out.Plane(out.set.chunky, 0, 0), 200); // outside: the fill pen
    EXPECT_EQ(out.Plane(out.set.chunky, 27, 27), 200);
    EXPECT_EQ(out.At(0, 0), 0u); // outside pixels start black
    // Pens are never interpolated: every pixel inside is a source pixel with its own pen.
    for (int32_t y = 0; y < out.h; y++)
        for (int32_t x = 0; x < out.w; x++) {
            const uint32_t colour = out.At(x, y);
            // A colour of 0 means outside, because the source numbers start at 1. The pen cannot
            // tell the two apart, since source pixel 200 also has pen 200.
            if (colour) {
                EXPECT_EQ(out.Plane(out.set.chunky, x, y), uint8_t(colour)) << x << "," << y;
            }
        }
}

// 10 * 0.01 is a tenth of a pixel, which would round to an empty bitmap; the size is held at 1 or
// more.
TEST_F(GfxTransformSet, TinyScalesKeepOnePixel) {
    image in(10, 10, false, false);
    result out;
    Transform(in, Angle(0, 0.01), 0, out);
    ASSERT_EQ(out.error, 0);
    EXPECT_EQ(out.w, 1);
    EXPECT_EQ(out.h, 1);
}

TEST_F(GfxTransformSet, SingularMatricesAreRefused) {
    // The determinants are 0, 1 * 4 - 2 * 2 = 0, 1e-12 and 0, so a matrix that is merely close to
    // singular is refused too. The scale of 0.01 in the test above has 1e-4 and passes.
    const matrix2dinfo cases[] = {{0, 0, 0, 0}, {1, 2, 2, 4}, {1e-6, 0, 0, 1e-6}, {1, 0, 0, 0}};
    for (const auto &m : cases) {
        image in(4, 4, false, false);
        result out;
        out.set.rgb = nullptr;
        Transform(in, m, 0, out);
        EXPECT_EQ(out.error, ERR_WRONGUSAGE) << m.a << " " << m.b << " " << m.c << " " << m.d;
        EXPECT_EQ(out.set.rgb, nullptr);
    }
    image in(4, 4, false, false);
    result out;
    // The matrix is valid here, so the region is what causes the error: 2 + 4 = 6 exceeds the size
    // of 4. Such a region is refused, not clipped.
    Transform(in, Angle(0), 0, out, 2, 2, 4, 4); // a region beyond the source
    EXPECT_EQ(out.error, ERR_WRONGUSAGE);
}

// A display adapter with video bitmaps that it keeps to itself: transforms read their pixels back.
struct videoadapter {
    // The state is static because the functions in the adapter table are static and get no adapter
    // object. The fixture below resets it before each test.
    static inline std::vector<uint32_t> pixels; // 0xRRGGBBAA words (format 12), rows of the bitmap's width
    static inline uint32_t format = PIXFMT_RGBA32, hasalpha = 1;
    static inline bool refuse = false;
    static inline int reads = 0, handedback = 0;
    static void *Alloc(uint32_t, uint32_t, const void *, uint32_t *transparent) {
        *transparent = 1;
        // The address of the vector itself serves as the bitmap handle; Read casts it back to the
        // same type.
        return &pixels;
    }
    // Nothing to free, as the pixels are static.
    static void FreeVideo(void *) {}
    // Returns the live pixels, not a copy, or null when told to refuse. The alpha flag and the
    // format are filled in either way, and refused calls are counted as reads too.
    static void *Read(void *bitmap, uint32_t *alpha, uint32_t *pixelformat) {
        reads++;
        *alpha = hasalpha, *pixelformat = format;
        return refuse ? nullptr : static_cast<std::vector<uint32_t> *>(bitmap)->data();
    }
    // Counts the arrays given back, so that tests can match them against successful reads.
    static void Hand(void *) { handedback++; }
};

class GfxTransformReadBack : public GfxTransformSet {
protected:
    bitmapadapterinfo table{};
    bitmapinfo *video = nullptr;
    void SetUp() override {
        GfxTransformSet::SetUp();
        videoadapter::pixels.clear();
        // Pixel 4, for instance, is 0x04000440: red 4, green 0, blue 4, alpha 0x40.
        for (uint32_t i = 1; i <= 6; i++) videoadapter::pixels.push_back((i << 24) | (i << 8) | (0x10 * i));
        videoadapter::format = PIXFMT_RGBA32, videoadapter::hasalpha = 1, videoadapter::refuse = false;
        videoadapter::reads = videoadapter::handedback = 0;
        table.caps = ADAPTERCAPS_VIDEOBITMAPS;
        table.AllocVideoBitMap = videoadapter::Alloc;
        table.FreeVideoBitMap = videoadapter::FreeVideo;
        table.ReadVideoPixels = videoadapter::Read;
        table.FreeVideoPixels = videoadapter::Hand;
        // The adapter has to be in place before the bitmap is created, since RGBBM_VIDEO asks for
        // a bitmap that the adapter allocates.
        SetBitmapAdapter(&table);
        video = CreateRGBBitmap(3, 2, RGBBM_VIDEO, nullptr);
    }
    void TearDown() override {
        // The bitmap goes first, while the adapter that allocated it is still set. The adapter is
        // then removed because the table dies with the fixture.
        DeleteRGBBitmap(video);
        SetBitmapAdapter(nullptr);
    }
    // Turns both rows of a span of columns by 90 degrees. The video bitmap is passed without mask,
    // alpha or pens, so an alpha plane in the result must come from the pixels read back.
    int Turn(result &out, int32_t x = 0, int32_t w = 3) {
        const matrix2dinfo m = Angle(90);
        return out.error = TransformBitmapSet(video, nullptr, nullptr, nullptr, x, 0, w, 2, &m, 0, -1,
                                              nullptr, &out.set.rgb, &out.set.mask, &out.set.alpha,
                                              &out.set.chunky, &out.w, &out.h);
    }
};

TEST_F(GfxTransformReadBack, PixelsAndAlphaComeBackBeforeTheTurn) {
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(GetBitmapProperty(video, BMPROP_VIDEO));
    result out;
    ASSERT_EQ(Turn(out), 0);
    // One read serves both the colours and the alpha, and its array is handed back once.
    EXPECT_EQ(videoadapter::reads, 1);
    EXPECT_EQ(videoadapter::handedback, 1);
    ASSERT_NE(out.set.rgb, nullptr);
    ASSERT_NE(out.set.alpha, nullptr); // the alpha bytes of the video pixels
    ASSERT_EQ(out.w, 2);
    ASSERT_EQ(out.h, 3);
    // Destination (c, r) is source (2 - r, c); source pixel i (1..6) has red and blue i, alpha 0x10 i.
    const auto colour = [](uint32_t i) { return (i << 16) | i; };
    EXPECT_EQ(out.At(0, 0), colour(3));
    EXPECT_EQ(out.At(1, 0), colour(6));
    EXPECT_EQ(out.At(0, 2), colour(1));
    // Destination (1, 2) is source (0, 1), pixel 4, with alpha 0x40.
    EXPECT_EQ(out.Plane(out.set.alpha, 1, 2), 0x40);

    result offset; // a region that starts at column 1 reads its own pixels
    ASSERT_EQ(Turn(offset, 1, 2), 0);
    // The region holds 2 3 over 5 6; its right column, 3 and 6, becomes the top row.
    EXPECT_EQ(offset.At(0, 0), colour(3));
    EXPECT_EQ(offset.At(0, 1), colour(2));
}

// A refused read leaves nothing to give back. In the other two cases the adapter did supply an
// array, which has to be returned even though its format is then rejected.
TEST_F(GfxTransformReadBack, FailuresHandNothingOut) {
    const struct {
        bool refuse;
        uint32_t format, hasalpha;
        int error;
    } cases[] = {
        {true, PIXFMT_RGBA32, 1, ERR_READVIDEOPIXELS},
        {false, PIXFMT_RGB16, 1, ERR_WRONGUSAGE}, // alpha in a format without an alpha byte
        {false, PIXFMT_PLANE8, 0, ERR_READVIDEOPIXELS},
    };
    for (const auto &c : cases) {
        videoadapter::refuse = c.refuse, videoadapter::format = c.format, videoadapter::hasalpha = c.hasalpha;
        videoadapter::reads = videoadapter::handedback = 0;
        result out;
        EXPECT_EQ(Turn(out), c.error) << c.format;
        EXPECT_EQ(out.set.rgb, nullptr);
        EXPECT_EQ(out.set.alpha, nullptr);
        EXPECT_EQ(videoadapter::handedback, c.refuse ? 0 : 1); // every array the adapter gave goes back
    }
}

TEST(GfxTransformKernels, MatrixBounds) {
    int32_t w, h;
    double minx, miny;
    matrix2dinfo m = Angle(90);
    GetMatrixBounds(&m, 30, 20, &w, &h, &minx, &miny);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 30);
    // The shear adds half of the 10 rows to the width, 10 + 5 = 15, and leaves the height and the
    // left edge alone.
    const matrix2dinfo shear{1, 0, 0.5, 1};
    GetMatrixBounds(&shear, 10, 10, &w, &h, &minx, &miny);
    EXPECT_EQ(w, 15);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(minx, 0.0);
}

TEST(GfxTransformKernels, MirrorsInPlace) {
    // A 13-pixel mask row mirrored left to right keeps the 3 bits beyond the width.
    uint8_t mask[2] = {0xC0, 0x07}, scratch[2];
    flippixelsinfo f{};
    // Mode 1 mirrors left to right, mode 0 top to bottom. With no pixels set, the mask alone is
    // mirrored; the scratch buffer has the size of one mask row.
    f.width = 13, f.height = 1, f.mask = mask, f.maskbytesperrow = 2, f.mode = 1, f.scratch = scratch;
    FlipPixels(&f);
    EXPECT_EQ(mask[0], 0x00);
    // Columns 0 and 1 move to 12 and 11, bits 0x08 and 0x10 of the second byte; with the padding
    // 0x07 that makes 0x1F.
    EXPECT_EQ(mask[1], 0x1F); // bits 11 and 12 set, the three padding bits kept
    // One-pixel-high (top to bottom) and one-pixel-wide (left to right) images do not change.
    uint32_t pixels[3] = {1, 2, 3};
    flippixelsinfo row{};
    row.pixels = reinterpret_cast<uint8_t *>(pixels), row.width = 3, row.height = 1, row.rowlength = 3;
    row.bytesperpixel = 4, row.mode = 0;
    FlipPixels(&row);
    EXPECT_EQ(pixels[0], 1u);
    row.width = 1, row.height = 3, row.rowlength = 1, row.mode = 1;
    FlipPixels(&row);
    EXPECT_EQ(pixels[2], 3u);
    // Mode 1 is still set from the call before, so the three pixels now swap ends around the
    // middle one.
    row.width = 3, row.height = 1, row.rowlength = 3;
    FlipPixels(&row);
    EXPECT_EQ(pixels[0], 3u);
    EXPECT_EQ(pixels[1], 2u);
}

} // namespace

namespace {

// The colour-only rows take a shorter road; with a mask to write the general one runs. Both must give
// the same pixels in every 32-bit format and both modes.
TEST(GfxTransformKernels, ColourRowsMatchTheGeneralRows) {
    // Odd sizes, unequal scales and a 30 degree turn make the sample positions fall between pixels
    // and leave parts of the destination outside the source.
    const int32_t w = 23, h = 17;
    std::vector<uint32_t> source(size_t(w) * h);
    uint32_t seed = 12345;
    for (auto &p : source) p = seed = seed * 1103515245u + 12345u;
    matrix2dinfo m;
    InitTransformMatrix(&m, 0, 0, 0, 0, 1.3, 0.7, 30);
    int32_t dw, dh;
    double minx, miny;
    GetMatrixBounds(&m, w, h, &dw, &dh, &minx, &miny);
    // Subtracting the minimum corner moves the bounding box of the rotated image to the
    // destination's origin.
    const double transform[6] = {m.a, m.b, m.c, m.d, -minx, -miny};
    // The loop relies on the four 32-bit formats being numbered 10 to 13.
    for (int32_t format = 10; format <= 13; format++)
        for (int32_t smooth : {0, 1}) {
            std::vector<uint32_t> fast(size_t(dw) * dh), general(size_t(dw) * dh);
            // 8 bytes hold 64 columns. The width cannot exceed the source diagonal of 28.6 times
            // the larger scale of 1.3, about 37.
            std::vector<uint8_t> mask(size_t(dh) * 8);
            transformpixelsinfo t{};
            t.source = reinterpret_cast<const uint8_t *>(source.data());
            t.width = w, t.height = h, t.sourcerowlength = w;
            t.destwidth = dw, t.destheight = dh, t.destrowlength = dw;
            t.transform = transform, t.smooth = smooth, t.pixelformat = format, t.bytesperpixel = 4;
            t.destination = reinterpret_cast<uint8_t *>(fast.data());
            TransformPixels(&t);
            // Everything else in t stays as it was, so the added mask is the one difference that
            // selects the general rows.
            t.destination = reinterpret_cast<uint8_t *>(general.data());
            t.destmask = mask.data(), t.destmaskbytesperrow = 8;
            TransformPixels(&t);
            EXPECT_EQ(fast, general) << format << " " << smooth;
        }
}

} // namespace
