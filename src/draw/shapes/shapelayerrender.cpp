// Rendering shape and line layers again from their descriptions.
#include "draw/shapes/shapelayerrender.h"

#include "display/display.h"
#include "display/layers/layerfilters.h"
#include "display/layers/layers.h"
#include "display/layers/layertypedata.h"
#include "draw/shapes/shapelayers.h"
#include "draw/shapes/shapeline.h"
#include "draw/shapes/shapepens.h"
#include "draw/shapes/shaperender.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The style keys over the drawn description: colour (the drawn translucency stays), fill, sizes,
// corners, radii and angles, line thickness and arrowhead, polygon vertices moved in whole pixels.
void ApplyShapeKeys(const shapelayerdata &k, int32_t type, shapelayerstateinfo *state,
                    std::vector<double> *points) {
    state->color = (k.color & 0xFFFFFFu) | (state->color & 0xFF000000u);
    drawstyleinfo &style = state->style;
    style.fillstyle = k.fill.fillstyle, style.formstyle = k.fill.formstyle;
    style.gradient = k.fill.gradient, style.texture = k.fill.texture;
    style.texturex = k.fill.texturex, style.texturey = k.fill.texturey;
    if (type == KS_TYPE_BOX && k.sizex >= 1 && k.sizey >= 1) state->width = k.sizex, state->height = k.sizey;
    std::copy(k.corners, k.corners + 4, state->corners);
    ClampCornerLevels(state->corners);
    if (type == KS_TYPE_CIRCLE || type == KS_TYPE_ELLIPSE || type == KS_TYPE_ARC) {
        state->rx = k.radiusa, state->ry = k.radiusb;
        if (type == KS_TYPE_ARC)
            state->startangle = k.startangle, state->endangle = k.endangle, state->clockwise = k.clockwise;
    }
    state->thickness = k.thickness, state->arrowhead = k.arrowhead;
    if (type != KS_TYPE_POLYGON || !k.vertices || k.numvertices < 1) return;
    // Vertices that still round to the drawn ones keep their fractions.
    bool same = k.numvertices + 1 == state->count;
    for (int32_t i = 0; same && i < 2 * k.numvertices; i++)
        same = std::lrint(state->points[i]) == k.vertices[i];
    if (same) return;
    points->clear();
    int32_t minx = k.vertices[0], miny = k.vertices[1];
    for (int32_t i = 0; i < k.numvertices; i++)
        minx = std::min(minx, k.vertices[2 * i]), miny = std::min(miny, k.vertices[2 * i + 1]);
    int32_t maxx = minx, maxy = miny;
    for (int32_t i = 0; i <= k.numvertices; i++) { // the first vertex again closes the polygon
        const int32_t j = i % k.numvertices;
        points->push_back(k.vertices[2 * j] - minx), points->push_back(k.vertices[2 * j + 1] - miny);
        maxx = std::max(maxx, k.vertices[2 * j]), maxy = std::max(maxy, k.vertices[2 * j + 1]);
    }
    state->points = points->data(), state->count = k.numvertices + 1;
    state->width = maxx - minx + 1, state->height = maxy - miny + 1;
}

// The description a layer keeps, with its style keys applied; NULL when the block has none.
const shapelayerstateinfo *LayerShapeState(ksLayer *layer, layerstateinfo *block,
                                           shapelayerstateinfo *working, std::vector<double> *points) {
    const layerstateinfo *asset = layer->asset ? layer->asset : block;
    const shapelayerdata *keys = nullptr;
    const shapelayerstateinfo *kept = FindShapeLayerState(asset, &keys);
    if (!kept) kept = FindShapeLayerState(block, &keys);
    if (!kept) return nullptr;
    *working = *kept;
    if (keys) ApplyShapeKeys(*keys, layer->type, working, points);
    return working;
}

// The request that renders the layer's shape from its description. ERR_WRONGUSAGE for radii below 1.
int LayerShapeRequest(ksLayer *layer, layerstateinfo *block, const shapelayerstateinfo *state,
                      drawstyleinfo *style, drawtransforminfo *transform, shapedrawinfo *out) {
    const layerstateinfo *asset = layer->asset ? layer->asset : block;
    shapedrawinfo &s = *out;
    s = shapedrawinfo{};
    s.type = layer->type;
    s.x = asset->x, s.y = asset->y;
    s.width = state->width, s.height = state->height;
    std::copy(state->linedata, state->linedata + 4, s.linedata);
    std::copy(state->linedata2, state->linedata2 + 2, s.linedata2);
    if (layer->type == KS_TYPE_BOX) SetBoxRequest(&s, state->width, state->height, state->corners);
    if (layer->type == KS_TYPE_CIRCLE || layer->type == KS_TYPE_ELLIPSE || layer->type == KS_TYPE_ARC) {
        if (state->rx < 1 || state->ry < 1) return ERR_WRONGUSAGE;
        SetEllipseRequest(&s, layer->type, state->rx, state->ry, state->startangle, state->endangle,
                          state->clockwise);
    }
    s.linebased = state->linebased;
    s.points = state->points, s.count = state->count;
    s.color = state->color;
    s.style = style, s.transform = transform, s.palettemode = static_cast<int32_t>(layer->palettemode);
    s.layer = layer, s.layerstate = block;
    return 0;
}

