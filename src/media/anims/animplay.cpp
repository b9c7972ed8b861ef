// Anim playback: the frame pacing, the steps of synchronous and asynchronous playback, and the
// lock that keeps a playing anim from being freed or changed.
#include "media/anims/animplay.h"

#include "core/args.h"
#include "core/events/eventloop.h"
#include "display/displaybridge.h"
#include "display/displaywindow.h"
#include "display/layers/layers.h"
#include "display/layers/layerstyle.h"
#include "display/sprites/sprites.h"
#include "draw/drawoptions.h"
#include "draw/objectdisplay.h"
#include "gfx/asyncdraw.h"
#include "gfx/drivers.h"
#include "gfx/geometry.h"
#include "media/anims/animlayers.h"
#include "media/anims/anims.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <algorithm>

namespace {

int64_t (*g_animClock)(void) = nullptr;  // a test's clock, else the monotonic one (main thread)
void (*g_animSleep)(uint32_t) = nullptr; // the test clock's wait (main thread)

int64_t Now() { return g_animClock ? g_animClock() : ksos_GetMonotonicTime() / 1000; }

struct animplayinfo {
    vmstateinfo *L;
    animplayrequest r;
    animarrayinfo *anim;
    int32_t delay; // milliseconds a frame, or ANIMSPEED_DEFAULT
    int32_t frame, loop;
    int64_t time; // synchronous: when the last frame was shown; asynchronous: when the next is due
    // With layers on: the layer playback inserted (asynchronous; the layer cannot be removed while
    // the playback works on it) or its position (synchronous).
    uint32_t onlayers;
    ksLayer *layer;
    int32_t layerindex;
    // Without layers: the display picture under the frames as it was before the first one, when
    // frames have transparent parts (each frame is drawn over it, not over the frame before).
    bitmapinfo *saved, *savedpens; // the background under the frames: colours or pens
    int32_t savedx, savedy, savedwidth, savedheight;
};

int32_t SpeedToMilliseconds(int32_t speed) {
    if (speed == ANIMSPEED_DEFAULT) return ANIMSPEED_DEFAULT;
    int32_t n = speed;
    if (speed == ANIMSPEED_NORMAL) n = 3;
    if (speed == ANIMSPEED_SLOW) n = 8;
    if (speed < 0 && speed != ANIMSPEED_NORMAL && speed != ANIMSPEED_SLOW) n = 0;
    return n > INT32_MAX / 20 ? INT32_MAX : n * 20;
}

// On layers the playback's layer switches to the frame; it is still the anim layer it inserted.
int ShowLayerFrame(animplayinfo *p) {
    ksLayer *layer = p->r.async ? p->layer : GetLayerByIndex(CurrentDrawTarget(), p->layerindex);
    if (!layer || layer->type != KS_TYPE_ANIM) return ERR_LAYERRANGE;
    if (layer->asset->frame == p->frame - 1) return 0;
    return SetLayerPosFrame(p->L, layer, KS_USELAYERPOSITION, KS_USELAYERPOSITION, p->frame, 0);
}

// Whether frames of the anim may leave parts of what is under them visible.
bool HasTransparentFrames(const animarrayinfo *a, const animplayrequest &r) {
    if (r.options && !IsIdentityMatrix(r.transform.matrix)) return true;
    if (a->loadalpha || a->loadtransparency) return true;
    for (int32_t i = 0; i < a->framecount; i++) {
        const animframeinfo &f = a->frames[i];
        if (f.mask || f.alpha || f.transparent != -1) return true;
    }
    return false;
}

// Saves the display picture under the frames: the rectangle the object display draws a frame into
// (transformed about its anchor when options transform it), a pixel wider on every side for the
// rounding of transforms, cut to the picture.
int SaveBackground(animplayinfo *p) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->bgpic || (!d->bgcopyrgb && !d->bgcopychunky)) return 0;
    const int32_t w = p->anim->width, h = p->anim->height;
    int32_t x = p->r.x, y = p->r.y, ow = w, oh = h;
    double ax = 0, ay = 0;
    if (p->r.options) {
        const drawtransforminfo &tf = p->r.transform;
        ax = tf.anchorx, ay = tf.anchory;
        if (!IsIdentityMatrix(tf.matrix)) {
            GetTransformedBounds(x, y, w, h, &tf.matrix, &x, &y, nullptr, nullptr, ax, ay);
            GetTransformedSize(&tf, w, h, &ow, &oh);
        }
    }
    int64_t x1 = int64_t{x} - vm_NumberToInt32(w * ax) - 1, y1 = int64_t{y} - vm_NumberToInt32(h * ay) - 1;
    int64_t x2 = x1 + ow + 2, y2 = y1 + oh + 2;
    x1 = std::max<int64_t>(x1, 0), y1 = std::max<int64_t>(y1, 0);
    x2 = std::min<int64_t>(x2, d->bgpic->width), y2 = std::min<int64_t>(y2, d->bgpic->height);
    if (x2 <= x1 || y2 <= y1) return 0;
    p->savedx = int32_t(x1), p->savedy = int32_t(y1);
    p->savedwidth = int32_t(x2 - x1), p->savedheight = int32_t(y2 - y1);
    // A pen display keeps its pens, an RGB display its colours.
    const uint32_t pens = d->bgcopyrgb ? 0 : 1;
    if (int err = CreateBitmapForDepth(uint32_t(p->savedwidth), uint32_t(p->savedheight), pens, &p->saved,
                                       &p->savedpens))
        return err;
    CopyBitmapOrPlaneRect(d->bgcopyrgb, pens ? d->bgcopychunky : nullptr, p->savedx, p->savedy, p->saved,
                          p->savedpens, 0, 0, p->savedwidth, p->savedheight);
    return 0;
}

