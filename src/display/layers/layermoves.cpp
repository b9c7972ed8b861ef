// Layer move lists: AddMove collects layer operations (move, show, hide, frame, undo, insert,
// remove), DoMove carries a whole list out as one step and refreshes the merged areas of every
// change once, ClearMove deletes a list. The lists belong to the library and outlive DoMove.
#include "core/args.h"
#include "core/errors/errors.h"
#include "display/layers/layeranims.h"
#include "display/layers/layerslib.h"
#include "display/layers/layerstyle.h"
#include "gfx/asyncdraw.h"
#include "gfx/geometry.h"
#include "text/textlib/textlib.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kMoveEntries = 512;

struct moveentryinfo {
    int32_t kind;
    ksidinfo source; // an object, or for layer kinds the layer's position; UNDO: the type as number
    ksidinfo undoid; // UNDO: the object whose layer goes
    int32_t x, y;    // UNDO: x is the level
    int32_t extra;   // frame, hidden flag or insert position
    int32_t done;
    int32_t hasrect; // the dirty rectangle below holds an area
    int32_t x1, y1, x2, y2;
};

struct movelistinfo {
    objectheaderinfo header; // type MOVELIST
    movelistinfo *next;
    moveentryinfo entries[kMoveEntries];
    int32_t count;
};

// The library's move lists, oldest first. Main thread only.
movelistinfo *g_moveLists = nullptr;

movelistinfo *FindMoveList(const ksidinfo &id, movelistinfo ***link = nullptr) {
    movelistinfo **at = &g_moveLists;
    for (; *at; at = &(*at)->next)
        if (SameObjectId((*at)->header.id, id)) break;
    if (link) *link = at;
    return *at;
}

int MissingList(const ksidinfo &id) {
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDMOVE;
}

bool IsLayerKind(int32_t kind) {
    return kind == KS_TYPE_LAYER || kind == KS_TYPE_HIDELAYER || kind == KS_TYPE_REMOVELAYER ||
           kind == KS_TYPE_NEXTFRAME2;
}

// One DoMove run over the current BGPic.
struct moverun {
    vmstateinfo *L;
    bgpicarrayinfo *bgpic;
    movelistinfo *list;
    // The layers by position (index 0 is position 1), built on first use and dropped whenever an
    // entry changes the list, so that a list of n moves takes n steps rather than n * n.
    std::vector<ksLayer *> positions;

    ksLayer *LayerAt(int32_t position) {
        if (positions.empty())
            for (ksos_Node *n = bgpic->layers.head; IsLayerNode(n); n = n->succ)
                positions.push_back(LayerOfNode(n));
        return position >= 1 && size_t(position) <= positions.size() ? positions[size_t(position) - 1]
                                                                     : nullptr;
    }

    bool OnPicture(const ksrect &r) const {
        return r.width > 0 && r.height > 0 && int64_t(r.x) + r.width > 0 && r.x < bgpic->width &&
               int64_t(r.y) + r.height > 0 && r.y < bgpic->height;
    }
    static void Record(moveentryinfo &e, const ksrect &r) {
        e.hasrect = 1;
        e.x1 = r.x, e.y1 = r.y, e.x2 = r.x + r.width - 1, e.y2 = r.y + r.height - 1;
    }
    void RecordIfShown(moveentryinfo &e, const ksrect &r) const {
        if (OnPicture(r)) Record(e, r);
    }
    // Moves the layer to the entry's position; useextra: the entry's extra 0 or 1 sets the hidden
    // flag (else the layer becomes visible).
    void MoveStep(ksLayer *layer, moveentryinfo &e, bool useextra) const {
        const ksrect old = GetLayerBounds(layer, layer->drawn);
        int32_t x = e.x, y = e.y;
        if (!(x >= KS_USELAYERPOSITION - KS_LAYERPOSITIONRANGE &&
              x <= KS_USELAYERPOSITION + KS_LAYERPOSITIONRANGE))
            x = ResolveXPosition(x, layer->asset->sourcewidth, bgpic->width, layer->anchorx);
        if (!(y >= KS_USELAYERPOSITION - KS_LAYERPOSITIONRANGE &&
              y <= KS_USELAYERPOSITION + KS_LAYERPOSITIONRANGE))
            y = ResolveYPosition(y, layer->asset->sourceheight, bgpic->height, layer->anchory);
        PlaceLayer(L, layer, nullptr, x, y, PLACEF_NOREFRESH, nullptr);
        const ksrect now = GetLayerBounds(layer, layer->drawn);
        if (!useextra)
            layer->hidden = 0;
        else if (e.extra == 0 || e.extra == 1)
            layer->hidden = uint32_t(e.extra);
        if (OnPicture(now) && !layer->hidden) {
            ksrect both = old;
            if (old.width > 0 && old.height > 0)
                UnionRect(&both, now);
            else
                both = now;
            Record(e, both);
        } else if (OnPicture(old)) {
            Record(e, old);
        }
        e.done = 1;
    }
    int FrameStep(ksLayer *layer, moveentryinfo &e) const {
        if (int error = SetLayerPosFrame(L, layer, KS_USELAYERPOSITION, KS_USELAYERPOSITION, e.extra, 1))
            return error;
        MoveStep(layer, e, false);
        return 0;
    }

