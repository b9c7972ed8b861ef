// The turn-down renderer: the target turns over like a page folded along its middle line. In the
// first half the folding half of the new picture grows squeezed from the outer edge while the
// covered picture's half shrinks towards the middle; in the second half the other half of the new
// picture unfolds from the middle line over the covered picture. Each piece is a nearest-pixel
// scaled copy of a rectangle, drawn 1:1; the copies are made in two scratch bitmaps of the target's
// size that the effect keeps from frame to frame (the pixels are those of a fresh scaled copy).
#include "fx/renderers/fxrenderers.h"
#include "fx/renderers/movefx.h"

#include "display/display.h"
#include "display/displayflush.h"
#include "gfx/scalebitmap.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

namespace {

struct turndownstateinfo {
    int32_t position;
    bitmapinfo *scratchrgb, *scratchpens; // made on first use, freed by FreeTurnDownFx
};

struct rect {
    int32_t x, y, w, h;
};

// One scaled piece: a source rectangle of a picture drawn into a destination rectangle.
struct foldpiece {
    rect source, dest;
};

bool Horizontal(int32_t effect) { return effect == FX_TURNDOWNLEFT || effect == FX_TURNDOWNRIGHT; }

// The rectangle along the axis of motion: rows a .. a + n - 1 of the H ids, columns of the V ids.
rect Along(bool horizontal, int32_t a, int32_t n, int32_t across) {
    return horizontal ? rect{a, 0, n, across} : rect{0, a, across, n};
}

// The pieces of a frame: the new picture's and, in the first half, the covered picture's.
void ChoosePieces(int32_t effect, int32_t size, int32_t across, int32_t position, int32_t step,
                  foldpiece *fresh, foldpiece *covered) {
    const bool horizontal = Horizontal(effect);
    const bool leading = effect == FX_TURNDOWNTOP || effect == FX_TURNDOWNLEFT; // folds the top/left half
    const int32_t half = size / 2, odd = size % 2;
    *covered = foldpiece{};
    if (position <= half) {
        const int32_t depth = int64_t(position) + step > half ? half : position;
        if (leading) {
            *fresh = {Along(horizontal, 0, half, across), Along(horizontal, 0, depth, across)};
            *covered = {Along(horizontal, 0, half, across), Along(horizontal, depth, half - depth, across)};
        } else {
            *fresh = {Along(horizontal, half, half, across), Along(horizontal, size - depth, depth, across)};
            *covered = {Along(horizontal, half, half, across), Along(horizontal, half, half - depth, across)};
        }
        return;
    }
    if (leading)
        *fresh = {Along(horizontal, half, half + odd, across),
                  Along(horizontal, half, position - half, across)};
    else
        *fresh = {Along(horizontal, 0, half + odd, across),
                  Along(horizontal, size + odd - position, position - half, across)};
}

// The destination clipped to the target: its width to w - x, its height to h - y.
rect ClipToTarget(rect r, const transitionfxinfo *ctx) {
    r.w = std::min(r.w, ctx->width - r.x);
    r.h = std::min(r.h, ctx->height - r.y);
    return r;
}

// The rectangle sx, sy, sw x sh of source scaled (nearest pixel) to dw x dh at the top left of the
// scratch bitmap, which is made at the target's size when it is first needed.
int ScaleIntoScratch(transitionfxinfo *ctx, bitmapinfo *source, bool pens, int32_t sx, int32_t sy, int32_t sw,
                     int32_t sh, int32_t dw, int32_t dh, bitmapinfo **out) {
    auto *st = FxPrivate<turndownstateinfo>(ctx);
    bitmapinfo *&scratch = pens ? st->scratchpens : st->scratchrgb;
    if (!scratch) {
        if (CheckBitmapSize(uint32_t(ctx->width), uint32_t(ctx->height), pens ? 1 : 4) != 0)
            return pens ? ERR_ALLOCCHUNKY : ERR_BITMAP;
        scratch = pens ? CreateChunkyBitmap(uint32_t(ctx->width), uint32_t(ctx->height), 0)
                       : CreateRGBBitmap(uint32_t(ctx->width), uint32_t(ctx->height), 0, nullptr);
        if (!scratch) return pens ? ERR_ALLOCCHUNKY : ERR_BITMAP;
    }
    bitmaplockinfo in{}, to{};
    if (!LockBitmapPixels(source, LOCKF_READONLY, &in)) return ERR_LOCKBMAP;
    if (!LockBitmapPixels(scratch, 0, &to)) {
        UnlockBitmapPixels(&in);
        return ERR_LOCKBMAP;
    }
    const void *made = ScalePixelsToBuffer(in.pixels, sx, sy, sw, sh, to.pixels, 0, 0, dw, dh,
                                           int32_t(in.rowlength), int32_t(to.rowlength), in.pixelformat, 0);
    UnlockBitmapPixels(&to);
    UnlockBitmapPixels(&in);
    *out = scratch;
    return made ? 0 : ERR_MEM;
}

// Scales the piece of the picture and draws it. A source rectangle beyond a smaller picture (an old
// background picture of another size) is cut to the picture.
int DrawScaled(transitionfxinfo *ctx, int32_t which, const fxpicture &pic, const foldpiece &piece,
               uint32_t flags) {
    const rect d = ClipToTarget(piece.dest, ctx);
    rect s = piece.source;
    if (pic.rgb || pic.chunky) s.w = std::min(s.w, pic.width - s.x), s.h = std::min(s.h, pic.height - s.y);
    if (d.w < 1 || d.h < 1 || s.w < 1 || s.h < 1) return 0;
    fxpicture part{nullptr, nullptr, pic.palette, ctx->width, ctx->height};
    if (pic.rgb || pic.chunky) {
        const bool pens = !pic.rgb;
        bitmapinfo *scaled = nullptr;
        if (int error = ScaleIntoScratch(ctx, pens ? pic.chunky : pic.rgb, pens, s.x, s.y, s.w, s.h, d.w, d.h,
                                         &scaled))
            return error;
        (pens ? part.chunky : part.rgb) = scaled;
    }
    DrawFxPicture(ctx, which, part, 0, 0, d.w, d.h, d.x, d.y, flags);
    ReportFxMove(ctx, which | FXPIC_SCALED, s.x, s.y, s.w, s.h, d.w, d.h);
    return 0;
}

// A rectangle of a picture drawn 1:1 in its own place.
void DrawInPlace(transitionfxinfo *ctx, int32_t which, const rect &r, uint32_t flags) {
    const fxpicture pic = which == FXPIC_NEW ? NewFxPicture(ctx) : CoveredFxPicture(ctx);
    DrawFxPicture(ctx, which, pic, r.x, r.y, r.w, r.h, r.x, r.y, flags);
}

// A layer standing in for a background picture: the parts of the pictures that this frame does not
// draw are drawn again when the pictures were renewed.
bool RedrawRenewed(transitionfxinfo *ctx, int32_t position, const foldpiece &fresh, uint32_t flags) {
    const uint32_t renewed = RefreshFxBitmaps(ctx, FXREFRESH_COVERED | FXREFRESH_NEW);
    if (!renewed) return false;
    const bool horizontal = Horizontal(ctx->effect);
    const bool leading = ctx->effect == FX_TURNDOWNTOP || ctx->effect == FX_TURNDOWNLEFT;
    const int32_t size = horizontal ? ctx->width : ctx->height,
                  across = horizontal ? ctx->height : ctx->width;
    const int32_t half = size / 2;
    const rect d = ClipToTarget(fresh.dest, ctx);
    const int32_t nearedge = horizontal ? d.x : d.y, faredge = nearedge + (horizontal ? d.w : d.h);
    if (position > half) {
        if (renewed & FXREFRESH_COVERED)
            DrawInPlace(ctx, FXPIC_COVERED,
                        leading ? Along(horizontal, faredge, size - faredge, across)
                                : Along(horizontal, 0, nearedge, across),
                        flags);
        if (renewed & FXREFRESH_NEW)
            DrawInPlace(ctx, FXPIC_NEW,
                        leading ? Along(horizontal, 0, half, across)
                                : Along(horizontal, half, size - half, across),
                        flags);
    } else if (renewed & FXREFRESH_COVERED) {
        DrawInPlace(ctx, FXPIC_COVERED,
                    leading ? Along(horizontal, half, size - half, across)
                            : Along(horizontal, 0, half, across),
                    flags);
    }
    return true;
}

// The end of a frame: only the part that changed reaches the window (the folding half in the first
// half, the unfolding piece in the second), shown whole in layer mode or flushed in direct mode.
void EndTurnDownFrame(transitionfxinfo *ctx, const rect &changed) {
    if (ctx->noflush || !ctx->explicitflush || changed.w < 1 || changed.h < 1) return;
    if (ctx->realtime)
        ShowLayerRect(ctx, changed.x, changed.y, changed.w, changed.h, FXLAYER_WHOLE);
    else if (ctx->display) {
        // The changed part within the frame's flush rectangle, which "dx" and "dy" may move.
        const int32_t x0 = std::max(ctx->x + changed.x, ctx->flushx),
                      y0 = std::max(ctx->y + changed.y, ctx->flushy);
        const int32_t x1 = std::min(ctx->x + changed.x + changed.w, ctx->flushx + ctx->width);
        const int32_t y1 = std::min(ctx->y + changed.y + changed.h, ctx->flushy + ctx->height);
        if (x1 > x0 && y1 > y0)
            FlushEffectRect(ctx->state, x0, y0, &ctx->display->blit, x0, y0, x1 - x0, y1 - y0);
    }
}

int Frame(transitionfxinfo *ctx, int *done) {
    auto *st = FxPrivate<turndownstateinfo>(ctx);
    const bool horizontal = Horizontal(ctx->effect), redraw = ctx->phase == FXPHASE_REDRAW;
    const int32_t size = horizontal ? ctx->width : ctx->height,
                  across = horizontal ? ctx->height : ctx->width;
    const int32_t step = ctx->speed, half = size / 2;
    const uint32_t flags = FxLayerFlags(ctx, 0, FXLAYER_NOSHOW);
    const fxpicture fresh = NewFxPicture(ctx), covered = CoveredFxPicture(ctx);
    foldpiece newpiece{}, oldpiece{};
    if (redraw) {
        // From scratch: the covered picture, and past the middle the folded half as the last frame of
        // the first half left it.
        st->position = FxProgress(step, ctx->frame, size);
        DrawWholeFxPicture(ctx, FXPIC_COVERED, covered, 0, 0, flags);
        if (st->position > half) {
            ChoosePieces(ctx->effect, size, across, half, half, &newpiece, &oldpiece);
            if (int error = DrawScaled(ctx, FXPIC_NEW, fresh, newpiece, flags)) return error;
        }
    } else {
        ClearFxLayerHidden(ctx);
    }
    if (st->position >= size) {
        st->position = size;
        if (done) *done = 1;
    }
    const int32_t position = st->position;
    ChoosePieces(ctx->effect, size, across, position, step, &newpiece, &oldpiece);
    const bool leading = ctx->effect == FX_TURNDOWNTOP || ctx->effect == FX_TURNDOWNLEFT;
    rect changed = position <= half ? (leading ? Along(horizontal, 0, half, across)
                                               : Along(horizontal, half, size - half, across))
                                    : ClipToTarget(newpiece.dest, ctx);
    if (ctx->bgpicemu && RedrawRenewed(ctx, position, newpiece, flags))
        changed = rect{0, 0, ctx->width, ctx->height};
    if (int error = DrawScaled(ctx, FXPIC_NEW, fresh, newpiece, flags)) return error;
    if (position <= half)
        if (int error = DrawScaled(ctx, FXPIC_COVERED, covered, oldpiece, flags)) return error;
    if (position >= size) {
        DrawWholeFxPicture(ctx, FXPIC_NEW, fresh, 0, 0, flags);
        changed = rect{0, 0, ctx->width, ctx->height};
    }
    st->position = position + step;
    if (!redraw) {
        EndTurnDownFrame(ctx, changed);
        ctx->frame++;
    }
    return 0;
}

} // namespace

