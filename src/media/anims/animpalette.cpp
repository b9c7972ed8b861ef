// An anim frame's pens and palette handed to ExtractPalette.
#include "media/anims/animpalette.h"

#include "draw/palettes/paletteops.h"
#include "draw/palettes/palettes.h"
#include "media/anims/anims.h"
#include "media/anims/animtargets.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// Frame (from 1) of the anim: its palette when the frame is in pens. Disk anims hand out a frame of
// their own, so the palette is always copied before the frame goes.
int AnimPalette(vmstateinfo *L, const ksidinfo &id, int64_t frame, extractsourceinfo *out) {
    animarrayinfo *anim = nullptr;
    if (int err = FindAnim(L, id, &anim, 0)) return err;
    if (frame < 1 || frame > anim->framecount) return ERR_ANIMFRAME;
    bitmapset set{};
    uint32_t depth = 0;
    int32_t pen = -1;
    if (int err = GetAnimFrameBitmaps(L, anim, static_cast<int32_t>(frame - 1), 1, 1, &set, &depth, &pen))
        return err;
    int err = 0;
    if (!set.chunky || !set.palette || depth < 1 || depth > 8) {
        err = ERR_NEEDPALETTEIMAGE;
    } else if (auto *colours = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0))) {
        std::memcpy(colours, set.palette, 256 * sizeof(uint32_t));
        *out = extractsourceinfo{colours, depth, pen, nullptr, 0, colours};
    } else {
        err = ERR_MEM;
    }
    DeleteBitmapSet(&set);
    return err;
}

// Frame (from 1) of the anim for the pen and palette operations. The anim is looked up for a
// change, so that layers that show it keep what they show; a frame selected as drawing target, a
// disk anim (whose frames are decoded anew each time) and a frame outside the anim are refused.
int AnimFrameView(vmstateinfo *L, const ksidinfo &id, uint32_t frame, paletteframeview *out) {
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, id, &a, 0)) return err;
    if (IsAnimDrawTarget(a)) return ERR_MODIFYAANIM;
    if (int err = FindAnim(L, id, &a, FINDANIM_MODIFY)) return err;
    if (a->ondisk || a->vector) return ERR_WRONGUSAGE;
    if (frame < 1 || frame > uint32_t(a->framecount)) return ERR_ANIMFRAME;
    const int32_t index = int32_t(frame - 1);
    // A frame still raw from loading is made into bitmaps first.
    if (int err = GetAnimFrameBitmaps(L, a, index, 0, 1, nullptr, nullptr, nullptr)) return err;
    animframeinfo &f = a->frames[index];
    if (!f.pens || !f.palette) return ERR_NEEDPALETTEIMAGE;
    *out = paletteframeview{f.pens, f.palette, &f.depth, &f.transparent, a->width, a->height};
    return 0;
}

} // namespace

void InstallAnimPaletteSource(bool on) {
    SetPaletteSource(KS_TYPE_ANIM, on ? AnimPalette : nullptr);
    SetPaletteFrameSource(KS_TYPE_ANIM, on ? AnimFrameView : nullptr);
}