    int FirstPass(moveentryinfo &e) {
        ksLayer *layer = nullptr;
        if (IsLayerKind(e.kind)) {
            layer = LayerAt(e.source.number);
            if (!layer) return ERR_LAYERRANGE;
        }
        if (e.kind == KS_TYPE_UNDO || e.kind == KS_TYPE_INSERTBRUSH || e.kind == KS_TYPE_REMOVELAYER)
            positions.clear();
        switch (e.kind) {
        case KS_TYPE_UNDO: {
            if (e.x == 0) e.x = 1;
            const int32_t before = CountLayers(bgpic);
            ksrect bounds{};
            if (int error = FindUndoLayer(L, e.source.number, e.undoid, e.x, 1, &bounds)) return error;
            if (CountLayers(bgpic) != before) RecordIfShown(e, bounds);
            e.done = 1;
            return 0;
        }
        case KS_TYPE_LAYER: MoveStep(layer, e, true); return 0;
        case KS_TYPE_INSERTBRUSH: {
            ksLayer *fresh = nullptr;
            if (int error = InsertLayerAt(L, e.extra, KS_TYPE_BRUSH, e.source, e.x, e.y, 1, 0, 0, &fresh))
                return error;
            RecordIfShown(e, GetLayerBounds(fresh, fresh->drawn));
            e.done = 1;
            return 0;
        }
        case KS_TYPE_HIDELAYER:
            RecordIfShown(e, GetLayerBounds(layer, layer->drawn));
            layer->hidden = 1;
            e.done = 1;
            return 0;
        case KS_TYPE_REMOVELAYER: {
            if (IsAsyncDrawTarget(layer)) return ERR_REMADLAYER;
            ksrect bounds{};
            DeleteLayer(L, layer, 1, &bounds, nullptr, 1);
            RecordIfShown(e, bounds);
            e.done = 1;
            return 0;
        }
        case KS_TYPE_NEXTFRAME2:
            if (layer->type != KS_TYPE_ANIM && layer->type != KS_TYPE_TEXTOUT) return ERR_WRONGUSAGE;
            return FrameStep(layer, e);
        default: return 0;
        }
    }

    // Entries for objects act on the lowest layer that shows them, in list order.
    // Only the entries the first pass left are matched, so that a list of layer entries alone does not
    // walk every layer once for each of its entries.
    int SecondPass() {
        int32_t pending[kMoveEntries];
        int32_t count = 0;
        for (int32_t i = 0; i < list->count; i++)
            if (!list->entries[i].done) pending[count++] = i;
        if (count == 0) return 0;
        for (ksos_Node *n = bgpic->layers.head; IsLayerNode(n); n = n->succ) {
            ksLayer *layer = LayerOfNode(n);
            for (int32_t k = 0; k < count; k++) {
                moveentryinfo &e = list->entries[pending[k]];
                if (e.done) continue;
                const bool same = SameObjectId(layer->given, e.source);
                if ((e.kind == KS_TYPE_BRUSH || e.kind == KS_TYPE_TEXTOBJECT) && layer->type == e.kind &&
                    same) {
                    MoveStep(layer, e, false);
                } else if (e.kind == KS_TYPE_HIDEBRUSH && layer->type == KS_TYPE_BRUSH && same) {
                    RecordIfShown(e, GetLayerBounds(layer, layer->drawn));
                    layer->hidden = 1;
                    e.done = 1;
                } else if (e.kind == KS_TYPE_NEXTFRAME && layer->type == KS_TYPE_ANIM && same) {
                    if (int error = FrameStep(layer, e)) return error;
                }
            }
        }
        return 0;
    }

    // Objects not shown yet come on top.
    int ThirdPass(moveentryinfo &e) {
        if (e.done) return 0;
        ksLayer *fresh = nullptr;
        int error = ERR_WRONGUSAGE;
        switch (e.kind) {
        case KS_TYPE_NEXTFRAME: error = ShowAnimFrameAsLayer(L, e.source, e.x, e.y, e.extra, &fresh); break;
        case KS_TYPE_BRUSH: error = CreateBrushLayer(L, e.source, e.x, e.y, -1, 0, &fresh); break;
        // A text object's origin goes to the position, as DisplayTextObject places it.
        case KS_TYPE_TEXTOBJECT: error = InsertTextObjectLayerAt(L, e.source, e.x, e.y, -1, 0, &fresh); break;
        default: break;
        }
        if (error) return error;
        RecordIfShown(e, GetLayerBounds(fresh, fresh->drawn));
        e.done = 1;
        return 0;
    }

