// Layer z-order: the layer list of a BGPic is drawn from its first node (bottom) to its last (top);
// these operations move one layer to a position, the others closing up, or exchange two layers.
#include "core/args.h"
#include "core/errors/errors.h"
#include "display/layers/layerstyle.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

namespace {

// Reorders the layers of the current BGPic for the script commands that swap layers, set a z
// position or send a layer to the front or back. The commands turn their arguments into positions
// counted from 1 at the bottom, check the drawing target, and then either move one node
// (MoveLayerInList) or exchange two (SwapLayerNodes). Both relink nodes of bgpic->layers, set
// needsrefresh and ask for the affected area to be drawn again. Nodes at the ends are recognised
// by the list's own end markers, which are not layers.
bool IsFirst(const ksLayer *layer) { return !layer->node.pred || !layer->node.pred->pred; }
bool IsLast(const ksLayer *layer) { return !IsLayerNode(layer->node.succ); }

// Whether a rectangle lies wholly outside the picture.
bool Outside(const ksrect &r, const bgpicarrayinfo *bgpic) {
    return r.x + r.width <= 0 || r.x >= bgpic->shownwidth || r.y + r.height <= 0 || r.y >= bgpic->shownheight;
}

ksrect CutToPicture(const ksrect &r, const bgpicarrayinfo *bgpic) {
    return IntersectRect(r, ksrect{0, 0, bgpic->shownwidth, bgpic->shownheight});
}

} // namespace

int32_t GetLayerPositionIn(const bgpicarrayinfo *bgpic, const ksLayer *layer) {
    int32_t i = 1;
    for (const ksos_Node *n = bgpic->layers.head; IsLayerNode(n); n = n->succ, i++)
        if (n == &layer->node) return i;
    // The layer is not in this picture's list; valid positions start at 1.
    return -1;
}

int32_t GetLayerIndexArg(vmstateinfo *L, int idx, bgpicarrayinfo *bgpic) {
    const int type = vm_GetType(L, idx);
    if (type == VMT_STRING) {
        const char *name = vm_ToString(L, idx);
        const int32_t position = FindLayerIndexByName(bgpic, name);
        if (!position) {
            SetErrorString(name);
            vm_RaiseError(L, ERR_FINDLAYER);
        }
        return position;
    }
    // A number is passed on without a range check, so the callers have to deal with 0, negative
    // and too large positions.
    if (type == VMT_NUMBER) return ArgInt(L, idx);
    SetErrorNumber(idx);
    vm_RaiseError(L, ERR_STRORNUM);
}

int MoveLayerInList(bgpicarrayinfo *bgpic, ksLayer *layer, int32_t z) {
    ksos_List *list = &bgpic->layers;
    // Position 0 stands for the top. A layer already there leaves the list as it is, and the
    // result 0 tells MoveAndRedraw to skip the redraw.
    if (z == 0) {
        if (IsLast(layer)) return 0;
        ksos_RemoveNode(&layer->node);
        ksos_AddListTail(list, &layer->node);
        return 1;
    }
    if (z == 1) {
        if (IsFirst(layer)) return 0;
        ksos_RemoveNode(&layer->node);
        ksos_AddListHead(list, &layer->node);
        return 1;
    }
    const int32_t count = CountLayers(bgpic);
    // Past either end of the range the layer goes to the top as well, but 1 is returned even if it
    // was there already.
    if (z < 0 || z > count) {
        ksos_RemoveNode(&layer->node);
        ksos_AddListTail(list, &layer->node);
        return 1;
    }
    const int32_t old = GetLayerPositionIn(bgpic, layer);
    // The predecessor is looked up while the layer is still linked, so moving up has to count the
    // layer itself. With A B C D, moving A to 3 inserts after C and gives B C A D; moving D to 2
    // inserts after A and gives A D B C.
    ksLayer *after = GetLayerByIndex(bgpic, old < z ? z : z - 1);
    ksos_RemoveNode(&layer->node);
    ksos_InsertNode(list, &layer->node, after ? &after->node : nullptr);
    return 1;
}

