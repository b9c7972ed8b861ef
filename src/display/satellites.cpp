// Satellites of displays: attaching, detaching and the notification walk.
#include "display/satellites.h"
#include "display/bgpic/bgpic.h"

#include "vm/vm_errcodes.h"

#include <new>

namespace {

// Keeps a linked list of satellites for each display and delivers messages by walking it.
// AttachDisplaySatellite appends a record and has ReadTags answer the size queries and set the
// flags, which Filtered and SatelliteWantsScaled consult later. The display's list owns the
// records: DetachDisplaySatellite frees a single one, FreeDisplaySatellites the whole list.
bool Filtered(const dispsatelliteinfo *s, uint32_t message) {
    if (message >= SATMSG_POINTER && message <= SATMSG_MOVEPOINTER) return !s->pointermessages;
    if (message == SATMSG_VSYNC) return !s->vsyncmessages;
    return false;
}

// For the size tags, data is the address of an int32_t; 0 means that no answer is wanted.
void WriteTag(const satellitetaginfo &t, int32_t value) {
    if (t.data) *reinterpret_cast<int32_t *>(static_cast<uintptr_t>(t.data)) = value;
}

void ReadTags(dispsatelliteinfo *s, const displayarrayinfo *d, satellitetaginfo *tags) {
    int32_t w = d->bgpic->width, h = d->bgpic->height;
    // The scaled size counts only when scaling is on and both sides are positive. A 320x240
    // picture scaled to 640x480 answers 640 and 480 to tags 1 and 2, but 320 and 240 to 6 and 7.
    if ((d->autoscale || d->layerscale) && d->scalewidth > 0 && d->scaleheight > 0)
        w = d->scalewidth, h = d->scaleheight;
    for (satellitetaginfo *t = tags; t && t->tag; t++) {
        switch (t->tag) {
        case 1: WriteTag(*t, w); break;
        case 2: WriteTag(*t, h); break;
        case 6: WriteTag(*t, d->bgpic->width); break;
        case 7: WriteTag(*t, d->bgpic->height); break;
        case 3: s->vsyncmessages = t->data != 0; break;
        case 4: s->refreshbatching = t->data != 0; break;
        case 5: s->unscaled = t->data != 0; break;
        case 8: s->pendata = t->data != 0; break;
        case 9: s->pointermessages = t->data != 0; break;
        default: break;
        }
    }
}

} // namespace

dispsatelliteinfo *AttachDisplaySatellite(ksidinfo id, satellitecallback callback, void *userdata,
                                          satellitetaginfo *tags, uint32_t foreigncall) {
    displayarrayinfo *d = nullptr;
    if (!callback || FindDisplay(id, &d) != 0) return nullptr;
    if (BGPicHasTransparency(d->bgpic) || d->hwdoublebuffer) return nullptr;
    // The braces zero the record: until a tag says otherwise, the satellite gets no pointer or
    // vsync messages and wants the scaled picture.
    auto *s = new (std::nothrow) dispsatelliteinfo{};
    if (!s) return nullptr;
    s->callback = callback, s->userdata = userdata, s->foreigncall = foreigncall, s->display = d;
    dispsatelliteinfo **link = &d->satellites;
    while (*link) link = &(*link)->next;
    *link = s;
    ReadTags(s, d, tags);
    return s;
}

void DetachDisplaySatellite(dispsatelliteinfo *satellite) {
    // std::mutex is not recursive, so a thread that already holds this lock must not detach, not
    // even from a callback.
    std::lock_guard<std::mutex> hold(DisplayListLock());
    // The pointer is only compared until it matches, never read, so a satellite no longer listed
    // ends the walk with nothing done.
    for (displayarrayinfo *d = FirstDisplay(); d; d = d->next)
        for (dispsatelliteinfo **link = &d->satellites; *link; link = &(*link)->next)
            if (*link == satellite) {
                *link = satellite->next;
                // A stale exclusive satellite would match no list entry, and the others would then
                // get nothing but resize messages.
                if (d->exclusivesatellite == satellite) d->exclusivesatellite = nullptr;
                delete satellite;
                return;
            }
}

displayarrayinfo *FindDisplayOfSatellite(const dispsatelliteinfo *satellite) {
    for (displayarrayinfo *d = FirstDisplay(); d; d = d->next)
        for (dispsatelliteinfo *s = d->satellites; s; s = s->next)
            if (s == satellite) return d;
    return nullptr;
}

void NotifyDisplaySatellites(displayarrayinfo *d, uint32_t message, void *record) {
    // The resize message goes to every satellite, the others to the exclusive one alone while set.
    dispsatelliteinfo *exclusive = message == SATMSG_RESIZE ? nullptr : d->exclusivesatellite;
    for (dispsatelliteinfo *s = d->satellites; s; s = s->next) s->visited = 0;
    for (;;) {
        // Restart at the head each time: a callback may have changed the list.
        dispsatelliteinfo *s = d->satellites;
        while (s && (s->visited || (exclusive && s != exclusive))) s = s->next;
        if (!s) return;
        // Marked before the call, since the callback may free s, which must not be touched
        // afterwards. Filtered satellites are marked too, or the loop would find them forever.
        s->visited = 1;
        if (!Filtered(s, message)) s->callback(s, message, record, s->userdata);
    }
}

void FreeDisplaySatellites(displayarrayinfo *d) {
    while (dispsatelliteinfo *s = d->satellites) {
        d->satellites = s->next;
        delete s;
    }
    d->exclusivesatellite = nullptr;
}

int SatelliteWantsScaled(const displayarrayinfo *d) {
    for (const dispsatelliteinfo *s = d->satellites; s; s = s->next)
        if (!s->unscaled) return 1;
    return 0;
}
