// Presenting display windows: drawing marks the rectangles it changed (ksos_PresentDisplayRect in
// ksos.h only marks a rectangle of the window's bitmap), and the window shows them at its next
// present, as a window system draws what was marked at its next turn.
#pragma once

#include "platform/os/ksos.h"

// Marks a rectangle of the display's picture (the picture's pixels, at the same place in the
// window's bitmap) as changed: right before the window is next presented, the display layer copies
// the marked rectangles of its picture into the window's bitmap through the picture copy link, so a
// draw costs the window nothing until then.
void ksos_MarkPictureRect(displaywindowinfo *record, int32_t x, int32_t y, int32_t width, int32_t height);
// The display layer's copy: rects holds count rectangles as x, y, width, height, inside the
// window's bitmap. NULL removes it.
typedef void (*ksos_picturecopylink)(displaywindowinfo *record, const int32_t *rects, int count);
void ksos_SetPictureCopyLink(ksos_picturecopylink link);

// Shows what changed in open windows: each window uploads only its changed rectangles and presents
// once. With dueonly, only windows whose oldest change is at least one refresh period of their
// screen old (the poll while a script computes); else every window with changes (waits, VWait, the
// end of the run, reading the screen).
void ksos_PresentPendingDisplays(int dueonly);
