// The "anim" script library: loading, opening, creating, copying, scaling and editing anims, their
// frames as brushes, and drawing frames.
#pragma once

#include "vm/vm.h"

int InitAnimLibrary(vmstateinfo *L);
void FreeAnimLibrary(vmstateinfo *L);
