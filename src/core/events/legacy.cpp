// Legacy label events: the item list and its commands, the queue scan and the hover labels of the
// dispatcher, and the modal WhileMouseOn and WhileKeyDown.
#include "core/events/legacy.h"

#include "core/args.h"
#include "core/events/callbacks.h"
#include "core/events/dispatch.h"
#include "core/events/eventinput.h"
#include "core/events/eventloop.h"
#include "core/events/eventqueue.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_links.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns input into queued jumps to script labels. Script commands keep a linked list of button and
// key items; the scan matches queued platform events against it, the hover pass tests the pointer
// against the over items, and both build a label name and append a callback event carrying the
// distance to that label. The first matching item wins for clicks and keys, in creation order. The
// two modal commands at the end loop on state the passes leave behind: the hovered item and the
// last matched key code. ConnectLegacyEvents must run before a dispatcher can reach the two passes
// through its links.
legacyeventinfo *g_items = nullptr;
uint32_t g_allFlags[4] = {0, 0, 0, 0}; // click, right click, over, key down
// Id of the item whose label name was last built while its kind's ALL flag was on; with one shared
// label the script needs it to tell items apart.
uint32_t g_eventCode = 0;
// Points into the item list without owning the item, so Remove has to clear it when that item
// goes.
legacyeventinfo *g_hover = nullptr;
// Key code of the last key press that matched an item; WhileKeyDownCommand polls the state of this
// key.
uint32_t g_lastKeyCode = 0;

// The ALL flag of an item kind; NULL for kinds without one.
uint32_t *AllFlag(uint32_t kind) {
    switch (kind) {
    case LEGACY_CLICK: return &g_allFlags[0];
    case LEGACY_RIGHTCLICK: return &g_allFlags[1];
    case LEGACY_OVER: return &g_allFlags[2];
    case LEGACY_KEYDOWN: return &g_allFlags[3];
    default: return nullptr;
    }
}

// The label of an item: the ALL name (the event code becomes the id) or the numbered one.
void LabelName(const legacyeventinfo *item, char *out, size_t size) {
    // Indexed by the item kind, so the order must follow the LEGACY_ values; the empty entries
    // stand for kinds that Append is not called with.
    static const char *const names[] = {"", "ONBUTTONOVER",      "ONBUTTONCLICK", "ONKEYDOWN",
                                        "", "ONBUTTONRIGHTCLICK"};
    const char *base = names[item->kind];
    // For a click item with id 7 the result is ONBUTTONCLICK7, or with the flag on
    // ONBUTTONCLICKALL and an event code of 7.
    if (*AllFlag(item->kind)) {
        g_eventCode = item->id;
        std::snprintf(out, size, "%sALL", base);
    } else {
        std::snprintf(out, size, "%s%u", base, item->id);
    }
}

// Queues the jump to the label when it exists: true when it does.
bool QueueLabelJump(vmstateinfo *L, const char *label, int *error) {
    int position = vm_FindLabel(L, label);
    // The error variable is written only when the label exists, so callers set it to 0 beforehand.
    // A result of true with an error means the label was found but the event could not be queued.
    if (position < 0) return false;
    callbackeventinfo event{};
    event.kind = CBK_LABEL;
    event.handler = KS_NOREF;
    event.userdata = KS_NOREF;
    // The distance is relative to the current call position. A label at 10 with the call at 25
    // gives -15, which the unsigned field holds as 4294967281.
    event.value1 = static_cast<uint32_t>(position - vm_GetCallPosition());
    std::snprintf(event.action, sizeof event.action, "%s", label);
    *error = AppendCallbackEvent(&event, 1);
    return true;
}

// All four edges belong to the rectangle: left 10 and right 20 cover 11 columns.
bool Inside(const legacyeventinfo *item, int32_t x, int32_t y) {
    return x >= item->left && x <= item->right && y >= item->top && y <= item->bottom;
}

