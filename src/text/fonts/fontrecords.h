// The records that the font code passes around: the font record `fontinfo` that every engine fills,
// the bitmap engine's record, the measurement record, the process-wide text settings, and the
// constants of font kinds, engines, character maps and style bits.
#pragma once

#include "gfx/bitmap.h"
#include "vm/vm_errcodes.h"

#include <cstddef>
#include <cstdint>

// Kinds of font (fontinfo.fontkind).
enum : uint32_t {
    FONTKIND_BITMAP = 1,
    FONTKIND_COLOR = 2,
    FONTKIND_NATIVE = 3,
    FONTKIND_FREETYPE = 4,
};

// Font engines as requested (fontinfo.engine).
enum : uint32_t {
    FONTENGINE_NATIVE = 0,
    FONTENGINE_INBUILT = 4,
};

// Character maps: each selects a FreeType encoding by its tag.
enum : uint32_t {
    CHARMAP_DEFAULT = 0,
    CHARMAP_MSSYMBOL = 1,
    CHARMAP_UNICODE = 2,
    CHARMAP_SJIS = 3,
    CHARMAP_BIG5 = 4,
    CHARMAP_WANSUNG = 5,
    CHARMAP_JOHAB = 6,
    CHARMAP_ADOBESTANDARD = 7,
    CHARMAP_ADOBEEXPERT = 8,
    CHARMAP_ADOBECUSTOM = 9,
    CHARMAP_ADOBELATIN1 = 10,
    CHARMAP_OLDLATIN2 = 11,
    CHARMAP_APPLEROMAN = 12,
};

// Style bits of the text settings; the font engines read BOLD, ITALIC, UNDERLINED and ANTIALIAS.
enum : uint32_t {
    TEXTSTYLE_NORMAL = 1,
    TEXTSTYLE_BOLD = 2,
    TEXTSTYLE_ITALIC = 4,
    TEXTSTYLE_UNDERLINED = 8,
    TEXTSTYLE_ANTIALIAS = 16,
    TEXTSTYLE_SHADOW = 32,
    TEXTSTYLE_EDGE = 64,
};

// The colour argument that selects plane rendering (coverage or bits into a plane, pens into a pen
// bitmap) instead of a colour.
constexpr uint32_t kPlaneColor = 0xFFFFFFFF;

constexpr size_t KS_FONTNAME_MAX = 1024;

// The bitmap engine's record (one allocation, owned by its fontinfo).
struct bitmapfontinfo {
    uint32_t ysize; // glyph height in rows
    uint32_t style; // bit 6: colour font
    uint32_t flags; // bit 5: proportional, bit 6: designed
    uint32_t xsize; // advance of a fixed-width font
    uint32_t baseline;
    uint32_t boldsmear;
    uint32_t accessors;
    uint32_t lochar, hichar;
    const uint8_t *strip;     // one-colour glyph strip, modulo x ysize bytes, 1 bit a pixel, MSB first
    uint32_t modulo;          // bytes per strip row
    const uint32_t *location; // n entries: bit offset << 16 | width
    const int16_t *spacing;   // n entries or NULL
    const int16_t *kerning;   // n entries or NULL
    uint32_t count;           // n = hichar - lochar + 2
    uint32_t builtin;         // the tables are constant data of the program and are not freed
};

constexpr uint32_t BITMAPFONT_PROPORTIONAL = 0x20;
constexpr uint32_t BITMAPFONT_DESIGNED = 0x40;
constexpr uint32_t BITMAPFONT_COLORSTYLE = 0x40;

// One open font (one zero-filled allocation; the cache owns it and CloseFontRecord frees it).
struct fontinfo {
    char name[KS_FONTNAME_MAX];        // as the engine reports it
    char requestname[KS_FONTNAME_MAX]; // as requested; filled by the font cache
    uint32_t size;
    int32_t height;   // line height in pixels (scaled)
    int32_t baseline; // top of a line to the baseline (scaled)
    int32_t unscaledheight, unscaledbaseline;
    uint32_t fontkind;
    uint32_t scalable;
    uint32_t antialiased;
    uint32_t usepoints;
    uint32_t engine;
    uint32_t charmap;
    uint8_t charmaps[32];
    uint32_t charmapcount;
    double xscale, yscale;
    void *vectorhandles;   // per-plugin handles of vector engines (kept by the vector path code)
    bitmapinfo *penbitmap; // colour bitmap fonts: the glyph strip as 8-bit pens
    uint32_t palette[256]; // colour bitmap fonts: 0xRRGGBB per pen
    uint32_t depth;        // colour bitmap fonts
    void *enginerecord;    // bitmapfontinfo, the native engine's or the FreeType engine's record
};

// A measurement: advance width, line height, the image bounds relative to the origin (top-left of
// the line), the effective width, and the four effect extensions that the text engine adds.
struct textextentinfo {
    int32_t width;
    int32_t height;
    int32_t left, top, right, bottom;
    int32_t effectivewidth;
    int32_t extendtop, extendbottom, extendleft, extendright;
};

// The process-wide text settings that the text library changes and every text renderer reads.
struct textstateinfo {
    uint32_t style;
    uint32_t color;
    uint32_t shadowcolor;
    uint32_t bordercolor;
    uint32_t bulletcolor;
    int32_t pen, shadowpen, borderpen, bulletpen;
    int32_t shadowsize;
    int32_t shadowdir;
    int32_t bordersize;
    fontinfo *font;
};

// The clip rectangle handed to the renderers {x, y, width, height}; it lies within the target.
struct fontcliprect {
    int32_t x, y, width, height;
};
