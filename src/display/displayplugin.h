// What plugins call on displays: satellites refreshed and resized, a display's attributes and its
// presentation by window handle, and the graphics sub-table's display slots that hand them out.
#pragma once

#include "core/plugins/pluginabi.h"
#include "display/satellites.h"

// The satellite alone receives the whole picture once.
void RefreshDisplaySatellite(vmstateinfo *L, dispsatelliteinfo *satellite);
// Resizes the satellite's display: 0 or an error code.
int ResizeSatelliteDisplay(vmstateinfo *L, dispsatelliteinfo *satellite, int32_t width, int32_t height,
                           const satellitetaginfo *tags);

// Answers tags 1-11 about the display of a window handle (or, with tag 10 set, of a satellite):
// the number answered, or -1 when no display has it.
int GetDisplayAttrsForPlugin(void *handle, plugintaginfo *tags);
// Presents the display of a window handle: 0, or ERR_FINDDISPLAY with error argument 0.
int RefreshDisplayByHandle(void *handle);
// Fills the graphics sub-table's display slots (library init) or empties them (NULL tables).
void InstallDisplayPluginFunctions(int install);
