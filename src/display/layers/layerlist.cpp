// Layer records and the layer list: creation, deletion, look-ups, Undo, freeing every layer of a
// BGPic and switching layers on for a display.
#include "core/errors/errors.h"
#include "core/events/buttons.h"
#include "core/shownobjects.h"
#include "core/textcase.h"
#include "display/layers/layerfilters.h"
#include "display/layers/layerstyle.h"
#include "gfx/asyncdraw.h"
#include "gfx/clipregion.h"
#include "gfx/drawmodes.h"
#include "vm/vm_errcodes.h"

#include <cmath>
#include <cstring>

namespace {

// Rebuilds both marks from the enabled filters, one for those that change geometry and one for the
// rest. The pixel mark decides whether a render gets LSTATE_PIXELFILTERS, so this must run again
// after the filter table changes.
void ComputeFilterMarks(ksLayer *layer) {
    layer->geometryfilter = layer->pixelfilter = 0;
    for (int i = 0; i < kFilterCount; i++) {
        if (!layer->filters[i].enabled) continue;
        if (IsGeometryFilter(i))
            layer->geometryfilter = 1;
        else
            layer->pixelfilter = 1;
    }
}

// Tells CreateLayerItem whether a layer needs a redraw even when it was simply appended on top.
bool HasEffects(const ksLayer *layer) {
    if (layer->transparency || layer->shadow.enabled || layer->border.enabled) return true;
    for (const filterinfo &f : layer->filters)
        if (f.enabled) return true;
    return false;
}

// Rounds toward zero, so 2.7 gives 2 and -2.7 gives -2. Infinite values and NaN become 0, because
// converting them to an integer is undefined.
int32_t Trunc(double v) { return std::isfinite(v) ? int32_t(std::trunc(v)) : 0; }

// Doesn't touch the list: the node must be unlinked already, or never have been linked.
void FreeLayerRecord(vmstateinfo *L, ksLayer *layer) {
    FreeLayerResources(L, layer);
    ksos_FreeMem(layer);
    // A clip region the script freed while this layer showed it may go now.
    PurgeFreedClipRegions(L);
}

// Step 9 of creation: where the node goes; true when an explicit position placed it.
bool InsertNode(bgpicarrayinfo *bgpic, ksLayer *layer, int32_t position) {
    ksos_List *list = &bgpic->layers;
    // Both values mean on top, which is the tail of the list, and don't count as a chosen place;
    // CreateLayerItem then sees no need to redraw for the position.
    if (position == -1 || position == 0) {
        ksos_AddListTail(list, &layer->node);
        return false;
    }
    // The bottom place has no layer before it to insert after, so it is handled apart.
    if (position == 1) {
        ksos_AddListHead(list, &layer->node);
        return true;
    }
    // Position 3 goes behind layer 2. In a list of two layers that is still an explicit position,
    // as its predecessor exists.
    ksLayer *after = GetLayerByIndex(bgpic, position - 1);
    if (!after) {
        ksos_AddListTail(list, &layer->node);
        return position == CountLayers(bgpic); // n = count + 1 counts as explicit
    }
    ksos_InsertNode(list, &layer->node, &after->node);
    return true;
}

// Used in both directions: to hand a replaced layer's buttons to its successor, and to give them
// back when the replacement fails.
void RepointButtons(bgpicarrayinfo *bgpic, ksLayer *from, ksLayer *to) {
    for (auto *b = static_cast<ksBGPicButton *>(bgpic->buttons); b; b = b->next)
        if (b->layer == from) b->layer = to;
}

} // namespace

// Maps a layer type to the kind of object that may be waiting for its last layer to go before it
// can be purged. 0 means there is nothing to purge, and DeleteLayer skips the step.
uint32_t LayerPurgeBit(int32_t type) {
    switch (type) {
    case KS_TYPE_BRUSH:
    case KS_TYPE_BRUSHPART: return SHOWN_BRUSH;
    case KS_TYPE_ANIM: return SHOWN_ANIM;
    case KS_TYPE_TEXTOBJECT: return SHOWN_TEXTOBJECT;
    case KS_TYPE_BGPICPART: return SHOWN_BGPIC;
    case KS_TYPE_VIDEO: return SHOWN_VIDEO;
    default: return 0;
    }
}

