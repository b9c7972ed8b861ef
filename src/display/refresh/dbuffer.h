// A display's software double buffer: drawing goes into the drawing picture (at the BGPic's size)
// through a BGPic-shaped target record, Flip copies the changed areas into the shown picture, and
// the window is brought up to date from the shown picture, or from the drawing picture when the
// display is scaled. Where the window bitmap takes the frame one to one, Flip copies the changed
// areas straight from the drawing picture into it and the shown picture catches up only when it is
// needed: one copy of each frame instead of two.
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

// ---- Software double buffering (BeginDoubleBuffer, Flip, EndDoubleBuffer) ----

// Frees the old pictures, makes the shown picture (display size, or the scaled size of a display
// scaled in software) and the drawing picture (BGPic size, black), the target record and a refresh
// list of 1024 entries, and makes the drawing picture the drawing target. 0, ERR_BITMAP,
// ERR_ALLOCCHUNKY or ERR_MEM; after a failure the display has no pictures and is not double-buffered.
int StartSoftwareDoubleBuffer(displayarrayinfo *display);
// The drawing picture becomes the drawing target again (after an off-screen selection, or at the
// start): target kind 3 with RGB, else 30 (pens).
void SelectBackBufferTarget(displayarrayinfo *display);
// Copies what changed since the last flip into the shown picture (the whole picture after an
// overflow of the refresh list, scaled for a display scaled in software), waits for the vertical
// blank when asked and shows it. The refresh list is emptied. Returns the number of pixels copied
// (tests and benchmarks read it).
int64_t FlipSoftwareDoubleBuffer(vmstateinfo *L, displayarrayinfo *display, int vsync);
// The shown picture takes the frame the window bitmap holds, where Flip showed frames straight from
// the drawing picture (before the window bitmap is remade or dropped, or Flip goes the other way).
void CatchUpShownPicture(displayarrayinfo *display);
// Copies the drawing picture into the display's picture, frees both pictures and makes the display
// the drawing target again.
void StopSoftwareDoubleBuffer(displayarrayinfo *display);
