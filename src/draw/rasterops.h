// The raster operations that object display needs from the graphics core: cutting a rectangle of a
// bitmap set, resampling it through a matrix and drawing it into an RGB target. They are kept in
// this one module so that object display calls one small interface.
#pragma once

#include "gfx/bitmap.h"
#include "gfx/geometry.h"
#include "vm/vm.h"

#include <cstdint>

// New bitmaps holding the rectangle of every member of source (the palette copied as well).
// 0, ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY or ERR_MEM; nothing is left on failure.
int CopyRasterRegion(const bitmapset *source, int32_t x, int32_t y, int32_t width, int32_t height,
                     bitmapset *out);

// The rectangle resampled through the matrix (nearest pixel; smooth asks for interpolation where the
// core offers it). The area outside the image is transparent: the result carries an alpha plane
// unless the matrix is a pure scale of an opaque source; a pen source fills with the transparent
// pen. The size is ceil(extent - 0.5) of the mapped corners, at least 1.
int TransformRasters(const bitmapset *source, int32_t x, int32_t y, int32_t width, int32_t height,
                     const matrix2dinfo *matrix, int smooth, uint32_t transparentpen, bitmapset *out,
                     int32_t *outwidth, int32_t *outheight);

// Draws the rectangle (sx, sy, width, height) of the set at (dx, dy) of the RGB target through the
// central blit: through the alpha plane, else the mask, else plainly; a pen source through its
// palette (the transparent pen left out).
void DrawRasterSet(vmstateinfo *L, const bitmapset *source, uint32_t transparentpen, int32_t sx, int32_t sy,
                   bitmapinfo *target, int32_t dx, int32_t dy, int32_t width, int32_t height);
