// The "vectorgraphics" library: its commands in table order, its constants, init and cleanup.
#include "draw/vector/pathlib.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "core/objects.h"
#include "core/objecttypes.h"
#include "core/shutdown.h"
#include "draw/shapes/drawstyle.h"
#include "draw/shapes/shapepens.h"
#include "draw/vector/pathlayerrender.h"
#include "draw/vector/pathrecords.h"
#include "draw/vector/pathrender.h"
#include "gfx/drawmodes.h"
#include "platform/os/ksos.h"
#include "text/charset.h"
#include "text/fonts/fontrecords.h"
#include "text/fonts/fonts.h"
#include "text/textlib/textlib.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Null until SetPathToBrushLink is called, and PathToBrush fails with ERR_WRONGUSAGE until then.
// FreeVectorGraphicsLibrary does not reset it.
int (*g_pathToBrush)(vmstateinfo *L); // main thread: the brush side's maker of vector brushes

// ---- Helpers ----

int Find(vmstateinfo *L, int idx, patharrayinfo **out) {
    const ksidinfo id = CheckObjectId(L, idx);
    const int err = FindPath(&id, out);
    // The number is recorded only for a path that was not found, so that the error can name it;
    // other errors pass through as they are.
    if (err == ERR_FINDPATH) SetErrorNumber(id.number);
    return err;
}

// A coordinate of a script: finite, or the command fails with ERR_WRONGUSAGE.
bool Coordinate(vmstateinfo *L, int idx, double *out) {
    *out = ArgNumber(L, idx);
    // NaN and infinities are stopped here, before they can be stored in a path's items.
    return std::isfinite(*out);
}

pathvalueinfo Num(double v) {
    pathvalueinfo p{};
    p.tag = PATHVALUE_DOUBLE, p.d = v;
    return p;
}

pathvalueinfo Int(int32_t v) {
    pathvalueinfo p{};
    p.tag = PATHVALUE_INT, p.i = v;
    return p;
}

// Reads `count` finite coordinates from argument `first` on and appends the item (rel first when
// rel >= 0).
int AppendCoordinates(vmstateinfo *L, uint32_t kind, int rel, int first, int count) {
    patharrayinfo *path = nullptr;
    if (int err = Find(L, 1, &path)) return err;
    // Eight slots cover the largest use, a CurveTo with its rel flag and six coordinates, which
    // fills seven.
    pathvalueinfo v[8];
    int n = 0;
    if (rel >= 0) v[n++] = Int(rel);
    for (int i = 0; i < count; i++) {
        double d = 0;
        if (!Coordinate(L, first + i, &d)) return ERR_WRONGUSAGE;
        v[n++] = Num(d);
    }
    // The item is appended only after every coordinate has been read, so a bad argument leaves the
    // path as it was.
    return AppendPathItem(&path->header.id, kind, v, n);
}

int AppendMark(vmstateinfo *L, uint32_t kind) {
    patharrayinfo *path = nullptr;
    if (int err = Find(L, 1, &path)) return err;
    return AppendPathItem(&path->header.id, kind, nullptr, 0);
}

// Shared by arcs, circles and ellipses: all three are stored as one PATHITEM_ARC with centre, two
// radii, two angles in degrees and a direction. The path is looked up before the numbers are
// tested, so an unknown path is reported first.
int AppendArc(vmstateinfo *L, double xc, double yc, double ra, double rb, double start, double end,
              int32_t clockwise) {
    patharrayinfo *path = nullptr;
    if (int err = Find(L, 1, &path)) return err;
    for (double v : {xc, yc, ra, rb, start, end})
        if (!std::isfinite(v)) return ERR_WRONGUSAGE;
    pathvalueinfo v[7] = {Num(xc), Num(yc), Num(ra), Num(rb), Num(start), Num(end), Int(clockwise)};
    return AppendPathItem(&path->header.id, PATHITEM_ARC, v, 7);
}

// A path with that number and no handle is freed (StartPath and CopyPath onto a number).
void FreeNumberedPath(int32_t number) {
    // With a null handle the identifier matches by number. Finding no such path is the normal case
    // and is not an error.
    ksidinfo id{number, nullptr};
    patharrayinfo *old = nullptr;
    if (FindPath(&id, &old) == 0) FreePath(old);
}

