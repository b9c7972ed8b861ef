// The style keys of text, shape, line and vector path layers. Plain keys are rows of data (key,
// types, kind, field, update class), so a key is read and reported from the same row; the keys with
// rules of their own (style bits, corners, end points, vertices, dashes, the engine name, the path,
// the text frame and the print cursor) have their own readers. Everything is read into the work
// block of the application under way; a failing key leaves the layer as it was.
#include "display/layers/layertypeslib.h"
#include "core/args.h"
#include "core/errors/errors.h"
#include "core/plugins/pluginabi.h"
#include "core/plugins/pluginmgr.h"
#include "display/bgpic/bgpicfill.h"
#include "display/layers/layerstyle.h"
#include "display/layers/layertypedata.h"
#include "gfx/geometry.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Layer types as bits of the key rows.
enum : uint32_t {
    // Single bits let one key row name several layer types and let a type be tested against a
    // group. The group also picks the record: T_SHAPES types use shapelayerdata, T_PATH
    // pathlayerdata and T_TEXT textlayerdata.
    T_BOX = 0x1,
    T_CIRCLE = 0x2,
    T_ELLIPSE = 0x4,
    T_LINE = 0x8,
    T_POLYGON = 0x10,
    T_ARC = 0x20,
    T_PATH = 0x40,
    T_TEXTOUT = 0x80,
    T_PRINT = 0x100,
    T_SHAPES = T_BOX | T_CIRCLE | T_ELLIPSE | T_LINE | T_POLYGON | T_ARC,
    T_TEXT = T_TEXTOUT | T_PRINT,
};

// A type without keys here gives 0, which matches no group, so ReadTypeKeys() and WriteTypeKeys()
// then do nothing.
uint32_t TypeBit(int32_t type) {
    switch (type) {
    case KS_TYPE_BOX: return T_BOX;
    case KS_TYPE_CIRCLE: return T_CIRCLE;
    case KS_TYPE_ELLIPSE: return T_ELLIPSE;
    case KS_TYPE_LINE: return T_LINE;
    case KS_TYPE_POLYGON: return T_POLYGON;
    case KS_TYPE_ARC: return T_ARC;
    case KS_TYPE_VECTORPATH: return T_PATH;
    case KS_TYPE_TEXTOUT: return T_TEXTOUT;
    case KS_TYPE_PRINT: return T_PRINT;
    default: return 0;
    }
}

// The FILLGRADIENT value of layerfillinfo::fillstyle; ReadFill() parses the gradient's own keys
// only for this style.
constexpr int32_t kFillGradient = 2;

// One application: the table, the type, the records of the work block and what it decided.
struct typework {
    vmstateinfo *L;
    int t;
    // Exactly one T_ bit, or 0 for a type that has no keys here.
    uint32_t bit;
    // Position, size and line end points are kept in the block itself, not in the type's record.
    layerstateinfo *block;
    void *record;        // shapelayerdata, pathlayerdata or textlayerdata
    // Points into record; stays NULL for text, which makes FieldBase() skip the fill and gradient
    // rows.
    layerfillinfo *fill; // shapes and paths
    // LSTYLE_ bits gathered while reading; they reach the caller only when no key failed.
    uint32_t update;
    // Meaningful only when update holds LSTYLE_RECOLOUR.
    uint32_t colour;
};

// Tells whether the key is given at all, whatever its value. The looked-up value is popped again,
// so the stack is left as it was.
bool Present(const typework &w, const char *key) {
    vm_PushString(w.L, key);
    vm_GetTable(w.L, w.t);
    const bool present = vm_GetType(w.L, -1) != VMT_NIL;
    vm_SetTop(w.L, -2);
    return present;
}

// *out is written only when the key was found, so callers can pass a field of the record directly
// and keep its old value otherwise.
bool ReadInt(const typework &w, const char *key, int32_t *out) {
    int found = 0, v = 0;
    GetFieldInt(w.L, w.t, key, &v, &found);
    if (found) *out = v;
    return found;
}

bool ReadNumber(const typework &w, const char *key, double *out) {
    int found = 0;
    GetFieldNumber(w.L, w.t, key, out, &found);
    return found;
}

// Colours are read as numbers because a signed 32-bit read cannot hold the upper half of the
// range: 4294967295 goes through int64_t and arrives as 0xFFFFFFFF. An infinity or NaN becomes 0.
bool ReadColour(const typework &w, const char *key, uint32_t *out) {
    double v = 0;
    if (!ReadNumber(w, key, &v)) return false;
    *out = std::isfinite(v) ? uint32_t(int64_t(v)) : 0u;
    return true;
}

// ---- Plain keys ----

enum fieldkind : uint8_t { F_INT, F_COLOUR, F_NUMBER };
// Says which structure a row's offset counts from; FieldBase() turns it into an address.
enum recordkind : uint8_t { R_RECORD, R_FILL, R_GRADIENT };

