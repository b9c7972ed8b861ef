// The transition tests' pictures in pens: the scene's colours as the pens of one palette, the
// scene's pictures as pen bitmaps of it, and copies of the palette for records that take one over.
#pragma once

#include "fx/fx_fixture.h"
#include "gfx/drivers.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <iterator>

namespace fxtest {

inline constexpr uint32_t kScenePalette[] = {0x102060, 0xD02020, 0xF0F0F0, 0x20A040, 0xF0D020, 0x8030C0};

inline uint8_t PenOf(uint32_t rgb) {
    for (uint8_t i = 0; i < std::size(kScenePalette); i++)
        if (kScenePalette[i] == rgb) return i;
    return 0;
}

inline bitmapinfo *PenPicture(uint32_t (*pixel)(int32_t, int32_t)) {
    bitmapinfo *pens = CreateChunkyBitmap(kWidth, kHeight, 1);
    for (int32_t y = 0; pens && y < kHeight; y++)
        for (int32_t x = 0; x < kWidth; x++) FillPlaneRect(pens, x, y, 1, 1, PenOf(pixel(x, y)));
    return pens;
}

// A palette of 256 entries holding the scene's colours (NULL without memory).
inline uint32_t *ScenePalette() {
    auto *palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 1));
    if (palette) std::copy(std::begin(kScenePalette), std::end(kScenePalette), palette);
    return palette;
}

// Brush `id`: the new picture in the scene's pens (a palette brush of depth 3). 0, ERR_MEM, or the
// brush list's error.
inline int AddPenBrush(int id) {
    brusharrayinfo parts{};
    parts.pens = PenPicture(NewPixel);
    parts.palette = ScenePalette();
    if (!parts.pens || !parts.palette) {
        if (parts.pens) DeleteChunkyBitmap(parts.pens);
        if (parts.palette) ksos_FreeMem(parts.palette);
        return ERR_MEM;
    }
    parts.width = kWidth, parts.height = kHeight;
    parts.depth = 3;
    parts.transparent = KS_NOPEN;
    ksidinfo bid{id, nullptr};
    return AddBrushNode(&bid, 0, &parts, nullptr);
}

} // namespace fxtest
