// The steps that the brush library's commands share.
#include "image/brushframe.h"

#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>

// When the active-brush check refuses the id, FindBrush never runs and *out is left as the caller
// set it.
int FindBrushToChange(vmstateinfo *L, const ksidinfo &id, uint32_t flags, brusharrayinfo **out) {
    if (int error = CheckActiveBrush(&id)) return error;
    return FindBrush(L, &id, out, flags);
}

int ReadFiniteArg(vmstateinfo *L, int idx, double def, double *out) {
    *out = ArgIsNone(L, idx) && vm_GetTop(L) < idx ? def : ArgNumber(L, idx);
    // Infinities are refused along with NaN; *out has already been overwritten by then, so callers
    // must not use it after an error.
    return std::isfinite(*out) ? 0 : ERR_WRONGUSAGE;
}

int ReadLevelArg(vmstateinfo *L, int idx, int32_t *level) {
    const double v = GetNumberOrPercent(L, idx, 255.0, 1, nullptr);
    // NaN has to be caught here because clamp would let it through to the integer conversion;
    // infinities simply clamp. For example, "50%" gives 127.5 and is stored as 127.
    if (std::isnan(v)) return ERR_WRONGUSAGE;
    *level = int32_t(std::clamp(std::trunc(v), 0.0, 255.0));
    return 0;
}

int GetColorTarget(brusharrayinfo *b, bitmapinfo **bitmap, int32_t *width, int32_t *height) {
    if (!b->pens) {
        *bitmap = b->rgb, *width = b->width, *height = b->height;
        return 0;
    }
    if (!b->palette) return ERR_MEM;
    // The view wraps the palette's memory; a palette replaced since gets a new view.
    if (b->paletteview && b->paletteview->raster != b->palette) {
        DeleteRGBBitmap(b->paletteview);
        b->paletteview = nullptr;
    }
    if (!b->paletteview) b->paletteview = CreateRGBBitmap(256, 1, RGBBM_FOREIGN, b->palette);
    if (!b->paletteview) return ERR_MEM;
    // Limiting the depth to 8 keeps the width within the view's 256 entries: depth 4 gives 16
    // colours, depth 8 all 256.
    const uint32_t depth = std::clamp<uint32_t>(b->depth, 1, 8);
    *bitmap = b->paletteview, *width = int32_t(1u << depth), *height = 1;
    return 0;
}

int FreeForNewBrushId(vmstateinfo *L, const newobjectidinfo &id) {
    if (id.automatic) return 0;
    ksidinfo old{id.number, nullptr};
    return FreeBrushNode(L, &old, 0);
}

int NewBrushIdResult(vmstateinfo *L, const newobjectidinfo &id, const ksidinfo &made) {
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, made.handle);
    return 1;
}

void ReplaceBrushBitmaps(brusharrayinfo *b, const bitmapset &made, int32_t width, int32_t height) {
    // This test reads the old RGB bitmap, so it must come before the deletion below.
    if (GetBitmapProperty(b->rgb, BMPROP_VIDEO) && !GetBitmapProperty(made.rgb, BMPROP_VIDEO)) {
        b->hardware = 0, b->hardwareflags = 0;
        b->displayid = ksidinfo{};
        b->display = nullptr;
    }
    // The old planes go before the new ones are stored, so the new set must not share a bitmap
    // with the brush.
    DeleteBitmapSet(&b->rgb, &b->mask, &b->alpha, &b->pens, nullptr);
    b->rgb = made.rgb, b->mask = made.mask, b->alpha = made.alpha, b->pens = made.chunky;
    // The depth is not touched here; callers whose new planes change it set it afterwards.
    b->width = width, b->height = height, b->rowlength = width;
}