// Gives a new block that the caller owns, or nullptr when memory runs out. With no source the
// block is simply empty, which is how new layers start.
layerstateinfo *CopyLayerState(const layerstateinfo *from) {
    auto *block = static_cast<layerstateinfo *>(ksos_AllocMem(sizeof(layerstateinfo), 0));
    if (!block) return nullptr;
    // Zeroing leaves every pointer null, so a block that is only partly filled can be handed to
    // FreeLayerState.
    std::memset(block, 0, sizeof *block);
    if (!from) return block;
    // Geometry and the type's tail; no bitmaps, palettes, picture or clip region.
    block->x = from->x, block->y = from->y;
    block->sourcewidth = from->sourcewidth, block->sourceheight = from->sourceheight;
    block->left = from->left, block->top = from->top;
    block->anchoredleft = from->anchoredleft, block->anchoredtop = from->anchoredtop;
    block->width = from->width, block->height = from->height;
    block->partx = from->partx, block->party = from->party, block->frame = from->frame;
    block->x1 = from->x1, block->y1 = from->y1, block->x2 = from->x2, block->y2 = from->y2;
    if (from->tail && from->tailops) {
        // Only the tail's own operations know its layout. They are stored once the copy has
        // succeeded; until then the block holds nothing else that needs freeing.
        block->tail = from->tailops->copy(from->tail);
        if (!block->tail) {
            ksos_FreeMem(block);
            return nullptr;
        }
        block->tailops = from->tailops;
    }
    return block;
}

// Empties a block but keeps its geometry, its tail and the block itself. The pointers are nulled
// so that the block can be filled again or freed later.
void FreeLayerStateImages(layerstateinfo *block) {
    DeleteBitmapSet(&block->content);
    DeleteBitmapSet(&block->work);
    DeleteBitmapSet(&block->filtered);
    if (block->picture) ReleasePicture(block->picture);
    block->picture = nullptr;
    DeleteAlphaBitmap(block->borderalpha);
    DeleteChunkyBitmap(block->borderpens);
    DeleteAlphaBitmap(block->shadowalpha);
    DeleteChunkyBitmap(block->shadowpens);
    ksos_FreeMem(block->borderpalette);
    block->borderalpha = block->borderpens = block->shadowalpha = block->shadowpens = nullptr;
    block->borderpalette = nullptr;
    // Only a transformed region made for this block is freed. A shared one, such as the BGPic's
    // current region, is merely forgotten.
    if (block->ownsclip && block->clipregion) FreeTransformedClipRegion(block->clipregion);
    block->clipregion = nullptr, block->ownsclip = 0;
}

// Accepts null. The tail is freed through its own operations, and before the block, since the
// block holds the pointers to both.
void FreeLayerState(vmstateinfo *, int32_t, layerstateinfo *block) {
    if (!block) return;
    FreeLayerStateImages(block);
    if (block->tail && block->tailops) block->tailops->free(block->tail);
    ksos_FreeMem(block);
}

void FreeLayerResources(vmstateinfo *L, ksLayer *layer) {
    // The three state pointers may name one, two or three blocks. An untransformed, unscaled layer
    // has a single block for all of them, which must be freed just once.
    ForEachDistinctBlock(layer, [&](layerstateinfo *b) { FreeLayerState(L, layer->type, b); });
    layer->asset = layer->transformed = layer->drawn = nullptr;
    ksos_FreeMem(layer->name);
    ksos_FreeMem(layer->palette);
    layer->name = nullptr, layer->palette = nullptr;
    if (layer->data && L) FreeObjectDataList(L, layer->data);
    layer->data = nullptr;
}

namespace {
// The video player's stop for the VIDEO layers DeleteLayer takes away (NULL: none). Main thread only.
void (*g_videoStop)(vmstateinfo *L, ksLayer *layer) = nullptr;
} // namespace

// Passing null removes the stop. It is called from DeleteLayer, for VIDEO layers whose caller asks
// for it.
void SetDeletedVideoStop(void (*stop)(vmstateinfo *L, ksLayer *layer)) { g_videoStop = stop; }

