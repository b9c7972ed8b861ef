// The protocol for objects that layers and displays still show: holds, the layer viewer, keeping a
// freed object, copy-on-write and the purge of every registered kind.
#include "core/shownobjects.h"

#include <bit>

namespace {

constexpr int kKinds = std::bit_width(uint32_t(SHOWN_ALLKINDS));

// The registered kinds by bit position, and the layer engine's walk. Main thread only.
const shownkindinfo *g_kinds[kKinds];
const layerviewerinfo *g_layerViewer;

// The slot of a kind with exactly one known bit, or -1.
int SlotOf(const shownkindinfo *kind) {
    if (!kind || !std::has_single_bit(kind->bit) || !(kind->bit & SHOWN_ALLKINDS)) return -1;
    return std::countr_zero(kind->bit);
}

bool ShownByLayers(const shownkindinfo *kind, const ksidinfo &id) {
    return g_layerViewer && g_layerViewer->shows(kind, &id);
}

} // namespace

void RegisterShownKind(const shownkindinfo *kind) {
    if (int slot = SlotOf(kind); slot >= 0) g_kinds[slot] = kind;
}

void UnregisterShownKind(const shownkindinfo *kind) {
    if (int slot = SlotOf(kind); slot >= 0 && g_kinds[slot] == kind) g_kinds[slot] = nullptr;
}

void SetLayerViewer(const layerviewerinfo *viewer) { g_layerViewer = viewer; }

void RetainShownObject(shownobjectinfo *object) { object->holds++; }

void ReleaseShownObject(vmstateinfo *L, const shownkindinfo *kind, shownobjectinfo *object) {
    if (object->holds == 0) return;
    if (--object->holds == 0 && object->freepending && kind->purge) kind->purge(L);
}

bool IsObjectShown(const shownkindinfo *kind, const ksidinfo &id, const shownobjectinfo *object) {
    return object->holds > 0 || ShownByLayers(kind, id);
}

bool KeepShownObject(const shownkindinfo *kind, objectheaderinfo *header, shownobjectinfo *object,
                     void *record) {
    const ksidinfo anonymous{0, record};
    // Every layer is re-pointed, so the walk runs even when a holder already keeps the object.
    const bool layers = g_layerViewer && g_layerViewer->repoint(kind, &header->id, anonymous);
    if (!layers && object->holds == 0) return false;
    header->id = anonymous;
    object->freepending = 1;
    return true;
}

bool IsPurgeableObject(const shownkindinfo *kind, const ksidinfo &id, const shownobjectinfo *object) {
    return object->freepending && !IsObjectShown(kind, id, object);
}

int DetachObjectFromLayers(vmstateinfo *L, const shownkindinfo *kind, const ksidinfo &id,
                           shownobjectcopy copy, void *record, ksidinfo *copyid) {
    if (!copy || !ShownByLayers(kind, id)) return 0;
    ksidinfo made{0, reinterpret_cast<void *>(1)};
    shownobjectinfo *object = nullptr;
    if (int err = copy(L, record, &made, &object)) return err;
    g_layerViewer->repoint(kind, &id, made);
    object->freepending = 1;
    *copyid = made;
    return 0;
}

void PurgePendingObjects(vmstateinfo *L, uint32_t mask) {
    for (int slot = 0; slot < kKinds; slot++)
        if ((mask & (1u << slot)) && g_kinds[slot] && g_kinds[slot]->purge) g_kinds[slot]->purge(L);
}
