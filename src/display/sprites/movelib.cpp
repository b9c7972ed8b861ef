// The "moveobject" script library: reading a move's arguments, finding and locking the object,
// resolving the positions, drawing the start and running the move blocking or asynchronously.
#include "display/sprites/movelib.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "core/events/eventloop.h"
#include "display/framepacing.h"
#include "display/layers/layers.h"
#include "display/sprites/sprites.h"
#include "gfx/asyncdraw.h"
#include "gfx/geometry.h"
#include "gfx/scalebitmap.h"
#include "image/brush.h"
#include "text/textlib/textlib.h"
#include "vm/vm_errcodes.h"

#include <cstdlib>
#include <cstring>

namespace {

// Coordinates within this reach of 100000 are relative to a moved layer's position.
constexpr int32_t kRelativeBase = 100000, kRelativeReach = 4999;

// An id with a handle has no number to report, so it gets the general ERR_FINDARRAY; otherwise the
// number is stored first for the message of the given error.
int NotFoundAs(ksidinfo id, int error) {
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return error;
}

// Raises the lock word and remembers it, so that every later exit lowers it again.
void Lock(moveobjectinfo *r, uint32_t *word) {
    (*word)++;
    // FreeMoveRequest lowers the word through this pointer, so a request can hold one such lock;
    // the sources of a linked sprite go into linkedlocks instead.
    r->lock = word;
}

int LockLinkedSources(moveobjectinfo *r, spritearrayinfo *s) {
    if (!s->linked) return 0;
    int32_t n = 0;
    while (s->linked[n]) n++;
    // One slot more than there are sources: FreeMoveRequest walks the array until it meets a null
    // entry. If the allocation fails, no source has been locked yet, and the sprite's own lock is
    // already recorded in r->lock.
    r->linkedlocks = static_cast<uint32_t **>(ksos_AllocMem(sizeof(uint32_t *) * size_t(n + 1), 1));
    if (!r->linkedlocks) return ERR_MEM;
    for (int32_t i = 0; i < n; i++) {
        s->linked[i]->lock++;
        r->linkedlocks[i] = &s->linked[i]->lock;
    }
    return 0;
}

// Values from 95001 to 104999 are offsets from the current position: with a layer at 50, 100010
// becomes 60 and 99990 becomes 40. Values outside that range pass through unchanged.
int32_t Relative(int32_t v, int32_t current) {
    if (v < kRelativeBase - kRelativeReach || v > kRelativeBase + kRelativeReach) return v;
    return v - kRelativeBase + current;
}

// The object: its size, frames, bitmaps and lock. Layer coordinates relative to the layer.
int FindMovedObject(vmstateinfo *L, moveobjectinfo *r, double *anchorx, double *anchory) {
    switch (r->type) {
    case KS_TYPE_BRUSH: {
        brusharrayinfo *b = nullptr;
        if (int err = FindBrush(L, &r->id, &b, 0)) return err;
        r->width = b->width, r->height = b->height, r->depth = b->depth;
        // The planes are borrowed from the brush, not copied. framesowned is not set here, so
        // ReleaseLinkedFrame forgets the pointers without deleting them.
        r->frame = bitmapset{b->rgb, b->mask, b->alpha, b->pens, b->palette};
        // The brush marks "no transparent pen" with all bits set, the blitter's request with -1.
        r->transparentpen = b->transparent == 0xFFFFFFFFu ? -1 : int32_t(b->transparent);
        Lock(r, &b->lockcount);
        return 0;
    }
    case KS_TYPE_ANIM: {
        // Anims are reached through the links their library installs.
        r->links = MoveObjectLinks(KS_TYPE_ANIM);
        if (!r->links) return NotFoundAs(r->id, ERR_FINDANIM);
        return r->links->find(L, r);
    }
    case KS_TYPE_TEXTOBJECT: {
        textobjectinfo *n = nullptr;
        if (int err = FindTextObject(L, r->id, &n, 0)) return err;
        r->width = n->width, r->height = n->height, r->depth = 0;
        r->frame = n->set;
        r->transparentpen = -1;
        // The offsets are only noted here; Prepare adds them after it has resolved the positions.
        r->offsetx = n->offsetx, r->offsety = n->offsety;
        Lock(r, &n->locked);
        return 0;
    }
    case KS_TYPE_LAYER: {
        displayarrayinfo *d = CurrentDisplay();
        if (!d->layers) return ERR_NOLAYERS;
        ksLayer *layer = GetLayerByIndex(d->bgpic, r->layerindex);
        if (!layer) return ERR_LAYERRANGE;
        r->layer = layer;
        r->width = layer->asset->sourcewidth, r->height = layer->asset->sourceheight;
        // This must happen before Prepare resolves special positions, because it needs the layer's
        // current place, and it applies to the start and the destination alike.
        r->x = Relative(r->x, layer->asset->x), r->destx = Relative(r->destx, layer->asset->x);
        r->y = Relative(r->y, layer->asset->y), r->desty = Relative(r->desty, layer->asset->y);
        *anchorx = layer->anchorx, *anchory = layer->anchory;
        return 0;
    }
    case KS_TYPE_SPRITE: {
        spritearrayinfo *s = nullptr;
        if (int err = FindSprite(r->id, &s, 0)) return err;
        // A framecount above 0 is what makes MoveStep cycle through the frames.
        r->width = s->width, r->height = s->height, r->framecount = s->framecount;
        Lock(r, &s->lock);
        return LockLinkedSources(r, s);
    }
    default: return ERR_WRONGUSAGE;
    }
}

// With layers on a brush moves as a layer: the layer that shows it, else a new top layer.
int MoveAsLayer(vmstateinfo *L, moveobjectinfo *r) {
    bgpicarrayinfo *b = CurrentDisplay()->bgpic;
    const int32_t count = CountLayers(b);
    // The search runs from the top layer down, so if several layers show the same object the
    // topmost one is moved.
    for (int32_t i = count; i >= 1; i--) {
        ksLayer *layer = GetLayerByIndex(b, i);
        if (layer && layer->type == r->type && SameObjectId(layer->given, r->id)) {
            r->layerindex = i;
            r->type = KS_TYPE_LAYER;
            return 0;
        }
    }
    if (r->type == KS_TYPE_TEXTOBJECT) {
        ksLayer *layer = nullptr;
        if (int err = InsertTextObjectLayer(L, r->id, r->x, r->y, -1, 0, &layer)) return err;
        RedrawLayer(L, layer, 1);
        // The new layer went on top, so its index equals the new number of layers. From here on
        // the request is a layer move, and DrawStep finds the layer by this index.
        r->layerindex = CountLayers(b);
        r->type = KS_TYPE_LAYER;
        return 0;
    }
    if (r->links) {
        if (int err = r->links->insertlayer(L, r)) return err;
        r->layerindex = CountLayers(b);
        r->type = KS_TYPE_LAYER;
        return 0;
    }
    if (r->type != KS_TYPE_BRUSH) return ERR_WRONGUSAGE;
    newlayerinfo n{};
    n.type = KS_TYPE_BRUSH;
    n.source = &r->id;
    n.x = n.imagex = r->x, n.y = n.imagey = r->y;
    n.width = r->width, n.height = r->height;
    // The layer gets its own copy of the brush's planes, so it does not depend on the planes the
    // request has borrowed.
    if (int err = CopyBitmapRegion(&r->frame, 0, 0, r->width, r->height, &n.bitmaps)) return err;
    n.insertpos = -1;
    n.flags = LAYERF_DRAWNSTATE;
    n.depth = r->depth;
    // A key pen only makes sense for a frame made of pens; other frames pass -1.
    n.key = r->frame.chunky ? r->transparentpen : -1;
    ksLayer *layer = nullptr;
    if (int err = CreateLayerItem(L, &n, &layer)) return err;
    RedrawLayer(L, layer, 1);
    r->layerindex = CountLayers(b);
    r->type = KS_TYPE_LAYER;
    return 0;
}

// Puts the object at its start position, or, for a direct move, only sets up the buffers; there
// the first drawing comes with the first MoveStep. MoveAsLayer changes r->type, which is why the
// layer test follows it as a separate if and not as an else.
int DrawStart(vmstateinfo *L, moveobjectinfo *r) {
    displayarrayinfo *d = CurrentDisplay();
    if (r->type == KS_TYPE_SPRITE) return ShowSpriteAt(L, r->id, r->x, r->y, 1);
    if (d->layers && r->type != KS_TYPE_LAYER)
        if (int err = MoveAsLayer(L, r)) return err;
    if (r->type == KS_TYPE_LAYER) {
        ksLayer *layer = GetLayerByIndex(d->bgpic, r->layerindex);
        if (!layer) return ERR_LAYERRANGE;
        return ShowHideLayer(L, layer, r->x, r->y, 0);
    }
    return AllocMoveBuffers(r);
}

// The asynchronous object's finish: the move runs to its end at once.
void FinishMove(void *user, uint32_t) {
    // Starting from r->done means a move that has already ended takes no further step. The guard
    // bounds the number of steps, so a path that does not reach its end cannot loop forever, and a
    // drawing error stops the loop as well.
    auto *r = static_cast<moveobjectinfo *>(user);
    uint32_t done = r->done;
    for (int64_t guard = 0; !done && guard < kMaxMovePathEntries; guard++)
        if (MoveStep(r, &done)) break;
}

// Once CreateAsyncDraw has succeeded, the drawing object owns the request, and this callback is
// where it is freed.
void ReleaseMove(void *user, uint32_t) { FreeMoveRequest(static_cast<moveobjectinfo *>(user)); }

uint32_t ControlMove(int code, intptr_t argument, void *user) {
    auto *r = static_cast<moveobjectinfo *>(user);
    if (code == ADCTRL_GETLAYER && argument) *reinterpret_cast<void **>(argument) = r->layer;
    // The new layer is read from the old one's predecessor in the list, so it must already be
    // linked directly before the old one when this code arrives. Layers other than the one being
    // moved are ignored.
    if (code == ADCTRL_LAYERREPLACED && r->layer && reinterpret_cast<ksLayer *>(argument) == r->layer)
        r->layer = reinterpret_cast<ksLayer *>(r->layer->node.pred);
    return 0;
}

// Takes over the request: every way out of the loop, whether the end of the path, an error or an
// abort, passes through FreeMoveRequest.
int RunBlocking(vmstateinfo *L, moveobjectinfo *r) {
    uint32_t done = 0;
    int err = 0;
    while (!done) {
        int code = 0;
        // A quit request or a handler's error ends the move at once.
        if (PollEvents(L, EVREASON_BLOCKING, &code)) {
            // PollEvents can ask for a stop with a code of 0, which would look like success, so
            // that case is reported as ERR_USERABORT.
            err = code ? code : ERR_USERABORT;
            break;
        }
        if ((err = MoveStep(r, &done))) break;
        WaitVSyncIfEnabled(L, 0);
    }
    FreeMoveRequest(r);
    return err;
}

// Runs the checks that need no object first, then locks, resolves, builds the path and draws. It
// frees nothing on failure; RunMoveObject does that for every nonzero result. The result -1 is no
// error but means there is nothing to move.
int Prepare(vmstateinfo *L, moveobjectinfo *r) {
    displayarrayinfo *d = CurrentDisplay();
    if (int err = CheckScreenTarget()) return err;
    if (d->blit.refreshbatch) return ERR_BEGINREFRESH;
    if (r->type == KS_TYPE_SPRITE)
        if (int err = CheckSpriteTarget()) return err;
    int32_t pixels = 0;
    if (int err = ResolveMoveSpeed(r->speed, &pixels)) return err;
    r->unit = r->speed = pixels;
    double anchorx = 0, anchory = 0;
    if (int err = FindMovedObject(L, r, &anchorx, &anchory)) return err;
    const bgpicarrayinfo *b = d->bgpic;
    // Special positions depend on the object's size and anchor, so they can only be resolved after
    // FindMovedObject has filled these in.
    r->x = ResolveXPosition(r->x, r->width, b->width, anchorx);
    r->destx = ResolveXPosition(r->destx, r->width, b->width, anchorx);
    r->y = ResolveYPosition(r->y, r->height, b->height, anchory);
    r->desty = ResolveYPosition(r->desty, r->height, b->height, anchory);
    // The offsets shift start and destination by the same amount, so the length and direction of
    // the move stay the same.
    r->x += r->offsetx, r->destx += r->offsetx, r->y += r->offsety, r->desty += r->offsety;
    // The request ends before anything is drawn, and even an asynchronous call gets no handle.
    if (r->x == r->destx && r->y == r->desty) return -1; // nothing to do
    // The path comes before the first drawing, so a path that is refused leaves the display
    // untouched.
    if (int err = PrepareMovePath(r)) return err;
    if (int err = DrawStart(L, r)) return err;
    r->nextframe = MoveClockNow() + MoveFrameInterval(r, 0);
    return 0;
}

// A field that is True or a number other than 0.
uint32_t FieldFlag(vmstateinfo *L, int t, const char *field) {
    // The key lies on the stack while the table is read, so t has to be an absolute index; the
    // caller passes 6.
    vm_PushString(L, field);
    vm_GetTable(L, t);
    const int type = vm_GetType(L, -1);
    const uint32_t on = type == VMT_BOOLEAN  ? vm_ToBoolean(L, -1) != 0
                        : type == VMT_NUMBER ? vm_ToNumber(L, -1) != 0
                                             : 0;
    // Removes the value that was read, so the stack is as it was before the call.
    vm_SetTop(L, -2);
    return on;
}

// The arguments of every move command: id, x1, y1, x2, y2 and the speeds and effect, or a table.
int ParseMoveObjectArgs(vmstateinfo *L, int32_t type) {
    const bool animated = type == KS_TYPE_SPRITE || type == KS_TYPE_ANIM;
    // Sprites and anims take one argument more than the others, the animation speed. A layer may
    // come with only three arguments, which is the form that just places it.
    CheckArgs(L, type == KS_TYPE_LAYER ? 3 : 5, animated ? 8 : 7, 0, 0);
    displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->bgpic) return ERR_FINDDISPLAY;
    moveobjectinfo r{};
    r.state = L;
    r.type = type;
    if (type == KS_TYPE_LAYER) {
        if (!d->layers) return ERR_NOLAYERS;
        ksLayer *layer = nullptr;
        if (int err = ResolveLayerArg(L, 1, d->bgpic, &layer)) return err;
        r.layerindex = GetLayerIndex(layer);
        r.id = ksidinfo{r.layerindex, nullptr};
        if (vm_GetTop(L) == 3) {
            // Not a move: the layer is placed at once.
            if (int err = CheckScreenTarget()) return err;
            return ShowHideLayer(L, layer, ArgInt(L, 2), ArgInt(L, 3), 0);
        }
        // Four arguments fit neither the placing form nor a move.
        if (vm_GetTop(L) < 5) return ERR_WRONGUSAGE;
    } else {
        r.id = CheckObjectId(L, 1);
    }
    r.x = ArgInt(L, 2), r.y = ArgInt(L, 3), r.destx = ArgInt(L, 4), r.desty = ArgInt(L, 5);
    int32_t speed = MOVESPEED_NORMAL, animspeed = MOVESPEED_NORMAL;
    // The table form applies only when the table is the sixth and last argument. Fields that are
    // absent keep the defaults, and this form is the only one that can ask for an asynchronous
    // move.
    if (vm_GetTop(L) == 6 && vm_GetType(L, 6) == VMT_TABLE) {
        int v = 0;
        if (GetFieldInt(L, 6, "fx", &v, nullptr)) r.effect = v;
        if (GetFieldInt(L, 6, "speed", &v, nullptr)) speed = v;
        if (GetFieldInt(L, 6, "animspeed", &v, nullptr)) animspeed = v;
        r.async = FieldFlag(L, 6, "async");
    } else {
        speed = OptArgInt(L, 6, MOVESPEED_NORMAL);
        if (animated) animspeed = OptArgInt(L, 7, MOVESPEED_NORMAL);
        // Without an animation speed the effect moves up from argument 8 to argument 7.
        r.effect = OptArgInt(L, animated ? 8 : 7, 0);
    }
    r.speed = speed;
    r.frameinterval = ResolveFrameInterval(animspeed, type);
    // r lives on this stack frame; RunMoveObject works on a heap copy, so an asynchronous move can
    // outlive the call.
    return RunMoveObject(L, &r);
}