    // Overlapping areas merge into the first; what is left is refreshed.
    void Refresh() {
        for (int32_t i = 0; i < list->count; i++) {
            moveentryinfo &a = list->entries[i];
            if (!a.hasrect) continue;
            for (bool grown = true; grown;) {
                grown = false;
                for (int32_t j = i + 1; j < list->count; j++) {
                    moveentryinfo &b = list->entries[j];
                    if (!b.hasrect || b.x1 > a.x2 || a.x1 > b.x2 || b.y1 > a.y2 || a.y1 > b.y2) continue;
                    a.x1 = std::min(a.x1, b.x1), a.y1 = std::min(a.y1, b.y1);
                    a.x2 = std::max(a.x2, b.x2), a.y2 = std::max(a.y2, b.y2);
                    b.hasrect = 0;
                    grown = true;
                }
            }
        }
        const displayarrayinfo *d = CurrentDisplay();
        rectctrlinfo *rects = LayerRectList();
        rects->count = 0;
        for (int32_t i = 0; i < list->count; i++) {
            const moveentryinfo &e = list->entries[i];
            if (!e.hasrect) continue;
            const ksrect r{e.x1, e.y1, e.x2 - e.x1 + 1, e.y2 - e.y1 + 1};
            if (d->targetkind == KS_TYPE_DISPLAY)
                AppendRect(rects, r.x, r.y, r.width, r.height, 1);
            else
                QueueLayerArea(L, r, nullptr);
        }
        if (d->targetkind == KS_TYPE_DISPLAY) FlushLayerRects(L);
    }

    int Run() {
        for (int32_t i = 0; i < list->count; i++) list->entries[i].done = 0, list->entries[i].hasrect = 0;
        int error = 0;
        for (int32_t i = 0; i < list->count && !error; i++) error = FirstPass(list->entries[i]);
        if (!error) error = SecondPass();
        for (int32_t i = 0; i < list->count && !error; i++) error = ThirdPass(list->entries[i]);
        // What was carried out before a failure is shown too: the screen agrees with the list.
        Refresh();
        return error;
    }
};

} // namespace

void FreeMoveLists() {
    while (movelistinfo *list = g_moveLists) {
        g_moveLists = list->next;
        ksos_FreeMem(list);
    }
}

int Cmd_AddMove(vmstateinfo *L) {
    CheckArgs(L, 3, 6, 0, 0);
    const bool fresh = vm_GetType(L, 1) == VMT_NIL;
    const ksidinfo id = fresh ? ksidinfo{} : CheckObjectId(L, 1);
    moveentryinfo e{};
    e.kind = ArgInt(L, 2);
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    if (IsLayerKind(e.kind))
        e.source = ksidinfo{GetLayerIndexArg(L, 3, bgpic), nullptr};
    else if (e.kind == KS_TYPE_UNDO)
        e.source = ksidinfo{ArgInt(L, 3), nullptr};
    else
        e.source = CheckObjectId(L, 3);
    if (e.kind == KS_TYPE_UNDO) {
        if (vm_GetTop(L) >= 4) e.undoid = CheckObjectId(L, 4);
        e.x = OptArgInt(L, 5, 0);
    } else {
        e.x = OptArgInt(L, 4, 0), e.y = OptArgInt(L, 5, 0);
    }
    if (e.kind == KS_TYPE_INSERTBRUSH && vm_GetTop(L) >= 6)
        e.extra = GetLayerIndexArg(L, 6, bgpic);
    else
        e.extra = OptArgInt(L, 6, 0);
    movelistinfo **link = nullptr;
    movelistinfo *list = fresh ? nullptr : FindMoveList(id, &link);
    if (!list) {
        list = static_cast<movelistinfo *>(ksos_AllocMem(sizeof(movelistinfo), 0));
        if (!list) return ERR_MEM;
        std::memset(list, 0, sizeof *list);
        list->header.type = KS_TYPE_MOVELIST;
        list->header.id = fresh ? ksidinfo{0, list} : id;
        movelistinfo **end = &g_moveLists;
        while (*end) end = &(*end)->next;
        *end = list;
    }
    if (list->count >= kMoveEntries) return ERR_INTERNAL;
    list->entries[list->count++] = e;
    if (!fresh) return 0;
    return PushObjectId(L, &list->header.id);
}

int Cmd_ClearMove(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    movelistinfo **link = nullptr;
    movelistinfo *list = FindMoveList(id, &link);
    if (!list) return MissingList(id);
    *link = list->next;
    ksos_FreeMem(list);
    return 0;
}

int Cmd_DoMove(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->layers) return ERR_NOLAYERS;
    if (int error = CheckLayerTarget()) return error;
    movelistinfo *list = FindMoveList(id);
    if (!list) return MissingList(id);
    moverun run{L, CurrentDrawTarget(), list, {}};
    run.bgpic->needsrefresh = 1;
    return run.Run();
}
