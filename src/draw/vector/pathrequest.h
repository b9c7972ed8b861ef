// The request of the path renderer, which is at the same time the state a vector-path layer keeps
// to render its path again, and the record a rendering is handed back in.
#pragma once

#include "draw/vector/pathrecords.h"
#include "draw/vector/vectorengine.h"
#include "gfx/bitmap.h"

#include <cstdint>

// The request of RenderPath, and the state a vector-path layer keeps to render its path again.
struct pathrenderinfo {
    // Resolved position and rendered size (written by RenderPath).
    int32_t x, y, width, height;
    const uint8_t *items; // the item buffer (not owned)
    int32_t capacity;
    pathstyleinfo style;            // held by value; its dashes are borrowed
    uint32_t color;                 // 0xAARRGGBB, the top byte the fill transparency (0 opaque)
    const vectordriverinfo *engine; // NULL: the built-in engine
};

// Given instead of drawing: RenderPath stores the rendering here and draws nothing.
struct pathrenderoutput {
    // in
    uint32_t unfilled;    // the path was drawn unfilled (border planes of layers)
    uint32_t keepcurrent; // render for the current display and target
    // out
    bitmapset set; // RGB bitmap and alpha plane; the caller frees them (DeleteBitmapSet)
    int32_t colourkey;
    int32_t x, y;          // where the bitmap's top-left lies relative to the path's coordinates
    int32_t width, height; // the bitmap's size
    double originx, originy;
};

// RenderPath flags.
enum : uint32_t {
    PATHRENDER_NODRAW = 1,        // render but do not draw into the target
    PATHRENDER_REBUILD = 8,       // rebuild an existing layer
    PATHRENDER_RERENDER = 16,     // re-render into the layer given
    PATHRENDER_DISPLAYSCALE = 64, // scale by the display's scale factors
};
