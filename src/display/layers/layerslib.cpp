// The "layers" script library: registration under its name and the layer engine's start and end.
#include "display/layers/layerslib.h"
#include "core/args.h"
#include "core/shutdown.h"
#include "display/layers/layers.h"

namespace {

// The library's commands come with the layer command groups; the table is registered now so that
// the library exists under its name.
const commandinfo kCommands[] = {
    {nullptr, nullptr},
};

} // namespace

int InitLayersLibrary(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int error = RegisterCommandTable(kCommands, "layers")) return error;
    if (int error = StartLayerEngine()) return error;
    SetLibraryCleanup(CLEANUP_LAYERS, FreeLayersLibrary);
    return 0;
}

void FreeLayersLibrary(vmstateinfo *) { StopLayerEngine(); }