// The result borrows the dash array of the current path style, so it must be used before that
// style's dashes are replaced. A count of 0 or less gives a null array with count 0, which means a
// solid line.
vectorstyleinfo CurrentEngineStyle() {
    const pathstyleinfo *s = GetCurrentPathStyle();
    vectorstyleinfo v{};
    v.join = s->join, v.cap = s->cap, v.fillrule = s->fillrule;
    v.dashoffset = s->dashoffset;
    v.dashes = s->dashcount > 0 ? s->dashes : nullptr;
    v.dashcount = v.dashes ? s->dashcount : 0;
    v.miterlimit = s->miterlimit;
    return v;
}

// The engine's bounds of the items (identity, origin 0).
void Extents(const uint8_t *items, bool fill, int32_t linewidth, double out[4]) {
    static const double kIdentity[4] = {1, 0, 0, 1};
    vectorstyleinfo style = CurrentEngineStyle();
    vectorextentsinfo e{};
    e.items = items, e.style = &style;
    e.fill = fill ? 1 : 0;
    // The width is raised to at least 1, so a zero or negative line width cannot turn into a huge
    // unsigned value.
    e.linewidth = static_cast<uint32_t>(std::max(linewidth, 1));
    e.matrix = kIdentity;
    const vectordriverinfo *engine = GetVectorEngine();
    // When the engine cannot be called, e keeps its zeros and the box comes out as 0, 0, 0, 0.
    if (IsVectorEngineCallable(engine)) engine->GetPathExtents(&e);
    out[0] = e.x1, out[1] = e.y1, out[2] = e.x2, out[3] = e.y2;
}

void Translate(patharrayinfo *path, double dx, double dy) {
    // A zero shift or a path without items never reaches the engine. Otherwise the engine changes
    // the path's own buffer in place, which leaves its address and length alone.
    if ((dx == 0 && dy == 0) || !path->items) return;
    vectortranslateinfo t{};
    t.items = path->items, t.dx = dx, t.dy = dy;
    const vectordriverinfo *engine = GetVectorEngine();
    if (IsVectorEngineCallable(engine)) engine->TranslatePath(&t);
}

// ---- Commands ----

int CmdMoveTo(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    // The 0 is the rel flag for absolute coordinates; the Rel commands pass 1 and otherwise take
    // the same route. The last two numbers say that two coordinates start at argument 2.
    return AppendCoordinates(L, PATHITEM_MOVETO, 0, 2, 2);
}

int CmdLineTo(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    return AppendCoordinates(L, PATHITEM_LINETO, 0, 2, 2);
}

int CmdCurveTo(vmstateinfo *L) {
    CheckArgs(L, 7, 7, 0, 0);
    return AppendCoordinates(L, PATHITEM_CURVETO, 0, 2, 6);
}

int CmdRelMoveTo(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    return AppendCoordinates(L, PATHITEM_MOVETO, 1, 2, 2);
}

int CmdRelLineTo(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    return AppendCoordinates(L, PATHITEM_LINETO, 1, 2, 2);
}

int CmdRelCurveTo(vmstateinfo *L) {
    CheckArgs(L, 7, 7, 0, 0);
    return AppendCoordinates(L, PATHITEM_CURVETO, 1, 2, 6);
}

int CmdDrawPath(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    const int32_t x = ArgInt(L, 2), y = ArgInt(L, 3);
    uint32_t colour = 0;
    int options = 0;
    const int top = vm_GetTop(L);
    // Argument 4 is either the colour or, if it is a table, the options. With a table there the
    // colour stays 0 and a fifth argument is not looked at.
    if (top >= 4 && vm_GetType(L, 4) == VMT_TABLE) {
        options = 4;
    } else {
        colour = OptArgUInt(L, 4, 0);
        if (top >= 5) options = 5;
    }
    patharrayinfo *path = nullptr;
    if (int err = Find(L, 1, &path)) return err;
    pathrenderinfo rq{};
    rq.color = colour;
    // The request borrows the path's items for the length of the call. The style is the current
    // one, not one stored in the path, so changing the join or dash after building a path still
    // affects how it is drawn.
    rq.items = path->items, rq.capacity = path->capacity;
    rq.engine = GetVectorEngine();
    rq.style = *GetCurrentPathStyle();
    return RenderPath(L, nullptr, nullptr, x, y, &rq, DrawModes().palettemode, nullptr, nullptr, 0, nullptr,
                      options);
}