// Builds a layer record from r, links it into the current target's list and renders the states it
// needs. The block and bitmaps in r belong to this routine from the call on, even when it fails,
// so the caller must not free them. With LAYERF_REPLACE the new layer takes the place of the one
// at the insert position.
int CreateLayerItem(vmstateinfo *L, const newlayerinfo *r, ksLayer **out) {
    if (out) *out = nullptr;
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    displayarrayinfo *d = CurrentDisplay();
    layerstateinfo *block = r->block ? r->block : CopyLayerState(nullptr);
    bitmapset bitmaps = r->bitmaps;
    auto *layer = static_cast<ksLayer *>(ksos_AllocMem(sizeof(ksLayer), 0));
    // The allocations are checked together, so whichever of them succeeded is released here. A
    // missing target is reported ahead of missing memory.
    if (!layer || !block || !bgpic) {
        ksos_FreeMem(layer);
        if (block) FreeLayerState(L, r->type, block);
        DeleteBitmapSet(&bitmaps);
        return bgpic ? ERR_MEM : ERR_NOLAYERS;
    }
    std::memset(layer, 0, sizeof *layer);
    layer->depth = r->depth, layer->key = r->key;
    // From here the images belong to the block and the block to the layer, so freeing the record
    // frees everything taken over from r.
    block->content = bitmaps;
    block->x = r->x, block->y = r->y;
    block->anchoredleft = r->x, block->anchoredtop = r->y;
    block->left = r->imagex, block->top = r->imagey;
    block->sourcewidth = block->width = r->width;
    block->sourceheight = block->height = r->height;
    layer->asset = layer->transformed = layer->drawn = block;
    layer->type = r->type;
    // Valid only until the node is linked; after that unlink() has to be used, or the list would
    // keep a freed node.
    auto fail = [&](int error) {
        FreeLayerRecord(L, layer);
        return error;
    };

    // Attributes.
    uint32_t flags = r->flags;
    int32_t position = r->insertpos;
    drawattrinfo defaults;
    const drawattrinfo *attrs = r->attrs;
    if (!attrs) {
        // All zero means no effects, no name, visible, and no position of its own, so the one in r
        // stands.
        std::memset(&defaults, 0, sizeof defaults);
        attrs = &defaults;
    }
    layer->transparency = uint32_t(attrs->transparency);
    layer->globaltransparency = uint32_t(attrs->globaltransparency);
    layer->shadow = attrs->shadow;
    layer->border = attrs->border;
    std::memcpy(layer->filters, attrs->filters, sizeof layer->filters);
    // Has to come before any render, since the pixel mark selects the render mode.
    ComputeFilterMarks(layer);
    // A name given directly in r wins over the one among the attributes; an empty name leaves the
    // layer unnamed.
    const char *name = r->name ? r->name : attrs->name;
    if (name && *name) {
        const size_t length = std::strlen(name);
        if (length > KS_MAXLAYERNAME) return fail(ERR_NAMETOOLONG);
        if (FindLayerIndexByName(bgpic, name) > 0) return fail(ERR_NAMEUSED);
        layer->name = static_cast<char *>(ksos_AllocMem(length + 1, 0));
        if (!layer->name) return fail(ERR_MEM);
        std::memcpy(layer->name, name, length + 1);
    }
    // The attributes can hide a layer but can't show one that the flags hide.
    if (attrs->hidden) flags |= LAYERF_HIDDEN;
    // A position among the attributes overrides the one in r. With three layers, 10 becomes 4,
    // which InsertNode treats as explicit. On an empty list the value isn't clamped, and
    // InsertNode appends the layer.
    if (attrs->insertpos > 0) {
        position = attrs->insertpos;
        const int32_t count = CountLayers(bgpic);
        if (count > 0 && position > count + 1) position = count + 1;
    }
    layer->hidden = (flags & LAYERF_HIDDEN) ? 1 : 0;
    // Set for a visible layer made while the selected target is the very BGPic that the display
    // shows.
    layer->deferred = !layer->hidden && d && d->targetkind == KS_TYPE_BGPIC && bgpic == d->bgpic;

    const drawmodesinfo &modes = DrawModes();
    layer->palettemode = uint32_t(modes.palettemode);
    // Pen mode needs a palette in the BGPic to refer to; without one the layer is remapped
    // instead.
    if (modes.palettemode == PALETTEMODE_PEN && !bgpic->master.palette)
        layer->palettemode = PALETTEMODE_REMAP;
    layer->drawpen = uint32_t(modes.pen);
    layer->dithermode = uint32_t(modes.dithermode);

    // The target's current region is shared, not copied. A replacing layer gets the old layer's
    // region further down.
    if (!(flags & LAYERF_REPLACE)) block->clipregion = static_cast<clipregionarrayinfo *>(bgpic->clipregion);
    bgpic->needsrefresh = 1;

    if (r->transform) {
        layer->transform = *r->transform;
        layer->anchorx = r->transform->anchorx, layer->anchory = r->transform->anchory;
        if (r->type != KS_TYPE_LINE) {
            // The anchor is a fraction of the size: with x 200, width 101 and anchor 0.5, 50.5 is
            // cut to 50 and the left edge becomes 150. The image edge moves by the same amount, so
            // an image that started at 190 now starts at 140.
            block->anchoredleft = r->x - Trunc(r->width * layer->anchorx);
            block->anchoredtop = r->y - Trunc(r->height * layer->anchory);
            block->left = r->imagex - r->x + block->anchoredleft;
            block->top = r->imagey - r->y + block->anchoredtop;
        }
    } else {
        layer->transform = drawtransforminfo{};
        // A zeroed transform would scale everything to nothing. The identity matrix also makes the
        // render step below skip this layer.
        InitIdentityMatrix(&layer->transform.matrix);
        layer->transform.scalex = layer->transform.scaley = 1;
    }
    // Both fields start with the same id; FindUndoLayer searches by the given one.
    if (r->source) layer->source = layer->given = *r->source;

    // The node is in the list from here on, so later failures must leave through unlink().
    const bool explicitly = InsertNode(bgpic, layer, position);
    ksLayer *old = nullptr;
    if (flags & LAYERF_REPLACE) {
        // The new layer was inserted at the old one's position and pushed it up by one: replacing
        // layer 3 puts the new one at 3 and the old one at 4, right behind it. If no layer
        // follows, there is nothing to replace.
        old = IsLayerNode(layer->node.succ) ? LayerOfNode(layer->node.succ) : nullptr;
        flags |= LAYERF_QUIET;
        if (old) {
            RepointButtons(bgpic, old, layer);
            block->clipregion = old->asset ? old->asset->clipregion : nullptr;
            layer->nocliptransform = old->nocliptransform;
            // Button and data move over rather than being copied. Clearing them in the old layer
            // keeps its deletion from freeing what the new one now holds.
            layer->button = old->button, old->button = nullptr;
            layer->data = old->data, old->data = nullptr;
            layer->palettemode = old->palettemode;
            layer->drawpen = old->drawpen;
            layer->dithermode = old->dithermode;
            ComputeFilterMarks(old);
            layer->pixelfilter = old->pixelfilter;
        }
    }
    // Undoes the handover before the record is freed; otherwise fail() would free the data list
    // that the old layer needs back.
    auto unlink = [&](int error) {
        ksos_RemoveNode(&layer->node);
        if (old) {
            // The old layer keeps what it had.
            old->button = layer->button, layer->button = nullptr;
            old->data = layer->data, layer->data = nullptr;
            RepointButtons(bgpic, layer, old);
        }
        return fail(error);
    };
    // A quiet insert is refreshed by its caller (a copy made in place, a batch that refreshes once):
    // neither its position nor its effects redraw it here.
    bool redraw = explicitly;
    if (!IsIdentityMatrix(layer->transform.matrix)) {
        uint32_t mode = LSTATE_NOREFRESH | (layer->pixelfilter ? LSTATE_PIXELFILTERS : 0u);
        if (int error = RenderLayerState(L, layer, mode)) return unlink(error);
        // The transformed render stands in for the drawn one, so the step below must not render
        // again.
        flags &= ~uint32_t(LAYERF_DRAWNSTATE);
        if (!(flags & LAYERF_QUIET)) redraw = true;
    }
    // Reached with the flag still set only when the matrix is the identity, and needed only when
    // the display scales layers; otherwise the drawn state goes on sharing the untransformed
    // block.
    if ((flags & LAYERF_DRAWNSTATE) && DisplayScalesLayers(d, bgpic)) {
        uint32_t mode = LSTATE_DRAWN | LSTATE_NOPREVIOUS;
        if (flags & LAYERF_QUIET) mode |= LSTATE_NOREFRESH;
        if (layer->pixelfilter) mode |= LSTATE_PIXELFILTERS;
        if (int error = RenderLayerState(L, layer, mode)) return unlink(error);
    }
    if (old) {
        if (flags & LAYERF_KEEPPOSITIONS) {
            // States are matched pairwise, each taking the position of its counterpart; pairs with
            // a missing side are skipped.
            layerstateinfo *mine[3] = {layer->asset, layer->transformed, layer->drawn};
            layerstateinfo *theirs[3] = {old->asset, old->transformed, old->drawn};
            for (int i = 0; i < 3; i++) {
                if (!mine[i] || !theirs[i]) continue;
                mine[i]->x = theirs[i]->x, mine[i]->y = theirs[i]->y;
                mine[i]->left = theirs[i]->left, mine[i]->top = theirs[i]->top;
                mine[i]->anchoredleft = theirs[i]->anchoredleft,
                mine[i]->anchoredtop = theirs[i]->anchoredtop;
            }
        }
        if (flags & LAYERF_KEEPFILTERS) {
            layer->geometryfilter = old->geometryfilter;
            std::memcpy(layer->filters, old->filters, sizeof layer->filters);
        }
        // The last step that can fail. It comes before the deletion because afterwards there would
        // be no old layer to return to.
        if (NotifyAsyncDraws(0, old)) return unlink(ERR_REMADLAYER);
        // The old layer is neither erased from the screen nor stopped if it is a video, since the
        // new layer carries on in its place.
        DeleteLayer(L, old, 1, nullptr, nullptr, 0);
    }
    // A plain visible layer appended on top isn't redrawn here. An explicit position, a transform
    // or an effect asks for the redraw, while hidden, replacing and quiet layers are left alone.
    if (!layer->hidden && !(flags & (LAYERF_REPLACE | LAYERF_QUIET)) && (redraw || HasEffects(layer)))
        RedrawLayer(L, layer, 0);
    if (out) *out = layer;
    return 0;
}

