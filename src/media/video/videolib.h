// The "video" library (videolib.cpp) and its dump (videodump.cpp).
#pragma once

#include "display/display.h"
#include "media/video/videos.h"
#include "vm/vm.h"

int InitVideoLibrary(vmstateinfo *L);
void FreeVideoLibrary(vmstateinfo *L);

// Decodes the stopped video from its decoder's position to the end without threads, showing each
// picture at (x, y) of the display (NULL: none); with a base name every picture is saved as
// "<base><n>.<ext>" in the picture format (IMGFMT_ 0..4) and the soundtrack as "<base>.wav".
// 0, ERR_BITMAP, ERR_MEM, ERR_WRITEFILE (error string: the name) or a picture saver's error.
int DumpVideoFrames(vmstateinfo *L, videoarrayinfo *video, displayarrayinfo *display, int32_t x, int32_t y,
                    const char *base, uint32_t format);
