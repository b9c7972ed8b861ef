// The rectangle renderers: RECT grows the new image from the centre, an edge or a corner; RECTBACK
// closes it in from a side so that the hole not yet shown shrinks towards the opposite side.
#include "fx/renderers/fxrenderers.h"

#include <algorithm>
#include <cmath>

namespace {

enum : int32_t { CENTER, NORTH, NORTHEAST, EAST, SOUTHEAST, SOUTH, SOUTHWEST, WEST, NORTHWEST };

struct rectstateinfo {
    int32_t n;      // the long side of the rectangle (RECT) or of the hole (RECTBACK)
    int32_t px, py; // the previous hole's position (RECTBACK)
};

struct fxgeometry {
    int32_t w, h, maxd;
    double ratio;
    // The short side of a long side L.
    int32_t Short(int32_t l) const { return int32_t(std::trunc(double(l) * ratio + 1.0)); }
    // Long and short side as width and height.
    void Size(int32_t l, int32_t s, int32_t *rw, int32_t *rh) const {
        if (w >= h)
            *rw = l, *rh = s;
        else
            *rw = s, *rh = l;
    }
};

fxgeometry Geometry(const transitionfxinfo *ctx) {
    fxgeometry g{ctx->width, ctx->height, std::max(ctx->width, ctx->height), 0};
    g.ratio = g.maxd > 0 ? double(std::min(ctx->width, ctx->height)) / double(g.maxd) : 0.0;
    return g;
}

int SetupRect(transitionfxinfo *ctx) {
    if (int error = AllocFxPrivate(ctx, sizeof(rectstateinfo))) return error;
    const int32_t maxd = std::max(ctx->width, ctx->height);
    const int32_t s = GetFxStep(ctx->speed, maxd, 70, 30, 200);
    const int32_t step = (s > maxd / 4 || s < 1) ? 1 : s;
    ctx->speed = step;
    ctx->framecount = GetFxFrameCount(maxd - step, step, 0);
    return 0;
}

// -1 anchored to the low edge, 1 to the high edge, 0 centred; per axis and direction.
int HorizontalAnchor(int32_t dir) {
    switch (dir) {
    case WEST:
    case SOUTHWEST:
    case NORTHWEST: return -1;
    case NORTHEAST:
    case EAST:
    case SOUTHEAST: return 1;
    default: return 0;
    }
}
int VerticalAnchor(int32_t dir) {
    switch (dir) {
    case NORTH:
    case NORTHEAST:
    case NORTHWEST: return -1;
    case SOUTHEAST:
    case SOUTH:
    case SOUTHWEST: return 1;
    default: return 0;
    }
}

// Places a side of length *len in an image side of `size`: the start, the length grown by one
// when a centred remainder is odd.
int32_t Place(int anchor, int32_t size, int32_t *len) {
    if (anchor < 0) return 0;
    if (anchor > 0) return size - *len;
    const int32_t rest = size - *len;
    if (rest % 2) ++*len;
    return rest / 2;
}

int32_t Offset(int anchor, int32_t difference) {
    return anchor < 0 ? 0 : anchor > 0 ? difference : difference / 2;
}

} // namespace

