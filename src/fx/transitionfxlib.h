// The "transitionfx" script library.
#pragma once

#include "vm/vm.h"

#include <cstddef>

int InitTransitionFxLibrary(vmstateinfo *L);
// The number of script constants the library registers.
size_t TransitionFxConstantCount();
