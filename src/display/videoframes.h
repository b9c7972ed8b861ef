// Video frames on displays: the video engine's threads queue finished frames on the display that
// shows them, and the main thread draws the queued frames whenever it handles events.
#pragma once

#include "display/display.h"

// One queued frame (made by the video engine; the display code frees it with its bitmap).
struct videoframeinfo {
    videoframeinfo *next;
    void *video;        // the video record
    bitmapinfo *bitmap; // the frame's RGB bitmap
    int32_t x, y, width, height;
    void *layer; // the video's layer, NULL when it is not shown as a layer
};

// Appends a frame to the display's queue under the display's lock; any thread.
void QueueVideoFrame(displayarrayinfo *display, videoframeinfo *frame);
// Draws the queued frames of every display in queue order: 0 or the first error.
int DrawPendingVideoFrames(vmstateinfo *L);
// Draws a rectangle of a frame onto the display's window (no scaling, mask or transparency).
void DrawVideoFrameToDisplay(bitmapinfo *frame, int32_t sourcex, int32_t sourcey, displayarrayinfo *display,
                             int32_t destx, int32_t desty, int32_t width, int32_t height);
// The display whose picture shows the video as a layer; NULL while layers do not exist.
displayarrayinfo *FindDisplayOfVideo(void *video);
// Frees the display's queued frames (the display goes away).
void FreeVideoFrames(displayarrayinfo *display);