// The saved background back into the picture before a frame is drawn over it; the frame's draw
// shows the rectangle, the border around it is shown here.
void RestoreBackground(const animplayinfo *p) {
    displayarrayinfo *d = CurrentDisplay();
    if ((!p->saved && !p->savedpens) || !d || !d->bgpic) return;
    // The display changed its kind of picture since: nothing saved fits it.
    if ((p->saved && !d->bgcopyrgb) || (p->savedpens && (d->bgcopyrgb || !d->bgcopychunky))) return;
    if (p->savedx + p->savedwidth > d->bgpic->width || p->savedy + p->savedheight > d->bgpic->height) return;
    CopyBitmapOrPlaneRect(p->saved, p->savedpens, 0, 0, d->bgcopyrgb,
                          d->bgcopyrgb ? nullptr : d->bgcopychunky, p->savedx, p->savedy, p->savedwidth,
                          p->savedheight);
}

int ShowFrame(animplayinfo *p) {
    if (p->onlayers) return ShowLayerFrame(p);
    RestoreBackground(p);
    drawobjectinfo d{};
    d.type = KS_TYPE_ANIM;
    d.id = p->r.id;
    d.frame = p->frame - 1;
    d.x = p->r.x, d.y = p->r.y;
    if (p->r.options) d.transform = &p->r.transform, d.attrs = &p->r.attrs;
    const int err = DrawObjectTransformed(p->L, &d);
    displayarrayinfo *display = CurrentDisplay();
    if ((p->saved || p->savedpens) && display)
        ShowPictureRect(display, p->savedx, p->savedy, p->savedwidth, p->savedheight);
    return err;
}

uint32_t FrameDelay(animplayinfo *p) {
    if (p->delay != ANIMSPEED_DEFAULT) return uint32_t(p->delay);
    return GetAnimFrameDelay(p->anim, p->frame - 1);
}

void Advance(animplayinfo *p, uint32_t *done) {
    if (p->frame < p->anim->framecount) {
        p->frame++;
    } else if (p->loop != p->r.times) {
        p->frame = 1, p->loop++;
    } else {
        *done = 1;
    }
}

// One frame of an asynchronous playback, when it is due.
int StepAsync(void *user, uint32_t *done) {
    auto *p = static_cast<animplayinfo *>(user);
    const int64_t now = Now();
    if (now < p->time) return 0;
    if (int err = ShowFrame(p)) return err;
    p->time += FrameDelay(p);
    if (p->time < now) p->time = now;
    Advance(p, done);
    return 0;
}

