// ZOOMIN and ZOOMOUT shrink what the display showed to its centre (or magnify its centre) and grow
// the new picture back; the flip-coin effects flatten the old picture to a line and open the new one
// from it; the crush effects push the new picture in from an edge and squeeze the old one into the
// rest. Every frame scales whole pictures, without smoothing and drawn opaque.
#include "fx/renderers/fxrenderers.h"

#include "draw/palettes/palettes.h"
#include "fx/renderers/fxwork.h"
#include "gfx/fills.h"
#include "gfx/scalebitmap.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

struct fxrect {
    int32_t x, y, w, h;
};

struct zoomstateinfo {
    int64_t pos;
    fxrect previous;
};

// A whole picture: the new one, or what the display showed.
struct scalepicture {
    bitmapinfo *rgb, *pens;
    uint32_t *palette;
    int32_t depth;
};

scalepicture NewPicture(const transitionfxinfo *ctx) {
    return {ctx->src, ctx->src ? nullptr : ctx->chunky, ctx->palette, ctx->depth};
}
scalepicture OldPicture(const transitionfxinfo *ctx) {
    return {ctx->back, ctx->back ? nullptr : ctx->backchunky, ctx->oldpalette, ctx->olddepth};
}

// Where pieces go: (px, py) of the display from the effect's origin, cut to the destination.
struct placement {
    int32_t dw, dh;
};

placement Destination(const transitionfxinfo *ctx, bool own) {
    return own ? placement{ctx->width, ctx->height} : placement{ctx->bgwidth, ctx->bgheight};
}

// The rectangle (sx, sy, sw x sh) of the picture scaled to dw x dh and drawn at (px, py). The
// scaled copy lives for this piece only; its allocation error ends the effect.
int DrawScaled(transitionfxinfo *ctx, const scalepicture &pic, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
               int32_t px, int32_t py, int32_t dw, int32_t dh, const placement &to) {
    if (!pic.rgb && !pic.pens) return 0;
    // Only what the picture really holds is read.
    const bitmapinfo *b = pic.rgb ? pic.rgb : pic.pens;
    sx = std::max(sx, 0), sy = std::max(sy, 0);
    sw = int32_t(std::min<int64_t>(sw, int64_t(b->width) - sx));
    sh = int32_t(std::min<int64_t>(sh, int64_t(b->height) - sy));
    if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return 0;
    bitmapset scaled{};
    if (int error = ScaleBitmapSet(pic.rgb, nullptr, nullptr, pic.rgb ? nullptr : pic.pens, sx, sy, sw, sh,
                                   dw, dh, 0, &scaled))
        return error;
    fxplaceinfo p{};
    p.rgb = scaled.rgb, p.pens = scaled.rgb ? nullptr : scaled.chunky, p.palette = pic.palette;
    p.px = px, p.py = py, p.w = p.srcw = dw, p.h = p.srch = dh;
    p.dw = to.dw, p.dh = to.dh;
    if (ctx->realtime)
        PlaceFxInLayer(ctx, p);
    else
        PlaceFxOnDisplay(ctx, p);
    DeleteBitmapSet(&scaled);
    return 0;
}

// The fill colour of ZOOMIN and the flip-coin effects: the parameter, black for RANDOMPARAMETER;
// on a pen picture the colour of its nearest pen.
uint32_t FillColour(const transitionfxinfo *ctx, const scalepicture &pic) {
    uint32_t colour = ctx->parameter == FX_RANDOMPARAMETER ? 0u : uint32_t(ctx->parameter) & 0xFFFFFF;
    if (pic.palette) {
        const int32_t pen = FindNearestPen(colour, pic.palette, uint32_t(std::max(pic.depth, 1)));
        if (pen >= 0 && pen < 256) colour = pic.palette[pen] & 0xFFFFFF;
    }
    return colour;
}

// A rectangle of the effect filled with the colour (cut to the picture; nothing when empty).
int FillFxRect(transitionfxinfo *ctx, fxrect r, uint32_t colour, const placement &to) {
    const int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(r.x) + r.w, ctx->width);
    const int64_t y1 = std::min<int64_t>(int64_t(r.y) + r.h, ctx->height);
    if (x1 <= x0 || y1 <= y0) return 0;
    const int32_t w = int32_t(x1 - x0), h = int32_t(y1 - y0);
    bitmapinfo *fill = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
    if (!fill) return ERR_BITMAP;
    FillRGBRect(fill, 0, 0, w, h, 0xFF000000u | colour);
    fxplaceinfo p{};
    p.rgb = fill, p.px = x0, p.py = y0, p.w = p.srcw = w, p.h = p.srch = h;
    p.dw = to.dw, p.dh = to.dh;
    if (ctx->realtime)
        PlaceFxInLayer(ctx, p);
    else
        PlaceFxOnDisplay(ctx, p);
    DeleteRGBBitmap(fill);
    return 0;
}

