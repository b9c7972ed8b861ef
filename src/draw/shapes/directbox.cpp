// Plain boxes straight into the target's planes.
#include "draw/shapes/directbox.h"

#include "draw/palettes/palettes.h"
#include "draw/shapes/shapecomposite.h"
#include "draw/shapes/shapepens.h"
#include "gfx/drivers.h"
#include "gfx/effects.h"
#include "gfx/fills.h"
#include "gfx/kernels/planes.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>

namespace {

// Covers the pixels x to x + width - 1 and y to y + height - 1. A width or height of 0 or less
// means that there is nothing to draw.
struct boxrect {
    int32_t x, y, width, height;
};

// Clips r to the clip rectangle; clipped[] receives which sides were cut (left, right, top, bottom).
// 64-bit arithmetic: a box far outside must not wrap.
boxrect ClipRect(boxrect r, const boxrect &clip, bool clipped[4]) {
    int64_t x0 = r.x, y0 = r.y, x1 = int64_t{r.x} + r.width, y1 = int64_t{r.y} + r.height;
    int64_t cx1 = int64_t{clip.x} + clip.width, cy1 = int64_t{clip.y} + clip.height;
    // The cuts are noted before the edges are clamped. With x 10, width 100 and a clip from 0 to
    // 80, the right edge 110 is marked as cut and the width becomes 70. They are reported even
    // when nothing of the box remains.
    bool cut[4] = {x0<clip.x, x1> cx1, y0<clip.y, y1> cy1};
    x0 = std::max<int64_t>(x0, clip.x), y0 = std::max<int64_t>(y0, clip.y);
    x1 = std::min(x1, cx1), y1 = std::min(y1, cy1);
    if (clipped)
        for (int i = 0; i < 4; i++) clipped[i] = cut[i];
    if (x1 <= x0 || y1 <= y0) return {0, 0, 0, 0};
    return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
            static_cast<int32_t>(y1 - y0)};
}

bool Empty(const boxrect &r) { return r.width <= 0 || r.height <= 0; }

void UnionInto(boxtargetinfo *t, const boxrect &r) {
    if (Empty(r)) return;
    // A width of 0 marks that nothing has been drawn yet. The first rectangle is taken over whole,
    // because a union with the empty one would pull in the origin 0, 0.
    if (t->drawnwidth <= 0) {
        t->drawnx = r.x, t->drawny = r.y, t->drawnwidth = r.width, t->drawnheight = r.height;
        return;
    }
    int32_t x0 = std::min(t->drawnx, r.x), y0 = std::min(t->drawny, r.y);
    int32_t x1 = std::max(t->drawnx + t->drawnwidth, r.x + r.width);
    int32_t y1 = std::max(t->drawny + t->drawnheight, r.y + r.height);
    t->drawnx = x0, t->drawny = y0, t->drawnwidth = x1 - x0, t->drawnheight = y1 - y0;
}

// The plane value of the target's alpha or pen plane.
uint8_t PlaneValue(const shapedrawinfo *rq, const boxtargetinfo *t) {
    // Beside rgb planes the value is an opacity: transparency 64 gives 191. For a pen plane it is
    // a pen, matched to the colour in REMAP mode and taken from the draw style otherwise. A target
    // with neither gets the value the caller put into the target.
    int32_t v;
    if (t->rgb)
        v = 255 - static_cast<int32_t>(rq->filltransparency & 255);
    else if (t->pens)
        v = rq->palettemode == PALETTEMODE_REMAP ? FindNearestPen(rq->color, t->palette, t->depth)
                                                 : (rq->style ? rq->style->drawpen : 1);
    else
        v = t->runtimeplanevalue;
    if (v == -1) v = 255;
    return static_cast<uint8_t>(v & 255);
}

