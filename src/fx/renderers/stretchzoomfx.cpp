// Stretch and zoom: the whole new picture scaled into a rectangle that grows each frame until it
// fills the effect rectangle (shrinks, hiding the layer around it, when the transition hides).
// Stretches grow one side from an edge or a centre line; zooms grow both, keeping the picture's
// aspect ratio, from the centre, a corner or the middle of a side.
#include "fx/renderers/fxrenderers.h"

#include "fx/fxsetlayer.h"
#include "gfx/blit.h"
#include "gfx/blitset.h"
#include "gfx/drivers.h"
#include "gfx/scalebitmap.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

namespace {

enum : int32_t {
    FX_STRETCHLEFT = 55,
    FX_STRETCHRIGHT = 56,
    FX_STRETCHTOP = 57,
    FX_STRETCHBOTTOM = 58,
    FX_HSTRETCHCENTER = 59,
    FX_VSTRETCHCENTER = 60,
    FX_ZOOMCENTER = 61,
    FX_ZOOMNORTHWEST = 69,
};

struct stretchzoomstateinfo {
    int64_t progress; // the growing size, or the moving edge of 56 and 58
    int32_t prevx, prevy, prevw, prevh;
};

bool IsZoom(int32_t e) { return e >= FX_ZOOMCENTER && e <= FX_ZOOMNORTHWEST; }
// 56 and 58 move an edge towards 0 instead of growing a size.
bool MovesEdge(int32_t e) { return e == FX_STRETCHRIGHT || e == FX_STRETCHBOTTOM; }
bool GrowsHeight(int32_t e) { return e == FX_STRETCHTOP || e == FX_STRETCHBOTTOM || e == FX_HSTRETCHCENTER; }

int64_t FxSize(const transitionfxinfo *ctx) {
    if (IsZoom(ctx->effect)) return std::max(ctx->width, ctx->height);
    return GrowsHeight(ctx->effect) ? ctx->height : ctx->width;
}

struct zoomrect {
    int32_t x, y, w, h; // offsets inside the effect rectangle and size
    bool ends;
};

// The rectangle of progress c (a size, or the moving edge); ends when it reaches its final size.
zoomrect RectOf(const transitionfxinfo *ctx, int64_t c, bool doneonentry) {
    const int32_t e = ctx->effect, w = ctx->width, h = ctx->height;
    const bool rev = ctx->reverse != 0;
    zoomrect r{0, 0, w, h, false};
    if (IsZoom(e)) {
        const int32_t big = std::max(w, h), small = std::min(w, h);
        r.ends = rev ? c < 1 : c >= big;
        if (r.ends || doneonentry) {
            r.w = rev ? 0 : w, r.h = rev ? 0 : h;
        } else {
            const auto s = std::max<int32_t>(int32_t(double(c) * small / big), 1);
            r.w = w >= h ? int32_t(c) : s;
            r.h = w >= h ? s : int32_t(c);
        }
    } else if (MovesEdge(e)) {
        const int32_t size = e == FX_STRETCHRIGHT ? w : h;
        int64_t d = c;
        if (!rev && d < 1) d = 0, r.ends = true;
        if (rev && d >= size) d = size, r.ends = true;
        if (e == FX_STRETCHRIGHT)
            r.x = int32_t(d), r.w = w - int32_t(d);
        else
            r.y = int32_t(d), r.h = h - int32_t(d);
        return r;
    } else {
        const int32_t size = GrowsHeight(e) ? h : w;
        int64_t v = c;
        if (!rev && v >= size) v = size, r.ends = true;
        if (rev && v < 1) v = 0, r.ends = true;
        (GrowsHeight(e) ? r.h : r.w) = int32_t(v);
    }
    // The anchors of the centre lines, sides and corners.
    const int32_t cx = (w - r.w) / 2, cy = (h - r.h) / 2, right = w - r.w, bottom = h - r.h;
    switch (e) {
    case FX_HSTRETCHCENTER: r.y = cy; break;
    case FX_VSTRETCHCENTER: r.x = cx; break;
    case 61: r.x = cx, r.y = cy; break;
    case 62: r.x = cx; break;
    case 63: r.x = right; break;
    case 64: r.x = right, r.y = cy; break;
    case 65: r.x = right, r.y = bottom; break;
    case 66: r.x = cx, r.y = bottom; break;
    case 67: r.y = bottom; break;
    case 68: r.y = cy; break;
    default: break;
    }
    return r;
}

// Inverts the mask's bytes over its first h rows.
bool InvertMask(bitmapinfo *mask, int32_t h) {
    scopedplanelock m(mask, 1);
    if (!m) return false;
    for (int32_t y = 0; y < h; y++) {
        uint8_t *row = m.pixels + size_t(y) * m.bytesperrow;
        for (uint32_t i = 0; i < m.bytesperrow; i++) row[i] = uint8_t(~row[i]);
    }
    return true;
}

// Direct mode: the covered picture under the rectangle fills the scaled picture's transparent
// pixels, so that it can be drawn opaque (earlier, smaller frames must not show through). Returns the
// palette of the result's pens. Without work bitmaps the picture goes on without its transparency.
uint32_t *FlattenOverBack(transitionfxinfo *ctx, bitmapset *s, const zoomrect &r) {
    if (!ctx->back && !ctx->backchunky) return ctx->palette;
    const bool planes = s->alpha || s->chunky || (s->mask && ctx->backchunky);
    if (!planes && !s->mask) return ctx->palette;
    if (!planes) {
        bitmapinfo *under = CreateRGBBitmap(uint32_t(r.w), uint32_t(r.h), 0, nullptr);
        if (!under) return ctx->palette;
        if (InvertMask(s->mask, r.h)) {
            ClipCopyRect(ctx->back, nullptr, r.x, r.y, under, nullptr, 0, 0, r.w, r.h, ctx->width,
                         ctx->height, r.w, r.h);
            BlitThroughMask(under, 0, 0, s->rgb, 0, 0, r.w, r.h, s->mask);
        }
        DeleteRGBBitmap(under);
        return ctx->palette;
    }
    bitmapinfo *workrgb = nullptr, *workpens = nullptr;
    if (CreateBitmapForDepth(uint32_t(r.w), uint32_t(r.h), ctx->backchunky ? 1 : 0, &workrgb, &workpens))
        return ctx->palette;
    ClipCopyRect(ctx->back, ctx->backchunky, r.x, r.y, workrgb, workpens, 0, 0, r.w, r.h, ctx->width,
                 ctx->height, r.w, r.h);
    blitsetinfo b{};
    b.source = s->rgb;
    b.sourcechunky = s->rgb ? nullptr : s->chunky;
    b.sourcepalette = ctx->palette;
    b.destrgb = workrgb, b.destchunky = workpens;
    uint32_t *bgpalette = ctx->bgpic ? ctx->bgpic->master.palette : nullptr;
    b.destpalette = bgpalette;
    b.width = b.sourcewidth = b.destwidth = r.w;
    b.height = b.sourceheight = b.destheight = r.h;
    b.flags = BLITF_IGNOREREGION | BLITF_NOREPAIR | BLITF_PLAIN;
    b.mask = s->mask, b.alpha = s->alpha, b.transparentpen = ctx->transpen;
    BlitBitmapSet(ctx->state, &b);
    DeleteBitmapSet(&s->rgb, nullptr, nullptr, &s->chunky, nullptr);
    s->rgb = workrgb, s->chunky = workpens;
    return workpens ? bgpalette : ctx->palette;
}

void DrawDirect(transitionfxinfo *ctx, bitmapset *s, const zoomrect &r) {
    if (!s->rgb && !s->chunky) return;
    uint32_t *palette = FlattenOverBack(ctx, s, r);
    if (ctx->noflush) return;
    blitsetinfo b{};
    b.source = s->rgb;
    b.sourcechunky = s->rgb ? nullptr : s->chunky;
    b.sourcepalette = palette;
    b.destx = ctx->x + r.x, b.desty = ctx->y + r.y;
    b.width = b.sourcewidth = r.w, b.height = b.sourceheight = r.h;
    b.destwidth = ctx->bgwidth, b.destheight = ctx->bgheight;
    b.flags = ctx->blitflags;
    BlitBitmapSet(ctx->state, &b);
}

// Real-time layer mode: a shrinking rectangle hides what it leaves; a redraw starts from a hidden
// layer; then the scaled picture goes into the layer's images.
void DrawIntoLayer(transitionfxinfo *ctx, stretchzoomstateinfo *st, bitmapset *s, const zoomrect &r) {
    const bool redraw = ctx->phase == FXPHASE_REDRAW;
    const uint32_t quiet = ctx->noflush || ctx->explicitflush ? uint32_t(FXLAYER_NOSHOW) : 0u;
    if (ctx->reverse && !redraw) {
        const int32_t px = st->prevx - ctx->x, py = st->prevy - ctx->y, pw = st->prevw, ph = st->prevh;
        const int64_t nx = r.x, ny = r.y;
        const uint32_t hide = FXLAYER_HIDE | quiet;
        BlitToFxLayer(ctx, 0, 0, px, py, pw, int32_t(ny - py), hide);
        BlitToFxLayer(ctx, 0, 0, px, py, int32_t(nx - px), ph, hide);
        BlitToFxLayer(ctx, 0, 0, int32_t(nx + r.w), py, int32_t(px + pw - nx - r.w), ph, hide);
        BlitToFxLayer(ctx, 0, 0, px, int32_t(ny + r.h), pw, int32_t(py + ph - ny - r.h), hide);
    }
    if (redraw) BlitToFxLayer(ctx, 0, 0, 0, 0, ctx->width, ctx->height, FXLAYER_HIDE | FXLAYER_NOSHOW);
    if (r.w >= 1 && r.h >= 1)
        BlitSetToFxLayer(ctx, s, ctx->transpen, r.w, r.h, 0, 0, r.x, r.y, r.w, r.h,
                         redraw ? uint32_t(FXLAYER_NOSHOW) : quiet);
}

} // namespace

