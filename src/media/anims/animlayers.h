// Anim layers from the anim side: the renderer's image look-up of anim layers (the frame a layer
// shows, also of an anim whose free is pending), the insertion of an anim frame as a layer and the
// links the layer commands call to make and change anim layers.
#pragma once

#include "draw/drawoptions.h"
#include "media/anims/anims.h"

#include <cstdint>

struct ksLayer;

// A layer of frame (0-based) of anim id at x, y (position constants resolved against the anim's
// size and the BGPic) at position p (-1 on top). transform and attrs may be NULL (the defaults).
// A disk anim's decoded frame is taken over by the layer. Nothing is drawn; 0 or an error code.
int InsertAnimLayer(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t frame,
                    const drawtransforminfo *transform, const drawattrinfo *attrs, int32_t p, uint32_t flags,
                    ksLayer **out);

// InsertAnimLayer on top, then the layer drawn unless hidden. *out may be NULL.
int DrawAnimFrameAsLayer(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t frame,
                         const drawtransforminfo *transform, const drawattrinfo *attrs, ksLayer **out);

// The anim a layer shows made the layer's own: a copy unless the layer has one already, which goes
// with the layer (free-pending, shown by no other layer). 0 or an error code.
int OwnLayerAnim(vmstateinfo *L, ksLayer *layer, animarrayinfo **out);

// Installs (or removes) the anim layer renderer and the links of the layer commands.
void InstallAnimLayers(int install);