int MoveBrush(vmstateinfo *L) { return ParseMoveObjectArgs(L, KS_TYPE_BRUSH); }
int MoveAnim(vmstateinfo *L) { return ParseMoveObjectArgs(L, KS_TYPE_ANIM); }
int MoveTextObject(vmstateinfo *L) { return ParseMoveObjectArgs(L, KS_TYPE_TEXTOBJECT); }
int MoveLayer(vmstateinfo *L) { return ParseMoveObjectArgs(L, KS_TYPE_LAYER); }
int MoveSprite(vmstateinfo *L) { return ParseMoveObjectArgs(L, KS_TYPE_SPRITE); }

const commandinfo kCommands[] = {
    {"MoveBrush", MoveBrush}, {"MoveAnim", MoveAnim},     {"MoveTextObject", MoveTextObject},
    {"MoveLayer", MoveLayer}, {"MoveSprite", MoveSprite}, {nullptr, nullptr},
};

const constantinfo kConstants[] = {
    {"BOUNCE", nullptr, MOVEFX_BOUNCE},         {"SMOOTHOUT", nullptr, MOVEFX_SMOOTHOUT},
    {"DAMPED", nullptr, MOVEFX_DAMPED},         {"SINE", nullptr, MOVEFX_SINE},
    {"BIGSINE", nullptr, MOVEFX_BIGSINE},       {"LOWERCURVE", nullptr, MOVEFX_LOWERCURVE},
    {"UPPERCURVE", nullptr, MOVEFX_UPPERCURVE}, {nullptr, nullptr, 0},
};

} // namespace