int RenderStretchZoom(transitionfxinfo *ctx, int *done) {
    const int64_t size = FxSize(ctx);
    if (ctx->phase == FXPHASE_SETUP) {
        if (int error = AllocFxPrivate(ctx, sizeof(stretchzoomstateinfo))) return error;
        auto *st = FxPrivate<stretchzoomstateinfo>(ctx);
        // A step beyond the size ends the effect in its first frame, as the size itself does.
        const int64_t step = std::min<int64_t>(std::max(GetFxStep(ctx->speed, int32_t(size), 30, 10, 80), 1),
                                               std::max<int64_t>(size, 1));
        ctx->speed = int32_t(step);
        st->progress = (MovesEdge(ctx->effect) != (ctx->reverse != 0)) ? size - step : step;
        st->prevx = ctx->x, st->prevy = ctx->y, st->prevw = ctx->width, st->prevh = ctx->height;
        ctx->framecount = GetFxFrameCount(int32_t(size - step), int32_t(step), 0);
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT && ctx->phase != FXPHASE_REDRAW) return 0;
    auto *st = FxPrivate<stretchzoomstateinfo>(ctx);
    const int64_t step = std::max(ctx->speed, 1);
    const bool towardszero = MovesEdge(ctx->effect) != (ctx->reverse != 0);
    int64_t c = st->progress;
    // The layer shows from the first frame on, a redrawn one too.
    ClearFxLayerHidden(ctx);
    if (ctx->phase == FXPHASE_REDRAW) {
        const int64_t u = std::min<int64_t>(step * std::max(ctx->frame, 0), size);
        c = towardszero ? size - u : u;
    }
    const zoomrect r = RectOf(ctx, c, *done != 0);
    if (r.ends) *done = 1;
    NoteFxPiece(ctx, r.x, r.y, r.w, r.h);
    bitmapset scaled{};
    if (r.w >= 1 && r.h >= 1)
        if (int error = ScaleBitmapSet(ctx->src, ctx->mask, ctx->alpha, ctx->src ? nullptr : ctx->chunky, 0,
                                       0, ctx->width, ctx->height, r.w, r.h, 0, &scaled))
            return error;
    if (ctx->realtime)
        DrawIntoLayer(ctx, st, &scaled, r);
    else if (r.w >= 1 && r.h >= 1)
        DrawDirect(ctx, &scaled, r);
    DeleteBitmapSet(&scaled);
    st->progress = towardszero ? c - step : c + step;
    st->prevx = ctx->x + r.x, st->prevy = ctx->y + r.y, st->prevw = r.w, st->prevh = r.h;
    // A redrawn frame drew its pieces unshown: it reaches the display whole.
    if (ctx->phase == FXPHASE_REDRAW) {
        EndFxFrame(ctx);
        return 0;
    }
    if (r.w < 1 || r.h < 1) {
        // The last frame of a shrinking layer drew nothing: the whole layer is brought up to date.
        if (ctx->realtime && ctx->reverse && !ctx->noflush)
            ShowLayerRect(ctx, 0, 0, ctx->width, ctx->height, FXLAYER_WHOLE);
    } else {
        EndFxFrame(ctx);
    }
    ctx->frame++;
    return 0;
}
