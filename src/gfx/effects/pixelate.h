// Pixelation: every square block takes the colour of its top-left pixel, and the block as a whole
// is shown or hidden by that pixel's mask bit, alpha or pen. The kernels serve brushes, layers and
// the zoom transitions; PixelateBitmap is the driver of a bitmap set.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

struct pixelateinfo {
    const uint8_t *source; // pixels, or 8-bit pens with a palette (and for PixelateMask)
    uint8_t *destination;  // pixels, pens for PixelateMask; may be NULL for the 4-byte kernel
    const uint8_t *sourcemask;
    uint8_t *destmask;
    const uint8_t *sourcealpha;
    uint8_t *destalpha;
    int32_t sourcerowlength;     // source elements
    int32_t sourcebytesperpixel; // 4, 2, or 1 for pens
    int32_t destrowlength;       // destination elements
    int32_t sourcemaskbytesperrow, destmaskbytesperrow;
    int32_t sourcealphabytesperrow, destalphabytesperrow;
    int32_t width, height;
    int32_t blocksize; // at least 1
    int32_t pixelformat;
    const uint32_t *palette; // 256 colours 0xRRGGBB for a pen source, or NULL
    int32_t transparentpen;  // -1 for none
};
// Blocks from (0, 0) in steps of the block size, the last ones cut to the picture. A block is filled
// (its pixels get the corner's word or palette colour; its mask bits set, or else its alpha bytes
// the corner's alpha) unless the corner is hidden (clear mask bit, alpha 0, the transparent pen),
// which clears the block's mask bits or alpha bytes and keeps its pixels. A mask pairs with a mask
// and an alpha plane with an alpha plane.
void PixelatePixels32(const pixelateinfo *info);
void PixelatePixels16(const pixelateinfo *info);
// Pens: a block whose corner pen is not the transparent one takes that pen and sets its mask bits;
// otherwise its mask bits are cleared and its pens kept.
void PixelateMask(const pixelateinfo *info);
// Block size below 2 changes nothing; larger ones are cut to the smaller side. The set is copied
// (CopyBitmapRegion) and pixelated from the copy. 0, ERR_LOCKBMAP or the copy's error.
int PixelateBitmap(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha, int32_t width, int32_t height,
                   int32_t blocksize);