// Drawing turns into layers only while they are switched on and the target is the display or a
// BGPic. With no display the answer is false.
bool DrawingMakesLayers(const displayarrayinfo *d) {
    return d && d->layers && (d->targetkind == KS_TYPE_DISPLAY || d->targetkind == KS_TYPE_BGPIC);
}

// Packs its arguments into a newlayerinfo for CreateLayerItem. The bitmaps are taken over on every
// path, including failure.
int CreateBitmapLayer(vmstateinfo *L, int32_t type, ksidinfo id, int32_t sx, int32_t sy, int32_t x, int32_t y,
                      int32_t width, int32_t height, const drawtransforminfo *transform,
                      const drawattrinfo *attrs, bitmapset *bitmaps, uint32_t depth, int32_t key,
                      int32_t insertpos, uint32_t flags, ksLayer **out) {
    if (out) *out = nullptr;
    layerstateinfo *block = CopyLayerState(nullptr);
    if (!block) {
        if (bitmaps) DeleteBitmapSet(bitmaps);
        return ERR_MEM;
    }
    // A part shown from the object's own rasters starts at its offset; an own image at 0, 0.
    const bool own = bitmaps && (bitmaps->rgb || bitmaps->chunky);
    // A brush part at 40, 20 without its own image is read from the object's raster at that
    // offset. An own image holds just the part, so adding the offset would count it twice.
    block->partx = own ? 0 : sx, block->party = own ? 0 : sy;
    newlayerinfo r{};
    r.type = type;
    r.source = &id;
    r.x = r.imagex = x, r.y = r.imagey = y;
    r.width = width, r.height = height;
    r.transform = transform, r.attrs = attrs;
    // Emptying the caller's set leaves the images with a single owner, so a later cleanup by the
    // caller can't free them again.
    if (bitmaps) r.bitmaps = *bitmaps, *bitmaps = bitmapset{};
    r.block = block;
    r.insertpos = insertpos;
    r.flags = flags;
    r.depth = depth;
    r.key = key;
    return CreateLayerItem(L, &r, out);
}

