// Layer images and rendering states: which image a layer shows, the transformed and display-scaled
// state blocks made by re-rendering the layer through its type's renderer, and how a renderer hands
// its result back.
#include "display/layers/layerfilters.h"
#include "gfx/asyncdraw.h"
#include "gfx/clipregion.h"
#include "gfx/picture/picture.h"
#include "gfx/scalebitmap.h"
#include "gfx/transformbitmap.h"
#include "vm/vm_errcodes.h"

#include <cmath>
#include <cstring>
#include <map>

namespace {

// Renderers by layer type. Main thread only (filled by library inits).
std::map<int32_t, const layerrendererinfo *> g_renderers;

bool IsTextType(int32_t type) {
    return type == KS_TYPE_TEXTOBJECT || type == KS_TYPE_TEXTOUT || type == KS_TYPE_PRINT;
}

// Rounds toward zero, so 2.7 gives 2 and -2.7 gives -2. An infinite or NaN value gives 0.
int32_t Trunc(double v) { return std::isfinite(v) ? int32_t(std::trunc(v)) : 0; }

// A mask or a palette alone does not count as an image.
bool HasImage(const bitmapset &s) { return s.rgb || s.chunky || s.alpha; }

// A text matrix that is a rotation with scales: the text renderer draws it itself. The angle found
// is the one InitTransformMatrix turns into this matrix again.
void FindNativeRotation(drawtransforminfo *tf) {
    // Tries whole degrees and accepts one when both rows of the matrix give the same scale from
    // its cosine and its sine. For a=1.732, b=1, c=-1, d=1.732 the match is i=30 with both scales
    // 2, and rotate becomes 330. Without a match tf keeps its values.
    const matrix2dinfo &m = tf->matrix;
    if (m.b == 0 && m.c == 0) return;
    for (int i = 0; i <= 360; i++) {
        const double rad = i * M_PI / 180.0;
        const double c = std::cos(rad), s = std::sin(rad);
        // The divisions below need both values to be non-zero, so quarter turns are passed over
        // and never match.
        if (std::fabs(c) < 1e-12 || std::fabs(s) < 1e-12) continue;
        // The cosine must have the sign of both a and d, which keeps negative scales, and so
        // mirrored text, out of the match.
        if ((c > 0) != (m.a > 0) || (c > 0) != (m.d > 0)) continue;
        const double sx = m.a / c, sy = m.d / c;
        if (std::fabs(sx - m.b / s) > 0.0001 || std::fabs(sy - m.c / -s) > 0.0001) continue;
        // A pure rotation leaves tf as it is; only a rotation with real scales is marked
        // rotatedandscaled.
        if (i == 0 || (std::fabs(sx - 1) < 1e-9 && std::fabs(sy - 1) < 1e-9)) return;
        tf->scalex = sx, tf->scaley = sy;
        tf->rotate = double((360 - i) % 360);
        tf->rotatedandscaled = 1;
        return;
    }
}

} // namespace

