// Layer insertion and copies: InsertLayer puts a layer for an object at a chosen place in the list,
// CopyLayer duplicates a layer with its attributes at a chosen place; both go through one routine,
// which the move lists use too.
#include "core/args.h"
#include "core/errors/errors.h"
#include "display/layers/layeranims.h"
#include "display/layers/layerslib.h"
#include "display/layers/layerstyle.h"
#include "gfx/asyncdraw.h"
#include "gfx/geometry.h"
#include "gfx/scalebitmap.h"
#include "image/brush.h"
#include "text/textlib/textlib.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <string>

namespace {

// A copy of a block with its own images: geometry, the type's tail, the content and work images, a
// reference to the loaded picture and the (shared) clip region. Effect images are caches the engine
// builds again when it draws the copy.
layerstateinfo *CopyBlockDeep(const layerstateinfo *from) {
    layerstateinfo *b = CopyLayerState(from);
    if (!b) return nullptr;
    // CopyLayerState leaves the border geometry out, so it is carried over here.
    b->bordercolor = from->bordercolor;
    b->borderx = from->borderx, b->bordery = from->bordery;
    b->borderwidth = from->borderwidth, b->borderheight = from->borderheight;
    const bitmapset *sets[2] = {&from->content, &from->work};
    bitmapset *copies[2] = {&b->content, &b->work};
    for (int i = 0; i < 2; i++) {
        if (!sets[i]->rgb && !sets[i]->chunky) continue;
        if (CopyBitmapRegion(sets[i], 0, 0, 0, 0, copies[i])) {
            // The block is zeroed at creation, so this also works when only the first of the two
            // sets has been copied. Images, tail and block go in the same order as in
            // FreeLayerState.
            FreeLayerStateImages(b);
            if (b->tail && b->tailops) b->tailops->free(b->tail);
            ksos_FreeMem(b);
            return nullptr;
        }
    }
    if (from->picture) {
        RetainPicture(from->picture);
        b->picture = from->picture;
    }
    // A region the source owns is freed with the source's block, so sharing its pointer would
    // leave the copy with a dangling one. The copy then has no region until its state is rendered
    // anew.
    if (!from->ownsclip) b->clipregion = from->clipregion;
    return b;
}

// The copy of step "LAYER": a placeholder at p takes the source's record and copies of its blocks.
int CopyLayerAt(vmstateinfo *L, bgpicarrayinfo *bgpic, int32_t p, int32_t sourcepos, int hidden,
                int hiddengiven, ksLayer **out) {
    // The source is looked up before the placeholder enters the list, because the insertion can
    // shift positions: copying layer 2 to place 1 makes the source layer 3, while this pointer
    // stays right.
    ksLayer *source = GetLayerByIndex(bgpic, sourcepos);
    if (!source) return ERR_LAYERRANGE;
    if (IsAsyncDrawTarget(source)) return ERR_WRONGUSAGE;
    // Without an explicit choice the copy is as visible as its source.
    const int hide = hiddengiven ? hidden : int(source->hidden);
    // The placeholder has no name, transform or images, so CreateLayerItem only has to allocate
    // the record and link it at p. Being quiet, it isn't drawn in this half-made condition.
    newlayerinfo r{};
    r.type = source->type;
    r.insertpos = p;
    r.flags = LAYERF_QUIET | (hide ? LAYERF_HIDDEN : 0u);
    r.key = -1;
    ksLayer *copy = nullptr;
    if (int error = CreateLayerItem(L, &r, &copy)) return error;
    // The placeholder's empty block must go before the record is overwritten, as its pointer is
    // lost then. The three states share that one block here, so one call frees it.
    FreeLayerState(L, copy->type, copy->asset);
    // The record copy would overwrite the list links with the source's and corrupt the list, so
    // they are saved and put back.
    const ksos_Node links = copy->node;
    std::memcpy(static_cast<void *>(copy), source, sizeof *copy);
    copy->node = links;
    // These pointers still belong to the source. They are cleared before the first step that can
    // fail, since fail() frees whatever the copy's record points to. The button stays with the
    // source alone.
    copy->name = nullptr, copy->data = nullptr, copy->palette = nullptr, copy->button = nullptr;
    copy->asset = copy->transformed = copy->drawn = nullptr;
    copy->hidden = hide ? 1 : 0;
    copy->deferred = 0;
    copy->transitionbusy = 0;
    // The copy is already in the list, so it is unlinked before its memory goes. Every failure
    // from here on is reported as ERR_MEM, whatever the called routine returned.
    auto fail = [&]() {
        ksos_RemoveNode(&copy->node);
        FreeLayerResources(L, copy);
        ksos_FreeMem(copy);
        return ERR_MEM;
    };
    // Only the untransformed state is copied; all three pointers share it until a render below
    // gives the copy further states.
    copy->asset = copy->transformed = copy->drawn = CopyBlockDeep(source->asset);
    if (!copy->asset) return fail();
    if (source->palette) {
        copy->palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0));
        if (!copy->palette) return fail();
        std::memcpy(copy->palette, source->palette, 256 * sizeof(uint32_t));
    }
    if (source->data && CopyObjectDataList(L, source->data, &copy->data)) return fail();
    // The transformed and display-scaled states are rendered anew from the copied one.
    if (source->transformed != source->asset) {
        const uint32_t mode = LSTATE_NOREFRESH | (copy->pixelfilter ? uint32_t(LSTATE_PIXELFILTERS) : 0u);
        if (RenderLayerState(L, copy, mode)) return fail();
    }
    if (source->drawn != source->transformed && DisplayScalesLayers(CurrentDisplay(), bgpic)) {
        const uint32_t mode = LSTATE_DRAWN | LSTATE_NOREFRESH | LSTATE_NOPREVIOUS |
                              (copy->pixelfilter ? uint32_t(LSTATE_PIXELFILTERS) : 0u);
        if (RenderLayerState(L, copy, mode)) return fail();
    }
    if (out) *out = copy;
    return 0;
}

