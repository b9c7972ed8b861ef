// The steps that the brush library's commands share: the look-up of a brush a command changes (the
// active-brush check first), level and number arguments, the colour target of a brush (its palette
// through the palette view, or its RGB bitmap), new ids, and storing rebuilt bitmaps.
#pragma once

#include "core/args.h"
#include "image/brush.h"
#include "vm/vm.h"

#include <cstdint>

// The look-up of commands that change a brush: locked brushes refused, layers get a private copy,
// vector and hardware brushes refused. With FINDBRUSH_NOPALETTE (the processing look-up) palette
// brushes are refused too.
constexpr uint32_t kFindToChange = FINDBRUSH_MODIFY | FINDBRUSH_NOVECTOR;
constexpr uint32_t kFindToProcess = FINDBRUSH_PROCESS;

// The active-brush check, then FindBrush with flags. 0 or an error code.
int FindBrushToChange(vmstateinfo *L, const ksidinfo &id, uint32_t flags, brusharrayinfo **out);

// A number argument that must be finite (ERR_WRONGUSAGE otherwise); absent gives def.
int ReadFiniteArg(vmstateinfo *L, int idx, double def, double *out);
// A level: a number or "n%" of 255, truncated and clamped to 0..255. ERR_WRONGUSAGE for NaN.
int ReadLevelArg(vmstateinfo *L, int idx, int32_t *level);

// The bitmap that colour effects change: a palette brush's palette seen as a 2^depth x 1 bitmap (the
// view is made once and follows the palette), else the RGB bitmap. 0 or ERR_MEM.
int GetColorTarget(brusharrayinfo *b, bitmapinfo **bitmap, int32_t *width, int32_t *height);

// A numbered id frees the brush of that number first; an automatic one has nothing to free.
int FreeForNewBrushId(vmstateinfo *L, const newobjectidinfo &id);
// Pushes the new brush's handle when its id is automatic; returns the command's result count.
int NewBrushIdResult(vmstateinfo *L, const newobjectidinfo &id, const ksidinfo &made);

// Replaces the brush's RGB, mask, alpha and pen bitmaps by the new set (its palette is kept) and
// stores the new size; a brush whose RGB bitmap was a video bitmap and is not any more becomes a
// software brush.
void ReplaceBrushBitmaps(brusharrayinfo *b, const bitmapset &made, int32_t width, int32_t height);

// The brush's planes as a bitmap set (palette included).
inline bitmapset BrushBitmaps(const brusharrayinfo *b) {
    return {b->rgb, b->mask, b->alpha, b->pens, b->palette};
}
