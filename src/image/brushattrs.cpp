// GetAttribute's rows of brushes, read from the brush records themselves. Free-pending and hardware
// brushes answer too: the query changes nothing.
#include "core/args.h"
#include "core/attrquery.h"
#include "gfx/picture/loader.h"
#include "image/brush.h"
#include "image/brushlib.h"
#include "vm/vm_errcodes.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;

int Push(vmstateinfo *L, double value) {
    vm_PushNumber(L, value);
    return 1;
}

int PushUnsigned(vmstateinfo *L, uint32_t value) {
    PushAttributeUnsigned(L, value);
    return 1;
}

// A software brush tells by its planes; a hardware brush by bit 0 (mask) or bit 1 (alpha) of its
// hardware flags.
int HasPlane(const brusharrayinfo *b, const bitmapinfo *plane, uint32_t hardwarebit) {
    return b->hardware ? (b->hardwareflags & hardwarebit) != 0 : plane != nullptr;
}

int BrushRows(vmstateinfo *L, int32_t, int32_t attribute) {
    const ksidinfo id = CheckObjectId(L, 2);
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &id, &b, FINDBRUSH_PENDING | FINDBRUSH_HARDWARE)) return error;
    const bool pens = b->pens != nullptr;
    switch (attribute) {
    case ATTRWIDTH: return Push(L, b->width);
    case ATTRHEIGHT: return Push(L, b->height);
    case ATTRTRANSPARENTCOLOR: return PushUnsigned(L, pens ? kNone : b->transparent);
    case ATTRTRANSPARENTPEN: return PushUnsigned(L, pens ? b->transparent : kNone);
    case ATTRTYPE: return Push(L, b->kind);
    case ATTRHASMASK: return Push(L, HasPlane(b, b->mask, 1));
    case ATTRHASALPHA: return Push(L, HasPlane(b, b->alpha, 2));
    case ATTRHARDWARE: return Push(L, b->hardware != 0);
    case ATTRDISPLAY: PushAttributeObject(L, b->display ? &b->displayid : nullptr); return 1;
    case ATTRLOADER: vm_PushString(L, GetLoaderName(b->loader)); return 1;
    case ATTRDEPTH: return Push(L, b->depth);
    case ATTRPALETTE: PushAttributePalette(L, pens ? b->palette : nullptr, int32_t(b->depth)); return 1;
    case ATTRCYCLE: PushAttributeCycleRanges(L, b->cycles, int32_t(b->cyclecount)); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

} // namespace

void RegisterBrushAttributeRows(bool on) {
    RegisterAttributeHandler(KS_TYPE_BRUSH, on ? BrushRows : nullptr);
}