int CmdStartPath(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const newobjectidinfo n = CheckNewObjectId(L, 1);
    // A path that already has this number is freed first, so starting a path on a used number
    // replaces it. An automatic identifier cannot clash and skips this step.
    if (!n.automatic) FreeNumberedPath(n.number);
    ksidinfo id{n.automatic ? 0 : n.number, nullptr};
    patharrayinfo *path = nullptr;
    if (int err = NewPath(&id, n.automatic, &path)) return err;
    // Only an automatic identifier is returned to the script; with a number of its own it gets no
    // result.
    if (!n.automatic) return 0;
    PushObjectId(L, &path->header.id);
    return 1;
}

int CmdStartSubPath(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return AppendMark(L, PATHITEM_NEWSUBPATH);
}

int CmdClosePath(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return AppendMark(L, PATHITEM_CLOSEPATH);
}

int CmdAddArcToPath(vmstateinfo *L) {
    CheckArgs(L, 7, 8, 0, 0);
    // Direction defaults to 1, clockwise, when argument 8 is left out.
    return AppendArc(L, ArgNumber(L, 2), ArgNumber(L, 3), ArgNumber(L, 4), ArgNumber(L, 5), ArgNumber(L, 6),
                     ArgNumber(L, 7), OptArgInt(L, 8, 1));
}

int CmdAddCircleToPath(vmstateinfo *L) {
    CheckArgs(L, 4, 4, 0, 0);
    const double r = ArgNumber(L, 4);
    // A circle is a full clockwise arc from 0 to 360 degrees with the same radius twice, so
    // PathItems reports it as an Arc.
    return AppendArc(L, ArgNumber(L, 2), ArgNumber(L, 3), r, r, 0, 360, 1);
}

int CmdAddEllipseToPath(vmstateinfo *L) {
    CheckArgs(L, 5, 5, 0, 0);
    return AppendArc(L, ArgNumber(L, 2), ArgNumber(L, 3), ArgNumber(L, 4), ArgNumber(L, 5), 0, 360, 1);
}

