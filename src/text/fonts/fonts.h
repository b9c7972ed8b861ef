// The font layer: opening a font record through the engine that serves it, and the dispatch of
// rendering, measuring, kerning, scaling and closing by the record's kind; the font cache through
// which the text code opens every font once. Engines are reached only through these functions
// (and GetFontFTFace for vector engines).
#pragma once

#include "text/fonts/fontrecords.h"

#include <cstddef>
#include <cstdint>

// 0 and the record in *out, or an error: ERR_MEM, ERR_READFILE, ERR_READ (a linked font's header),
// ERR_OPENFONT ("Cannot open font %s with size %d!") when no allowed engine opens it, or the error
// of the font layer's start (ERR_FT2).
int OpenFontRecord(const char *name, uint32_t size, uint32_t engine, uint32_t glyphcache, uint32_t usepoints,
                   uint32_t charmap, uint32_t linkedfont, fontinfo **out);
// Closes the record through its engine and frees it; the default font is never closed.
void CloseFontRecord(fontinfo *font);
// 0 and the default font ("topaz" 8), starting the font layer on first use.
int GetDefaultFont(fontinfo **out);
// Closes the cached fonts, frees the default font, the temporary font copies and the font list, and
// shuts the engines down.
void ShutdownFontLayer(void);

// Draws the text with its top-left glyph cell at (x, y) (font NULL: the default font).
int RenderFontText(fontinfo *font, bitmapinfo *target, int32_t x, int32_t y, const char *text, size_t length,
                   uint32_t style, int encoding, const fontcliprect *clip, uint32_t colour);
// Fills the first six fields of the extent.
int MeasureFontText(fontinfo *font, const char *text, size_t length, uint32_t style, int encoding,
                    textextentinfo *extent);
void SetFontScale(fontinfo *font, double xscale, double yscale);
int HasNativeFontStyle(fontinfo *font, uint32_t style);
int32_t GetFontKerning(fontinfo *font, const char *text, uint32_t style, int encoding);
void FreeFontGlyphCache(fontinfo *font);

// ---- The font cache ----

struct fontcacheinfo {
    fontcacheinfo *next;
    char name[KS_FONTNAME_MAX];
    uint32_t size;
    uint32_t engine; // the engine that succeeded
    uint32_t glyphcache;
    uint32_t usepoints;
    fontinfo *font; // owned by the node
};

// 0 and the cached font, or an error (ERR_WRONGUSAGE, ERR_FONTPATH2, ERR_MEM, OpenFontRecord's).
int OpenFontCached(const char *name, uint32_t size, uint32_t engine, uint32_t glyphcache, uint32_t usepoints,
                   uint32_t charmap, uint32_t linkedfont, fontinfo **out);
// The first node (nodes are appended in order of first opening and never removed while running).
fontcacheinfo *GetFontCache(void);
// Closes every cached font and frees the nodes (the text library's shutdown).
void FreeFontCache(void);

// The process-wide text settings and their current font.
textstateinfo *GetTextState(void);
fontinfo *GetCurrentFont(void);
