// Shape and line layers: with layers on, a drawn shape becomes a layer that keeps its description
// (the shape layer state) beside its rendered image, so that the layer engine renders it again from
// the description at any transform instead of transforming pixels. Main thread only.
#pragma once

#include "draw/shapes/shaperequest.h"
#include "gfx/bitmap.h"
#include "vm/vm.h"

#include <cstdint>

// Makes the layer: the set (taken over in every case; empty when the shape waits for the engine to
// render it under its transform), the request's description, position and size. 0, ERR_MEM or the
// layer engine's error.
int AddShapeLayer(vmstateinfo *L, const shapedrawinfo *shape, const shapelayerstateinfo *state, int32_t x,
                  int32_t y, int32_t imagex, int32_t imagey, int32_t width, int32_t height, bitmapset *set,
                  uint32_t flags);

struct layerrenderrectinfo;
// The layer engine's render in progress (its rectangle and flags), for DeliverLayerImage.
void BeginLayerRender(layerrenderrectinfo *rect, uint32_t flags);
// A re-rendered image into the layer's drawn block (the set is taken over). x, y: where the image
// starts, plus the anchor's share of the source size (the engine takes it off again).
void DeliverLayerImage(vmstateinfo *L, ksLayer *layer, int32_t x, int32_t y, int32_t width, int32_t height,
                       bitmapset *set);

struct layerstateinfo;
struct shapelayerdata;
// Lets the layer style's shape keys reach the shape layers' own records (the draw library's init).
void InstallShapeLayerTails(void);
// The description kept in a shape or line layer's block, with the style keys joined to it (*keys,
// when asked); NULL when the block's tail is not a drawn shape's.
const shapelayerstateinfo *FindShapeLayerState(const layerstateinfo *block, const shapelayerdata **keys);

// The description of a request as a layer keeps it (polygon vertices copied). false: no memory.
bool RecordShapeState(const shapedrawinfo *shape, shapelayerstateinfo *out);
