// Satellite input: pointer, button, wheel and key input of a satellite, written into its display's
// input state and posted as the events the window would have caused.
#include "display/satelliteinput.h"
#include "core/events/dispatch.h"
#include "core/events/eventqueue.h"

#include <cstring>

namespace {

// Longest drop list copied from a satellite (paths and their terminators).
constexpr size_t kMaxDropList = 1 << 20;

// A copy of a drop list (zero-terminated paths ended by an empty one) in the runtime's allocator,
// which the event queue frees with the event; the satellite keeps its own. NULL when it is missing,
// longer than kMaxDropList or memory is short.
char *CopyDropList(const char *list) {
    if (!list) return nullptr;
    size_t length = 0;
    while (length + 1 < kMaxDropList && (list[length] || list[length + 1])) length++;
    if (length + 1 >= kMaxDropList) return nullptr;
    length += 2; // the last path's terminator and the empty path
    auto *copy = static_cast<char *>(ksos_AllocMem(length, 0));
    if (copy) std::memcpy(copy, list, length);
    return copy;
}

uint32_t Word(const void *record, int index) {
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t *>(record) + 4 * index, sizeof v);
    return v;
}

uint8_t Byte(const void *record, int index) { return static_cast<const uint8_t *>(record)[4 * index]; }

uint64_t PackedTime() {
    ksos_timeval now;
    ksos_GetTime(&now);
    return uint64_t(now.seconds) << 32 | now.microseconds;
}

void Pointer(displayarrayinfo *d, const void *record) {
    d->lastmousex = int32_t(Word(record, 0)), d->lastmousey = int32_t(Word(record, 1));
}

void Button(displayarrayinfo *d, const void *record, int button, uint32_t type) {
    Pointer(d, record);
    const uint32_t pressed = Word(record, 2);
    if (d->input) SetInputButton(d->input, button, pressed);
    PostOSEvent(d, type, Word(record, 0), Word(record, 1), pressed, nullptr);
}

} // namespace

void PostSatelliteInput(dispsatelliteinfo *satellite, int32_t kind, const void *record) {
    displayarrayinfo *d = FindDisplayOfSatellite(satellite);
    if (!d || !record) return;
    switch (kind) {
    case SATIN_MOVE:
        Pointer(d, record);
        if (d->input) d->input->lastmove = PackedTime(), d->input->mousemoved = 1;
        break;
    case SATIN_LEFT: Button(d, record, 1, OSEV_LEFTMOUSE); break;
    case SATIN_RIGHT: Button(d, record, 2, OSEV_RIGHTMOUSE); break;
    case SATIN_MIDDLE: Button(d, record, 3, OSEV_MIDMOUSE); break;
    case SATIN_WHEEL:
        Pointer(d, record);
        PostOSEvent(d, Word(record, 2) ? OSEV_WHEELDOWN : OSEV_WHEELUP, Word(record, 0), Word(record, 1), 0,
                    nullptr);
        break;
    case SATIN_KEY: {
        const uint32_t key = Word(record, 0);
        const uint8_t down = Byte(record, 1);
        // A key outside the key table writes nothing and posts nothing.
        if (key >= KS_NUM_KEYCODES) return;
        d->lastqualifiers = Word(record, 2);
        if (key == 0) break;
        if (d->input) SetInputKey(d->input, key, 0, down);
        PostOSEvent(d, OSEV_KEY, down, d->lastqualifiers, key, nullptr);
        break;
    }
    case SATIN_CHARACTER: PostOSEvent(d, OSEV_CHARACTER, 0, 0, Word(record, 0), nullptr); break;
    case SATIN_DROP: {
        uint64_t pointer = 0;
        std::memcpy(&pointer, static_cast<const uint8_t *>(record) + 8, sizeof pointer);
        char *copy = CopyDropList(reinterpret_cast<const char *>(uintptr_t(pointer)));
        if (PostOSEvent(d, OSEV_DROPFILES, Word(record, 0), Word(record, 1), 0, copy) != 1)
            ksos_FreeMem(copy);
        break;
    }
    case SATIN_RAWKEY: {
        const uint32_t key = Word(record, 0);
        const uint8_t down = Byte(record, 1);
        if (key >= KS_NUM_KEYCODES) return;
        if (d->input) SetInputKey(d->input, key, 1, down);
        PostOSEvent(d, OSEV_RAWKEY, down, 0, key, nullptr);
        break;
    }
    default: return;
    }
    ksos_WakeMainLoop();
}
