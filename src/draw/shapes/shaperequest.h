// The shape request: one record that carries a box, circle, ellipse, arc, polygon or line through
// the shape code (geometry, fill, edge and shadow, colours, transform, attributes), the part of a
// shape layer's state that lets the layer engine render the shape again, and the render flags that
// every shape entry point takes.
#pragma once

#include "core/objecttypes.h"
#include "draw/shapes/drawstyle.h"
#include "gfx/drawmodes.h"
#include "gfx/drawrecords.h"

#include <cstdint>

// Render flags.
enum : uint32_t {
    SHAPERENDER_NODRAW = 1,      // render, but do not draw into the drawing target
    SHAPERENDER_NEWLAYER = 2,    // AddShapeLayer hands the layer to the layer engine
    SHAPERENDER_REBUILD = 8,     // rebuild an existing layer at insertpos
    SHAPERENDER_RERENDER = 16,   // re-render into `layer`/`layerstate`
    SHAPERENDER_EFFECTS = 0x400, // the attributes carry effects: always render full RGB
    SHAPERENDER_DIRECT = 0x800   // drawn now with layers off: may go straight into a plain target
};

struct ksLayer;

struct shapedrawinfo {
    int32_t type;       // KS_TYPE_BOX, _CIRCLE, _ELLIPSE, _LINE, _POLYGON or _ARC
    uint32_t linebased; // 1: integer polygon through RasterizeShape; 0: analytic
    int32_t x, y;       // as the script gave them (may be a position constant)
    int32_t bitmapx, bitmapy;
    int32_t fillx, filly;
    int32_t linedata[4];
    int32_t width, height;
    int32_t fillwidth, fillheight;
    int32_t bitmapwidth, bitmapheight;
    int32_t rx, ry, startangle, endangle;
    int32_t corners[4];
    double *points; // x, y pairs relative to the shape's top-left
    int32_t count;
    int32_t linedata2[2];
    int32_t fillstyle;
    uint32_t filltransparency;
    uint32_t edgeon, edgetransparency;
    int32_t edgesize;
    uint32_t shadowon, shadowtransparency;
    int32_t shadowsize, shadowdir;
    uint32_t keeptransparency;
    uint32_t color;
    uint32_t edgecolor, shadowcolor;
    uint32_t antialias;
    int32_t clockwise;
    int32_t palettemode;
    drawstyleinfo *style;
    drawtransforminfo *transform;
    drawattrinfo *attrs;
    ksLayer *layer;
    void *layerstate;
    int32_t insertpos;
};

// The shape part of a shape layer's state, in the order the layer engine re-renders from.
struct shapelayerstateinfo {
    int32_t x, y, width, height;
    drawstyleinfo style; // as it stood after the request's clamps
    int32_t linedata[4];
    int32_t linedata2[2];
    uint32_t color; // with its top byte
    int32_t corners[4];
    int32_t rx, ry, startangle, endangle;
    int32_t clockwise;
    double *points; // private copy of the vertices of a polygon
    int32_t count;
    uint32_t linebased;
    int32_t thickness, arrowhead; // lines
};

// Fills the geometry of a circle, ellipse or arc request: radii, angles (0 and 360 for a full
// ellipse, clockwise), and a size of 2 rx + 1 by 2 ry + 1 before edge and shadow are added. Radii
// below 0 are taken as 0.
void SetEllipseRequest(shapedrawinfo *request, int32_t type, int32_t rx, int32_t ry, int32_t startangle,
                       int32_t endangle, int32_t clockwise);
// Fills the geometry of a box request: width, height and the four corner levels (clamped 0..100).
void SetBoxRequest(shapedrawinfo *request, int32_t width, int32_t height, const int32_t corners[4]);
// Copies fill style, transparencies, colours, edge and shadow of the style into the request; the
// fill colour's top byte becomes the fill transparency.
void ApplyRequestStyle(shapedrawinfo *request, const drawstyleinfo *style, uint32_t color);