void FreeTurnDownFx(transitionfxinfo *ctx, int) {
    if (auto *st = FxPrivate<turndownstateinfo>(ctx)) {
        if (st->scratchrgb) DeleteRGBBitmap(st->scratchrgb);
        if (st->scratchpens) DeleteChunkyBitmap(st->scratchpens);
        st->scratchrgb = st->scratchpens = nullptr;
    }
}

int RenderTurnDown(transitionfxinfo *ctx, int *done) {
    if (ctx->phase == FXPHASE_SETUP) {
        if (int error = AllocFxPrivate(ctx, sizeof(turndownstateinfo))) return error;
        const int32_t size = Horizontal(ctx->effect) ? ctx->width : ctx->height;
        const int32_t step = ClampFxStep(GetFxStep(ctx->speed, size, 60, 30, 120), size);
        ctx->speed = step;
        FxPrivate<turndownstateinfo>(ctx)->position = step;
        ctx->framecount = GetFxFrameCount(size - step, step, 0);
        if (ctx->realtime)
            DrawWholeFxPicture(ctx, FXPIC_COVERED, CoveredFxPicture(ctx), 0, 0, FXLAYER_NOSHOW);
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT && ctx->phase != FXPHASE_REDRAW) return 0;
    return Frame(ctx, done);
}