int SetupScaling(transitionfxinfo *ctx, int32_t size, bool twohalves) {
    const int32_t step = std::max(GetFxStep(ctx->speed, size, 60, 30, 120), 1);
    ctx->speed = step;
    if (int error = AllocFxPrivate(ctx, sizeof(zoomstateinfo))) return error;
    auto *s = FxPrivate<zoomstateinfo>(ctx);
    s->pos = step;
    s->previous = {0, 0, ctx->width, ctx->height};
    // A step beyond the distance ends the effect in its first frame.
    const int64_t distance = (twohalves ? 2 * int64_t(size) : size) - step;
    ctx->framecount = GetFxFrameCount(int32_t(std::max<int64_t>(distance, 0)), step, 0);
    return 0;
}

int32_t ZoomSize(const transitionfxinfo *ctx) { return std::max(ctx->width, ctx->height); }

bool Vertical(int32_t e) {
    return e == FX_VFLIPCOIN || e == FX_VLOWFLIPCOIN || e == FX_CRUSHTOP || e == FX_CRUSHBOTTOM;
}

// The frame's start: the layer shown, the position of a redrawn frame.
void BeginFrame(transitionfxinfo *ctx, zoomstateinfo *s) {
    if (ctx->phase == FXPHASE_REDRAW) s->pos = int64_t(ctx->speed) * ctx->frame;
    ClearFxLayerHidden(ctx);
}

void EndFrame(transitionfxinfo *ctx, zoomstateinfo *s) {
    s->pos += ctx->speed;
    if (ctx->phase == FXPHASE_NEXT) {
        EndFxFrame(ctx);
        ctx->frame++;
    }
}

// The strips that the previous rectangle covered and r does not, one pixel into r.
void FillUncovered(transitionfxinfo *ctx, const fxrect &o, const fxrect &r, bool left, bool top, bool right,
                   bool bottom, uint32_t colour, const placement &to, int *error) {
    auto fill = [&](fxrect strip) {
        if (!*error) *error = FillFxRect(ctx, strip, colour, to);
    };
    if (left) fill({o.x, o.y, r.x + 1 - o.x, o.h});
    if (top) fill({o.x, o.y, o.w, r.y + 1 - o.y});
    if (right) fill({r.x + r.w - 1, o.y, o.x + o.w - r.x - r.w + 1, o.h});
    if (bottom) fill({o.x, r.y + r.h - 1, o.w, o.y + o.h - r.y - r.h + 1});
}

// The start of a frame of the effects that turn the old picture away in their first half and the
// new one in in their second: which picture, its fill colour, where pieces go, and a redrawn frame
// filled with the colour first (when `fill`).
struct halvesframe {
    bool firsthalf;
    scalepicture pic;
    uint32_t colour;
    placement to;
    int error;
};

halvesframe BeginHalves(transitionfxinfo *ctx, zoomstateinfo *s, int32_t size, bool own, bool fill) {
    BeginFrame(ctx, s);
    halvesframe f{};
    f.firsthalf = s->pos <= size;
    f.pic = f.firsthalf ? OldPicture(ctx) : NewPicture(ctx);
    f.colour = FillColour(ctx, f.pic);
    f.to = Destination(ctx, own);
    if (fill && ctx->phase == FXPHASE_REDRAW)
        f.error = FillFxRect(ctx, {0, 0, ctx->width, ctx->height}, f.colour, f.to);
    return f;
}

} // namespace