// Reads CopyLayer's options table at idx: "hidden" and "name" (checked against the list).
int ReadCopyOptions(vmstateinfo *L, int idx, bgpicarrayinfo *bgpic, int *hidden, int *hiddengiven,
                    std::string *name) {
    // Without a table the outputs keep the caller's defaults and no error is raised.
    if (vm_GetType(L, idx) != VMT_TABLE) return 0;
    int value = 0, found = 0;
    GetFieldInt(L, idx, "hidden", &value, &found);
    // The second flag tells an explicit false from an absent field: the former shows the copy of a
    // hidden layer, the latter lets CopyLayerAt take the source's state.
    if (found) *hidden = value != 0, *hiddengiven = 1;
    vm_PushString(L, "name");
    // The pushed key has moved the stack top, so idx has to be an absolute index; CopyLayer passes
    // 3.
    vm_GetTable(L, idx);
    const bool given = vm_GetType(L, -1) != VMT_NIL;
    if (given) *name = ArgString(L, vm_GetTop(L));
    vm_SetTop(L, -2);
    if (!given) return 0;
    if (name->size() > KS_MAXLAYERNAME) return ERR_NAMETOOLONG;
    // Checked while the list is still untouched, so a taken name costs no insertion. An empty name
    // counts as none given.
    if (!name->empty() && FindLayerIndexByName(bgpic, name->c_str()) > 0) return ERR_NAMEUSED;
    return 0;
}

} // namespace

// Shows a whole brush as a layer by way of CreateBitmapLayer. No bitmaps are handed over, so the
// layer starts without an image of its own.
int CreateBrushLayer(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t p, uint32_t flags,
                     ksLayer **out) {
    brusharrayinfo *brush = nullptr;
    if (int error = FindBrush(L, &id, &brush, FINDBRUSH_HARDWARE)) return error;
    if (brush->kind == 1 && brush->scaled) return ERR_TFVBRUSH;
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    x = ResolveXPosition(x, brush->width, bgpic->width, 0);
    y = ResolveYPosition(y, brush->height, bgpic->height, 0);
    const uint32_t depth = brush->pens ? brush->depth : 0;
    // A key of -1 means no transparent pen. A pen brush whose transparent pen is 3 gives key 3; a
    // brush without pens gives depth 0 and key -1.
    const int32_t key = brush->pens && brush->transparent != 0xFFFFFFFFu ? int32_t(brush->transparent) : -1;
    // LAYERF_DRAWNSTATE has the display-scaled state rendered at creation where the display scales
    // layers; LAYERF_QUIET leaves the drawing to the caller.
    return CreateBitmapLayer(L, KS_TYPE_BRUSH, id, 0, 0, x, y, brush->width, brush->height, nullptr, nullptr,
                             nullptr, depth, key, p, LAYERF_DRAWNSTATE | LAYERF_QUIET | flags, out);
}

