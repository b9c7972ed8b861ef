// A layer made into something a script can draw into: text, shape, line and path layers become
// brush layers showing a new brush of their image, and a brush layer gets a brush of its own.
#include "display/layers/layers.h"
#include "gfx/asyncdraw.h"
#include "gfx/fills.h"
#include "gfx/pens.h"
#include "vm/vm_errcodes.h"

namespace {

// The brush library's side. Main thread only (set by its init).
const layerbrushlinks *g_brushLinks = nullptr;

bool IsDrawnType(int32_t type) {
    switch (type) {
    case KS_TYPE_TEXTOBJECT:
    case KS_TYPE_TEXTOUT:
    case KS_TYPE_PRINT:
    case KS_TYPE_BOX:
    case KS_TYPE_CIRCLE:
    case KS_TYPE_ELLIPSE:
    case KS_TYPE_LINE:
    case KS_TYPE_POLYGON:
    case KS_TYPE_ARC:
    case KS_TYPE_VECTORPATH: return true;
    default: return false;
    }
}

// The untransformed image of the layer, taken out of a block (rendered once when the as-set block
// has none). The caller owns *out.
int TakeUntransformedImage(vmstateinfo *L, ksLayer *layer, bitmapset *out, int32_t *width, int32_t *height) {
    layerstateinfo *asset = layer->asset;
    if (asset->content.rgb || asset->content.chunky || asset->content.alpha) {
        *out = asset->content, asset->content = bitmapset{};
        *width = asset->width, *height = asset->height;
        return 0;
    }
    const layerrendererinfo *renderer = GetLayerRenderer(layer->type);
    if (!renderer || !renderer->render) return ERR_WRONGUSAGE;
    layerstateinfo *block = CopyLayerState(asset);
    if (!block) return ERR_MEM;
    drawtransforminfo identity = layer->transform;
    InitIdentityMatrix(&identity.matrix);
    identity.scalex = identity.scaley = 1, identity.rotate = 0, identity.rotatedandscaled = 0;
    layerrenderrectinfo rect{0, 0, -1, -1, 1};
    layerstateinfo *drawn = layer->drawn;
    layer->drawn = block;
    const int error = RenderLayerImage(L, layer, block, &rect, &identity, LRENDER_INTOLAYER);
    layer->drawn = drawn;
    if (!error) *out = block->content, block->content = bitmapset{};
    *width = block->width, *height = block->height;
    FreeLayerState(L, layer->type, block);
    return error;
}

// Pens become RGB with a mask or alpha for the key; an alpha plane alone gets RGB of its colour.
int MakeRGB(const ksLayer *layer, bitmapset *image, int32_t width, int32_t height) {
    if (image->chunky && !image->rgb) {
        bitmapset rgb{};
        const uint32_t key = layer->key < 0 ? kNoPen : uint32_t(layer->key);
        if (!image->palette ||
            ConvertChunkyToRGBBitmapSet(image->chunky, 0, 0, uint32_t(width), uint32_t(height), key, 0,
                                        image->palette, &rgb.rgb, &rgb.mask, &rgb.alpha))
            return ERR_BITMAP;
        DeleteBitmapSet(image);
        *image = rgb;
    } else if (image->alpha && !image->rgb) {
        image->rgb = CreateRGBBitmap(uint32_t(width), uint32_t(height), 0, nullptr);
        if (!image->rgb) return ERR_BITMAP;
        FillRGBRect(image->rgb, 0, 0, width, height, 0xFF000000u | uint32_t(layer->key));
    }
    return 0;
}

// A BGPic-part layer drawn into: its own image when the as-set block has one, else a BGPic of its
// own (a copy unless the one shown is kept only for layers and no other layer shows it) reduced to
// its master set.
int OwnLayerBGPic(vmstateinfo *L, ksLayer *layer, layerimageinfo *out) {
    layerstateinfo *asset = layer->asset;
    if (asset->content.rgb || asset->content.chunky) {
        out->bitmaps = asset->content;
        out->width = asset->width, out->height = asset->height;
        out->depth = layer->depth, out->key = layer->key;
        return 0;
    }
    bgpicarrayinfo *bgpic = nullptr;
    if (int error = FindBGPic(L, layer->source, &bgpic, FINDBGPIC_PENDING)) return error;
    if (!bgpic->shown.freepending ||
        FindLayerUsingObject(KS_TYPE_BGPICPART, &layer->source, layer, nullptr, nullptr)) {
        ksidinfo id{0, nullptr};
        id.handle = &id; // an automatic handle: the copy's address
        bgpicarrayinfo *copy = nullptr;
        if (int error = CopyBGPicObject(L, bgpic, &id, &copy)) return error;
        layer->source = copy->header.id;
        bgpic = copy;
    }
    bgpic->shown.freepending = 1;
    bgpic->scalable = 0;
    if (bgpic->picture) ReleasePicture(bgpic->picture);
    bgpic->picture = nullptr;
    FreeBGPicRasters(bgpic);
    bgpic->base = bgpic->master, bgpic->bitmaps = bgpic->master;
    bgpic->width = bgpic->shownwidth = bgpic->masterwidth;
    bgpic->height = bgpic->shownheight = bgpic->masterheight;
    out->bitmaps = bgpic->master;
    out->width = bgpic->masterwidth, out->height = bgpic->masterheight;
    out->depth = bgpic->depth;
    out->key =
        bgpic->master.chunky && bgpic->transparentpen != KS_NOPEN ? int32_t(bgpic->transparentpen) : -1;
    return 0;
}

} // namespace

void SetLayerBrushLinks(const layerbrushlinks *links) { g_brushLinks = links; }

int RebuildLayerFromSource(vmstateinfo *L, ksLayer *layer, int32_t frame, layerimageinfo *out) {
    *out = layerimageinfo{};
    if (IsAsyncDrawTarget(layer)) return ERR_RENDERADLAYER;
    if (layer->type == KS_TYPE_VIDEO) return ERR_VIDEOLAYER;
    if (layer->type == KS_TYPE_BGPICPART) return OwnLayerBGPic(L, layer, out);
    if (!g_brushLinks) return ERR_WRONGUSAGE;
    if (IsDrawnType(layer->type)) {
        bitmapset image{};
        int32_t width = 0, height = 0;
        if (int error = TakeUntransformedImage(L, layer, &image, &width, &height)) return error;
        if (int error = MakeRGB(layer, &image, width, height)) {
            DeleteBitmapSet(&image);
            return error;
        }
        layerstateinfo *block = CopyLayerState(layer->asset);
        if (!block) {
            DeleteBitmapSet(&image);
            return ERR_MEM;
        }
        if (block->tail) block->tailops->free(block->tail);
        block->tail = nullptr, block->tailops = nullptr;
        block->partx = block->party = 0;
        ksidinfo id{};
        if (int error = g_brushLinks->makebrush(L, &image, width, height, &id)) {
            FreeLayerState(L, KS_TYPE_BRUSH, block);
            return error;
        }
        ForEachDistinctBlock(layer, [&](layerstateinfo *b) { FreeLayerState(L, layer->type, b); });
        layer->asset = layer->transformed = layer->drawn = block;
        block->width = block->sourcewidth = width, block->height = block->sourceheight = height;
        layer->type = KS_TYPE_BRUSH;
        layer->source = id;
        layer->key = -1, layer->depth = 0;
    }
    if (layer->type != KS_TYPE_BRUSH && layer->type != KS_TYPE_BRUSHPART) return ERR_WRONGUSAGE;
    (void)frame;
    return g_brushLinks->ownbrush(L, layer, out);
}