int CmdAddBoxToPath(vmstateinfo *L) {
    CheckArgs(L, 5, 6, 0, 0);
    patharrayinfo *path = nullptr;
    if (int err = Find(L, 1, &path)) return err;
    double box[4];
    for (int i = 0; i < 4; i++)
        if (!Coordinate(L, 2 + i, &box[i])) return ERR_WRONGUSAGE;
    int32_t corners[4] = {0, 0, 0, 0};
    if (vm_GetTop(L) >= 6) {
        if (vm_GetType(L, 6) != VMT_TABLE) return ERR_TABEXPECTED;
        int level = 0, found = 0;
        GetFieldInt(L, 6, "roundlevel", &level, &found);
        // The common level goes to all four corners first, and the single keys are read after it
        // so that they win: roundlevel 20 with cornerb 50 gives 20, 50, 20, 20.
        if (found) std::fill(corners, corners + 4, level);
        const char *keys[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
        for (int i = 0; i < 4; i++) GetFieldInt(L, 6, keys[i], &corners[i], nullptr);
    }
    // Clamping comes after both kinds of key have been read, so that every level stored in the
    // item has passed through it.
    ClampCornerLevels(corners);
    pathvalueinfo v[8] = {Num(box[0]),     Num(box[1]),     Num(box[2]),     Num(box[3]),
                          Int(corners[0]), Int(corners[1]), Int(corners[2]), Int(corners[3])};
    return AppendPathItem(&path->header.id, PATHITEM_BOX, v, 8);
}

int CmdSetLineJoin(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    GetCurrentPathStyle()->join = ArgInt(L, 1);
    return 0;
}

int CmdSetLineCap(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    GetCurrentPathStyle()->cap = ArgInt(L, 1);
    return 0;
}

int CmdSetDash(vmstateinfo *L) {
    CheckArgs(L, 2, -1, 0, 0);
    pathstyleinfo *style = GetCurrentPathStyle();
    // The old dashes go before the new values are read, so each failure below leaves dashing
    // switched off rather than restoring the earlier pattern.
    FreePathStyleDash(style);
    style->dashcount = 0;
    style->dashoffset = 0;
    // A negative first length is how a script turns dashing off. GetDash answers with -1 in that
    // state, which mirrors it.
    if (ArgNumber(L, 2) < 0) return 0;
    const int top = vm_GetTop(L);
    // Argument 1 is the offset and all the others are lengths, hence top - 1 entries: SetDash(0,
    // 10, 5) has a top of 3 and stores two lengths, argument 2 going to index 0.
    auto *dashes = static_cast<double *>(std::malloc(sizeof(double) * static_cast<size_t>(top - 1)));
    if (!dashes) return ERR_MEM;
    for (int i = 2; i <= top; i++) {
        dashes[i - 2] = ArgNumber(L, i);
        if (!std::isfinite(dashes[i - 2])) {
            std::free(dashes);
            return ERR_WRONGUSAGE;
        }
    }
    const double offset = ArgNumber(L, 1);
    // An offset that is not finite is replaced by 0, while a length that is not finite fails the
    // command.
    style->dashoffset = std::isfinite(offset) ? offset : 0;
    style->dashes = dashes;
    style->dashcount = top - 1;
    return 0;
}

int CmdSetFillRule(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    GetCurrentPathStyle()->fillrule = ArgInt(L, 1);
    return 0;
}

int CmdFreePath(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    patharrayinfo *path = nullptr;
    if (int err = Find(L, 1, &path)) return err;
    FreePath(path);
    return 0;
}

int CmdClearPath(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    patharrayinfo *path = nullptr;
    if (int err = Find(L, 1, &path)) return err;
    ClearPath(path);
    return 0;
}

int CmdIsPathEmpty(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    patharrayinfo *path = nullptr;
    if (int err = Find(L, 1, &path)) return err;
    // Empty means that the path has no item buffer; the items themselves are not examined.
    vm_PushNumber(L, path->items ? 0 : 1);
    return 1;
}

int CmdGetCurrentPoint(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    patharrayinfo *path = nullptr;
    if (int err = Find(L, 1, &path)) return err;
    double x = 0, y = 0;
    // Without items, or without a callable engine, the answer is (0, 0). Otherwise the engine
    // walks the items to find the point, since relative items and arcs make it depend on what came
    // before.
    if (path->items) {
        vectorstyleinfo style = CurrentEngineStyle();
        const vectordriverinfo *engine = GetVectorEngine();
        if (IsVectorEngineCallable(engine)) engine->GetCurrentPoint(path->items, &style, &x, &y);
    }
    vm_PushNumber(L, x);
    vm_PushNumber(L, y);
    return 2;
}

int CmdGetPathExtents(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    patharrayinfo *path = nullptr;
    if (int err = Find(L, 1, &path)) return err;
    double box[4] = {0, 0, 0, 0};
    if (path->items) {
        const drawstyleinfo *ds = GetDrawState();
        // The box follows the current fill style: with FILLNONE the stroke at the current line
        // width is measured, otherwise the filled area. The same path can therefore give different
        // extents after a style change.
        Extents(path->items, ds->fillstyle != FILLNONE, ds->linewidth, box);
    }
    // The results are two corners (left, top, right, bottom), not a position and a size.
    for (double v : box) vm_PushNumber(L, v);
    return 4;
}

int CmdCopyPath(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    patharrayinfo *source = nullptr;
    if (int err = Find(L, 1, &source)) return err;
    const newobjectidinfo n = CheckNewObjectId(L, 2);
    if (!n.automatic) {
        // Copying a numbered path onto its own number would free the source in the next step,
        // before its items are read, so it is refused.
        if (n.number == source->header.id.number && !source->header.id.handle) return ERR_WRONGUSAGE;
        FreeNumberedPath(n.number);
    }
    uint8_t *items = nullptr;
    if (source->items) {
        // The whole capacity is copied, not just the used part, so the copy has the same spare
        // room as the source.
        items = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(source->capacity)));
        if (!items) return ERR_MEM;
        std::memcpy(items, source->items, static_cast<size_t>(source->capacity));
    }
    // Items and style are both duplicated before NewPath runs, so a failure up to there leaves no
    // half-made path in the list. Each later exit has to free what has been copied so far.
    pathstyleinfo *style = ClonePathStyle(source->style);
    if (!style) {
        std::free(items);
        return ERR_MEM;
    }
    // A new path made the usual way, then given the copies.
    ksidinfo id{n.automatic ? 0 : n.number, nullptr};
    patharrayinfo *made = nullptr;
    if (NewPath(&id, n.automatic, &made)) {
        std::free(items);
        FreePathStyle(style);
        return ERR_MEM;
    }
    // NewPath gave the path a style of its own, which is released before the clone takes its
    // place. From here on the path owns both copies.
    FreePathStyle(made->style);
    made->style = style;
    made->items = items;
    made->capacity = items ? source->capacity : 0;
    // The cursor has to point into the new buffer, at the same distance as in the source: with 48
    // used bytes it stands 48 bytes after items.
    made->cursor = items ? items + PathUsedBytes(source) : nullptr;
    if (!n.automatic) return 0;
    PushObjectId(L, &made->header.id);
    return 1;
}

