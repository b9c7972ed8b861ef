// The bitmap font engine: the built-in font "topaz" 8 (the default font) and ".font" bitmap fonts in
// one colour or in colour; rendering and measuring them; and the decoder of UTF-8 texts into code
// points that the outline engines share.
#pragma once

#include "text/fonts/fontrecords.h"

#include <cstddef>
#include <cstdint>

// 0 and the code points of a UTF-8 text in *out (the caller's buffer when length x 4 bytes fit in
// it, else a new array: *allocated says which; free it with FreeCodepoints); non-zero for encoding
// ISO-8859-1 and for malformed UTF-8. Over-long forms and surrogates are accepted (they only select
// glyphs); nothing past length is read.
int DecodeUtf8ToCodepoints(const char *text, size_t length, int encoding, uint32_t *buffer, size_t buffersize,
                           uint32_t **out, size_t *count, int *allocated);
void FreeCodepoints(uint32_t *array);

// 1 and the path of an existing ".font" file for the name, or 0 (absolute paths are not resolved).
int ResolveBitmapFontPath(const char *name, char *buffer, size_t size);
// 1 when the ".font" contents file at path (a file or a chunk name) holds the size and its font file
// was loaded into the record, else 0 (the record is left as it was).
int LoadAmigaBitmapFont(const char *path, uint32_t size, fontinfo *font, const char *requestname);
// The same for the bytes of a font file (the file that a contents entry names).
int LoadBitmapFontData(const uint8_t *data, size_t bytes, uint32_t size, fontinfo *font,
                       const char *requestname);

// The built-in font: made once, from constant data.
fontinfo *CreateTopazFont(void);
void FreeBuiltinFont(fontinfo *font);
// Frees a loaded bitmap font's engine record and pen bitmap (not the fontinfo).
void FreeBitmapFont(fontinfo *font);

int RenderBitmapText(fontinfo *font, bitmapinfo *target, int32_t x, int32_t y, const char *text,
                     size_t length, uint32_t style, int encoding, const fontcliprect *clip, uint32_t colour);
int MeasureBitmapText(fontinfo *font, const char *text, size_t length, uint32_t style, int encoding,
                      textextentinfo *extent);
int32_t GetBitmapFontKerning(fontinfo *font, const char *text, uint32_t style, int encoding);
