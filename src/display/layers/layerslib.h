// The "layers" script library: its init (the command table, the layer engine) and its cleanup at
// shutdown, and the layer commands, which live in the library's files by group (layercmds.cpp:
// switching, removal, appearance and geometry; layerinsert.cpp; layerquery.cpp; layermoves.cpp;
// layerpalette.cpp: palette and video layers). The style and z-order commands are the style
// engine's (layerstyle.h).
#pragma once

#include "platform/os/ksos.h"
#include "vm/vm.h"

#include <cstdint>

struct ksLayer;

int InitLayersLibrary(vmstateinfo *L);
void FreeLayersLibrary(vmstateinfo *L);
// The library's command table (ends with a NULL name).
const commandinfo *LayersCommands();

// The one insertion routine of InsertLayer, CopyLayer and the move lists: a layer of type (BRUSH,
// or LAYER for a copy of the layer at position id.number) at position p (0 or past the end: on
// top). hidden is the new layer's hidden flag; a copy takes it only when hiddengiven is set and is
// hidden as its source otherwise. Redrawn unless hidden or noredraw. 0 or an error code; *out
// receives the new layer.
int InsertLayerAt(vmstateinfo *L, int32_t p, int32_t type, ksidinfo id, int32_t x, int32_t y, int noredraw,
                  int hidden, int hiddengiven, ksLayer **out);
// A layer of a whole brush at position p (-1 or 0: on top), x and y being position constants or
// pixels. Nothing is drawn. 0 or the look-up's or the creation's error.
int CreateBrushLayer(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t p, uint32_t flags,
                     ksLayer **out);
// Stops the video a VIDEO layer plays (nothing without a video player).
void StopLayerVideo(vmstateinfo *L, ksLayer *layer);

// What a layer showing a video asks of the video player (NULL members: no player). Each returns 0
// or the player's error code.
struct layervideolinks {
    int (*play)(vmstateinfo *L, ksLayer *layer);
    int (*stop)(vmstateinfo *L, ksLayer *layer);
    int (*pause)(vmstateinfo *L, ksLayer *layer);
    int (*resume)(vmstateinfo *L, ksLayer *layer);
    int (*seek)(vmstateinfo *L, ksLayer *layer, int32_t frame);
    int (*volume)(vmstateinfo *L, ksLayer *layer, int32_t volume);
};
void SetLayerVideoLinks(const layervideolinks *links); // NULL removes them

// Frees every move list (the library's cleanup).
void FreeMoveLists();
// GetAttribute's rows of layers (registered by the library's init, removed by its cleanup).
void RegisterLayerAttributeRows(bool on);

// Switching, removal and undo.
int Cmd_EnableLayers(vmstateinfo *L);
int Cmd_DisableLayers(vmstateinfo *L);
int Cmd_Undo(vmstateinfo *L);
int Cmd_RemoveLayer(vmstateinfo *L);
int Cmd_FreeLayers(vmstateinfo *L);
int Cmd_RemoveLayers(vmstateinfo *L);
// Insertion and copies.
int Cmd_InsertLayer(vmstateinfo *L);
int Cmd_CopyLayer(vmstateinfo *L);
// Appearance.
int Cmd_ShowLayer(vmstateinfo *L);
int Cmd_HideLayer(vmstateinfo *L);
int Cmd_SetLayerTransparency(vmstateinfo *L);
int Cmd_SetLayerTint(vmstateinfo *L);
int Cmd_SetLayerFilter(vmstateinfo *L);
int Cmd_SetLayerShadow(vmstateinfo *L);
int Cmd_SetLayerBorder(vmstateinfo *L);
// Geometry.
int Cmd_ScaleLayer(vmstateinfo *L);
int Cmd_RotateLayer(vmstateinfo *L);
int Cmd_TransformLayer(vmstateinfo *L);
int Cmd_SetLayerAnchor(vmstateinfo *L);
int Cmd_TranslateLayer(vmstateinfo *L);
// Queries and creation.
int Cmd_SetLayerName(vmstateinfo *L);
int Cmd_LayerExists(vmstateinfo *L);
int Cmd_GetLayerAtPos(vmstateinfo *L);
int Cmd_Collision(vmstateinfo *L);
int Cmd_DumpLayers(vmstateinfo *L);
int Cmd_SelectLayer(vmstateinfo *L);
int Cmd_CreateLayer(vmstateinfo *L);
// Move lists.
int Cmd_AddMove(vmstateinfo *L);
int Cmd_ClearMove(vmstateinfo *L);
int Cmd_DoMove(vmstateinfo *L);
// Palette layers.
int Cmd_SetLayerPalette(vmstateinfo *L);
int Cmd_SetLayerPen(vmstateinfo *L);
int Cmd_GetLayerPen(vmstateinfo *L);
int Cmd_SetLayerTransparentPen(vmstateinfo *L);
int Cmd_SetLayerDepth(vmstateinfo *L);
// Video layers.
int Cmd_PlayLayer(vmstateinfo *L);
int Cmd_StopLayer(vmstateinfo *L);
int Cmd_PauseLayer(vmstateinfo *L);
int Cmd_ResumeLayer(vmstateinfo *L);
int Cmd_SeekLayer(vmstateinfo *L);
int Cmd_SetLayerVolume(vmstateinfo *L);