// One row serves both directions: ReadPlainKeys() writes the field from the table and
// ReportPlainKeys() writes the table from the field. The kind must match the real type of the
// field, since the value is copied bytewise with the size of that kind.
struct plainkeyinfo {
    const char *key;
    uint32_t types;
    fieldkind kind;
    recordkind record;
    size_t offset;
    uint32_t update; // 0: the row decides nothing itself (a check follows)
    bool report;     // GetLayerStyle reports it
};

// Each macro fills two columns of a row, the record kind and the offset, so that an offset cannot
// be paired with the wrong structure.
#define SHAPE(f) R_RECORD, offsetof(shapelayerdata, f)
#define PATH(f)  R_RECORD, offsetof(pathlayerdata, f)
#define TEXT(f)  R_RECORD, offsetof(textlayerdata, f)
#define FILL(f)  R_FILL, offsetof(layerfillinfo, f)
#define GRAD(f)  R_GRADIENT, offsetof(ksgradientinfo, f)

// Rows are read in order. "rightmargin" and "wordwrap" share one field, so when both are given
// "wordwrap" wins because its row comes later. "leftmargin" is marked as not reported because
// WriteTypeKeys() writes it itself, for both text types.
const plainkeyinfo kPlainKeys[] = {
    // The fill style of shapes and paths.
    {"fillstyle", T_SHAPES | T_PATH, F_INT, FILL(fillstyle), LSTYLE_REBUILD, true},
    {"gradientstyle", T_SHAPES | T_PATH, F_INT, GRAD(style), LSTYLE_REBUILD, true},
    {"gradientangle", T_SHAPES | T_PATH, F_NUMBER, GRAD(angle), LSTYLE_REBUILD, true},
    {"gradientstartcolor", T_SHAPES | T_PATH, F_COLOUR, GRAD(startcolor), LSTYLE_REBUILD, true},
    {"gradientendcolor", T_SHAPES | T_PATH, F_COLOUR, GRAD(endcolor), LSTYLE_REBUILD, true},
    {"texturex", T_SHAPES | T_PATH, F_INT, FILL(texturex), LSTYLE_REBUILD, true},
    {"texturey", T_SHAPES | T_PATH, F_INT, FILL(texturey), LSTYLE_REBUILD, true},
    // Shapes.
    {"sizex", T_BOX, F_INT, SHAPE(sizex), LSTYLE_REBUILD, true},
    {"sizey", T_BOX, F_INT, SHAPE(sizey), LSTYLE_REBUILD, true},
    {"radiusa", T_ELLIPSE | T_ARC, F_INT, SHAPE(radiusa), LSTYLE_REBUILD, true},
    {"radiusb", T_ELLIPSE | T_ARC, F_INT, SHAPE(radiusb), LSTYLE_REBUILD, true},
    {"startangle", T_ARC, F_INT, SHAPE(startangle), LSTYLE_REBUILD, true},
    {"endangle", T_ARC, F_INT, SHAPE(endangle), LSTYLE_REBUILD, true},
    {"clockwise", T_ARC, F_INT, SHAPE(clockwise), LSTYLE_REBUILD, true},
    {"thickness", T_LINE, F_INT, SHAPE(thickness), LSTYLE_REBUILD, true},
    {"arrowhead", T_LINE, F_INT, SHAPE(arrowhead), LSTYLE_REBUILD, true},
    // Paths.
    {"linejoin", T_PATH, F_INT, PATH(linejoin), LSTYLE_REBUILD, true},
    {"linecap", T_PATH, F_INT, PATH(linecap), LSTYLE_REBUILD, true},
    {"fillrule", T_PATH, F_INT, PATH(fillrule), LSTYLE_REBUILD, true},
    {"dashoffset", T_PATH, F_NUMBER, PATH(dashoffset), LSTYLE_REBUILD, true},
    {"miterlimit", T_PATH, F_NUMBER, PATH(miterlimit), LSTYLE_REBUILD, true},
    // Text.
    {"fontsize", T_TEXT, F_INT, TEXT(fontsize), LSTYLE_REBUILD, true},
    {"fontengine", T_TEXT, F_INT, TEXT(fontengine), LSTYLE_REBUILD, false},
    {"encoding", T_TEXT, F_INT, TEXT(encoding), LSTYLE_REBUILD, true},
    {"leftmargin", T_PRINT, F_INT, TEXT(leftmargin), LSTYLE_REBUILD, false},
    {"rightmargin", T_TEXT, F_INT, TEXT(rightmargin), LSTYLE_REBUILD, true},
    {"wordwrap", T_TEXT, F_INT, TEXT(rightmargin), LSTYLE_REBUILD, true},
    {"align", T_TEXTOUT, F_INT, TEXT(align), LSTYLE_REBUILD, true},
    {"linespacing", T_TEXTOUT, F_INT, TEXT(linespacing), LSTYLE_REBUILD, true},
    {"listmode", T_TEXTOUT, F_INT, TEXT(listmode), LSTYLE_REBUILD, true},
    {"bulletcolor", T_TEXTOUT, F_COLOUR, TEXT(bulletcolor), LSTYLE_REBUILD, false},
    {"bulletpen", T_TEXTOUT, F_INT, TEXT(bulletpen), LSTYLE_REBUILD, false},
};