// Raster layers (brushes, brush parts, BGPic parts, anim frames, video frames): the untransformed
// image through the layer's matrix.
int RenderRasterLayer(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, layerrenderrectinfo *rect,
                      const drawtransforminfo *tf, uint32_t flags) {
    // The source is the asset block, read without transform or filters, so each render starts from
    // the untransformed image and repeated transforms do not add up their losses.
    layerimageinfo image{};
    if (int error = GetLayerImage(L, layer, layer->asset, -1, 0, &image)) return error;
    const int32_t sx = layer->asset->partx, sy = layer->asset->party;
    const int32_t w = layer->asset->width, h = layer->asset->height;
    if (w < 1 || h < 1) return ERR_WRONGUSAGE;
    bitmapset out{};
    int32_t ow = 0, oh = 0;
    const matrix2dinfo &m = tf->matrix;
    pictureinfo *picture = image.picture;
    // TransformPicture is not given the part offset, so a layer that shows a part from further
    // inside its image takes one of the resampling branches.
    if (picture && picture->transformrasters && sx == 0 && sy == 0) {
        // A picture that renders itself at any transform (a vector brush) is rendered anew, not
        // resampled; its natural size is the unit.
        int32_t pw = 0, ph = 0;
        GetPictureSize(picture, &pw, &ph);
        // Without a natural size the layer's own size is the unit, and both factors below become
        // 1.
        if (pw < 1 || ph < 1) pw = w, ph = h;
        // These factors stretch the natural size to the layer's size before the matrix acts. A
        // picture of 100 pixels on a layer 200 wide has ux 2; with m.a 1.5 the matrix gets 3, and
        // 100 * 3 equals the 200 * 1.5 of the expected width.
        const double ux = double(w) / pw, uy = double(h) / ph;
        const double matrix[4] = {m.a * ux, m.b * uy, m.c * ux, m.d * uy};
        // The size the resampled image would have, which the layer's geometry expects.
        if (m.b == 0 && m.c == 0 && m.a > 0 && m.d > 0)
            ow = std::max(1, Trunc(w * m.a)), oh = std::max(1, Trunc(h * m.d));
        else
            GetMatrixBounds(&m, w, h, &ow, &oh, nullptr, nullptr), ow = std::max(ow, 1), oh = std::max(oh, 1);
        if (ow < 1 || oh < 1 || CheckBitmapSize(uint32_t(ow), uint32_t(oh), 4)) return ERR_MEM;
        if (int error = TransformPicture(picture, matrix, 0, 0, ow, oh, -1, nullptr, &out.rgb, &out.mask,
                                         &out.alpha, nullptr))
            return error;
    } else if (m.b == 0 && m.c == 0 && m.a > 0 && m.d > 0) {
        // Plain positive scaling. The size is cut to whole pixels but never falls below one: 33 *
        // 1.5 gives 49, and 10 * 0.05 gives 1.
        ow = std::max(1, Trunc(w * m.a)), oh = std::max(1, Trunc(h * m.d));
        if (int error = ScaleBitmapSet(image.bitmaps.rgb, image.bitmaps.mask, image.bitmaps.alpha,
                                       image.bitmaps.chunky, sx, sy, w, h, ow, oh, tf->smoothscale, &out))
            return error;
    } else {
        // Rotation, shear and mirroring end here. The transform works out the size of the result
        // itself and returns it in ow and oh.
        if (int error = TransformBitmapSet(image.bitmaps.rgb, image.bitmaps.mask, image.bitmaps.alpha,
                                           image.bitmaps.chunky, sx, sy, w, h, &m, tf->smoothscale, image.key,
                                           nullptr, &out.rgb, &out.mask, &out.alpha, &out.chunky, &ow, &oh))
            return error;
    }
    // The palette in image may belong to the layer or to another block, while out is handed over
    // to the block. It therefore needs its own copy of the 256 entries.
    if (image.bitmaps.palette && out.chunky) {
        out.palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0));
        if (!out.palette) {
            // Nothing has taken over out yet, so its bitmaps must be freed here.
            DeleteBitmapSet(&out);
            return ERR_MEM;
        }
        std::memcpy(out.palette, image.bitmaps.palette, 256 * sizeof(uint32_t));
    }
    // The anchor point stays where it is; UpdateLayerImage takes the anchored corner.
    int32_t left = 0, top = 0;
    GetTransformedBounds(block->anchoredleft, block->anchoredtop, block->sourcewidth, block->sourceheight, &m,
                         &left, &top, nullptr, nullptr, layer->anchorx, layer->anchory);
    // Adds the same truncated anchor distance that UpdateLayerImage subtracts again. With left 40,
    // a source width of 100 and an anchor of 0.5, x is 90 and the block's left edge comes out as
    // 40.
    const int32_t x = left + Trunc(block->sourcewidth * layer->anchorx);
    const int32_t y = top + Trunc(block->sourceheight * layer->anchory);
    UpdateLayerImage(L, layer, rect, x, y, ow, oh, &out, image.depth, image.key, flags);
    return 0;
}

