// The menu strip drawn inside a display's window: a band above the picture with the titles, and
// drop-down menus and submenus drawn over the picture as a layer of their own, so the display's
// pictures are never touched. Mouse: a press on a title opens its menu, moving along the strip
// switches menus, releasing or clicking on an item chooses it, a click elsewhere closes. Keys: F10
// opens the first menu, the arrows move, Return chooses, Escape closes; Control with an item's hot
// key chooses it before the script sees the key.
#pragma once

#include "platform/os/ksos.h"

#include <cstdint>

struct displayarrayinfo;

// The band's height in display units: the default sans font's line height plus 8; 0 when the
// display shows no menu or is full screen.
int32_t MenuBandHeight(displayarrayinfo *display);
// Draws the strip as it is now into the window's layer and shows it.
void DrawMenuStrip(displayarrayinfo *display);
// The window layer's input links of the strip.
const ksos_menulinks *MenuStripLinks();