// The decisions that send a box to the general path before anything is drawn.
bool NeedsGeneralPath(const shapedrawinfo *rq, const boxtargetinfo *t) {
    // DrawDirectBox writes whole rectangles with one colour or plane value per part. Each test
    // here finds something that this cannot express, and it must be answered before the first
    // write, since the general path draws the box from the start.
    bool edge = rq->edgeon != 0, shadow = rq->shadowon != 0;
    switch (t->kind) {
    case KS_TYPE_BRUSH:
    case KS_TYPE_MASK:
    case KS_TYPE_ALPHACHANNEL: break;
    case KS_TYPE_DISPLAY:
        if (t->layerson || edge || shadow || rq->fillstyle == FILLTEXTURE) return true;
        break;
    default: return true;
    }
    // A clip region with a mask has an arbitrary shape, while the direct path can only cut
    // rectangles.
    if (HasDrawEffects(rq->attrs) || (t->clipon && t->clipmask)) return true;
    bool translucent = rq->filltransparency != 0 || (edge && rq->edgetransparency != 0) ||
                       (shadow && rq->shadowtransparency != 0);
    // Shadow, edge and box are filled over one another, and the direct fills for shadow and edge
    // are opaque, so a translucent part among them would not show what lies below.
    if (t->kind != KS_TYPE_DISPLAY && translucent && (edge || shadow)) return true;
    // This back end has no display adapter: a translucent fill on the display is composed the
    // general way.
    if (t->kind == KS_TYPE_DISPLAY && rq->filltransparency != 0) return true;
    // PlaneValue yields a single value for the whole box, but on a pen plane shadow and edge would
    // each need a pen of their own.
    if (t->pens && (edge || shadow)) return true;
    if (t->haslayers && t->kind == KS_TYPE_DISPLAY) return true;
    // A gradient or texture has many colours, which one pen value cannot stand for.
    if (t->pens && (rq->fillstyle == FILLGRADIENT || (!t->rgb && rq->fillstyle == FILLTEXTURE))) return true;
    return false;
}

} // namespace

// Draws a frame one pixel thick. A side that the clip cut off is left out, because the box's real
// border lies outside there and a line at the clip edge would be wrong.
void DrawBoxFrame(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *plane, int32_t x, int32_t y, int32_t width,
                  int32_t height, const bool clipped[4], uint32_t color, uint32_t transparency,
                  uint8_t planevalue, uint32_t maskmode) {
    if (width < 1 || height < 1) return;
    bool left = !clipped[0], right = !clipped[1], top = !clipped[2], bottom = !clipped[3];
    // The four sides; a translucent frame shares no pixel between them.
    boxrect sides[4] = {
        {x, y, width, 1}, {x + width - 1, y, 1, height}, {x, y, 1, height}, {x, y + height - 1, width, 1}};
    // The sides are stored as top, right, left, bottom, whereas clipped[] runs left, right, top,
    // bottom; both arrays must keep their own order.
    bool on[4] = {top, right, left, bottom};
    if (transparency != 0) {
        if (width == 1 || height == 1) {
            // A frame one pixel wide or high is a single line.
            on[0] = on[1] = on[3] = false;
            // Slot 2 is reused for the whole line and switched on even if the left side was cut.
            on[2] = true;
            sides[2] = {x, y, width, height};
        } else {
            // Each corner goes to exactly one side, or it would be tinted twice. A 10 x 5 frame
            // becomes 9 + 4 + 4 + 9 = 26 pixels. A side gives up its corner only if the neighbour
            // is drawn.
            if (right) sides[0].width--;
            if (bottom) sides[1].height--;
            if (top) sides[2].y++, sides[2].height--;
            if (left) sides[3].x++, sides[3].width--;
        }
    }
    for (int i = 0; i < 4; i++) {
        const boxrect &r = sides[i];
        if (!on[i] || Empty(r)) continue;
        if (rgb) {
            if (transparency == 0)
                FillRGBRect(rgb, r.x, r.y, r.width, r.height, color & 0xFFFFFFu);
            else
                TintBitmap(rgb, r.x, r.y, r.width, r.height, color & 0xFFFFFFu, 255 - (transparency & 255));
        }
        if (mask) ApplyMaskModeRect(mask, r.x, r.y, r.width, r.height, maskmode);
        if (plane) FillPlaneRect(plane, r.x, r.y, r.width, r.height, planevalue);
    }
}

