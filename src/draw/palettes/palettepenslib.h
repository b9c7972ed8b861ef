// The palette library's commands on the selected palette target and the process-wide palette
// settings: setting palettes, depths, cycle tables and pens of whatever object SelectPalette chose,
// reading and writing pens, the palette mode, dither mode and transparent threshold. And the draw,
// shadow, border and bullet pens of the draw style and the text settings (penstylelib.cpp).
#pragma once

#include "vm/vm.h"

namespace palettecommands {

int SetPalette(vmstateinfo *L);
int SetPaletteMode(vmstateinfo *L);
int SetDepth(vmstateinfo *L);
int SetCycleTable(vmstateinfo *L);
int SetPen(vmstateinfo *L);
int GetPen(vmstateinfo *L);
int SelectPalette(vmstateinfo *L);
int ReadPen(vmstateinfo *L);
int WritePen(vmstateinfo *L);
int SetTransparentPen(vmstateinfo *L);
int SetPalettePen(vmstateinfo *L);
int GetPalettePen(vmstateinfo *L);
int SetPaletteDepth(vmstateinfo *L);
int SetPaletteTransparentPen(vmstateinfo *L);
int SetDitherMode(vmstateinfo *L);
int SetTransparentThreshold(vmstateinfo *L);
int SetDrawPen(vmstateinfo *L);
int SetShadowPen(vmstateinfo *L);
int SetBorderPen(vmstateinfo *L);
int SetBulletPen(vmstateinfo *L);

} // namespace palettecommands
