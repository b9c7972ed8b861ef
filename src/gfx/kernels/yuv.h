// Video frames (Y, Cb, Cr planes) to RGB pixels, at the frame's own size or resized.
// Conventions shared by every kernel: gfx/kernels/rows.h.
#pragma once

#include <cstdint>

struct yuvframeinfo {
    const uint8_t *const *planes; // Y, Cb, Cr (chroma at half resolution in both directions)
    const int32_t *pitches;
    uint8_t *destination; // first pixel
    int32_t sourcewidth, sourceheight;
    int32_t destwidth, destheight;
    int32_t destrowlength;
    uint32_t pixelformat;
    uint32_t bytesperpixel;
};

// BT.601 limited range; 2-, 3- and 4-byte formats.
void ConvertYUVToRGB(const yuvframeinfo *info);
void ConvertYUVToRGBScaled(const yuvframeinfo *info);