// Works in three stages: it rejects what it cannot draw, lays out and clips the three rectangles,
// then writes rgb, mask and plane in turn. Every kDirectBoxGeneral result comes before the first
// write, so the caller can start the general path on an untouched target.
int DrawDirectBox(vmstateinfo *L, const shapedrawinfo *rq, boxtargetinfo *t) {
    t->drawnx = t->drawny = t->drawnwidth = t->drawnheight = 0;
    if (rq->type != KS_TYPE_BOX || rq->linebased || rq->antialias) return kDirectBoxGeneral;
    for (int i = 0; i < 4; i++)
        if (rq->corners[i] != 0) return kDirectBoxGeneral;
    if (NeedsGeneralPath(rq, t)) return kDirectBoxGeneral;

    int32_t w = rq->width, h = rq->height, e = rq->edgeon ? rq->edgesize : 0;
    int32_t sl = 0, st = 0, sr = 0, sb = 0;
    if (rq->shadowon) GetShadowOffsets(rq->shadowsize, rq->shadowdir, &sl, &st, &sr, &sb);
    int32_t ax = 0, ay = 0;
    // The anchor moves all parts by a fraction of the fill's size, without the edge: width 100
    // with anchor 0.5 shifts them 50 pixels to the left.
    if (rq->transform) {
        // trunc of a finite product within the 32-bit range (anchors are 0..1 fractions).
        double fx = std::trunc(w * rq->transform->anchorx), fy = std::trunc(h * rq->transform->anchory);
        // Written as a negated test so that a NaN, which fails every comparison, also goes the
        // general way instead of reaching the casts.
        if (!(std::fabs(fx) < 2147483647.0 && std::fabs(fy) < 2147483647.0)) return kDirectBoxGeneral;
        ax = static_cast<int32_t>(fx), ay = static_cast<int32_t>(fy);
    }
    // The edge adds its size on both sides: a 100 x 40 box with edge 3 has an outer size of 106 x
    // 46, which the shadow shares.
    int64_t ew = int64_t{w} + 2 * e, eh = int64_t{h} + 2 * e;
    if (ew > INT32_MAX || eh > INT32_MAX || w < 1 || h < 1) return kDirectBoxGeneral;
    boxrect shadow = {rq->bitmapx + sr - ax, rq->bitmapy + sb - ay, static_cast<int32_t>(ew),
                      static_cast<int32_t>(eh)};
    boxrect edge = {rq->bitmapx + sl - ax, rq->bitmapy + st - ay, static_cast<int32_t>(ew),
                    static_cast<int32_t>(eh)};
    // The fill sits inside the edge rectangle by the edge size. Without an edge e is 0 and both
    // rectangles are the same.
    boxrect box = {edge.x + e, edge.y + e, w, h};

    boxrect clip = t->clipon ? boxrect{t->clipx, t->clipy, t->clipwidth, t->clipheight}
                             : boxrect{0, 0, t->width, t->height};
    bool boxcut[4], unused[4];
    // Parts that are switched off become empty rectangles, so the drawing below needs no further
    // test of their flags. Only the cuts of the fill box matter later.
    boxrect cshadow = rq->shadowon ? ClipRect(shadow, clip, unused) : boxrect{};
    boxrect cedge = rq->edgeon ? ClipRect(edge, clip, unused) : boxrect{};
    boxrect cbox = ClipRect(box, clip, boxcut);
    if (Empty(cbox) && Empty(cedge) && Empty(cshadow)) return 0; // entirely outside: nothing to draw
    // Patterns keep their origin at the box's edge: a cut gradient or texture goes the general way.
    bool anycut = boxcut[0] || boxcut[1] || boxcut[2] || boxcut[3];
    if (rq->fillstyle == FILLGRADIENT && anycut) return kDirectBoxGeneral;
    // A cut on the right or bottom leaves the texture's top left origin in place, so only left and
    // top cuts are refused.
    if (rq->fillstyle == FILLTEXTURE && (boxcut[0] || boxcut[2])) return kDirectBoxGeneral;

    // The rgb planes of the display's drawing picture are written the same way as a brush's; the
    // caller flushes the drawn rectangle to the window.
    uint32_t tr = rq->filltransparency & 255;
    if (t->rgb) {
        // The order shadow, edge, box matters: each later part covers the one below it.
        if (!Empty(cshadow))
            FillRGBRect(t->rgb, cshadow.x, cshadow.y, cshadow.width, cshadow.height,
                        rq->shadowcolor & 0xFFFFFFu);
        if (!Empty(cedge))
            FillRGBRect(t->rgb, cedge.x, cedge.y, cedge.width, cedge.height, rq->edgecolor & 0xFFFFFFu);
        // With an alpha plane the colour is written at full strength and the transparency goes
        // into that plane through PlaneValue; tinting as well would apply it twice. Without one,
        // transparency 128 tints with strength 127.
        bool hasalpha = t->alpha != nullptr;
        switch (rq->fillstyle) {
        case FILLNONE:
            DrawBoxFrame(t->rgb, nullptr, nullptr, cbox.x, cbox.y, cbox.width, cbox.height, boxcut, rq->color,
                         hasalpha ? 0 : tr, 0, 0);
            break;
        case FILLCOLOR:
            if (Empty(cbox)) break;
            if (tr != 0 && !hasalpha)
                TintBitmap(t->rgb, cbox.x, cbox.y, cbox.width, cbox.height, rq->color & 0xFFFFFFu, 255 - tr);
            else
                FillRGBRect(t->rgb, cbox.x, cbox.y, cbox.width, cbox.height, rq->color & 0xFFFFFFu);
            break;
        case FILLGRADIENT:
            if (rq->style)
                DrawGradientRect(t->rgb, cbox.x, cbox.y, cbox.width, cbox.height, &rq->style->gradient);
            break;
        case FILLTEXTURE: {
            if (!rq->style || Empty(cbox)) break;
            int err = PrepareTextureFill(L, t->rgb, nullptr, cbox.x, cbox.y, cbox.width, cbox.height,
                                         rq->style, nullptr, 0);
            if (err) return err;
            break;
        }
        default: break;
        }
    }
    if (t->mask) {
        // When colours are written too, the mask is set by plain copy; a target of only a mask
        // follows the mode in force.
        uint32_t mode = t->rgb ? MASKVANILLACOPY : t->runtimemaskmode;
        if (!Empty(cshadow))
            ApplyMaskModeRect(t->mask, cshadow.x, cshadow.y, cshadow.width, cshadow.height, mode);
        // The edge rectangle contains the fill box, so marking it covers both. The same holds for
        // the plane below.
        if (rq->edgeon) {
            if (!Empty(cedge)) ApplyMaskModeRect(t->mask, cedge.x, cedge.y, cedge.width, cedge.height, mode);
        } else if (rq->fillstyle == FILLNONE) {
            DrawBoxFrame(nullptr, t->mask, nullptr, cbox.x, cbox.y, cbox.width, cbox.height, boxcut, 0, 0, 0,
                         mode);
        } else if (!Empty(cbox) && (rq->fillstyle == FILLCOLOR || t->rgb)) {
            // Without rgb planes only a plain colour fill reaches this point; a gradient or
            // texture leaves a lone mask unchanged here.
            ApplyMaskModeRect(t->mask, cbox.x, cbox.y, cbox.width, cbox.height, mode);
        }
    }
    // At most one of the two planes is written, and alpha takes precedence over pens.
    bitmapinfo *plane = t->alpha ? t->alpha : t->pens;
    if (plane) {
        uint8_t v = PlaneValue(rq, t);
        if (!Empty(cshadow)) FillPlaneRect(plane, cshadow.x, cshadow.y, cshadow.width, cshadow.height, v);
        if (rq->edgeon) {
            if (!Empty(cedge)) FillPlaneRect(plane, cedge.x, cedge.y, cedge.width, cedge.height, v);
        } else if (rq->fillstyle == FILLNONE) {
            DrawBoxFrame(nullptr, nullptr, plane, cbox.x, cbox.y, cbox.width, cbox.height, boxcut, 0, 0, v,
                         0);
        } else if (!Empty(cbox)) {
            FillPlaneRect(plane, cbox.x, cbox.y, cbox.width, cbox.height, v);
        }
    }
    // The union of the clipped parts is what the caller gets back as the drawn area; empty parts
    // add nothing.
    UnionInto(t, cshadow);
    UnionInto(t, cedge);
    UnionInto(t, cbox);
    return 0;
}

