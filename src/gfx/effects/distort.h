// The four non-linear distortions of brushes: perspective (4), arc (9), polar (10) and barrel (12).
// ComputeDistortCoefficients turns a method's arguments into coefficients and the box of the result;
// ResampleDistortion maps every destination pixel's centre back into the source and takes the
// nearest pixel or, smooth, an elliptical weighted average (bilinear where the ellipse is tiny, huge
// or nearly empty). DistortBitmapSet runs both on a bitmap set into new bitmaps.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

enum : int32_t {
    DISTORT_PERSPECTIVE = 4,
    DISTORT_ARC = 9,
    DISTORT_POLAR = 10,
    DISTORT_BARREL = 12,
};

struct distortrasterinfo {
    int32_t width, height;
    int32_t offsetx, offsety;
    uint8_t *pixels; // NULL without RGB
    int32_t rowlength;
};

struct distortinfo {
    int32_t method;
    int32_t argumentcount;
    const double *arguments;
    distortrasterinfo *source;
    distortrasterinfo *dest;
    double *coefficients; // made by ComputeDistortCoefficients, freed by ResampleDistortion
    int32_t destwidth, destheight;
    int32_t destoffsetx, destoffsety; // destination pixel (i, j) is the point (i + ox + 0.5, j + oy + 0.5)
    int32_t smooth;
    int32_t error;
    const uint8_t *sourcemask;
    uint8_t *destmask;
    const uint8_t *sourceplane;
    uint8_t *destplane;
    int32_t sourcemaskbytesperrow, destmaskbytesperrow;
    int32_t sourceplanebytesperrow, destplanebytesperrow;
    int32_t bytesperpixel; // 0 without RGB
    int32_t pixelformat;
};

// Sets coefficients, destination size and offset, or error: ERR_WRONGUSAGE for a wrong argument
// count or value, a singular perspective or a box that is not finite or passes the bitmap cap;
// ERR_MEM.
void ComputeDistortCoefficients(distortinfo *info);
// Fills the destination pixels, mask bits and plane bytes; frees the coefficients. ERR_MEM in the
// error field (nothing drawn) when the smooth filter cannot be had.
void ResampleDistortion(distortinfo *info);
// Solves matrix x = vector for m vectors of n entries with full pivoting; the matrix becomes its
// inverse. 1, or 0 for a singular matrix or missing work memory.
int SolveGaussJordan(double **matrix, double **vectors, int32_t n, int32_t m);

// New bitmaps of the distorted set: an RGB bitmap with a mask (a masked source, or no alpha plane and
// not smooth) or an alpha plane, or without RGB a pen or alpha plane; planes start cleared (fill -1)
// or filled with fill's low byte. 0, or ERR_WRONGUSAGE, ERR_MEM, ERR_BITMAP, ERR_ALLOCMASK,
// ERR_ALLOCCHUNKY, ERR_ALLOCALPHA, ERR_LOCKBMAP with nothing made.
int DistortBitmapSet(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha, bitmapinfo *chunky, int32_t width,
                     int32_t height, int32_t method, int32_t argumentcount, const double *arguments,
                     int32_t smooth, int32_t fill, bitmapset *out, int32_t *outwidth, int32_t *outheight);
