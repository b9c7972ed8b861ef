// The pixel plotter: one record describes a locked target (2- or 4-byte pixels, a solid colour or a
// fill raster, opacity, a clip rectangle with its mask, the target's mask and alpha planes), and
// three drivers compute positions and a coverage per pixel and plot them: an anti-aliased line one
// pixel wide, an aliased line of a width, and every non-zero byte of a coverage plane (a shape mask).
//
// Without a clip rectangle every position a driver produces must lie inside the target; the drivers
// cut lines whose ends lie beyond the 16.16 range to the target first, and debug builds check every
// other position against the target's locked memory.
#pragma once

#include <cstdint>

// The plot record; callers zero it before filling it. Planes are addressed as row x row bytes (or
// row length) + column and belong to the caller.
struct plotpixelinfo {
    uint8_t *pixels;       // target pixels
    int32_t rowlength;     // target row length in pixels
    int32_t bytesperpixel; // 2 or 4; any other width leaves the pixels alone (planes still change)
    const uint8_t
        *fillraster;       // per-pixel colours in the target's format at the target's positions; NULL: solid
    int32_t fillrowlength; // pixels
    const uint8_t *fillalpha; // 8-bit alpha of the fill, written to the alpha plane instead of the coverage
    int32_t fillalpharowbytes;
    uint8_t *maskplane; // the target's 1-bit mask, most significant bit first
    int32_t maskrowbytes;
    uint8_t *alphaplane; // the target's 8-bit alpha plane
    int32_t alpharowbytes;
    int32_t linewidth;        // pixels; DrawWideLinePixels only
    int32_t pixelformat;      // `pixelformat` code of target and fill raster
    uint32_t colour;          // the caller's 0xRRGGBB (not read here)
    uint32_t colourpixel;     // the colour as a pixel value; 2-byte formats use the low 16 bits
    int32_t coverage;         // 0..255 of the pixel being plotted; 255 writes without blending
    int32_t opacity;          // 0..255, scales every coverage the drivers compute; 255 = none
    int32_t red, green, blue; // the solid colour's channels; replaced per pixel from a fill raster
    int32_t clipon;           // non-zero: clip to the rectangle below
    int32_t clipx, clipy, clipwidth, clipheight;
    const uint8_t *clipmask; // 1-bit mask of the clip rectangle (its own origin), may be NULL
    int32_t clipmaskrowbytes;
    int32_t maskmode;   // MASKVISIBLE .. MASKOR (gfx/kernels/planes.h)
    int32_t alphaunion; // PlotPlanePixels: combine coverage with the target's existing alpha
};

// Plots one pixel with the record's coverage.
void PlotPixel(plotpixelinfo *info, int32_t x, int32_t y);
// An anti-aliased line one pixel wide between whole-pixel ends (both included): two pixels per step,
// weighted by the 16.16 position across the line.
void DrawLinePixels(plotpixelinfo *info, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// An aliased line of the record's line width, both ends included, every pixel with the record's
// coverage.
void DrawWideLinePixels(plotpixelinfo *info, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Plots the non-zero bytes of a width x height plane (rows of stride bytes) at (x0, y0). onoff
// non-zero: every such byte plots with the record's coverage; otherwise the byte is the coverage.
void PlotPlanePixels(const uint8_t *plane, int32_t x0, int32_t y0, plotpixelinfo *info, int32_t width,
                     int32_t height, int32_t stride, int32_t onoff);
