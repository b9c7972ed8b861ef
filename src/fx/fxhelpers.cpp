// The frame helpers of the transition renderers: speed rules, drawing a piece of the new image onto
// the display or into the target layer's images, the end-of-frame flush and the redraw of a frame.
#include "fx/fxrequest.h"

#include "display/display.h"
#include "display/displayflush.h"
#include "display/layers/layerfilters.h"
#include "display/layers/layers.h"
#include "display/refresh/refresh.h"
#include "gfx/blit.h"
#include "gfx/blitset.h"
#include "gfx/drivers.h"
#include "gfx/geometry.h"
#include "gfx/kernels/planes.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

namespace {
fxframeobserver g_frameObserver = nullptr; // main thread; set only by tests
fxpieceobserver g_pieceObserver = nullptr; // main thread; set only by tests
} // namespace

// Passing null switches the reports off; NoteFxPiece and DrawFxPiece test their observer for null
// before each call.
void SetFxFrameObserver(fxframeobserver observer) { g_frameObserver = observer; }
void SetFxPieceObserver(fxpieceobserver observer) { g_pieceObserver = observer; }
fxframeobserver GetFxFrameObserver() { return g_frameObserver; }

// Reports a piece without drawing it. DrawFxPiece makes the same report itself, so calling both
// for one piece would report it twice.
void NoteFxPiece(const transitionfxinfo *ctx, int32_t sx, int32_t sy, int32_t w, int32_t h) {
    if (g_pieceObserver && w >= 1 && h >= 1) g_pieceObserver(ctx, sx, sy, w, h);
}

// The three named speeds divide size by the matching count, rounding down; another positive speed
// is taken as the step itself. With size 640 and normal 50 the step is 12. With size 30 it would
// be 0, so the result is raised to 1 and an effect still moves forward.
int GetFxStep(int32_t speed, int32_t size, int32_t normal, int32_t fast, int32_t slow) {
    int32_t step;
    switch (speed) {
    case FXSPEED_NORMAL: step = size / std::max(normal, 1); break;
    case FXSPEED_FAST: step = size / std::max(fast, 1); break;
    case FXSPEED_SLOW: step = size / std::max(slow, 1); break;
    default: return speed > 0 ? speed : 1;
    }
    return std::max(step, 1);
}

// Rounds the division up so that a partial last step gets its own frame, then adds one more unless
// noextra is set: distance 100 with step 30 gives 4, or 5 with the extra one. The sum is made in
// 64 bits because distance plus step can exceed 32.
int GetFxFrameCount(int32_t distance, int32_t step, int noextra) {
    if (distance < 1) return 1;
    if (step < 1) step = 1;
    const int64_t n = (int64_t(distance) + step - 1) / step;
    return int(std::min<int64_t>(n + (noextra ? 0 : 1), INT32_MAX));
}

// Allocates on the first call only. A later call keeps the existing block whatever size it asks
// for, so the first request must be large enough.
int AllocFxPrivate(transitionfxinfo *ctx, size_t bytes) {
    if (!ctx->priv) ctx->priv = ksos_AllocMem(bytes, 1);
    return ctx->priv ? 0 : ERR_MEM;
}

// For these effects RedrawFxFrame asks the renderer for frame n directly; the others are restored
// from the progress planes or replayed from the start.
bool FxDrawsWholeFrames(int32_t e) {
    return (e >= 55 && e <= 81) || (e >= 84 && e <= 87) || (e >= 97 && e <= 104) || e == 111 || e == 112 ||
           (e >= 114 && e <= 139);
}

bool IsFadeTypeFx(int32_t e) { return (e >= 115 && e <= 117) || (e >= 134 && e <= 138); }

// The returned images belong to the layer. The result is null when there is no layer or it has no
// drawn images, so callers must test it.
bitmapset *FxLayerImages(transitionfxinfo *ctx) {
    return ctx->layer && ctx->layer->drawn ? &ctx->layer->drawn->work : nullptr;
}

void ClearFxLayerHidden(transitionfxinfo *ctx) {
    if (ctx->layer) ctx->layer->hidden = 0;
}

