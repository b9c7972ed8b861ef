// The display flush: FlushDisplayRect shows a rectangle in a display's window through the display
// layer's BltToDisplay; FlushEffectRect shows one rectangle of a transition step.
#pragma once

#include "gfx/blitdisplay.h"

#include <cstdint>

// Shows a rectangle of a bitmap (or a chunky bitmap through the palette) in the display's window.
void FlushDisplayRect(vmstateinfo *L, bitmapinfo *source, int32_t sourcex, int32_t sourcey,
                      blitdisplayinfo *display, int32_t destx, int32_t desty, int32_t width, int32_t height,
                      bitmapinfo *sourcechunky, const uint32_t *palette, uint32_t flags);
// Shows one rectangle of a transition step from the display's background buffer (or, under sprites,
// from the recomposed back buffer), clipped to the background picture.
void FlushEffectRect(vmstateinfo *L, int32_t sourcex, int32_t sourcey, blitdisplayinfo *display,
                     int32_t destx, int32_t desty, int32_t width, int32_t height);
