// The "layers" script library: registration under its name and the layer engine's start and end.
#include "display/layers/layerslib.h"
#include "core/args.h"
#include "core/shutdown.h"
#include "display/layers/layerstyle.h"
#include "display/layers/layertypeslib.h"

namespace {

// The commands of the library so far; the other layer commands join them in their groups.
const commandinfo kCommands[] = {
    {"SwapLayers", Cmd_SwapLayers},
    {"SetLayerStyle", Cmd_SetLayerStyle},
    {"GetLayerStyle", Cmd_GetLayerStyle},
    {"SetLayerZPos", Cmd_SetLayerZPos},
    {"LayerToFront", Cmd_LayerToFront},
    {"LayerToBack", Cmd_LayerToBack},
    {nullptr, nullptr},
};

} // namespace

const commandinfo *LayersCommands() { return kCommands; }

int InitLayersLibrary(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int error = RegisterCommandTable(kCommands, "layers")) return error;
    if (int error = StartLayerEngine()) return error;
    InstallLayerTypeStyles();
    SetLibraryCleanup(CLEANUP_LAYERS, FreeLayersLibrary);
    return 0;
}

void FreeLayersLibrary(vmstateinfo *) {
    RemoveLayerTypeStyles();
    StopLayerEngine();
}
