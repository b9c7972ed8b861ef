// The load request that callers of the picture loader fill, the format numbers and the load flags.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

struct plugindescinfo;

// Picture format numbers (the script's IMGFMT_ constants).
enum : uint32_t {
    IMGFMT_BMP = 0,
    IMGFMT_PNG = 1,
    IMGFMT_JPEG = 2,
    IMGFMT_GIF = 3,
    IMGFMT_ILBM = 4,
    IMGFMT_TIFF = 5,
    IMGFMT_NATIVE = 6,
    IMGFMT_PLUGIN = 7,
    IMGFMT_UNKNOWN = 8,
};

// Load flags.
enum : uint32_t {
    LOADF_ALPHA = 0x1,          // make an alpha plane from the picture's alpha channel
    LOADF_TRANSPARENCY = 0x2,   // the picture must have a transparent colour or pen
    LOADF_PALETTE = 0x4,        // pens and a palette instead of ARGB
    LOADF_KEYCOLOUR = 0x8,      // the ILBM reader keys a free colour into the transparent pen
    LOADF_ALPHAOPTIONAL = 0x10, // no error when the alpha channel is missing
    LOADF_HANDALPHA = 0x20,     // hand the alpha plane out in the request
    LOADF_IMPOSECOLOUR = 0x40,  // the request's transparent colour is imposed
    LOADF_HEADERONLY = 0x80,
    LOADF_WANTPALETTE = 0x100, // hand out the palette of palette pictures
    LOADF_NOPLUGINS = 0x200,
    LOADF_PALETTEONLY = 0x400,
    LOADF_TRANSPARENCYOPTIONAL = 0x1000,
    LOADF_PACKROWS = 0x2000,
};

// One colour-cycling range of an IFF picture.
struct cyclerangeinfo {
    uint16_t rate;
    uint16_t flags;
    uint8_t low, high;
};
static_assert(sizeof(cyclerangeinfo) == 6);

constexpr int kMaxCycleRanges = 128;

// The loader used: NULL inbuilt, this value native, else the image plugin's descriptor.
#define LOADER_NATIVE (reinterpret_cast<plugindescinfo *>(uintptr_t{1}))

// One load request; the caller zeroes it and sets what it needs.
struct pictureloadinfo {
    const char *loader;  // loader list; NULL or "" for the default
    const char *adapter; // file-adapter list
    uint32_t *palette;   // out: 256 entries 0xRRGGBB (ksos_AllocMem), owned by the caller
    uint32_t transparentin;
    int32_t transparentout; // -1 none; -2 the transparency became the alpha channel
    uint32_t flags;
    uint32_t format;
    uint32_t depth;
    uint32_t alpha;
    uint32_t transparency; // header only: the file declares a transparent colour or pen
    double scale;          // 0 or 1.0: none
    int32_t width, height; // requested (negative: percent; 0: the picture's); out: applied
    uint32_t smooth;
    bitmapinfo *alphaplane; // out with LOADF_HANDALPHA
    plugindescinfo *loaderused;
    cyclerangeinfo cycles[kMaxCycleRanges];
    int32_t cyclecount;
};
