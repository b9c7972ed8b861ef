// An anim frame's pens and palette handed to ExtractPalette.
#include "media/anims/animpalette.h"

#include "draw/palettes/palettes.h"
#include "media/anims/anims.h"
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

} // namespace

void InstallAnimPaletteSource(bool on) { SetPaletteSource(KS_TYPE_ANIM, on ? AnimPalette : nullptr); }
