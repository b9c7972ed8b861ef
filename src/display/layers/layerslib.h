// The "layers" script library: its init (the command table, the layer engine) and its cleanup at
// shutdown. The commands arrive with the layer commands; the engine is live from the init on.
#pragma once

#include "vm/vm.h"

int InitLayersLibrary(vmstateinfo *L);
void FreeLayersLibrary(vmstateinfo *L);
// The library's command table (ends with a NULL name).
const commandinfo *LayersCommands();
