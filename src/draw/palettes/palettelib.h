// The script library "palette": its init (the constants of palettes, the list of palette objects,
// the palettes that BGPics and displays take from palette objects) and its cleanup. Its commands
// are not built yet.
#pragma once

#include "vm/vm.h"

int InitPaletteLibrary(vmstateinfo *L);
void FreePaletteLibrary(vmstateinfo *L);
