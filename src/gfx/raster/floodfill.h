// Flood fills of the brush library's FloodFill: a boundary fill (every pixel 4-connected to the seed
// that is not of the border colour becomes the fill colour) and a seed-colour fill (every pixel
// 4-connected to the seed with exactly the seed's value). Each filled pixel can also set a byte of
// an alpha plane. Pending spans live on a stack in the heap that grows as the region needs, so any
// region is filled completely; the fills return 0, or ERR_MEM when that stack cannot grow (the
// pixels filled until then stay filled).
#pragma once

#include <cstdint>

// The fill record. Pixel values are compared as whole values of the pixel width.
struct floodfillinfo {
    uint8_t *pixels;       // first pixel of the image
    int32_t width, height; // image size
    int32_t rowlength;     // pixels per row
    int32_t bytesperpixel; // 1 to 4 (3: bytes R, G, B)
    uint32_t border;       // border colour as a pixel value (boundary fill)
    uint32_t fill;         // fill colour as a pixel value
    int32_t left, top;     // origin of the boundary fill's window of width x height (callers pass 0, 0)
    int32_t seedmode;      // non-zero: seed-colour fill
    uint8_t *alphaplane;   // receives alphavalue for every filled pixel, may be NULL
    int32_t alpharowbytes;
    uint8_t alphavalue;
};

// Boundary fills of 4-, 2- and 1-byte pixels from a seed inside the image; each hands over to
// FloodFillGeneric when seed mode is set. The 4-byte fill compares pixel & mask (the caller's mask
// leaves out the alpha byte); the 1-byte fill never writes the alpha plane.
int FloodFillPixels32(floodfillinfo *info, int32_t x, int32_t y, uint32_t mask);
int FloodFillPixels16(floodfillinfo *info, int32_t x, int32_t y);
int FloodFillPixels8(floodfillinfo *info, int32_t x, int32_t y);
// The seed-colour fill for 1 to 4 bytes per pixel.
int FloodFillGeneric(floodfillinfo *info, int32_t x, int32_t y);
// Writes one pixel (3 bytes as value >> 16, value >> 8, value) and its alpha byte when the record has
// an alpha plane; positions outside the image are ignored.
void PutPixelBySize(floodfillinfo *info, int32_t x, int32_t y, uint32_t value, uint8_t alpha);