void ClipCopyRect(bitmapinfo *srcrgb, bitmapinfo *srcchunky, int32_t sx, int32_t sy, bitmapinfo *dstrgb,
                  bitmapinfo *dstchunky, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t srcw,
                  int32_t srch, int32_t dstw, int32_t dsth) {
    // Cutting a negative start on one side moves the other side by the same amount, which keeps
    // the pixels aligned: sx -5, dx 2, w 20 becomes sx 0, dx 7, w 15. The negative coordinate must
    // be zeroed last, as the other two adjustments read it.
    if (sx < 0) w += sx, dx -= sx, sx = 0;
    if (sy < 0) h += sy, dy -= sy, sy = 0;
    if (dx < 0) w += dx, sx -= dx, dx = 0;
    if (dy < 0) h += dy, sy -= dy, dy = 0;
    // The far edges can be cut only now, when both starts are final and not negative.
    w = std::min({w, srcw - sx, dstw - dx});
    h = std::min({h, srch - sy, dsth - dy});
    if (w < 1 || h < 1) return;
    CopyBitmapOrPlaneRect(srcrgb, srcrgb ? nullptr : srcchunky, sx, sy, dstrgb, dstrgb ? nullptr : dstchunky,
                          dx, dy, w, h);
}

// A real alpha plane wins over a mask, and with neither the target becomes fully opaque.
void MakeAlphaFromSource(bitmapinfo *dstalpha, bitmapinfo *mask, bitmapinfo *alpha, int32_t w, int32_t h) {
    if (!dstalpha) return;
    if (alpha)
        CopyPlaneRect(alpha, 0, 0, dstalpha, 0, 0, w, h, 0, 0);
    else if (mask)
        ExpandMaskToAlpha(mask, 0, 0, dstalpha, 0, 0, w, h, 255);
    else
        FillPlaneRect(dstalpha, 0, 0, w, h, 255);
}

// A layer with a shadow, a border, a geometry filter or a transformation is shown whole through the
// layer engine: its shadow and border follow the image the effect has drawn so far (their cached
// planes are made again each frame: the border of a half-drawn image outlines what is drawn, not a
// shape still empty), and they fade in with the effect's progress (the fades: with their level).
void ShowLayerThroughEngine(transitionfxinfo *ctx, ksLayer *layer) {
    if (!ctx->noborderfade) {
        if (IsFadeTypeFx(ctx->effect)) {
            layer->shadowfade = layer->borderfade = uint32_t(std::clamp(ctx->fadelevel, 0, 255)) + 1;
        } else {
            const int64_t count = std::max(ctx->framecount, 1);
            // Progress runs from 0 to 255 and is stored plus one, so the field gets 1 to 256.
            // Frame 10 of 40 gives 63 and stores 64; in reverse it is 192 and stores 193.
            auto progress = uint32_t(std::clamp<int64_t>(int64_t(ctx->frame) * 255 / count, 0, 255));
            layer->borderfade = (ctx->reverse ? 255 - progress : progress) + 1;
        }
    }
    FreeLayerCachedImages(layer, LAYERCACHE_SHADOW | LAYERCACHE_BORDER | LAYERCACHE_FILTERED);
}

// The rectangle is relative to the transition's own position. For a layer that goes through the
// engine it is replaced by the layer's full bounds, since a shadow or border can lie outside the
// piece just drawn.
void ShowLayerRect(transitionfxinfo *ctx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t) {
    displayarrayinfo *d = ctx->display;
    if (!d || !ctx->bgpic) return;
    int32_t left = ctx->x + x, top = ctx->y + y;
    ksLayer *layer = ctx->layer;
    if (layer && layer->drawn &&
        (layer->shadow.enabled || layer->border.enabled || layer->geometryfilter ||
         !IsIdentityMatrix(layer->transform.matrix))) {
        ShowLayerThroughEngine(ctx, layer);
        const ksrect bounds = GetLayerBounds(layer, layer->drawn);
        left = bounds.x, top = bounds.y, w = bounds.width, h = bounds.height;
    }
    // The right and bottom edges are computed before left and top are clamped. With left -10 and w
    // 50 the right edge is 40; clamping first would wrongly make it 50.
    int32_t right = std::min(left + w, ctx->bgwidth), bottom = std::min(top + h, ctx->bgheight);
    left = std::max(left, 0), top = std::max(top, 0);
    if (right <= left || bottom <= top) return;
    RedrawDisplayRect(ctx->state, d, ctx->bgpic, nullptr, left, top, right - left, bottom - top, 0);
    ShowDisplayRect(d, left, top, right - left, bottom - top);
}

