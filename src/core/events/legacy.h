// Legacy label events: scripts register rectangles and keys under numbers, and when one is clicked,
// pointed at or pressed, the waiting command makes the interpreter jump (as a GOSUB) to a label
// whose name is built from the event and the number (ONBUTTONCLICK3, ONKEYDOWN1, ...). The
// dispatcher scans the platform event queue and the pointer for them; the jump itself travels as a
// kind 11 callback event. Main thread only.
#pragma once

#include "vm/vm.h"

#include <cstdint>

// Item kinds; also the numbers EnableEvent and DisableEvent take.
enum : uint32_t {
    LEGACY_OVER = 1,
    LEGACY_CLICK = 2,
    LEGACY_KEYDOWN = 3,
    LEGACY_RIGHTCLICK = 5,
    LEGACY_CLOSEWINDOW = 10,
    LEGACY_CLICKALL = 11,
    LEGACY_RIGHTCLICKALL = 12,
    LEGACY_OVERALL = 13,
    LEGACY_KEYDOWNALL = 14,
};

// One item (allocated zeroed; a singly linked list, new items appended).
struct legacyeventinfo {
    legacyeventinfo *next;
    uint32_t kind;
    uint32_t id;
    int32_t left, top, right, bottom; // inclusive, display pixels; not used by key items
    char *key;                        // key items: an owned copy of the key text
    uint32_t enabled;
};
static_assert(sizeof(legacyeventinfo) == 48);

// The dispatcher's scan and hover links and the label-jump slot of the invoker.
void ConnectLegacyEvents();
// The queue scan (queue locked) and the hover labels of the current display.
void ScanLegacyEvents(vmstateinfo *L);
void HoverLegacyEvents(vmstateinfo *L);
// Shutdown: every item and its key text, the flags and the hover item.
void FreeLegacyEvents();
legacyeventinfo *FirstLegacyEvent();

// The commands.
int CreateButtonCommand(vmstateinfo *L);
int CreateKeyDownCommand(vmstateinfo *L);
int RemoveButtonCommand(vmstateinfo *L);
int RemoveKeyDownCommand(vmstateinfo *L);
int ModifyButtonCommand(vmstateinfo *L);
int ModifyKeyDownCommand(vmstateinfo *L);
int EnableEventCommand(vmstateinfo *L);
int DisableEventCommand(vmstateinfo *L);
int ClearEventsCommand(vmstateinfo *L);
int GetEventCodeCommand(vmstateinfo *L);
int WhileMouseOnCommand(vmstateinfo *L);
int BreakWhileMouseOnCommand(vmstateinfo *L);
int WhileKeyDownCommand(vmstateinfo *L);
