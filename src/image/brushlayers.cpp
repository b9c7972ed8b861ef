// The image of a brush or brush-part layer: the brush it shows, found also while its free is
// pending (a layer keeps a freed brush alive until the last layer that shows it goes).
#include "image/brushlayers.h"
#include "display/layers/layers.h"
#include "image/brush.h"

namespace {

int BrushLayerImage(vmstateinfo *L, ksLayer *layer, const layerstateinfo *, int32_t, layerimageinfo *out) {
    brusharrayinfo *b = nullptr;
    const ksidinfo id = layer->source;
    if (int error = FindBrushKept(L, &id, &b, &layer->sourcerecord, &layer->sourcegeneration)) return error;
    out->bitmaps = bitmapset{b->rgb, b->mask, b->alpha, b->pens, b->palette};
    out->picture = b->picture;
    out->width = b->width, out->height = b->height;
    out->depth = b->pens ? b->depth : 0;
    out->key = b->pens && b->transparent != 0xFFFFFFFFu ? int32_t(b->transparent) : -1;
    return 0;
}

const layerrendererinfo kBrushLayers = {nullptr, BrushLayerImage};

int MakeLayerBrush(vmstateinfo *, bitmapset *bitmaps, int32_t width, int32_t height, ksidinfo *out) {
    brusharrayinfo parts{};
    parts.rgb = bitmaps->rgb, parts.mask = bitmaps->mask, parts.alpha = bitmaps->alpha;
    parts.pens = bitmaps->chunky, parts.palette = bitmaps->palette;
    parts.width = width, parts.height = height;
    parts.depth = bitmaps->mask || bitmaps->alpha ? 32 : 24;
    parts.transparent = 0xFFFFFFFFu;
    *bitmaps = bitmapset{}; // the brush owns them from here, also on failure
    ksidinfo id{};
    brusharrayinfo *brush = nullptr;
    if (int error = AddBrushNode(&id, 1, &parts, &brush)) return error;
    brush->shown.freepending = 1; // it lives as long as a layer shows it
    *out = brush->header.id;
    return 0;
}

int OwnLayerBrush(vmstateinfo *L, ksLayer *layer, layerimageinfo *out) {
    brusharrayinfo *b = nullptr;
    ksidinfo id = layer->source;
    if (int error = FindBrush(L, &id, &b, FINDBRUSH_PENDING | FINDBRUSH_HARDWARE)) return error;
    const bool shared = FindLayerUsingObject(KS_TYPE_BRUSH, &layer->source, layer, nullptr, nullptr);
    if (!b->shown.freepending || shared) {
        ksidinfo copy{};
        if (int error = CopyBrushRecord(L, b, &copy, 1)) return error;
        if (int error = FindBrush(L, &copy, &b, FINDBRUSH_HARDWARE)) return error;
        layer->source = b->header.id;
    }
    b->shown.freepending = 1;
    b->kind = 0;
    if (b->picture) ReleasePicture(b->picture);
    b->picture = nullptr;
    return BrushLayerImage(L, layer, nullptr, -1, out);
}

const layerbrushlinks kBrushLinks = {MakeLayerBrush, OwnLayerBrush};

} // namespace

void RegisterBrushLayers(int install) {
    SetLayerRenderer(KS_TYPE_BRUSH, install ? &kBrushLayers : nullptr);
    SetLayerRenderer(KS_TYPE_BRUSHPART, install ? &kBrushLayers : nullptr);
    SetLayerBrushLinks(install ? &kBrushLinks : nullptr);
}
