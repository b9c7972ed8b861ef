// Built-in drawing onto a display's window without a display adapter: the window blit, rectangle
// fill, pixel and line, each marking the changed rectangle for the window's next present.
#pragma once

#include "gfx/blitdisplay.h"

#include <cstdint>

// Flags of BlitToNativeDisplay besides those of the flush.
enum : uint32_t {
    NATIVEF_NOVIDEOMASK = 0x20,     // draw over playing videos too
    NATIVEF_WHOLESCALED = 0x800,    // present the whole scaled area
    NATIVEF_WHOLEIFOFFSET = 0x1000, // present the whole display when it has offsets, else without them
};

// The rectangle of the window that a native blit presents.
struct presentrectinfo {
    int32_t x, y, width, height;
};
presentrectinfo NativePresentRect(const displayblitrequest *request);

// Copies the request's rectangle into the display's window buffer (a chunky source through its
// palette), keeping clear of playing videos, and presents it. Only while the display is open.
void BlitToNativeDisplay(const displayblitrequest *request);
// Solid fill, one pixel, a one-pixel line on the window buffer (colour 0xRRGGBB), then presented.
void FillNativeDisplayRect(blitdisplayinfo *display, int32_t x, int32_t y, int32_t width, int32_t height,
                           uint32_t colour);
void WriteNativeDisplayPixel(blitdisplayinfo *display, int32_t x, int32_t y, uint32_t colour);
void DrawNativeDisplayLine(blitdisplayinfo *display, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           uint32_t colour);
