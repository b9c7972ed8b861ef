// The table of runtime functions handed to every plugin.
#pragma once

#include "core/plugins/pluginabi.h"

const pluginapiinfo *GetPluginApi();
