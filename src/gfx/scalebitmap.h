// The scaling driver: every resize of a bitmap set or a raw pixel array goes through here to the
// scaler kernel (ScalePixels, gfx/kernels/scalepixels.h), and CopyBitmapRegion cuts a rectangle of a
// bitmap set into new bitmaps.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

// Grows the shared coordinate tables to at least width + 1 and height + 1 entries; 0 or ERR_MEM.
int GrowScaleTables(int32_t width, int32_t height, int32_t *widthcapacity, int32_t *heightcapacity,
                    int32_t **columns, int32_t **rows);

// Scales the rectangle (sx, sy, sw, sh) of raw pixels (pixel format 10 ARGB words, or 14 bytes) to
// dw x dh at (dx, dy) of dest, or of a new buffer with rows of dw pixels when dest is NULL. Returns
// the destination, or NULL when an allocation fails or a size is below 1.
void *ScalePixelsToBuffer(const void *source, int32_t sx, int32_t sy, int32_t sw, int32_t sh, void *dest,
                          int32_t dx, int32_t dy, int32_t dw, int32_t dh, int32_t sourcerowlength,
                          int32_t destrowlength, uint32_t pixelformat, int smooth);

// Scaled copies of every member given (a chunky source is never smoothed; masks and planes are
// scaled by nearest pixel). A destination size below 1 makes nothing and returns 0. 0, ERR_MEM,
// ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY or ERR_LOCKBMAP; nothing is left
// allocated on failure.
int ScaleBitmapSet(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha, bitmapinfo *chunky, int32_t sx,
                   int32_t sy, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int smooth, bitmapset *out);

// New bitmaps holding the rectangle of each member given and a copy of the palette; a width or height
// of 0 takes the first present member's. 0, ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA,
// ERR_ALLOCCHUNKY or ERR_MEM; nothing is left allocated on failure.
int CopyBitmapRegion(const bitmapset *source, int32_t x, int32_t y, int32_t width, int32_t height,
                     bitmapset *out);

// Frees the shared tables (shutdown).
void FreeScaleTables(void);
