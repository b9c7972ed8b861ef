// The layer engine's renderer of vector-path layers: it renders the layer's kept path again under
// the layer's transform. Main thread only.
#pragma once

#include "gfx/bitmap.h"
#include "vm/vm.h"

#include <cstdint>

struct ksLayer;
struct layerstateinfo;

// Registers the renderer (and the path layers' tails) with the layer engine (on) or removes it (off).
void RegisterPathLayerRenderer(bool on);

// The border plane of a vector-path layer for the layer engine's border effect: a band of the border
// size on each side of the path's outline (a stroke of twice the border size), which for a filled
// path also covers the path itself, rendered under the layer's transform. *x, *y: where the plane
// lies relative to the layer's own image. The caller frees *alpha. alpha 255 is opaque; otherwise
// the plane is scaled to it. 0 or RenderPath's error (ERR_WRONGUSAGE for a layer without a path).
int RenderVectorLayer(vmstateinfo *L, ksLayer *layer, const layerstateinfo *block, uint32_t alpha,
                      int32_t bordersize, int32_t *x, int32_t *y, int32_t *width, int32_t *height,
                      bitmapinfo **plane);
