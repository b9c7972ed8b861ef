// Pixelation: the block grid (sizes cut to the picture), the corner pixel deciding each block's
// colour and transparency (mask, alpha, pen), the pen kernel and the bitmap driver.
#include "effectfixture.h"

#include "gfx/effects/pixelate.h"
#include "support/rgbfixture.h"

using namespace fxtest;

namespace {

uint32_t At(bitmapinfo *b, int32_t x, int32_t y) { return Pixels(b)[y * RowLength(b) + x]; }

TEST(Pixelate, BlockSizeOneChangesNothing) {
    bitmapinfo *b = CreateRGBBitmap(5, 3, 0, nullptr);
    for (int32_t i = 0; i < 3 * RowLength(b); i++) Pixels(b)[i] = uint32_t(i);
    for (int32_t size : {1, 0, -4}) {
        EXPECT_EQ(PixelateBitmap(b, nullptr, nullptr, 5, 3, size), 0);
        for (int32_t i = 0; i < 3 * RowLength(b); i++) ASSERT_EQ(Pixels(b)[i], uint32_t(i)) << size;
    }
    DeleteRGBBitmap(b);
}

TEST(Pixelate, BlocksAreCutToTheSmallerSideAndToThePicture) {
    // 10 x 4 with size 9: blocks of 4 at columns 0, 4 and 8 (the last 2 wide), one block row.
    bitmapinfo *b = CreateRGBBitmap(10, 4, 0, nullptr);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 10; x++)
            Pixels(b)[y * RowLength(b) + x] = uint32_t(0xAA000000u | (y << 8) | x);
    EXPECT_EQ(PixelateBitmap(b, nullptr, nullptr, 10, 4, 9), 0);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 10; x++)
            EXPECT_EQ(At(b, x, y), 0xAA000000u | uint32_t(x / 4 * 4)) << x << "," << y;
    DeleteRGBBitmap(b);
}

// A 4 x 2 picture in blocks of 2: the left block's corner is hidden, the right one's shown.
struct blockcase {
    const char *name;
    std::function<void(pixelateinfo *, std::vector<uint8_t> &sourceplane, std::vector<uint8_t> &destplane)>
        setup;
    bool alpha;                    // the destination plane is an alpha plane (else a mask)
    uint8_t leftplane, rightplane; // alpha bytes, or mask bits 0/1
};

TEST(Pixelate, TheCornerDecidesEachBlock) {
    static const uint32_t palette[256] = {0x000000, 0x102030, 0x405060};
    const blockcase cases[] = {
        {"mask",
         [](pixelateinfo *p, std::vector<uint8_t> &s, std::vector<uint8_t> &d) {
             s = {0x7F, 0xFF}, d = {0xFF, 0xFF}; // corner (0, 0) clear, the rest set
             p->sourcemask = s.data(), p->destmask = d.data();
             p->sourcemaskbytesperrow = p->destmaskbytesperrow = 1;
         },
         false, 0, 1},
        {"alpha",
         [](pixelateinfo *p, std::vector<uint8_t> &s, std::vector<uint8_t> &d) {
             s = {0, 200, 17, 90, 255, 255, 255, 255}, d = std::vector<uint8_t>(8, 255);
             p->sourcealpha = s.data(), p->destalpha = d.data();
             p->sourcealphabytesperrow = p->destalphabytesperrow = 4;
         },
         true, 0, 17},
    };
    for (const auto &c : cases) {
        picture source(PIXFMT_ARGB32, 4, 2), dest(PIXFMT_ARGB32, 4, 2);
        for (int32_t i = 0; i < 8; i++) source.Set(i % 4, i / 4, 0x11000000u * uint32_t(i + 1) + uint32_t(i));
        dest.Fill(0x777777);
        std::vector<uint8_t> splane, dplane;
        pixelateinfo p{};
        p.source = source.data(), p.destination = dest.data(), p.sourcerowlength = source.rowlength;
        p.sourcebytesperpixel = 4, p.destrowlength = dest.rowlength, p.width = 4, p.height = 2;
        p.blocksize = 2, p.pixelformat = PIXFMT_ARGB32, p.transparentpen = -1;
        c.setup(&p, splane, dplane);
        PixelatePixels32(&p);
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 0; x < 4; x++) {
                const bool left = x < 2;
                // Hidden blocks keep their colour; shown ones take the corner's whole word.
                EXPECT_EQ(dest.Get(x, y), left ? Word(PIXFMT_ARGB32, 0x777777) : source.Get(2, 0)) << c.name;
                const uint8_t want = left ? c.leftplane : c.rightplane;
                if (c.alpha)
                    EXPECT_EQ(dplane[size_t(y * 4 + x)], want) << c.name << " " << x << "," << y;
                else
                    EXPECT_EQ((dplane[size_t(y)] >> (7 - x)) & 1, want) << c.name << " " << x << "," << y;
            }
    }
    // Pens through a palette: pen 2 is transparent; the shown block gets the palette colour in the
    // destination's layout with a fourth byte 0.
    for (uint32_t format : {PIXFMT_BGRA32, PIXFMT_RGB16}) {
        const uint8_t pens[8] = {2, 1, 1, 1, 1, 1, 1, 1};
        picture dest(format, 4, 2);
        dest.Fill(0x777777);
        std::vector<uint8_t> mask = {0xFF, 0xFF};
        pixelateinfo p{};
        p.source = pens, p.destination = dest.data(), p.sourcerowlength = 4, p.sourcebytesperpixel = 1;
        p.destrowlength = dest.rowlength, p.destmask = mask.data(), p.destmaskbytesperrow = 1;
        p.width = 4, p.height = 2, p.blocksize = 2, p.pixelformat = int32_t(format);
        p.palette = palette, p.transparentpen = 2;
        (BytesOf(format) == 4 ? PixelatePixels32 : PixelatePixels16)(&p);
        EXPECT_EQ(dest.Get(0, 1), Word(format, 0x777777)) << format;
        EXPECT_EQ(dest.Get(3, 1), ConvertColorToPixel(0x102030, format, 0)) << format;
        EXPECT_EQ(mask, (std::vector<uint8_t>{0x3F, 0x3F})) << format;
    }
}

