// The window of a display: the platform window (or the adapter's) created and placed on its
// monitor, the platform's window record kept in step with the display, presenting the display's
// picture, and the blit that every pixel takes to a window. Opening and closing are in displayopen.
#pragma once

#include "display/display.h"

// The last step of every opening: places the window on its monitor, opens the platform window and
// presents the display. reopen tells a window reopened after a switch from a first opening.
int CreateDisplayWindow(vmstateinfo *L, displayarrayinfo *display, int reopen);
// The pointer the script chose for a display, which the graphics library keeps and reports through
// this link: 1 when the script hid it, else 0 with the pointer's handle and kind (0 the arrow, 1
// busy, 2 an image; NULL and 0 when the script chose none). NULL clears the link.
using scriptpointerlink = int (*)(const displayarrayinfo *display, void **handle, int *kind);
void SetScriptPointerLink(scriptpointerlink link);
// Shows the display's whole picture through the display flush.
void PresentDisplay(displayarrayinfo *display);
// Shows a rectangle of the display's picture (cut to it) in its window from the window's next
// present on. A window that shows the RGB picture one to one only marks it (the window takes the
// pixels through CopyPictureRects right before it is presented); others go through the display
// flush at once. Nothing while the display has no window or a refresh batch is open (its end shows
// the whole picture).
void ShowPictureRect(displayarrayinfo *display, int32_t x, int32_t y, int32_t width, int32_t height);
// The platform's picture copy link: the marked rectangles (x, y, width, height each) of the display's
// picture copied into its window's bitmap.
void CopyPictureRects(displaywindowinfo *window, const int32_t *rects, int count);

// Copies the display's geometry, style, bitmap, scaling and regions into its platform window record.
void SyncWindowRecord(displayarrayinfo *display);
// Resolves x and y (position constants with offsets, or coordinates) for the window's outer frame on
// the display's monitor and adds the monitor's origin; with userelative a coordinate on another than
// the first monitor counts from its origin only when its relative-to-monitor flag is set. Clears both
// flags. 0 or ERR_GETMONITORINFO.
int PlaceDisplayOnMonitor(displayarrayinfo *display, int32_t x, int32_t y, int userelative);
// A black window bitmap of the picture's size in place of the old one while the display has a
// window; a closed display gets none (opening it makes one). 0 or ERR_BITMAP.
int RemakeWindowBitmap(displayarrayinfo *display);
// ERR_DISPLAYSIZE with the size "WxH" as its argument.
int DisplaySizeError(int32_t width, int32_t height);

// The default regions of a window without regions of its own: a drag bar of width x 15 at the top
// and a 10 x 10 size box at the bottom right.
void DefaultRegions(int32_t width, int32_t height, ksreginfo *drag, ksreginfo *size);
// A region clamped into a width x height display.
ksreginfo ClampRegion(ksreginfo r, int32_t width, int32_t height);
