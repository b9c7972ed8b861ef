// The script library "vectorgraphics": vector paths built from moves, lines, curves, arcs, boxes and
// text, their drawing style (joins, caps, dashes, fill rule, miter limit), measuring, moving and
// listing them, drawing them, the vector engine in use and the draw library's forced path rendering.
#pragma once

#include "vm/vm.h"

int InitVectorGraphicsLibrary(vmstateinfo *L);
// Frees every path, the current dash pattern and the engines' font handles.
void FreeVectorGraphicsLibrary(vmstateinfo *L);

// PathToBrush hands its arguments (brush id or Nil at 1, the path table or id at 2) to the brush
// side, which makes brushes from objects. NULL: PathToBrush fails with ERR_WRONGUSAGE.
void SetPathToBrushLink(int (*convert)(vmstateinfo *L));
