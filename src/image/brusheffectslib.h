// The brush library's image-processing commands: colour effects, filters, distortions, flood fill,
// colour replacement, mixing, colour reduction, the kind of transparency, and the commands that make
// new brushes from another brush (shadows, borders) or from a colour description (gradients,
// textures). Each reads its arguments, finds the brush and hands one of its bitmaps to a kernel.
#pragma once

#include "vm/vm.h"

namespace brushcommands {

int TintBrush(vmstateinfo *L);
int ReplaceColors(vmstateinfo *L);
int InvertBrush(vmstateinfo *L);
int FlipBrush(vmstateinfo *L);
int MixBrush(vmstateinfo *L);
int BrushToGray(vmstateinfo *L);
int FloodFill(vmstateinfo *L);
int BlurBrush(vmstateinfo *L);
int EmbossBrush(vmstateinfo *L);
int EdgeBrush(vmstateinfo *L);
int SharpenBrush(vmstateinfo *L);
int SolarizeBrush(vmstateinfo *L);
int GammaBrush(vmstateinfo *L);
int ContrastBrush(vmstateinfo *L);
int ModulateBrush(vmstateinfo *L);
int SepiaToneBrush(vmstateinfo *L);
int CharcoalBrush(vmstateinfo *L);
int SwirlBrush(vmstateinfo *L);
int PixelateBrush(vmstateinfo *L);
int BrushToMonochrome(vmstateinfo *L);
int ChangeBrushTransparency(vmstateinfo *L);
int CreateShadowBrush(vmstateinfo *L);
int CreateBorderBrush(vmstateinfo *L);
int WaterRippleBrush(vmstateinfo *L);
int OilPaintBrush(vmstateinfo *L);
int PerspectiveDistortBrush(vmstateinfo *L);
int ArcDistortBrush(vmstateinfo *L);
int PolarDistortBrush(vmstateinfo *L);
int BarrelDistortBrush(vmstateinfo *L);
int CreateGradientBrush(vmstateinfo *L);
int CreateTexturedBrush(vmstateinfo *L);
int QuantizeBrush(vmstateinfo *L);

} // namespace brushcommands