#undef SHAPE
#undef PATH
#undef TEXT
#undef FILL
#undef GRAD

// NULL means that the layer has no such structure, and both callers then skip the row.
uint8_t *FieldBase(void *record, layerfillinfo *fill, recordkind kind) {
    switch (kind) {
    case R_RECORD: return static_cast<uint8_t *>(record);
    case R_FILL: return reinterpret_cast<uint8_t *>(fill);
    case R_GRADIENT: return fill ? reinterpret_cast<uint8_t *>(&fill->gradient) : nullptr;
    }
    return nullptr;
}

// A row applies when it names the layer's type and falls within the group the caller asked for.
// For a circle, "radiusa" is skipped: 0x2 & (0x4 | 0x20) is 0.
void ReadPlainKeys(typework &w, uint32_t types) {
    for (const plainkeyinfo &k : kPlainKeys) {
        if (!(k.types & w.bit & types)) continue;
        uint8_t *at = FieldBase(w.record, w.fill, k.record);
        if (!at) continue;
        at += k.offset;
        bool found = false;
        // Each kind is read into a local of its own type and copied only when found, so an absent
        // key leaves the field alone.
        if (k.kind == F_NUMBER) {
            double v = 0;
            if ((found = ReadNumber(w, k.key, &v))) std::memcpy(at, &v, sizeof v);
        } else if (k.kind == F_COLOUR) {
            uint32_t v = 0;
            if ((found = ReadColour(w, k.key, &v))) std::memcpy(at, &v, sizeof v);
        } else {
            int32_t v = 0;
            if ((found = ReadInt(w, k.key, &v))) std::memcpy(at, &v, sizeof v);
        }
        if (!found) continue;
        w.update |= k.update;
        // Either gradient colour drops the colour stops.
        if (k.record == R_GRADIENT && (k.offset == offsetof(ksgradientinfo, startcolor) ||
                                       k.offset == offsetof(ksgradientinfo, endcolor)))
            w.fill->gradient.numstops = 0;
    }
}

// Layers are only read here; the const_casts serve to share FieldBase() with the reading side.
void ReportPlainKeys(vmstateinfo *L, uint32_t bit, const void *record, const layerfillinfo *fill) {
    for (const plainkeyinfo &k : kPlainKeys) {
        if (!(k.types & bit) || !k.report) continue;
        const uint8_t *at =
            FieldBase(const_cast<void *>(record), const_cast<layerfillinfo *>(fill), k.record);
        if (!at) continue;
        at += k.offset;
        if (k.kind == F_NUMBER) {
            double v = 0;
            std::memcpy(&v, at, sizeof v);
            SetFieldNumber(L, k.key, v);
        } else if (k.kind == F_COLOUR) {
            uint32_t v = 0;
            std::memcpy(&v, at, sizeof v);
            SetFieldUInt(L, k.key, v);
        } else {
            int32_t v = 0;
            std::memcpy(&v, at, sizeof v);
            SetFieldInt(L, k.key, v);
        }
    }
}

// ---- Keys with rules of their own ----

// "formstyle"/"fontstyle" and their "...clear" keys: NORMAL alone resets the style; SHADOW and
// BORDER switch the layer's shadow and border (a redraw); other bits change the style (a rebuild).
void ReadStyleBits(typework &w, const char *key, const char *clearkey, uint32_t *style) {
    // These two bits are passed on as update flags and are not stored in *style by this function.
    constexpr uint32_t kLayerBits = LAYERSTYLE_SHADOW | LAYERSTYLE_BORDER;
    int32_t v = 0;
    if (ReadInt(w, key, &v)) {
        // Keeps the seven bits that LAYERSTYLE_ defines: 1 + 2 + 4 + ... + 64 is 0x7F.
        const auto bits = uint32_t(v) & 0x7Fu;
        if (bits & LAYERSTYLE_NORMAL) {
            *style = LAYERSTYLE_NORMAL, w.update |= LSTYLE_REBUILD;
        } else {
            // Bits are added to the present style. With style 1 (NORMAL) and a value of 34 (SHADOW
            // and BOLD), the shadow is switched on and the style becomes 2: NORMAL gives way to
            // BOLD.
            if (bits & LAYERSTYLE_SHADOW) w.update |= LSTYLE_SHADOWON;
            if (bits & LAYERSTYLE_BORDER) w.update |= LSTYLE_BORDERON;
            if (bits & ~kLayerBits)
                *style = (*style & ~LAYERSTYLE_NORMAL) | (bits & ~kLayerBits), w.update |= LSTYLE_REBUILD;
        }
    }
    // Clearing comes after setting, so a style bit named by both keys ends up cleared.
    if (ReadInt(w, clearkey, &v)) {
        const auto bits = uint32_t(v) & 0x7Fu;
        if (bits & LAYERSTYLE_SHADOW) w.update |= LSTYLE_SHADOWOFF;
        if (bits & LAYERSTYLE_BORDER) w.update |= LSTYLE_BORDEROFF;
        if (bits & ~kLayerBits) {
            *style &= ~(bits & ~kLayerBits);
            // A style is not left empty: clearing BOLD from a style of just BOLD gives 0, which
            // turns into NORMAL.
            if (!*style) *style = LAYERSTYLE_NORMAL;
            w.update |= LSTYLE_REBUILD;
        }
    }
}