// Removes a layer from its list and frees it, redrawing its area first unless noerase is set. With
// a rectangle list the area is only noted there for a later refresh. Callers check for
// asynchronous draws beforehand, as this routine can't refuse.
void DeleteLayer(vmstateinfo *L, ksLayer *layer, int noerase, ksrect *bounds, rectctrlinfo *list,
                 int stopvideo) {
    // Taken first, because the drawn state is gone by the time the caller can use the bounds.
    if (bounds) *bounds = GetLayerBounds(layer, layer->drawn);
    if (!noerase) {
        const int32_t type = layer->type;
        // The layer stays linked while its area is composed without it. The real type is restored
        // right after, because the video stop and the purge below depend on it.
        layer->type = KS_TYPE_NOOBJECT; // composition skips it
        if (list)
            AddLayerToRectList(list, layer, layer->drawn);
        else
            RedrawLayer(L, layer, 0);
        layer->type = type;
    }
    // A video shown as this layer stops playing before the layer goes (Undo, RemoveLayer, moves).
    if (stopvideo && layer->type == KS_TYPE_VIDEO && g_videoStop) g_videoStop(L, layer);
    if (layer->button) {
        // The BGPic has to be looked up while the node is still linked into its list.
        bgpicarrayinfo *bgpic = FindBGPicOfLayer(layer);
        auto *button = static_cast<ksBGPicButton *>(layer->button);
        layer->button = nullptr;
        if (bgpic) {
            // Both directions of the link are cut before the button is removed, so neither side
            // refers to the other during that call.
            button->layer = nullptr;
            UnlinkButton(L, bgpic, button);
        }
    }
    // Read now, since the record no longer exists when the purge runs. The purge itself has to
    // wait until this layer has stopped showing the object.
    const uint32_t purge = LayerPurgeBit(layer->type);
    ksos_RemoveNode(&layer->node);
    FreeLayerRecord(L, layer);
    if (purge) PurgePendingObjects(L, purge);
}

