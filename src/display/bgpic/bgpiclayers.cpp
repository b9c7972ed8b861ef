// Walks over the layers of every BGPic: the copy-on-write step before a shown object changes, the
// re-pointing of layers when an object is freed, and the layer lookups.
#include "display/bgpic/bgpic.h"

namespace {

template <typename Op>
void ForEachLayer(Op op) {
    for (bgpicarrayinfo *b = FirstBGPic(); b; b = b->next)
        for (ksos_Node *n = b->layers.head; n && n->succ; n = n->succ)
            if (!op(b, reinterpret_cast<ksLayer *>(n))) return;
}

// The type itself and its companion: BRUSHPART for brushes, else the passing NOOBJECT.
bool Matches(const ksLayer *layer, int32_t type, const ksidinfo &id) {
    const int32_t second = type == KS_TYPE_BRUSH ? KS_TYPE_BRUSHPART : KS_TYPE_NOOBJECT;
    return (layer->type == type || layer->type == second) && SameObjectId(layer->source, id);
}

} // namespace

int DetachObjectFromLayers(vmstateinfo *L, int32_t type, ksidinfo id, objectcopyfunc copy, void *record,
                           ksidinfo *copy_out) {
    if (!copy) return 0;
    bool shown = false;
    ForEachLayer([&](bgpicarrayinfo *, ksLayer *layer) {
        shown = Matches(layer, type, id);
        return !shown;
    });
    if (!shown) return 0;
    ksidinfo newid{0, reinterpret_cast<void *>(1)}, copyid{};
    if (int err = copy(L, record, &newid, &copyid)) return err;
    ForEachLayer([&](bgpicarrayinfo *, ksLayer *layer) {
        if (Matches(layer, type, id)) layer->source = ksidinfo{0, copyid.handle};
        return true;
    });
    *copy_out = copyid;
    return 0;
}

bool KeepObjectForLayers(int32_t type, ksidinfo id, void *handle) {
    bool any = false;
    ForEachLayer([&](bgpicarrayinfo *, ksLayer *layer) {
        if (layer->type == type && SameObjectId(layer->source, id))
            layer->source = ksidinfo{0, handle}, any = true;
        return true;
    });
    return any;
}

bool FindLayerUsingObject(int32_t type, const ksidinfo *id, const ksLayer *excluded, bgpicarrayinfo **bgpic,
                          ksLayer **found) {
    const int32_t own = type == KS_TYPE_BRUSH ? KS_TYPE_BRUSHPART : type;
    bool any = false;
    ForEachLayer([&](bgpicarrayinfo *b, ksLayer *layer) {
        if (layer == excluded) return true;
        if ((layer->type == type || layer->type == own || layer->type == KS_TYPE_NOOBJECT) &&
            SameObjectId(layer->source, *id)) {
            any = true;
            if (bgpic) *bgpic = b;
            if (found) *found = layer;
            return false;
        }
        return true;
    });
    return any;
}

bgpicarrayinfo *FindBGPicOfLayer(const ksLayer *layer) {
    bgpicarrayinfo *owner = nullptr;
    ForEachLayer([&](bgpicarrayinfo *b, ksLayer *l) {
        if (l == layer) owner = b;
        return owner == nullptr;
    });
    return owner;
}

int32_t CountAllLayers() {
    int32_t count = 0;
    ForEachLayer([&](bgpicarrayinfo *, ksLayer *) {
        count++;
        return true;
    });
    return count;
}
