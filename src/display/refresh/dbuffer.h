// A display's software double buffer: drawing goes into the drawing picture (at the BGPic's size)
// through a BGPic-shaped target record, Flip copies the changed areas into the shown picture, and
// the window is brought up to date from the shown picture, or from the drawing picture when the
// display is scaled.
#pragma once

#include "display/display.h"

#include <cstdint>

// Brings the window up to date while double buffering: the whole picture (asked for, an adapter or
// satellite that batches refreshes, a scaled display, or a refresh list marked full), else the
// rectangles of the display's refresh list, which Flip has turned into x, y, width, height. Nothing
// is shown during a refresh batch unless the flush flags hold FLUSHF_DURINGBATCH.
void PresentDisplayRects(displayarrayinfo *display, int whole, uint32_t flushflags);
// Re-makes the shown picture at a new size (black RGB, or cleared pens). Nothing while an adapter
// double-buffers or when the display has no shown picture. 0, ERR_BITMAP or ERR_ALLOCCHUNKY.
int ResizeDisplayBuffers(displayarrayinfo *display, int32_t width, int32_t height);
// Frees both pictures and the target record (a display record being freed).
void FreeDoubleBuffer(displayarrayinfo *display);