// The first enabled item that the entry matches, or NULL.
legacyeventinfo *Match(const oseventcopyinfo &entry) {
    const bool pressed = entry.state != 0;
    char key[32] = "";
    int32_t x = entry.x, y = entry.y;
    const bool pointer = entry.type == OSEV_LEFTMOUSE || entry.type == OSEV_RIGHTMOUSE;
    // The key text is made once before the loop, since it is the same for every item it is
    // compared with.
    if (entry.type == OSEV_KEY && pressed) KeyCodeText(entry.keycode, 1, key);
    // Item rectangles are compared in the units that topixels yields; without that link or a
    // current display the entry's own coordinates are used.
    if (pointer) {
        const callbacklinks &links = GetCallbackLinks();
        displayarrayinfo *current = CurrentEventDisplay();
        if (links.topixels && current) links.topixels(current, &x, &y);
    }
    for (legacyeventinfo *item = g_items; item; item = item->next) {
        // Releases match nothing, so a click or key triggers on the press alone.
        if (!item->enabled || !pressed) continue;
        switch (item->kind) {
        case LEGACY_CLICK:
            if (entry.type == OSEV_LEFTMOUSE && Inside(item, x, y)) return item;
            break;
        case LEGACY_RIGHTCLICK:
            if (entry.type == OSEV_RIGHTMOUSE && Inside(item, x, y)) return item;
            break;
        case LEGACY_KEYDOWN:
            if (entry.type == OSEV_KEY && item->key && CompareNoCase(key, item->key) == 0) {
                // Stored at the match, before it is known whether a label exists for the item.
                g_lastKeyCode = entry.keycode;
                return item;
            }
            break;
        default: break;
        }
    }
    return nullptr;
}

// Adds at the end, which keeps creation order and so decides which of several overlapping items
// Match returns. Ids are not checked for duplicates: a second item of the same kind and id stays
// hidden from Find until the first is removed.
legacyeventinfo *Append(uint32_t kind, uint32_t id) {
    auto *item = static_cast<legacyeventinfo *>(ksos_AllocMem(sizeof(legacyeventinfo), 1));
    if (!item) return nullptr;
    item->kind = kind;
    item->id = id;
    item->enabled = 1;
    legacyeventinfo **link = &g_items;
    while (*link) link = &(*link)->next;
    *link = item;
    return item;
}

legacyeventinfo *Find(uint32_t kind, uint32_t id) {
    for (legacyeventinfo *item = g_items; item; item = item->next)
        if (item->kind == kind && item->id == id) return item;
    return nullptr;
}

void Remove(legacyeventinfo *item) {
    if (!item) return;
    for (legacyeventinfo **link = &g_items; *link; link = &(*link)->next) {
        if (*link != item) continue;
        *link = item->next;
        break;
    }
    // Without this the modal loop would go on testing the rectangle of a freed item.
    if (g_hover == item) g_hover = nullptr;
    ksos_FreeMem(item->key);
    ksos_FreeMem(item);
}