int RunMoveObject(vmstateinfo *L, const moveobjectinfo *given) {
    auto *r = static_cast<moveobjectinfo *>(ksos_AllocMem(sizeof(moveobjectinfo), 1));
    if (!r) return ERR_MEM;
    // The copy is shallow: pointers in the given request are shared with the new one, which from
    // now on is the one that gets released.
    std::memcpy(static_cast<void *>(r), given, sizeof(moveobjectinfo));
    const int err = Prepare(L, r);
    if (err) {
        FreeMoveRequest(r);
        // Prepare's -1 becomes 0 results, while real errors are passed on.
        return err < 0 ? 0 : err;
    }
    if (!r->async) return RunBlocking(L, r);
    asyncdrawarrayinfo *object = nullptr;
    if (int e = CreateAsyncDraw(ADF_MOVEOBJECT, MoveStep, nullptr, FinishMove, ReleaseMove, ControlMove, r,
                                &object)) {
        // No drawing object exists to own the request in this case, so it is freed here.
        FreeMoveRequest(r);
        return e;
    }
    return PushObjectId(L, &object->header.id);
}

int InitMoveObjectLibrary(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int err = RegisterCommandTable(kCommands, "moveobject")) return err;
    vm_RegisterStaticConstants(L, kConstants);
    return 0;
}
