// The script library "brush": its init (commands, constants, the brush list, the brushes' draw
// source) and its cleanup.
#pragma once

#include "core/objects.h"
#include "vm/vm.h"

int InitBrushLibrary(vmstateinfo *L);
void FreeBrushLibrary(vmstateinfo *L);

// GetAttribute's rows of brushes: registered (on) or removed in the attribute table.
void RegisterBrushAttributeRows(bool on);
