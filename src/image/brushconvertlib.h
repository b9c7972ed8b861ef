// The brush library's commands that make a brush from another object: GetBrushLink and
// ConvertToBrush, the two argument orders of one conversion (draw/objectbrush.h), and PathToBrush.
#pragma once

#include "vm/vm.h"

namespace brushcommands {

int GetBrushLink(vmstateinfo *L);
int ConvertToBrush(vmstateinfo *L);
// The vector graphics library's PathToBrush (brush id or Nil, then the path table or one path id),
// installed through its link while the brush library is open.
int PathToBrush(vmstateinfo *L);

} // namespace brushcommands
