// The central blit (BlitBitmapSet), through which every object reaches a picture or a display. The
// display it draws into is seen through gfx/blitdisplay.h; the rectangle it drew is shown through the
// display layer's flush, reached by the FlushDisplayRequest link.
#pragma once

#include "gfx/blitset.h"

#include <cstdint>

struct vmstateinfo;

// No result: every failure (nothing to draw, a failed lock or allocation) ends the call silently.
void BlitBitmapSet(vmstateinfo *L, const blitsetinfo *set);
