// Rendering vector-path layers again from the path they keep.
#include "draw/vector/pathlayerrender.h"

#include "display/display.h"
#include "display/layers/layerfilters.h"
#include "display/layers/layers.h"
#include "draw/shapes/drawstyle.h"
#include "draw/shapes/shapelayers.h"
#include "draw/vector/pathlayers.h"
#include "draw/vector/pathrender.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// The layer's kept request (from its as-set block, else the block given), with the engine named by
// the layer style's key or else the one the path was drawn with. false for a layer without a path.
bool KeptRequest(const ksLayer *layer, const layerstateinfo *block, pathrenderinfo *rq) {
    const layerstateinfo *asset = layer->asset ? layer->asset : block;
    const char *name = nullptr;
    const vectordriverinfo *kept = nullptr;
    if (!GetPathLayerRequest(asset, rq, &name, &kept) && !GetPathLayerRequest(block, rq, &name, &kept))
        return false;
    const vectordriverinfo *named = name && name[0] ? FindVectorEngine(name) : nullptr;
    rq->engine = named ? named : kept;
    return true;
}

int RenderPathLayerImage(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, layerrenderrectinfo *rect,
                         const drawtransforminfo *transform, uint32_t flags) {
    const layerstateinfo *asset = layer->asset ? layer->asset : block;
    pathrenderinfo rq{};
    if (!KeptRequest(layer, block, &rq)) return ERR_WRONGUSAGE;
    BeginLayerRender(rect, flags);
    drawtransforminfo tf = *transform;
    return RenderPath(L, layer, block, asset->x, asset->y, &rq, static_cast<int32_t>(layer->palettemode), &tf,
                      nullptr, PATHRENDER_RERENDER, nullptr, 0);
}

const layerrendererinfo kPathRenderer = {RenderPathLayerImage, nullptr};

// The request rendered at (0, 0) under the layer's transform, scaled as the display scales, into *out.
int RenderForLayer(vmstateinfo *L, const ksLayer *layer, pathrenderinfo *rq, pathrenderoutput *out) {
    drawtransforminfo tf = layer->transform;
    if (const displayarrayinfo *d = CurrentDisplay())
        if (d->scalex > 0 && d->scaley > 0 && (d->scalex != 1 || d->scaley != 1))
            tf.matrix.a *= d->scalex, tf.matrix.c *= d->scalex, tf.matrix.b *= d->scaley,
                tf.matrix.d *= d->scaley;
    *out = pathrenderoutput{};
    out->keepcurrent = 1;
    return RenderPath(L, nullptr, nullptr, 0, 0, rq, static_cast<int32_t>(layer->palettemode), &tf, nullptr,
                      0, out, 0);
}

// The alpha plane's bytes, row by row; false when it cannot be locked.
bool ForEachAlphaRow(bitmapinfo *plane, int32_t height, const std::function<void(int32_t, uint8_t *)> &row) {
    uint8_t *pixels = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = plane ? LockPlanePixels(plane, &pixels, &bpr, 1) : 0;
    if (!lock) return false;
    for (int32_t y = 0; y < height; y++) row(y, pixels + static_cast<size_t>(y) * bpr);
    UnlockPlanePixels(lock);
    return true;
}

// The layer compositor's border of a vector-path layer: the band around the path's own outline in
// the border colour, scaled by the colour's opacity unless drawing goes to pens. 0, or an error code
// when the general border is to be made instead.
int RenderPathLayerBorder(vmstateinfo *L, ksLayer *layer, layerstateinfo *block) {
    const int32_t size = layer->border.size;
    if (size < 1) return ERR_WRONGUSAGE;
    const uint32_t c = layer->border.color;
    const uint32_t opacity = IsLayerPaletteTarget(layer) ? 255u : 255u - (c >> 24);
    int32_t x = 0, y = 0, w = 0, h = 0;
    bitmapinfo *plane = nullptr;
    if (int err = RenderVectorLayer(L, layer, block, opacity, size, &x, &y, &w, &h, &plane)) return err;
    ApplyFilters(layer->filters, nullptr, nullptr, plane, nullptr, nullptr, w, h, FILTERMODE_GEOMETRY);
    block->borderalpha = plane;
    block->bordercolor = c & 0xFFFFFFu;
    block->borderx = -x, block->bordery = -y;
    block->borderwidth = w, block->borderheight = h;
    return 0;
}

} // namespace

int RenderVectorLayer(vmstateinfo *L, ksLayer *layer, const layerstateinfo *block, uint32_t alpha,
                      int32_t bordersize, int32_t *x, int32_t *y, int32_t *width, int32_t *height,
                      bitmapinfo **plane) {
    *plane = nullptr;
    pathrenderinfo rq{};
    if (!KeptRequest(layer, block, &rq)) return ERR_WRONGUSAGE;
    rq.style.drawstyle.formstyle &= ~(FORMSTYLE_EDGE | FORMSTYLE_SHADOW);
    const bool filled = rq.style.drawstyle.fillstyle != FILLNONE;
    // The layer's own image, for the place of the band and, when filled, its coverage.
    pathrenderoutput image{}, band{};
    if (int err = RenderForLayer(L, layer, &rq, &image)) return err;
    pathrenderinfo stroke = rq;
    stroke.style.drawstyle.fillstyle = FILLNONE;
    stroke.style.drawstyle.linewidth = 2 * std::max(bordersize, 1);
    stroke.color = 0xFFFFFF;
    if (int err = RenderForLayer(L, layer, &stroke, &band)) {
        DeleteBitmapSet(&image.set);
        return err;
    }
    // A filled path's border plane covers the path too: its coverage merged into the band's.
    const int32_t ox = image.x - band.x, oy = image.y - band.y;
    bitmapinfo *fill = image.set.alpha;
    std::vector<uint8_t> coverage;
    if (filled && fill)
        ForEachAlphaRow(fill, image.height, [&](int32_t, uint8_t *row) {
            coverage.insert(coverage.end(), row, row + image.width);
        });
    ForEachAlphaRow(band.set.alpha, band.height, [&](int32_t r, uint8_t *row) {
        for (int32_t c = 0; c < band.width; c++) {
            const int32_t fx = c - ox, fy = r - oy;
            uint32_t v = row[c];
            if (!coverage.empty() && fx >= 0 && fy >= 0 && fx < image.width && fy < image.height)
                v = std::max<uint32_t>(v, coverage[static_cast<size_t>(fy) * image.width + fx]);
            if (alpha < 255) v = (v * alpha + 127) / 255;
            row[c] = static_cast<uint8_t>(v);
        }
    });
    *plane = band.set.alpha;
    band.set.alpha = nullptr;
    DeleteBitmapSet(&band.set);
    DeleteBitmapSet(&image.set);
    *x = band.x - image.x, *y = band.y - image.y;
    *width = band.width, *height = band.height;
    return 0;
}

void RegisterPathLayerRenderer(bool on) {
    InstallPathLayerTails(on);
    SetLayerRenderer(KS_TYPE_VECTORPATH, on ? &kPathRenderer : nullptr);
    SetLayerBorderRenderer(KS_TYPE_VECTORPATH, on ? RenderPathLayerBorder : nullptr);
}
