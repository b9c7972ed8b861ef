// The IFF ANIM reader behind anim streams: a first ILBM picture and delta frames (byte vertical
// deltas, vertical deltas with separate lists, word and long vertical deltas, and the offset lists
// of field anims), replayed forward on two history buffers of bit-planes.
#pragma once

#include "core/files/filestream.h"

#include <cstdint>

struct iffanimreaderinfo;

// How field anims fill the rows of the other field.
enum : uint32_t {
    IFFANIM_DEINTERLACE_DEFAULT = 0, // the same row of the previous field
    IFFANIM_DEINTERLACE_DOUBLE = 1,  // the neighbouring row of the same field
};

// Takes over the open file; NULL after closing it when the file cannot be read.
iffanimreaderinfo *OpenIffAnimReader(filestreaminfo *file, uint32_t deinterlace, uint32_t loadpalette,
                                     uint32_t loadtransparency, uint32_t *width, uint32_t *height,
                                     uint32_t *framecount);
// Frame n (from 0): width x height ARGB words, or with loadpalette one pen byte per pixel and a new
// 256-entry palette in *palette. *depth: the plane count (24 for HAM). *pen: -1, the transparent
// pen (pens) or -2 (the transparency is in the alpha bytes). NULL when a delta fails.
void *RenderIffAnimFrame(iffanimreaderinfo *reader, uint32_t n, uint32_t **palette, uint32_t *depth,
                         int32_t *pen);
// Frame n's relative time in milliseconds (0 while its delta was never read).
uint32_t GetIffAnimFrameDelay(const iffanimreaderinfo *reader, uint32_t n);
void CloseIffAnimReader(iffanimreaderinfo *reader);
