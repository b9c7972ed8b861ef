// The brush library's init for the player: brushes become a source of the object display, and
// DisplayBrush draws through it.
#pragma once

#include "vm/vm.h"

int InitBrushLibraryWithDrawing(vmstateinfo *L);