char *CopyText(const char *text) {
    size_t length = std::strlen(text);
    auto *copy = static_cast<char *>(ksos_AllocMem(length + 1, 0));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

// One button is three items with the same id and rectangle, one per kind. Create, modify and
// remove all walk this table, so that the three stay in step.
const uint32_t kRectKinds[3] = {LEGACY_OVER, LEGACY_CLICK, LEGACY_RIGHTCLICK};

// The arguments id, left, top, right, bottom of CreateButton and ModifyButton.
legacyeventinfo CheckRectArgs(vmstateinfo *L) {
    CheckArgs(L, 5, 5, 0, 0);
    legacyeventinfo rect{};
    rect.id = ArgUInt(L, 1);
    rect.left = ArgInt(L, 2), rect.top = ArgInt(L, 3);
    rect.right = ArgInt(L, 4), rect.bottom = ArgInt(L, 5);
    return rect;
}

void SetRect(legacyeventinfo *item, const legacyeventinfo &rect) {
    item->left = rect.left, item->top = rect.top, item->right = rect.right, item->bottom = rect.bottom;
}

int SetEvent(vmstateinfo *L, uint32_t on) {
    CheckArgs(L, 2, 2, 0, 0);
    const auto kind = ArgUInt(L, 1);
    const uint32_t id = ArgUInt(L, 2);
    if (kind == LEGACY_CLOSEWINDOW) {
        if (displayinputinfo *input = CurrentEventInput()) input->hasclosehandler = on;
    } else if (kind >= LEGACY_CLICKALL && kind <= LEGACY_KEYDOWNALL) {
        // The ALL kinds are consecutive and in this order: LEGACY_CLICKALL + 2 selects LEGACY_OVER
        // and with it the third flag.
        static const uint32_t kinds[4] = {LEGACY_CLICK, LEGACY_RIGHTCLICK, LEGACY_OVER, LEGACY_KEYDOWN};
        *AllFlag(kinds[kind - LEGACY_CLICKALL]) = on;
    }
    // Finds an item only for the single kinds, because no item is created with an ALL or
    // close-window kind.
    if (legacyeventinfo *item = Find(kind, id)) item->enabled = on;
    return 0;
}

bool PointerInHover() {
    if (!g_hover) return false;
    int32_t x = 0, y = 0;
    CurrentMousePosition(&x, &y);
    // The pointer is tested again after the position call, so that a hover item cleared in the
    // meantime is not dereferenced.
    return g_hover && Inside(g_hover, x, y);
}

void SetLabelJump(int32_t distance) { vm_SetLabelDistance(distance); }

} // namespace

void ConnectLegacyEvents() {
    // The link tables are copied, changed and set again as a whole, which keeps the entries that
    // other code has installed.
    dispatchlinks dl = GetDispatchLinks();
    dl.legacyscan = ScanLegacyEvents;
    dl.legacyhover = HoverLegacyEvents;
    SetDispatchLinks(&dl);
    callbacklinks cl = GetCallbackLinks();
    cl.setlabeljump = SetLabelJump;
    SetCallbackLinks(&cl);
}

void ScanLegacyEvents(vmstateinfo *L) {
    if (!g_items) return;
    uint32_t n = 0;
    oseventcopyinfo entry{};
    // Entries that match no item, or whose label does not exist, stay in the queue and are only
    // stepped over. With three entries and a match at n = 1, the first two are dropped and the
    // third is looked at next as entry 0.
    while (PeekOSEvent(L, n, &entry, 0)) {
        legacyeventinfo *item = entry.display ? Match(entry) : nullptr;
        char label[48];
        int error = 0;
        if (item) LabelName(item, label, sizeof label);
        if (item && QueueLabelJump(L, label, &error)) {
            // Everything up to the matched entry is consumed with it; the scan goes on behind it.
            DropOSEvents(L, n, 0);
            n = 0;
            if (error) return;
            continue;
        }
        n++;
    }
}

void HoverLegacyEvents(vmstateinfo *L) {
    if (!g_items) return;
    displayarrayinfo *display = CurrentEventDisplay();
    const dispatchlinks &links = GetDispatchLinks();
    if (!display || !links.displaywindow || !links.displaywindow(display)) return;
    int32_t x = 0, y = 0;
    CurrentMousePosition(&x, &y);
    for (legacyeventinfo *item = g_items; item; item = item->next) {
        if (item->kind != LEGACY_OVER || !item->enabled || !Inside(item, x, y)) continue;
        // Overlapping items each queue their jump, and the last one in the list remains the hover
        // item. It is set even when its label does not exist.
        g_hover = item;
        char label[48];
        int error = 0;
        LabelName(item, label, sizeof label);
        QueueLabelJump(L, label, &error);
        if (error) return;
    }
}

void FreeLegacyEvents() {
    while (g_items) Remove(g_items);
    for (uint32_t &flag : g_allFlags) flag = 0;
    g_eventCode = 0;
    g_hover = nullptr;
    g_lastKeyCode = 0;
}

legacyeventinfo *FirstLegacyEvent() { return g_items; }

int CreateButtonCommand(vmstateinfo *L) {
    const legacyeventinfo rect = CheckRectArgs(L);
    for (uint32_t kind : kRectKinds)
        if (legacyeventinfo *item = Append(kind, rect.id)) SetRect(item, rect);
    return 0;
}

