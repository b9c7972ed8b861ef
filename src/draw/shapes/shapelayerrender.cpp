// Rendering shape and line layers again from their descriptions.
#include "draw/shapes/shapelayerrender.h"

#include "display/layers/layers.h"
#include "draw/shapes/shapelayers.h"
#include "draw/shapes/shapeline.h"
#include "draw/shapes/shaperender.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

namespace {

int RenderShapeLayerImage(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, layerrenderrectinfo *rect,
                          const drawtransforminfo *transform, uint32_t flags) {
    const layerstateinfo *asset = layer->asset ? layer->asset : block;
    const auto *state = static_cast<const shapelayerstateinfo *>(asset->tail ? asset->tail : block->tail);
    if (!state) return ERR_WRONGUSAGE;
    BeginLayerRender(rect, flags);
    drawstyleinfo style = state->style;
    drawtransforminfo tf = *transform;
    const int32_t palettemode = static_cast<int32_t>(layer->palettemode);
    if (layer->type == KS_TYPE_LINE && state->count == 0)
        return RenderLine(L, layer, block, &style, asset->x, asset->y, state->linedata[0], state->linedata[1],
                          state->linedata[2], state->linedata[3], state->color, state->thickness,
                          state->arrowhead, palettemode, &tf, nullptr, SHAPERENDER_RERENDER);
    shapedrawinfo s{};
    s.type = layer->type, s.linebased = state->linebased;
    s.x = asset->x, s.y = asset->y;
    s.width = state->width, s.height = state->height;
    std::copy(state->linedata, state->linedata + 4, s.linedata);
    std::copy(state->linedata2, state->linedata2 + 2, s.linedata2);
    std::copy(state->corners, state->corners + 4, s.corners);
    s.rx = state->rx, s.ry = state->ry, s.startangle = state->startangle, s.endangle = state->endangle;
    s.clockwise = state->clockwise;
    s.points = state->points, s.count = state->count;
    s.color = state->color;
    s.style = &style, s.transform = &tf, s.palettemode = palettemode;
    s.layer = layer, s.layerstate = block;
    return RenderShape(L, &s, SHAPERENDER_RERENDER);
}

const layerrendererinfo kShapeRenderer = {RenderShapeLayerImage, nullptr};

constexpr int32_t kShapeTypes[] = {KS_TYPE_BOX,  KS_TYPE_CIRCLE,  KS_TYPE_ELLIPSE,
                                   KS_TYPE_LINE, KS_TYPE_POLYGON, KS_TYPE_ARC};

} // namespace

void RegisterShapeLayerRenderers(bool on) {
    for (int32_t type : kShapeTypes) SetLayerRenderer(type, on ? &kShapeRenderer : nullptr);
}
