// Rendering vector-path layers again from the path they keep.
#include "draw/vector/pathlayerrender.h"

#include "display/layers/layers.h"
#include "draw/shapes/shapelayers.h"
#include "draw/vector/pathlayers.h"
#include "draw/vector/pathrender.h"
#include "vm/vm_errcodes.h"

namespace {

int RenderPathLayerImage(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, layerrenderrectinfo *rect,
                         const drawtransforminfo *transform, uint32_t flags) {
    const layerstateinfo *asset = layer->asset ? layer->asset : block;
    pathrenderinfo rq{};
    const char *name = nullptr;
    const vectordriverinfo *kept = nullptr;
    if (!GetPathLayerRequest(asset, &rq, &name, &kept) && !GetPathLayerRequest(block, &rq, &name, &kept))
        return ERR_WRONGUSAGE;
    // An engine named by the layer style's key, else the one the path was drawn with.
    const vectordriverinfo *named = name && name[0] ? FindVectorEngine(name) : nullptr;
    rq.engine = named ? named : kept;
    BeginLayerRender(rect, flags);
    drawtransforminfo tf = *transform;
    return RenderPath(L, layer, block, asset->x, asset->y, &rq, static_cast<int32_t>(layer->palettemode), &tf,
                      nullptr, PATHRENDER_RERENDER, nullptr, 0);
}

const layerrendererinfo kPathRenderer = {RenderPathLayerImage, nullptr};

} // namespace

void RegisterPathLayerRenderer(bool on) {
    InstallPathLayerTails(on);
    SetLayerRenderer(KS_TYPE_VECTORPATH, on ? &kPathRenderer : nullptr);
}