int CreateKeyDownCommand(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const uint32_t id = ArgUInt(L, 1);
    const char *key = ArgString(L, 2);
    // The text is copied before the item is linked, so a failed allocation leaves no key item
    // without a key in the list.
    char *copy = CopyText(key);
    if (!copy) return ERR_MEM;
    legacyeventinfo *item = Append(LEGACY_KEYDOWN, id);
    if (!item) {
        ksos_FreeMem(copy);
        return ERR_MEM;
    }
    item->key = copy;
    return 0;
}

int RemoveButtonCommand(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const uint32_t id = ArgUInt(L, 1);
    for (uint32_t kind : kRectKinds) Remove(Find(kind, id));
    return 0;
}

int RemoveKeyDownCommand(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    Remove(Find(LEGACY_KEYDOWN, ArgUInt(L, 1)));
    return 0;
}

int ModifyButtonCommand(vmstateinfo *L) {
    const legacyeventinfo rect = CheckRectArgs(L);
    for (uint32_t kind : kRectKinds)
        if (legacyeventinfo *item = Find(kind, rect.id)) SetRect(item, rect);
    return 0;
}

int ModifyKeyDownCommand(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const uint32_t id = ArgUInt(L, 1);
    const char *key = ArgString(L, 2);
    legacyeventinfo *item = Find(LEGACY_KEYDOWN, id);
    if (!item) return 0;
    // The old key is freed only once the copy exists; when memory runs out the item keeps its
    // former key.
    char *copy = CopyText(key);
    if (!copy) return ERR_MEM;
    ksos_FreeMem(item->key);
    item->key = copy;
    return 0;
}

int EnableEventCommand(vmstateinfo *L) { return SetEvent(L, 1); }

int DisableEventCommand(vmstateinfo *L) { return SetEvent(L, 0); }

int ClearEventsCommand(vmstateinfo *L) {
    // Unlike FreeLegacyEvents this leaves the ALL flags, the event code and the last key code as
    // they are.
    CheckArgs(L, 0, 0, 0, 0);
    while (g_items) Remove(g_items);
    return 0;
}

int GetEventCodeCommand(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, g_eventCode);
    return 1;
}

int WhileMouseOnCommand(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    if (IsModalForbidden()) return ERR_FORBIDMODAL;
    int result = 0;
    bool handled = false;
    // Runs until the pointer leaves the hover item, that item is cleared or removed, or one
    // callback event has been handled. Each round dispatches platform events first, so that the
    // pop can already see what they queued.
    while (PointerInHover() && !handled) {
        if (int error = DispatchPlatformEvents(L, 1)) return error;
        callbackeventinfo popped{};
        int pop = PopCallbackEvent(L, &popped);
        if (pop > 0) return pop;
        handled = popped.kind != 0;
        // The result is kept while the loop condition is tested again; a popped event has set
        // handled, so the loop then ends with this value.
        if (pop == -1) {
            result = VM_LABELJUMP_AGAIN;
            continue;
        }
        int code = 0;
        if (!handled && WaitForEvents(L, EVREASON_LINEHOOK) != 0) break;
        if (PollEvents(L, EVREASON_BLOCKING, &code) || vm_GetUserAbort()) {
            // A user abort is passed on through the abort flag and not as the command's result;
            // other codes are returned.
            if (code == ERR_USERABORT)
                vm_SetUserAbort(1);
            else if (code)
                result = code;
            break;
        }
    }
    return result;
}

int BreakWhileMouseOnCommand(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    // PointerInHover fails without a hover item, so a running WhileMouseOnCommand ends at its next
    // loop test.
    g_hover = nullptr;
    return 0;
}

int WhileKeyDownCommand(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    if (IsModalForbidden()) return ERR_FORBIDMODAL;
    int code = 0;
    // Each round waits through WaitRound while the key is held; a non-zero return ends the loop
    // early, and the code it stored becomes the result.
    while (KeyState(static_cast<int32_t>(g_lastKeyCode), 0))
        if (WaitRound(L, &code)) break;
    return code;
}