int CmdAppendPath(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    patharrayinfo *target = nullptr, *source = nullptr;
    if (int err = Find(L, 1, &target)) return err;
    if (int err = Find(L, 2, &source)) return err;
    // Growing the target may move its buffer, and the copy would then read from the buffer it is
    // writing to, so a path cannot be appended to itself.
    if (target == source) return ERR_WRONGUSAGE;
    const size_t used = PathUsedBytes(source);
    if (!source->items || used == 0) return 0;
    // Room is asked for the items plus a 4-byte end marker: two 24-byte lines need 52. The copy
    // must come after this call, because target->cursor may change in it.
    if (int err = GrowPathBuffer(target, uint64_t{used} + 4)) return err;
    std::memcpy(target->cursor, source->items, used);
    target->cursor += used;
    // The marker is written at the cursor without moving past it, so the next append overwrites it
    // and the items stay in one unbroken run.
    WritePathU32(target->cursor, PATHITEM_END);
    return 0;
}

int CmdAddTextToPath(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    patharrayinfo *path = nullptr;
    if (int err = Find(L, 1, &path)) return err;
    size_t length = 0;
    const char *text = ArgString(L, 2, &length);
    int encoding = GetTextEncoding();
    if (vm_GetTop(L) >= 3) {
        if (vm_GetType(L, 3) != VMT_TABLE) return ERR_TABEXPECTED;
        GetFieldInt(L, 3, "encoding", &encoding, nullptr);
    }
    if (encoding != ENCODING_ISO8859_1 && encoding != ENCODING_UTF8) return ERR_WRONGUSAGE;
    fontinfo *font = GetCurrentFont();
    // Text needs outlines that the vector engine can read, so only FreeType fonts are accepted.
    if (!font || font->fontkind != FONTKIND_FREETYPE) return ERR_VFONTTYPE;
    uint64_t handle = 0;
    if (int err = GetVectorFontHandle(font, GetVectorEngine(), &handle)) return err;
    char *converted = nullptr;
    if (encoding == ENCODING_ISO8859_1) {
        // Items hold UTF-8, so Latin-1 text is converted first. Empty text is not converted, which
        // is why a null result counts as a memory error only when length is not 0.
        converted = length ? ConvertLatin1ToUtf8(text, length) : nullptr;
        if (length && !converted) return ERR_MEM;
    }
    pathvalueinfo v[3] = {};
    // The item stores the engine's font handle and the size, so text already in a path does not
    // follow a later change of the current font.
    v[0].tag = PATHVALUE_U64, v[0].u = handle;
    v[1] = Int(static_cast<int32_t>(font->size));
    v[2].tag = PATHVALUE_STRING, v[2].s = converted ? converted : (length ? text : "");
    const int err = AppendPathItem(&path->header.id, PATHITEM_TEXT, v, 3);
    // The converted text can go now because the item holds its own bytes; PathItemsIterator reads
    // them straight from the path's buffer.
    ksos_FreeMem(converted);
    return err;
}

