// Reading the pixels of a display adapter's video bitmap back into an ordinary bitmap, so that the
// software paths (transforms) can work on a picture that only the adapter can draw.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

// Copies width x height pixels from the video bitmap's origin into `dest` (an ordinary RGB bitmap at
// least that large), converting the pixel format through the colour value. When the adapter reports
// alpha, *alpha receives a new alpha plane of width x height with it (else NULL). 0, ERR_READVIDEOPIXELS
// (no pixels, or a size beyond either bitmap), ERR_LOCKBMAP, ERR_ALLOCALPHA, or ERR_WRONGUSAGE for
// alpha in a pixel format without an alpha byte.
int ReadAdapterBitmapPixels(bitmapinfo *video, bitmapinfo *dest, int32_t width, int32_t height,
                            bitmapinfo **alpha);
