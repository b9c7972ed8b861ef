// Windows BMP: the reader of 1-, 4-, 8- (also RLE8), 16-, 24- and 32-bit files into ARGB pixels or
// pens, and the writer of 24-bit files from pixels and 1-, 4- or 8-bit palette files from pens.
#pragma once

#include "core/files/filestream.h"
#include "gfx/bitmap.h"

#include <cstdint>

// Reads from the stream's position. flags are load flags (LOADF_). *pixels: width x height ARGB
// words (alpha 0), or pens with LOADF_PALETTE; *palette: 256 entries with LOADF_WANTPALETTE for files
// of 8 bits or fewer; both ksos_AllocMem and the caller's. 0, ERR_READ (fewer than two bytes, or rows
// that the file does not hold), ERR_LOADPICTURE2 (not a BMP, a size of 0 or below, a top-down file,
// an unsupported depth, a header or palette past the end), ERR_NOPALETTE, ERR_MEM.
int ReadBmp(filestreaminfo *stream, uint32_t flags, uint32_t *width, uint32_t *height, uint32_t *depth,
            uint32_t **pixels, uint32_t **palette);

// Without pens a 24-bit file from pixels (0x00RRGGBB, width per row); with pens a 1-, 4- or 8-bit
// file for the depth. 0, ERR_WRITEFILE, ERR_MEM, ERR_WRITE, ERR_LOCKBMAP, ERR_CLOSEFILE; the file
// name is the error argument.
int WriteBmp(const char *file, const uint32_t *pixels, int32_t width, int32_t height, bitmapinfo *pens,
             const uint32_t *palette, uint32_t depth);
