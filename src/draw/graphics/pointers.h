// Pointer images of the graphics library: the records, the display each one is shown on, and the
// commands that create, show, move, hide and free them.
#pragma once

#include "core/objects.h"
#include "display/display.h"
#include "vm/vm.h"

#include <cstdint>

enum : uint32_t {
    STDPTR_SYSTEM = 0,
    STDPTR_BUSY = 1,
    STDPTR_CUSTOM = 2,
};

struct pointerarrayinfo {
    objectheaderinfo header;
    pointerarrayinfo *next;
    uint32_t width, height;
    void *cursor; // the platform pointer; NULL for the standard kinds
    uint32_t kind;
    uint32_t freed; // freed by the script while a display still shows it
};

// 0 and *out for a live (not freed) image; ERR_FINDARRAY for a handle, else ERR_FINDPOINTER with
// the number as error argument.
int FindPointerImage(ksidinfo id, pointerarrayinfo **out);
// A hot spot coordinate of an image of that size: negative = the centre, at or beyond the size =
// size - 1.
int32_t ClampHotSpot(int32_t value, uint32_t size);
// The image a display shows, or NULL for the platform's own pointer.
pointerarrayinfo *DisplayPointerImage(const displayarrayinfo *display);
// The display window's link to the script's pointer (see SetScriptPointerLink): 1 when hidden, else
// 0 with the image's handle and kind, untouched when the script chose none.
int ScriptPointerOfDisplay(const displayarrayinfo *display, void **handle, int *kind);
void **PointerListHead();
// Frees every pointer image (library cleanup).
void FreeAllPointerImages(vmstateinfo *L);

int CmdMovePointer(vmstateinfo *L);
int CmdHidePointer(vmstateinfo *L);
int CmdSetPointer(vmstateinfo *L);
int CmdShowPointer(vmstateinfo *L);
int CmdCreatePointer(vmstateinfo *L);
int CmdFreePointer(vmstateinfo *L);
