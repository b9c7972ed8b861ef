// Menus through a display adapter that shows them itself (capability MENUS): the adapter gets the
// display's tree when it opens the window and when the menu changes, and keeps the items' states;
// an adapter without that capability refuses every menu.
#pragma once

#include "display/menus/menutree.h"

#include <cstdint>

struct displayarrayinfo;

// 1 when a display adapter is installed (menus are then the adapter's or no one's).
int MenusGoToAdapter();
// ERR_DISPLAYADAPTERSUPPORT when a display adapter is installed that offers no menus, else 0.
int CheckAdapterMenus();
// Hands the display's current tree (or none) to the adapter's open window; nothing without one.
void ShowMenuThroughAdapter(displayarrayinfo *display);
// SetMenuAttributes: 0, or ERR_SETMENUATTRS (1662) when the adapter answers 0.
int SetAdapterMenuAttributes(displayarrayinfo *display, ksos_menutreeinfo *item, uint32_t set,
                             uint32_t clear);
// GetMenuAttributes: 0 and *bits, or ERR_GETMENUATTRS (1661) when the adapter answers 0.
int GetAdapterMenuAttributes(displayarrayinfo *display, ksos_menutreeinfo *item, uint32_t *bits);
// After the display's menu changed on an open window: the adapter's menu bar, or the strip drawn
// again (none when the display shows no menu now).
void ShowChangedMenu(displayarrayinfo *display);
