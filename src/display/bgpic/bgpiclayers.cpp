// Walks over the layers of every BGPic: the layer viewer of the protocol of shown objects (whether a
// layer shows an object, re-pointing layers to another identifier) and the layer lookups.
#include "display/bgpic/bgpic.h"

namespace {

template <typename Op>
void ForEachLayer(Op op) {
    for (bgpicarrayinfo *b = FirstBGPic(); b; b = b->next)
        for (ksos_Node *n = b->layers.head; n && n->succ; n = n->succ)
            if (!op(b, reinterpret_cast<ksLayer *>(n))) return;
}

bool Matches(const ksLayer *layer, int32_t type, int32_t parttype, const ksidinfo &id) {
    const bool shows =
        layer->type == type || (parttype && layer->type == parttype) || layer->type == KS_TYPE_NOOBJECT;
    return shows && SameObjectId(layer->source, id);
}

bool Shows(const shownkindinfo *kind, const ksidinfo *id) {
    bool any = false;
    ForEachLayer([&](bgpicarrayinfo *, ksLayer *layer) {
        any = Matches(layer, kind->layertype, kind->parttype, *id);
        return !any;
    });
    return any;
}

bool Repoint(const shownkindinfo *kind, const ksidinfo *id, ksidinfo to) {
    const ksidinfo from = *id; // id may be the identity of a record that changes meanwhile
    bool any = false;
    ForEachLayer([&](bgpicarrayinfo *, ksLayer *layer) {
        if (Matches(layer, kind->layertype, kind->parttype, from)) layer->source = to, any = true;
        return true;
    });
    return any;
}

} // namespace

const layerviewerinfo kLayerViewer = {Shows, Repoint};

bool FindLayerUsingObject(int32_t type, const ksidinfo *id, const ksLayer *excluded, bgpicarrayinfo **bgpic,
                          ksLayer **found) {
    const int32_t parttype = type == KS_TYPE_BRUSH ? KS_TYPE_BRUSHPART : 0;
    bool any = false;
    ForEachLayer([&](bgpicarrayinfo *b, ksLayer *layer) {
        if (layer == excluded || !Matches(layer, type, parttype, *id)) return true;
        any = true;
        if (bgpic) *bgpic = b;
        if (found) *found = layer;
        return false;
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
