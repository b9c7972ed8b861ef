// Showing a BGPic on the current display, selecting a BGPic as drawing target in layer mode or its
// own pixels, and ending any off-screen selection.
#pragma once

#include "display/bgpic/bgpic.h"
#include "display/display.h"

// Selection modes.
enum : int32_t {
    SELMODE_NORMAL = 0,
    SELMODE_COMBO = 1,
    SELMODE_LAYERS = 2,
};

// x and y KS_KEEPPOSITION2: keep the window where it is when the size stays, else centre it.
int SetDisplayBGPic(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y);
// Makes record the display's picture: buffers, window size and window bitmap follow.
int SwitchDisplayBGPic(vmstateinfo *L, displayarrayinfo *display, bgpicarrayinfo *record, int32_t x,
                       int32_t y);
// The optional {x, y} table at idx (the last argument), scaled by the display's scale factor.
void ReadXYTableArg(vmstateinfo *L, int idx, displayarrayinfo *display, int32_t *x, int32_t *y);
// SelectBGPic: mode 2 collects layers on the BGPic (Nil: the display's own), modes 0 and 1 draw
// into its own pixels.
int SelectBGPicTarget(vmstateinfo *L, const ksidinfo *id, int32_t mode);
// Ends any selection and makes the display the target again; 0 or the first rebuild error.
int EndSelectTarget(vmstateinfo *L, int noflush);

// The text state while another target is selected (layers off unless kept).
void SaveDisplayTarget(displayarrayinfo *display, int keeplayers, int32_t targetwidth);
void RestoreDisplayTarget(displayarrayinfo *display);

// A display lets go of its BGPic (its hold is released, so a free-pending BGPic that nothing else
// shows goes); with freeown its own BGPic is freed too (unless a layer still shows it, when it is
// left free pending). freeown 0 (shutdown) leaves the BGPic untouched.
void ReleaseDisplayBGPic(displayarrayinfo *display, int freeown);

// EndDoubleBuffer: ends a selection made during double buffering first, then the double buffering
// (the platform's or the software one). 0, ERR_NODOUBLEBUFFER or the selection's or platform's error.
int StopDoubleBuffer(vmstateinfo *L, displayarrayinfo *display);
// Before the display's picture or size changes under it: double buffering that is on (or suspended
// by a selection) ends as EndDoubleBuffer ends it. 0 or StopDoubleBuffer's error.
int EndDoubleBufferForChange(vmstateinfo *L, displayarrayinfo *display);
