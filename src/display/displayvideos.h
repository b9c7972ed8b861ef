// What the display code asks of the videos that play on its displays: the video library fills the
// links at its init (NULL members, or no links at all, stand for "no videos").
//
// Threads: main thread only.
#pragma once

#include "display/display.h"

struct videoframeinfo;

struct displayvideolinks {
    // The window is closed (its videos stop delivering frames) and made again (they go on).
    void (*suspend)(displayarrayinfo *display);
    void (*resume)(displayarrayinfo *display);
    // The display's size or scaling changed: the videos' rectangles follow (nothing is presented).
    void (*relayout)(displayarrayinfo *display);
    // The display was presented as a whole: paused and ended videos draw their frames again.
    void (*refresh)(displayarrayinfo *display);
    // Non-zero while a video plays on the display outside the layers (its area is the video's).
    int (*playing)(const displayarrayinfo *display);
    // A new 1-bit mask of the bitmap's size, clear over the display's playing videos; NULL for none.
    bitmapinfo *(*mask)(bitmapinfo *bitmap, displayarrayinfo *display);
    // Shows a queued frame of a video shown as a layer; takes the frame's bitmap (sets it NULL).
    void (*layerframe)(vmstateinfo *L, displayarrayinfo *display, videoframeinfo *frame);
};
void SetDisplayVideoLinks(const displayvideolinks *links); // NULL removes them
const displayvideolinks &DisplayVideoLinks();