// Normalises the position, lets the routine for the type create the layer without drawing it, then
// redraws once at the end unless the layer is hidden or the caller wants to refresh by itself.
// hiddengiven matters for copies only.
int InsertLayerAt(vmstateinfo *L, int32_t p, int32_t type, ksidinfo id, int32_t x, int32_t y, int noredraw,
                  int hidden, int hiddengiven, ksLayer **out) {
    if (out) *out = nullptr;
    if (int error = CheckLayerTarget()) return error;
    if (p < 0) return ERR_INVINSERT;
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    const int32_t count = CountLayers(bgpic);
    // Past the end means on top; on an empty list the top is the only place there is.
    if (p == 0 || p > count + 1) p = count + 1;
    ksLayer *layer = nullptr;
    switch (type) {
    case KS_TYPE_BRUSH:
        if (int error = CreateBrushLayer(L, id, x, y, p, hidden ? uint32_t(LAYERF_HIDDEN) : 0u, &layer))
            return error;
        break;
    case KS_TYPE_LAYER:
        // For a copy the id's number is the position of the source layer, not an object id.
        if (int error = CopyLayerAt(L, bgpic, p, id.number, hidden, hiddengiven, &layer)) return error;
        break;
    case KS_TYPE_ANIM:
        if (int error = InsertAnimLayerAt(L, id, x, y, p, hidden ? uint32_t(LAYERF_HIDDEN) : 0u, &layer))
            return error;
        break;
    case KS_TYPE_TEXTOBJECT:
        if (int error =
                InsertTextObjectLayerAt(L, id, x, y, p, hidden ? uint32_t(LAYERF_HIDDEN) : 0u, &layer))
            return error;
        break;
    case KS_TYPE_VIDEO: return ERR_UNIMPLCMD; // their layers arrive with their libraries
    default: return ERR_WRONGUSAGE;
    }
    // Since p was made explicit above, the new layer is picked up again by its position.
    layer = GetLayerByIndex(bgpic, p);
    if (!layer) return ERR_LAYERRANGE;
    if (!layer->hidden && !noredraw) RedrawLayer(L, layer, 0);
    if (out) *out = layer;
    return 0;
}

int Cmd_InsertLayer(vmstateinfo *L) {
    CheckArgs(L, 5, 6, 0, 0);
    const int32_t p = GetLayerIndexArg(L, 1, CurrentDrawTarget());
    const int32_t type = ArgInt(L, 2);
    const ksidinfo id = CheckObjectId(L, 3);
    const int32_t x = ArgInt(L, 4), y = ArgInt(L, 5);
    const int hidden = OptArgInt(L, 6, 0) != 0;
    // A layer has to be copied through CopyLayer, which passes its source as a position and reads
    // the options.
    if (type == KS_TYPE_LAYER) return ERR_WRONGUSAGE;
    return InsertLayerAt(L, p, type, id, x, y, 0, hidden, 0, nullptr);
}

int Cmd_CopyLayer(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    const int32_t source = GetLayerIndexArg(L, 1, bgpic);
    int hidden = 0, hiddengiven = 0;
    std::string name;
    if (int error = ReadCopyOptions(L, 3, bgpic, &hidden, &hiddengiven, &name)) return error;
    const int32_t p = GetLayerIndexArg(L, 2, bgpic);
    ksLayer *copy = nullptr;
    // The source position travels in the id's number; the coordinates are not used for a copy,
    // which keeps those of its source.
    if (int error = InsertLayerAt(L, p, KS_TYPE_LAYER, ksidinfo{source, nullptr}, 0, 0, 0, hidden,
                                  hiddengiven, &copy))
        return error;
    if (!name.empty()) {
        // Allocated with ksos_AllocMem because FreeLayerResources gives the name back with
        // ksos_FreeMem. The extra byte holds the terminator.
        copy->name = static_cast<char *>(ksos_AllocMem(name.size() + 1, 0));
        if (!copy->name) return ERR_MEM;
        std::memcpy(copy->name, name.c_str(), name.size() + 1);
    }
    return 0;
}
