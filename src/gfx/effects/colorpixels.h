// The colour kernels of the image effects: grey, inversion of pixels and of planes, colour
// replacement, translucent rectangle fills and mixing. Plain loops over locked memory; a width or
// height below 1 touches nothing.
#pragma once

#include <cstdint>

// Grey (the integer part of the luminance), or with the threshold flag black below 129 and white
// from 129 up; the fourth byte is written as 0.
void ConvertPixelsToGray32(uint8_t *pixels, int32_t width, int32_t height, uint32_t pixelformat,
                           int32_t rowlength, int threshold);
// The pixel-by-pixel definition that the wide path of ConvertPixelsToGray32 must equal.
void ConvertPixelsToGray32Scalar(uint8_t *pixels, int32_t width, int32_t height, uint32_t pixelformat,
                                 int32_t rowlength, int threshold);
void ConvertPixelsToGray16(uint8_t *pixels, int32_t width, int32_t height, uint32_t pixelformat,
                           int32_t rowlength, int threshold);

// The bitwise complement of every pixel word, 32 bytes at a time where the CPU allows.
void InvertPixels32(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength);
void InvertPixels16(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength);
// The one-word-at-a-time definition that the wide paths must equal.
void InvertPixelsScalar(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, int32_t bytes);
// Every byte of rows x bytes per row, padding included.
void InvertPlaneBytes(uint8_t *plane, int32_t rows, int32_t bytesperrow);

// pairs: {from, to} words ended by from = 0xFFFFFFFF. Each pixel runs through the list in order; a
// pair whose from equals (current & comparemask) replaces it, and later pairs see the replacement.
void ReplacePixelColors32(int32_t width, int32_t height, const uint32_t *pairs, uint8_t *pixels,
                          int32_t rowlength, uint32_t comparemask);
// The same on 16-bit words with the low halves of from and to, without a compare mask.
void ReplacePixelColors16(int32_t width, int32_t height, const uint32_t *pairs, uint8_t *pixels,
                          int32_t rowlength);

struct blendfillinfo {
    uint8_t *pixels; // the bitmap's first pixel, not the rectangle's
    int32_t x, y, width, height;
    uint32_t colour; // 0xRRGGBB for 4-byte pixels, RGB565 for 2-byte pixels
    int32_t opacity; // 0-254 (255 is a plain fill)
    int32_t rowlength;
    int32_t pixelformat;
};
// Each channel d moves to d + floor((c - d) * opacity / 256).
void BlendFillPixels32(const blendfillinfo *fill);
void BlendFillPixels16(const blendfillinfo *fill);

struct mixinfo {
    const uint8_t *source; // pixels of the destination's format, or 8-bit pens
    uint8_t *destination;
    int32_t sourcex, sourcey, destx, desty;
    int32_t width, height;
    int32_t sourcerowlength; // in source elements
    int32_t destrowlength;   // in pixels
    int32_t level;           // 0-255
    int32_t pixelformat;
    int32_t sourcebytesperpixel; // 1 for pens, else 4 or 2
    const uint8_t *mask;         // or NULL: the source's mask row of the first source row
    int32_t maskbytesperrow;     //
    const uint32_t *palette;     // 256 colours 0xRRGGBB for pens
    int32_t transparentpen;      // -1 for none
};
// Each visible source channel s and destination channel d give s + floor((d - s) * (255 - level) / 256);
// a transparent pen or a clear mask bit leaves the destination pixel as it was.
void MixPixels32(const mixinfo *mix);
void MixPixels16(const mixinfo *mix);
