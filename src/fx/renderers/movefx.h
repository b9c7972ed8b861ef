// The drawing of the whole-picture effects (flow, gates, push, slide, card, turn-down): a rectangle
// of the new or of the covered picture drawn opaque at any position of the target, a colour filled
// into the target, and the observer through which tests record what each frame draws.
#pragma once

#include "fx/fxrequest.h"
#include "fx/renderers/fxwork.h"

// One picture of a transition: RGB pixels, or pens with their palette.
struct fxpicture {
    bitmapinfo *rgb;
    bitmapinfo *chunky;
    uint32_t *palette;
    int32_t width, height;
};

// Which picture a drawn rectangle came from.
enum : int32_t {
    FXPIC_NEW = 0,
    FXPIC_COVERED = 1,
    FXPIC_FILL = 2,
    FXPIC_FLOW = 3,  // a line of the new picture repeated: the line in sx, the lines dx .. dy
    FXPIC_CLEAR = 4, // the layer made transparent
    // Or'ed to a picture: a rectangle sx, sy, w x h scaled to dx x dy (reported after its draw).
    FXPIC_SCALED = 16,
};

fxpicture NewFxPicture(const transitionfxinfo *ctx);
fxpicture CoveredFxPicture(const transitionfxinfo *ctx);

// Draws the rectangle sx, sy, w x h of the picture opaque at dx, dy of the target (relative to its
// top-left corner), clipped to the picture and to the target: into the display's buffers in direct
// mode, into the layer's images in real-time mode with the layer flags (FXLAYER_NOSHOW).
void DrawFxPicture(transitionfxinfo *ctx, int32_t which, const fxpicture &pic, int32_t sx, int32_t sy,
                   int32_t w, int32_t h, int32_t dx, int32_t dy, uint32_t flags);
// Fills x, y, w x h of the target (clipped) with the colour (0xRRGGBB), or with the pen where the
// target holds pens.
void FillFxRect(transitionfxinfo *ctx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour,
                int32_t pen, uint32_t flags);
// The whole picture at dx, dy.
void DrawWholeFxPicture(transitionfxinfo *ctx, int32_t which, const fxpicture &pic, int32_t dx, int32_t dy,
                        uint32_t flags);

// The observer of the drawn rectangles (NULL: none; tests only). A fill reports FXPIC_FILL with the
// colour in sx and the pen in sy.
typedef void (*fxmoveobserver)(const transitionfxinfo *ctx, int32_t which, int32_t sx, int32_t sy, int32_t w,
                               int32_t h, int32_t dx, int32_t dy);
void SetFxMoveObserver(fxmoveobserver observer);
void ReportFxMove(const transitionfxinfo *ctx, int32_t which, int32_t sx, int32_t sy, int32_t w, int32_t h,
                  int32_t dx, int32_t dy);

// The clamp that keeps an unbounded step's arithmetic in range: a step above the size acts as the
// size, so that the effect still ends in its first frame.
inline int32_t ClampFxStep(int32_t step, int32_t size) {
    return step < 1 ? 1 : (step > size && size > 0 ? size : step);
}
// step * n for a redraw of frame n, kept within 0..limit.
int32_t FxProgress(int32_t step, int32_t n, int32_t limit);
