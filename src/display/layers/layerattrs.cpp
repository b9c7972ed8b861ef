// GetAttribute's rows of layers: the layer is named by its position or its name in the layer list of
// the drawing target (of the display's own background picture while a brush, mask or alpha channel
// is selected), and the rows read its three state blocks, its palette data and its source.
#include "display/layers/layerslib.h"

#include "core/args.h"
#include "core/attrquery.h"
#include "core/events/buttons.h"
#include "display/layers/layerstyle.h"
#include "display/textlayers/textlayers.h"
#include "text/textlib/textattrs.h"
#include "vm/vm_errcodes.h"

namespace {

// Returns 1, the number of values left on the stack, so a row can end with this call; failures
// leave through the same return value as ERR_ codes.
int Push(vmstateinfo *L, double value) {
    vm_PushNumber(L, value);
    return 1;
}

// The layer list GetAttribute reads: 0, or ERR_NOLAYERS.
int AttributeLayers(bgpicarrayinfo **out) {
    displayarrayinfo *d = CurrentDisplay();
    *out = nullptr;
    if (!d) return ERR_NOLAYERS;
    const bool selected = d->targetkind == KS_TYPE_BRUSH || d->targetkind == KS_TYPE_MASK ||
                          d->targetkind == KS_TYPE_ALPHACHANNEL || d->targetkind == KS_TYPE_ANIM;
    *out = selected ? d->bgpic : CurrentDrawTarget();
    // A display whose layers are switched off fails as well, even if its picture still holds a
    // list. *out may then be set, so callers must go by the return value.
    return d->layers && *out ? 0 : ERR_NOLAYERS;
}

int32_t CountAllLayers() {
    int32_t n = 0;
    // Adds up the layers of every background picture, so ATTRLAYERS gives the same number
    // whichever layer was named.
    for (bgpicarrayinfo *b = FirstBGPic(); b; b = b->next) n += CountLayers(b);
    return n;
}

bool IsTextLayer(int32_t type) { return type == KS_TYPE_TEXTOUT || type == KS_TYPE_PRINT; }

bool HasSourceObject(int32_t type) {
    switch (type) {
    case KS_TYPE_BRUSH:
    case KS_TYPE_ANIM:
    case KS_TYPE_TEXTOBJECT:
    case KS_TYPE_BRUSHPART:
    case KS_TYPE_BGPICPART:
    case KS_TYPE_VECTORPATH:
    case KS_TYPE_VIDEO: return true;
    default: return false;
    }
}

// Depth, palette and transparent pen: the layer's own palette data, else its image's.
int PushPaletteRow(vmstateinfo *L, ksLayer *layer, int32_t attribute) {
    uint32_t depth = layer->depth;
    const uint32_t *palette = layer->palette;
    int32_t key = layer->key;
    layerimageinfo image{};
    // The image is fetched only when the layer has no palette of its own. A failed fetch or an
    // image without pens is not an error: the palette stays null and the rows below give their
    // answers for a picture without pens.
    if (!palette && GetLayerImage(L, layer, layer->drawn, -1, 0, &image) == 0 && image.bitmaps.chunky)
        depth = image.depth, palette = image.bitmaps.palette, key = image.key;
    const bool pens = palette != nullptr;
    switch (attribute) {
    case ATTRDEPTH: return Push(L, pens ? depth : 32);
    case ATTRPALETTE: PushAttributePalette(L, pens ? palette : nullptr, int32_t(depth)); return 1;
    // A key of -1 converts to 0xFFFFFFFF too, so a pen image without a transparent pen reads the
    // same as an image without a palette.
    default: PushAttributeUnsigned(L, pens ? uint32_t(key) : 0xFFFFFFFFu); return 1;
    }
}

int LayerRows(vmstateinfo *L, int32_t, int32_t attribute) {
    bgpicarrayinfo *bgpic = nullptr;
    // The list is settled first because the layer argument, a position or a name, is looked up in
    // it.
    if (int err = AttributeLayers(&bgpic)) return err;
    const int32_t index = GetLayerIndexArg(L, 2, bgpic);
    ksLayer *layer = GetLayerByIndex(bgpic, index);
    if (!layer) return ERR_LAYERRANGE;
    if (attribute < 0 || attribute > kLastAttribute) return ERR_UNKNOWNATTR;
    const layerstateinfo *drawn = layer->drawn;
    // The raw rows read the transformed block when there is one and the asset block otherwise,
    // whereas the plain position and size rows read the drawn block.
    const layerstateinfo *set = layer->transformed ? layer->transformed : layer->asset;
    const bool anim = layer->type == KS_TYPE_ANIM;
    switch (attribute) {
    case ATTRWIDTH: return Push(L, drawn->width);
    case ATTRHEIGHT: return Push(L, drawn->height);
    case ATTRXPOS: return Push(L, drawn->left);
    case ATTRYPOS: return Push(L, drawn->top);
    case ATTRRAWXPOS: return Push(L, set->left);
    case ATTRRAWYPOS: return Push(L, set->top);
    case ATTRRAWWIDTH: return Push(L, set->width);
    case ATTRRAWHEIGHT: return Push(L, set->height);
    case ATTRLAYERS: return Push(L, CountAllLayers());
    case ATTRTYPE: return Push(L, layer->type);
    case ATTRVISIBLE: return Push(L, layer->hidden ? 0 : 1);
    case ATTRLAYERID:
    // Both rows give the position the argument resolved to, so a layer asked for by name answers
    // with its current place in the list.
    case ATTRZPOS: return Push(L, index);
    case ATTRNUMFRAMES:
        if (!anim) return ERR_BADLAYERTYPE;
        return Push(L, LayerAnimFrameCount(L, layer));
    case ATTRCURFRAME:
        if (!anim) return ERR_BADLAYERTYPE;
        // Frames are stored from 0 and reported from 1: a stored 3 is answered as 4.
        return Push(L, layer->asset->frame + 1);
    case ATTRTEXT: {
        // The type is tested before the text state is looked up; a layer of another type and a
        // text layer without that state both end in ERR_NOTXTLAYER.
        const textlayertail *tail = IsTextLayer(layer->type) ? FindTextLayerState(layer->asset) : nullptr;
        if (!tail) return ERR_NOTXTLAYER;
        vm_PushString(L, tail->text.c_str());
        return 1;
    }
    case ATTRFONTASCENDER:
    case ATTRFONTDESCENDER:
    case ATTRFONTNAME:
    case ATTRFONTSIZE:
    case ATTRFONTSCALABLE:
    case ATTRFONTAA:
    case ATTRFONTDEPTH:
    case ATTRFONTPALETTE:
    case ATTRFONTTRANSPARENTPEN:
    case ATTRFONTTYPE:
    case ATTRFONTENGINE:
    case ATTRFONTCHARMAP: {
        const textlayertail *tail = IsTextLayer(layer->type) ? FindTextLayerState(layer->asset) : nullptr;
        if (!tail) return ERR_NOTXTLAYER;
        return PushFontAttribute(L, attribute, tail->request.style.font);
    }
    case ATTRID:
        // Other types are refused here, so their source field is never handed out as an object id.
        if (!HasSourceObject(layer->type)) return ERR_BADLAYERTYPE;
        PushAttributeObject(L, &layer->source);
        return 1;
    case ATTRDEPTH:
    case ATTRPALETTE:
    case ATTRTRANSPARENTPEN: return PushPaletteRow(L, layer, attribute);
    case ATTRBUTTON:
        // A layer without a button is a normal case and answers nil, not an error.
        if (!layer->button) {
            vm_PushNil(L);
            return 1;
        }
        PushAttributeObject(L, &static_cast<const ksBGPicButton *>(layer->button)->id);
        return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

} // namespace

void RegisterLayerAttributeRows(bool on) {
    // Passing a null handler takes the rows out again, so the same call serves for setting up and
    // shutting down.
    RegisterAttributeHandler(KS_TYPE_LAYER, on ? LayerRows : nullptr);
}
