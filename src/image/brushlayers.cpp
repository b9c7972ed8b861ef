// The image of a brush or brush-part layer: the brush it shows, found also while its free is
// pending (a layer keeps a freed brush alive until the last layer that shows it goes).
#include "image/brushlayers.h"
#include "display/layers/layers.h"
#include "image/brush.h"

namespace {

int BrushLayerImage(vmstateinfo *L, ksLayer *layer, const layerstateinfo *, int32_t, layerimageinfo *out) {
    brusharrayinfo *b = nullptr;
    ksidinfo id = layer->source;
    if (int error = FindBrush(L, &id, &b, FINDBRUSH_PENDING | FINDBRUSH_HARDWARE)) return error;
    out->bitmaps = bitmapset{b->rgb, b->mask, b->alpha, b->pens, b->palette};
    out->picture = b->picture;
    out->width = b->width, out->height = b->height;
    out->depth = b->pens ? b->depth : 0;
    out->key = b->pens && b->transparent != 0xFFFFFFFFu ? int32_t(b->transparent) : -1;
    return 0;
}

const layerrendererinfo kBrushLayers = {nullptr, BrushLayerImage};

} // namespace

void RegisterBrushLayers(int install) {
    SetLayerRenderer(KS_TYPE_BRUSH, install ? &kBrushLayers : nullptr);
    SetLayerRenderer(KS_TYPE_BRUSHPART, install ? &kBrushLayers : nullptr);
}
