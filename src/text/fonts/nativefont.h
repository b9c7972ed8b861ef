// The platform font engine on Linux: fontconfig finds the system font for a family name (after the
// configuration's substitutions), FreeType opens it and the shared glyph path draws it; a ":::chunk"
// font opens from memory. Sizes are display units: the face is made large enough in device pixels
// for the display's backing scale. It sits beside the inbuilt engine because both draw through one
// FreeType glyph path.
#pragma once

#include "text/fonts/fontrecords.h"

#include <cstddef>
#include <cstdint>

int ksos_InitFontEngine(void); // 0: fontconfig starts on the first search, not here
void ksos_FreeFontEngine(void);
// 1 when the font was opened into the record, 0 (the record untouched) on failure.
int ksos_OpenFont(const char *name, uint32_t size, uint32_t ignored, fontinfo *font);
void ksos_CloseFont(fontinfo *font);
int ksos_RenderText(fontinfo *font, bitmapinfo *target, int32_t x, int32_t y, const char *text, size_t length,
                    uint32_t style, int ignored, const fontcliprect *clip, uint32_t colour);
// Advance width, line height and the image bounds relative to the line's top-left origin.
int ksos_TextExtent(fontinfo *font, const char *text, size_t length, uint32_t style, int ignored,
                    textextentinfo *extent);
int ksos_FontHasStyle(fontinfo *font, uint32_t style); // 1: bold and italic are rendered here
void ksos_ScaleFont(fontinfo *font);                   // a changed scale applies at the next line
int32_t ksos_GetKerning(fontinfo *font, uint32_t first, uint32_t second); // 0: kerned in the layout

// The point size finally chosen for a native font (tests and diagnostics).
double GetNativeFontPointSize(fontinfo *font);
