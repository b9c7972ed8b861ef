// The script library "brush": its init (commands, constants, the brush list), its cleanup, and the
// link through which DisplayBrush reaches the object display of the drawing layer above.
#pragma once

#include "core/objects.h"
#include "vm/vm.h"

#include <cstdint>

// One DisplayBrush or DisplayBrushPart call as the object display takes it.
struct brushdisplayinfo {
    int32_t type; // BRUSH or BRUSHPART
    ksidinfo id;
    int32_t srcx, srcy, x, y, width, height;
    int optionsindex; // argument index of the drawing options, 0 when absent
};
// The drawing layer installs its object display here; without it the commands answer ERR_UNIMPLCMD.
typedef int (*brushdisplayfunc)(vmstateinfo *L, const brushdisplayinfo *request);
void SetBrushDisplayHook(brushdisplayfunc hook);

int InitBrushLibrary(vmstateinfo *L);
void FreeBrushLibrary(vmstateinfo *L);

// GetAttribute's rows of brushes: registered (on) or removed in the attribute table.
void RegisterBrushAttributeRows(bool on);