namespace {

// Has no image callback, so GetLayerImage fails with ERR_WRONGUSAGE for such a layer when its
// block holds no content.
const layerrendererinfo kRasterRenderer = {RenderRasterLayer, nullptr};

// A registered renderer goes before the built-in raster one. Removing it gives a raster type its
// default back and leaves any other type without a renderer.
const layerrendererinfo *RendererOf(int32_t type) {
    auto it = g_renderers.find(type);
    if (it != g_renderers.end()) return it->second;
    switch (type) {
    case KS_TYPE_BRUSH:
    case KS_TYPE_BRUSHPART:
    case KS_TYPE_BGPICPART:
    case KS_TYPE_ANIM:
    case KS_TYPE_VIDEO: return &kRasterRenderer;
    default: return nullptr;
    }
}

} // namespace

// Only the pointer is kept, so the renderer record must stay valid for as long as it is
// registered.
void SetLayerRenderer(int32_t type, const layerrendererinfo *renderer) {
    if (renderer)
        g_renderers[type] = renderer;
    else
        g_renderers.erase(type);
}

const layerrendererinfo *GetLayerRenderer(int32_t type) { return RendererOf(type); }

// Holds only for the BGPic the display is showing; drawing into another BGPic is not scaled,
// whatever the display's factors are.
bool DisplayScalesLayers(const displayarrayinfo *d, const bgpicarrayinfo *bgpic) {
    return d && d->layerscale && d->scalewidth > 0 && d->scaleheight > 0 && bgpic == d->bgpic &&
           !(d->scalex == 1 && d->scaley == 1);
}

int GetLayerImage(vmstateinfo *L, ksLayer *layer, const layerstateinfo *block, int32_t frame, uint32_t flags,
                  layerimageinfo *out) {
    *out = layerimageinfo{};
    // Picks the first source that applies: the filtered set, the work set when a transformed image
    // is asked for, the block's content, and last the renderer's image callback. Sets taken from
    // the block are borrowed, so the caller must not free them.
    out->key = -1;
    if (layer->type == KS_TYPE_NOOBJECT || !block) return ERR_WRONGUSAGE;
    const bool transform = flags & LAYERIMG_TRANSFORM;
    const bool workrgb = block->work.rgb || block->work.chunky;
    bool filtered = false, own = true;
    if (flags & LAYERIMG_FILTERS) {
        // The filtered set is made on first use; without it the plain image is shown.
        auto *writable = const_cast<layerstateinfo *>(block);
        // A work set in use without a geometry filter is shown as it is, so no filtered set is
        // made for it. The const is cast away because the block caches the result.
        if (!(transform && workrgb && !layer->geometryfilter))
            ApplyLayerFilters(L, layer, writable, transform);
    }
    // The set is looked at again because making it can fail, and the choice then falls through to
    // the unfiltered sources.
    if ((flags & LAYERIMG_FILTERS) && HasImage(block->filtered) &&
        !(transform && workrgb && !layer->geometryfilter)) {
        out->bitmaps = block->filtered;
        filtered = true;
    } else if (transform && workrgb) {
        out->bitmaps = block->work;
    } else if (HasImage(block->content)) {
        out->bitmaps = block->content;
        out->picture = block->picture;
    } else {
        // The callback fills in the size, depth and key itself; own stays false so that the
        // block's values do not replace them.
        const layerrendererinfo *r = RendererOf(layer->type);
        if (!r || !r->image) return ERR_WRONGUSAGE;
        if (int error = r->image(L, layer, block, frame, out)) return error;
        own = false;
    }
    if (own) out->width = block->width, out->height = block->height;
    // A true-colour image without pens has no use for the layer's depth and key.
    if (out->bitmaps.rgb && !out->bitmaps.chunky) {
        out->depth = 0, out->key = -1;
    } else if (own) {
        out->depth = layer->depth, out->key = layer->key;
    }
    out->filtered = filtered ? 1 : 0;
    // The layer's palette takes the place of the one in the set and brings its key and depth
    // along, even after the reset above. A filtered set keeps its own palette, which colour
    // filters may have changed.
    if (!filtered && layer->palette) {
        out->bitmaps.palette = layer->palette;
        out->key = layer->key, out->depth = layer->depth;
    }
    return 0;
}

