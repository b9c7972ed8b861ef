// GIF87a/89a reading with random access to the frames of an animation, and the GIF89a writer with
// difference frames. The picture loader reads frame 0 through the reader; the animation layer opens
// GIF animations with it and asks for frames in any order. The writer serves the picture saver (one
// frame) and the animation writer (a frame at a time).
#pragma once

#include "core/files/filestream.h"
#include "gfx/bitmap.h"

#include <cstdint>

// Reader flags besides the load flags (LOADF_).
constexpr uint32_t GIFF_CLEARCANVAS = 0x800; // with LOADF_TRANSPARENCY the canvas starts transparent black
constexpr uint32_t GIFF_KEEPSTREAM = 0x4000; // the stream belongs to the caller and stays open

struct gifreaderinfo;

// Reads the header and scans every frame once (each is decoded to build the frame table). NULL when
// the file is no GIF, a size is 0 or too large, a frame fails, or memory runs out; the stream is
// closed then unless GIFF_KEEPSTREAM. With LOADF_HEADERONLY only the header is read. Each out may be
// NULL.
gifreaderinfo *OpenGifReader(filestreaminfo *stream, uint32_t flags, uint32_t *width, uint32_t *height,
                             uint32_t *depth, uint32_t *framecount);
// Frame n composed on the logical screen: width x height pens (LOADF_PALETTE) or 0xAARRGGBB words
// (ksos_AllocMem, the caller's), or NULL. With LOADF_PALETTEONLY it returns NULL and only fills the
// palette. *palette (LOADF_WANTPALETTE): a 256-entry copy of the colour table in use; else NULL.
// *transparent: -1, the transparent pen (pens with LOADF_TRANSPARENCY) or -2 (its pixels have alpha 0).
uint32_t *DecodeGifFrame(gifreaderinfo *reader, uint32_t n, uint32_t **palette, uint32_t *depth,
                         int32_t *transparent);
// Frame n's delay in milliseconds; 0 for a frame that does not exist.
uint32_t GetGifFrameDelay(const gifreaderinfo *reader, uint32_t n);
// How often the reader went back to a frame record instead of decoding on from where it stood.
uint32_t GetGifReaderRestarts(const gifreaderinfo *reader);
void CloseGifReader(gifreaderinfo *reader);

struct gifwriterinfo;

// 0, ERR_MEM or ERR_WRITEFILE (error argument: the file name); ERR_WRITE when the header cannot be
// written. Sizes are 1 to 65535.
int BeginGifWriter(const char *file, int32_t width, int32_t height, gifwriterinfo **writer);
// pens: a chunky bitmap of at least the writer's size, never changed. depth 1 to 8; transparentpen -1
// for none. In difference mode an animation frame shrinks to the rectangle that changed since the
// previous frame, its unchanged pixels written in a pen the frame does not use. 0, ERR_MEM,
// ERR_LOCKBMAP, ERR_WRITE.
int WriteGifFrame(gifwriterinfo *writer, bitmapinfo *pens, uint32_t delayms, const uint32_t *palette,
                  uint32_t depth, int32_t transparentpen, int difference, int animation);
// Writes the trailer, closes the file and frees the writer: 0, ERR_WRITE or ERR_CLOSEFILE.
int FinishGifWriter(gifwriterinfo *writer);
