// The platform event queue: a singly linked list in posting order under a recursive mutex, with
// the merge of size changes, expiry by age, dropping, peeking and forgetting a display.
#include "core/events/eventqueue.h"

#include "core/events/callbacks.h"
#include "vm/vm_errcodes.h"

#include <atomic>

namespace {

// The mutex exists from start-up on; posters on other threads test it without locking.
std::atomic<osmutexinfo *> g_mutex{nullptr};
// Guarded by the mutex.
oseventinfo *g_head = nullptr;
// PostOSEvent queues only while this is 1; InitEventQueue sets it and CloseEventQueue clears it.
uint8_t g_accepting = 0;
// Main thread.
uint32_t g_expiryAge = KS_EVENT_EXPIRY_DEFAULT;
eventqueuelinks g_links;

// Unlinks and frees the head entry with its payload (mutex held).
void DropHead(vmstateinfo *L) {
    // g_head must not be null. The entry is unlinked before its payload is freed, so the list is
    // already consistent during that call.
    oseventinfo *entry = g_head;
    g_head = entry->next;
    FreeEventPayload(L, entry->type, entry->payload);
    ksos_FreeMem(entry);
}

} // namespace

void SetEventQueueLinks(const eventqueuelinks *links) { g_links = links ? *links : eventqueuelinks{}; }

int InitEventQueue() {
    // A mutex from an earlier run is kept and used again; only the accepting flag has to be set
    // once more.
    osmutexinfo *mutex = g_mutex.load();
    if (!mutex) {
        mutex = ksos_AllocMutex();
        if (!mutex) return ERR_SEMAPHORE;
        g_mutex = mutex;
    }
    ksos_LockMutex(mutex);
    g_accepting = 1;
    ksos_UnlockMutex(mutex);
    return 0;
}

void CloseEventQueue(vmstateinfo *L) {
    osmutexinfo *mutex = g_mutex.load();
    if (!mutex) return;
    ksos_LockMutex(mutex);
    while (g_head) DropHead(L);
    // Cleared under the same lock as the dropping, so no post can slip in between and be left
    // behind. The mutex itself stays, and a late poster can still lock it and be refused.
    g_accepting = 0;
    ksos_UnlockMutex(mutex);
}

int PostOSEvent(displayarrayinfo *display, uint32_t type, uint32_t value1, uint32_t value2, uint32_t value3,
                void *payload) {
    osmutexinfo *mutex = g_mutex.load();
    if (!mutex) return 0;
    ksos_LockMutex(mutex);
    if (g_accepting != 1) {
        ksos_UnlockMutex(mutex);
        return 0;
    }
    // Older size changes are only retyped, not unlinked, so the positions that PeekOSEvent and
    // DropOSEvents count by do not shift. The link is called on the posting thread with the mutex
    // held.
    if (type == OSEV_SIZEWINDOW && display) {
        if (g_links.suppresssizechange && g_links.suppresssizechange(display)) {
            ksos_UnlockMutex(mutex);
            return 0;
        }
        // Only the newest size change of a display stays effective.
        for (oseventinfo *entry = g_head; entry; entry = entry->next)
            if (entry->type == OSEV_SIZEWINDOW && entry->display == display) entry->type = OSEV_SUPERSEDED;
    }
    // The zeroed block gives the entry a null next, which ends the list once it is appended.
    auto *entry = static_cast<oseventinfo *>(ksos_AllocMem(sizeof(oseventinfo), 1));
    if (!entry) {
        ksos_UnlockMutex(mutex);
        return -1;
    }
    entry->type = type;
    entry->value1 = value1;
    entry->value2 = value2;
    entry->value3 = value3;
    entry->display = display;
    entry->payload = payload;
    ksos_GetTime(&entry->posted);
    entry->postedseconds = static_cast<double>(entry->posted.seconds) + entry->posted.microseconds / 1e6;
    // Walking the links instead of the entries lets an empty queue need no case of its own: link
    // then still points to g_head.
    oseventinfo **link = &g_head;
    while (*link) link = &(*link)->next;
    *link = entry;
    ksos_UnlockMutex(mutex);
    return 1;
}