// Positions start at 1 for the bottom layer, the head of the list. Anything outside 1 to count
// gives nullptr, which callers use as their range check.
ksLayer *GetLayerByIndex(bgpicarrayinfo *bgpic, int32_t position) {
    if (!bgpic || position < 1) return nullptr;
    int32_t i = 1;
    for (ksos_Node *n = bgpic->layers.head; IsLayerNode(n); n = n->succ, i++)
        if (i == position) return LayerOfNode(n);
    return nullptr;
}

int32_t CountLayers(const bgpicarrayinfo *bgpic) {
    int32_t count = 0;
    if (bgpic)
        for (const ksos_Node *n = bgpic->layers.head; IsLayerNode(n); n = n->succ) count++;
    return count;
}

// Ignores case, skips unnamed layers and returns the lowest match. 0 means not found, which can't
// clash with a position because those start at 1.
int32_t FindLayerIndexByName(const bgpicarrayinfo *bgpic, const char *name) {
    if (!bgpic || !name) return 0;
    int32_t i = 1;
    for (ksos_Node *n = bgpic->layers.head; IsLayerNode(n); n = n->succ, i++) {
        const ksLayer *layer = LayerOfNode(n);
        if (layer->name && CompareNoCase(layer->name, name) == 0) return i;
    }
    return 0;
}

// Gives -1 when there is no current target.
int32_t GetLayerIndex(const ksLayer *layer) {
    const bgpicarrayinfo *bgpic = CurrentDrawTarget();
    return bgpic ? GetLayerPositionIn(bgpic, layer) : -1;
}

// Accepts a layer name or a position. On failure the output stays null, and the unknown name or
// the argument's index is stored for the error message.
int ResolveLayerArg(vmstateinfo *L, int idx, bgpicarrayinfo *bgpic, ksLayer **out) {
    *out = nullptr;
    const int type = vm_GetType(L, idx);
    if (type == VMT_STRING) {
        const char *name = vm_ToString(L, idx);
        const int32_t position = FindLayerIndexByName(bgpic, name);
        if (!position) {
            SetErrorString(name);
            return ERR_FINDLAYER;
        }
        *out = GetLayerByIndex(bgpic, position);
        return 0;
    }
    if (type == VMT_NUMBER) {
        const double v = vm_ToNumber(L, idx);
        const int32_t count = CountLayers(bgpic);
        // The comparisons are made on the double before the cast, and are written so that NaN
        // fails too. With three layers 3.7 passes and is cut to 3, while 0.9 and 4 are refused.
        if (!(v >= 1) || !(v < double(count) + 1)) return ERR_LAYERRANGE;
        *out = GetLayerByIndex(bgpic, int32_t(v));
        return 0;
    }
    SetErrorNumber(idx);
    return ERR_STRORNUM;
}

