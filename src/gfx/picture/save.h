// Picture saving: a bitmap set becomes ARGB pixels or pens with a palette and goes to the writer of
// its format. PNG (true colour with alpha, or pens), BMP and IFF ILBM (true colour, or pens) and JPEG
// (true colour; hidden pixels take the fill colour) are written here, and GIF from pens, a true
// colour picture being quantised to 2^depth pens first; format numbers above IMGFMT_ILBM go to the
// first saver plugin that lists them (pens where it takes palette data, else ARGB; true colour
// quantised for a saver of palette data alone). Numbers no saver knows give ERR_UNKNOWNIMGOUT.
#pragma once

#include "gfx/bitmap.h"
#include "vm/vm.h"

#include <cstdint>

struct savepictureinfo {
    int32_t fill;            // colour for hidden pixels, -1 none
    bitmapinfo *alpha;       // alpha plane of an RGB source
    bitmapinfo *chunky;      // pens of a palette source
    const uint32_t *palette; // its 256 colours
    uint32_t depth;          // palette depth
    int32_t transparentpen;  // -1 none
    int32_t quality;
    int32_t dither;
};

struct saveoptionsinfo {
    uint32_t format;
    int32_t fill;
    int32_t quality, depth, dither;
};

// Reads the options argument only when it is the last argument: a number is the quality, a table
// gives "format", "fillcolor", "quality", "dither", "depth" and "colors". 0 or ERR_DEPTHRANGE (field
// errors are raised).
int ParseSaveOptions(vmstateinfo *L, int argindex, saveoptionsinfo *options);

// 0 or an error code (the file name is the error argument where the message has one).
int SavePicture(uint32_t format, bitmapinfo *rgb, int32_t width, int32_t height, const char *file,
                bitmapinfo *mask, const savepictureinfo *params);
int SavePictureFormat(uint32_t format, const uint32_t *argb, int32_t width, int32_t height, const char *file,
                      int32_t transparentpen, bitmapinfo *chunky, const uint32_t *palette, uint32_t depth,
                      uint32_t hasalpha, int32_t quality);
int SavePNGPicture(const char *file, const uint32_t *argb, int32_t width, int32_t height, bitmapinfo *chunky,
                   const uint32_t *palette, uint32_t depth, int32_t transparentpen, uint32_t hasalpha);
int CanSaveTrueColorFormat(uint32_t format);
int CanSaveIndexedFormat(uint32_t format);
