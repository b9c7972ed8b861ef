// Pixel formats: the layout codes shared by locks, kernels and display adapters, their sizes, and the
// scalar conversions between colours (0xAARRGGBB) and pixel values of each layout.
#pragma once

#include <cstdint>

struct bitmaplockinfo;

// `pixelformat` codes. Multi-byte formats are native (little-endian) words; the PC formats hold the
// word of their plain twin with its two bytes exchanged.
enum : uint32_t {
    PIXFMT_RGB15 = 0,   // x RRRRR GGGGG BBBBB
    PIXFMT_BGR15 = 1,   // x BBBBB GGGGG RRRRR
    PIXFMT_RGB15PC = 2, // RGB15 byte-swapped
    PIXFMT_BGR15PC = 3, // BGR15 byte-swapped
    PIXFMT_RGB16 = 4,   // RRRRR GGGGGG BBBBB (RGB565, the working form of 2-byte kernels)
    PIXFMT_BGR16 = 5,   // BBBBB GGGGGG RRRRR
    PIXFMT_RGB16PC = 6, // RGB16 byte-swapped
    PIXFMT_BGR16PC = 7, // BGR16 byte-swapped
    PIXFMT_RGB24 = 8,   // bytes R, G, B
    PIXFMT_BGR24 = 9,   // bytes B, G, R
    PIXFMT_ARGB32 = 10, // word 0xAARRGGBB
    PIXFMT_BGRA32 = 11, // word 0xBBGGRRAA
    PIXFMT_RGBA32 = 12, // word 0xRRGGBBAA
    PIXFMT_ABGR32 = 13, // word 0xAABBGGRR
    PIXFMT_PLANE8 = 14, // one byte: a pen or an alpha value
    PIXFMT_MASK1 = 15,  // one bit, most significant bit first
};

// Bits and bytes per pixel of codes 0-14; 0 for any other code.
uint32_t GetPixelFormatDepth(uint32_t format);
uint32_t GetPixelFormatBytes(uint32_t format);

// Colour <-> pixel value of any format. Narrowing keeps the top bits of each channel; widening shifts
// them back up without refilling the low bits. withAlpha / keepAlpha carry the alpha byte for the
// 32-bit formats 10-13; otherwise the alpha byte of the result is 0.
uint32_t ConvertColorToPixel(uint32_t colour, uint32_t format, int withAlpha);
uint32_t ConvertPixelToColor(uint32_t pixel, uint32_t format, int keepAlpha);
// The pixel at (x, y) of a lock as 0xRRGGBB (formats 0-13; 3-byte pixels are read byte by byte).
uint32_t ReadLockedPixel(const bitmaplockinfo *lock, int32_t x, int32_t y);

// 32-bit words <-> colours. Format 10 keeps its alpha byte both ways, 11-13 never carry it;
// other codes pass the word unchanged.
uint32_t ConvertARGBToPixel32(int32_t format, uint32_t argb);
uint32_t ConvertPixel32ToARGB(int32_t format, uint32_t pixel);
// 2-byte formats <-> RGB565 (the 15-bit formats lose the lowest green bit); codes 8 and above give
// the value masked to 16 bits.
uint32_t ConvertRGB565ToPixel16(uint32_t format, uint32_t rgb565);
uint32_t ConvertPixel16ToRGB565(uint32_t format, uint32_t pixel);
// R, G, B (and for 32-bit formats the alpha byte) of one pixel of a 2- or 4-byte format, and back.
void UnpackPixelRGB(const uint8_t *pixel, uint32_t pixelformat, uint8_t out[4]);
void PackPixelRGB(uint8_t *pixel, uint32_t pixelformat, const uint8_t in[4]);
