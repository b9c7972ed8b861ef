// The constant data of the built-in 8 x 8 font: the glyph strip and the location table.
#pragma once

#include <cstdint>

constexpr uint32_t kTopazModulo = 188; // bytes per strip row: 188 cells of 8 pixels
constexpr uint32_t kTopazGlyphs = 225; // codes 32-255 and the glyph of every other code

extern const uint8_t kTopazStrip[kTopazModulo * 8];
extern const uint32_t kTopazLocation[kTopazGlyphs];