// The fill keys that are not plain: the texture brush and the gradient's shape and stops.
int ReadFill(typework &w) {
    // Must run after ReadPlainKeys(), because the tests below need the fillstyle and gradient
    // style that this table may have set.
    layerfillinfo &f = *w.fill;
    ksidinfo id{};
    int found = 0;
    GetFieldObjectId(w.L, w.t, "texturebrush", &id, &found);
    if (found) f.texture = id, w.update |= LSTYLE_REBUILD;
    if (f.fillstyle == kFillGradient) {
        // The parser is called for a gradient fill in either case and does not report here whether
        // it met a key, so presence is checked separately. Without that, each application to a
        // gradient layer would ask for a rebuild.
        const bool given = Present(w, "gradientcenterx") || Present(w, "gradientcentery") ||
                           Present(w, "gradientbalance") || Present(w, "gradientborder") ||
                           Present(w, "gradientcolors");
        if (int error = ParseGradientColors(w.L, w.t, &f.gradient, "gradientcenterx", "gradientcentery",
                                            "gradientbalance", "gradientborder", "gradientcolors", nullptr))
            return error;
        if (given) w.update |= LSTYLE_REBUILD;
    }
    // The drawing library's check of a fill style.
    if (f.fillstyle < 0 || f.fillstyle > 3) f.fillstyle = 0;
    return 0;
}

// A list of numbers under the keys 0, 1 ... up to the first nil; anything else raises the table
// error with the key.
std::vector<double> ReadNumberList(const typework &w, const char *key, bool *given) {
    // Entries after a gap are not seen: a list with the keys 0, 1 and 3 yields two numbers. *given
    // separates an empty table, which is true with no numbers, from a missing key.
    std::vector<double> out;
    vm_PushString(w.L, key);
    vm_GetTable(w.L, w.t);
    *given = vm_GetType(w.L, -1) != VMT_NIL;
    if (*given) {
        if (vm_GetType(w.L, -1) != VMT_TABLE) {
            SetErrorString(key);
            vm_RaiseError(w.L, ERR_TABEXPECTED2);
        }
        // An absolute index is needed because the loop pushes values above the table.
        const int list = vm_GetTop(w.L);
        for (int i = 0;; i++) {
            vm_RawGetIndex(w.L, list, i);
            const int type = vm_GetType(w.L, -1);
            if (type == VMT_NIL) break;
            if (type != VMT_NUMBER) {
                SetErrorString(key);
                vm_RaiseError(w.L, ERR_NUMTABLEARG);
            }
            out.push_back(vm_ToNumber(w.L, -1));
            vm_SetTop(w.L, list);
        }
        // Drops the nil that ended the loop, so that the pop below removes the table itself.
        vm_SetTop(w.L, list);
    }
    vm_SetTop(w.L, -2);
    return out;
}

