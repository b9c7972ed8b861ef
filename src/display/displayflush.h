// The display flush: FlushDisplayRect shows a rectangle in a display's window through BltToDisplay;
// FlushEffectRect shows one rectangle of a transition step. The central blit reaches the flush
// through the FlushDisplayRequest link (gfx/blitdisplay.h).
#pragma once

#include "gfx/blitdisplay.h"

#include <cstdint>

// Shows a rectangle of a bitmap (or a chunky bitmap through the palette) in the display's window.
void FlushDisplayRect(vmstateinfo *L, bitmapinfo *source, int32_t sourcex, int32_t sourcey,
                      blitdisplayinfo *display, int32_t destx, int32_t desty, int32_t width, int32_t height,
                      bitmapinfo *sourcechunky, const uint32_t *palette, uint32_t flags);
// The same for a request that already holds those fields (the central blit's link).
void FlushDisplayRequest(vmstateinfo *L, const displayblitrequest *request);
// The flush's rules: false when nothing is shown now (a refresh batch shows everything at its end,
// a per-frame video dump only notes the change, a dump never shows a scaled picture); otherwise the
// request is completed with the display's scaled size where its own buffer is shown scaled.
bool PrepareDisplayFlush(displayblitrequest *request);

// Where every pixel reaches a window: the display adapter's blit or the built-in window blit (unless
// a hardware double buffer takes the drawing), then the display's satellites.
void BltToDisplay(vmstateinfo *L, const displayblitrequest *request);

// Shows one rectangle of a transition step from the display's background buffer (or, under sprites,
// from the recomposed back buffer), clipped to the background picture.
void FlushEffectRect(vmstateinfo *L, int32_t sourcex, int32_t sourcey, blitdisplayinfo *display,
                     int32_t destx, int32_t desty, int32_t width, int32_t height);
// FlushEffectRect's request before the flush's rules; false when the rectangle misses the picture.
bool MakeEffectFlushRequest(vmstateinfo *L, int32_t sourcex, int32_t sourcey, blitdisplayinfo *display,
                            int32_t destx, int32_t desty, int32_t width, int32_t height,
                            displayblitrequest *request);