int CmdTranslatePath(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    patharrayinfo *path = nullptr;
    if (int err = Find(L, 1, &path)) return err;
    double dx = 0, dy = 0;
    // Both shifts are checked before anything moves, so a bad second value does not leave the path
    // shifted on one axis.
    if (!Coordinate(L, 2, &dx) || !Coordinate(L, 3, &dy)) return ERR_WRONGUSAGE;
    Translate(path, dx, dy);
    return 0;
}

int CmdNormalizePath(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    patharrayinfo *path = nullptr;
    if (int err = Find(L, 1, &path)) return err;
    if (!path->items) return 0;
    double box[4] = {0, 0, 0, 0};
    // The filled shape is measured whatever the current fill style, so the line width has no
    // influence on the result.
    Extents(path->items, true, 1, box);
    // Moving by the negated top-left corner puts the box at the origin: extents 10, 20, 110, 70
    // become 0, 0, 100, 50.
    Translate(path, -box[0], -box[1]);
    return 0;
}

int CmdForcePathUse(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    SetPathUseForced(ArgInt(L, 1) != 0);
    return 0;
}

int CmdSetVectorEngine(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *name = ArgString(L, 1);
    const vectordriverinfo *engine = FindVectorEngine(name);
    // The result is set even when it is null, so an unknown name drops the engine chosen earlier
    // and returns to the state that InitVectorGraphicsLibrary sets, besides reporting the error.
    SetVectorEngine(engine);
    if (engine) return 0;
    SetErrorString(name);
    return ERR_FINDPLUGIN;
}

// The iterator's state: the path's identifier, the buffer and length it had when the iteration
// began, and the read offset. The path is looked up at every step, so a path that was freed,
// cleared or given a new buffer ends the iteration instead of being read through a stale pointer.
struct pathitemsstate {
    ksidinfo id;
    // Kept as an integer because it is only compared with the path's present buffer and never read
    // through.
    uintptr_t items;
    // Items appended during the iteration lie beyond this length and are not visited.
    size_t used;
    size_t offset;
};

void SetNumberField(vmstateinfo *L, const char *name, double v) { SetFieldNumber(L, name, v); }

