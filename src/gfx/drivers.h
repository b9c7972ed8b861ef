// The copy, mask and plane drivers: each locks its bitmaps, clips the rectangle to them, fills one
// kernel record and releases its locks (or hands the blit to a display adapter that owns the
// bitmaps). A lock that fails, a pixel size without a kernel or a plane of the wrong kind skips the
// drawing silently. Positions are in each bitmap's own coordinates.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

// RGB to RGB of the same format.
void CopyBitmapRect(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                    int32_t width, int32_t height);
// The same copy into a destination that is not read again soon (a window's picture): the rows go
// past the cache (ksos_StreamRows). Source and destination are two bitmaps.
void StreamBitmapRect(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                      int32_t width, int32_t height);
// Only the pixels whose bit in the source's own mask (at sx, sy) is set.
void BlitThroughMask(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, bitmapinfo *mask);
// Planes of kinds 1-3 combined by a plane mode (see CombinePlanes).
void CopyPlaneRect(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                   int32_t width, int32_t height, int32_t planemode, uint32_t parameter);
// RGB when a source RGB bitmap is given, else the planes with plane mode 0.
void CopyBitmapOrPlaneRect(bitmapinfo *sourcergb, bitmapinfo *sourceplane, int32_t sx, int32_t sy,
                           bitmapinfo *destrgb, bitmapinfo *destplane, int32_t dx, int32_t dy, int32_t width,
                           int32_t height);
// Each source bit o combined into the destination bit m: VISIBLE, OR m |= o; INVISIBLE m &= ~o;
// VANILLACOPY m = o; XOR m ^= o; AND m &= o; other modes change nothing. Raw bits (with their bytes
// per row) replace the source mask when given.
void CombineMaskRect(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, uint32_t maskmode, const uint8_t *rawbits,
                     int32_t rawbytesperrow);
// The mask mode with every source bit set.
void ApplyMaskModeRect(bitmapinfo *mask, int32_t x, int32_t y, int32_t width, int32_t height,
                       uint32_t maskmode);
void BuildMaskFromPlane(bitmapinfo *plane, int32_t sx, int32_t sy, bitmapinfo *mask, int32_t dx, int32_t dy,
                        int32_t width, int32_t height, uint32_t maskmode, uint32_t equal, uint32_t key);
// value where the mask bit is set, 0 where it is clear.
void ExpandMaskToAlpha(bitmapinfo *mask, int32_t sx, int32_t sy, bitmapinfo *alpha, int32_t dx, int32_t dy,
                       int32_t width, int32_t height, uint8_t value);
void FillPlaneThroughMask(bitmapinfo *mask, int32_t sx, int32_t sy, bitmapinfo *plane, int32_t dx, int32_t dy,
                          int32_t width, int32_t height, uint8_t value, const uint8_t *rawbits,
                          int32_t rawbytesperrow);
void FillPlaneRect(bitmapinfo *plane, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t value);
