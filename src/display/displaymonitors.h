// Monitors and screen modes as the display code asks for them: the monitor list, a display's
// monitor, whether it is full screen or may switch, and the screen modes of a monitor sorted by
// width and then height.
#pragma once

#include "display/display.h"

#include <vector>

// The monitor's rectangle or size (0-based index): 0 or ERR_GETMONITORINFO.
int GetMonitorRect(int32_t index, ksos_monitorinfo *out);
int GetMonitorSize(int32_t index, int32_t *width, int32_t *height);
int32_t CountMonitors();
// The display's monitor rectangle: 0 or ERR_GETMONITORINFO (outputs zeroed first).
int GetDisplayMonitorRect(const displayarrayinfo *display, ksos_monitorinfo *out);

// The last monitor that the window rectangle overlaps (0 when none).
int32_t GetDisplayMonitorIndex(const displayarrayinfo *display);
// The first monitor holding the largest share of the window (0 when none).
int32_t GetDisplayMainMonitor(const displayarrayinfo *display);
int IsDisplayFullscreen(const displayarrayinfo *display);
// Whether the window/full-screen switch key may act on the display.
int CanSwitchDisplayMode(const displayarrayinfo *display);
int IsScaleSwitchEnabled(const displayarrayinfo *display);

struct screenmodeinfo {
    int32_t width, height;
};
// Ascending by width, equal widths by height.
void SortScreenModes(std::vector<screenmodeinfo> &modes);
// The screen modes of the display's monitor, sorted: 0, ERR_NODISPMODES or ERR_MEM.
int GetMonitorDisplayModes(displayarrayinfo *display, std::vector<screenmodeinfo> *modes);
