// Desktop displays: a borderless window that covers its monitor, stays on top and shows, at
// start-up, the desktop as it was under it.
#pragma once

#include "display/display.h"

// The style a desktop display opens with (borderless, fixed, nomodeswitch, nohide, active,
// alwaysontop; disableblanker and usequartz kept), windowed. ERR_DISPLAYADAPTERSUPPORT with a display
// adapter, ERR_DDAUTOSCALE with a scale engine.
int PrepareDesktopDisplay(displayarrayinfo *display);
// The desktop under the display's monitor copied into the display's picture (its top-left part
// when the picture is smaller). 0, ERR_GETMONITORINFO, or the platform's grab error.
int GrabDesktopPicture(displayarrayinfo *display);
