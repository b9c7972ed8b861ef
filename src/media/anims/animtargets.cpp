// Anim frames as drawing targets: a memory anim lends the drawing targets the planes of one frame;
// a change of the frame's mask or alpha plane goes back into the frame. An anim layer's frame is
// drawn into in the layer's own anim. Disk and vector anims have no frames of their own to draw into.
#include "media/anims/animtargets.h"

#include "media/anims/animlayers.h"
#include "media/anims/animmoves.h"

#include "display/bgpic/bgpic.h"
#include "display/display.h"
#include "draw/drawtargets.h"
#include "vm/vm_errcodes.h"

namespace {

// The planes of a frame as a drawing target, with the checks every anim frame target makes.
int FramePlanes(const animarrayinfo *a, uint32_t frame, bitmapset *set, int32_t *width, int32_t *height,
                uint32_t *depth) {
    if (frame < 1 || frame > uint32_t(a->framecount)) return ERR_ANIMFRAME;
    if (a->ondisk) return ERR_ANIMDISK;
    if (a->vector) return ERR_VECTORANIM;
    const animframeinfo &f = a->frames[frame - 1];
    *set = bitmapset{f.rgb, f.mask, f.alpha, f.pens, f.palette};
    *width = a->width, *height = a->height;
    *depth = f.pens ? f.depth : (f.mask || f.alpha ? 32u : 24u);
    return 0;
}

int ResolveFrame(vmstateinfo *L, const ksidinfo *id, uint32_t frame, int modify, bitmapset *set,
                 int32_t *width, int32_t *height, uint32_t *depth, void **object) {
    // Looked up for a change also when selected: layers that show the anim keep what they showed,
    // whatever draws into the frame afterwards.
    (void)modify;
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, *id, &a, FINDANIM_MODIFY)) return err;
    if (int err = FramePlanes(a, frame, set, width, height, depth)) return err;
    *object = a;
    return 0;
}

void ReplacePlanes(void *object, uint32_t frame, bitmapinfo *mask, bitmapinfo *alpha, uint32_t depth) {
    auto *a = static_cast<animarrayinfo *>(object);
    if (frame < 1 || frame > uint32_t(a->framecount)) return;
    animframeinfo &f = a->frames[frame - 1];
    f.mask = mask, f.alpha = alpha, f.depth = depth;
    // A key colour made the old mask; the new planes carry the transparency themselves.
    f.transparent = -1;
}

// SelectLayer of an anim layer: drawing goes into the layer's own anim, so that the anim the script
// gave, and other layers that show it, stay as they are.
int ResolveLayerFrame(vmstateinfo *L, ksLayer *layer, uint32_t frame, bitmapset *set, int32_t *width,
                      int32_t *height, uint32_t *depth) {
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, layer->source, &a, FINDANIM_PENDING)) return err;
    bitmapset probe{};
    if (int err = FramePlanes(a, frame, &probe, width, height, depth)) return err;
    if (int err = OwnLayerAnim(L, layer, &a)) return err;
    // A frame still raw from loading is made into bitmaps first.
    if (int err = GetAnimFrameBitmaps(L, a, int32_t(frame - 1), 0, 1, nullptr, nullptr, nullptr)) return err;
    return FramePlanes(a, frame, set, width, height, depth);
}

const animtargetlinks kTargets = {ResolveFrame, ReplacePlanes, ResolveLayerFrame};

} // namespace

bool IsAnimDrawTarget(const animarrayinfo *anim) {
    const displayarrayinfo *d = CurrentDisplay();
    const bgpicarrayinfo *t = CurrentDrawTarget();
    return d && t && d->targetkind != KS_TYPE_DISPLAY && t != d->bgpic && t->targetkind == KS_TYPE_ANIM &&
           t->targetobject == anim;
}

void InstallAnimTargets(int install) {
    SetAnimTargetLinks(install ? &kTargets : nullptr);
    // Moves, the other commands that take an anim's frames away to draw them, come with the targets.
    InstallAnimMoves(install);
}