int SwapLayerNodes(vmstateinfo *L, bgpicarrayinfo *bgpic, int32_t i, int32_t j) {
    // Sorting the positions makes a the lower layer, so the neighbour test below needs to look one
    // way only.
    ksLayer *a = GetLayerByIndex(bgpic, std::min(i, j));
    ksLayer *b = GetLayerByIndex(bgpic, std::max(i, j));
    if (!a || !b) return ERR_LAYERRANGE;
    if (a == b) return 0;
    bgpic->needsrefresh = 1;
    ksos_List *list = &bgpic->layers;
    // Neighbours need their own case: b's predecessor would be a itself, which is unlinked by the
    // time it would serve as the insertion point.
    if (b->node.pred == &a->node) {
        ksos_RemoveNode(&a->node);
        ksos_InsertNode(list, &a->node, &b->node);
    } else {
        // Both predecessors are noted before anything is unlinked. Swapping 1 and 3 in A B C D
        // notes none and B, leaves B D, then puts C first and A after B: C B A D.
        ksos_Node *beforea = IsFirst(a) ? nullptr : a->node.pred;
        ksos_Node *beforeb = b->node.pred;
        ksos_RemoveNode(&a->node);
        ksos_RemoveNode(&b->node);
        ksos_InsertNode(list, &b->node, beforea);
        ksos_InsertNode(list, &a->node, beforeb);
    }
    const ksrect ra = GetLayerBounds(a, a->drawn), rb = GetLayerBounds(b, b->drawn);
    const bool outa = Outside(ra, bgpic), outb = Outside(rb, bgpic);
    // The order has changed by now; with neither layer visible there is just nothing to draw.
    if (outa && outb) return 0;
    // With one of the two outside the picture, the other still stacks anew against the layers
    // between the two positions: its bounds are refreshed.
    ksrect area = outa ? rb : ra;
    if (!outa && !outb) UnionRect(&area, rb);
    const displayarrayinfo *d = CurrentDisplay();
    if (d && (d->targetkind == KS_TYPE_BGPIC || d->targetkind == KS_TYPE_DISPLAY))
        QueueLayerArea(L, CutToPicture(area, bgpic), nullptr);
    return 0;
}

namespace {

// The layer at a position of the current BGPic after the drawing-target check.
int LayerAt(bgpicarrayinfo *bgpic, int32_t position, ksLayer **out) {
    *out = GetLayerByIndex(bgpic, position);
    return *out ? 0 : ERR_LAYERRANGE;
}

int MoveAndRedraw(vmstateinfo *L, bgpicarrayinfo *bgpic, ksLayer *layer, int32_t z) {
    if (MoveLayerInList(bgpic, layer, z)) {
        bgpic->needsrefresh = 1;
        RedrawLayer(L, layer, 0);
    }
    return 0;
}

} // namespace

int Cmd_SwapLayers(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    const int32_t a = GetLayerIndexArg(L, 1, bgpic), b = GetLayerIndexArg(L, 2, bgpic);
    if (int error = CheckLayerTarget()) return error;
    // Equal positions are an error here, although SwapLayerNodes itself would accept them and do
    // nothing.
    if (a == b) return ERR_WRONGUSAGE;
    return SwapLayerNodes(L, bgpic, a, b);
}

int Cmd_SetLayerZPos(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    // The target position may also be given as a layer name, which stands for that layer's present
    // position.
    const int32_t position = GetLayerIndexArg(L, 1, bgpic), z = GetLayerIndexArg(L, 2, bgpic);
    if (int error = CheckLayerTarget()) return error;
    if (position < 0 || z < 0) return ERR_WRONGUSAGE;
    if (position == z) return 0;
    ksLayer *layer = nullptr;
    if (int error = LayerAt(bgpic, position, &layer)) return error;
    return MoveAndRedraw(L, bgpic, layer, z);
}

namespace {

// LayerToFront and LayerToBack: swap 0 moves the layer to the end, else it trades places with the
// layer there.
int ToEnd(vmstateinfo *L, bool front) {
    CheckArgs(L, 1, 2, 0, 0);
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    const int32_t position = GetLayerIndexArg(L, 1, bgpic);
    const bool swap = OptArgInt(L, 2, 1) != 0;
    if (int error = CheckLayerTarget()) return error;
    ksLayer *layer = nullptr;
    if (int error = LayerAt(bgpic, position, &layer)) return error;
    // 0 and 1 are MoveLayerInList's codes for the top and the bottom.
    if (!swap) return MoveAndRedraw(L, bgpic, layer, front ? 0 : 1);
    if (front ? IsLast(layer) : IsFirst(layer)) return 0;
    return SwapLayerNodes(L, bgpic, position, front ? CountLayers(bgpic) : 1);
}

} // namespace

int Cmd_LayerToFront(vmstateinfo *L) { return ToEnd(L, true); }
int Cmd_LayerToBack(vmstateinfo *L) { return ToEnd(L, false); }
