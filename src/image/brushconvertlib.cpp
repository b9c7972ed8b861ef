// GetBrushLink and ConvertToBrush: their arguments read into one conversion request.
#include "image/brushconvertlib.h"

#include "core/args.h"
#include "display/bgpic/bgpic.h"
#include "display/display.h"
#include "display/layers/layerstyle.h"
#include "draw/objectbrush.h"
#include "vm/vm_errcodes.h"

namespace brushcommands {

namespace {

// The source at idx: a layer of the current BGPic by position or name (layers must be on), else an
// object identifier.
int ReadSource(vmstateinfo *L, int idx, objectbrushinfo *r) {
    if (r->type != KS_TYPE_LAYER) {
        r->source = CheckObjectId(L, idx);
        return 0;
    }
    const displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->layers) return ERR_NOLAYERS;
    r->source = ksidinfo{GetLayerIndexArg(L, idx, CurrentDrawTarget()), nullptr};
    return 0;
}

} // namespace

int GetBrushLink(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    objectbrushinfo r{};
    r.type = ArgInt(L, 2);
    if (r.type == KS_TYPE_VECTORPATH) {
        r.pathsindex = 3;
    } else if (int error = ReadSource(L, 3, &r)) {
        return error;
    }
    r.frame = OptArgInt(L, 4, 1);
    return ConvertObjectToBrush(L, r, id);
}

int ConvertToBrush(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    objectbrushinfo r{};
    r.type = ArgInt(L, 1);
    const newobjectidinfo id = CheckNewObjectId(L, 3);
    if (r.type == KS_TYPE_VECTORPATH) {
        // The path table stands in place of the frame; the source argument is not read.
        r.pathsindex = 4;
    } else {
        if (int error = ReadSource(L, 2, &r)) return error;
        r.frame = OptArgInt(L, 4, 1);
        r.selected = OptArgInt(L, 5, 0) != 0;
    }
    return ConvertObjectToBrush(L, r, id);
}

int PathToBrush(vmstateinfo *L) {
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    objectbrushinfo r{};
    r.type = KS_TYPE_VECTORPATH;
    r.pathsindex = 2;
    return ConvertObjectToBrush(L, r, id);
}

} // namespace brushcommands
