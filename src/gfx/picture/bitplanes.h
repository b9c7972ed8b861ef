// IFF bit-plane helpers: reading a BODY (raw or ByteRun1, bit-planes or chunky PBM rows) from a
// bounded part of a stream, bit-planes to pens or RGB and back, the HAM6 and HAM8 display modes,
// pens through a palette, and ByteRun1 packing. The ILBM reader and writer use them, and so do the
// IFF animation and CDXL readers of the media side.
//
// Plane rows are ((width + 15) >> 4) x 2 bytes, pixel x in bit 7 - (x & 7) of byte x >> 3. Buffers
// of 1 to 8 planes are plane-major (plane p, row y at p x rowsize x height + y x rowsize); buffers of
// 9 planes and more are row-interleaved (row y at y x planes x rowsize, its planes in order).
#pragma once

#include "gfx/bitmap.h"
#include "gfx/picture/streamreader.h"

#include <cstdint>

// A part of a stream that a reader may not leave: an IFF chunk's data.
struct boundedsourceinfo {
    PictureStreamReader *in;
    int64_t left; // bytes of the chunk not read yet

    int Byte() {
        if (left <= 0) return -1;
        left--;
        return in->Byte();
    }
    bool Read(uint8_t *out, uint32_t n) {
        if (int64_t{n} > left) return false;
        left -= n;
        return in->ReadAll(out, n);
    }
    bool Skip(uint32_t n) {
        if (int64_t{n} > left) return false;
        left -= n;
        return in->Skip(n);
    }
};

inline uint32_t PlaneRowSize(uint32_t width) { return ((width + 15) >> 4) * 2; }

// Both return 1 for success and 0 for a failed read (a truncated ByteRun1 chunky body ends early
// with success; what was not decoded keeps the destination's bytes). masking 1: a mask plane follows
// the planes of every row and is skipped. chunky: PBM rows of one byte per pixel.
int ReadIlbmBodyRaw(boundedsourceinfo *source, uint8_t *destination, uint32_t width, uint32_t height,
                    uint32_t planes, uint32_t masking, uint32_t chunky);
int ReadIlbmBodyByteRun1(boundedsourceinfo *source, uint8_t *destination, uint32_t width, uint32_t height,
                         uint32_t planes, uint32_t masking, uint32_t chunky);
// One ByteRun1 sequence that fills length bytes (storing nothing when destination is NULL): 0 when
// the data end before it is complete. Bytes an operation would put past the end are dropped.
int UnpackByteRun1(boundedsourceinfo *source, uint8_t *destination, uint32_t length);

// 1 to 8 planes into pens (the destination must be zero), or 24 row-interleaved planes into the bytes
// 0, R, G, B per pixel, rows destinationbytesperrow apart; other plane counts do nothing.
void ConvertPlanarToChunky(const uint8_t *planes, uint32_t width, uint32_t height, uint32_t planecount,
                           uint32_t planerowsize, uint8_t *destination, uint32_t destinationbytesperrow);
void DecodeHam6(const uint8_t *pens, uint32_t *destination, const uint32_t *palette, uint32_t width,
                uint32_t height);
void DecodeHam8(const uint8_t *pens, uint32_t *destination, const uint32_t *palette, uint32_t width,
                uint32_t height);
void ConvertChunkyToArgb(const uint8_t *pens, uint32_t *destination, const uint32_t *palette, uint32_t width,
                         uint32_t height);

// The pens of a chunky bitmap into zeroed plane-major planes; nothing when the lock fails.
void ConvertChunkyToPlanar(bitmapinfo *pens, uint8_t *planes, uint32_t width, uint32_t height,
                           uint32_t planecount);
// Packs one row with ByteRun1 into out (room for length + (length + 127) / 128 bytes); the packed size.
uint32_t PackByteRun1(const uint8_t *row, uint32_t length, uint8_t *out);
