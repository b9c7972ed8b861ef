// GetAttribute's rows of palette objects: the loader that read the palette, its depth, its colours,
// its transparent pen and its cycling ranges. A palette has no other attributes; the query answers
// them with -1, as the object type's row kind says.
#include "draw/palettes/palettelib.h"

#include "core/args.h"
#include "core/attrquery.h"
#include "draw/palettes/palettes.h"
#include "gfx/picture/loader.h"
#include "vm/vm_errcodes.h"

namespace {

int PaletteRows(vmstateinfo *L, int32_t, int32_t attribute) {
    palettearrayinfo *p = nullptr;
    const ksidinfo id = CheckObjectId(L, 2);
    if (int error = FindPalette(&id, &p)) return error;
    switch (attribute) {
    case ATTRLOADER:
        vm_PushString(L, GetLoaderName(static_cast<const plugindescinfo *>(p->loader)));
        return 1;
    case ATTRDEPTH: vm_PushNumber(L, p->depth); return 1;
    case ATTRPALETTE: PushAttributePalette(L, p->colours, int32_t(p->depth)); return 1;
    case ATTRTRANSPARENTPEN: PushAttributeUnsigned(L, uint32_t(p->transparentpen)); return 1;
    case ATTRCYCLE: PushAttributeCycleRanges(L, p->cycles, int32_t(p->cyclecount)); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

} // namespace

void RegisterPaletteAttributeRows(bool on) {
    RegisterAttributeHandler(KS_TYPE_PALETTE, on ? PaletteRows : nullptr);
}
