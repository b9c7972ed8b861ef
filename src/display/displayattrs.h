// Changing the options of an existing display, open or closed: the table is read into a scratch copy
// of the display, and what must happen (nothing, move, resize, rescale, refill, reopen) follows from
// the differences between the copy and the display.
#pragma once

#include "display/display.h"

// 0 or an error code; the display keeps the values already taken over when a later step fails.
// nopresent suppresses the final presentation.
int ApplyDisplayAttributes(vmstateinfo *L, int t, displayarrayinfo *display, int nopresent);
