// Resizing and scaling a display: the one routine that changes a display's logical size, its window
// size or its scale size (for the script, the user, attribute changes and mode switches), and the
// letterbox rule that fits a picture into a window keeping its proportions.
#pragma once

#include "display/display.h"

// ResizeDisplay flags.
enum : uint32_t {
    RESIZE_SCRIPT = 0x1,            // a new display size; the window is re-placed at x, y
    RESIZE_NOWINDOW = 0x2,          // the window is not touched: no move, no size, no present
    RESIZE_NOSATELLITES = 0x4,      // no resize message to the satellites
    RESIZE_LAYERDRAWING = 0x8,      // layer engine: the scaled bitmaps become the drawing bitmaps
    RESIZE_KEEPWINDOWBITMAP = 0x10, // the window bitmap is not made again
    RESIZE_LOGICAL = 0x20,          // the size is logical; the window is that size times the factor
    RESIZE_USER = 0x40,             // the size is the window's (the user sized it)
};

// 0 or an error code; fields set before a failing step keep their new values. outwidth and
// outheight (0: derived) are the window size for RESIZE_LOGICAL.
int ResizeDisplay(vmstateinfo *L, displayarrayinfo *display, int32_t x, int32_t y, int32_t width,
                  int32_t height, int smooth, int32_t outwidth, int32_t outheight, uint32_t flags);

// The letterbox rule in two steps: the size of a sourcewidth x sourceheight picture fitted into
// width x maxheight, and the borders of a picture of that size centred in an area.
void FitProportionalSize(int32_t width, int32_t maxheight, int32_t sourcewidth, int32_t sourceheight,
                         int32_t *outwidth, int32_t *outheight);
void SetLetterboxBorders(displayarrayinfo *display, int32_t areawidth, int32_t areaheight,
                         int32_t picturewidth, int32_t pictureheight);
// The scale size and borders of a scaled display in its window: letterboxed with "keepproportions"
// on an opaque picture, else the whole window.
void FitScaleSizeToWindow(displayarrayinfo *display);

// A given x or y times the display's constant scale factor (unless below 1 or a keep-position value).
void ScaleXYByDisplayFactor(const displayarrayinfo *display, int32_t *x, int32_t *y, int xgiven, int ygiven);