void BuildTransformMatrix(drawtransforminfo *tf, int32_t sourcewidth, int32_t sourceheight) {
    // An explicit matrix is taken as it stands; size, scales and rotation then have no effect on
    // it.
    if (tf->explicitmatrix) {
        tf->matrix = {tf->transform[0], tf->transform[1], tf->transform[2], tf->transform[3]};
        return;
    }
    InitTransformMatrix(&tf->matrix, tf->width, tf->height, sourcewidth, sourceheight, tf->scalex, tf->scaley,
                        tf->rotate);
}

int RenderLayerImage(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, layerrenderrectinfo *rect,
                     const drawtransforminfo *transform, uint32_t flags) {
    const layerrendererinfo *renderer = RendererOf(layer->type);
    if (!renderer) return ERR_WRONGUSAGE;
    if (layer->pixelfilter) flags |= LRENDER_PIXELFILTERS;
    // A renderer may be registered with an image callback only; its layers are then rendered like
    // raster layers.
    const auto render = renderer->render ? renderer->render : RenderRasterLayer;
    return render(L, layer, block, rect, transform, flags);
}

// Renders into a new block copied from the asset and frees the block it replaces only after
// success, so a failed render can put the old state back. With LSTATE_DRAWN it remakes the
// display-scaled block, else the transformed one, followed by the display-scaled one where the
// display scales its layers.
int RenderLayerState(vmstateinfo *L, ksLayer *layer, uint32_t mode) {
    displayarrayinfo *d = CurrentDisplay();
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    if (!RendererOf(layer->type)) return ERR_WRONGUSAGE;
    // A local copy takes the display factors. Scaling layer->transform itself would multiply them
    // in again at each render.
    drawtransforminfo tf = layer->transform;
    if (IsTextType(layer->type)) FindNativeRotation(&tf);
    const bool drawn = mode & LSTATE_DRAWN;
    const double fx = d ? d->scalex : 1, fy = d ? d->scaley : 1;
    if (drawn) {
        // a and c make up the horizontal result, b and d the vertical one. An identity matrix
        // under factors 2 and 1.5 becomes a=2, d=1.5.
        tf.matrix.a *= fx, tf.matrix.c *= fx;
        tf.matrix.b *= fy, tf.matrix.d *= fy;
        tf.scalex *= fx, tf.scaley *= fy;
        tf.smoothscale = d ? int32_t(d->smoothscale) : 0;
        // Unequal factors turn a rotated text into a sheared one, which an angle with two scales
        // cannot describe. The mark is dropped and the matrix alone holds the shape.
        if (std::fabs(fx - fy) > 0.01) tf.rotatedandscaled = 0;
    }
    layerstateinfo *block = CopyLayerState(layer->asset);
    if (!block) return ERR_MEM;
    // The rendered image holds just the part, so it is read from its own corner. The renderer
    // still finds the real offset in the asset.
    block->partx = block->party = 0;
    // The work set travels with the layer.
    if (layer->drawn && (layer->drawn->work.rgb || layer->drawn->work.chunky)) {
        // The buffers are moved, not copied: the old block must lose its pointers, or freeing it
        // would take away buffers the new block uses.
        block->work = layer->drawn->work;
        layer->drawn->work = bitmapset{};
    }
    layerstateinfo *const oldtransformed = layer->transformed, *const olddrawn = layer->drawn;
    // A width of -1 means no previous area. Otherwise the old place is joined to the new one in
    // UpdateLayerImage, so that a layer that moved or shrank is also redrawn where it was.
    layerrenderrectinfo rect{0, 0, -1, -1, (mode & LSTATE_NOREFRESH) ? 1u : 0u};
    auto take = [&](const layerstateinfo *b) {
        rect.x = b->left, rect.y = b->top, rect.width = b->width, rect.height = b->height;
    };
    layerstateinfo *replaced = nullptr;
    if (drawn) {
        if (!(mode & LSTATE_NOPREVIOUS))
            take(olddrawn != oldtransformed && olddrawn != layer->asset ? olddrawn : oldtransformed);
        // The drawn block may be the same object as the transformed block or the asset. Only a
        // block of its own may be freed, as the others remain in use.
        if (olddrawn != oldtransformed && olddrawn != layer->asset) replaced = olddrawn;
    } else {
        take(oldtransformed);
        if (oldtransformed != layer->asset) replaced = oldtransformed;
    }
    // Clip region.
    if (layer->asset->clipregion) {
        if (!drawn && layer->nocliptransform) {
            // The asset's region is shared here, so ownsclip is set only in the other branch,
            // where a new region is made.
            block->clipregion = layer->asset->clipregion;
        } else {
            const matrix2dinfo scale{fx, 0, 0, fy};
            block->clipregion = CreateTransformedClipRegion(layer->asset->clipregion, &tf.matrix, &tf.matrix,
                                                            1, drawn, &scale, layer->anchorx, layer->anchory);
            if (!block->clipregion) {
                FreeLayerState(L, layer->type, block);
                return ERR_MEM;
            }
            block->ownsclip = 1;
        }
    }
    if (drawn && oldtransformed) {
        // Positions come from the transformed block, the source size from the asset, each times
        // the display factor and truncated: x 101 at 1.5 becomes 151. UpdateLayerImage needs the
        // scaled source size for the anchor.
        block->x = Trunc(oldtransformed->x * fx), block->y = Trunc(oldtransformed->y * fy);
        block->anchoredleft = Trunc(oldtransformed->anchoredleft * fx);
        block->anchoredtop = Trunc(oldtransformed->anchoredtop * fy);
        block->sourcewidth = Trunc(layer->asset->sourcewidth * fx);
        block->sourceheight = Trunc(layer->asset->sourceheight * fy);
        // UpdateLayerImage does not place a line in a drawn render, so its corner has to be set
        // before.
        if (layer->type == KS_TYPE_LINE)
            block->left = Trunc(oldtransformed->left * fx), block->top = Trunc(oldtransformed->top * fy);
    }
    bool rebuilddrawn = false;
    if (!drawn) {
        // The second render below does the refresh, so this one must not queue an area in unscaled
        // coordinates.
        if (DisplayScalesLayers(d, bgpic)) rebuilddrawn = true, rect.norefresh = 1;
        layer->transformed = block;
    }
    // UpdateLayerImage writes to layer->drawn, so the new block has to stand there while the
    // renderer runs, also when the transformed block is being made.
    layer->drawn = block;
    uint32_t flags = LRENDER_INTOLAYER | (drawn ? uint32_t(LRENDER_DRAWN) : 0u);
    if (mode & LSTATE_PIXELFILTERS) flags |= LRENDER_PIXELFILTERS;
    const int error = RenderLayerImage(L, layer, block, &rect, &tf, flags);
    if (error) {
        // Both pointers go back before the new block is freed, so the layer never refers to a
        // freed block.
        layer->transformed = oldtransformed, layer->drawn = olddrawn;
        // Give the work set back.
        if (block->work.rgb || block->work.chunky) olddrawn->work = block->work, block->work = bitmapset{};
        FreeLayerState(L, layer->type, block);
        return error;
    }
    if (rebuilddrawn) {
        // The inner call takes layer->drawn as the block to replace. A drawn block of its own is
        // put back for that; a shared one gives way to the new block, since the old transformed
        // block is freed below. If the inner call fails, the new transformed block stays and the
        // error is returned.
        layer->drawn = olddrawn == oldtransformed || olddrawn == layer->asset ? block : olddrawn;
        const int e =
            RenderLayerState(L, layer, LSTATE_DRAWN | (mode & (LSTATE_NOREFRESH | LSTATE_PIXELFILTERS)));
        // A failed drawn render keeps the drawn block it had.
        if (replaced && replaced != layer->asset) FreeLayerState(L, layer->type, replaced);
        return e;
    }
    if (replaced && replaced != layer->asset) FreeLayerState(L, layer->type, replaced);
    return 0;
}