int ExpireOSEvents(vmstateinfo *L) {
    osmutexinfo *mutex = g_mutex.load();
    if (!mutex || g_expiryAge == KS_EVENT_EXPIRY_OFF) return 0;
    ksos_LockMutex(mutex);
    ksos_timeval now;
    ksos_GetTime(&now);
    uint32_t count = 0;
    // Entries are in posting order, so the first one that is young enough ends the count and only
    // a leading run is dropped.
    for (oseventinfo *entry = g_head; entry; entry = entry->next) {
        ksos_timeval age = now;
        ksos_SubTime(&age, &entry->posted);
        // An age of 61 s and 500000 microseconds gives 500 + 61000 = 61500, which is over the
        // default of 60000.
        uint32_t milliseconds = age.microseconds / 1000 + age.seconds * 1000;
        if (milliseconds <= g_expiryAge) break;
        count++;
    }
    while (count-- > 0) DropHead(L);
    ksos_UnlockMutex(mutex);
    return 0;
}

int DropOSEvents(vmstateinfo *L, uint32_t n, int lock) {
    osmutexinfo *mutex = g_mutex.load();
    if (!mutex) return 0;
    if (lock) ksos_LockMutex(mutex);
    if (n == 0xFFFFFFFFu) {
        while (g_head) DropHead(L);
    } else {
        // The bound is inclusive: n = 0 drops one entry and n = 2 drops three, or fewer when the
        // queue runs empty.
        for (uint64_t i = 0; i <= n && g_head; i++) DropHead(L);
    }
    if (lock) ksos_UnlockMutex(mutex);
    return 0;
}

uint32_t PeekOSEvent(vmstateinfo *, uint32_t n, oseventcopyinfo *copy, int take) {
    oseventinfo *entry = g_head;
    for (uint32_t i = 0; i < n && entry; i++) entry = entry->next;
    if (!entry) return 0;
    copy->display = entry->display;
    copy->type = entry->type;
    copy->postedseconds = entry->postedseconds;
    copy->payload = entry->payload;
    // The entry stays queued with a null payload, so a later DropOSEvents cannot free what the
    // caller now owns.
    if (take) entry->payload = nullptr;
    switch (entry->type) {
    case OSEV_LEFTMOUSE:
    case OSEV_RIGHTMOUSE:
    case OSEV_MIDMOUSE:
        // The queue stores coordinates unsigned; the cast brings negative ones back, so 0xFFFFFFFB
        // is read as -5.
        copy->x = static_cast<int32_t>(entry->value1);
        copy->y = static_cast<int32_t>(entry->value2);
        copy->state = entry->value3;
        break;
    case OSEV_DROPFILES:
    case OSEV_TOUCH:
        copy->x = static_cast<int32_t>(entry->value1);
        copy->y = static_cast<int32_t>(entry->value2);
        break;
    case OSEV_KEY:
    case OSEV_CHARACTER:
    case OSEV_RAWKEY:
        copy->state = entry->value1;
        copy->qualifiers = entry->value2;
        copy->keycode = entry->value3;
        break;
    case OSEV_MENUSELECT: copy->state = entry->value3; break;
    default: break;
    }
    // Adding 1 keeps the first entry, n = 0, apart from the 0 that means no entry.
    return n + 1;
}

void ForgetDisplayEvents(displayarrayinfo *display) {
    osmutexinfo *mutex = g_mutex.load();
    if (!mutex || !display) return;
    ksos_LockMutex(mutex);
    // Only the pointer is cleared, so the dispatcher finds no freed display while the order and
    // number of entries stay the same.
    for (oseventinfo *entry = g_head; entry; entry = entry->next)
        if (entry->display == display) entry->display = nullptr;
    ksos_UnlockMutex(mutex);
}

void SetEventExpiryAge(uint32_t milliseconds) { g_expiryAge = milliseconds; }

uint32_t GetEventExpiryAge() { return g_expiryAge; }

void LockOSEventQueue() {
    if (osmutexinfo *mutex = g_mutex.load()) ksos_LockMutex(mutex);
}

void UnlockOSEventQueue() {
    if (osmutexinfo *mutex = g_mutex.load()) ksos_UnlockMutex(mutex);
}

oseventinfo *OSEventQueueHead() { return g_head; }
