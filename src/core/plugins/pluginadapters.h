// The back ends that plugins take over while they initialise at start-up: the IPC adapter (message
// ports) and the timer adapter. The runtime calls the adapter through the event layer's slot, which this module fills
// with calls into the plugin.
#pragma once

#include "core/plugins/pluginabi.h"

#include <cstdint>

// On during start-up's loading pass of the plugin folders: only then may plugins set adapters.
void SetAdapterPhase(int on);
int IsAdapterPhase();

// SetIPCAdapter of the function table: 0; ERR_WRONGUSAGE when the plugin lacks
// PLUGINCAPS_IPCADAPTER; ERR_SETADAPTER outside start-up's loading pass or when the current IPC
// adapter is locked (bit 0 of its flags). The flags go to the plugin's descriptor.
int SetIPCAdapter(plugindescinfo *plugin, uint32_t flags);

// SetTimerAdapter of the function table, with the same checks for PLUGINCAPS_TIMERADAPTER: the
// plugin's RegisterTimer and FreeTimer then run the intervals and timeouts.
int SetTimerAdapter(plugindescinfo *plugin, uint32_t flags);

// The plugin that goes stops being an adapter (its port is freed first).
void ForgetPluginAdapter(const plugindescinfo *plugin);
