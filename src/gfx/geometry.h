// Position constants, polygon clipping against one edge, ellipse outlines from the whole-degree
// trigonometric tables, and the identity matrix.
#pragma once

#include <cstdint>

// Position constants; each also accepts an offset of up to +-4999.
constexpr int32_t kPosCenter = -100000;
constexpr int32_t kPosLeft = -90000;
constexpr int32_t kPosRight = -80000;
constexpr int32_t kPosTop = -70000;
constexpr int32_t kPosBottom = -60000;
constexpr int32_t kPosLeftOut = -50000;
constexpr int32_t kPosRightOut = -40000;
constexpr int32_t kPosTopOut = -30000;
constexpr int32_t kPosBottomOut = -20000;
constexpr int32_t kPosRange = 4999;

// The area a position constant refers to when the caller gives none: the current drawing target's
// clip region (offset = its x or y) or the whole target (offset 0). Filled by the display layer;
// without it the area is empty.
struct positionareainfo {
    int32_t offset;
    int32_t size;
};
typedef positionareainfo (*positionareahook)(int vertical);
void SetPositionAreaHook(positionareahook hook);

// Resolves a coordinate that may be a position constant for an object of `size` inside an area of
// `area` pixels (0: the current drawing target); anchor is the object's anchor factor (0 top-left,
// 0.5 centred). Any other value is returned unchanged.
int32_t ResolveXPosition(int32_t x, int32_t size, int32_t area, double anchor);
int32_t ResolveYPosition(int32_t y, int32_t size, int32_t area, double anchor);

struct kspoint {
    int32_t x, y;
};

// One Sutherland-Hodgman pass on integer points. Edges: 0 x >= boundary, 1 y >= boundary,
// 2 x <= boundary, 3 y <= boundary. `in` must have room for count + 1 points (it is closed in place);
// `out` for 2 * count. Returns the number of points written.
int ClipPolygonEdge(int count, kspoint *in, kspoint *out, int32_t boundary, int edge);

// 1024 * cos(d) and 1024 * sin(d) for whole degrees d (taken modulo 360), rounded toward zero from the
// exact values (so 60 and 120 degrees give 512 and -512).
int32_t CosDegrees(int32_t degree);
int32_t SinDegrees(int32_t degree);

// The outline of an ellipse (0 to 360) or pie slice inside the box 0..2rx, 0..2ry, one point per
// degree; a slice also gets the centre and its first point again. `points` needs room for
// end - start + 3 entries. Returns the number of points.
int ComputeEllipseArcPoints(kspoint *points, int32_t rx, int32_t ry, int32_t startdegree, int32_t enddegree);

// A point (x, y) maps to (a x + c y, b x + d y).
struct matrix2dinfo {
    double a, b, c, d;
};
void InitIdentityMatrix(matrix2dinfo *m);

// ---- Transforms, blit clipping, sizes ----

// The size constant that asks for the size keeping the natural aspect ratio.
constexpr int32_t kKeepAspectRatio = 100000;

// Scale factors new / old (a new size of 0 counts as the old size) when either size differs, else
// scalex and scaley; then a rotation by angle degrees (positive turns counter-clockwise on the screen):
// t = (360 - fmod(angle, 360)) in radians, a = sx cos t, b = sx sin t, c = -sy sin t, d = sy cos t.
// An angle of exactly 0 leaves {sx, 0, 0, sy}.
void InitTransformMatrix(matrix2dinfo *m, int32_t newwidth, int32_t newheight, int32_t oldwidth,
                         int32_t oldheight, double scalex, double scaley, double angle);

// The seven right-angle matrices (90, 180, 270, 360, -90, -180, -270 at scale 1), made once by the same
// routine, so that a matrix made that way matches one of them bit for bit.
void InitRightAngleMatrices(void);
// The angle of the cached matrix that equals m in all 32 bytes, or 0 when none does.
int32_t FindRightAngleMatrix(const matrix2dinfo *m);

// The bounding box of a width x height rectangle at (x, y) transformed about its anchor point
// (width * anchorx, height * anchory); coordinates are clamped to +-100000. Outputs may be NULL.
void GetTransformedBounds(int32_t x, int32_t y, int32_t width, int32_t height, const matrix2dinfo *m,
                          int32_t *outx, int32_t *outy, int32_t *outwidth, int32_t *outheight, double anchorx,
                          double anchory);

// A clip region's rectangle as the blit clipping sees it.
struct cliprectinfo {
    int32_t x, y, width, height;
};

// Clips a blit rectangle to the region (when given and useregion is set) or to the destination, moving
// the source position with the destination's. The resulting width or height may be <= 0: nothing to draw.
void ClipBlitRect(const cliprectinfo *region, int32_t *sx, int32_t *sy, int32_t *dx, int32_t *dy,
                  int32_t *width, int32_t *height, int32_t sourcewidth, int32_t sourceheight,
                  int32_t destwidth, int32_t destheight, int useregion);

// Replaces one kKeepAspectRatio size by the size that keeps the natural aspect (rounded half up).
// 0, ERR_BADDIMENSIONS for a size below 1, ERR_WRONGUSAGE when both keep the ratio.
int ResolveKeepAspectSize(int32_t naturalwidth, int32_t naturalheight, int32_t *width, int32_t *height);
