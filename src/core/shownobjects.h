// Objects that layers and displays still show: the one protocol by which every kind of object that
// a layer can show (brushes and vector brushes, BGPics, anims, text objects, videos, palettes) stays
// alive while it is shown, is copied before it changes, and is freed once nothing shows it.
//
// - A holder that keeps the record itself (a display and its BGPic) retains the object while it
//   shows it and releases it afterwards.
// - Layers name the object they show by identifier. The layer engine lends the protocol its walk
//   over all layers (the layer viewer): whether any layer shows an identifier, and re-pointing
//   layers to another one.
// - Freeing a shown object keeps it: it takes the anonymous identity {0, record}, so that the
//   script may reuse its identifier at once, the layers follow it there, and it is marked free
//   pending. Its kind's purge frees it once neither a holder nor a layer shows it.
// - Before an object that layers show is changed, the layers get a private copy, which is born
//   free pending (copy-on-write).
#pragma once

#include "core/objects.h"

#include <cstdint>

// One purge bit per kind; PurgePendingObjects visits the kinds in this order.
enum : uint32_t {
    SHOWN_BRUSH = 0x1, // brushes and vector brushes
    SHOWN_ANIM = 0x2,
    SHOWN_TEXTOBJECT = 0x4,
    SHOWN_BGPIC = 0x8,
    SHOWN_VIDEO = 0x10,
    SHOWN_PALETTE = 0x20,
    SHOWN_ALLKINDS = 0x3F,
};

// The protocol's part of an object record.
struct shownobjectinfo {
    uint32_t freepending; // the script freed it, or it is a copy for layers: it lives while shown
    uint32_t holds;       // holders that keep the record itself
};

// A kind of object that layers can show, described by the library that owns its records.
struct shownkindinfo {
    uint32_t bit;      // SHOWN_
    int32_t layertype; // the layer type that shows the object
    int32_t parttype;  // a second layer type that shows a part of it, or 0
    // Frees every record of the kind that IsPurgeableObject lets go.
    void (*purge)(vmstateinfo *L);
};

// Makes the kind's purge part of PurgePendingObjects (its library's init); a kind registered again
// replaces the kind of the same bit. Unregistering takes it out (its library's cleanup).
void RegisterShownKind(const shownkindinfo *kind);
void UnregisterShownKind(const shownkindinfo *kind);

// The layer engine's walk over every layer. A layer shows an object when its source is the
// object's identifier and its type is the kind's layer type or part type, or the type a layer has
// while it is being removed.
struct layerviewerinfo {
    bool (*shows)(const shownkindinfo *kind, const ksidinfo *id);
    // Every layer that shows id shows to instead: whether any did.
    bool (*repoint)(const shownkindinfo *kind, const ksidinfo *id, ksidinfo to);
};
// NULL: no layers exist.
void SetLayerViewer(const layerviewerinfo *viewer);

// ---- Holders ----

void RetainShownObject(shownobjectinfo *object);
// The last release of a free-pending object runs its kind's purge.
void ReleaseShownObject(vmstateinfo *L, const shownkindinfo *kind, shownobjectinfo *object);

// ---- The steps every kind takes ----

// Whether a holder retains the object or a layer shows it under id.
bool IsObjectShown(const shownkindinfo *kind, const ksidinfo &id, const shownobjectinfo *object);
// The free command's step. A shown object is kept: header->id becomes {0, record}, the layers
// follow, it is marked free pending and true is returned. Otherwise false: the caller frees it now.
bool KeepShownObject(const shownkindinfo *kind, objectheaderinfo *header, shownobjectinfo *object,
                     void *record);
// The purge's test: free pending and no longer shown.
bool IsPurgeableObject(const shownkindinfo *kind, const ksidinfo &id, const shownobjectinfo *object);

// The kind's copy routine for layers: a full copy of record under the automatic identifier *id
// (which receives the copy's identifier), and the copy's protocol part. 0 or an error code.
typedef int (*shownobjectcopy)(vmstateinfo *L, void *record, ksidinfo *id, shownobjectinfo **copy);
// The copy-on-write step, before an object is changed: when layers show id, a copy is made, the
// layers are re-pointed to it, it is marked free pending and *copyid receives its identifier.
// When no layer shows it nothing happens and *copyid is left as it was. 0 or the copy's error.
int DetachObjectFromLayers(vmstateinfo *L, const shownkindinfo *kind, const ksidinfo &id,
                           shownobjectcopy copy, void *record, ksidinfo *copyid);

// Runs the purges of the registered kinds whose bits are in mask, in bit order.
void PurgePendingObjects(vmstateinfo *L, uint32_t mask);
