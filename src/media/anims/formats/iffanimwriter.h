// The IFF ANIM writer: the first frame as a complete ILBM picture (ByteRun1 body), every later frame
// as a byte-vertical delta (operation 5) against the frame two back, the form the IFF ANIM reader
// replays with interleave 0. Frames arrive as pens with a palette of 2^depth colours.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>
#include <vector>

struct iffanimwriterinfo;

// The tallest frame whose columns always fit the one-byte op count (255 literal runs of 127 rows).
constexpr int32_t kMaxIffAnimHeight = 255 * 127;

// 0, ERR_MEM, ERR_WRONGUSAGE (a size outside 1..65535, or taller than kMaxIffAnimHeight) or
// ERR_WRITEFILE (error argument: the file name).
int BeginIffAnimWriter(const char *file, int32_t width, int32_t height, iffanimwriterinfo **writer);
// pens: a chunky bitmap of the writer's size. depth 1..8, fixed by the first frame; transparentpen -1
// for none. 0, ERR_WRONGUSAGE (depth), ERR_MEM, ERR_LOCKBMAP or ERR_WRITE (the first write error
// sticks: later frames answer it too).
int WriteIffAnimFrame(iffanimwriterinfo *writer, bitmapinfo *pens, uint32_t delayms, const uint32_t *palette,
                      uint32_t depth, int32_t transparentpen);
// Patches the outer size, closes the file and frees the writer: 0, or ERR_WRITE when any write,
// the last flush or the close failed.
int FinishIffAnimWriter(iffanimwriterinfo *writer);

// One byte column of a plane (rows `stride` bytes apart) encoded against the target as an op count
// and skip, same and literal ops; a column needing more than 255 ops is stored as literal runs of
// up to 127 rows instead. Appends to out.
void EncodeIffDeltaColumn(const uint8_t *fresh, const uint8_t *target, uint32_t rows, uint32_t stride,
                          std::vector<uint8_t> *out);
