// The table of runtime functions handed to every plugin.
#pragma once

#include "core/plugins/pluginabi.h"

const pluginapiinfo *GetPluginApi();
// The graphics sub-table of that table, whose slots the picture, brush and display layers fill at
// their init (and clear at their cleanup).
plugingfxbase *GetPluginGfxBase();