int RerenderLayer(vmstateinfo *L, ksLayer *layer) {
    return RenderLayerState(L, layer, LSTATE_DRAWN | LSTATE_NOREFRESH);
}

int RerenderAllLayers(vmstateinfo *L, displayarrayinfo *display, bgpicarrayinfo *bgpic) {
    displayarrayinfo *saveddisplay = CurrentDisplay();
    bgpicarrayinfo *savedtarget = CurrentDrawTarget();
    // RenderLayerState takes its factors and target from the current display and draw target, so
    // both are switched for the loop and restored even after an error. The first error ends the
    // loop, and the layers after it keep their old blocks.
    SetCurrentDisplay(display);
    SetCurrentDrawTarget(bgpic);
    int error = 0;
    for (ksos_Node *n = bgpic->layers.head; IsLayerNode(n) && !error; n = n->succ)
        error = RenderLayerState(L, LayerOfNode(n), LSTATE_DRAWN | LSTATE_NOREFRESH);
    SetCurrentDisplay(saveddisplay);
    SetCurrentDrawTarget(savedtarget);
    return error;
}

void UpdateLayerImage(vmstateinfo *L, ksLayer *layer, layerrenderrectinfo *rect, int32_t x, int32_t y,
                      int32_t width, int32_t height, const bitmapset *bitmaps, uint32_t depth, int32_t key,
                      uint32_t flags) {
    // The result goes to layer->drawn, which must be the block being rendered. x and y are the
    // anchor point, except for a line, where they are its left top corner.
    layerstateinfo *block = layer->drawn;
    layer->depth = depth, layer->key = key;
    block->width = width, block->height = height;
    if (layer->type == KS_TYPE_LINE) {
        if (!(flags & LRENDER_DRAWN)) block->left = x, block->top = y;
    } else {
        block->left = x - Trunc(block->sourcewidth * layer->anchorx);
        block->top = y - Trunc(block->sourceheight * layer->anchory);
    }
    if (bitmaps && (bitmaps->rgb || bitmaps->alpha || bitmaps->chunky)) {
        // The block takes over the bitmaps, and the caller must not free them afterwards. An empty
        // set leaves the content as it was and changes only the geometry.
        DeleteBitmapSet(&block->content);
        block->content = *bitmaps;
    }
    ksrect area{block->left, block->top, width, height};
    if (rect) {
        // The new area is written back into the caller's rect, and the union below then adds
        // nothing.
        if (rect->width == -1)
            rect->x = block->left, rect->y = block->top, rect->width = width, rect->height = height;
        const ksrect previous{rect->x, rect->y, rect->width, rect->height};
        UnionRect(&area, previous);
    }
    if (IsAsyncDrawTarget(layer)) {
        // Async draws on this layer are notified instead, and the work and filtered sets are left
        // alone here.
        NotifyAsyncDraws(1, layer);
    } else if (block->work.rgb || block->work.chunky || block->work.alpha) {
        // The work buffers follow the image's size.
        const bool rgb = block->work.rgb, chunky = block->work.chunky, mask = block->work.mask,
                   alpha = block->work.alpha;
        DeleteBitmapSet(&block->work);
        // The colour buffer comes first because the mask is created from it.
        if (rgb) block->work.rgb = CreateRGBBitmap(uint32_t(width), uint32_t(height), 1, nullptr);
        if (chunky) block->work.chunky = CreateChunkyBitmap(uint32_t(width), uint32_t(height), 1);
        if (mask)
            block->work.mask =
                CreateMaskBitmap(block->work.rgb, uint32_t(width), uint32_t(height), 1, nullptr, 0);
        if (alpha) block->work.alpha = CreateAlphaBitmap(uint32_t(width), uint32_t(height), 1, nullptr, 0);
        // The filtered set was made from the old image. GetLayerImage makes it again when it is
        // next asked for filters.
        DeleteBitmapSet(&block->filtered);
    } else {
        DeleteBitmapSet(&block->filtered);
    }
    // The state is complete by now; only the redraw is left out for a hidden or deferred layer or
    // when the caller refreshes later.
    if (layer->hidden || layer->deferred || (rect && rect->norefresh)) return;
    QueueLayerArea(L, area, nullptr);
}