int PathItemsIterator(vmstateinfo *L) {
    // The state lives in the closure's single upvalue, so each PathItems call iterates
    // independently of the others.
    auto *st = static_cast<pathitemsstate *>(vm_ToUserdata(L, VM_UPVALUEINDEX(1)));
    if (!st) return 0;
    patharrayinfo *path = nullptr;
    if (FindPath(&st->id, &path) != 0 || !path->items ||
        reinterpret_cast<uintptr_t>(path->items) != st->items)
        return 0;
    // The smaller of the two lengths is taken, so a path that got shorter in the same buffer is
    // not read past its present end.
    const size_t limit = std::min(st->used, PathUsedBytes(path));
    // Returning no values gives the script nil, which ends its for loop.
    if (st->offset >= limit) return 0;
    const uint8_t *at = path->items + st->offset;
    const size_t size = PathItemSize(at, path->items + limit);
    if (!size) return 0;
    const uint32_t kind = ReadPathU32(at);
    vm_NewTable(L);
    // Offsets count from the start of the item, whose first 4 bytes are the kind. MoveTo, LineTo
    // and CurveTo have the rel flag at 4 and coordinates from 8; the other kinds have no such flag
    // and start their data at 4.
    auto d = [&](int off) { return ReadPathDouble(at + off); };
    auto u = [&](int off) { return static_cast<double>(ReadPathU32(at + off)); };
    switch (kind) {
    case PATHITEM_MOVETO:
    case PATHITEM_LINETO:
        SetFieldString(L, "type", kind == PATHITEM_MOVETO ? "MoveTo" : "LineTo");
        SetNumberField(L, "rel", u(4));
        SetNumberField(L, "x", d(8));
        SetNumberField(L, "y", d(16));
        break;
    case PATHITEM_CURVETO: {
        SetFieldString(L, "type", "CurveTo");
        SetNumberField(L, "rel", u(4));
        const char *names[6] = {"x1", "y1", "x2", "y2", "x3", "y3"};
        for (int i = 0; i < 6; i++) SetNumberField(L, names[i], d(8 + 8 * i));
        break;
    }
    case PATHITEM_NEWSUBPATH: SetFieldString(L, "type", "NewSubPath"); break;
    case PATHITEM_CLOSEPATH: SetFieldString(L, "type", "ClosePath"); break;
    case PATHITEM_ARC: {
        SetFieldString(L, "type", "Arc");
        const char *names[6] = {"xc", "yc", "ra", "rb", "start", "end"};
        for (int i = 0; i < 6; i++) SetNumberField(L, names[i], d(4 + 8 * i));
        // Six doubles from offset 4 end at 52, where the direction is stored. The signed cast
        // gives back a negative number as the script passed it.
        SetNumberField(L, "clockwise", static_cast<int32_t>(ReadPathU32(at + 52)));
        break;
    }
    case PATHITEM_BOX: {
        SetFieldString(L, "type", "Box");
        const char *names[4] = {"x", "y", "width", "height"};
        for (int i = 0; i < 4; i++) SetNumberField(L, names[i], d(4 + 8 * i));
        vm_PushString(L, "round");
        vm_NewTable(L);
        for (int i = 0; i < 4; i++) {
            // Four doubles from offset 4 end at 36, so the corner levels are at 36, 40, 44 and 48.
            // The script finds them under the indices 0 to 3.
            vm_PushNumber(L, static_cast<int32_t>(ReadPathU32(at + 36 + 4 * i)));
            vm_RawSetIndex(L, -2, i);
        }
        vm_RawSet(L, -3);
        break;
    }
    case PATHITEM_TEXT:
        SetFieldString(L, "type", "Text");
        // The 8-byte font handle fills offsets 4 to 11, which puts the size at 12. The handle
        // itself is not passed on to the script.
        SetNumberField(L, "size", static_cast<int32_t>(ReadPathU32(at + 12)));
        SetFieldString(L, "text", reinterpret_cast<const char *>(at + kPathItemTextHeader));
        break;
    default: break; // a kind no command writes: a table without fields
    }
    // The offset moves on after the item has been read, also for a kind without fields, so the
    // iteration cannot stick on one item.
    st->offset += size;
    return 1;
}

int CmdPathItems(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    patharrayinfo *path = nullptr;
    if (int err = Find(L, 1, &path)) return err;
    auto *st = static_cast<pathitemsstate *>(vm_NewUserdata(L, sizeof(pathitemsstate)));
    st->id = path->header.id;
    // An empty path stores 0 here, and the iterator then ends at its first step, even if items are
    // added to the path in between.
    st->items = reinterpret_cast<uintptr_t>(path->items);
    st->used = PathUsedBytes(path);
    st->offset = 0;
    // The closure takes the userdata as its upvalue and so keeps the state alive for as long as
    // the script holds the iterator.
    vm_PushNativeClosure(L, PathItemsIterator, 1);
    return 1;
}

int CmdPathToBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    if (!g_pathToBrush) return ERR_WRONGUSAGE;
    return g_pathToBrush(L);
}

int CmdGetFillRule(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, GetCurrentPathStyle()->fillrule);
    return 1;
}

int CmdGetLineJoin(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, GetCurrentPathStyle()->join);
    return 1;
}

int CmdGetLineCap(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, GetCurrentPathStyle()->cap);
    return 1;
}

int CmdGetDash(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    const pathstyleinfo *style = GetCurrentPathStyle();
    // Without dashes a single -1 is returned; otherwise the results are the offset and a table of
    // lengths indexed from 0.
    if (style->dashcount <= 0 || !style->dashes) {
        vm_PushNumber(L, -1);
        return 1;
    }
    vm_PushNumber(L, style->dashoffset);
    vm_NewTable(L);
    for (int32_t i = 0; i < style->dashcount; i++) {
        vm_PushNumber(L, style->dashes[i]);
        vm_RawSetIndex(L, -2, i);
    }
    return 2;
}

int CmdSetMiterLimit(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    GetCurrentPathStyle()->miterlimit = ArgNumber(L, 1);
    return 0;
}

