// Vector-path layers: with layers on, a drawn path becomes a layer that keeps a copy of its items,
// its style and its engine, so that the layer engine renders the path again at any transform
// instead of transforming pixels. Main thread only.
#pragma once

#include "draw/vector/pathrequest.h"
#include "gfx/drawrecords.h"
#include "vm/vm.h"

struct ksLayer;
struct layerstateinfo;

// Makes the layer from the request (its items and style are copied): the set is taken over in
// every case (empty when the path waits for the engine to render it under its transform). x, y: the
// position as set; imagex, imagey: where the untransformed image starts. 0, ERR_MEM or the layer
// engine's error.
int AddPathLayer(vmstateinfo *L, const pathrenderinfo *request, int32_t x, int32_t y, int32_t imagex,
                 int32_t imagey, int32_t width, int32_t height, const drawtransforminfo *transform,
                 const drawattrinfo *attrs, bitmapset *set, uint32_t flags);

// A re-rendered image into the layer (the set is taken over); x, y: where the image starts.
void DeliverPathLayerImage(vmstateinfo *L, ksLayer *layer, int32_t x, int32_t y, int32_t width,
                           int32_t height, bitmapset *set);

// The kept path of a vector-path layer's block: the request to render it again (its items, style,
// colour and engine name) filled in; false when the block is not a path layer's.
bool GetPathLayerRequest(const layerstateinfo *block, pathrenderinfo *request, const char **enginename,
                         const vectordriverinfo **engine);
// Lets the layer style's path keys reach the kept records (on) or not (off).
void InstallPathLayerTails(bool on);
