// The palette-drawing settings that the script changes with SetPaletteMode, SetDrawPen and
// SetDitherMode and that the drivers read when a caller passes -1; plus the alpha intensity and mask
// mode, which the graphics library keeps as runtime attributes.
#pragma once

#include <cstdint>

enum : int32_t {
    PALETTEMODE_PEN = 0,   // pens are copied as numbers
    PALETTEMODE_REMAP = 1, // pens are matched by colour when the palettes differ
};

enum : int32_t {
    DITHERMODE_NONE = 0,
    DITHERMODE_FLOYDSTEINBERG = 1,
};

// The alpha intensity written into a selected alpha channel; -1 writes 255.
constexpr int32_t kVanillaCopy = -1;

struct drawmodesinfo {
    int32_t palettemode = PALETTEMODE_PEN;
    int32_t pen = 1;
    int32_t dithermode = DITHERMODE_NONE;
    int32_t transparentthreshold = 128; // alpha above it is opaque when pictures become pens
};

// The process-wide settings (main thread only).
drawmodesinfo &DrawModes(void);

// The runtime attributes of the graphics library: 128 and MASKVISIBLE when it answers nothing.
int32_t GetAlphaIntensitySetting(void);
uint32_t GetMaskModeSetting(void);