int RenderZoomFx(transitionfxinfo *ctx, int *done) {
    const int32_t s2 = ZoomSize(ctx);
    if (ctx->phase == FXPHASE_SETUP) return SetupScaling(ctx, s2, true);
    auto *s = FxPrivate<zoomstateinfo>(ctx);
    const halvesframe f = BeginHalves(ctx, s, s2, true, ctx->effect == FX_ZOOMIN);
    const int32_t w = ctx->width, h = ctx->height;
    int error = f.error;
    fxrect r{0, 0, w, h};
    if (s->pos >= 2 * int64_t(s2)) {
        *done = 1, s->pos = 2 * int64_t(s2);
    } else if (w >= h) {
        r.w = int32_t(std::max<int64_t>(s->pos < w ? w - s->pos : s->pos - w, 1));
        r.h = std::max(int32_t(std::trunc(double(r.w) * h / w + 1.0)), 1);
    } else {
        r.h = int32_t(std::max<int64_t>(s->pos < h ? h - s->pos : s->pos - h, 1));
        r.w = std::max(int32_t(std::trunc(double(r.h) * w / h + 1.0)), 1);
    }
    r.w = std::min(r.w, w), r.h = std::min(r.h, h);
    r.x = (w - r.w) / 2, r.y = (h - r.h) / 2;
    if (!error) {
        if (ctx->effect == FX_ZOOMIN) {
            error = DrawScaled(ctx, f.pic, 0, 0, w, h, r.x, r.y, r.w, r.h, f.to);
            if (ctx->phase == FXPHASE_NEXT && f.firsthalf)
                FillUncovered(ctx, s->previous, r, true, true, true, true, f.colour, f.to, &error);
            s->previous = r;
        } else {
            error = DrawScaled(ctx, f.pic, r.x, r.y, r.w, r.h, 0, 0, w, h, f.to);
        }
    }
    EndFrame(ctx, s);
    return error;
}

int RenderFlipCoinFx(transitionfxinfo *ctx, int *done) {
    const int32_t e = ctx->effect;
    const bool vertical = Vertical(e);
    const int32_t size = vertical ? ctx->height : ctx->width;
    if (ctx->phase == FXPHASE_SETUP) return SetupScaling(ctx, size, true);
    auto *s = FxPrivate<zoomstateinfo>(ctx);
    const halvesframe f = BeginHalves(ctx, s, size, false, true);
    const int32_t w = ctx->width, h = ctx->height;
    int error = f.error;
    fxrect r{0, 0, w, h};
    if (s->pos >= 2 * int64_t(size)) {
        *done = 1;
    } else {
        const int32_t extent =
            int32_t(std::min<int64_t>(std::max<int64_t>(std::llabs(s->pos - size), 1), size));
        if (vertical) {
            r.h = extent;
            r.y = e == FX_VFLIPCOIN ? (h - r.h) / 2 : h - r.h;
        } else {
            r.w = extent;
            r.x = e == FX_HFLIPCOIN ? (w - r.w) / 2 : w - r.w;
        }
    }
    if (!error) error = DrawScaled(ctx, f.pic, 0, 0, w, h, r.x, r.y, r.w, r.h, f.to);
    if (ctx->phase == FXPHASE_NEXT && f.firsthalf && !*done) {
        const fxrect &o = s->previous;
        switch (e) {
        case FX_VFLIPCOIN: FillUncovered(ctx, o, r, false, true, false, true, f.colour, f.to, &error); break;
        case FX_HFLIPCOIN: FillUncovered(ctx, o, r, true, false, true, false, f.colour, f.to, &error); break;
        case FX_VLOWFLIPCOIN:
            if (!error) error = FillFxRect(ctx, {0, o.y, o.w, o.h - r.h}, f.colour, f.to);
            break;
        default:
            if (!error) error = FillFxRect(ctx, {o.x, 0, o.w - r.w, o.h}, f.colour, f.to);
            break;
        }
    }
    if (f.firsthalf) s->previous = r;
    EndFrame(ctx, s);
    return error;
}

int RenderCrushFx(transitionfxinfo *ctx, int *done) {
    const int32_t e = ctx->effect;
    const int32_t size = Vertical(e) ? ctx->height : ctx->width;
    if (ctx->phase == FXPHASE_SETUP) return SetupScaling(ctx, size, false);
    auto *s = FxPrivate<zoomstateinfo>(ctx);
    BeginFrame(ctx, s);
    if (s->pos >= size) *done = 1, s->pos = size;
    const int32_t pos = int32_t(s->pos), w = ctx->width, h = ctx->height;
    fxrect fresh{}, old{};
    switch (e) {
    case FX_CRUSHLEFT: fresh = {0, 0, pos, h}, old = {pos, 0, w - pos, h}; break;
    case FX_CRUSHRIGHT: fresh = {w - pos, 0, pos, h}, old = {0, 0, w - pos, h}; break;
    case FX_CRUSHTOP: fresh = {0, 0, w, pos}, old = {0, pos, w, h - pos}; break;
    default: fresh = {0, h - pos, w, pos}, old = {0, 0, w, h - pos}; break;
    }
    const placement to = Destination(ctx, false);
    int error = DrawScaled(ctx, NewPicture(ctx), 0, 0, w, h, fresh.x, fresh.y, fresh.w, fresh.h, to);
    if (!error && old.w > 0 && old.h > 0)
        error = DrawScaled(ctx, OldPicture(ctx), 0, 0, w, h, old.x, old.y, old.w, old.h, to);
    EndFrame(ctx, s);
    return error;
}
