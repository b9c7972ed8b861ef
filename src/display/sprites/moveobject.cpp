// Move paths (curves and Bresenham tables with their bounce and damping extensions), the single step
// and the drawing of each step.
#include "display/sprites/moveobject.h"

#include "display/bgpic/bgpic.h"
#include "display/display.h"
#include "display/displaywindow.h"
#include "display/layers/layers.h"
#include "display/layers/layerstyle.h"
#include "display/refresh/rects.h"
#include "display/sprites/sprites.h"
#include "gfx/blit.h"
#include "gfx/drawmodes.h"
#include "gfx/drivers.h"
#include "gfx/geometry.h"
#include "gfx/kernels/planes.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cmath>
#include <cstdlib>

namespace {

// The clock of frame changes; NULL: the monotonic clock. Main thread only.
int64_t (*g_clock)(void) = nullptr;
// The links of anims, installed by their library. Main thread only.
const moveobjectlinks *g_animLinks = nullptr;

constexpr double kPi = 3.14159265358979323846;

// Takes 64 bits so that the difference of two coordinates fits.
int32_t Sign(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Numbers the eight directions clockwise from 0 for up, with y growing downwards: 2 is right, 4
// down, 6 left, and the odd numbers are the diagonals. No movement at all also gives 0.
// PrepareMovePath uses 2 and 6 to recognise a purely horizontal move.
int32_t Direction(int32_t dx, int32_t dy) {
    if (dx > 0) return dy == 0 ? 2 : dy > 0 ? 3 : 1;
    if (dx < 0) return dy == 0 ? 6 : dy > 0 ? 5 : 7;
    return dy > 0 ? 4 : 0;
}

// These effects follow a curve only on horizontal moves; in any other direction PrepareTable gives
// them a plain straight line.
bool IsCurve(int32_t effect) {
    return effect == MOVEFX_SINE || effect == MOVEFX_BIGSINE || effect == MOVEFX_LOWERCURVE ||
           effect == MOVEFX_UPPERCURVE;
}

// Fills curve[] in one of two ways. The lower and upper curves need only a factor in curve[0], the
// sine effects a table of 79 heights. StepCurve makes the same distinction by effect.
void PrepareCurve(moveobjectinfo *r, int32_t dx) {
    const int32_t u = r->unit;
    if (r->effect == MOVEFX_LOWERCURVE || r->effect == MOVEFX_UPPERCURVE) {
        // Scales the distance to half a sine wave, so the arc starts and ends near the line. dx is
        // not 0 here, because only horizontal moves become curves.
        r->curve[0] = kPi / std::abs(double(dx));
        r->waveindex = 0;
        return;
    }
    const double amplitude = r->effect == MOVEFX_SINE ? 50.0 : 200.0;
    // The angles run from 0.08 to 6.32, just over one full wave, and the heights lie around the
    // start's y.
    for (int j = 0; j < 79; j++) r->curve[j] = amplitude * std::sin(0.08 * (j + 1)) + r->y;
    r->wavestep = u >= 4 ? u / 4 : 1;
    const int64_t steps = (int64_t{std::abs(dx)} + u - 1) / u;
    // Chooses the starting entry so that the wave comes round to entry 0 just after the last step.
    // For 100 pixels at 10 per step there are 10 steps with a wavestep of 2, which makes 20
    // entries, so the wave starts at entry 59 and the last one read is 77, close to the middle
    // line.
    r->waveindex = int32_t((79 - (steps * r->wavestep) % 79) % 79);
}

// Builds a Bresenham line indexed by the longer axis, called main here; each entry holds the other
// coordinate. StepTable moves main by the speed and pathindex by the same amount, so the two stay
// in step.
int PrepareTable(moveobjectinfo *r, int32_t dx, int32_t dy) {
    const int64_t u = r->unit;
    r->verticalpath = std::abs(int64_t{dx}) < std::abs(int64_t{dy});
    const int32_t startmain = r->verticalpath ? r->y : r->x, destmain = r->verticalpath ? r->desty : r->destx;
    const int32_t startother = r->verticalpath ? r->x : r->y,
                  destother = r->verticalpath ? r->destx : r->desty;
    // The table is always built with main ascending; a move towards smaller values reads it from
    // the end backwards.
    r->reversed = destmain < startmain;
    const int64_t a = r->reversed ? destmain : startmain, b = r->reversed ? startmain : destmain;
    const int64_t oa = r->reversed ? destother : startother, ob = r->reversed ? startother : destother;
    // Extra entries for swinging past the destination. A bounce needs 16 units beyond it and 8
    // units before the start, because its second swing goes 8 units back behind the destination,
    // which may lie before the start of a short move. Damping only goes 8 units beyond.
    const int64_t e = r->effect == MOVEFX_BOUNCE ? 24 * u : r->effect == MOVEFX_DAMPED ? 8 * u : 0;
    // A reach beyond the table's cap comes from a speed that cannot make a sane path.
    if (e >= kMaxMovePathEntries) return ERR_WRONGUSAGE;
    const int64_t entries = b + e - a + 1;
    if (entries > kMaxMovePathEntries) return ERR_MEM;
    r->path = static_cast<int32_t *>(ksos_AllocMem(size_t(entries) * sizeof(int32_t), 0));
    if (!r->path) return ERR_MEM;
    r->pathentries = int32_t(entries);
    const int64_t dmaj = b - a, dmin = std::abs(ob - oa);
    const int32_t step = Sign(ob - oa);
    // The usual integer Bresenham error term: the other coordinate advances whenever it is 0 or
    // more.
    int64_t error = 2 * dmin - dmaj, other = oa;
    r->path[0] = int32_t(other);
    int64_t t = 0;
    // Positions from t on cover as many entries as the start index will be shifted along the line:
    // 8 units for a forward bounce, 16 for a reversed one. The steps counted there are taken off
    // the whole table below, so the line still meets the start.
    if (r->effect == MOVEFX_BOUNCE) t = r->reversed ? b + e - 16 * u : b + e - 8 * u;
    if (r->effect == MOVEFX_DAMPED) t = r->reversed ? b + e - 8 * u : b + e;
    int64_t late = 0; // steps of the other coordinate taken at main positions >= t
    for (int64_t i = 1; i < entries; i++) {
        if (error >= 0) {
            other += step;
            error += 2 * (dmin - dmaj);
            if (e && a + i >= t) late++;
        } else {
            error += 2 * dmin;
        }
        r->path[i] = int32_t(other);
    }
    if (late)
        for (int64_t i = 0; i < entries; i++) r->path[i] = int32_t(r->path[i] - late * step);
    if (!r->reversed) {
        // With unit 10 and a bounce from 0 to 100 the table has 341 entries: the start is at index
        // 80, the destination at 180 and the farthest swing at 340, the last entry.
        r->pathindex = r->effect == MOVEFX_BOUNCE ? int32_t(8 * u) : 0;
    } else {
        r->pathindex = int32_t(entries - 1 - (r->effect == MOVEFX_BOUNCE ? 8 * u : 0));
        // Only speed carries the direction; unit stays positive, as the distances are computed
        // from it.
        r->speed = -r->unit;
    }
    return 0;
}

void StepCurve(moveobjectinfo *r, uint32_t *done) {
    const int32_t u = r->unit;
    // The sine effects reach the destination's x one step before they end; this extra step then
    // sets the exact y.
    if (r->phase == 9) {
        r->y = r->desty;
        *done = 1;
        return;
    }
    const bool right = r->destx > r->x;
    r->x += right ? u : -u;
    // The last step may be shorter than a unit, so x is held at the destination.
    if ((right && r->x > r->destx) || (!right && r->x < r->destx)) r->x = r->destx;
    if (r->effect == MOVEFX_LOWERCURVE || r->effect == MOVEFX_UPPERCURVE) {
        r->waveindex += u;
        // With 100 pixels at 10 per step, waveindex is 50 after five steps and the sine is almost
        // 1, giving a lift of 149 pixels. The lower curve adds it to y, the upper curve subtracts
        // it.
        const double s = std::sin((r->waveindex + 1) * r->curve[0]);
        const auto lift = int32_t(std::trunc(150.0 * s));
        r->y = r->effect == MOVEFX_LOWERCURVE ? r->desty + lift : r->desty - lift;
        if (r->x == r->destx) {
            r->y = r->desty;
            *done = 1;
        }
        return;
    }
    r->y = int32_t(std::trunc(r->curve[r->waveindex]));
    r->waveindex = (r->waveindex + r->wavestep) % 79;
    if (r->x == r->destx) r->phase = 9;
}

// Whether m has passed the limit in the direction d (1 forward, -1 back).
bool Past(int64_t m, int64_t limit, int32_t d) { return d > 0 ? m >= limit : m <= limit; }

// Slows down without changing direction. The magnitude stays at 1 or more, so a slowed move still
// reaches its end.
int32_t Shrink(int32_t speed, int32_t by) {
    const int32_t s = Sign(speed);
    int32_t magnitude = std::abs(speed) - by;
    if (magnitude < 1) magnitude = 1;
    return s * magnitude;
}

// Advances one step along the table. The phase says where the move is: 0 on the way, 1 to 5 the
// swings of a bounce, 7 the overshoot of damping, 6 and 8 the way home. The speed used is the one
// left by the previous step; changes made below count from the next step.
void StepTable(moveobjectinfo *r, uint32_t *done) {
    const int32_t u = r->unit;
    const int32_t f = r->reversed ? -1 : 1; // forward
    int64_t m = int64_t{r->verticalpath ? r->y : r->x} + r->speed;
    const int64_t M = r->verticalpath ? r->desty : r->destx;
    int64_t index = int64_t{r->pathindex} + r->speed;
    // A step can run past either end of the table, so the index is clamped: a move from 0 to 95 at
    // 10 per step would reach index 100 but reads entry 95.
    r->pathindex = int32_t(index < 0 ? 0 : index >= r->pathentries ? r->pathentries - 1 : index);
    // Within six units of the destination the speed drops by the deceleration on each step: for
    // unit 10 that is 60 pixels, with speeds of 9, 8, 7 and so on, down to 1.
    if (r->effect == MOVEFX_SMOOTHOUT && !Past(m, M - f * int64_t{r->smoothdistance}, f))
        ; // not near yet
    else if (r->effect == MOVEFX_SMOOTHOUT)
        r->speed = Shrink(r->speed, r->deceleration);
    if (r->phase == 0 && Past(m, M, f)) {
        if (r->effect == MOVEFX_BOUNCE) {
            // The swings start in this same step, as the loop below already sees phase 1; main is
            // allowed to stay beyond the destination.
            r->phase = 1;
        } else if (r->effect == MOVEFX_DAMPED) {
            // Damping loses a quarter of its speed on arrival: 10 becomes 8, since 10 / 4 is 2 in
            // integers.
            r->speed = Shrink(r->speed, std::abs(r->speed) / 4);
            r->phase = 7;
        } else {
            m = M;
            *done = 1;
        }
    }
    // The bounce: out to 16, back to 8, out to 4, back to 2, out to 1 unit, then home.
    struct bounce {
        int32_t phase, units, direction;
    };
    static const bounce kBounce[] = {{1, 16, 1}, {2, 8, -1}, {3, 4, 1}, {4, 2, -1}, {5, 1, 1}};
    bool moved = false;
    for (const bounce &b : kBounce)
        if (r->phase == b.phase) {
            // The direction puts the limit on alternating sides of the destination. For a forward
            // move to 100 with unit 10 the turning points are 260, 20, 140, 80 and 110, after
            // which phase 6 returns to 100.
            const int64_t limit = M + int64_t{f} * b.direction * b.units * u;
            if (Past(m, limit, f * b.direction)) {
                m = limit;
                r->speed = -r->speed;
                r->phase++;
            }
            // A step that belonged to a swing cannot also finish the move, even when it has just
            // switched to phase 6.
            moved = true;
            break;
        }
    // The way home runs against the forward direction, hence -f.
    if (!moved && (r->phase == 6 || r->phase == 8) && Past(m, M, -f)) {
        m = M;
        *done = 1;
    }
    if (r->phase == 7) {
        const int64_t limit = M + int64_t{f} * 8 * u;
        if (Past(m, limit, f)) {
            m = limit;
            const int32_t magnitude = std::abs(r->speed);
            // Turns round at half the speed: 8 becomes -4. Phase 8 is tested above this point, so
            // the way home begins with the next step.
            r->speed = Shrink(-r->speed, magnitude / 2);
            r->phase = 8;
        }
    }
    // The final step takes the destination's own coordinate and not a table entry, so the object
    // lands exactly on it.
    const int32_t other = *done ? (r->verticalpath ? r->destx : r->desty) : r->path[r->pathindex];
    if (r->verticalpath)
        r->y = int32_t(m), r->x = other;
    else
        r->x = int32_t(m), r->y = other;
}

bgpicarrayinfo *DisplayBGPic() {
    displayarrayinfo *d = CurrentDisplay();
    return d ? d->bgpic : nullptr;
}

// A direct step: the dirty rectangle restored from the background buffer, the frame drawn into the
// work buffer once, and the rectangle put into the display's picture and shown.
int DrawDirect(moveobjectinfo *r) {
    displayarrayinfo *d = CurrentDisplay();
    bgpicarrayinfo *b = DisplayBGPic();
    // Without work buffers there is nothing to draw into, and the step counts as done.
    if (!d || !b || (!r->workrgb && !r->workpens)) return 0;
    // ChangeLinkedFrame empties the frame of a direct move, so the new one is loaded here, when it
    // is first needed.
    if (r->links && !r->frame.rgb && !r->frame.chunky && !r->frame.alpha)
        if (int err = r->links->loadframe(r, r->frameindex)) return err;
    // Pens of more colours than a pen picture has fail unless pens are remapped to its palette.
    if (r->links && r->frame.chunky && r->frame.palette && r->workpens &&
        DrawModes().palettemode != PALETTEMODE_REMAP && b->depth < r->depth)
        return ERR_DEPTHMISMATCH;
    // Covers the old and the new place in one rectangle, so erasing and drawing reach the display
    // together.
    ksrect dirty{r->prevx, r->prevy, r->width, r->height};
    UnionRect(&dirty, ksrect{r->x, r->y, r->width, r->height});
    ClipRectToBounds(ksrect{0, 0, b->shownwidth, b->shownheight}, &dirty);
    // An object that is outside the picture both before and after the step needs no drawing.
    if (dirty.width < 1 || dirty.height < 1) return 0;
    // The background goes back first; otherwise the object would leave a trail in the work buffer.
    CopyBitmapOrPlaneRect(r->backgroundrgb, r->backgroundpens, dirty.x, dirty.y, r->workrgb, r->workpens,
                          dirty.x, dirty.y, dirty.width, dirty.height);
    const bitmapinfo *work = r->workrgb ? r->workrgb : r->workpens;
    blitsetinfo f{};
    f.source = r->frame.rgb;
    f.sourcechunky = r->frame.rgb ? nullptr : r->frame.chunky;
    f.sourcepalette = r->frame.palette;
    // An alpha plane takes precedence over a mask, just as RGB planes do over pens above.
    f.mask = r->frame.alpha ? nullptr : r->frame.mask, f.alpha = r->frame.alpha;
    f.transparentpen = r->frame.rgb ? -1 : r->transparentpen;
    f.sourcewidth = r->width, f.sourceheight = r->height;
    f.destrgb = r->workrgb, f.destchunky = r->workpens, f.destpalette = b->master.palette;
    f.destdepth = int32_t(b->depth);
    f.destwidth = int32_t(work->width), f.destheight = int32_t(work->height);
    f.destx = r->x, f.desty = r->y, f.width = r->width, f.height = r->height;
    f.flags = BLITF_PLAIN | BLITF_NOREPAIR | BLITF_IGNOREREGION;
    BlitBitmapSet(r->state, &f);
    CopyBitmapOrPlaneRect(r->workrgb, r->workpens, dirty.x, dirty.y, d->bgcopyrgb,
                          d->bgcopyrgb ? nullptr : d->bgcopychunky, dirty.x, dirty.y, dirty.width,
                          dirty.height);
    ShowPictureRect(d, dirty.x, dirty.y, dirty.width, dirty.height);
    return 0;
}

// The frame a linked object's request drew goes (freed when it was made for the request).
void ReleaseLinkedFrame(moveobjectinfo *r) {
    // Frames borrowed from a brush or text object are only forgotten. Clearing the set also tells
    // DrawDirect to load a linked frame again.
    if (r->framesowned) DeleteBitmapSet(&r->frame);
    r->frame = bitmapset{};
    r->framesowned = 0;
}

// A linked object moved as a layer shows its new frame there; a direct move loads it at its draw.
int ChangeLinkedFrame(moveobjectinfo *r) {
    // Sprites have no links; their new frame shows at the next DrawStep, which passes frameindex.
    if (!r->links) return 0;
    ReleaseLinkedFrame(r);
    if (r->type != KS_TYPE_LAYER) return 0;
    bgpicarrayinfo *b = DisplayBGPic();
    ksLayer *layer = b ? GetLayerByIndex(b, r->layerindex) : nullptr;
    if (!layer) return ERR_LAYERRANGE;
    r->layer = layer;
    // Frames are counted from 1 in this call but from 0 in the request; the position stays as it
    // is.
    return SetLayerPosFrame(r->state, layer, KS_USELAYERPOSITION, KS_USELAYERPOSITION, r->frameindex + 1, 0);
}

int DrawStep(moveobjectinfo *r) {
    if (r->type == KS_TYPE_SPRITE) return ShowSpriteAt(r->state, r->id, r->x, r->y, r->frameindex + 1);
    // This is the caller-driven case, which has a layer pointer but no layer index.
    if (r->type == KS_TYPE_NOOBJECT && r->layer) return ShowHideLayer(r->state, r->layer, r->x, r->y, 0);
    if (r->type == KS_TYPE_LAYER) {
        bgpicarrayinfo *b = DisplayBGPic();
        // The layer is looked up by its index on every step, and r->layer is refreshed from it. If
        // the index no longer exists, the move ends with an error.
        ksLayer *layer = b ? GetLayerByIndex(b, r->layerindex) : nullptr;
        if (!layer) return ERR_LAYERRANGE;
        r->layer = layer;
        return ShowHideLayer(r->state, layer, r->x, r->y, 0);
    }
    return DrawDirect(r);
}

} // namespace

void SetMoveClock(int64_t (*now)(void)) { g_clock = now; }

// A clock set through SetMoveClock must count in the same unit as the monotonic time divided by
// 1000, because frame intervals are added to it.
int64_t MoveClockNow() { return g_clock ? g_clock() : ksos_GetMonotonicTime() / 1000; }

int ResolveMoveSpeed(int32_t speed, int32_t *pixels) {
    switch (speed) {
    case MOVESPEED_NORMAL: *pixels = 10; return 0;
    case MOVESPEED_FAST: *pixels = 15; return 0;
    case MOVESPEED_SLOW: *pixels = 5; return 0;
    default: break;
    }
    // Any other value is the number of pixels per step and must be at least 1, since the path code
    // divides by it.
    if (speed < 1) return ERR_WRONGUSAGE;
    *pixels = speed;
    return 0;
}

int32_t ResolveFrameInterval(int32_t s, int32_t type) {
    switch (s) {
    case MOVESPEED_NORMAL: return 60;
    case MOVESPEED_FAST: return 0;
    case MOVESPEED_SLOW: return 160;
    // For anims the default is passed through unresolved, so that MoveFrameInterval can ask for
    // each frame's own delay.
    case MOVESPEED_DEFAULT: return type == KS_TYPE_ANIM ? MOVESPEED_DEFAULT : 60;
    default: break;
    }
    if (s < 0) return 0;
    // Other speeds count in steps of 20, so 5 gives 100; values too large to multiply are held at
    // INT32_MAX.
    return s > INT32_MAX / 20 ? INT32_MAX : 20 * s;
}

// Needs resolved positions and a unit of at least 1. It resets the speed and the previous position
// but does not draw.
int PrepareMovePath(moveobjectinfo *r) {
    const int64_t dx = int64_t{r->destx} - r->x, dy = int64_t{r->desty} - r->y;
    // The differences are taken in 64 bits and refused if they do not fit in 32, as the path code
    // below takes them as int32_t.
    if (dx > INT32_MAX || dx < INT32_MIN || dy > INT32_MAX || dy < INT32_MIN) return ERR_WRONGUSAGE;
    r->prevx = r->x, r->prevy = r->y;
    r->direction = Direction(int32_t(dx), int32_t(dy));
    r->speed = r->unit;
    r->smoothdistance = r->unit > INT32_MAX / 6 ? INT32_MAX : 6 * r->unit;
    r->deceleration =
        int32_t((int64_t{r->unit} + 5) / 10); // rounded half up, in 64 bits for the largest speeds
    // Units below 5 round to 0, which would leave SMOOTHOUT without any slowing; unit 10 gives 1
    // and unit 15 gives 2.
    if (r->deceleration < 1) r->deceleration = 1;
    r->curvemove = (r->direction == 2 || r->direction == 6) && IsCurve(r->effect);
    if (r->curvemove) {
        PrepareCurve(r, int32_t(dx));
        return 0;
    }
    return PrepareTable(r, int32_t(dx), int32_t(dy));
}

void AdvanceMovePath(moveobjectinfo *r, uint32_t *done) {
    *done = 0;
    if (r->curvemove)
        StepCurve(r, done);
    else
        StepTable(r, done);
    // Kept in the request as well, so FinishMove can tell whether the path has already ended.
    r->done = *done;
}

// One step: advance, draw, remember the position, then change the frame if it is due. Every error
// also sets done, so that whoever drives the move stops.
int MoveStep(void *request, uint32_t *done) {
    auto *r = static_cast<moveobjectinfo *>(request);
    AdvanceMovePath(r, done);
    if (int err = DrawStep(r)) {
        *done = 1;
        return err;
    }
    // Updated only after drawing, as DrawDirect needs the old position to erase the object there.
    r->prevx = r->x, r->prevy = r->y;
    if (r->framecount > 0) {
        const int64_t now = MoveClockNow();
        if (r->nextframe < now) {
            r->frameindex = (r->frameindex + 1) % r->framecount;
            // Counts from now and not from the missed time, so a late step changes one frame and
            // does not race through several to catch up.
            r->nextframe = now + MoveFrameInterval(r, r->frameindex);
            if (int err = ChangeLinkedFrame(r)) {
                *done = 1;
                return err;
            }
        }
    }
    return 0;
}

int64_t MoveFrameInterval(moveobjectinfo *r, int32_t index) {
    if (r->frameinterval == MOVESPEED_DEFAULT && r->links) return r->links->framedelay(r, index);
    return r->frameinterval > 0 ? r->frameinterval : 0;
}

void SetMoveObjectLinks(int32_t type, const moveobjectlinks *links) {
    if (type == KS_TYPE_ANIM) g_animLinks = links;
}

const moveobjectlinks *MoveObjectLinks(int32_t type) { return type == KS_TYPE_ANIM ? g_animLinks : nullptr; }

// Deletes earlier buffers first, so it can be called again on the same request. If the second
// allocation fails, the first buffer stays in the request for FreeMoveRequest.
int AllocMoveBuffers(moveobjectinfo *r) {
    DeleteBitmapSet(&r->workrgb, nullptr, nullptr, &r->workpens, nullptr);
    DeleteBitmapSet(&r->backgroundrgb, nullptr, nullptr, &r->backgroundpens, nullptr);
    displayarrayinfo *d = CurrentDisplay();
    bgpicarrayinfo *b = DisplayBGPic();
    if (!d || !b) return ERR_FINDDISPLAY;
    // Pen buffers are used exactly when the display's picture has no RGB copy, so all copies stay
    // within one format.
    const int pens = d->bgcopyrgb ? 0 : 1;
    const auto w = uint32_t(b->shownwidth), h = uint32_t(b->shownheight);
    if (int err = CreateBitmapForDepth(w, h, pens, &r->workrgb, &r->workpens)) return err;
    if (int err = CreateBitmapForDepth(w, h, pens, &r->backgroundrgb, &r->backgroundpens)) return err;
    // The background is a snapshot taken once, before the object is drawn, and each direct step
    // restores from it.
    CopyBitmapOrPlaneRect(d->bgcopyrgb, pens ? d->bgcopychunky : nullptr, 0, 0, r->backgroundrgb,
                          r->backgroundpens, 0, 0, int32_t(w), int32_t(h));
    return 0;
}

int PrepareCallerMove(vmstateinfo *L, moveobjectinfo *r) {
    // step and release stay null unless the whole preparation succeeds.
    r->step = nullptr, r->release = nullptr;
    displayarrayinfo *d = CurrentDisplay();
    int err = ERR_WRONGUSAGE;
    // Only a request without an object that its caller drives is accepted; every later stage is
    // skipped once err is set, which also keeps d from being used when it is null.
    if (r->type == KS_TYPE_NOOBJECT && r->drivenbycaller) err = d && d->bgpic ? 0 : ERR_FINDDISPLAY;
    int32_t pixels = 0;
    if (!err) err = ResolveMoveSpeed(r->speed, &pixels);
    if (!err) {
        r->state = L;
        r->unit = r->speed = pixels;
        const double ax = r->layer ? r->layer->anchorx : 0, ay = r->layer ? r->layer->anchory : 0;
        const bgpicarrayinfo *b = d->bgpic;
        r->x = ResolveXPosition(r->x, r->width, b->width, ax);
        r->destx = ResolveXPosition(r->destx, r->width, b->width, ax);
        r->y = ResolveYPosition(r->y, r->height, b->height, ay);
        r->desty = ResolveYPosition(r->desty, r->height, b->height, ay);
        // The caller waits for the move's end: an empty move gets a short one.
        if (r->x == r->destx && r->y == r->desty) r->x = r->destx - 10, r->y = r->desty - 10;
        err = PrepareMovePath(r);
    }
    // A request with a layer is shown through it at once; any other one gets buffers for direct
    // drawing.
    if (!err) err = r->layer ? ShowHideLayer(L, r->layer, r->x, r->y, 0) : AllocMoveBuffers(r);
    if (err) {
        FreeMoveRequest(r);
        return err;
    }
    r->nextframe = MoveClockNow() + MoveFrameInterval(r, 0);
    r->step = MoveStep;
    r->release = [](moveobjectinfo *request, int) { FreeMoveRequest(request); };
    return 0;
}

// Undoes whatever part of the preparation was reached, so it also serves requests that failed
// halfway; null is accepted.
void FreeMoveRequest(moveobjectinfo *r) {
    if (!r) return;
    // The test for 0 keeps the unsigned count from wrapping round.
    if (r->lock && *r->lock) (*r->lock)--;
    r->lock = nullptr;
    if (r->linkedlocks) {
        for (uint32_t **p = r->linkedlocks; *p; p++)
            if (**p) (**p)--;
        ksos_FreeMem(r->linkedlocks);
        r->linkedlocks = nullptr;
    }
    DeleteBitmapSet(&r->workrgb, nullptr, nullptr, &r->workpens, nullptr);
    DeleteBitmapSet(&r->backgroundrgb, nullptr, nullptr, &r->backgroundpens, nullptr);
    if (r->path) ksos_FreeMem(r->path);
    r->path = nullptr;
    ReleaseLinkedFrame(r);
    // A caller-driven request belongs to its caller, so only its contents are released; otherwise
    // the pointer is invalid after this call.
    if (!r->drivenbycaller) ksos_FreeMem(r);
}
