// The commands that advance, finish and cancel asynchronous drawing objects.
#include "core/args.h"
#include "display/display.h"
#include "draw/graphics/graphicscmds.h"
#include "gfx/asyncdraw.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

namespace {

// Objects cannot advance while drawing goes into a selected off-screen target.
int RefuseByTarget(const displayarrayinfo *d) {
    // Any other kind, the display itself or a selected background picture, passes with 0; for the
    // latter RunAsyncDrawFrame brackets the drawing callback.
    switch (d->targetkind) {
    case KS_TYPE_ALPHACHANNEL: return ERR_SELECTALPHACHANNEL;
    case KS_TYPE_MASK: return ERR_SELECTMASK;
    case KS_TYPE_BRUSH: return ERR_SELECTBRUSH;
    default: return 0;
    }
}

// RunAsyncDrawFrame releases the object here, so nothing may read o afterwards. The script sees 1,
// meaning finished.
int Finish(vmstateinfo *L, asyncdrawarrayinfo *o) {
    if (int err = RunAsyncDrawFrame(L, o, 1)) return err;
    vm_PushNumber(L, 1);
    return 1;
}

// Pushes 0 even when this very step set done: the object is kept, and the next call without a
// frame finds done set and goes to Finish.
int Advance(vmstateinfo *L, asyncdrawarrayinfo *o) {
    if (int err = RunAsyncDrawFrame(L, o, 0)) return err;
    vm_PushNumber(L, 0);
    return 1;
}

// AsyncDrawFrame(id, frame): a jump to a frame (layers on only).
int JumpToFrame(vmstateinfo *L, displayarrayinfo *d, asyncdrawarrayinfo *o, int32_t frame) {
    if (!d->layers) return ERR_NOLAYERS;
    int32_t n = frame > 0 ? frame : 0;
    const int64_t cur = AsyncDrawControl(o, ADCTRL_CURRENTFRAME, 0);
    const int64_t total = AsyncDrawControl(o, ADCTRL_FRAMECOUNT, 0);
    // With 10 frames, asking for 11 finishes an object that is done but fails with ERR_ANIMFRAME
    // on one that is not. A frame below 1 also finishes a done object.
    if ((n > total || frame < 1) && o->done) return Finish(L, o);
    if (n > total) return ERR_ANIMFRAME;
    if (n == cur) {
        vm_PushNumber(L, 0);
        return 1;
    }
    // The next frame in order needs no jump, so the object's normal draw callback handles it.
    if (n == cur + 1 || frame < 1) return Advance(L, o);
    if (o->control) {
        if (uint32_t err = o->control(ADCTRL_DRAWFRAME, reinterpret_cast<intptr_t>(&n), o->user))
            return int(err);
        if (d->targetkind != KS_TYPE_BGPIC) o->control(ADCTRL_REDRAWLAYER, 0, o->user);
    }
    // Reaching the last frame only marks the object: a jump to 10 of 10 pushes 1 but releases
    // nothing, so a later call still has to finish it.
    o->done = n == total;
    vm_PushNumber(L, o->done);
    return 1;
}

} // namespace

// With finish set, the finish callback must run before the release, since it still needs the
// object's user data.
int RunAsyncDrawFrame(vmstateinfo *L, asyncdrawarrayinfo *object, int finish) {
    if (finish) {
        if (object->finish) object->finish(object->user, 1);
        ReleaseAsyncDraw(L, object, 1);
        return 0;
    }
    const displayarrayinfo *d = static_cast<const displayarrayinfo *>(object->display);
    const bool tobgpic = d && d->targetkind == KS_TYPE_BGPIC;
    if (tobgpic && object->control) object->control(ADCTRL_BGPICFRAME, 1, object->user);
    // The callback sets done itself through the pointer.
    if (int err = object->draw(object->user, &object->done)) return err;
    if (tobgpic && object->control) object->control(ADCTRL_BGPICFRAME, 0, object->user);
    return 0;
}

int CmdAsyncDrawFrame(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const bool hasframe = vm_GetTop(L) >= 2;
    const int32_t frame = OptArgInt(L, 2, 0);
    displayarrayinfo *d = CurrentDisplay();
    if (d) {
        if (int err = RefuseByTarget(d)) return err;
    }
    asyncdrawarrayinfo *o = nullptr;
    if (int err = FindAsyncDraw(id, &o)) return err;
    if (o->display != d) return ERR_ADFWRONGDISP;
    if (hasframe) return JumpToFrame(L, d, o, frame);
    return o->done ? Finish(L, o) : Advance(L, o);
}

int CmdCancelAsyncDraw(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    asyncdrawarrayinfo *o = nullptr;
    if (int err = FindAsyncDraw(CheckObjectId(L, 1), &o)) return err;
    ReleaseAsyncDraw(L, o, 0);
    return 0;
}

int CmdFinishAsyncDraw(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    asyncdrawarrayinfo *o = nullptr;
    if (int err = FindAsyncDraw(CheckObjectId(L, 1), &o)) return err;
    // Passes done as it stands, so an object stopped early hands 0 to its callback, where
    // RunAsyncDrawFrame passes 1.
    if (o->finish) o->finish(o->user, o->done);
    ReleaseAsyncDraw(L, o, o->done);
    return 0;
}
