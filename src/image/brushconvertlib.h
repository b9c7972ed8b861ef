// The brush library's commands that make a brush from another object: GetBrushLink and
// ConvertToBrush, the two argument orders of one conversion (draw/objectbrush.h).
#pragma once

#include "vm/vm.h"

namespace brushcommands {

int GetBrushLink(vmstateinfo *L);
int ConvertToBrush(vmstateinfo *L);

} // namespace brushcommands
