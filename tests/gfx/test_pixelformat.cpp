// Pixel format sizes and the scalar colour and pixel converters.
#include "gfx/bitmap.h"
#include "gfx/kernels/pixelformat.h"

#include <gtest/gtest.h>

namespace {

// Checks the pixel format tables and converters against exact values worked out by hand. Colours
// are packed into each format and unpacked again, which pins down both the bit layout and the
// precision lost on the way. The converters work on plain values and share no state, so the tests
// can run in any order. The last test reads pixels through a lock structure that it fills in
// itself, without a bitmap behind it.
TEST(GfxPixelFormat, SizeTables) {
    const uint32_t bits[] = {15, 15, 15, 15, 16, 16, 16, 16, 24, 24, 32, 32, 32, 32, 8};
    const uint32_t bytes[] = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4, 1};
    for (uint32_t f = 0; f < 15; f++) {
        EXPECT_EQ(GetPixelFormatDepth(f), bits[f]) << f;
        EXPECT_EQ(GetPixelFormatBytes(f), bytes[f]) << f;
    }
    // Formats 0 to 14 exist; a number past them gives 0 rather than an error.
    EXPECT_EQ(GetPixelFormatDepth(15), 0u);
    EXPECT_EQ(GetPixelFormatBytes(99), 0u);
}

TEST(GfxPixelFormat, Rgb565RoundTrips) {
    const struct {
        // Green has six bits in 565 but five in the 15-bit formats: 63 is stored as 31 and comes
        // back as 62, which turns 0x07E0 into 0x07C0.
        uint32_t format, value, back;
    } cases[] = {
        {PIXFMT_RGB15, 0xFFFF, 0xFFDF}, // the lowest green bit is lost
        {PIXFMT_BGR15, 0xFFFF, 0xFFDF},   {PIXFMT_RGB15PC, 0xFFFF, 0xFFDF}, {PIXFMT_BGR15PC, 0xFFFF, 0xFFDF},
        {PIXFMT_RGB16, 0xFFFF, 0xFFFF},   {PIXFMT_BGR16, 0xFFFF, 0xFFFF},   {PIXFMT_RGB16PC, 0x1234, 0x1234},
        {PIXFMT_BGR16PC, 0xF81F, 0xF81F}, {PIXFMT_BGR16, 0xF800, 0xF800},   {PIXFMT_RGB15, 0x07E0, 0x07C0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConvertPixel16ToRGB565(c.format, ConvertRGB565ToPixel16(c.format, c.value)), c.back)
            << "format " << c.format;

    // Exact layouts: pure red in each 2-byte format.
    const struct {
        // Formats 2 and 3 are 0 and 1 with their two bytes swapped, and 6 and 7 are 4 and 5
        // likewise: 0x7C00 becomes 0x007C.
        uint32_t format, pixel;
    } red[] = {{0, 0x7C00}, {1, 0x001F}, {2, 0x007C}, {3, 0x1F00},
               {4, 0xF800}, {5, 0x001F}, {6, 0x00F8}, {7, 0x1F00}};
    for (const auto &c : red) EXPECT_EQ(ConvertRGB565ToPixel16(c.format, 0xF800), c.pixel) << c.format;

    // Formats that do not take two bytes pass the value through, cut to its low 16 bits.
    EXPECT_EQ(ConvertRGB565ToPixel16(8, 0x12345), 0x2345u);
    EXPECT_EQ(ConvertPixel16ToRGB565(13, 0xABCDEF), 0xCDEFu);
}

TEST(GfxPixelFormat, Argb32Words) {
    // Alpha 0x80, red 0x11, green 0x22, blue 0x33.
    const uint32_t colour = 0x80112233;
    const struct {
        int32_t format;
        // Only ARGB32 keeps the alpha here. The other three 32-bit orders store 0 in its place, so
        // 0x80112233 comes back as 0x00112233.
        uint32_t pixel, back;
    } cases[] = {
        {PIXFMT_ARGB32, 0x80112233, 0x80112233}, {PIXFMT_BGRA32, 0x33221100, 0x00112233},
        {PIXFMT_RGBA32, 0x11223300, 0x00112233}, {PIXFMT_ABGR32, 0x00332211, 0x00112233},
        {PIXFMT_RGB16, 0x80112233, 0x80112233}, // other formats pass the word through
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ConvertARGBToPixel32(c.format, colour), c.pixel) << c.format;
        EXPECT_EQ(ConvertPixel32ToARGB(c.format, c.pixel), c.back) << c.format;
    }
    // The lowest byte of an RGBA32 pixel never reaches the colour.
    EXPECT_EQ(ConvertPixel32ToARGB(PIXFMT_RGBA32, 0x112233FF), 0x00112233u);
}

