// CLOCKWIPE sweeps a wedge clockwise round the centre from twelve o'clock, SUN grows an ellipse and
// STAR a five-pointed star from the centre. Each shape is an integer polygon filled into a wipe mask
// that only gains bits; the new picture is composed through it (and through its own transparency)
// over what the display showed.
#include "fx/renderers/fxrenderers.h"

#include "fx/fxmasks.h"
#include "fx/renderers/fxwork.h"
#include "gfx/clipregion.h"
#include "gfx/drivers.h"
#include "gfx/geometry.h"
#include "gfx/kernels/planes.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>

namespace {

// Room for the largest polygon after clipping: the sun's 361 points gain at most one per edge, the
// star's 11 at most double per edge.
constexpr int kPolygonRoom = 1024;

// The top edge is split at the centre: its right half is the sweep's first edge and its left half
// the last. The values follow the order of the sweep, and AdvanceClock and the redraw fan compare
// and loop over them, so they must not be reordered.
enum : int32_t { EDGE_TOPRIGHT, EDGE_RIGHT, EDGE_BOTTOM, EDGE_LEFT, EDGE_TOPLEFT, EDGE_FINISHED };

// One block of private state serves all three wipes. Each uses only its own part besides the work
// pair, the planes and the polygon buffers.
struct wipestateinfo {
    fxworkpair work;
    bitmapinfo *mask;  // the wiped part so far
    bitmapinfo *alpha; // the wipe through the source's alpha plane (showing only)
    // Clock
    kspoint point, previous;
    int32_t edge;
    // edgechanged tells the next wedge that its point went round a corner which the polygon must
    // include. wholefan makes a redraw fill the sweep from twelve o'clock as one polygon instead
    // of the latest wedge.
    uint32_t edgechanged, wholefan;
    // Sun and star
    int64_t size;
    // Set during the dry run that counts frames: the clock and the sun then move their geometry on
    // but touch neither mask nor picture.
    uint32_t counting;
    kspoint polygon[2][kPolygonRoom];
};

// After a failure, whatever was already created stays in the private state, where FreeWipeFx finds
// it.
int SetupWipe(transitionfxinfo *ctx) {
    if (int error = AllocFxPrivate(ctx, sizeof(wipestateinfo))) return error;
    auto *s = FxPrivate<wipestateinfo>(ctx);
    const uint32_t w = uint32_t(ctx->width), h = uint32_t(ctx->height);
    if (int error = CreateFxWorkPair(ctx, &s->work, ctx->backchunky != nullptr)) return error;
    s->mask = CreateMaskBitmap(nullptr, w, h, 1, nullptr, 0);
    if (!s->mask) return ERR_ALLOCMASK;
    // The extra plane is needed only for showing through an alpha plane. A hiding layer loses
    // visibility directly in its own alpha or mask.
    if (ctx->alpha && !ctx->reverse) {
        s->alpha = CreateAlphaBitmap(w, h, 1, nullptr, 0);
        if (!s->alpha) return ERR_ALLOCALPHA;
    }
    return 0;
}

// Clips polygon 0 (count points) against the picture's four edges; the result is in polygon 0.
int ClipToPicture(wipestateinfo *s, int count, int32_t w, int32_t h) {
    // The order left, top, right, bottom matters, because the index is also passed as the edge
    // number. The limits are the last pixels themselves, w - 1 and h - 1, not the sizes.
    const int32_t bounds[4] = {0, 0, w - 1, h - 1};
    for (int edge = 0; edge < 4 && count > 0; edge++) {
        // One clip can double the points, so 511 points may still go in (1022 fit) while 512 give
        // an empty polygon instead of overrunning the buffer.
        if (2 * count > kPolygonRoom - 1) return 0;
        count = ClipPolygonEdge(count, s->polygon[0], s->polygon[1], bounds[edge], edge);
        // The next edge reads polygon 0 again, so each result has to be copied back.
        std::copy_n(s->polygon[1], count, s->polygon[0]);
    }
    return count;
}

// Tells whether a clipped ellipse covers the picture: once it encloses all four corners, clipping
// leaves nothing but corner points. In a 640 pixel wide picture a point at (600, 0) still fails,
// since 600 is neither 0 nor 639. A polygon without points passes.
bool AllOnCorners(const wipestateinfo *s, int count, int32_t w, int32_t h) {
    for (int i = 0; i < count; i++) {
        const kspoint &p = s->polygon[0][i];
        if ((p.x != 0 && p.x != w - 1) || (p.y != 0 && p.y != h - 1)) return false;
    }
    return true;
}

// The shape's rectangle R of the new picture, cut to the picture.
struct wiperect {
    int32_t x, y, w, h;
};

wiperect CutToPicture(const transitionfxinfo *ctx, int64_t x, int64_t y, int64_t w, int64_t h) {
    const int64_t x0 = std::clamp<int64_t>(x, 0, ctx->width), y0 = std::clamp<int64_t>(y, 0, ctx->height);
    // The far sides are clamped to no less than the near ones, so a size never turns negative. In
    // a picture 640 wide, x = -20 with w = 100 gives 0 and 80, and x = -50 with w = 20 gives 0 and
    // 0.
    const int64_t x1 = std::clamp<int64_t>(x + w, x0, ctx->width),
                  y1 = std::clamp<int64_t>(y + h, y0, ctx->height);
    return {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

// The wipe mask (filled already) shown: folded with the source's transparency and the new picture
// composed through it over the old one, or, hiding on a layer, taken out of the layer's visibility.
void ShowWipe(transitionfxinfo *ctx, wipestateinfo *s, const wiperect &r) {
    const int32_t w = ctx->width, h = ctx->height;
    bitmapset *img = FxLayerImages(ctx);
    // Hiding works on the whole layer and ignores R; the wipe mask itself is left unchanged here.
    if (ctx->realtime && ctx->reverse) {
        if (!img) return;
        if (img->alpha && ctx->alpha)
            ApplyShapeMaskToAlpha(s->mask, img->alpha, ctx->alpha, w, h, 1);
        else if (img->mask)
            CombineMaskRect(s->mask, 0, 0, img->mask, 0, 0, w, h, MASKINVISIBLE, nullptr, 0);
        return;
    }
    // This has to follow every fill: a polygon may set bits again over transparent pixels, and the
    // pen and mask cases clear them in the wipe mask itself. The alpha case writes to its own
    // plane and keeps the mask as the bare shape.
    if (ctx->chunky && ctx->transpen >= 0)
        BuildTransparentPenMask(ctx->chunky, ctx->transpen, s->mask, w, h, 0);
    else if (ctx->mask)
        CombineMaskRect(ctx->mask, 0, 0, s->mask, 0, 0, w, h, MASKAND, nullptr, 0);
    else if (ctx->alpha && s->alpha)
        ApplyShapeMaskToAlpha(s->mask, s->alpha, ctx->alpha, w, h, 0);
    // The return comes after the folding, so that the planes stay up to date even when there is
    // nothing to place.
    if (r.w < 1 || r.h < 1) return;
    if (ctx->realtime) {
        fxplaceinfo p{};
        p.rgb = ctx->src, p.pens = ctx->src ? nullptr : ctx->chunky, p.palette = ctx->palette;
        p.sx = p.px = r.x, p.sy = p.py = r.y, p.w = r.w, p.h = r.h, p.srcw = w, p.srch = h;
        (s->alpha ? p.alpha : p.mask) = s->alpha ? s->alpha : s->mask;
        PlaceFxInLayer(ctx, p);
        return;
    }
    composefxrectinfo c{};
    c.src = ctx->src, c.pens = ctx->src ? nullptr : ctx->chunky, c.palette = ctx->palette;
    c.sx = r.x, c.sy = r.y;
    c.tx = ctx->x + r.x, c.ty = ctx->y + r.y;
    c.width = r.w, c.height = r.h;
    c.srcwidth = w, c.srcheight = h;
    c.targetwidth = ctx->bgwidth, c.targetheight = ctx->bgheight;
    c.targetflags = ctx->blitflags;
    c.work = s->work.rgb, c.workpens = s->work.pens;
    // Only one of the two is passed, since the alpha plane already contains the wipe.
    c.mask = s->alpha ? nullptr : s->mask, c.alpha = s->alpha;
    // A transparent pen has been folded into the mask above, so none is named here.
    c.transpen = -1;
    ComposeFxRect(ctx, &c);
}

// A redraw starts from a cleared picture and an empty wipe.
void ClearForRedraw(transitionfxinfo *ctx, wipestateinfo *s) {
    // Hiding needs the source's pixels back in the layer before the wipe is taken out of it again.
    if (ctx->reverse && ctx->realtime) CopySourceToFxLayer(ctx);
    if (ctx->resized) return;
    if (ctx->realtime) {
        // A layer being hidden starts visible, one being shown starts invisible.
        SetFxLayerVisible(ctx, ctx->reverse != 0);
    } else {
        fxplaceinfo p{};
        p.rgb = ctx->back, p.pens = ctx->back ? nullptr : ctx->backchunky;
        p.w = p.srcw = ctx->width, p.h = p.srch = ctx->height, p.dw = ctx->bgwidth, p.dh = ctx->bgheight;
        PlaceFxOnDisplay(ctx, p);
    }
    // Fills only add bits, so without this the redraw of an earlier frame would keep the larger
    // shape of a later one.
    ApplyMaskModeRect(s->mask, 0, 0, ctx->width, ctx->height, MASKINVISIBLE);
    if (s->alpha) FillPlaneRect(s->alpha, 0, 0, ctx->width, ctx->height, 0);
}

// A finished shape covers the picture: the whole wipe set, so that the last column and row (which a
// polygon through the corner pixels' centres leaves out) are shown too.
void FillWhole(transitionfxinfo *ctx, wipestateinfo *s) {
    ApplyMaskModeRect(s->mask, 0, 0, ctx->width, ctx->height, MASKVISIBLE);
}

void EndWipeFrame(transitionfxinfo *ctx, const wipestateinfo *s) {
    // Only an ordinary next frame is ended and counted here; RenderWipe returns from a redraw
    // before it gets this far.
    if (ctx->phase != FXPHASE_NEXT) return;
    if (!s->counting) EndFxFrame(ctx);
    ctx->frame++;
}

// ---- Clock ----

void ResetClock(transitionfxinfo *ctx, wipestateinfo *s) {
    // The first wedge already has a width: with w = 640 and a step of 10 it runs from (320, 0) to
    // (330, 0).
    s->previous = {ctx->width / 2, 0};
    s->point = {int32_t(std::min<int64_t>(int64_t(ctx->width / 2) + ctx->speed, INT32_MAX)), 0};
    s->edge = EDGE_TOPRIGHT;
    s->edgechanged = 0;
}

// Moves the point one step along the border and carries what overshoots a corner on to the next
// edge, which keeps the pace even. With 640 x 480 and a step of 10, (630, 0) would reach x = 640
// and becomes (639, 1); later (639, 471) becomes (637, 479).
void AdvanceClock(transitionfxinfo *ctx, wipestateinfo *s, int *done) {
    const int32_t w = ctx->width, h = ctx->height, step = ctx->speed;
    s->previous = s->point;
    kspoint &p = s->point;
    const int32_t edge = s->edge;
    switch (edge) {
    case EDGE_TOPRIGHT:
        p.x += step;
        if (p.x >= w) p.y = p.x - (w - 1), p.x = w - 1, s->edge = EDGE_RIGHT;
        break;
    case EDGE_RIGHT:
        p.y += step;
        if (p.y >= h) p.x = (w - 1) - (p.y - (h - 1)), p.y = h - 1, s->edge = EDGE_BOTTOM;
        break;
    case EDGE_BOTTOM:
        p.x -= step;
        if (p.x < 0) p.y = h - 1 + p.x, p.x = 0, s->edge = EDGE_LEFT;
        break;
    case EDGE_LEFT:
        p.y -= step;
        if (p.y < 0) p.x = -p.y, p.y = 0, s->edge = EDGE_TOPLEFT;
        break;
    case EDGE_TOPLEFT:
        p.x += step;
        // The sweep ends one pixel past the centre column, so that the last wedge overlaps the
        // start of the first.
        if (p.x > w / 2 + 1) p.x = w / 2 + 1, s->edge = EDGE_FINISHED;
        break;
    // Reached only on the call after the point has arrived. DrawClockFrame draws before it
    // advances, so the closing frame is drawn and reported done in the same call.
    default: *done = 1; break;
    }
    // Passing from the top left half to the finished state crosses no corner and is left out.
    s->edgechanged = s->edge != edge && edge < EDGE_TOPLEFT;
}

// The corner that the sweep passes on entering an edge.
kspoint ClockCorner(const transitionfxinfo *ctx, int32_t edge) {
    const int32_t w = ctx->width, h = ctx->height;
    switch (edge) {
    case EDGE_RIGHT: return {w - 1, 0};
    case EDGE_BOTTOM: return {w - 1, h - 1};
    case EDGE_LEFT: return {0, h - 1};
    default: return {0, 0};
    }
}

// Adds the wedge between the previous and the current point to the mask, shows it, then advances.
// The wedge is a triangle, or has four corners when the border turned: centre, (630, 0), (639, 0),
// (639, 1) in the example of AdvanceClock. Without the corner point a sliver of the picture would
// never be filled.
void DrawClockFrame(transitionfxinfo *ctx, wipestateinfo *s, int *done) {
    const int32_t w = ctx->width, h = ctx->height;
    const kspoint centre{w / 2, h / 2};
    if (!s->counting) {
        ClearFxLayerHidden(ctx);
        kspoint *poly = s->polygon[0];
        int n = 0;
        poly[n++] = centre;
        if (s->wholefan) {
            poly[n++] = {w / 2, 0};
            // The limit keeps the finished state from adding a corner of its own; the top left
            // corner is the last one.
            for (int32_t edge = EDGE_RIGHT; edge <= std::min<int32_t>(s->edge, EDGE_TOPLEFT); edge++)
                poly[n++] = ClockCorner(ctx, edge);
        } else {
            poly[n++] = s->previous;
            if (s->edgechanged) poly[n++] = ClockCorner(ctx, s->edge);
        }
        poly[n++] = s->point;
        poly[n++] = centre;
        // Points that left a picture smaller than the step are clipped by the fill; R is cut to it.
        FillPolygonIntoMask(s->mask, poly, n, kspoint{0, 0});
        if (s->edge == EDGE_FINISHED) FillWhole(ctx, s);
        // R runs from these minima to the right and bottom borders, so corners there are inside
        // it. At a left or top corner the previous or the current point already lies on that side.
        const int64_t xmin = s->wholefan ? 0 : std::min({s->previous.x, s->point.x, centre.x});
        const int64_t ymin = s->wholefan ? 0 : std::min({s->previous.y, s->point.y, centre.y});
        const wiperect r = s->edge == EDGE_FINISHED ? wiperect{0, 0, w, h}
                                                    : CutToPicture(ctx, xmin, ymin, w - xmin, h - ymin);
        ShowWipe(ctx, s, r);
    }
    AdvanceClock(ctx, s, done);
}

// ---- Sun ----

int SunPolygon(const transitionfxinfo *ctx, wipestateinfo *s) {
    const int32_t w = ctx->width, h = ctx->height;
    const double q = double(std::min(w, h)) / double(std::max(w, h));
    // The cap keeps the radii within 32 bits however long the ellipse has been growing.
    const int64_t r = std::min<int64_t>(s->size, int64_t(1) << 30);
    // The shorter axis follows the picture's proportions but is at least 3. In 640 x 480 a size of
    // 22 gives 0.75 * 22 + 1 = 17.5, cut to 17 and made even below: 18.
    const int64_t t = std::max<int64_t>(int64_t(std::trunc(q * double(r) + 1.0)), 3);
    int64_t rx = w >= h ? r : t, ry = h > w ? r : t;
    rx += rx & 1, ry += ry & 1;
    const int n = ComputeEllipseArcPoints(s->polygon[0], int32_t(rx / 2), int32_t(ry / 2), 0, 360);
    const int64_t ox = (w - rx) / 2, oy = (h - ry) / 2;
    for (int i = 0; i < n; i++) {
        kspoint &p = s->polygon[0][i];
        // Within half the 32-bit range, the difference of two coordinates still fits in 32 bits.
        p.x = int32_t(std::clamp<int64_t>(p.x + ox, INT32_MIN / 2, INT32_MAX / 2));
        p.y = int32_t(std::clamp<int64_t>(p.y + oy, INT32_MIN / 2, INT32_MAX / 2));
    }
    return ClipToPicture(s, n, w, h);
}

// Fills the whole ellipse anew each frame and grows it afterwards. The end is tested on the
// clipped polygon before drawing, so the last frame shows the full picture; the same test ends the
// dry run.
void DrawSunFrame(transitionfxinfo *ctx, wipestateinfo *s, int *done) {
    const int n = SunPolygon(ctx, s);
    if (AllOnCorners(s, n, ctx->width, ctx->height)) *done = 1;
    if (!s->counting) {
        ClearFxLayerHidden(ctx);
        FillPolygonIntoMask(s->mask, s->polygon[0], n, kspoint{0, 0});
        if (*done) FillWhole(ctx, s);
        ShowWipe(ctx, s, {0, 0, ctx->width, ctx->height});
    }
    s->size += ctx->speed;
}

// ---- Star ----

void DrawStarFrame(transitionfxinfo *ctx, wipestateinfo *s, int *done) {
    // The star has no counting mode, because RenderStarFx works out its frame count without a dry
    // run.
    const int32_t w = ctx->width, h = ctx->height;
    ClearFxLayerHidden(ctx);
    const double q = double(std::min(w, h)) / double(std::max(w, h));
    const int64_t size = s->size;
    const int64_t t = std::max<int64_t>(int64_t(std::trunc(q * double(size) + 1.0)), 1);
    const int64_t sw = w >= h ? size : t, sh = w >= h ? t : size;
    s->size += ctx->speed;
    // At four times the size the picture spans 0.375 to 0.625 of the star's box in both
    // directions. That is just below the upper line of the arms at 0.375 and above the notch at
    // 0.75, so the star covers it and the whole picture can be placed without the wipe mask.
    if (sw >= 4 * int64_t(w)) {
        *done = 1;
        if (ctx->realtime && ctx->reverse) {
            SetFxLayerVisible(ctx, false);
        } else if (ctx->realtime) {
            CopySourceToFxLayer(ctx);
            SetFxLayerVisibilityFromSource(ctx);
        } else {
            fxplaceinfo p{};
            p.rgb = ctx->src, p.pens = ctx->src ? nullptr : ctx->chunky, p.palette = ctx->palette;
            p.mask = ctx->mask, p.alpha = ctx->alpha;
            p.w = p.srcw = w, p.h = p.srch = h, p.dw = ctx->bgwidth, p.dh = ctx->bgheight;
            PlaceFxOnDisplay(ctx, p);
        }
        return;
    }
    const int64_t x0 = (w - sw) / 2, y0 = (h - sh) / 2;
    // These fractions of the box fix the star's form: a is the height of the arms, b the inner
    // points beside the tip, c and d the inner points at the waist.
    const int64_t a = int64_t(0.375 * double(sh)), b = int64_t(0.4 * double(sw));
    const int64_t c = int64_t(0.3 * double(sw)), d = int64_t(0.6 * double(sh));
    // The outline runs clockwise from the left arm and repeats its first point to close. In 640 x
    // 480 a size of 100 makes a box of 100 x 76 at (270, 202), with the left arm at (270, 230) and
    // the tip at (320, 202).
    const int64_t star[11][2] = {{x0, y0 + a},
                                 {x0 + b, y0 + a},
                                 {x0 + sw / 2, y0},
                                 {x0 + sw - b, y0 + a},
                                 {x0 + sw - 1, y0 + a},
                                 {x0 + sw - c, y0 + d},
                                 {x0 + sw - sw / 5, y0 + sh - 1},
                                 {x0 + sw / 2, y0 + sh - sh / 4},
                                 {x0 + sw / 5, y0 + sh - 1},
                                 {x0 + c, y0 + d},
                                 {x0, y0 + a}};
    for (int i = 0; i < 11; i++) s->polygon[0][i] = {int32_t(star[i][0]), int32_t(star[i][1])};
    const int n = ClipToPicture(s, 11, w, h);
    FillPolygonIntoMask(s->mask, s->polygon[0], n, kspoint{0, 0});
    // The box from the origin when it is more than a pixel larger than the picture, cut to it.
    const int64_t rx = sw > int64_t(w) + 1 ? 0 : x0, ry = sh > int64_t(h) + 1 ? 0 : y0;
    ShowWipe(ctx, s, CutToPicture(ctx, rx, ry, std::min<int64_t>(sw, w), std::min<int64_t>(sh, h)));
}

// The step is at least 1, so the size grows every frame and the sun's dry run comes to an end.
int SunStarStep(const transitionfxinfo *ctx) {
    return std::clamp(GetFxStep(ctx->speed, std::max(ctx->width, ctx->height), 12, 6, 24), 1, 100);
}

// The named speeds are matched before the clamp, which applies only to explicit steps. The least
// step of 1 keeps the point moving.
int ClockStep(int32_t speed) {
    switch (speed) {
    case FXSPEED_SLOW: return 5;
    case FXSPEED_FAST: return 15;
    case FXSPEED_NORMAL: return 10;
    default: return std::clamp(speed, 1, 30);
    }
}

using wipedrawfunc = void (*)(transitionfxinfo *, wipestateinfo *, int *);

// Clock and sun count their frames by a dry run of the shape.
void CountFrames(transitionfxinfo *ctx, wipestateinfo *s, wipedrawfunc draw,
                 void (*reset)(transitionfxinfo *, wipestateinfo *)) {
    // Runs the renderer's own draw function until it reports done, so the count cannot drift from
    // what is later shown. The clock in 640 x 480 with a step of 10 takes 224 frames, its border
    // of 2240 pixels in tens.
    s->counting = 1;
    ctx->phase = FXPHASE_NEXT;
    int32_t frames = 0;
    for (int done = 0; !done && frames < INT32_MAX;) {
        draw(ctx, s, &done);
        frames++;
    }
    ctx->framecount = frames;
    // The phase was changed only for the dry run. Frame, phase and, through reset, the geometry go
    // back to the start, or the first real frame would begin at the end.
    ctx->frame = 0, ctx->phase = FXPHASE_SETUP;
    s->counting = 0;
    reset(ctx, s);
}

// The same value as the redraw formula gives for frame 1, and the two have to stay in step.
void ResetSun(transitionfxinfo *ctx, wipestateinfo *s) { s->size = int64_t(ctx->speed) + 10; }

// Draws the next frame, or rebuilds frame n from nothing on a redraw. Either way the geometry ends
// up one step ahead, so the next ordinary frame continues from there.
int RenderWipe(transitionfxinfo *ctx, int *done, wipedrawfunc draw) {
    auto *s = FxPrivate<wipestateinfo>(ctx);
    if (ctx->phase == FXPHASE_REDRAW) {
        const int32_t n = ctx->frame;
        ClearForRedraw(ctx, s);
        if (draw == DrawClockFrame) {
            // The sweep advanced n - 1 frames without drawing, then the whole fan to frame n's point.
            ResetClock(ctx, s);
            s->counting = 1;
            int ignored = 0;
            // ResetClock already stands at frame 1's point, hence n - 1 steps. Their done flag is
            // dropped, because only the frame drawn below may end the effect.
            for (int32_t i = 1; i < n; i++) AdvanceClock(ctx, s, &ignored);
            s->counting = 0, s->wholefan = 1;
            draw(ctx, s, done);
            // Later frames must go back to adding single wedges.
            s->wholefan = 0;
        } else {
            // With a step of 12 the frames have sizes 22, 34 and 46, so n = 3 gives 12 * 3 + 10 =
            // 46.
            s->size = int64_t(ctx->speed) * n + 10;
            draw(ctx, s, done);
        }
        ctx->frame = n;
        return 0;
    }
    draw(ctx, s, done);
    EndWipeFrame(ctx, s);
    return 0;
}

} // namespace

int RenderClockWipeFx(transitionfxinfo *ctx, int *done) {
    if (ctx->phase == FXPHASE_SETUP) {
        // The step must be settled first, since both the starting point and the dry run use it.
        ctx->speed = ClockStep(ctx->speed);
        if (int error = SetupWipe(ctx)) return error;
        // Fetched only now, because SetupWipe is what allocates the private state.
        auto *s = FxPrivate<wipestateinfo>(ctx);
        ResetClock(ctx, s);
        CountFrames(ctx, s, DrawClockFrame, ResetClock);
        return 0;
    }
    return RenderWipe(ctx, done, DrawClockFrame);
}

int RenderSunFx(transitionfxinfo *ctx, int *done) {
    if (ctx->phase == FXPHASE_SETUP) {
        ctx->speed = SunStarStep(ctx);
        if (int error = SetupWipe(ctx)) return error;
        auto *s = FxPrivate<wipestateinfo>(ctx);
        ResetSun(ctx, s);
        CountFrames(ctx, s, DrawSunFrame, ResetSun);
        return 0;
    }
    return RenderWipe(ctx, done, DrawSunFrame);
}

int RenderStarFx(transitionfxinfo *ctx, int *done) {
    if (ctx->phase == FXPHASE_SETUP) {
        const int32_t step = SunStarStep(ctx);
        ctx->speed = step;
        if (int error = SetupWipe(ctx)) return error;
        FxPrivate<wipestateinfo>(ctx)->size = int64_t(step) + 10;
        const int64_t w = ctx->width, h = ctx->height;
        // In a wide picture the size is the star's width itself, so the distance to 4 * w can
        // simply be divided into steps.
        if (w >= h) {
            ctx->framecount = GetFxFrameCount(int32_t(std::max<int64_t>(4 * w - 10 - step, 0)), step, 0);
        } else {
            // In a tall picture the width is derived from the size and truncated, so the loop
            // tries frame after frame with the formula of DrawStarFrame. For 480 x 640 and a step
            // of 12, frame 212 gives 1916, below 1920, and frame 213 gives 1925: 213 frames.
            const double q = double(w) / double(h);
            int64_t k = 1;
            while (int64_t(std::trunc(double(step + 10 + (k - 1) * step) * q + 1.0)) < 4 * w) k++;
            ctx->framecount = int32_t(std::min<int64_t>(k, INT32_MAX));
        }
        return 0;
    }
    return RenderWipe(ctx, done, DrawStarFrame);
}

void FreeWipeFx(transitionfxinfo *ctx, int) {
    auto *s = FxPrivate<wipestateinfo>(ctx);
    // There is no private state if setup failed before allocating it. Only the bitmaps it refers
    // to are released here, not the block itself.
    if (!s) return;
    DeleteFxWorkPair(&s->work);
    DeleteBitmapSet(nullptr, &s->mask, &s->alpha, nullptr, nullptr);
}

void FreeClockWipeFx(transitionfxinfo *ctx, int completed) { FreeWipeFx(ctx, completed); }
void FreeSunFx(transitionfxinfo *ctx, int completed) { FreeWipeFx(ctx, completed); }
void FreeStarFx(transitionfxinfo *ctx, int completed) { FreeWipeFx(ctx, completed); }