int RenderShapeLayerImage(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, layerrenderrectinfo *rect,
                          const drawtransforminfo *transform, uint32_t flags) {
    shapelayerstateinfo working{};
    std::vector<double> points;
    const shapelayerstateinfo *state = LayerShapeState(layer, block, &working, &points);
    if (!state) return ERR_WRONGUSAGE;
    const layerstateinfo *asset = layer->asset ? layer->asset : block;
    BeginLayerRender(rect, flags);
    drawstyleinfo style = state->style;
    drawtransforminfo tf = *transform;
    const int32_t palettemode = static_cast<int32_t>(layer->palettemode);
    if (layer->type == KS_TYPE_LINE && state->count == 0)
        return RenderLine(L, layer, block, &style, asset->x, asset->y, state->linedata[0], state->linedata[1],
                          state->linedata[2], state->linedata[3], state->color, state->thickness,
                          state->arrowhead, palettemode, &tf, nullptr, SHAPERENDER_RERENDER);
    shapedrawinfo s{};
    if (int err = LayerShapeRequest(layer, block, state, &style, &tf, &s)) return err;
    return RenderShape(L, &s, SHAPERENDER_RERENDER);
}

// The border plane of a shape layer: the shape rendered again under the layer's matrix (with the
// display's scale) with a band of the border size around it (a filled shape with an edge of that
// size, an outline stroked that wide on either side); its coverage is the plane, in the border
// colour, scaled by the colour's opacity unless drawing goes to pens, and the image's own render
// gives the offset. 0, or an error code when the general border is to be made instead.
int RenderShapeLayerBorder(vmstateinfo *L, ksLayer *layer, layerstateinfo *block) {
    shapelayerstateinfo working{};
    std::vector<double> points;
    const shapelayerstateinfo *state = LayerShapeState(layer, block, &working, &points);
    const int32_t size = layer->border.size;
    if (!state || size < 1) return ERR_WRONGUSAGE;
    drawtransforminfo tf = layer->transform;
    if (const displayarrayinfo *d = CurrentDisplay())
        tf.matrix.a *= d->scalex, tf.matrix.c *= d->scalex, tf.matrix.b *= d->scaley,
            tf.matrix.d *= d->scaley;
    drawstyleinfo imagestyle = state->style, bandstyle{};
    bandstyle.formstyle = state->style.formstyle & FORMSTYLE_ANTIALIAS;
    if (state->style.fillstyle == FILLNONE) {
        bandstyle.fillstyle = FILLNONE;
        bandstyle.linewidth =
            std::max(2, GetTransformedBorderOffset(&tf.matrix, state->width, state->height, 2 * size));
    } else {
        bandstyle.fillstyle = FILLCOLOR;
        bandstyle.linewidth = 1;
        bandstyle.formstyle |= FORMSTYLE_EDGE;
        bandstyle.bordersize = size, bandstyle.bordercolor = 0xFFFFFF;
    }
    bitmapset image{}, band{};
    shapedrawinfo s{};
    int err = LayerShapeRequest(layer, block, state, &imagestyle, &tf, &s);
    if (!err) err = RenderShapeBitmaps(L, &s, SHAPERENDER_RERENDER, &image, nullptr);
    const int32_t imagex = s.bitmapx, imagey = s.bitmapy;
    DeleteBitmapSet(&image);
    if (!err) err = LayerShapeRequest(layer, block, state, &bandstyle, &tf, &s);
    if (!err) {
        s.color = 0xFFFFFF, s.keeptransparency = 1;
        err = RenderShapeBitmaps(L, &s, SHAPERENDER_RERENDER, &band, nullptr);
    }
    bitmapinfo *plane = band.alpha;
    band.alpha = nullptr;
    DeleteBitmapSet(&band);
    if (err || !plane) {
        if (plane) DeleteAlphaBitmap(plane);
        return err ? err : ERR_ALLOCALPHA;
    }
    const uint32_t c = layer->border.color;
    const uint32_t opacity = IsLayerPaletteTarget(layer) ? 255u : 255u - (c >> 24);
    if (opacity != 255) ScaleAlphaPlane(plane, plane, int32_t(plane->height), opacity);
    ApplyFilters(layer->filters, nullptr, nullptr, plane, nullptr, nullptr, int32_t(plane->width),
                 int32_t(plane->height), FILTERMODE_GEOMETRY);
    block->borderalpha = plane;
    block->bordercolor = c & 0xFFFFFFu;
    block->borderx = imagex - s.bitmapx, block->bordery = imagey - s.bitmapy;
    block->borderwidth = int32_t(plane->width), block->borderheight = int32_t(plane->height);
    return 0;
}

const layerrendererinfo kShapeRenderer = {RenderShapeLayerImage, nullptr};

constexpr int32_t kShapeTypes[] = {KS_TYPE_BOX,  KS_TYPE_CIRCLE,  KS_TYPE_ELLIPSE,
                                   KS_TYPE_LINE, KS_TYPE_POLYGON, KS_TYPE_ARC};

} // namespace

void RegisterShapeLayerRenderers(bool on) {
    if (on) InstallShapeLayerTails();
    for (int32_t type : kShapeTypes) {
        SetLayerRenderer(type, on ? &kShapeRenderer : nullptr);
        // A line's border follows its image.
        if (type != KS_TYPE_LINE) SetLayerBorderRenderer(type, on ? RenderShapeLayerBorder : nullptr);
    }
}
