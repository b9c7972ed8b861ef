// Creating a display: its record from the option table, its own background picture filled with the
// display's fill, its window bitmap, and its place at the end of the display list.
#pragma once

#include "display/display.h"

// The CreateDisplay command: (id or Nil[, options]); with Nil the new display's handle is returned.
int CreateDisplay(vmstateinfo *L);
// A display made by the runtime itself from a record that InitDisplayRecord prepared and the caller
// filled in (size, style, fill): it gets its own picture and an automatic handle and joins the list.
// The record is taken, also on failure (it is freed then). 0 and *out, or an error code.
int CreateDisplayFromRecord(vmstateinfo *L, displayarrayinfo *record, displayarrayinfo **out);

// Paints the picture's rasters with the fill: an RGB bitmap (pixel format 10) with a colour, a
// gradient or a texture, or a pen bitmap (rgb NULL) with a pen texture. 0, the brush lookup's errors,
// or ERR_PALETTEFILL for a colour or gradient on pens.
int FillDisplayBGPic(vmstateinfo *L, const displayfillinfo *fill, bitmapinfo *rgb, bitmapinfo *chunky);

// The BGPic that the option table at t names under "bgpic": 0 and *out (NULL when the option is
// absent), or the look-up's error.
int FindBGPicOption(vmstateinfo *L, int t, bgpicarrayinfo **out);
// The display takes the fill description the picture was made with; texture copies stay the picture's.
void TakeBGPicFill(displayarrayinfo *display, const bgpicarrayinfo *record);

// The window bitmap: an RGB bitmap of the picture's size filled with black. 0 or ERR_BITMAP.
int PrepareDisplayBuffers(displayarrayinfo *display);
