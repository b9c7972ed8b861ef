// Backfills: what a full-screen display shows around itself where the screen is larger than the
// display. The backfill is a backdrop display of its own (borderless, the monitor's width, from
// below the desktop's panel to the bottom), opened before the full screen and freed with it.
#pragma once

#include "display/display.h"

// The backfill a display opening in its mode gets: its own, or for a full screen (or a fake full
// screen) that has none a black one that covers the desktop's panel too. *use 0: none.
void ResolveBackfill(const displayarrayinfo *display, ksos_backfillstyle *backfill, int *use);

// Makes the backdrop display for the backfill and opens its window: 0 or an error code (nothing
// is left behind then).
int OpenBackdrop(vmstateinfo *L, displayarrayinfo *display, const ksos_backfillstyle *backfill);
// Closes and frees the display's backdrop, if it has one.
void FreeBackdrop(vmstateinfo *L, displayarrayinfo *display);
