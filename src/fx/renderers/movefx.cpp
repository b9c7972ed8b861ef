// The drawing of the whole-picture effects: rectangles of either picture at any position of the
// target, opaque, onto the display or into the target layer's images.
#include "fx/renderers/movefx.h"
#include "fx/renderers/fxwork.h"

#include "display/display.h"
#include "gfx/blit.h"
#include "gfx/blitset.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "gfx/geometry.h"
#include "gfx/kernels/planes.h"
#include "gfx/pens.h"

#include <algorithm>

namespace {
fxmoveobserver g_moveObserver = nullptr; // main thread; set only by tests
} // namespace

void SetFxMoveObserver(fxmoveobserver observer) { g_moveObserver = observer; }

void ReportFxMove(const transitionfxinfo *ctx, int32_t which, int32_t sx, int32_t sy, int32_t w, int32_t h,
                  int32_t dx, int32_t dy) {
    if (g_moveObserver) g_moveObserver(ctx, which, sx, sy, w, h, dx, dy);
}

fxpicture NewFxPicture(const transitionfxinfo *ctx) {
    return fxpicture{ctx->src, ctx->src ? nullptr : ctx->chunky, ctx->palette, ctx->width, ctx->height};
}

fxpicture CoveredFxPicture(const transitionfxinfo *ctx) {
    if (ctx->back || ctx->backchunky)
        return fxpicture{ctx->back, ctx->back ? nullptr : ctx->backchunky, ctx->oldpalette, ctx->width,
                         ctx->height};
    // A background picture of another size than the new one: the old picture at its own size.
    bitmapinfo *old = ctx->old ? ctx->old : ctx->oldchunky;
    if (!old) return fxpicture{nullptr, nullptr, nullptr, ctx->width, ctx->height};
    return fxpicture{ctx->old, ctx->old ? nullptr : ctx->oldchunky, ctx->oldpalette, int32_t(old->width),
                     int32_t(old->height)};
}

int32_t FxProgress(int32_t step, int32_t n, int32_t limit) {
    const int64_t p = int64_t(std::max(step, 0)) * std::max(n, 0);
    return int32_t(std::min<int64_t>(p, std::max(limit, 0)));
}

void DrawFxPicture(transitionfxinfo *ctx, int32_t which, const fxpicture &pic, int32_t sx, int32_t sy,
                   int32_t w, int32_t h, int32_t dx, int32_t dy, uint32_t flags) {
    if (w < 1 || h < 1) return;
    ReportFxMove(ctx, which, sx, sy, w, h, dx, dy);
    if (!pic.rgb && !pic.chunky) return;
    fxplaceinfo p{};
    p.rgb = pic.rgb, p.pens = pic.rgb ? nullptr : pic.chunky, p.palette = pic.palette;
    p.srcw = pic.width, p.srch = pic.height;
    if (!ctx->realtime) {
        // Onto the display from its origin: an offset of the target ("dx", "dy") moves only the flush.
        p.sx = sx, p.sy = sy, p.px = dx - ctx->x, p.py = dy - ctx->y, p.w = w, p.h = h;
        p.dw = ctx->bgwidth, p.dh = ctx->bgheight;
        PlaceFxOnDisplay(ctx, p);
        return;
    }
    // Into the layer's images, clipped here: the visibility planes take the rectangle as it is.
    const int32_t showx = dx, showy = dy, showw = w, showh = h;
    ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &w, &h, pic.width, pic.height, ctx->width, ctx->height, 0);
    if (w < 1 || h < 1) return;
    p.sx = sx, p.sy = sy, p.px = dx, p.py = dy, p.w = w, p.h = h;
    PlaceFxInLayer(ctx, p);
    if (!(flags & FXLAYER_NOSHOW)) ShowLayerRect(ctx, showx, showy, showw, showh, flags);
}

void FillFxRect(transitionfxinfo *ctx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour,
                int32_t pen, uint32_t flags) {
    const int64_t right = std::min(int64_t(x) + w, int64_t(ctx->width));
    const int64_t bottom = std::min(int64_t(y) + h, int64_t(ctx->height));
    x = std::max(x, 0), y = std::max(y, 0);
    if (right <= x || bottom <= y) return;
    w = int32_t(right - x), h = int32_t(bottom - y);
    ReportFxMove(ctx, FXPIC_FILL, int32_t(colour & 0xFFFFFF), pen, w, h, x, y);
    const uint8_t penbyte = uint8_t(std::clamp(pen, 0, 255));
    if (ctx->realtime) {
        bitmapset *img = FxLayerImages(ctx);
        if (!img) return;
        if (img->rgb)
            FillRGBRect(img->rgb, x, y, w, h, 0xFF000000u | colour);
        else if (img->chunky)
            FillPlaneRect(img->chunky, x, y, w, h, penbyte);
        if (img->alpha)
            FillPlaneRect(img->alpha, x, y, w, h, 255);
        else if (img->mask)
            ApplyMaskModeRect(img->mask, x, y, w, h, MASKVISIBLE);
        if (!(flags & FXLAYER_NOSHOW)) ShowLayerRect(ctx, x, y, w, h, flags);
        return;
    }
    // Direct mode: a plain block drawn like the pictures, pens on a display with pens.
    const bool pens = ctx->display && ctx->display->blit.background.chunky;
    fxpicture block{};
    block.width = w, block.height = h;
    if (pens) {
        block.chunky = CreateChunkyBitmap(uint32_t(w), uint32_t(h), 0);
        if (!block.chunky) return;
        FillPlaneRect(block.chunky, 0, 0, w, h, penbyte);
        block.palette = ctx->display->blit.bgpalette;
    } else {
        block.rgb = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
        if (!block.rgb) return;
        FillRGBRect(block.rgb, 0, 0, w, h, 0xFF000000u | colour);
    }
    fxplaceinfo p{};
    p.rgb = block.rgb, p.pens = block.chunky, p.palette = block.palette;
    p.px = x - ctx->x, p.py = y - ctx->y, p.w = w, p.h = h, p.srcw = w, p.srch = h;
    p.dw = ctx->bgwidth, p.dh = ctx->bgheight;
    PlaceFxOnDisplay(ctx, p);
    if (block.rgb) DeleteRGBBitmap(block.rgb);
    if (block.chunky) DeleteChunkyBitmap(block.chunky);
}

void DrawWholeFxPicture(transitionfxinfo *ctx, int32_t which, const fxpicture &pic, int32_t dx, int32_t dy,
                        uint32_t flags) {
    DrawFxPicture(ctx, which, pic, 0, 0, pic.width, pic.height, dx, dy, flags);
}