void DropDrawnStates(vmstateinfo *L, bgpicarrayinfo *bgpic) {
    for (ksos_Node *n = bgpic->layers.head; IsLayerNode(n); n = n->succ) {
        ksLayer *layer = LayerOfNode(n);
        layerstateinfo *drawn = layer->drawn;
        // Only a drawn block of its own is dropped. Layers that share it with the transformed
        // block or the asset stay as they are.
        if (!drawn || drawn == layer->transformed || drawn == layer->asset) continue;
        // Which work buffers it held: they are made anew, empty, at the transformed image's size.
        const bitmapset work = drawn->work;
        // The pointers saved in work are dead after this call and serve only as flags for what to
        // create.
        FreeLayerState(L, layer->type, drawn);
        layer->drawn = layer->transformed;
        if (IsAsyncDrawTarget(layer)) {
            NotifyAsyncDraws(1, layer);
            continue;
        }
        layerstateinfo *b = layer->drawn;
        // Keeps the buffers at one pixel at least when the block has an empty size.
        const auto bw = uint32_t(std::max(1, b->width)), bh = uint32_t(std::max(1, b->height));
        if (work.chunky) {
            b->work.chunky = CreateChunkyBitmap(bw, bh, 1);
            b->work.palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 1));
        } else if (work.rgb) {
            b->work.rgb = CreateRGBBitmap(bw, bh, 1, nullptr);
        }
        if (work.alpha) b->work.alpha = CreateAlphaBitmap(bw, bh, 1, nullptr, 0);
        if (work.mask) b->work.mask = CreateMaskBitmap(b->work.rgb, bw, bh, 1, nullptr, 0);
    }
}

