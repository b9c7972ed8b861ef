// The anim side of moves: a moved anim is locked for the move's lifetime; a memory anim lends the
// move its frames' bitmaps, a disk anim decodes each frame for the move, which frees it when the
// next frame comes. With layers on the anim becomes a new top layer that changes frames in place.
#include "media/anims/animmoves.h"

#include "display/sprites/moveobject.h"
#include "media/anims/animlayers.h"
#include "media/anims/anims.h"

namespace {

int FindMoved(vmstateinfo *L, moveobjectinfo *r) {
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, r->id, &a, 0)) return err;
    r->object = a;
    r->width = a->width, r->height = a->height;
    r->framecount = a->framecount;
    a->lockcount++;
    r->lock = &a->lockcount;
    return 0;
}

int LoadFrame(moveobjectinfo *r, int32_t index) {
    auto *a = static_cast<animarrayinfo *>(r->object);
    bitmapset set{};
    uint32_t depth = 0;
    int32_t pen = -1;
    if (int err = GetAnimFrameBitmaps(r->state, a, index, 0, 0, &set, &depth, &pen)) return err;
    r->frame = set;
    r->framesowned = a->ondisk ? 1 : 0;
    r->depth = depth;
    r->transparentpen = set.chunky ? pen : -1;
    return 0;
}

int32_t FrameDelay(moveobjectinfo *r, int32_t index) {
    const uint32_t ms = GetAnimFrameDelay(static_cast<animarrayinfo *>(r->object), index);
    return ms > INT32_MAX ? INT32_MAX : int32_t(ms);
}

int InsertLayer(vmstateinfo *L, moveobjectinfo *r) {
    return DrawAnimFrameAsLayer(L, r->id, r->x, r->y, 0, nullptr, nullptr, nullptr);
}

const moveobjectlinks kLinks = {FindMoved, LoadFrame, FrameDelay, InsertLayer};

} // namespace

void InstallAnimMoves(int install) { SetMoveObjectLinks(KS_TYPE_ANIM, install ? &kLinks : nullptr); }
