// Shape outlines: the polygons of boxes (plain and with rounded corners), circles, ellipses, arcs,
// polygons and thick lines, and of their edges, in 16.16 fixed point held in doubles (a value v is
// v / 65536 pixels) with whole-pixel vertices; and where fill, edge and shadow lie in the shape's
// bitmap. The outlines live in the shared work buffers of the draw style (at most 1001 vertices
// each), so the pointers handed out stay valid until the next shape is built. Main thread only.
#pragma once

#include "draw/shapes/shaperequest.h"
#include "gfx/geometry.h"

#include <cstdint>

// Vertices an outline buffer holds.
constexpr int32_t kOutlineVertices = 1001;

// Moves a 16.16 value to the nearest whole pixel.
double SnapFixed(double v);

// The vertices of an elliptic arc (a full ellipse for 0..360) around (cx, cy) with radii rx, ry,
// turned by the matrix about the ellipse's anchor point. Angles are table degrees (counter-clockwise
// on screen from 3 o'clock). The step between vertices falls with the radius (90, 30, 18 or 5
// degrees). withbounds: the first two entries are the full ellipse's (min x, min y) and (max x,
// max y); closetocentre: a partial arc gets the centre appended (a pie). Values are pixels unless
// in1616. Returns the number of entries written (bounds included).
int32_t BuildArcPolygon(double *out, int32_t angle1, int32_t angle2, const matrix2dinfo *matrix,
                        int closetocentre, int withbounds, int in1616, double cx, double cy, double rx,
                        double ry, double anchorx, double anchory);

// The shape's outline for a box of width x height pixels (the box, the ellipse inside it, the pie,
// or the request's own vertices). Returns the vertex count (0 for an empty or unknown shape).
int32_t BuildShapePolygon(const shapedrawinfo *shape, int32_t width, int32_t height, double *out);

// The outlines of one request and the sizes that go with them.
struct shapeoutlineresult {
    const double *fill; // 16.16, relative to the fill plane's origin
    int32_t fillcount;
    const double *edge; // 16.16, relative to the edge plane's origin; NULL without an edge
    int32_t edgecount;
    int32_t edgewidth, edgeheight;
    int32_t shapex, shapey; // the fill and edge planes' offset in the bitmap (left or up shadows)
};

// A plain box's geometry: grown by the edge on every side, grown and moved for the shadow. Fills
// the request's bitmap and fill fields.
void PlainBoxGeometry(shapedrawinfo *shape);

// Builds the outlines of the request (style already applied) and fills its geometry fields
// (bitmapx, bitmapy, fillx, filly, fillwidth, fillheight, bitmapwidth, bitmapheight). The edge of
// a polygon or line is the polygon moved outward along each vertex's bisector by the edge size
// (mitred corners), or its bounding rectangle grown by the edge when three vertices lie on one
// line. measure: the analytic family's plane sizes (fill, edge); NULL for the line-based family.
// Returns 0, or ERR_WRONGUSAGE for an outline that cannot be built.
struct shapemeasureinfo {
    int32_t fillwidth, fillheight;
    int32_t edgewidth, edgeheight;
};
int FillOutline(shapedrawinfo *shape, const shapemeasureinfo *measure, shapeoutlineresult *out);
