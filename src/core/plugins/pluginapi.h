// The table of runtime functions handed to every plugin.
#pragma once

#include "core/plugins/pluginabi.h"

const pluginapiinfo *GetPluginApi();

// The graphics sub-table's slots belong to the layers above the core, which fill them at their init
// (slot numbers PLUGINGFX_); a NULL function empties the slot again.
void SetPluginGfxSlot(unsigned slot, void *function);
