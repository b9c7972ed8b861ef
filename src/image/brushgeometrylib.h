// The brush library's commands that change a brush's size or shape in place: scaling, rotation,
// free transforms, cropping and trimming to the visible pixels.
#pragma once

#include "vm/vm.h"

namespace brushcommands {

int ScaleBrush(vmstateinfo *L);
int RotateBrush(vmstateinfo *L);
int CropBrush(vmstateinfo *L);
int TransformBrush(vmstateinfo *L);
int TrimBrush(vmstateinfo *L);

} // namespace brushcommands