// Updates transparency first, then copies the pixels. With FXLAYER_HIDE only the transparency
// changes and the pixels stay. A negative source position is rejected, not clipped.
void BlitToFxLayer(transitionfxinfo *ctx, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                   int32_t h, uint32_t flags) {
    bitmapset *img = FxLayerImages(ctx);
    if (!img || sx < 0 || sy < 0) return;
    // ClipBlitRect changes the rectangle in place, so the requested one is kept for ShowLayerRect,
    // which does its own clipping.
    const int32_t showx = dx, showy = dy, showw = w, showh = h;
    ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &w, &h, ctx->width, ctx->height, ctx->width, ctx->height, 0);
    if (w < 1 || h < 1) return;
    if (!(flags & FXLAYER_HIDE)) {
        if (img->mask && ctx->mask) {
            CombineMaskRect(ctx->mask, sx, sy, img->mask, dx, dy, w, h,
                            (flags & FXLAYER_COMBINE) ? MASKVISIBLE : MASKVANILLACOPY, nullptr, 0);
            // The progress plane marks the whole rectangle as reached, regardless of the source's
            // shape. RedrawFxFrame later combines it with the source mask to rebuild the frame.
            if (ctx->progressmask && !(flags & FXLAYER_NOPROGRESS))
                ApplyMaskModeRect(ctx->progressmask, dx, dy, w, h, MASKVISIBLE);
        } else if (img->alpha && ctx->alpha) {
            CopyPlaneRect(ctx->alpha, sx, sy, img->alpha, dx, dy, w, h, (flags & FXLAYER_COMBINE) ? 1 : 0, 0);
            if (ctx->progressalpha && !(flags & FXLAYER_NOPROGRESS))
                FillPlaneRect(ctx->progressalpha, dx, dy, w, h, 255);
        } else if (img->alpha) {
            FillPlaneRect(img->alpha, dx, dy, w, h, 255);
        } else if (img->mask) {
            if (ctx->chunky && ctx->transpen >= 0)
                BuildMaskFromPlane(ctx->chunky, sx, sy, img->mask, dx, dy, w, h, MASKVISIBLE, 0,
                                   uint32_t(ctx->transpen));
            else
                ApplyMaskModeRect(img->mask, dx, dy, w, h, MASKVISIBLE);
            if (ctx->progressmask && !(flags & FXLAYER_NOPROGRESS))
                ApplyMaskModeRect(ctx->progressmask, dx, dy, w, h, MASKVISIBLE);
        }
        CopyBitmapOrPlaneRect(ctx->src, ctx->src ? nullptr : ctx->chunky, sx, sy, img->rgb,
                              img->rgb ? nullptr : img->chunky, dx, dy, w, h);
    } else {
        // FXLAYER_VISIBLE has an effect only together with FXLAYER_HIDE: it turns the hiding into
        // revealing.
        const bool visible = flags & FXLAYER_VISIBLE;
        if (img->alpha) {
            FillPlaneRect(img->alpha, dx, dy, w, h, visible ? 255 : 0);
            if (ctx->progressalpha && !(flags & FXLAYER_NOPROGRESS))
                FillPlaneRect(ctx->progressalpha, dx, dy, w, h, visible ? 255 : 0);
        } else if (img->mask) {
            ApplyMaskModeRect(img->mask, dx, dy, w, h, visible ? MASKVISIBLE : MASKINVISIBLE);
            if (ctx->progressmask && !(flags & FXLAYER_NOPROGRESS))
                ApplyMaskModeRect(ctx->progressmask, dx, dy, w, h, visible ? MASKVISIBLE : MASKINVISIBLE);
        }
    }
    if (!(flags & FXLAYER_NOSHOW)) ShowLayerRect(ctx, showx, showy, showw, showh, flags);
}

void DrawFxPiece(transitionfxinfo *ctx, int32_t sx, int32_t sy, int32_t w, int32_t h) {
    if (w < 1 || h < 1) return;
    if (g_pieceObserver) g_pieceObserver(ctx, sx, sy, w, h);
    if (!ctx->src && !ctx->chunky) return;
    if (ctx->realtime) {
        uint32_t flags = ctx->reverse ? uint32_t(FXLAYER_HIDE) : 0u;
        // During a silent replay nothing may be shown, and with explicitflush EndFxFrame shows the
        // whole area once instead of piece by piece.
        if (ctx->noflush || ctx->explicitflush) flags |= FXLAYER_NOSHOW;
        BlitToFxLayer(ctx, sx, sy, sx, sy, w, h, flags);
        return;
    }
    // Without a layer target there is no image to bring up to date, so a silent replay has nothing
    // to draw.
    if (ctx->noflush) return;
    blitsetinfo b{};
    b.source = ctx->src;
    b.sourcechunky = ctx->src ? nullptr : ctx->chunky;
    b.sourcepalette = ctx->palette;
    b.sourcex = sx, b.sourcey = sy;
    b.destx = ctx->x + sx, b.desty = ctx->y + sy;
    b.width = w, b.height = h;
    b.sourcewidth = ctx->width, b.sourceheight = ctx->height;
    b.destwidth = ctx->bgwidth, b.destheight = ctx->bgheight;
    b.flags = ctx->blitflags;
    b.mask = ctx->mask, b.alpha = ctx->alpha;
    b.transparentpen = ctx->transpen;
    BlitBitmapSet(ctx->state, &b);
}

