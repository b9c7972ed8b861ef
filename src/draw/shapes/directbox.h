// Direct box drawing: an axis-aligned box without rounded corners and without anti-aliasing is
// filled straight into the planes of the drawing target (a selected brush, mask or alpha channel,
// or the display's drawing picture) instead of going through an intermediate bitmap set. The
// pixels equal those of the general path; anything this path cannot draw identically is handed
// back to the general path before a pixel is written. Main thread only.
#pragma once

#include "core/objecttypes.h"
#include "draw/shapes/shaperequest.h"
#include "gfx/bitmap.h"
#include "vm/vm.h"

#include <cstdint>

// The drawing target as the box path sees it.
struct boxtargetinfo {
    int32_t kind; // KS_TYPE_BRUSH, KS_TYPE_DISPLAY, KS_TYPE_MASK or KS_TYPE_ALPHACHANNEL
    bitmapinfo *rgb, *mask, *alpha, *pens; // planes; pens is a pen plane with palette and depth
    const uint32_t *palette;
    uint32_t depth;
    int32_t width, height; // of the target picture
    uint32_t clipon;       // a clip region is set: the rectangle below
    int32_t clipx, clipy, clipwidth, clipheight;
    uint32_t clipmask;         // the clip region has a mask
    uint32_t layerson;         // the display composes layers (display only)
    uint32_t haslayers;        // the target picture has layers of its own
    uint32_t runtimemaskmode;  // mask mode of the runtime attributes (targets without RGB)
    int32_t runtimeplanevalue; // plane value of the runtime attributes (-1 = 255)
    // out: the union of the rectangles drawn (width 0 when nothing was drawn), for the refresh list
    int32_t drawnx, drawny, drawnwidth, drawnheight;
};

// Results of DrawDirectBox besides 0 (drawn, or nothing to draw) and error codes.
constexpr int kDirectBoxGeneral = -1;

// Draws the box request (plain-box geometry filled in: bitmapx/bitmapy, width, height, edge and
// shadow, colours, fill style, palette mode, style and transform) into the target, or returns
// kDirectBoxGeneral when the general path must draw it. Only the texture fill can fail (FindBrush).
int DrawDirectBox(vmstateinfo *L, const shapedrawinfo *request, boxtargetinfo *target);

// The one-pixel frame of an unfilled box; clipped[4] (left, right, top, bottom) tells which sides
// clipping cut off: those are not drawn. A translucent frame (transparency != 0) tints each pixel
// once. Each plane is skipped when NULL.
void DrawBoxFrame(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *plane, int32_t x, int32_t y, int32_t width,
                  int32_t height, const bool clipped[4], uint32_t color, uint32_t transparency,
                  uint8_t planevalue, uint32_t maskmode);

// The general way for the same plain box: shadow, edge and box composed one after the other through
// shape masks (CompositeShapeToTarget), clipped to the target's clip rectangle. 0 or ERR_MEM.
int ComposeBoxRequest(const shapedrawinfo *request, boxtargetinfo *target);
