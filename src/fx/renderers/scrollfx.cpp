// Scroll: the picture (or the layer) moves in a straight or curved path from outside the display
// onto its place, or from its place out of the display when the transition hides. The renderer
// draws nothing itself: it hands the motion to the move engine as a request that the transition
// drives, and steps it once a frame; the engine decides when the motion ends.
#include "fx/renderers/fxrenderers.h"

#include "display/display.h"
#include "display/displayflush.h"
#include "display/layers/layers.h"
#include "display/refresh/rects.h"
#include "display/refresh/refresh.h"
#include "display/sprites/moveobject.h"
#include "gfx/blitset.h"
#include "gfx/geometry.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

namespace {

// Where each scroll comes from (showing) or goes to (hiding), by effect id from 47.
struct scrollends {
    int32_t x, y; // kPos* constants, or 0 for the request's own coordinate
};
constexpr scrollends kOutside[] = {
    {kPosLeftOut, 0},
    {kPosRightOut, 0},
    {0, kPosTopOut},
    {0, kPosBottomOut},
    {kPosRightOut, kPosTopOut},
    {kPosRightOut, kPosBottomOut},
    {kPosLeftOut, kPosBottomOut},
    {kPosLeftOut, kPosTopOut},
};

moveobjectinfo *MoveRequest(transitionfxinfo *ctx) { return FxPrivate<moveobjectinfo>(ctx); }

} // namespace

int RenderScrollFx(transitionfxinfo *ctx, int *done) {
    if (ctx->phase == FXPHASE_SETUP) {
        ksLayer *layer = ctx->layer;
        if (layer) {
            layer->hidden = 0;
            // The layer's images were made invisible for the effect: a scroll shows them whole.
            if (!ctx->reverse) BlitToFxLayer(ctx, 0, 0, 0, 0, ctx->width, ctx->height, FXLAYER_NOSHOW);
        }
        if (int error = AllocFxPrivate(ctx, sizeof(moveobjectinfo))) return error;
        moveobjectinfo *r = MoveRequest(ctx);
        r->state = ctx->state;
        r->type = KS_TYPE_NOOBJECT;
        r->drivenbycaller = 1;
        if (layer) {
            r->layer = layer;
        } else {
            r->frame =
                bitmapset{ctx->src, ctx->mask, ctx->alpha, ctx->src ? nullptr : ctx->chunky, ctx->palette};
            r->transparentpen = ctx->src ? -1 : ctx->transpen;
            r->depth = uint32_t(ctx->depth);
        }
        r->width = ctx->width, r->height = ctx->height;
        // A layer moves by its own position (the one its anchor refers to).
        const int32_t x = layer ? layer->asset->x : ctx->x, y = layer ? layer->asset->y : ctx->y;
        ctx->origx = x, ctx->origy = y;
        const scrollends &out = kOutside[std::clamp(ctx->effect - 47, 0, 7)];
        const int32_t outx = out.x ? out.x : x, outy = out.y ? out.y : y;
        r->x = ctx->reverse ? x : outx, r->y = ctx->reverse ? y : outy;
        r->destx = ctx->reverse ? outx : x, r->desty = ctx->reverse ? outy : y;
        // The move effects are 0 to 7; anything else (the random parameter too) moves straight.
        if (ctx->parameter < 0 || ctx->parameter > 7) ctx->parameter = 0;
        r->effect = ctx->parameter;
        r->speed = ctx->speed;
        r->frameinterval = 0;
        r->fulltarget = ctx->trimmed;
        // A whole background picture goes into the display's picture, under the layers.
        if (ctx->kind == KS_TYPE_BGPIC && ctx->display && ctx->display->layers)
            r->blitflags = BLITF_FORCEBACKGROUND;
        return PrepareCallerMove(ctx->state, r);
    }
    if (ctx->phase != FXPHASE_NEXT) return 0;
    moveobjectinfo *r = MoveRequest(ctx);
    if (!r || !r->step) {
        *done = 1;
        return 0;
    }
    // A layer standing in for a background picture takes the picture again when it was changed:
    // the layer shows the effect's copy of the source, which gets the renewed picture whole.
    if (ctx->bgpicemu && r->layer && (RefreshFxBitmaps(ctx, FXREFRESH_NEW) & FXREFRESH_NEW))
        BlitToFxLayer(ctx, 0, 0, 0, 0, ctx->width, ctx->height, FXLAYER_NOSHOW);
    uint32_t finished = 0;
    const int32_t fromx = r->x, fromy = r->y;
    const ksrect before = r->layer ? GetLayerBounds(r->layer, r->layer->drawn) : ksrect{};
    const int error = r->step(r, &finished);
    // The layer engine holds back the areas of a layer under an async transition: the areas the
    // layer left and reached are refreshed here.
    if (r->layer && ctx->async && !ctx->noflush && ctx->display == CurrentDisplay()) {
        ksrect area = before;
        UnionRect(&area, GetLayerBounds(r->layer, r->layer->drawn));
        ClipRectToBounds(ksrect{0, 0, ctx->bgwidth, ctx->bgheight}, &area);
        if (area.width > 0 && area.height > 0)
            RefreshDisplayRect(ctx->state, area.x, area.y, area.width, area.height, 0);
    }
    // A direct move filled the display's picture: the rectangle it left and the one it reached
    // reach the window.
    if (!r->layer && ctx->explicitflush && !ctx->noflush && ctx->display) {
        const int32_t left = std::min(fromx, r->x), top = std::min(fromy, r->y);
        const int64_t right = int64_t(std::max(fromx, r->x)) + r->width;
        const int64_t bottom = int64_t(std::max(fromy, r->y)) + r->height;
        const int32_t x = std::max(left, 0), y = std::max(top, 0);
        const auto w = int32_t(std::min<int64_t>(right, ctx->bgwidth) - x);
        const auto h = int32_t(std::min<int64_t>(bottom, ctx->bgheight) - y);
        if (w > 0 && h > 0) FlushEffectRect(ctx->state, x, y, &ctx->display->blit, x, y, w, h);
    }
    if (finished) *done = 1;
    ctx->frame++;
    return error;
}

void FreeScrollFx(transitionfxinfo *ctx, int completed) {
    moveobjectinfo *r = MoveRequest(ctx);
    if (!r) return;
    // The layer goes back to its own place: a hiding scroll leaves it there hidden, a broken-off one
    // does not leave it half-way (and its areas are refreshed; the end of a completed transition
    // refreshes them itself). A trimmed layer is placed by its drawn state.
    if (ctx->layer && !ctx->scrollabort) {
        const uint32_t flags = (completed ? PLACEF_NOREFRESH : 0u) | (ctx->trimmed ? PLACEF_DRAWNONLY : 0u);
        PlaceLayer(ctx->state, ctx->layer, nullptr, ctx->origx, ctx->origy, flags, nullptr);
    }
    if (r->release) r->release(r, completed);
    r->release = nullptr, r->step = nullptr;
}

void RenewScrollFxLayer(transitionfxinfo *ctx) {
    moveobjectinfo *r = MoveRequest(ctx);
    if (!r || !r->layer || !ctx->layer) return;
    r->layer = ctx->layer;
    BlitToFxLayer(ctx, 0, 0, 0, 0, ctx->width, ctx->height, FXLAYER_NOSHOW);
}
