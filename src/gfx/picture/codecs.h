// PNG and JPEG over libpng and libjpeg: readers for the decoding front, the PNG writer and the JPEG
// memory encoder for the savers. The libraries report fatal errors by a long jump back into the
// routine that made the call; those routines keep no object with a destructor alive across the jump.
#pragma once

#include "core/files/filestream.h"

#include <cstddef>
#include <cstdint>

// Reads a PNG from the stream's position. flags are load flags (LOADF_). Pixels are width x height
// ARGB words, or pens (one byte each) with LOADF_PALETTE; the palette (256 entries, only with
// LOADF_PALETTE and LOADF_WANTPALETTE for depths up to 8) and the pixels belong to the caller.
// *transparent: -1 none, -2 the transparency became alpha, else the transparent pen.
// Result: 0, ERR_MEM, ERR_LOADPICTURE2 for any libpng error, ERR_NOPALETTE.
struct pngreadinfo {
    uint32_t width, height, depth;
    uint32_t *pixels;
    uint32_t *palette;
    int32_t transparent;
    uint32_t alpha;
};
int ReadPng(filestreaminfo *stream, uint32_t flags, pngreadinfo *out);

// The PNG writer's request.
struct pngwriteinfo {
    const char *file;
    const uint32_t *pixels; // ARGB, used without pens
    int32_t pixelbytesperrow;
    const uint8_t *pens; // present: a palette image
    int32_t penbytesperrow;
    const uint32_t *palette;
    int32_t transparentpen; // -1 none
    int32_t width, height;
    uint32_t depth; // bits per pen, 1 to 8
    uint32_t alpha; // write RGBA, else RGB
    int result;     // out: 0, ERR_MEM, ERR_WRITEFILE, ERR_CLOSEFILE
};
void WritePng(pngwriteinfo *request);

// Packs one row of 8-bit pens into 1, 2, 4 or 8 bits per pixel, the first pen in the high bits;
// other bit counts write nothing.
void PackPixelRows(const uint8_t *pens, uint8_t *destination, int32_t width, int32_t bits);

// Reads a JPEG from the stream (memorysize 0) or from size bytes at source. The picture is turned
// upright by the Exif orientation; pixels are ARGB words with alpha byte 0 (ksos_AllocMem).
// 0, ERR_MEM, ERR_LOADPICTURE2 for any libjpeg error.
int ReadJpeg(void *source, size_t memorysize, int headeronly, uint32_t orientation, uint32_t *width,
             uint32_t *height, uint32_t **pixels);

struct jpegbufferinfo {
    uint8_t *data;
    uint32_t size;
};

constexpr uint32_t JPEGORDER_NATIVE = 2;

struct jpegencodeinfo {
    const uint32_t *pixels;
    int32_t bytesperrow;
    uint32_t width, height;
    int32_t quality;        // 0 to 100
    uint32_t fullchroma;    // 1: colour kept at full resolution (4:4:4), else halved both ways
    uint32_t byteorder;     // 0: words 0xAARRGGBB; JPEGORDER_NATIVE: the same words handed to the
                            // library as they lie in memory (no conversion pass); other: bytes A, R, G, B
    jpegbufferinfo *buffer; // out
    uint8_t *data;          // out
    uint32_t size;          // out
    int result;             // out: 0 or ERR_MEM
};
void EncodeJpegToMemory(jpegencodeinfo *request);
void FreeJpegBuffer(jpegbufferinfo *buffer);
