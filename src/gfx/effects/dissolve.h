// The two kernels that only transitions use: DissolveMask gates an object's mask or alpha plane by
// a noise byte per pixel against a moving threshold, and RollPixels draws one frame of a roll, a
// band of lines taken through a table of angles, with the object's transparency.
#pragma once

#include <cstdint>

struct dissolveinfo {
    const uint8_t *source; // the object's 1-bit mask or 8-bit alpha plane; may be NULL for masks
    uint8_t *destination;  // of the same kind
    int32_t width, height;
    int32_t sourcebytesperrow, destbytesperrow;
    const uint8_t *noise; // width x height bytes
    int32_t alpha;        // 0: 1-bit masks, else 8-bit alpha planes
    int32_t direction;
};
// Visible = noise >= threshold with the direction flag, else noise < threshold. A mask bit is set
// when visible and the source bit (or no source) allows it; an alpha byte becomes the source's when
// visible, else 0. Only the first width bits of a mask row are written.
void DissolveMask(const dissolveinfo *info, int32_t threshold);

struct rollinfo {
    const uint8_t *source; // pixels (4 or 2 bytes) or 8-bit pens
    uint8_t *destination;  // pixels, or pens for RollPixels8
    const uint8_t *sourcemask;
    uint8_t *destmask;
    const uint8_t *sourcealpha;
    uint8_t *destalpha;
    const double *lines; // linecount angles
    int32_t pixelformat;
    int32_t sourcerowlength;     // source elements
    int32_t sourcebytesperpixel; // 4, 2 or 1
    int32_t destrowlength;       // destination elements
    int32_t width, height;
    int32_t sourcemaskbytesperrow, destmaskbytesperrow;
    int32_t sourcealphabytesperrow, destalphabytesperrow;
    int32_t direction; // 0: over rows, else over columns
    int32_t linecount;
    int32_t position;
    int32_t kind;       // 4, 2 or 1: RollPixels32, 16 or 8; other values copy nothing
    int32_t linesdrawn; // results
    int32_t firstline;  // -100000 when no line was drawn
    int32_t positionused;
    const uint32_t *palette; // 256 colours 0xRRGGBB for a pen source of the 4- and 2-byte kernels
    int32_t transparentpen;
};
// Destination line position + 1 - n + i takes source line trunc(lines[i] / (2 pi / n)) + position;
// a line with either outside the picture is skipped.
void RollPixels(rollinfo *info);
// One rectangle from (sx, sy) to (dx, dy) through the source's mask, alpha plane or transparent pen.
// 1, or 0 for a height below 1.
int32_t RollPixels32(const rollinfo *info, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx,
                     int32_t dy);
int32_t RollPixels16(const rollinfo *info, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx,
                     int32_t dy);
int32_t RollPixels8(const rollinfo *info, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx,
                    int32_t dy);
