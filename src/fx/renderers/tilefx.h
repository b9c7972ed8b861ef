// Helpers shared by the tile and strip wipes (puzzle, diagonal, up-and-down, split, quad-rectangle,
// swiss, spiral): each frame draws a few more rectangles of the new picture where they belong and
// ends with the frame flush; none of them redraws a frame from scratch, a redraw replays from 0.
#pragma once

#include "fx/fxrequest.h"

#include <algorithm>

// The step of the strip wipes: the speed rule over `size`, kept to 1..30 pixels.
inline int32_t FxStripStep(int32_t speed, int32_t size, int32_t normal, int32_t fast, int32_t slow) {
    return std::clamp(GetFxStep(speed, size, normal, fast, slow), 1, 30);
}

// The end of a frame: the flush rule, then the next frame.
inline int EndTileFrame(transitionfxinfo *ctx) {
    EndFxFrame(ctx);
    ctx->frame++;
    return 0;
}

// The whole new picture (the last frame of the wipes that end on it).
inline void DrawWholeFxPicture(transitionfxinfo *ctx) { DrawFxPiece(ctx, 0, 0, ctx->width, ctx->height); }
