// Video bitmaps in a display adapter's own memory: the adapter's bitmap operations installed as the
// graphics core's bitmap hooks, and the allocation request the adapter gets for a picture or pixels.
#pragma once

#include <cstdint>

struct plugindescinfo;
struct videobitmaprequestinfo;

// Flags of AllocAdapterBitmap added to the caller's: the pixels carry the picture's mask or alpha, and
// the pixels are a callback picture's own array.
enum : uint32_t {
    ADAPTERALLOC_TRANSPARENT = 1,
    ADAPTERALLOC_CALLBACK = 2,
};

// The adapter's video bitmap for a request: a tag list (6 the window handle of the request's display,
// 1 the pixels, 2-4 the scaling values, or with a transform 2, 3, 5 a copy of the matrix and 4) handed
// to its AllocVideoBitMap. A picture source is converted to ARGB first (a video picture read back);
// *transparent is set when the pixels carry transparency. NULL when the conversion or the adapter fails.
void *AllocAdapterBitmap(uint32_t width, uint32_t height, uint32_t flags, uint32_t *transparent,
                         const videobitmaprequestinfo *request);

// Installs the graphics core's bitmap hooks over the adapter's bitmap operations when its capability
// word offers video bitmaps (0x10) or owns every bitmap (0x20); NULL or other words remove them.
void LinkAdapterBitmaps(const plugindescinfo *adapter, uint32_t caps);
