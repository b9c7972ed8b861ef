// Pens to true colour: 8-bit pens expanded into 2- or 4-byte pixels through their palette, with the
// transparent pen written into a mask or alpha plane.
// Conventions shared by every kernel: gfx/kernels/rows.h.
#pragma once

#include <cstdint>

struct penexpandinfo {
    const uint8_t *pens;  // the first pen of the rectangle
    uint8_t *destination; // the first destination pixel
    int32_t width, height;
    int32_t destrowlength;
    int32_t penbytesperrow;
    uint32_t transparentpen; // 0-255, or larger (0xFFFFFFFF) for none
    uint32_t pixelformat;
    int32_t sourcemaskx; // bit of the first pixel in the source mask row
    const uint32_t *palette;
    uint8_t *destmask; // bit 0x80 of its first byte is the first pixel
    uint8_t *destalpha;
    const uint8_t *sourcemask; // the row of the first pixel
    int32_t maskbytesperrow;
    int32_t alphabytesperrow;
};

void ExpandPensToPixels32(const penexpandinfo *info);
void ExpandPensToPixels16(const penexpandinfo *info);