int CmdGetMiterLimit(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, GetCurrentPathStyle()->miterlimit);
    return 1;
}

// The null pair at the end marks where the table stops, so new commands go before it.
const commandinfo kCommands[] = {
    {"MoveTo", CmdMoveTo},
    {"LineTo", CmdLineTo},
    {"CurveTo", CmdCurveTo},
    {"RelMoveTo", CmdRelMoveTo},
    {"RelLineTo", CmdRelLineTo},
    {"RelCurveTo", CmdRelCurveTo},
    {"DrawPath", CmdDrawPath},
    {"StartPath", CmdStartPath},
    {"StartSubPath", CmdStartSubPath},
    {"ClosePath", CmdClosePath},
    {"AddArcToPath", CmdAddArcToPath},
    {"AddCircleToPath", CmdAddCircleToPath},
    {"AddEllipseToPath", CmdAddEllipseToPath},
    {"AddBoxToPath", CmdAddBoxToPath},
    {"SetLineJoin", CmdSetLineJoin},
    {"SetLineCap", CmdSetLineCap},
    {"SetDash", CmdSetDash},
    {"SetFillRule", CmdSetFillRule},
    {"FreePath", CmdFreePath},
    {"ClearPath", CmdClearPath},
    {"IsPathEmpty", CmdIsPathEmpty},
    {"GetCurrentPoint", CmdGetCurrentPoint},
    {"GetPathExtents", CmdGetPathExtents},
    {"CopyPath", CmdCopyPath},
    {"AppendPath", CmdAppendPath},
    {"AddTextToPath", CmdAddTextToPath},
    {"TranslatePath", CmdTranslatePath},
    {"NormalizePath", CmdNormalizePath},
    {"ForcePathUse", CmdForcePathUse},
    {"SetVectorEngine", CmdSetVectorEngine},
    {"PathItems", CmdPathItems},
    {"PathToBrush", CmdPathToBrush},
    {"GetFillRule", CmdGetFillRule},
    {"GetLineJoin", CmdGetLineJoin},
    {"GetLineCap", CmdGetLineCap},
    {"GetDash", CmdGetDash},
    {"SetMiterLimit", CmdSetMiterLimit},
    {"GetMiterLimit", CmdGetMiterLimit},
    {nullptr, nullptr},
};

const constantinfo kConstants[] = {
    {"JOINMITER", nullptr, JOINMITER},
    {"JOINROUND", nullptr, JOINROUND},
    {"JOINBEVEL", nullptr, JOINBEVEL},
    {"CAPBUTT", nullptr, CAPBUTT},
    {"CAPROUND", nullptr, CAPROUND},
    {"CAPSQUARE", nullptr, CAPSQUARE},
    {"FILLRULEWINDING", nullptr, FILLRULEWINDING},
    {"FILLRULEEVENODD", nullptr, FILLRULEEVENODD},
    {nullptr, nullptr, 0},
};

} // namespace

void SetPathToBrushLink(int (*convert)(vmstateinfo *L)) { g_pathToBrush = convert; }

int InitVectorGraphicsLibrary(vmstateinfo *L) {
    // Engine, forced use and path style are set to their defaults before any command can be
    // called.
    SetVectorEngine(nullptr);
    SetPathUseForced(false);
    ResetCurrentPathStyle();
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int err = RegisterCommandTable(kCommands, "vectorgraphics")) return err;
    vm_RegisterStaticConstants(L, kConstants);
    if (int err = RegisterObjectList(PathListHead())) return err;
    // The renderer goes in once the command and object tables have been accepted; an error above
    // returns without touching the layer engine.
    RegisterPathLayerRenderer(true);
    SetLibraryCleanup(CLEANUP_PATHS, FreeVectorGraphicsLibrary);
    return 0;
}

void FreeVectorGraphicsLibrary(vmstateinfo *) {
    // The renderer is removed first, so that the layer engine no longer calls into this library
    // while its data is being freed.
    RegisterPathLayerRenderer(false);
    FreeAllPaths();
    ResetCurrentPathStyle();
    // Text items in paths refer to these handles, so they are released after the paths.
    FreeVectorFontHandles();
    SetVectorEngine(nullptr);
    SetPathUseForced(false);
}
