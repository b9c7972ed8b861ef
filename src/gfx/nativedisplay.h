// Built-in drawing onto a display's window without a display adapter: the window blit, rectangle
// fill, pixel and line, each followed by presenting the changed rectangle; the pixel and line writers
// for any bitmap; the adapter's colour convention.
#pragma once

#include "gfx/blit.h"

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

// maskmode 0: stores the colour into an RGB bitmap; otherwise `value` is a mask mode applied to the
// bit of a 1-bit mask (VISIBLE, VANILLACOPY, OR set it; INVISIBLE clears; XOR inverts; others keep).
void WritePixelToBitmap(bitmapinfo *bitmap, int32_t x, int32_t y, uint32_t value, uint32_t maskmode);
// A one-pixel line at full strength, clipped to the bitmap.
void DrawLineInBitmap(bitmapinfo *bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);

// The area of a caller's pixel buffer that a raw writer may touch.
struct rawcliprect {
    int32_t x, y, width, height;
};
// A one-pixel line in a caller's buffer of 2-, 3- or 4-byte pixels (row length in pixels): the colour
// 0xRRGGBB at full strength for level 255, else blended by level (2- and 4-byte pixels only). Only
// pixels inside the clip rectangle are written; without one, or with one outside the rows' width,
// nothing is drawn: the buffer's size is known only through it.
void DrawLineRaw(uint8_t *pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                 uint32_t level, uint32_t pixelformat, int32_t rowlength, const rawcliprect *clip);

// The top byte as opacity (colours below 0x1000000 become opaque) when forced or when the active
// adapter wants it; otherwise the colour unchanged.
uint32_t ConvertToAdapterColor(uint32_t colour, int force);
