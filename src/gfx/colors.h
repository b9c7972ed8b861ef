// Colour arithmetic shared by the libraries: mixing two colours, the table of random colours.
#pragma once

#include <cstdint>

// Per channel a + floor((b - a) * ratio / 256) for a ratio of 0..255; the alpha byte is 0.
uint32_t MixColors(uint32_t a, uint32_t b, int32_t ratio);

constexpr int kRandomColorCount = 246;
// Entry i (0..245) of the random-colour table as 0xRRGGBB.
uint32_t RandomColorEntry(int i);
