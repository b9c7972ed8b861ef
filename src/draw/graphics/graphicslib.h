// The "graphics" script library: colour arithmetic, pointer images, the attribute query, frame
// pacing and refresh batches, picture probing and snapshots, clip regions, asynchronous drawing and
// the drawing defaults, with the constants every graphics library uses.
#pragma once

#include "vm/vm.h"

// The library's init: 0 or an error code.
int InitGraphicsLibrary(vmstateinfo *L);
void FreeGraphicsLibrary(vmstateinfo *L);
