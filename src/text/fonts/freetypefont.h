// The inbuilt font engine on FreeType: TrueType, OpenType and the other outline formats, opened by
// file, by chunk name, by their family and style name through the font list, or as one of the three
// embedded Vera fonts; rendering, measuring, kerning and scaling; the glyph cache. The glyph path
// (load, embolden, shear, render, draw through coverage) is shared with the native engine.
#pragma once

#include "core/files/filestream.h"
#include "text/fonts/fontrecords.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <cstddef>
#include <cstdint>

struct glyphcacheentry {
    FT_Glyph glyph; // a bitmap glyph, or NULL when the code is not cached
    FT_Pos advance; // 1/64 pixel
};

// The engine record of a font of kind FONTKIND_FREETYPE (one zero-filled allocation).
struct freetypefontinfo {
    FT_StreamRec stream;
    filestreaminfo *file;
    uint64_t offset, length;
    FT_Face face;
    int32_t hres, vres; // dots per inch: 72 unless usepoints
    uint32_t metricsize;
    char temppath[1024];
    uint32_t deletetemp;
    uint32_t glyphcache;
    glyphcacheentry cache[2][256]; // one-bit, anti-aliased
    double xscale;                 // of the font, for the pen steps
};

int InitFreeType(void); // 0 or ERR_FT2
void DoneFreeType(void);
FT_Library GetFreeTypeLibrary(void); // NULL before InitFreeType

int OpenFreeTypeFont(const char *name, uint32_t size, uint32_t glyphcache, uint32_t charmap, fontinfo *font);
void CloseFreeTypeFont(fontinfo *font);
int RenderFreeTypeText(fontinfo *font, bitmapinfo *target, int32_t x, int32_t y, const char *text,
                       size_t length, uint32_t style, int encoding, const fontcliprect *clip,
                       uint32_t colour);
int MeasureFreeTypeText(fontinfo *font, const char *text, size_t length, uint32_t style, int encoding,
                        textextentinfo *extent);
int32_t GetFreeTypeKerning(fontinfo *font, const char *text, uint32_t style, int encoding);
void ScaleFreeTypeFont(fontinfo *font, double xscale, double yscale);
void FlushFreeTypeGlyphCache(fontinfo *font);
// 0 and the rendered glyph of the code (index: its glyph index), or -1.
int GetFreeTypeGlyph(freetypefontinfo *ft, uint32_t code, FT_UInt index, uint32_t style, int32_t *left,
                     int32_t *top, FT_Pos *advance, const FT_Bitmap **bitmap);
int32_t ComputeFreeTypeMetrics(freetypefontinfo *ft, int32_t height);
// The face of a FreeType font, NULL for any other kind.
FT_Face GetFontFTFace(fontinfo *font);

// ---- Shared with the native engine ----

// Loads the glyph into the face's slot (no auto-hinting), emboldens it (style bit 2), shears an
// outline (bit 4) and renders it anti-aliased (bit 16) or in one bit. 0 or a FreeType error.
FT_Error LoadStyledGlyph(FT_Face face, FT_UInt index, uint32_t style);
// Draws a rendered FreeType bitmap with its top-left corner at (x, y).
void DrawFreeTypeBitmap(bitmapinfo *target, const FT_Bitmap *bitmap, int32_t x, int32_t y,
                        const fontcliprect *clip, uint32_t colour);
// The text as code points (UTF-8 decoded, or each byte when that fails). Frees itself.
struct codepointtext {
    uint32_t local[256];
    uint32_t *points = nullptr;
    size_t count = 0;
    int allocated = 0;
    codepointtext(const char *text, size_t length, int encoding);
    ~codepointtext();
    codepointtext(const codepointtext &) = delete;
    codepointtext &operator=(const codepointtext &) = delete;
    bool ok() const { return points != nullptr || count == 0; }
};
// The FreeType stream that reads through the runtime's file stream.
unsigned long FreeTypeStreamRead(FT_Stream stream, unsigned long position, unsigned char *buffer,
                                 unsigned long count);
