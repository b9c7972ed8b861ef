// The brush library's commands that read and write single pixels, move whole brushes to and from
// script tables, handle masks and alpha channels, set the modes of drawing into them, and manage the
// pens and palette of palette brushes.
#pragma once

#include "vm/vm.h"

namespace brushcommands {

int SetMaskMode(vmstateinfo *L);
int SetAlphaIntensity(vmstateinfo *L);
int DeleteAlphaChannel(vmstateinfo *L);
int InvertMask(vmstateinfo *L);
int InvertAlphaChannel(vmstateinfo *L);
int DeleteMask(vmstateinfo *L);
int RasterizeBrush(vmstateinfo *L);
int BrushToRGBArray(vmstateinfo *L);
int RGBArrayToBrush(vmstateinfo *L);
int ReadBrushPixel(vmstateinfo *L);
int WriteBrushPixel(vmstateinfo *L);
int ReduceAlphaChannel(vmstateinfo *L);
int RemapBrush(vmstateinfo *L);
int RemoveBrushPalette(vmstateinfo *L);
int SetBrushPen(vmstateinfo *L);
int GetBrushPen(vmstateinfo *L);
int SetBrushDepth(vmstateinfo *L);
int SetBrushTransparentPen(vmstateinfo *L);
int SetBrushPalette(vmstateinfo *L);
int BrushToPenArray(vmstateinfo *L);
int PenArrayToBrush(vmstateinfo *L);

} // namespace brushcommands