// Rounds toward zero (-2.7 gives -2) and limits the value before the cast, since converting a
// double outside the int32_t range is undefined. Infinities and NaN give 0.
int32_t Whole(double v) {
    if (!std::isfinite(v)) return 0;
    return int32_t(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// Common keys come first, then the fill, then the keys of the one type at hand. Values go straight
// into the work block, so an error may leave it half changed; the caller gets the error and no
// update bits.
int ReadShape(typework &w) {
    auto *s = static_cast<shapelayerdata *>(w.record);
    uint32_t colour = 0;
    // A shape's colour asks for a recolour instead of a rebuild, and the colour itself travels to
    // the caller in w.colour.
    if (ReadColour(w, "color", &colour)) s->color = colour, w.colour = colour, w.update |= LSTYLE_RECOLOUR;
    ReadStyleBits(w, "formstyle", "formstyleclear", &s->fill.formstyle);
    ReadPlainKeys(w, T_SHAPES);
    if (int error = ReadFill(w)) return error;
    layerstateinfo *b = w.block;
    if (w.bit == T_BOX) {
        // The block's source size follows the box size. It is touched only when the key is given,
        // so that other keys do not reset it.
        if (Present(w, "sizex")) b->sourcewidth = s->sizex;
        if (Present(w, "sizey")) b->sourceheight = s->sizey;
        // "roundlevel" sets all four corners before the single keys are read, so a corner given by
        // name overrides it: roundlevel 8 with cornerb 0 gives 8, 0, 8, 8.
        int32_t v = 0;
        if (ReadInt(w, "roundlevel", &v))
            std::fill(s->corners, s->corners + 4, v), w.update |= LSTYLE_REBUILD;
        const char *corners[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
        for (int i = 0; i < 4; i++)
            if (ReadInt(w, corners[i], &s->corners[i])) w.update |= LSTYLE_REBUILD;
    }
    if (w.bit == T_CIRCLE) {
        // A circle keeps its one radius in both radius fields; the "radiusa" and "radiusb" rows do
        // not cover circles.
        int32_t r = 0;
        if (ReadInt(w, "radius", &r)) s->radiusa = s->radiusb = r, w.update |= LSTYLE_REBUILD;
    }
    if (w.bit == T_LINE) {
        int32_t *ends[4] = {&b->x1, &b->y1, &b->x2, &b->y2};
        const char *keys[4] = {"x1", "y1", "x2", "y2"};
        bool any = false;
        // The |= operator does not short-circuit, so all four keys are read even after the first
        // one was found.
        for (int i = 0; i < 4; i++) any |= ReadInt(w, keys[i], ends[i]);
        if (any) {
            // The layer's position is the top left corner of the line's bounds, worked out from
            // given and kept end points alike: a line from (50, 10) to (20, 40) sits at (20, 10).
            b->x = std::min(b->x1, b->x2), b->y = std::min(b->y1, b->y2);
            w.update |= LSTYLE_REBUILD | LSTYLE_POSITIONSET;
        }
    }
    if (w.bit == T_POLYGON) {
        bool given = false;
        const std::vector<double> numbers = ReadNumberList(w, "vertices", &given);
        // Without the key the stored polygon stays, and "x" and "y" are not read here.
        if (given) {
            // At least three points, in pairs.
            if (numbers.size() < 6 || numbers.size() % 2) return ERR_WRONGUSAGE;
            std::vector<int32_t> points(numbers.size());
            // The extremes start reversed, so the first point sets all four; the size check above
            // ensures that there is one.
            int32_t minx = INT32_MAX, miny = INT32_MAX, maxx = INT32_MIN, maxy = INT32_MIN;
            for (size_t i = 0; i < numbers.size(); i += 2) {
                points[i] = Whole(numbers[i]), points[i + 1] = Whole(numbers[i + 1]);
                minx = std::min(minx, points[i]), maxx = std::max(maxx, points[i]);
                miny = std::min(miny, points[i + 1]), maxy = std::max(maxy, points[i + 1]);
            }
            // The list holds numbers, while the setter wants points, hence the halving.
            if (int error = SetShapeVertices(s, points.data(), int32_t(points.size() / 2))) return error;
            // "x" and "y" act as an offset added to the points' own origin: with a smallest x of
            // 10 and "x" 100, the layer lands at 110. A missing key counts as 0.
            int32_t dx = 0, dy = 0;
            ReadInt(w, "x", &dx);
            ReadInt(w, "y", &dy);
            b->x = minx + dx, b->y = miny + dy;
            // Both edge pixels count, hence the + 1: x values from 10 to 19 are 10 wide. The
            // difference is taken in 64 bits because two int32_t extremes can lie further apart
            // than int32_t holds, and the result is limited to INT32_MAX.
            b->sourcewidth = int32_t(std::min<int64_t>(int64_t(maxx) - minx + 1, INT32_MAX));
            b->sourceheight = int32_t(std::min<int64_t>(int64_t(maxy) - miny + 1, INT32_MAX));
            w.update |= LSTYLE_REBUILD | LSTYLE_POSITIONSET;
        }
    }
    return 0;
}

// The listed name of a plugin less its last four characters (its file suffix); a name of four
// characters or fewer is taken whole.
std::string EngineName(const char *listed) {
    const size_t n = std::strlen(listed);
    return std::string(listed, n > 4 ? n - 4 : n);
}

int ReadPath(typework &w) {
    // The path's items are taken first, then the colour and fill, the engine and last the dashes,
    // which may override the plain "dashoffset" key.
    auto *p = static_cast<pathlayerdata *>(w.record);
    ksidinfo id{};
    int found = 0;
    GetFieldObjectId(w.L, w.t, "id", &id, &found);
    if (found) {
        const uint8_t *items = nullptr;
        size_t bytes = 0;
        // The items pointer comes from elsewhere, so SetPathItems() makes the layer's own copy.
        // The path id is recorded only after both calls succeeded and so matches the items held.
        if (int error = GetLayerPathItems(&id, &items, &bytes)) return error;
        if (int error = SetPathItems(p, items, bytes)) return error;
        p->path = id, w.update |= LSTYLE_REBUILD;
    }
    uint32_t colour = 0;
    // Unlike shapes and text, a path's new colour asks for a full rebuild; RecolourTypeData() has
    // no case for paths.
    if (ReadColour(w, "color", &colour)) p->color = colour, w.update |= LSTYLE_REBUILD;
    ReadStyleBits(w, "formstyle", "formstyleclear", &p->fill.formstyle);
    ReadPlainKeys(w, T_PATH);
    if (int error = ReadFill(w)) return error;
    char name[KS_MAXENGINENAME] = {};
    found = 0;
    GetFieldStringBuf(w.L, w.t, "vectorengine", name, sizeof name, &found);
    if (found) {
        // The built-in engine is stored as an empty name, which WriteTypeKeys() reports as
        // "default" again.
        if (strcasecmp(name, "default") == 0) {
            p->vectorengine[0] = 0;
        } else {
            // Only plugins with the vector capability count. The comparison ignores case, and the
            // name is stored as the plugin list spells it, not as the script wrote it.
            bool known = false;
            for (pluginnodeinfo *n = GetPluginNodes(); n && !known; n = n->next)
                if ((n->capabilities & PLUGINCAPS_VECTOR) &&
                    strcasecmp(EngineName(n->name).c_str(), name) == 0) {
                    std::snprintf(p->vectorengine, sizeof p->vectorengine, "%s", EngineName(n->name).c_str());
                    known = true;
                }
            if (!known) {
                // The error text names the engine that was asked for.
                SetErrorString(name);
                return ERR_FINDPLUGIN;
            }
        }
        w.update |= LSTYLE_REBUILD;
    }
    bool given = false;
    const std::vector<double> dashes = ReadNumberList(w, "dashes", &given);
    if (given) {
        if (int error = SetPathDashes(p, dashes.data(), int32_t(dashes.size()))) return error;
        // An empty table removes the dashes, and the offset goes with them, even one set by
        // "dashoffset" in the same table, because the plain keys were read earlier.
        if (dashes.empty()) p->dashoffset = 0;
        w.update |= LSTYLE_REBUILD;
    }
    return 0;
}

// Recognises the special position values of one axis: centre for both, left and right for x, top
// and bottom for y. The print cursor takes plain coordinates only.
bool IsCursorConstant(int32_t v, bool xaxis) {
    return v == kPosCenter || v == (xaxis ? kPosLeft : kPosTop) || v == (xaxis ? kPosRight : kPosBottom);
}

int ReadText(typework &w) {
    auto *x = static_cast<textlayerdata *>(w.record);
    char *text = nullptr;
    int found = 0;
    GetFieldStringCopy(w.L, w.t, "text", 0, nullptr, &text, nullptr, &found);
    if (found) {
        // A key that was found but gave no string is treated as out of memory. SetLayerText()
        // keeps its own copy, so the one read here is freed on success and on failure alike.
        const int error = text ? SetLayerText(x, text) : ERR_MEM;
        ksos_FreeMem(text);
        if (error) return error;
        w.update |= LSTYLE_REBUILD;
    }
    uint32_t colour = 0;
    if (ReadColour(w, "color", &colour)) x->color = colour, w.colour = colour, w.update |= LSTYLE_RECOLOUR;
    ReadStyleBits(w, "fontstyle", "fontstyleclear", &x->fontstyle);
    // The update bits are set aside and cleared so that any bit left after ReadPlainKeys() proves
    // that a plain key was given. They are merged back right after.
    const uint32_t before = w.update;
    w.update = 0;
    ReadPlainKeys(w, T_TEXT);
    const bool plain = w.update != 0;
    w.update |= before;
    found = 0;
    GetFieldStringBuf(w.L, w.t, "font", x->font, sizeof x->font, &found);
    // The font must be opened again when its name, size or engine was given. The last two were
    // already stored as plain keys, so here only their presence matters.
    const bool fontgiven = found || Present(w, "fontsize") || Present(w, "fontengine");
    if (fontgiven) {
        // "fontcache" has an effect only together with one of the font keys; alone it is ignored.
        ReadInt(w, "fontcache", &x->fontcache);
        w.update |= LSTYLE_REBUILD;
    }
    // The resulting values are checked, not the keys, so this must follow ReadPlainKeys().
    if (x->encoding < 0 || x->encoding > 1) return ERR_WRONGUSAGE;
    if (x->leftmargin < 0 || x->rightmargin < 0) return ERR_WRONGUSAGE;
    // A new font name or any plain key can move lines; a new text was already marked by
    // SetLayerText().
    if (found || plain) x->layoutstale = 1;
    // The tabs and list options go into the text layers' own state, which also reopens the font.
    if (const textlayerlinks *links = GetTextLayerLinks(); links && x->engine) {
        int changed = 0;
        if (int error = links->readkeys(w.L, w.t, x, fontgiven, &changed)) return error;
        if (changed) x->layoutstale = 1, w.update |= LSTYLE_REBUILD;
    }
    if (w.bit == T_PRINT) {
        // The cursor replaces the usual positioning of printed text, so giving it together with
        // any position, translation or anchor key is an error.
        const bool cx = Present(w, "cursorx"), cy = Present(w, "cursory");
        if (cx || cy) {
            for (const char *key : {"x", "y", "translatex", "translatey", "anchorx", "anchory"})
                if (Present(w, key)) return ERR_WRONGUSAGE;
            int32_t v = 0;
            if (ReadInt(w, "cursorx", &v)) {
                if (IsCursorConstant(v, true)) return ERR_NOCOORDCST;
                // An x outside the margins goes back to the left one: with margins 10 and 200,
                // both 5 and 250 become 10. A right margin of 0 sets no limit on that side.
                if (v < x->leftmargin || (x->rightmargin > 0 && v > x->rightmargin)) v = x->leftmargin;
                x->cursorx = v;
            }
            if (ReadInt(w, "cursory", &v)) {
                if (IsCursorConstant(v, false)) return ERR_NOCOORDCST;
                x->cursory = v;
            }
            w.update |= LSTYLE_REBUILD;
        }
    }
    if (w.bit == T_TEXTOUT) {
        int32_t mode = 0;
        if (ReadInt(w, "framemode", &mode)) {
            if (mode < 0 || mode > 1) return ERR_WRONGUSAGE;
            // Changing to single-frame mode adds one frame and changing back removes it, with 1 as
            // the minimum: 5 frames become 6, then 5 again. The old mode is needed for this, so it
            // is overwritten only afterwards.
            if (mode != x->framemode) x->framecount = std::max(1, x->framecount + (mode == 1 ? 1 : -1));
            x->framemode = mode, w.update |= LSTYLE_REBUILD;
            // The shown frame may have been the one that was just removed.
            x->frame = std::min(x->frame, x->framecount - 1);
        }
        int32_t frame = 0;
        // Read after "framemode", so the number is resolved against the new frame count.
        if (ReadInt(w, "frame", &frame)) {
            if (int error = ResolveLayerFrame(frame, x->framecount, &x->frame)) return error;
            w.update |= LSTYLE_REBUILD;
        }
    }
    return 0;
}

int ReadTypeKeys(vmstateinfo *L, const ksLayer *layer, layerstateinfo *work, int t, uint32_t *update,
                 uint32_t *colour) {
    (void)layer;
    // Reads into the work block's record and hands its decisions to *update and *colour only at
    // the end. GetShapeLayerData() and its siblings make the record with defaults if the block has
    // none, so a layer without type data gains it here.
    typework w{};
    w.L = L, w.t = t, w.block = work;
    // The type the table converts to when it names one, else the layer's.
    int32_t type = layer->type;
    int v = 0, found = 0;
    // With "type" given, the keys are read by the rules of the type named, not those of the type
    // the layer still has.
    GetFieldInt(L, t, "type", &v, &found);
    if (found) type = v;
    w.bit = TypeBit(type);
    int error = 0;
    if (w.bit & T_SHAPES) {
        shapelayerdata *s = GetShapeLayerData(work);
        if (!s) return 0; // a renderer's own data: its keys are its own
        w.record = s, w.fill = &s->fill;
        error = ReadShape(w);
    } else if (w.bit & T_PATH) {
        pathlayerdata *p = GetPathLayerData(work);
        if (!p) return 0;
        w.record = p, w.fill = &p->fill;
        error = ReadPath(w);
    } else if (w.bit & T_TEXT) {
        textlayerdata *x = GetTextLayerData(work);
        // No record means that the tail is of another kind or memory ran out; the type keys are
        // then passed over without an error.
        if (!x) return 0;
        w.record = x;
        error = ReadText(w);
    }
    // Nothing has been passed out yet, so a failed key reports no update bits.
    if (error) return error;
    *update |= w.update;
    // *colour keeps the caller's value unless a recolour was asked for.
    if (w.update & LSTYLE_RECOLOUR) *colour = w.colour;
    return 0;
}

// The two fill values that have no plain row; the other fill keys come from ReportPlainKeys().
void PushFill(vmstateinfo *L, const layerfillinfo &f) {
    SetFieldInt(L, "formstyle", int(f.formstyle));
    SetFieldObjectId(L, "texturebrush", &f.texture);
}

void WriteTypeKeys(vmstateinfo *L, const ksLayer *layer) {
    const uint32_t bit = TypeBit(layer->type);
    const layerstateinfo *b = layer->asset;
    // The Find functions make nothing, so reporting does not change a layer. If the record is
    // missing or of another kind, the following branches fail their type test too and no type key
    // is written.
    if (const shapelayerdata *s = (bit & T_SHAPES) ? FindShapeLayerData(b) : nullptr) {
        SetFieldUInt(L, "color", s->color);
        PushFill(L, s->fill);
        ReportPlainKeys(L, bit, s, &s->fill);
        if (bit == T_BOX) {
            const int32_t *c = s->corners;
            // Four equal corners are reported as one "roundlevel", otherwise each corner gets its
            // own key: 8, 8, 8, 8 gives roundlevel 8, while 8, 0, 8, 8 gives four keys.
            if (c[0] == c[1] && c[1] == c[2] && c[2] == c[3]) {
                SetFieldInt(L, "roundlevel", c[0]);
            } else {
                SetFieldInt(L, "cornera", c[0]);
                SetFieldInt(L, "cornerb", c[1]);
                SetFieldInt(L, "cornerc", c[2]);
                SetFieldInt(L, "cornerd", c[3]);
            }
        }
        // Both radius fields hold the same number for a circle, so either would do.
        if (bit == T_CIRCLE) SetFieldInt(L, "radius", s->radiusa);
        if (bit == T_LINE) {
            SetFieldInt(L, "x1", b->x1);
            SetFieldInt(L, "y1", b->y1);
            SetFieldInt(L, "x2", b->x2);
            SetFieldInt(L, "y2", b->y2);
        }
        if (bit == T_POLYGON) {
            vm_PushString(L, "vertices");
            vm_NewTable(L);
            // Two numbers per point under keys from 0, the form that ReadNumberList() reads back.
            // "numvertices" below counts points: a triangle has 6 entries and reports 3.
            for (int32_t i = 0; s->vertices && i < 2 * s->numvertices; i++) {
                vm_PushNumber(L, s->vertices[i]);
                vm_RawSetIndex(L, -2, i);
            }
            vm_SetTable(L, -3);
            SetFieldInt(L, "numvertices", s->numvertices);
        }
    } else if (const pathlayerdata *p = (bit & T_PATH) ? FindPathLayerData(b) : nullptr) {
        SetFieldObjectId(L, "id", &p->path);
        SetFieldUInt(L, "color", p->color);
        PushFill(L, p->fill);
        ReportPlainKeys(L, bit, p, &p->fill);
        // An empty stored name stands for the built-in engine, so a script gets back the word it
        // can set.
        SetFieldString(L, "vectorengine", p->vectorengine[0] ? p->vectorengine : "default");
        vm_PushString(L, "dashes");
        vm_NewTable(L);
        // Without dashes the loop does not run and the script gets an empty table, which clears
        // the dashes when applied again.
        for (int32_t i = 0; p->dashes && i < p->dashcount; i++) {
            vm_PushNumber(L, p->dashes[i]);
            vm_RawSetIndex(L, -2, i);
        }
        vm_SetTable(L, -3);
    } else if (const textlayerdata *x = (bit & T_TEXT) ? FindTextLayerData(b) : nullptr) {
        SetFieldUInt(L, "color", x->color);
        SetFieldInt(L, "fontstyle", int(x->fontstyle));
        // Written here for both text types, while the plain row for "leftmargin" reads it for
        // print layers alone.
        SetFieldInt(L, "leftmargin", x->leftmargin);
        ReportPlainKeys(L, bit, x, nullptr);
        SetFieldString(L, "text", x->text ? x->text : "");
        SetFieldString(L, "font", x->font);
        if (bit == T_TEXTOUT) {
            // Frames are stored from 0 and reported from 1, so the first frame shows as 1.
            SetFieldInt(L, "frame", x->frame + 1);
            SetFieldInt(L, "framemode", x->framemode);
        }
    }
}

// Changes only the stored colour, without marking the text layout stale. Comparing the tail with
// what the Find functions return checks its kind before the cast, so path records and unknown
// tails are left alone.
void RecolourTypeData(layerstateinfo *block, uint32_t colour) {
    if (!block->tail) return;
    if (block->tail == FindShapeLayerData(block)) static_cast<shapelayerdata *>(block->tail)->color = colour;
    if (block->tail == FindTextLayerData(block)) static_cast<textlayerdata *>(block->tail)->color = colour;
}

// One set of links serves all the types below; ReadTypeKeys() and WriteTypeKeys() tell them apart
// through TypeBit().
const layerstylelinks kTypeLinks = {ReadTypeKeys, WriteTypeKeys, RecolourTypeData};

// Holds the same types as TypeBit(). A type added to just one of the two would either never reach
// these functions or be ignored by them.
constexpr int32_t kTypes[] = {KS_TYPE_BOX, KS_TYPE_CIRCLE,     KS_TYPE_ELLIPSE, KS_TYPE_LINE, KS_TYPE_POLYGON,
                              KS_TYPE_ARC, KS_TYPE_VECTORPATH, KS_TYPE_TEXTOUT, KS_TYPE_PRINT};

} // namespace

// Registers the address of kTypeLinks, which lives as long as the program, so nothing has to be
// freed on removal.
void InstallLayerTypeStyles() {
    for (int32_t type : kTypes) SetLayerStyleLinks(type, &kTypeLinks);
}

// Goes through the same list as the installation, so no type keeps its links.
void RemoveLayerTypeStyles() {
    for (int32_t type : kTypes) SetLayerStyleLinks(type, nullptr);
}
