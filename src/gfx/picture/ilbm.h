// IFF ILBM and PBM pictures: the reader (bit-planes, chunky PBM, HAM6, HAM8, Extra-Half-Brite,
// 24-bit, the BMHD transparent colour, CRNG colour cycling) and the writer (pens as bit-planes with a
// CMAP, or 24 planes from pixels; ByteRun1 BODY).
#pragma once

#include "core/files/filestream.h"
#include "gfx/bitmap.h"
#include "gfx/picture/loadrequest.h"
#include "gfx/picture/streamwriter.h"

#include <cstdint>

struct ilbmreadinfo {
    uint32_t flags;                // LOADF_
    uint32_t pbm;                  // the FORM type is "PBM "
    const uint32_t *callerpalette; // NULL, or up to 256 colours ended by 0xFFFFFFFF
    int32_t transparentin;         // -1 or a colour
    cyclerangeinfo *cycles;        // NULL, or room for kMaxCycleRanges
    int32_t *cyclecount;
    // Out: pixels (ARGB words, pens with LOADF_PALETTE, NULL for LOADF_PALETTEONLY) and palette
    // (with LOADF_WANTPALETTE for depths up to 8), both ksos_AllocMem and the caller's.
    uint32_t width, height, depth;
    int32_t transparentout;
    uint32_t *pixels;
    uint32_t *palette;
};

// Reads from the start of the stream: 0, ERR_LOADPICTURE2 (no BMHD or BODY, a chunk past the end, a
// size of 0, an unsupported plane count, more than 128 CRNG ranges, a failed BODY), ERR_NOPALETTE,
// ERR_MEM.
int ReadIlbm(filestreaminfo *stream, ilbmreadinfo *request);

// Without pens, 24 planes from pixels (0x00RRGGBB, width per row); with pens, depth planes and a CMAP
// of 2^depth entries. transparentpen -1 for none. 0, ERR_WRITEFILE, ERR_MEM, ERR_WRITE, ERR_CLOSEFILE;
// the file name is the error argument.
int WriteIlbm(const char *file, const uint32_t *pixels, int32_t width, int32_t height, bitmapinfo *pens,
              const uint32_t *palette, uint32_t depth, int32_t transparentpen);
// A complete ByteRun1 BODY chunk from plane-major planes: 0, ERR_MEM or ERR_WRITE.
int WriteIlbmBody(PictureStreamWriter *out, const uint8_t *planes, uint32_t width, uint32_t height,
                  uint32_t planecount);
