// The "layers" script library: registration under its name and the layer engine's start and end.
#include "display/layers/layerslib.h"
#include "core/args.h"
#include "core/shutdown.h"
#include "display/layers/layeranimslib.h"
#include "display/layers/layerstyle.h"
#include "display/layers/layertypeslib.h"

namespace {

// The commands of the library: style and z-order, then the layer commands by group.
const commandinfo kCommands[] = {
    {"SwapLayers", Cmd_SwapLayers},
    {"SetLayerStyle", Cmd_SetLayerStyle},
    {"GetLayerStyle", Cmd_GetLayerStyle},
    {"SetLayerZPos", Cmd_SetLayerZPos},
    {"LayerToFront", Cmd_LayerToFront},
    {"LayerToBack", Cmd_LayerToBack},
    {"EnableLayers", Cmd_EnableLayers},
    {"DisableLayers", Cmd_DisableLayers},
    {"Undo", Cmd_Undo},
    {"RemoveLayer", Cmd_RemoveLayer},
    {"FreeLayers", Cmd_FreeLayers},
    {"RemoveLayers", Cmd_RemoveLayers},
    {"InsertLayer", Cmd_InsertLayer},
    {"CopyLayer", Cmd_CopyLayer},
    {"ShowLayer", Cmd_ShowLayer},
    {"HideLayer", Cmd_HideLayer},
    {"SetLayerTransparency", Cmd_SetLayerTransparency},
    {"SetLayerLight", Cmd_SetLayerTint},
    {"SetLayerTint", Cmd_SetLayerTint},
    {"SetLayerFilter", Cmd_SetLayerFilter},
    {"SetLayerShadow", Cmd_SetLayerShadow},
    {"SetLayerBorder", Cmd_SetLayerBorder},
    {"ScaleLayer", Cmd_ScaleLayer},
    {"RotateLayer", Cmd_RotateLayer},
    {"TransformLayer", Cmd_TransformLayer},
    {"SetLayerAnchor", Cmd_SetLayerAnchor},
    {"TranslateLayer", Cmd_TranslateLayer},
    {"SetLayerName", Cmd_SetLayerName},
    {"LayerExists", Cmd_LayerExists},
    {"GetLayerAtPos", Cmd_GetLayerAtPos},
    {"Collision", Cmd_Collision},
    {"DumpLayers", Cmd_DumpLayers},
    {"SelectLayer", Cmd_SelectLayer},
    {"CreateLayer", Cmd_CreateLayer},
    {"AddMove", Cmd_AddMove},
    {"ClearMove", Cmd_ClearMove},
    {"DoMove", Cmd_DoMove},
    {"SetLayerPalette", Cmd_SetLayerPalette},
    {"SetLayerPen", Cmd_SetLayerPen},
    {"GetLayerPen", Cmd_GetLayerPen},
    {"SetLayerTransparentPen", Cmd_SetLayerTransparentPen},
    {"SetLayerDepth", Cmd_SetLayerDepth},
    {"PlayLayer", Cmd_PlayLayer},
    {"StopLayer", Cmd_StopLayer},
    {"PauseLayer", Cmd_PauseLayer},
    {"ResumeLayer", Cmd_ResumeLayer},
    {"SeekLayer", Cmd_SeekLayer},
    {"SetLayerVolume", Cmd_SetLayerVolume},
    {"NextFrame", Cmd_NextFrame},
    {"ModifyLayerFrames", Cmd_ModifyLayerFrames},
    {nullptr, nullptr},
};

} // namespace

// The table has static storage, so the returned pointer stays valid for the whole run.
const commandinfo *LayersCommands() { return kCommands; }

// Runs in dependency order and stops at the first error, which it returns unchanged. The layer
// engine starts before the type styles and attribute rows that build on it.
int InitLayersLibrary(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    // Records the same table under the library name "layers". A failure here returns before the
    // engine has been started.
    if (int error = RegisterCommandTable(kCommands, "layers")) return error;
    if (int error = StartLayerEngine()) return error;
    InstallLayerTypeStyles();
    RegisterLayerAttributeRows(true);
    // Registered last, so the cleanup is set only after each earlier step has succeeded and then
    // undoes a complete start.
    SetLibraryCleanup(CLEANUP_LAYERS, FreeLayersLibrary);
    return 0;
}

// Undoes InitLayersLibrary in reverse: attribute rows, then type styles, then the engine. The move
// lists have no step in the init, since the move commands fill them later; they go first, while
// the engine still runs. Keep new steps mirrored in both functions, so that nothing outlives what
// it relies on.
void FreeLayersLibrary(vmstateinfo *) {
    FreeMoveLists();
    RegisterLayerAttributeRows(false);
    RemoveLayerTypeStyles();
    StopLayerEngine();
}
