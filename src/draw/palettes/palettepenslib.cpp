// The palette library's target and pen commands. Every command that reads or changes pens of an
// object goes through ApplyPaletteOperation, with the selected palette target unless an options
// table names another.
#include "draw/palettes/palettepenslib.h"

#include "core/args.h"
#include "display/display.h"
#include "display/layers/layerstyle.h"
#include "draw/palettes/paletteops.h"
#include "draw/palettes/palettes.h"
#include "gfx/drawmodes.h"
#include "vm/vm_errcodes.h"

namespace palettecommands {

namespace {

// An operation on the selected target, its options table at argument optionsindex.
paletteopinfo OnSelected(int32_t opcode, int optionsindex) {
    // The structure starts zeroed, but 0 is a valid pen, so "no transparent pen" has to be set
    // explicitly as -1.
    paletteopinfo op{};
    op.type = PaletteSettings().selectedtype;
    op.id = PaletteSettings().selectedid;
    op.optionsindex = optionsindex;
    op.op = opcode;
    op.transparentpen = -1;
    return op;
}

// An operation on the palette object named by argument 1.
paletteopinfo OnObject(vmstateinfo *L, int32_t opcode, int optionsindex) {
    // The object replaces the selected target, yet an options table can still redirect the
    // operation, because ReadOptions applies its type and id last. Since argument 1 is the object,
    // the other arguments sit one place later than in the commands for the selected target.
    paletteopinfo op = OnSelected(opcode, optionsindex);
    op.type = KS_TYPE_PALETTE;
    op.id = CheckObjectId(L, 1);
    return op;
}

// The result of a reading operation, pushed as the command's one result.
int PushAnswer(vmstateinfo *L, const paletteopinfo &op) {
    int64_t answer = 0;
    if (int error = ApplyPaletteOperation(L, &op, &answer)) return error;
    // Pens, colours and -1 all fit a double exactly.
    vm_PushNumber(L, double(answer));
    return 1;
}

} // namespace

int SetPalette(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    palettearrayinfo *p = nullptr;
    if (int error = FindPalette(&id, &p)) return error;
    paletteopinfo op = OnSelected(PALOP_SETPALETTE, 2);
    // The colours and cycle ranges are only borrowed from the palette object; the operation copies
    // them, so the object stays independent of the target. If the selected target is this same
    // object, the operation fails with ERR_WRONGUSAGE.
    op.palette = p->colours, op.depth = p->depth, op.transparentpen = p->transparentpen;
    op.cycles = p->cycles, op.cyclecount = p->cyclecount;
    return ApplyPaletteOperation(L, &op, nullptr);
}

int SetPaletteMode(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int mode = ArgInt(L, 1);
    if (mode != PALETTEMODE_PEN && mode != PALETTEMODE_REMAP) return ERR_WRONGUSAGE;
    // SetPalette does not consult this mode: whether it remaps pens depends on the remap field of
    // its options table, which is off by default.
    DrawModes().palettemode = mode;
    return 0;
}

int SetDepth(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    paletteopinfo op = OnSelected(PALOP_SETDEPTH, 2);
    // The range of 1 to 8 is checked by the operation, which answers ERR_DEPTHRANGE; 0 and 9 are
    // both refused there.
    op.depth = ArgUInt(L, 1);
    return ApplyPaletteOperation(L, &op, nullptr);
}

int SetCycleTable(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    if (vm_GetType(L, 1) != VMT_TABLE) return ERR_TABEXPECTED;
    paletteopinfo op = OnSelected(PALOP_SETCYCLETABLE, 2);
    // The parsed table is allocated memory that the target adopts rather than copies, so it must
    // not be freed here after success.
    if (int error = ParseCycleTable(L, 1, 256, &op.cycles, &op.cyclecount)) return error;
    const int error = ApplyPaletteOperation(L, &op, nullptr);
    if (error) ksos_FreeMem(op.cycles);
    return error;
}

int SetPen(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    paletteopinfo op = OnSelected(PALOP_SETPEN, 3);
    op.pen = ArgInt(L, 1);
    // Only the low 24 bits of the colour are kept by the operation.
    op.colour = ArgUInt(L, 2);
    return ApplyPaletteOperation(L, &op, nullptr);
}

int GetPen(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    paletteopinfo op = OnSelected(PALOP_GETPEN, 2);
    op.pen = ArgInt(L, 1);
    return PushAnswer(L, op);
}

int SelectPalette(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const int type = ArgInt(L, 1);
    ksidinfo id{};
    // A layer is selected by its position, not by an object id, so the argument is resolved
    // against the current display's BGPic. The position is looked up again at each operation, and
    // may by then belong to another layer if the order has changed.
    if (type == KS_TYPE_LAYER) {
        displayarrayinfo *d = CurrentDisplay();
        if (!d || !d->layers || !d->bgpic) return ERR_NOLAYERS;
        if (!ArgIsNone(L, 2)) id.number = GetLayerIndexArg(L, 2, d->bgpic);
    } else if (!ArgIsNone(L, 2)) {
        id = CheckObjectId(L, 2);
    }
    // The type is not checked here; an unsupported one shows up as ERR_WRONGUSAGE when the next
    // operation resolves its target.
    PaletteSettings().selectedtype = type;
    PaletteSettings().selectedid = id;
    return 0;
}

int ReadPen(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    paletteopinfo op = OnSelected(PALOP_READPEN, 3);
    op.x = ArgInt(L, 1), op.y = ArgInt(L, 2);
    // Negative positions are answered before the target is looked up, so they give -1 even if the
    // target does not exist. Positions past the right or bottom edge get their -1 from the
    // operation, after the look-up.
    if (op.x < 0 || op.y < 0) {
        vm_PushNumber(L, -1);
        return 1;
    }
    return PushAnswer(L, op);
}

int WritePen(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    paletteopinfo op = OnSelected(PALOP_WRITEPEN, 4);
    op.x = ArgInt(L, 1), op.y = ArgInt(L, 2), op.pen = ArgInt(L, 3);
    // Ignored without looking up the target or checking the pen.
    if (op.x < 0 || op.y < 0) return 0;
    return ApplyPaletteOperation(L, &op, nullptr);
}

int SetTransparentPen(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    paletteopinfo op = OnSelected(PALOP_SETTRANSPARENTPEN, 2);
    op.transparentpen = ArgInt(L, 1); // NOPEN arrives as -1
    return ApplyPaletteOperation(L, &op, nullptr);
}

int SetPalettePen(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    // The options table is argument 4 here, after the object, the pen and the colour.
    paletteopinfo op = OnObject(L, PALOP_SETPEN, 4);
    op.pen = ArgInt(L, 2);
    op.colour = ArgUInt(L, 3);
    return ApplyPaletteOperation(L, &op, nullptr);
}

int GetPalettePen(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    paletteopinfo op = OnObject(L, PALOP_GETPEN, 3);
    op.pen = ArgInt(L, 2);
    return PushAnswer(L, op);
}

int SetPaletteDepth(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    paletteopinfo op = OnObject(L, PALOP_SETDEPTH, 3);
    // Making a palette object shallower fails if its transparent pen or a cycle range would fall
    // outside: with transparent pen 20, depth 4 is refused and depth 5 accepted.
    op.depth = ArgUInt(L, 2);
    return ApplyPaletteOperation(L, &op, nullptr);
}

int SetPaletteTransparentPen(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    paletteopinfo op = OnObject(L, PALOP_SETTRANSPARENTPEN, 3);
    // -1 removes the transparent pen; any other value must be a pen within the object's depth.
    op.transparentpen = ArgInt(L, 2);
    return ApplyPaletteOperation(L, &op, nullptr);
}

int SetDitherMode(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int mode = ArgInt(L, 1);
    if (mode != DITHERMODE_NONE && mode != DITHERMODE_FLOYDSTEINBERG) return ERR_WRONGUSAGE;
    // The dither field of SetPalette's options table is separate from this mode and defaults to 1.
    DrawModes().dithermode = mode;
    return 0;
}

int SetTransparentThreshold(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int threshold = ArgInt(L, 1);
    // Both ends, 0 and 255, are accepted, and a refused value leaves the previous threshold in
    // place.
    if (threshold < 0 || threshold > 255) return ERR_WRONGUSAGE;
    DrawModes().transparentthreshold = threshold;
    return 0;
}

} // namespace palettecommands