// Repeats the placement of DrawDirectBox but hands each part as a four-cornered shape to
// CompositeShapeToTarget, which does the blending and clipping. The two layouts must stay in step,
// or a box would move when it changes path. The drawn rectangle of the target is not set here.
int ComposeBoxRequest(const shapedrawinfo *rq, boxtargetinfo *t) {
    int32_t w = rq->width, h = rq->height, e = rq->edgeon ? rq->edgesize : 0;
    if (w < 1 || h < 1) return 0;
    int32_t sl = 0, st = 0, sr = 0, sb = 0;
    if (rq->shadowon) GetShadowOffsets(rq->shadowsize, rq->shadowdir, &sl, &st, &sr, &sb);
    int32_t ax = rq->transform ? static_cast<int32_t>(std::trunc(w * rq->transform->anchorx)) : 0;
    int32_t ay = rq->transform ? static_cast<int32_t>(std::trunc(h * rq->transform->anchory)) : 0;
    shapecompositeinfo c{};
    c.rgb = t->rgb;
    c.mask = t->mask;
    c.plane = t->alpha ? t->alpha : t->pens;
    c.maskmode = static_cast<int32_t>(t->rgb ? MASKVANILLACOPY : t->runtimemaskmode);
    // Clipping is on even without a clip region; the rectangle is then the whole target.
    c.clipon = 1;
    boxrect clip = t->clipon ? boxrect{t->clipx, t->clipy, t->clipwidth, t->clipheight}
                             : boxrect{0, 0, t->width, t->height};
    c.clipx = clip.x, c.clipy = clip.y, c.clipwidth = clip.width, c.clipheight = clip.height;
    // The plane value as a transparency: every plane writer stores 255 - transparency.
    uint32_t planetr = 255u - PlaneValue(rq, t);
    // The parts share c, so each call sets every field that differs between them. The vertices
    // live only during the call, so the compositing has to happen inside it.
    auto compose = [&](int32_t x, int32_t y, int32_t cw, int32_t ch, uint32_t colour, uint32_t tr,
                       bool filled, bitmapinfo *fill) {
        // Corners are relative to x, y and name the last pixel: a width of 100 runs from 0 to 99.
        double v[8] = {0, 0, double(cw - 1), 0, double(cw - 1), double(ch - 1), 0, double(ch - 1)};
        c.x = x, c.y = y, c.width = cw, c.height = ch;
        c.vertices = v, c.count = 4, c.colour = colour, c.filled = filled, c.linewidth = 1;
        c.transparency = t->rgb ? tr : planetr;
        c.fillrgb = fill;
        CompositeShapeToTarget(&c);
    };
    int32_t ew = w + 2 * e, eh = h + 2 * e;
    if (rq->shadowon)
        compose(rq->bitmapx + sr - ax, rq->bitmapy + sb - ay, ew, eh, rq->shadowcolor, 0, true, nullptr);
    int32_t ex = rq->bitmapx + sl - ax, ey = rq->bitmapy + st - ay;
    if (rq->edgeon) compose(ex, ey, ew, eh, rq->edgecolor, 0, true, nullptr);
    bitmapinfo *fill = nullptr;
    if (rq->fillstyle == FILLGRADIENT && rq->style && t->rgb) {
        // The gradient is rendered at the full size of the box, so its pattern starts at the box's
        // own corner however much the clip removes.
        fill = CreateRGBBitmap(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0, nullptr);
        if (!fill) return ERR_MEM;
        DrawGradientRect(fill, 0, 0, w, h, &rq->style->gradient);
    }
    // FILLNONE passes filled as false, which leaves an outline of line width 1.
    compose(ex + e, ey + e, w, h, rq->color, rq->filltransparency & 255, rq->fillstyle != FILLNONE, fill);
    if (fill) DeleteRGBBitmap(fill);
    return 0;
}