// Every format round-trips an ARGB word by the narrowing and widening rules.
TEST(GfxPixelFormat, ColorRoundTripInEveryFormat) {
    // For RGB16, red 0xFF becomes 31, green 0x80 becomes 32 and blue 0x40 becomes 8, packed as
    // 0xF800 + 0x0400 + 8 = 0xFC08. Going back, 31 becomes 0xF8, since the lost low bits are
    // filled with zeros.
    const uint32_t colour = 0x7FFF8040;
    const struct {
        uint32_t format;
        uint32_t pixel;
        // Alpha makes a difference only in formats 10 to 13, which have a byte for it. Formats 14
        // and 15 hold no colour and give 0 both ways.
        uint32_t withalpha, back, backalpha;
    } cases[] = {
        {0, 0x7E08, 0x7E08, 0xF88040, 0xF88040},
        {1, 0x221F, 0x221F, 0xF88040, 0xF88040},
        {2, 0x087E, 0x087E, 0xF88040, 0xF88040},
        {3, 0x1F22, 0x1F22, 0xF88040, 0xF88040},
        {4, 0xFC08, 0xFC08, 0xF88040, 0xF88040},
        {5, 0x441F, 0x441F, 0xF88040, 0xF88040},
        {6, 0x08FC, 0x08FC, 0xF88040, 0xF88040},
        {7, 0x1F44, 0x1F44, 0xF88040, 0xF88040},
        {8, 0xFF8040, 0xFF8040, 0xFF8040, 0xFF8040},
        {9, 0x4080FF, 0x4080FF, 0xFF8040, 0xFF8040},
        {10, 0xFF8040, 0x7FFF8040, 0xFF8040, 0x7FFF8040},
        {11, 0x4080FF00, 0x4080FF7F, 0xFF8040, 0x7FFF8040},
        {12, 0xFF804000, 0xFF80407F, 0xFF8040, 0x7FFF8040},
        {13, 0x4080FF, 0x7F4080FF, 0xFF8040, 0x7FFF8040},
        {14, 0, 0, 0, 0},
        {15, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ConvertColorToPixel(colour, c.format, 0), c.pixel) << "format " << c.format;
        EXPECT_EQ(ConvertColorToPixel(colour, c.format, 1), c.withalpha) << "format " << c.format;
        // Reads the pixel that does contain alpha, to show that a flag of 0 drops it on the way
        // back as well.
        EXPECT_EQ(ConvertPixelToColor(c.withalpha, c.format, 0), c.back) << "format " << c.format;
        EXPECT_EQ(ConvertPixelToColor(c.withalpha, c.format, 1), c.backalpha) << "format " << c.format;
    }
}

TEST(GfxPixelFormat, Rgb16LowBitsAreNotRefilled) {
    EXPECT_EQ(ConvertColorToPixel(0xFF8040, PIXFMT_RGB16, 0), 0xFC08u);
    EXPECT_EQ(ConvertPixelToColor(0xFC08, PIXFMT_RGB16, 0), 0xF88040u);
}

TEST(GfxPixelFormat, ReadLockedPixel) {
    uint8_t rgb24[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    bitmaplockinfo lock{};
    lock.pixels = rgb24;
    lock.bytesperpixel = 3;
    // Counted in pixels, so row 1 starts at byte 1 * 1 * 3 and reads 0x44, 0x55, 0x66.
    lock.rowlength = 1;
    lock.pixelformat = PIXFMT_RGB24;
    EXPECT_EQ(ReadLockedPixel(&lock, 0, 1), 0x445566u);
    lock.pixelformat = PIXFMT_BGR24;
    EXPECT_EQ(ReadLockedPixel(&lock, 0, 0), 0x332211u);

    uint32_t words[] = {0, 0, 0, 0x33221180}; // BGRA32 with 0x80 in the lowest byte
    lock.pixels = reinterpret_cast<uint8_t *>(words);
    lock.bytesperpixel = 4;
    lock.rowlength = 2;
    lock.pixelformat = PIXFMT_BGRA32;
    // Position (1, 1) is word 1 * 2 + 1 = 3, the only one that is not zero.
    EXPECT_EQ(ReadLockedPixel(&lock, 1, 1), 0x112233u);
    lock.pixelformat = PIXFMT_ARGB32;
    EXPECT_EQ(ReadLockedPixel(&lock, 1, 1), 0x221180u); // alpha dropped

    uint16_t halves[] = {0, 0xFC08};
    lock.pixels = reinterpret_cast<uint8_t *>(halves);
    lock.bytesperpixel = 2;
    lock.pixelformat = PIXFMT_RGB16;
    EXPECT_EQ(ReadLockedPixel(&lock, 1, 0), 0xF88040u);
    lock.pixelformat = PIXFMT_PLANE8;
    // A plane format has no colour to return, so the result is 0 whatever the memory holds.
    EXPECT_EQ(ReadLockedPixel(&lock, 1, 0), 0u);
}

} // namespace
