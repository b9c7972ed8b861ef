// Affine transforms of bitmap sets: a region of an RGB bitmap with its mask, alpha or pen plane goes
// through a 2x2 matrix into new bitmaps, the area outside the image transparent. Matrices that equal
// a cached right angle bit for bit are copied, mirrored or turned by a quarter without resampling;
// everything else is inverse-mapped, nearest or bilinear (the kernels of gfx/kernels/transformpixels.h).
// Mirroring a bitmap set in place lives here too.
#pragma once

#include "gfx/bitmap.h"
#include "gfx/geometry.h"

#include <cstdint>

// Determinants at or below this size (in magnitude) are refused: the image would collapse to a line.
constexpr double kMinTransformDeterminant = 1e-9;

// The destination size of a width x height region through the matrix (ceil(extent - 0.5) each way)
// and the minimum corner. Outputs may be NULL except the size.
void GetMatrixBounds(const matrix2dinfo *m, int32_t width, int32_t height, int32_t *outwidth,
                     int32_t *outheight, double *outminx, double *outminy);

// Makes the transformed copy of the region (x, y, width, height) of a bitmap set. smooth is ignored for
// pen images; fill is the byte the alpha or pen plane holds outside the image (-1 and 0: cleared).
// display is handed to an adapter that transforms video bitmaps itself. Returns 0 with the new
// bitmaps (owned by the caller; each out pointer may be NULL) or an error code with nothing handed
// out: ERR_WRONGUSAGE for a matrix whose determinant is (nearly) 0 or a region outside the source,
// ERR_BITMAP, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY, ERR_ALLOCMASK, ERR_LOCKBMAP.
int TransformBitmapSet(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha, bitmapinfo *chunky, int32_t x,
                       int32_t y, int32_t width, int32_t height, const matrix2dinfo *m, int32_t smooth,
                       int32_t fill, void *display, bitmapinfo **outrgb, bitmapinfo **outmask,
                       bitmapinfo **outalpha, bitmapinfo **outchunky, int32_t *outwidth, int32_t *outheight);

// Locks the members (rgb may be NULL for a pen image), mirrors them together and unlocks.
// 0, ERR_LOCKBMAP or ERR_MEM.
int FlipBitmap(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *plane, int32_t width, int32_t height,
               int32_t direction);