TEST(Pixelate, AlphaSeventeenSpreadsThroughTheDriver) {
    bitmapinfo *b = CreateRGBBitmap(4, 4, 0, nullptr);
    bitmapinfo *alpha = CreateAlphaBitmap(4, 4, 1, nullptr, 0);
    for (int32_t i = 0; i < 4 * RowLength(b); i++) Pixels(b)[i] = 0xFF000000u | uint32_t(i);
    rasterinfo *plane = static_cast<rasterinfo *>(alpha->raster);
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 4; x++) plane->pixels[y * plane->bytesperrow + x] = uint8_t(100 + x + y);
    plane->pixels[0] = 17;
    plane->pixels[2] = 0;
    EXPECT_EQ(PixelateBitmap(b, nullptr, alpha, 4, 4, 2), 0);
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 4; x++) {
            const uint8_t a = plane->pixels[y * plane->bytesperrow + x];
            if (x < 2 && y < 2) {
                EXPECT_EQ(a, 17);
            }
            if (x >= 2 && y < 2) {
                EXPECT_EQ(a, 0);
            }
            if (y >= 2) {
                EXPECT_EQ(a, uint8_t(100 + (x / 2 * 2) + 2));
            }
        }
    EXPECT_EQ(At(b, 1, 1), 0xFF000000u);                              // from (0, 0)
    EXPECT_EQ(At(b, 3, 1), 0xFF000000u | uint32_t(RowLength(b) + 3)); // hidden block kept
    DeleteAlphaBitmap(alpha);
    DeleteRGBBitmap(b);
}

TEST(Pixelate, PenKernel) {
    // 4 x 2 pens in blocks of 2, pen 0 transparent: the left corner is pen 0, the right pen 5.
    const uint8_t source[8] = {0, 9, 5, 6, 7, 8, 9, 9};
    uint8_t dest[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    uint8_t mask[2] = {0xF0, 0x00};
    pixelateinfo p{};
    p.source = source, p.destination = dest, p.sourcerowlength = 4, p.destrowlength = 4;
    p.destmask = mask, p.destmaskbytesperrow = 1, p.width = 4, p.height = 2, p.blocksize = 2;
    p.transparentpen = 0;
    PixelateMask(&p);
    EXPECT_EQ(std::vector<uint8_t>(dest, dest + 8), (std::vector<uint8_t>{1, 1, 5, 5, 1, 1, 5, 5}));
    EXPECT_EQ(mask[0], 0x30);
    EXPECT_EQ(mask[1], 0x30);
}

} // namespace