int UpdateLayerScaling(vmstateinfo *L, ksLayer *layer, int contentchanged) {
    const displayarrayinfo *d = CurrentDisplay();
    const bool unscaled = !d || !d->layerscale || (d->scalex == 1 && d->scaley == 1);
    // A transform or an active display scale needs new blocks. Otherwise it is enough to drop the
    // cached planes, which are made again on use.
    if (!IsIdentityMatrix(layer->transform.matrix) || !unscaled) return RenderLayerState(L, layer, 0);
    // Blocks can be shared between the three states, so each is visited once. The shadow is kept
    // unless the content changed.
    ForEachDistinctBlock(layer, [&](layerstateinfo *b) {
        if (contentchanged) FreeLayerShadowImage(b);
        FreeLayerBorderImage(b);
        FreeLayerFilteredImage(b);
    });
    RedrawLayer(L, layer, 0);
    return 0;
}

// Builds the layer again at the same index with a new frame and puts the new layer into *layerio
// on success; on an error *layerio keeps its value. The frame belongs to this function from the
// call on, so the early exits delete it.
int RecreateLayerInPlace(vmstateinfo *L, displayarrayinfo *display, ksLayer **layerio, bitmapinfo *frame) {
    ksLayer *layer = *layerio;
    bgpicarrayinfo *bgpic = FindBGPicOfLayer(layer);
    if (!bgpic || !display) {
        DeleteRGBBitmap(frame);
        return ERR_WRONGUSAGE;
    }
    // Drawing goes to the display that shows the layer for the time of the rebuild.
    displayarrayinfo *saveddisplay = CurrentDisplay();
    bgpicarrayinfo *savedtarget = CurrentDrawTarget();
    const uint32_t savedlayers = display->layers, savedkind = display->targetkind;
    SetCurrentDisplay(display);
    SetCurrentDrawTarget(bgpic);
    display->layers = 1, display->targetkind = KS_TYPE_DISPLAY;
    // The new layer replaces the old one, so everything needed after CreateLayerItem is read from
    // this copy. The name is only a pointer in it and gets a string of its own.
    const ksLayer saved = *layer;
    char *name = nullptr;
    int error = 0;
    if (saved.name) {
        const size_t length = std::strlen(saved.name);
        name = static_cast<char *>(ksos_AllocMem(length + 1, 0));
        if (name)
            std::memcpy(name, saved.name, length + 1);
        else
            error = ERR_MEM;
    }
    layerstateinfo *block = error ? nullptr : CopyLayerState(layer->asset);
    if (!error && !block) error = ERR_MEM;
    ksLayer *fresh = nullptr;
    if (error) {
        DeleteRGBBitmap(frame);
    } else {
        drawtransforminfo tf = layer->transform;
        tf.anchorx = layer->anchorx, tf.anchory = layer->anchory;
        newlayerinfo r{};
        r.type = layer->type;
        r.source = &saved.source;
        // Position and size are those of the untransformed asset, as the transform is passed along
        // and applied anew. Taking them from the transformed block would apply it twice.
        r.x = layer->asset->x, r.y = layer->asset->y;
        r.imagex = layer->asset->anchoredleft, r.imagey = layer->asset->anchoredtop;
        r.width = layer->asset->sourcewidth, r.height = layer->asset->sourceheight;
        r.transform = &tf;
        r.bitmaps.rgb = frame;
        r.block = block;
        r.insertpos = GetLayerIndex(layer);
        r.flags = LAYERF_REPLACE | LAYERF_KEEPPOSITIONS | LAYERF_KEEPFILTERS | LAYERF_QUIET |
                  (saved.hidden ? uint32_t(LAYERF_HIDDEN) : 0u);
        r.key = -1;
        error = CreateLayerItem(L, &r, &fresh);
    }
    if (!error && fresh) {
        // These settings are not part of the creation record and are carried over by hand. A new
        // layer field that should survive the rebuild has to be added here.
        fresh->hidden = saved.hidden;
        fresh->transparency = saved.transparency;
        fresh->shadow = saved.shadow, fresh->shadowfade = saved.shadowfade;
        fresh->border = saved.border, fresh->borderfade = saved.borderfade;
        fresh->palettemode = saved.palettemode, fresh->drawpen = saved.drawpen;
        fresh->dithermode = saved.dithermode;
        fresh->geometryfilter = saved.geometryfilter, fresh->pixelfilter = saved.pixelfilter;
        std::memcpy(fresh->filters, saved.filters, sizeof fresh->filters);
        // The new layer owns the string now; clearing the pointer keeps the free below from
        // releasing it.
        fresh->name = name, name = nullptr;
        *layerio = fresh;
        bool transition = false;
        for (ksos_Node *n = bgpic->layers.head; IsLayerNode(n); n = n->succ)
            transition |= LayerOfNode(n)->transitionbusy != 0;
        // Redraws only when the BGPic is on show and none of its layers is in a transition. It has
        // to happen before the display and target are restored.
        if (bgpic == display->bgpic && !transition) RedrawLayer(L, fresh, 1);
    }
    ksos_FreeMem(name);
    display->layers = savedlayers, display->targetkind = savedkind;
    SetCurrentDisplay(saveddisplay);
    SetCurrentDrawTarget(savedtarget);
    return error;
}