// Deletes the level-th match counted from the top. With matches at positions 2, 5 and 7, level 2
// removes the layer at 5. Finding no such match is not an error, and the list stays as it was.
int FindUndoLayer(vmstateinfo *L, int32_t type, ksidinfo id, int32_t level, int noerase, ksrect *bounds) {
    if (int error = CheckLayerTarget()) return error;
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    int32_t matches = 0;
    // Walks from the tail downwards and stops at the list's head marker, the one node without a
    // predecessor.
    for (ksos_Node *n = bgpic->layers.tailpred; n && n->pred; n = n->pred) {
        ksLayer *layer = LayerOfNode(n);
        if (layer->type != type || !SameObjectId(layer->given, id)) continue;
        if (++matches != level) continue;
        // A layer that an asynchronous draw still works on must not be freed under it.
        if (IsAsyncDrawTarget(layer)) return ERR_REMADLAYER;
        DeleteLayer(L, layer, noerase, bounds, nullptr, 1);
        bgpic->needsrefresh = 1;
        return 0;
    }
    return 0;
}

void FreeAllLayers(vmstateinfo *L, bgpicarrayinfo *bgpic, int purge, int dropbuttons) {
    // A null head means the list was never set up; it is initialised so that list calls can be
    // used on it afterwards.
    if (!bgpic->layers.head) {
        ksos_InitList(&bgpic->layers);
        return;
    }
    // Each node is unlinked before its record is freed. Nothing is redrawn and no video is stopped
    // here, unlike in DeleteLayer.
    while (ksos_Node *n = ksos_RemListHead(&bgpic->layers)) {
        ksLayer *layer = LayerOfNode(n);
        if (dropbuttons && layer->button) {
            auto *button = static_cast<ksBGPicButton *>(layer->button);
            button->layer = nullptr;
            UnlinkButton(L, bgpic, button);
        } else if (layer->button) {
            // The button survives in the BGPic's list, so its pointer to the layer must be cleared
            // before the layer goes.
            static_cast<ksBGPicButton *>(layer->button)->layer = nullptr;
        }
        layer->button = nullptr;
        FreeLayerRecord(L, layer);
    }
    // A BGPic freed by the BGPic purge must not start that purge again from inside it.
    if (purge) PurgePendingObjects(L, SHOWN_ALLKINDS & ~uint32_t(SHOWN_BGPIC));
}

// Switching on twice succeeds without any check. Otherwise the first obstacle found is reported,
// and the flag is set only after all checks have passed.
int EnableDisplayLayers(displayarrayinfo *d) {
    if (d->layers) return 0;
    if (HasAsyncDrawOnDisplay(d)) return ERR_LAYERSWITCH;
    if (d->doublebuffer || d->dbuffer.suspended) return ERR_ENDDOUBLEBUFFER;
    if (d->targetkind != KS_TYPE_DISPLAY) return ERR_LAYERSON;
    if (d->bgpic && d->bgpic->shownsprites) return ERR_NOSPRITES;
    d->layers = 1;
    return 0;
}

// Returns 0 when the current target can hold layers. Targets such as a mask or a brush get an
// error naming what is selected, and that comes before the test whether layers are on at all.
int CheckLayerTarget() {
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_NOLAYERS;
    switch (d->targetkind) {
    case KS_TYPE_ALPHACHANNEL: return ERR_SELECTALPHACHANNEL;
    case KS_TYPE_MASK: return ERR_SELECTMASK;
    case KS_TYPE_BRUSH: {
        // An anim frame is selected as a brush-like target.
        const bgpicarrayinfo *t = CurrentDrawTarget();
        return t && t->targetkind == KS_TYPE_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    }
    case KS_TYPE_ANIM: return ERR_SELECTANIM;
    default: break;
    }
    return d->layers ? 0 : ERR_NOLAYERS;
}