int RenderRect(transitionfxinfo *ctx, int *done) {
    if (ctx->phase == FXPHASE_SETUP) return SetupRect(ctx);
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<rectstateinfo>(ctx);
    const fxgeometry g = Geometry(ctx);
    const int32_t step = ctx->speed, dir = ctx->effect - FX_RECTCENTER;
    if (ctx->frame == 0) s->n = step;
    ClearFxLayerHidden(ctx);
    int32_t rw, rh;
    if (s->n < g.maxd) {
        g.Size(s->n, std::max(1, g.Short(s->n)), &rw, &rh);
    } else {
        s->n -= step, *done = 1;
        rw = g.w, rh = g.h;
    }
    const int ha = HorizontalAnchor(dir), va = VerticalAnchor(dir);
    const int32_t rx = Place(ha, g.w, &rw), ry = Place(va, g.h, &rh);
    int32_t pw, ph;
    g.Size(s->n - step, g.Short(s->n - step), &pw, &ph);
    s->n += step;
    const int32_t dw = rw - pw, dh = rh - ph;
    const int32_t ox = Offset(ha, dw), oy = Offset(va, dh);
    // The new rectangle minus the previous one inside it at the same anchor.
    DrawFxPiece(ctx, rx, ry, ox, rh);
    DrawFxPiece(ctx, rx + ox, ry, rw - ox, oy);
    DrawFxPiece(ctx, rx + ox, ry + oy + ph, rw - ox, dh - oy);
    DrawFxPiece(ctx, rx + ox + pw, ry + oy, dw - ox, ph);
    EndFxFrame(ctx);
    ctx->frame++;
    return 0;
}

int RenderRectBack(transitionfxinfo *ctx, int *done) {
    if (ctx->phase == FXPHASE_SETUP) return SetupRect(ctx);
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<rectstateinfo>(ctx);
    const fxgeometry g = Geometry(ctx);
    const int32_t step = ctx->speed, dir = ctx->effect - FX_RECTBACKCENTER;
    if (ctx->frame == 0) s->n = g.maxd - step, s->px = 0, s->py = 0;
    ClearFxLayerHidden(ctx);
    int32_t nw = 0, nh = 0;
    if (s->n < 1)
        *done = 1;
    else
        g.Size(s->n, std::max(1, g.Short(s->n)), &nw, &nh);
    // The hole sits opposite the direction the image closes in from.
    const int ha = -HorizontalAnchor(dir), va = -VerticalAnchor(dir);
    const int32_t nx = ha < 0 ? 0 : ha > 0 ? g.w - nw : (g.w - nw) / 2;
    const int32_t ny = va < 0 ? 0 : va > 0 ? g.h - nh : (g.h - nh) / 2;
    const int32_t px = s->px, py = s->py;
    int32_t pw, ph;
    g.Size(s->n + step, g.Short(s->n + step), &pw, &ph);
    s->n -= step, s->px = nx, s->py = ny;
    auto piece = [&](int32_t a, int32_t b, int32_t c, int32_t d) { DrawFxPiece(ctx, a, b, c, d); };
    switch (dir) {
    case CENTER:
        piece(px, py, pw, ny - py + 1);
        piece(px, ny, nx - px + 1, nh);
        piece(px, ny + nh, pw, ny - py + 1);
        piece(nx + nw, ny, nx - px + 1, nh);
        break;
    case NORTH:
        piece(px, py, pw, ph - nh);
        piece(px, ny, nx - px + 1, nh);
        piece(nx + nw, ny, nx - px + 1, nh);
        break;
    case NORTHEAST:
        piece(px, py, pw, ny - py + 1);
        piece(nx + nw, ny, pw - nw, nh);
        break;
    case EAST:
        piece(px, py, pw, ny - py + 1);
        piece(nx + nw, ny, pw - nw, nh);
        piece(px, ny + nh, pw, ny - py + 1);
        break;
    case SOUTHEAST:
        piece(px, py + nh, pw, ph - nh);
        piece(nx + nw, py, pw - nw, ph);
        break;
    case SOUTH:
        piece(px, py, nx - px + 1, ph);
        piece(nx, py + nh, nw, ph - nh);
        piece(nx + nw, py, nx - px + 1, ph);
        break;
    case SOUTHWEST:
        piece(px, py, nx - px + 1, ph);
        piece(nx, py + nh, nw, ph - nh);
        break;
    case WEST:
        piece(px, py, pw, ny - py + 1);
        piece(px, ny, nx - px + 1, nh);
        piece(px, ny + nh, pw, ny - py + 1);
        break;
    default: // NORTHWEST
        piece(px, py, pw, ph - nh);
        piece(px, py, pw - nw, ph);
        break;
    }
    EndFxFrame(ctx);
    ctx->frame++;
    return 0;
}
