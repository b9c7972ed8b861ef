// The script library "draw": boxes, ellipses, circles, arcs, polygons and lines through the shape
// and line renderers, Plot, ReadPixel and Cls on the current drawing target, and the commands that
// set and read the draw style (fill style, form style, line width).
#pragma once

#include "vm/vm.h"

int InitDrawLibrary(vmstateinfo *L);
void FreeDrawLibrary(vmstateinfo *L);
