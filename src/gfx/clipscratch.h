// The clip-mask scratch plane: one plane that the central blit borrows to cut a source's transparency
// down to a mask clip region. Reserved when the first mask region is made, grown (never shrunk, never
// cleared) when a blit needs more, freed with the clip regions. Main thread only.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

constexpr uint32_t kClipScratchStartBytes = 240000;
// Makes sure the scratch plane has at least `bytes` (0: the starting size). 0 or ERR_MEM.
int ReserveClipScratch(uint32_t bytes);
// A plane handle of the kind over the scratch bytes, grown first to bytesperrow x height, or NULL when
// that is more than a plane may hold or the memory is not there. Valid until the next call.
bitmapinfo *ClipScratchPlane(uint32_t kind, uint32_t width, uint32_t height, uint32_t bytesperrow);
void FreeClipScratch(void);
