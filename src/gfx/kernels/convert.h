// The converters between locked pixel memory and 0xAARRGGBB arrays, colour-key masks, alpha taken
// out of ARGB words, and the quantiser's reader of one pixel.
// Conventions shared by every kernel: gfx/kernels/rows.h.
#pragma once

#include <cstdint>

struct argbwriteinfo {
    const uint32_t *source; // 0xAARRGGBB words
    uint8_t *destination;   // locked pixel memory
    int32_t sourcex, sourcey, destx, desty, width, height;
    int32_t sourcerowlength, destrowlength; // pixels
    uint32_t pixelformat;                   // of the destination
};

// Fills `destination` (width x height words without gaps) from formats 4 and 10-13.
void ConvertPixels32ToARGB(const uint8_t *source, uint32_t *destination, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t rowlength, uint32_t bytesperpixel, uint32_t pixelformat);
void WriteARGBToPixels32(const argbwriteinfo *info);
void WriteARGBToPixels16(const argbwriteinfo *info);
// Sets the mask bit of every pixel whose value under comparemask differs from the key, clears the others.
void BuildColorKeyMask32(const uint32_t *pixels, uint8_t *mask, int32_t width, int32_t height,
                         int32_t maskbytesperrow, uint32_t key, int32_t rowlength, uint32_t comparemask);
void BuildColorKeyMask16(const uint16_t *pixels, uint8_t *mask, int32_t width, int32_t height,
                         int32_t maskbytesperrow, uint32_t key, int32_t rowlength);
void ExtractAlphaFromARGB(const uint32_t *argb, int32_t width, int32_t height, int32_t rowlength,
                          uint8_t *alpha, int32_t alphabytesperrow);
// R, G, B of one pixel of formats 0-14 (14 through the palette); nothing for other codes.
void UnpackPixelForQuantize(const uint8_t *pixel, uint32_t pixelformat, const uint32_t *palette,
                            uint8_t rgb[3]);
