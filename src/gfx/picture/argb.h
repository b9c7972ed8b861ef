// Pictures in and out of the bitmap world as ARGB arrays (0xAARRGGBB words, ksos_AllocMem, freed by
// the caller): bitmap sets to arrays with their mask, alpha or palette applied, and arrays to new
// bitmap sets with a colour-key mask or an alpha plane.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

// A new array of the rectangle: pens through the palette (the transparent pen gets the fill colour,
// or its colour with alpha 0; fill -1 means none), or RGB pixels with the alpha of the mask or alpha
// plane (hidden pixels take the fill colour when one is given), or 255. NULL on failure.
uint32_t *ConvertBitmapToARGB(bitmapinfo *rgb, int32_t x, int32_t y, int32_t width, int32_t height,
                              bitmapinfo *mask, bitmapinfo *alpha, bitmapinfo *chunky,
                              const uint32_t *palette, int32_t transparentpen, int32_t fill);
// The rectangle's colours with the alpha bytes the pixel format has; NULL on failure.
uint32_t *CopyBitmapRectToARGB(bitmapinfo *rgb, int32_t x, int32_t y, int32_t width, int32_t height);
// A new alpha plane of the array's top bytes; NULL on failure.
bitmapinfo *CreateAlphaFromARGB(const uint32_t *argb, int32_t width, int32_t height, int32_t rowlength);
// Writes the rectangle of the array into the RGB bitmap; 0 or ERR_LOCKBMAP.
int WritePixelsToBitmap(const uint32_t *argb, int32_t sx, int32_t sy, int32_t rowlength, bitmapinfo *rgb,
                        int32_t dx, int32_t dy, int32_t width, int32_t height);

// CreateBitmapFromPixels flags.
enum : uint32_t {
    BMPIX_ALPHA = 8,   // make an alpha plane from the top bytes
    BMPIX_SMOOTH = 16, // adapter bitmaps scale smoothly (kept for adapters)
};
// An RGB bitmap from the array, a mask (set where the RGB part differs from the key) when colourkey
// is not -1, an alpha plane with BMPIX_ALPHA. mask and alpha may be NULL. 0, ERR_BITMAP,
// ERR_ALLOCMASK, ERR_ALLOCALPHA or ERR_LOCKBMAP; nothing is left allocated on failure. With an
// adapter that has video bitmaps the result is one of them, its mask or alpha merged in (*mask and
// *alpha NULL), unless the adapter refuses and may fall back.
int CreateBitmapFromPixels(const uint32_t *argb, int32_t colourkey, int32_t width, int32_t height,
                           int32_t rowlength, uint32_t flags, bitmapinfo **rgb, bitmapinfo **mask,
                           bitmapinfo **alpha);
// The video branch of CreateBitmapFromPixels, for an adapter with video bitmaps. flags bit 0 takes the
// pixels as opaque, bits 1 and 2 as carrying transparency; otherwise a copy is made whose alpha comes
// from *alpha (which is then freed and cleared: it lives on in the video bitmap), else from the colour
// key (-1: none; that colour gets alpha 0, every other pixel 255), else is 255. A copy is also made
// when rows are longer than the width. 0 with *result (and *fellback 0), 0 with *result NULL and
// *fellback 1 when the adapter refused but may fall back to ordinary bitmaps, else ERR_BITMAP; ERR_MEM,
// ERR_LOCKBMAP.
int CreateVideoBitmapFromPixels(const uint32_t *argb, int32_t colourkey, int32_t width, int32_t height,
                                int32_t rowlength, uint32_t flags, void *display, bitmapinfo **result,
                                bitmapinfo **alpha, int *fellback);

// An RGB bitmap of the array composed over a fill colour (0xRRGGBB) by each pixel's alpha; fill -1
// copies the colours. 0, ERR_BITMAP or ERR_LOCKBMAP.
int ComposePixelsOnFill(const uint32_t *argb, int32_t width, int32_t height, int32_t rowlength, int32_t fill,
                        bitmapinfo **rgb);