void FreePlayback(animplayinfo *p) {
    if (p->anim && p->anim->lockcount) p->anim->lockcount--;
    DeleteBitmapSet(&p->saved, nullptr, nullptr, &p->savedpens, nullptr);
    ksos_FreeMem(p);
}

void ReleaseAsync(void *user, uint32_t) { FreePlayback(static_cast<animplayinfo *>(user)); }

// The layer the playback works on, and the layer that replaced it.
uint32_t ControlAsync(int code, intptr_t argument, void *user) {
    auto *p = static_cast<animplayinfo *>(user);
    if (code == ADCTRL_GETLAYER && argument) *reinterpret_cast<ksLayer **>(argument) = p->layer;
    if (code == ADCTRL_LAYERREPLACED && p->layer && reinterpret_cast<ksLayer *>(argument) == p->layer) {
        ksos_Node *before = p->layer->node.pred;
        p->layer = before && before->pred ? LayerOfNode(before) : nullptr;
    }
    return 0;
}

int RunSync(vmstateinfo *L, animplayinfo *p) {
    uint32_t done = 0;
    int err = 0;
    while (!done && !err) {
        if ((err = ShowFrame(p))) break;
        const int64_t delay = FrameDelay(p);
        const int64_t wait = delay - (Now() - p->time);
        if (delay > 0 && wait > 0) {
            if (g_animSleep)
                g_animSleep(uint32_t(wait));
            else
                err = DisplaySleep(L, uint32_t(wait));
        }
        p->time = Now();
        int code = 0;
        // A quit request or an event handler's error ends playback at once.
        if (!err && PollEvents(L, EVREASON_BLOCKING, &code)) err = code;
        if (!err) Advance(p, &done);
    }
    FreePlayback(p);
    return err;
}

} // namespace

void SetAnimClock(int64_t (*now)(void), void (*sleep)(uint32_t)) {
    g_animClock = now;
    g_animSleep = sleep;
}

int RunAnimPlayback(vmstateinfo *L, const animplayrequest *r) {
    if (int err = CheckScreenTarget()) return err;
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, r->id, &a, 0)) return err;
    // Position constants resolve against the display; a frame wholly outside it shows nothing.
    const displayarrayinfo *d = CurrentDisplay();
    const bgpicarrayinfo *b = d ? d->bgpic : nullptr;
    const int32_t areaw = b ? b->width : 0, areah = b ? b->height : 0;
    const int32_t x = ResolveXPosition(r->x, a->width, areaw, 0),
                  y = ResolveYPosition(r->y, a->height, areah, 0);
    const bool onlayers = DrawingMakesLayers(CurrentDisplay());
    if (b && !r->options && !onlayers &&
        (int64_t{x} + a->width <= 0 || int64_t{y} + a->height <= 0 || x >= areaw || y >= areah))
        return ERR_WRONGUSAGE;
    auto *p = static_cast<animplayinfo *>(ksos_AllocMem(sizeof(animplayinfo), 1));
    if (!p) return ERR_MEM;
    p->L = L, p->r = *r, p->anim = a;
    p->r.x = x, p->r.y = y;
    p->delay = SpeedToMilliseconds(r->speed);
    p->frame = 1, p->loop = 1;
    if (onlayers) {
        // The anim becomes a layer on top showing frame 1; playback switches its frames.
        p->onlayers = 1;
        if (int err = DrawAnimFrameAsLayer(L, r->id, r->x, r->y, 0, r->options ? &r->transform : nullptr,
                                           r->options ? &r->attrs : nullptr, &p->layer)) {
            ksos_FreeMem(p);
            return err;
        }
        p->layerindex = GetLayerIndex(p->layer);
    } else if (HasTransparentFrames(a, p->r)) {
        if (int err = SaveBackground(p)) {
            ksos_FreeMem(p);
            return err;
        }
    }
    p->time = Now();
    a->lockcount++;
    if (!r->async) return RunSync(L, p);
    asyncdrawarrayinfo *object = nullptr;
    if (int err =
            CreateAsyncDraw(ADF_ANIM, StepAsync, nullptr, nullptr, ReleaseAsync, ControlAsync, p, &object)) {
        FreePlayback(p);
        return err;
    }
    return PushObjectId(L, &object->header.id);
}
