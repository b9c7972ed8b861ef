// Opening a display as a window or a full screen and closing the window again; switching between
// the two. Menus do not exist on this platform: a display never has one.
#pragma once

#include "display/display.h"

// OpenDisplayWindow flags.
enum : uint32_t {
    OPEN_FIRSTSTARTUP = 0x1,
    OPEN_SWITCH = 0x2,
    OPEN_EXPLICITMODE = 0x40,
};

// CloseDisplayWindow flags.
enum : uint32_t {
    CLOSE_REOPEN = 0x1,
    CLOSE_KEEPSCREENMODE = 0x2,
    CLOSE_FREEBACKDROP = 0x4,
    CLOSE_NOFADEIN = 0x8,
    CLOSE_SAVEMENU = 0x20,
};

// Resolves the mode and opens the window: 0 or an error code (ERR_WRONGUSAGE for modes this
// platform cannot open, ERR_MONITORFULLSCREEN, ERR_GETMONITORINFO, ERR_WINDOW ...).
int OpenDisplayWindow(vmstateinfo *L, displayarrayinfo *display, uint32_t flags);
// Switches an open display between window (DISPMODE_WINDOWED) and full screen (DISPMODE_FULLSCREEN at
// width x height) by closing and reopening its window; a window comes back where it was. 0 when
// there is nothing to switch, else 0 or an error code (the mode is kept on failure).
int SwitchDisplayMode(vmstateinfo *L, displayarrayinfo *display, int32_t mode, int32_t width, int32_t height);
// Takes the window away and keeps the display: 0 or an error code.
int CloseDisplayWindow(vmstateinfo *L, displayarrayinfo *display, uint32_t flags);