void EndFxFrame(transitionfxinfo *ctx) {
    if (ctx->noflush) return;
    if (ctx->realtime) {
        if (ctx->explicitflush) ShowLayerRect(ctx, 0, 0, ctx->width, ctx->height, FXLAYER_WHOLE);
    } else if (ctx->explicitflush && ctx->display) {
        // Direct blits filled the buffers only: the frame reaches the window once.
        FlushEffectRect(ctx->state, ctx->flushx, ctx->flushy, &ctx->display->blit, ctx->flushx, ctx->flushy,
                        ctx->width, ctx->height);
    }
}

// Brings the target to frame n in one of three ways: a single redraw call to the renderer, a
// rebuild from the progress planes, or a silent replay of n frames.
int RedrawFxFrame(transitionfxinfo *ctx, int32_t n, int force) {
    if (FxDrawsWholeFrames(ctx->effect)) {
        ctx->phase = FXPHASE_REDRAW, ctx->frame = n;
        int done = 0;
        const int error = ctx->renderer(ctx, &done);
        ctx->phase = FXPHASE_NEXT;
        return error;
    }
    bitmapset *img = FxLayerImages(ctx);
    // The progress planes describe only the current frame, so another frame number, or force,
    // needs the replay.
    if (img && n == ctx->frame && !force && (ctx->progressmask || ctx->progressalpha)) {
        if (ctx->mask && img->mask && ctx->progressmask) {
            CombineMaskRect(ctx->progressmask, 0, 0, img->mask, 0, 0, ctx->width, ctx->height,
                            MASKVANILLACOPY, nullptr, 0);
            // The reached area is copied in first and then cut by the source's mask, leaving
            // visible only pixels that are in both.
            CombineMaskRect(ctx->mask, 0, 0, img->mask, 0, 0, ctx->width, ctx->height, MASKAND, nullptr, 0);
        } else if (ctx->alpha && img->alpha && ctx->progressalpha) {
            CopyPlaneRect(ctx->progressalpha, 0, 0, img->alpha, 0, 0, ctx->width, ctx->height, 0, 0);
            CopyPlaneRect(ctx->alpha, 0, 0, img->alpha, 0, 0, ctx->width, ctx->height, 7, 0);
        }
        // The full image can be copied because the transparency just rebuilt limits what is seen.
        CopyBitmapOrPlaneRect(ctx->src, ctx->src ? nullptr : ctx->chunky, 0, 0, img->rgb,
                              img->rgb ? nullptr : img->chunky, 0, 0, ctx->width, ctx->height);
        return 0;
    }
    // Resets the images to the state before the first frame: fully visible for a reversed effect,
    // which hides piece by piece, otherwise fully invisible. FXLAYER_NOPROGRESS is left out so
    // that the matching progress plane is reset too.
    if (img)
        BlitToFxLayer(ctx, 0, 0, 0, 0, ctx->width, ctx->height,
                      ctx->reverse ? uint32_t(FXLAYER_HIDE | FXLAYER_NOSHOW | FXLAYER_VISIBLE)
                                   : uint32_t(FXLAYER_HIDE | FXLAYER_NOSHOW));
    // With noflush set, DrawFxPiece and EndFxFrame show nothing while the frames are replayed.
    ctx->phase = FXPHASE_NEXT, ctx->frame = 0, ctx->noflush = 1;
    int error = 0;
    for (int32_t i = 0; i < n && !error; i++) {
        int done = 0;
        error = ctx->renderer(ctx, &done);
    }
    // Runs after an error as well, so noflush does not stay set and silence later frames.
    ctx->frame = n, ctx->noflush = 0;
    return error;
}
