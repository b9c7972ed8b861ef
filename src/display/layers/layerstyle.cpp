// Layer style: one table of style keys from which SetLayerStyle reads and GetLayerStyle reports, the
// application of a table to a layer as one transaction on work copies, and the cheapest update that
// makes the display agree: nothing, a redraw, a recolour or pen swap, a move, a re-transform or a
// rebuild in place.
#include "display/layers/layerstyle.h"
#include "core/args.h"
#include "core/errors/errors.h"
#include "display/layers/layerfilters.h"
#include "gfx/asyncdraw.h"
#include "gfx/clipregion.h"
#include "gfx/drawmodes.h"
#include "gfx/geometry.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace {

// Style readers of renderer types, the anim frame counter, the counts and the refresh recorder.
// Main thread only.
std::map<int32_t, const layerstylelinks *> g_styleOps;
// While this is NULL, callers treat an anim as having one frame.
int32_t (*g_animFrameCount)(vmstateinfo *, const ksLayer *) = nullptr;
layerstylecounts g_counts{};
void (*g_refreshRecorder)(const ksrect &) = nullptr;
// The work block of the application under way: a key reader that raises an error leaves it here, and
// the next application or the engine's end frees it.
layerstateinfo *g_workBlock = nullptr;
// Type handed to FreeLayerState together with g_workBlock; set from the layer's type when the work
// block is made.
int32_t g_workType = 0;

// Rounds toward zero, so 2.9 gives 2 and -2.9 gives -2; NaN and infinities give 0. A finite value
// has to fit an int32_t.
int32_t Trunc(double v) { return std::isfinite(v) ? int32_t(std::trunc(v)) : 0; }

// Values around KS_USELAYERPOSITION encode an offset from where the layer stands:
// KS_USELAYERPOSITION + 5 means five pixels further on. Both ends of the range belong to it.
bool IsPosition(int32_t v) {
    return v >= KS_USELAYERPOSITION - KS_LAYERPOSITIONRANGE &&
           v <= KS_USELAYERPOSITION + KS_LAYERPOSITIONRANGE;
}

// Type groups of the key table.
enum : uint32_t {
    // Has to be tested with ==, not with &: TypeGroup gives 0 for text and shape types, and 0
    // masked with TG_ALL is still 0, which would skip the row for them.
    TG_ALL = 0xFFFFFFFFu,
    TG_BITMAP = 0x1, // BRUSH, BRUSHPART, BGPICPART
    TG_VIDEO = 0x2,
    TG_ANIM = 0x4,
    TG_TEXTOBJECT = 0x8,
};

// Text, shape and vector path types fall in no group and give 0. Rebuild relies on that: a type
// with a render function and group 0 is drawn anew by its renderer even without a transform.
uint32_t TypeGroup(int32_t type) {
    switch (type) {
    case KS_TYPE_BRUSH:
    case KS_TYPE_BRUSHPART:
    case KS_TYPE_BGPICPART: return TG_BITMAP;
    case KS_TYPE_VIDEO: return TG_VIDEO;
    case KS_TYPE_ANIM: return TG_ANIM;
    case KS_TYPE_TEXTOBJECT: return TG_TEXTOBJECT;
    default: return 0;
    }
}

// Types within this group convert into each other without losing the block's tail, see ReadType.
bool IsTextLayerType(int32_t t) { return t == KS_TYPE_TEXTOUT || t == KS_TYPE_PRINT; }
// Like the text types, these share their tail data on conversion, so a circle can become an
// ellipse without naming its radius again.
bool IsShapeLayerType(int32_t t) {
    return t == KS_TYPE_BOX || t == KS_TYPE_CIRCLE || t == KS_TYPE_ELLIPSE || t == KS_TYPE_LINE ||
           t == KS_TYPE_POLYGON || t == KS_TYPE_ARC;
}
bool IsVectorRendered(int32_t t) {
    return IsTextLayerType(t) || IsShapeLayerType(t) || t == KS_TYPE_VECTORPATH;
}

// One application of a table: the work copies and the decisions.
struct stylework {
    vmstateinfo *L;
    // Stack index of the style table. It must be absolute, because the readers push a key before
    // they index with it, which would shift a negative index.
    int t;
    // The live record. Readers put their results into rec, tf and block instead, so that a failing
    // key leaves the layer as it was; ReadClipAndZ is the exception.
    ksLayer *layer;
    ksLayer rec;           // the record's work copy
    drawtransforminfo tf;  // the transform's work copy
    layerstateinfo *block; // the as-set block's work copy
    // Starts as the layer's type and may be changed by ReadType or ReadBitmapKeys. The layer
    // itself takes it over in Rebuild.
    int32_t type;
    ksidinfo source;
    // LSTYLE_ bits gathered by the readers. ApplyLayerStyle adds its own and then carries out the
    // heaviest outcome, which covers the lighter ones.
    uint32_t update;
    // Meaningful only while LSTYLE_RECOLOUR is set in update.
    uint32_t colour;
    // framegiven keeps Rebuild from carrying the old frame's image over into the new block.
    bool sourcechanged, framegiven;
    bool xgiven, ygiven, xrelative, yrelative, ignoreanchor, clipchanged;
    // Both start at KS_USELAYERPOSITION, an offset of zero, so an axis without a key resolves to
    // the current position.
    int32_t x, y;
    // Set when a filter or tint key was read. Whether anything really changed is decided later by
    // SameFilters.
    bool filterscompare;
    // Both stay 0 unless "drawpen" was read; equal values mean that no pens need swapping.
    int32_t oldpen, newpen;
    bool transformkey; // "transform" given: the five geometry keys are not read
};

// ---- Field readers: nil gives false; a value of the wrong kind raises the table error ----

bool FieldPresent(vmstateinfo *L, int t, const char *key) {
    // The look-up replaces the pushed key by its value, so dropping one entry afterwards leaves
    // the stack as it was found.
    vm_PushString(L, key);
    vm_GetTable(L, t);
    const bool present = vm_GetType(L, -1) != VMT_NIL;
    vm_SetTop(L, -2);
    return present;
}

bool ReadNumber(stylework &w, const char *key, double *out) {
    int found = 0;
    GetFieldNumber(w.L, w.t, key, out, &found);
    return found;
}

// The value goes through a local, so *out keeps its content when the key is missing. Callers
// depend on this and pass fields of the work copies directly.
bool ReadInt(stylework &w, const char *key, int32_t *out) {
    int found = 0, v = 0;
    GetFieldInt(w.L, w.t, key, &v, &found);
    if (found) *out = v;
    return found;
}

// Read as a double because a colour with a high top byte, such as 0xFFFFFFFF, does not fit an
// int32_t. The step through int64_t makes negative input wrap in a defined way: -1 becomes
// 0xFFFFFFFF.
bool ReadColour(stylework &w, const char *key, uint32_t *out) {
    double v = 0;
    if (!ReadNumber(w, key, &v)) return false;
    *out = uint32_t(int64_t(v));
    return true;
}

// base is what a percentage refers to: 255 for levels, 0 where the caller wants to treat a
// percentage as a scale factor itself.
bool ReadPercent(stylework &w, const char *key, double base, double *out, int *ispercent) {
    int found = 0;
    GetFieldNumberOrPercent(w.L, w.t, key, base, 0, out, ispercent, &found);
    return found;
}

// ---- Readers of the key table: 0 or an error code ----

int ReadType(stylework &w) {
    // Checks that the table brings what the new type needs, then switches the work copy. It has to
    // run before the other readers, which choose their keys by w.type.
    int32_t type = 0;
    // Naming the type the layer already has is no conversion, which is also why a video layer may
    // repeat its own type although nothing can be turned into one.
    if (!ReadInt(w, "type", &type) || type == w.type) return 0;
    if (type == KS_TYPE_VIDEO) return ERR_WRONGUSAGE;
    const int32_t old = w.type;
    // The keys the new type cannot do without.
    auto need = [&](const char *key) { return FieldPresent(w.L, w.t, key); };
    bool ok = true;
    switch (type) {
    case KS_TYPE_BRUSH:
    case KS_TYPE_BRUSHPART:
    case KS_TYPE_BGPICPART:
    case KS_TYPE_ANIM:
    case KS_TYPE_TEXTOBJECT:
    case KS_TYPE_VECTORPATH: ok = need("id"); break;
    case KS_TYPE_TEXTOUT:
    // Text layers keep their text when converted into each other; from any other type there is
    // none to keep.
    case KS_TYPE_PRINT: ok = IsTextLayerType(old) || need("text"); break;
    case KS_TYPE_CIRCLE: ok = old == KS_TYPE_ARC || old == KS_TYPE_ELLIPSE || need("radius"); break;
    case KS_TYPE_ELLIPSE:
        ok = old == KS_TYPE_CIRCLE || old == KS_TYPE_ARC || (need("radiusa") && need("radiusb"));
        break;
    case KS_TYPE_ARC:
        // The radii can come from a circle, but the two angles have to be given, since no other
        // shape has them.
        ok = (old == KS_TYPE_CIRCLE || old == KS_TYPE_ARC || (need("radiusa") && need("radiusb"))) &&
             need("startangle") && need("endangle");
        break;
    case KS_TYPE_POLYGON: ok = need("vertices"); break;
    default: break;
    }
    // Returns before w.type changes, so the caller still frees the work block under the type its
    // tail belongs to.
    if (!ok) return ERR_MISSINGPARAMTR;
    w.type = type;
    // The per-type data starts empty (the position stays); text-to-text and shape-to-shape
    // conversions keep theirs.
    const bool keep =
        (IsTextLayerType(old) && IsTextLayerType(type)) || (IsShapeLayerType(old) && IsShapeLayerType(type));
    if (!keep && w.block->tail && w.block->tailops) {
        // The tail is freed by its own operations, and both pointers are cleared so that freeing
        // the block later does not touch it again.
        w.block->tailops->free(w.block->tail);
        w.block->tail = nullptr, w.block->tailops = nullptr;
    }
    return 0;
}

// The row runs when either the old or the new type fits, so the group is taken from w.type here
// and decides which keys apply after a conversion.
int ReadBitmapKeys(stylework &w) {
    const uint32_t group = TypeGroup(w.type);
    if (group & (TG_BITMAP | TG_ANIM | TG_TEXTOBJECT)) {
        ksidinfo id{};
        int found = 0;
        GetFieldObjectId(w.L, w.t, "id", &id, &found);
        if (found) {
            w.source = id, w.sourcechanged = true, w.update |= LSTYLE_REBUILD;
            // The part offset and the frame described the old source and mean nothing for the new
            // one.
            w.block->partx = w.block->party = 0, w.block->frame = 0;
            // The layer takes the new source's size (the part keys below may cut it); a source that
            // cannot be found fails as its look-up does.
            const layerrendererinfo *renderer = GetLayerRenderer(w.type);
            if (renderer && renderer->image) {
                // The look-up works from a layer record, so it gets a shallow copy with the new
                // type and source; the live layer stays untouched if the look-up fails.
                ksLayer probe = *w.layer;
                probe.type = w.type, probe.source = id;
                layerimageinfo image{};
                if (int error = renderer->image(w.L, &probe, w.block, 0, &image)) return error;
                w.block->sourcewidth = w.block->width = image.width;
                w.block->sourceheight = w.block->height = image.height;
            }
        }
    }
    if (group & (TG_BITMAP | TG_VIDEO)) {
        bool part = false;
        // The |= form evaluates each read. Joining them with || would skip "party" as soon as
        // "partx" was found.
        part |= ReadInt(w, "partx", &w.block->partx);
        part |= ReadInt(w, "party", &w.block->party);
        int32_t pw = 0, ph = 0;
        if (ReadInt(w, "partwidth", &pw)) part = true, w.block->sourcewidth = w.block->width = pw;
        if (ReadInt(w, "partheight", &ph)) part = true, w.block->sourceheight = w.block->height = ph;
        if (part) {
            // Tested only when a part key was given. The size must be at least 1 x 1 and the
            // offsets must not be negative.
            if (w.block->sourcewidth < 1 || w.block->sourceheight < 1 || w.block->partx < 0 ||
                w.block->party < 0)
                return ERR_BADDIMENSIONS;
            w.update |= LSTYLE_REBUILD;
            // A brush layer that is given a part becomes a brush part, even when the part covers
            // the whole brush.
            if (w.type == KS_TYPE_BRUSH) w.type = KS_TYPE_BRUSHPART;
        }
    }
    if (group & TG_ANIM) {
        int32_t frame = 0;
        if (ReadInt(w, "frame", &frame)) {
            const int32_t count = g_animFrameCount ? g_animFrameCount(w.L, w.layer) : 1;
            // Resolves against the work block's frame: with 5 frames and stored frame 2, the value
            // 0 gives 3, -1 gives 4 and 1 gives 0.
            if (int error = ResolveLayerFrame(frame, count, &w.block->frame)) return error;
            w.framegiven = true;
            w.update |= LSTYLE_REBUILD;
        }
    }
    return 0;
}

// Hands the table to the reader registered for the type. A type without one has no keys of its
// own, which is not an error.
int ReadRendererKeys(stylework &w) {
    auto it = g_styleOps.find(w.type);
    if (it == g_styleOps.end() || !it->second->read) return 0;
    uint32_t update = 0, colour = 0;
    if (int error = it->second->read(w.L, w.layer, w.block, w.t, &update, &colour)) return error;
    // The on and off bits are applied to the work record here and stripped from the update below,
    // because ApplyLayerStyle finds shadow and border changes by comparing records.
    // ReadShadowBorder runs later and therefore already sees a shadow that the type's keys
    // switched on.
    if (update & LSTYLE_SHADOWON) w.rec.shadow.enabled = 1;
    if (update & LSTYLE_SHADOWOFF) w.rec.shadow.enabled = 0;
    if (update & LSTYLE_BORDERON) w.rec.border.enabled = 1;
    if (update & LSTYLE_BORDEROFF) w.rec.border.enabled = 0;
    if (update & LSTYLE_RECOLOUR) w.colour = colour;
    w.update |= update & ~uint32_t(LSTYLE_SHADOWON | LSTYLE_SHADOWOFF | LSTYLE_BORDERON | LSTYLE_BORDEROFF);
    return 0;
}

// Reads four numbers at the indices 0 to 3, where SetFieldTable4 writes them. Without the key
// nothing changes and ReadGeometry does its work instead.
int ReadTransform(stylework &w) {
    vmstateinfo *L = w.L;
    vm_PushString(L, "transform");
    vm_GetTable(L, w.t);
    if (vm_GetType(L, -1) == VMT_NIL) {
        vm_SetTop(L, -2);
        return 0;
    }
    double m[4] = {};
    const int list = vm_GetTop(L);
    for (int i = 0; i < 4; i++) {
        vm_RawGetIndex(L, list, i);
        const int type = vm_GetType(L, -1);
        // Raising leaves this function for good, so the work block is not freed on this path. It
        // stays in g_workBlock until FreeLayerStyleScratch runs.
        if (type == VMT_NIL) vm_RaiseError(L, ERR_MISSINGPARAMTR);
        if (type != VMT_NUMBER) {
            SetErrorString("transform");
            vm_RaiseError(L, ERR_NUMTABLEARG);
        }
        m[i] = vm_ToNumber(L, -1);
        vm_SetTop(L, list);
    }
    vm_SetTop(L, list - 1);
    // A matrix that cannot be inverted would divide by zero when the image is transformed back.
    const double det = m[0] * m[3] - m[1] * m[2];
    // {2, 4, 1, 2} fails because its determinant is 4 - 4 = 0. Zero in either diagonal element is
    // refused as well, so the quarter turn {0, -1, 1, 0} fails although its determinant is 1.
    if (m[0] == 0 || m[3] == 0 || !std::isfinite(det) || std::fabs(det) < 1e-9) return ERR_WRONGUSAGE;
    drawtransforminfo &tf = w.tf;
    std::memcpy(tf.transform, m, sizeof m);
    tf.explicitmatrix = 1;
    // Scale, size and rotation go back to neutral, so they do not describe a second transform
    // beside the matrix.
    tf.scalex = tf.scaley = 1, tf.width = tf.height = 0, tf.rotate = 0, tf.rotatedandscaled = 0;
    w.transformkey = true;
    w.update |= LSTYLE_RETRANSFORM;
    return 0;
}

// Turns scale, size and rotation keys into the transform's work copy. Scale and rotation count as
// a change only when they differ from the stored value; "width" and "height" count whenever they
// are given.
int ReadGeometry(stylework &w) {
    if (w.transformkey) return 0;
    drawtransforminfo &tf = w.tf;
    bool geometry = false;
    double v = 0;
    // A new scale factor replaces a size in pixels, so the stored target width is cleared.
    if (ReadNumber(w, "scalex", &v) && v != tf.scalex) tf.scalex = v, tf.width = 0, geometry = true;
    if (ReadNumber(w, "scaley", &v) && v != tf.scaley) tf.scaley = v, tf.height = 0, geometry = true;
    const int32_t sw = w.layer->asset->sourcewidth, sh = w.layer->asset->sourceheight;
    double wv = 0, hv = 0;
    int wp = 0, hp = 0;
    // A percentage is used as the scale factor and a plain number as a size in pixels; wp and hp
    // tell the two apart.
    const bool wg = ReadPercent(w, "width", 0, &wv, &wp), hg = ReadPercent(w, "height", 0, &hv, &hp);
    if (wg && hg && !wp && !hp) {
        const bool wk = Trunc(wv) == kKeepAspectRatio, hk = Trunc(hv) == kKeepAspectRatio;
        if (wk && hk) return ERR_WRONGUSAGE;
        // Rounds to the nearest pixel: a 200 x 100 source with width 50 and the height kept in
        // ratio gives floor(25 + 0.5) = 25. Both axes asking for the ratio leave nothing to derive
        // it from, hence the error above.
        if (hk && sw > 0) hv = std::floor(wv * sh / sw + 0.5);
        if (wk && sh > 0) wv = std::floor(hv * sw / sh + 0.5);
    }
    // Fills scale and target size for one axis. For a source 200 wide, 50 pixels give target 50
    // and scale 0.25; a percentage clears the target and sets the scale alone.
    auto size = [&](double value, int percent, int32_t layersize, double *scale, int32_t *target) {
        if (percent) {
            *scale = value, *target = 0;
            return 0;
        }
        // The cast keeps the lambda's return type int, as in its other returns.
        if (Trunc(value) < 1) return int(ERR_BADDIMENSIONS);
        *target = Trunc(value);
        *scale = layersize > 0 ? double(*target) / layersize : 1.0;
        return 0;
    };
    if (wg) {
        if (int error = size(wv, wp, sw, &tf.scalex, &tf.width)) return error;
        geometry = true;
    }
    if (hg) {
        if (int error = size(hv, hp, sh, &tf.scaley, &tf.height)) return error;
        geometry = true;
    }
    if (ReadNumber(w, "rotate", &v)) {
        // Brings the angle into the range of one turn and keeps its sign: 450 becomes 90 and -450
        // becomes -90. As the comparison follows, 360 on an unrotated layer is no change.
        v = std::isfinite(v) ? std::fmod(v, 360.0) : 0;
        if (v != tf.rotate) tf.rotate = v, geometry = true;
    }
    if (tf.width < 0 || tf.height < 0 || tf.scalex == 0 || tf.scaley == 0) return ERR_BADDIMENSIONS;
    if (geometry) {
        // The matrix is to be built from scale and rotation again, so one set earlier through
        // "transform" no longer applies.
        tf.explicitmatrix = 0;
        w.update |= LSTYLE_RETRANSFORM;
    }
    tf.rotatedandscaled = (tf.scalex != 1 || tf.scaley != 1) && tf.rotate != 0;
    return 0;
}

int ReadPosition(stylework &w) {
    int32_t v = 0;
    // Comes first because it decides whether the anchor keys are looked at.
    if (ReadInt(w, "ignoreanchor", &v)) w.ignoreanchor = v != 0;
    double a = 0;
    if (!w.ignoreanchor) {
        if (ReadNumber(w, "anchorx", &a)) {
            // Written as a negated range test so that NaN, for which each comparison is false, is
            // refused too.
            if (!(a >= 0 && a <= 1)) return ERR_WRONGUSAGE;
            w.tf.anchorx = a, w.update |= LSTYLE_REPOSITION;
        }
        if (ReadNumber(w, "anchory", &a)) {
            if (!(a >= 0 && a <= 1)) return ERR_WRONGUSAGE;
            w.tf.anchory = a, w.update |= LSTYLE_REPOSITION;
        }
    }
    // Line end points and polygon vertices decide the position themselves.
    if (w.update & LSTYLE_POSITIONSET) return 0;
    // For a line these keys belong to its renderer's reader, so a table with any of them leaves
    // "x", "y" and the translate keys unread.
    if (w.type == KS_TYPE_LINE)
        for (const char *key : {"x1", "y1", "x2", "y2"})
            if (FieldPresent(w.L, w.t, key)) return 0;
    // The translate key wins over the absolute one on the same axis: with both given, "x" is not
    // read.
    if (ReadInt(w, "translatex", &v)) {
        w.x = v, w.xgiven = w.xrelative = true, w.update |= LSTYLE_REPOSITION;
    } else if (ReadInt(w, "x", &v)) {
        w.x = v, w.xgiven = true, w.update |= LSTYLE_REPOSITION;
    }
    if (ReadInt(w, "translatey", &v)) {
        w.y = v, w.ygiven = w.yrelative = true, w.update |= LSTYLE_REPOSITION;
    } else if (ReadInt(w, "y", &v)) {
        w.y = v, w.ygiven = true, w.update |= LSTYLE_REPOSITION;
    }
    return 0;
}

int ReadAppearance(stylework &w) {
    int32_t v = 0;
    if (ReadInt(w, "smoothscale", &v)) w.tf.smoothscale = v;
    double level = 0;
    int percent = 0;
    if (ReadPercent(w, "transparency", 255, &level, &percent)) {
        // A level outside 0 to 255 is clamped, not refused. A redraw is asked for only when the
        // result differs from the layer's value.
        const auto t = uint32_t(std::clamp(Trunc(level), 0, 255));
        if (t != w.layer->transparency) w.rec.transparency = t, w.update |= LSTYLE_REDRAW;
    }
    int error = 0;
    // The filter table is read before the tint keys, so "tint" and "tintcolor" override a tint
    // entry in the same table.
    if (ParseFilterTable(w.L, w.t, w.rec.filters, nullptr, &error)) w.filterscompare = true;
    if (error) return error;
    filterinfo &tint = w.rec.filters[kFilterTint];
    if (ReadPercent(w, "tint", 255, &level, &percent)) {
        // Level 0 switches the tint off. "tintcolor" alone stores the colour without switching it
        // on.
        tint.level = std::clamp(Trunc(level), 0, 255), tint.enabled = tint.level != 0;
        w.filterscompare = true;
    }
    uint32_t colour = 0;
    if (ReadColour(w, "tintcolor", &colour)) tint.color = colour, w.filterscompare = true;
    // Read after the other filter keys, so it also switches off what the same table has set. Only
    // the enabled flags go; the parameters stay stored.
    if (ReadInt(w, "clearfilters", &v)) {
        if (v)
            for (filterinfo &f : w.rec.filters) f.enabled = 0;
        w.filterscompare = true;
    }
    if (ReadInt(w, "visible", &v)) w.rec.hidden = v ? 0 : 1, w.update |= LSTYLE_REDRAW;
    // Comes after "visible" and so decides when a table gives both.
    if (ReadInt(w, "hidden", &v)) w.rec.hidden = v ? 1 : 0, w.update |= LSTYLE_REDRAW;
    return 0;
}

int CheckPen(const stylework &w, int32_t pen) {
    const bgpicarrayinfo *bgpic = CurrentDrawTarget();
    // A depth of 4 allows the pens 0 to 15, so 16 is refused. The test for depth below 31 keeps
    // the shift within an int32_t.
    if (IsLayerPaletteTarget(&w.rec) && bgpic && bgpic->depth < 31 && pen >= (1 << bgpic->depth))
        return ERR_PENRANGE;
    return 0;
}

int ReadShadowBorder(stylework &w) {
    drawshadowinfo &s = w.rec.shadow;
    int32_t v = 0;
    uint32_t colour = 0;
    bool given = ReadInt(w, "shadow", &v);
    if (given) s.enabled = v != 0;
    // The detail keys are looked at only while the shadow is on, whether by this table, by the
    // type's keys or from before.
    if (s.enabled) {
        if (ReadColour(w, "shadowcolor", &colour)) s.color = colour, given = true;
        if (ReadInt(w, "shadowpen", &v)) s.pen = v, given = true;
        if (ReadInt(w, "shadowdir", &v)) s.direction = v, given = true;
        if (ReadInt(w, "shadowsize", &v)) s.size = v, given = true;
        given |= ReadNumber(w, "shadowradius", &s.radius);
        given |= ReadNumber(w, "shadowsigma", &s.sigma);
        // Only a shadow this table describes is checked; one a text or shape style switched on keeps
        // the record it has.
        if (given && (!(s.radius >= 1) || s.size < 0 || !(s.sigma > 0))) return ERR_WRONGUSAGE;
    }
    drawborderinfo &b = w.rec.border;
    if (ReadInt(w, "border", &v)) b.enabled = v != 0;
    if (ReadColour(w, "bordercolor", &colour)) b.color = colour;
    // Several keys write the same field, and the one read last wins: "edgecolor" over
    // "bordercolor", "outlinethickness" over "edgesize" over "bordersize".
    if (ReadColour(w, "edgecolor", &colour)) b.color = colour;
    if (ReadInt(w, "borderpen", &v)) b.pen = v;
    if (ReadInt(w, "bordersize", &v)) b.size = v;
    if (ReadInt(w, "edgesize", &v)) b.size = v;
    if (ReadInt(w, "outlinethickness", &v)) b.size = v;
    // A size below 1 may be stored while the border is off; it is refused once the border is on.
    if (b.enabled && b.size < 1) return ERR_WRONGUSAGE;
    return 0;
}

int ReadPaletteKeys(stylework &w) {
    int32_t mode = 0, pen = 0, dither = 0;
    const bool m = ReadInt(w, "palettemode", &mode), p = ReadInt(w, "drawpen", &pen),
               d = ReadInt(w, "dithermode", &dither);
    // Has to come before the palette test, or each style table without these keys would fail on a
    // layer without a palette.
    if (!m && !p && !d) return 0;
    bool palette = w.layer->palette != nullptr;
    if (!palette) {
        // A layer without a palette of its own still qualifies when its untransformed image
        // carries one.
        layerimageinfo image{};
        palette = GetLayerImage(w.L, w.layer, w.layer->asset, -1, 0, &image) == 0 && image.bitmaps.palette;
    }
    if (!palette) return ERR_NEEDPALETTEIMAGE;
    if ((m && (mode < 0 || mode > 1)) || (d && (dither < 0 || dither > 1))) return ERR_WRONGUSAGE;
    if (m) w.rec.palettemode = uint32_t(mode);
    if (d) w.rec.dithermode = uint32_t(dither);
    if (p) {
        // Remembers both pens, because ApplyLayerStyle may have to exchange them in pixels that
        // are already rendered.
        w.oldpen = int32_t(w.layer->drawpen), w.newpen = pen;
        w.rec.drawpen = uint32_t(pen);
    }
    return 0;
}

// The last row, because it changes the live layer: clip region and z position take effect right
// here, and no later reader can fail after them.
int ReadClipAndZ(stylework &w) {
    ksLayer *layer = w.layer;
    ksidinfo id{};
    int found = 0;
    GetFieldObjectId(w.L, w.t, "clipregion", &id, &found);
    if (found) {
        clipregionarrayinfo *region = nullptr;
        // An id of number -1 without a handle means no region: region stays NULL and the clip is
        // removed below.
        if (!(id.number == -1 && !id.handle)) {
            if (int error = FindClipRegion(id, &region, 0)) return error;
        }
        // Takes effect at once on the as-set block; the transformed copies follow.
        layer->asset->clipregion = region;
        ForEachDistinctBlock(layer, [&](layerstateinfo *b) {
            if (b == layer->asset) return;
            // A block that owns its region holds a transformed copy, which is freed here. The new
            // region belongs to the clip region object, so ownsclip goes to 0 and the layer will
            // not free it.
            if (b->ownsclip && b->clipregion) FreeTransformedClipRegion(b->clipregion);
            b->clipregion = region, b->ownsclip = 0;
        });
        // The work block gets it as well, so a rebuild keeps the clip.
        w.block->clipregion = region;
        w.clipchanged = true;
    }
    int32_t v = 0;
    // Goes straight into the live record and asks for no update by itself.
    if (ReadInt(w, "nocliptransform", &v)) layer->nocliptransform = v ? 1 : 0;
    vm_PushString(w.L, "z");
    vm_GetTable(w.L, w.t);
    const int type = vm_GetType(w.L, -1);
    vm_SetTop(w.L, -2);
    if (type != VMT_NIL) {
        bgpicarrayinfo *bgpic = CurrentDrawTarget();
        int32_t z = 0;
        vm_PushString(w.L, "z");
        vm_GetTable(w.L, w.t);
        // A string is resolved as a layer reference and a number is taken as the position itself;
        // any other kind of value raises the table error.
        if (type == VMT_STRING) {
            z = GetLayerIndexArg(w.L, vm_GetTop(w.L), bgpic);
        } else if (type == VMT_NUMBER) {
            z = Trunc(vm_ToNumber(w.L, -1));
        } else {
            SetErrorString("z");
            vm_RaiseError(w.L, ERR_NUMTABLEARG);
        }
        vm_SetTop(w.L, -2);
        // A redraw is asked for only when the move reports that it took place.
        if (bgpic && MoveLayerInList(bgpic, layer, z)) w.update |= LSTYLE_REDRAW;
    }
    return 0;
}

// ---- Reporters ----

void SetFieldTable4(vmstateinfo *L, const char *key, const double v[4]) {
    // Expects the receiving table on top of the stack and leaves it there. The indices run from 0
    // to 3, as ReadTransform expects.
    vm_PushString(L, key);
    vm_NewTable(L);
    for (int i = 0; i < 4; i++) {
        vm_PushNumber(L, v[i]);
        vm_RawSetIndex(L, -2, i);
    }
    vm_SetTable(L, -3);
}

// Lists enabled filters only and numbers them without gaps from 0, so the position in the list is
// not the filter's number.
void WriteFilters(vmstateinfo *L, const filterinfo *filters) {
    vm_PushString(L, "filters");
    vm_NewTable(L);
    int n = 0;
    for (int i = 0; i < kFilterCount; i++) {
        const filterinfo &f = filters[i];
        if (!f.enabled) continue;
        vm_NewTable(L);
        SetFieldString(L, "name", FilterName(i));
        SetFieldInt(L, "priority", f.priority);
        vm_PushString(L, "args");
        vm_NewTable(L);
        const char *kinds = FilterArgKinds(i);
        // Integer and real arguments live in separate arrays with separate counters. The kinds
        // string gives their common order: kinds 'R', other, 'R' read reals[0], ints[0], reals[1].
        int ints = 0, reals = 0;
        for (int k = 0; kinds[k]; k++) {
            double value = 0;
            // The tint keeps its colour and level in fields of their own, not in the two arrays.
            if (i == kFilterTint)
                value = k == 0 ? double(f.color) : double(f.level);
            else
                value = kinds[k] == 'R' ? double(f.reals[reals++]) : double(f.ints[ints++]);
            vm_PushNumber(L, value);
            vm_RawSetIndex(L, -2, k);
        }
        vm_SetTable(L, -3);
        vm_RawSetIndex(L, -2, n++);
    }
    vm_SetTable(L, -3);
}

// The key table: reading order and the update class are the table's; the reporters write the same
// fields back.
struct stylekeyinfo {
    const char *keys; // the keys a row reads, for documentation and the report
    uint32_t types;   // type groups (TG_ALL: every type)
    int (*read)(stylework &w);
    // Writes its fields into the table on top of the stack and leaves that table there.
    void (*report)(vmstateinfo *L, ksLayer *layer);
};

void ReportType(vmstateinfo *L, ksLayer *layer) { SetFieldInt(L, "type", layer->type); }

void ReportBitmap(vmstateinfo *L, ksLayer *layer) {
    const layerstateinfo *b = layer->asset;
    switch (TypeGroup(layer->type)) {
    case TG_BITMAP:
    case TG_VIDEO:
        SetFieldObjectId(L, "id", &layer->source);
        SetFieldInt(L, "partx", b->partx);
        SetFieldInt(L, "party", b->party);
        SetFieldInt(L, "partwidth", b->sourcewidth);
        SetFieldInt(L, "partheight", b->sourceheight);
        break;
    case TG_ANIM:
        // Frames are stored from 0 and reported from 1, the form in which the "frame" key takes
        // them.
        SetFieldInt(L, "frame", b->frame + 1);
        SetFieldObjectId(L, "id", &layer->source);
        break;
    case TG_TEXTOBJECT: SetFieldObjectId(L, "id", &layer->source); break;
    default: break;
    }
}

void ReportRenderer(vmstateinfo *L, ksLayer *layer) {
    auto it = g_styleOps.find(layer->type);
    if (it != g_styleOps.end() && it->second->write) it->second->write(L, layer);
}

// Reports the identity unless a matrix was set through "transform". Scaling and rotation set by
// their own keys show up in ReportGeometry's fields instead.
void ReportTransform(vmstateinfo *L, ksLayer *layer) {
    const drawtransforminfo &tf = layer->transform;
    const double identity[4] = {1, 0, 0, 1};
    SetFieldTable4(L, "transform", tf.explicitmatrix ? tf.transform : identity);
}

void ReportGeometry(vmstateinfo *L, ksLayer *layer) {
    const drawtransforminfo &tf = layer->transform;
    // 0 means that no size in pixels is set and the scale factor applies.
    SetFieldInt(L, "width", tf.width);
    SetFieldInt(L, "height", tf.height);
    SetFieldNumber(L, "rotate", tf.rotate);
    SetFieldNumber(L, "scalex", tf.scalex);
    SetFieldNumber(L, "scaley", tf.scaley);
}

void ReportPosition(vmstateinfo *L, ksLayer *layer) {
    SetFieldNumber(L, "anchorx", layer->anchorx);
    SetFieldNumber(L, "anchory", layer->anchory);
    // The as-set block holds the anchor position the script asked for, free of the display's layer
    // scaling.
    SetFieldInt(L, "x", layer->asset->x);
    SetFieldInt(L, "y", layer->asset->y);
}

void ReportAppearance(vmstateinfo *L, ksLayer *layer) {
    SetFieldInt(L, "smoothscale", layer->transform.smoothscale);
    SetFieldInt(L, "transparency", int(layer->transparency));
    // A tint that is off is reported as 0, the value that switches it off when read back.
    SetFieldInt(L, "tint", layer->filters[kFilterTint].enabled ? layer->filters[kFilterTint].level : 0);
    SetFieldUInt(L, "tintcolor", layer->filters[kFilterTint].color);
    WriteFilters(L, layer->filters);
    SetFieldInt(L, "hidden", int(layer->hidden));
}

void ReportShadowBorder(vmstateinfo *L, ksLayer *layer) {
    const drawshadowinfo &s = layer->shadow;
    SetFieldInt(L, "shadow", s.enabled);
    // Mirrors the reader, which ignores the detail keys while the shadow is off.
    if (s.enabled) {
        SetFieldUInt(L, "shadowcolor", s.color);
        SetFieldInt(L, "shadowdir", s.direction);
        SetFieldInt(L, "shadowsize", s.size);
        SetFieldNumber(L, "shadowradius", s.radius);
        SetFieldNumber(L, "shadowsigma", s.sigma);
        SetFieldInt(L, "shadowpen", s.pen);
    }
    const drawborderinfo &b = layer->border;
    SetFieldInt(L, "border", b.enabled);
    SetFieldUInt(L, "bordercolor", b.color);
    SetFieldInt(L, "bordersize", b.size);
    SetFieldInt(L, "borderpen", b.pen);
    SetFieldInt(L, "outlinethickness", b.size);
    SetFieldUInt(L, "edgecolor", b.color);
    SetFieldInt(L, "edgesize", b.size);
}

void ReportPalette(vmstateinfo *L, ksLayer *layer) {
    SetFieldInt(L, "palettemode", int(layer->palettemode));
    SetFieldInt(L, "drawpen", int(layer->drawpen));
    SetFieldInt(L, "dithermode", int(layer->dithermode));
}

void ReportClipAndZ(vmstateinfo *L, ksLayer *layer) {
    const clipregionarrayinfo *clip = layer->asset->clipregion;
    if (clip)
        SetFieldObjectId(L, "clipregion", &clip->header.id);
    else
        SetFieldInt(L, "clipregion", -1);
    SetFieldString(L, "group", "");
    SetFieldString(L, "name", layer->name ? layer->name : "");
    SetFieldInt(L, "z", GetLayerIndex(layer));
}

// The order carries meaning. "type" comes first since the later rows go by the new type. The
// renderer's keys precede position and shadow, because they may settle the position or switch the
// shadow on. "transform" precedes the geometry keys it suppresses. The clip and z row is last
// because it writes to the live layer. A new row has to respect these dependencies.
const stylekeyinfo kStyleKeys[] = {
    {"type", TG_ALL, ReadType, ReportType},
    {"id partx party partwidth partheight frame", TG_BITMAP | TG_VIDEO | TG_ANIM | TG_TEXTOBJECT,
     ReadBitmapKeys, ReportBitmap},
    {"(the renderer's keys)", TG_ALL, ReadRendererKeys, ReportRenderer},
    {"transform", TG_ALL, ReadTransform, ReportTransform},
    {"scalex scaley width height rotate", TG_ALL, ReadGeometry, ReportGeometry},
    {"ignoreanchor anchorx anchory translatex translatey x y", TG_ALL, ReadPosition, ReportPosition},
    {"smoothscale transparency filters tint tintcolor clearfilters visible hidden", TG_ALL, ReadAppearance,
     ReportAppearance},
    {"shadow... border...", TG_ALL, ReadShadowBorder, ReportShadowBorder},
    {"palettemode drawpen dithermode", TG_ALL, ReadPaletteKeys, ReportPalette},
    {"clipregion nocliptransform z", TG_ALL, ReadClipAndZ, ReportClipAndZ},
};

// Field by field: the records have padding that copies need not keep.
bool SameFilters(const filterinfo *a, const filterinfo *b) {
    for (int i = 0; i < kFilterCount; i++) {
        const filterinfo &x = a[i], &y = b[i];
        // The real arguments are compared as bytes, so 0.0 and -0.0 count as different; that costs
        // an update but misses none.
        if (x.enabled != y.enabled || x.color != y.color || x.level != y.level || x.priority != y.priority ||
            std::memcmp(x.ints, y.ints, sizeof x.ints) != 0 ||
            std::memcmp(x.reals, y.reals, sizeof x.reals) != 0)
            return false;
    }
    return true;
}

bool SameShadow(const drawshadowinfo &a, const drawshadowinfo &b) {
    return a.enabled == b.enabled && a.color == b.color && a.pen == b.pen && a.size == b.size &&
           a.direction == b.direction && a.radius == b.radius && a.sigma == b.sigma;
}

bool SameBorder(const drawborderinfo &a, const drawborderinfo &b) {
    return a.enabled == b.enabled && a.color == b.color && a.size == b.size && a.pen == b.pen;
}

// ---- Outcomes ----

void Queue(vmstateinfo *L, const ksrect &area) {
    // An empty area is neither queued nor counted.
    if (area.width < 1 || area.height < 1) return;
    g_counts.queued++;
    const displayarrayinfo *d = CurrentDisplay();
    // With a background picture selected, the NULL list sends the area to the display's refresh
    // list. Otherwise it goes to the module list, which ApplyLayerStyleArgs flushes once for all
    // layers of the command.
    QueueLayerArea(L, area, d && d->targetkind == KS_TYPE_BGPIC ? nullptr : LayerRectList());
}

// Called before a change for the area the layer leaves and after it for the area it then covers;
// leaving out the first call would keep remains of the old image on screen.
void QueueCurrent(vmstateinfo *L, ksLayer *layer) { Queue(L, GetLayerBounds(layer, layer->drawn)); }

// Such an image is pure coverage in a single colour held in the layer's key, so Recolour can
// change it without rendering.
bool OnlyAlpha(const layerstateinfo *b) {
    return b && b->content.alpha && !b->content.rgb && !b->content.chunky;
}
bool HasPens(const layerstateinfo *b) { return b && b->content.chunky; }

void Recolour(stylework &w) {
    ksLayer *layer = w.layer;
    const uint32_t c = w.colour;
    g_counts.recolours++;
    // A top byte other than 0 also sets the transparency: 0x80FF0000 gives transparency 128 and
    // colour 0xFF0000. With a top byte of 0 the transparency stays as it is.
    if (c >= 0x1000000u) layer->transparency = c >> 24;
    if (OnlyAlpha(layer->drawn)) layer->key = int32_t(c & 0xFFFFFFu);
    auto it = g_styleOps.find(layer->type);
    const layerstylelinks *ops = it == g_styleOps.end() ? nullptr : it->second;
    // The as-set, transformed and drawn states may be the same block; each distinct one is handled
    // once.
    ForEachDistinctBlock(layer, [&](layerstateinfo *b) {
        if (b->content.palette) b->content.palette[1] = c & 0xFFFFFFu;
        if (ops && ops->recolour) ops->recolour(b, c & 0xFFFFFFu);
    });
}

void PenSwap(stylework &w) {
    ksLayer *layer = w.layer;
    g_counts.penswaps++;
    ForEachDistinctBlock(layer, [&](layerstateinfo *b) { SwapLayerPens(b, w.oldpen, w.newpen, layer->key); });
    // Follows the pixel swap, which needs the old key. With old pen 1, new pen 3 and key 3, the
    // transparent pixels have just become 1, so the key has to become 1 too.
    if (layer->key == w.newpen) layer->key = w.oldpen;
}

// The position an axis resolves to: position constants against the layer's size and anchor; with
// "ignoreanchor" the top-left corner given becomes the anchor position.
int32_t ResolveAxis(int32_t v, bool given, bool relative, int32_t current, int32_t size, int32_t area,
                    double anchor, bool ignoreanchor, bool xaxis) {
    // Without a new value the axis keeps its position. With current position 100, a translation by
    // 20 and the value KS_USELAYERPOSITION + 20 both give 120.
    if (!given) return current;
    if (relative) return current + v;
    if (IsPosition(v)) return current + (v - KS_USELAYERPOSITION);
    // Resolving with anchor 0 is a probe: a result different from v shows that v is a position
    // constant, which is then resolved again with the real anchor. An ordinary coordinate comes
    // back unchanged.
    const int32_t plain = xaxis ? ResolveXPosition(v, size, area, 0) : ResolveYPosition(v, size, area, 0);
    if (plain != v)
        return xaxis ? ResolveXPosition(v, size, area, anchor) : ResolveYPosition(v, size, area, anchor);
    // Turns a top-left corner into an anchor position: corner 10, size 200 and anchor 0.5 give 10
    // + 100 = 110.
    return ignoreanchor ? v + Trunc(size * anchor) : v;
}

// Takes the given flags as arguments, not from w, because ApplyLayerStyle also passes true for an
// axis when only the anchor changed.
void RepositionByAnchor(stylework &w, bool xgiven, bool ygiven) {
    ksLayer *layer = w.layer;
    const bgpicarrayinfo *bgpic = CurrentDrawTarget();
    const layerstateinfo *a = layer->asset;
    const int32_t x = ResolveAxis(w.x, xgiven, w.xrelative, a->x, a->sourcewidth, bgpic ? bgpic->width : 0,
                                  layer->anchorx, w.ignoreanchor, true);
    const int32_t y = ResolveAxis(w.y, ygiven, w.yrelative, a->y, a->sourceheight, bgpic ? bgpic->height : 0,
                                  layer->anchory, w.ignoreanchor, false);
    g_counts.moved++;
    // Placed without a refresh, since the callers queue the old and the new area themselves.
    PlaceLayer(w.L, layer, nullptr, x, y, PLACEF_NOREFRESH, nullptr);
}

// One block's position as set, its image origin and its anchored origin, kept so that an axis can
// be put back after re-placing.
struct savedaxes {
    int32_t x, y, left, top, anchoredleft, anchoredtop;
};

// The rebuild: the layer takes the work block and source and renders anew at its place in the list.
int Rebuild(stylework &w, uint32_t *purge) {
    ksLayer *layer = w.layer;
    vmstateinfo *L = w.L;
    g_counts.rebuilt++;
    layerstateinfo *block = w.block;
    // From here on the layer's side owns the block. Clearing the pointer keeps the caller from
    // freeing it.
    w.block = nullptr;
    // Position.
    const layerstateinfo *old = layer->asset;
    auto axis = [&](int32_t v, bool given, bool relative, int32_t current) {
        if (!given) return current;
        if (relative) return current + v;
        if (IsPosition(v)) return current + (v - KS_USELAYERPOSITION);
        // With "ignoreanchor" an absolute value is left for RepositionByAnchor, which runs after
        // the rebuild and knows the new size.
        return w.ignoreanchor ? current : v;
    };
    const bool placed = w.update & LSTYLE_POSITIONSET;
    const int32_t x = placed ? block->x : axis(w.x, w.xgiven, w.xrelative, old->x),
                  y = placed ? block->y : axis(w.y, w.ygiven, w.yrelative, old->y);
    // The end points of a line move along with its position: going from x 10 to 30 turns x1 10 and
    // x2 50 into 30 and 70.
    if (!placed && layer->type == KS_TYPE_LINE && w.type == KS_TYPE_LINE)
        block->x1 += x - old->x, block->x2 += x - old->x, block->y1 += y - old->y, block->y2 += y - old->y;
    // Has to use the old type, before layer->type changes below, because it is the old source that
    // may now be released.
    if (w.sourcechanged) *purge |= LayerPurgeBit(layer->type);
    // The new as-set block: a changed source shows its own image.
    if (!w.sourcechanged && TypeGroup(w.type) & (TG_BITMAP | TG_VIDEO | TG_ANIM) && !w.framegiven) {
        // An unchanged source keeps its image: bitmaps and picture move to the new block, and the
        // old block's fields are cleared so that freeing it does not free them.
        block->content = old->content;
        block->picture = old->picture;
        layer->asset->content = bitmapset{};
        layer->asset->picture = nullptr;
    }
    block->x = x, block->y = y;
    // With x 110, source width 200 and anchor 0.5 the left edge becomes 110 - 100 = 10.
    block->anchoredleft = x - Trunc(block->sourcewidth * layer->anchorx);
    block->anchoredtop = y - Trunc(block->sourceheight * layer->anchory);
    block->left = block->anchoredleft, block->top = block->anchoredtop;
    // A shared region is carried over. One that the old block owns goes with that block.
    if (layer->asset->clipregion && !layer->asset->ownsclip) block->clipregion = layer->asset->clipregion;
    // Runs while layer->type still names the type these blocks were made for. The pointer old is
    // invalid afterwards, so everything needed from it has to be read above.
    ForEachDistinctBlock(layer, [&](layerstateinfo *b) { FreeLayerState(L, layer->type, b); });
    // All three states share the new block until rendering below separates them.
    layer->asset = layer->transformed = layer->drawn = block;
    layer->type = w.type;
    layer->source = w.source;
    if (w.sourcechanged) layer->given = w.source;
    int error = 0;
    // A renderer type draws its image anew; raster types show the source through the transform.
    const layerrendererinfo *renderer = GetLayerRenderer(layer->type);
    // Text, shapes and paths have to be drawn to have an image at all. Raster types need a render
    // only when the matrix is not the identity.
    const bool rendered = renderer && renderer->render && !TypeGroup(layer->type);
    if (rendered || !IsIdentityMatrix(layer->transform.matrix))
        error = RenderLayerState(
            L, layer, LSTATE_NOREFRESH | (HasActivePixelFilters(layer->filters) ? LSTATE_PIXELFILTERS : 0u));
    if (!error && DisplayScalesLayers(CurrentDisplay(), CurrentDrawTarget()))
        error = RenderLayerState(L, layer, LSTATE_DRAWN | LSTATE_NOREFRESH | LSTATE_NOPREVIOUS);
    return error;
}

} // namespace

// Takes a script's frame value and updates the frame stored from 0. With 5 frames and stored frame
// 4, the value 0 wraps to 0, -1 gives 4, 3 gives 2, and 6 is an error that leaves *frame alone.
int ResolveLayerFrame(int32_t value, int32_t count, int32_t *frame) {
    if (value == 0)
        value = *frame + 1 >= count ? 0 : *frame + 1;
    else if (value == -1)
        value = count - 1;
    else if (value >= 1 && value <= count)
        value -= 1;
    else
        return ERR_ANIMFRAME;
    *frame = value;
    return 0;
}

// Clears the pointer after freeing, so calling it again does nothing.
void FreeLayerStyleScratch() {
    if (g_workBlock) FreeLayerState(nullptr, g_workType, g_workBlock);
    g_workBlock = nullptr;
}

// Keeps the pointer, not a copy: the links must stay valid until they are removed with NULL.
void SetLayerStyleLinks(int32_t type, const layerstylelinks *ops) {
    if (ops)
        g_styleOps[type] = ops;
    else
        g_styleOps.erase(type);
}

void SetLayerAnimFrameHook(int32_t (*count)(vmstateinfo *, const ksLayer *)) { g_animFrameCount = count; }

int32_t LayerAnimFrameCount(vmstateinfo *L, const ksLayer *layer) {
    return g_animFrameCount ? g_animFrameCount(L, layer) : 1;
}

// Gives access to the live counters, so a caller can reset them as well as read them.
layerstylecounts *LayerStyleCounts() { return &g_counts; }
void SetLayerRefreshRecorder(void (*recorder)(const ksrect &)) { g_refreshRecorder = recorder; }
// Counts the refresh whether or not a recorder is set.
void RecordLayerRefresh(const ksrect &area) {
    g_counts.refreshed++;
    if (g_refreshRecorder) g_refreshRecorder(area);
}

// Turns pen a into pen b in the block's pen plane. Pixels that already have pen b stay, unless b
// is the transparent pen c; those become a, so that they do not merge with the newly drawn ones.
// With a = 1 and b = c = 3, the row 1 3 2 becomes 3 1 2. A block without a pen plane, or one that
// cannot be locked, is left alone.
void SwapLayerPens(layerstateinfo *block, int32_t a, int32_t b, int32_t c) {
    bitmapinfo *pens = block->content.chunky;
    if (!pens) return;
    uint8_t *bits = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(pens, &bits, &bpr, 1);
    if (!lock) return;
    // Limits the walk to what both the block and the plane cover, in case their sizes differ.
    const int32_t w = std::min(block->width, int32_t(pens->width)),
                  h = std::min(block->height, int32_t(pens->height));
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint8_t &p = bits[size_t(y) * bpr + size_t(x)];
            if (p == uint8_t(a))
                p = uint8_t(b);
            else if (b == c && p == uint8_t(c))
                p = uint8_t(a);
        }
    UnlockPlanePixels(lock);
}

// Works in three stages: the readers fill work copies, the differences from the layer decide the
// update bits, then the copies go back and one outcome runs. t must be a positive stack index. The
// layer's purge bits are added to *purge and left for the caller to act on, so several layers can
// share one purge.
int ApplyLayerStyle(vmstateinfo *L, int t, ksLayer *layer, uint32_t *purge) {
    if (vm_GetType(L, t) != VMT_TABLE) {
        SetErrorNumber(t);
        return ERR_TABEXPECTED;
    }
    stylework w{};
    w.L = L, w.t = t, w.layer = layer;
    w.rec = *layer;
    w.tf = layer->transform;
    // The reader changes the anchor through the transform's copy, so it starts from the layer
    // record's values.
    w.tf.anchorx = layer->anchorx, w.tf.anchory = layer->anchory;
    w.type = layer->type;
    w.source = layer->source;
    w.x = w.y = KS_USELAYERPOSITION;
    // Frees what an earlier application left behind when one of its readers raised an error.
    FreeLayerStyleScratch();
    w.block = CopyLayerState(layer->asset);
    if (!w.block) return ERR_MEM;
    // Registered before the first reader runs, since any of them may leave by raising.
    g_workBlock = w.block, g_workType = layer->type;
    // The work block must not hold a picture that belongs to the live block, or freeing it would
    // free that one too. Rebuild moves the picture over when it is kept.
    w.block->picture = nullptr;
    const uint32_t accepted = TypeGroup(layer->type);
    for (const stylekeyinfo &k : kStyleKeys) {
        // A row runs when it fits the type before or after the conversion. w.type is looked up
        // anew for each row because "type" may just have changed it.
        if (k.types != TG_ALL && !(k.types & accepted) && !(k.types & TypeGroup(w.type))) continue;
        if (int error = k.read(w)) {
            // An ordinary error frees the block here, so the scratch pointer is cleared first to
            // prevent a second free.
            g_workBlock = nullptr;
            FreeLayerState(L, w.type, w.block);
            return error;
        }
    }
    g_workBlock = nullptr; // no reader raises from here on
    uint32_t &u = w.update;
    // Palette keys.
    if (w.newpen == w.oldpen) {
        // Equal pens also occur when "drawpen" was not given at all, as both are then 0; looking
        // the key up again tells the two cases apart.
        if (w.rec.drawpen == layer->drawpen && FieldPresent(L, t, "drawpen")) u |= LSTYLE_REDRAW;
    } else if (!(u & (LSTYLE_REBUILD | LSTYLE_RETRANSFORM))) {
        // The swap applies to text, shape and path layers in pen mode, judged by the mode the
        // layer had before this table.
        if (IsVectorRendered(layer->type) && layer->palettemode == PALETTEMODE_PEN) u |= LSTYLE_PENSWAP;
    }
    // A recolour needs a single-colour image; anything else is drawn anew.
    if ((u & LSTYLE_RECOLOUR) && !(OnlyAlpha(layer->drawn) || HasPens(layer->drawn))) u |= LSTYLE_REBUILD;
    // Filters.
    bool filterschanged = false;
    if (w.filterscompare && !SameFilters(w.rec.filters, layer->filters)) {
        FreeLayerCachedImages(layer, LAYERCACHE_FILTERED);
        // A coverage-only image has no colours a pixel filter could work on, so it is rendered
        // anew with the filters on; the same goes for remapped pens of vector layers.
        if (HasActivePixelFilters(w.rec.filters) &&
            (OnlyAlpha(layer->drawn) || (HasPens(layer->drawn) && IsVectorRendered(layer->type) &&
                                         layer->palettemode == PALETTEMODE_REMAP)))
            u |= LSTYLE_REBUILD;
        filterschanged = true;
        u |= LSTYLE_REDRAW;
    }
    bool oldqueued = false;
    const bool shadowchanged = !SameShadow(w.rec.shadow, layer->shadow);
    const bool borderchanged = !SameBorder(w.rec.border, layer->border);
    if (shadowchanged || borderchanged || filterschanged) {
        // The pen is checked only when it changes, so a stored pen does not make an unrelated
        // style change fail.
        if (w.rec.shadow.pen != layer->shadow.pen)
            if (int error = CheckPen(w, w.rec.shadow.pen)) return FreeLayerState(L, w.type, w.block), error;
        if (w.rec.border.pen != layer->border.pen)
            if (int error = CheckPen(w, w.rec.border.pen)) return FreeLayerState(L, w.type, w.block), error;
        // Has to happen before the copy back, because the bounds include shadow and border: a
        // shrinking shadow would otherwise leave its outer part on screen.
        QueueCurrent(L, layer);
        oldqueued = true;
        FreeLayerCachedImages(layer,
                              LAYERCACHE_SHADOW | (borderchanged || filterschanged ? LAYERCACHE_BORDER : 0u));
        u |= LSTYLE_REDRAW;
    }
    // Copy back.
    layer->hidden = w.rec.hidden;
    layer->transparency = w.rec.transparency;
    layer->shadow = w.rec.shadow;
    layer->border = w.rec.border;
    layer->palettemode = w.rec.palettemode;
    layer->dithermode = w.rec.dithermode;
    layer->drawpen = w.rec.drawpen;
    std::memcpy(layer->filters, w.rec.filters, sizeof layer->filters);
    // Both flags are derived from the filters and must be recomputed whenever the filter array is
    // replaced.
    layer->geometryfilter = HasActiveGeometryFilters(layer->filters);
    layer->pixelfilter = HasActivePixelFilters(layer->filters);
    // Kept for the comparison below, which decides whether the layer must be placed again.
    const double oldanchorx = layer->anchorx, oldanchory = layer->anchory;
    layer->anchorx = w.tf.anchorx, layer->anchory = w.tf.anchory;
    // Where the layer stood before, for "ignoreanchor" (the top-left corner stays on axes without a
    // new value).
    savedaxes saved[3];
    layerstateinfo *blocks[3] = {layer->asset, layer->transformed, layer->drawn};
    for (int i = 0; i < 3; i++)
        saved[i] = {
            blocks[i]->x,          blocks[i]->y, blocks[i]->left, blocks[i]->top, blocks[i]->anchoredleft,
            blocks[i]->anchoredtop};
    // The shared end of the outcomes that change the image: settles "ignoreanchor" and queues the
    // area the layer now covers.
    auto commonend = [&]() {
        if (w.ignoreanchor) {
            RepositionByAnchor(w, w.xgiven, w.ygiven);
            // Read again from the layer, because a rebuild or render may have replaced the blocks
            // that were saved from.
            layerstateinfo *now[3] = {layer->asset, layer->transformed, layer->drawn};
            for (int i = 0; i < 3; i++) {
                // Re-placing used the new anchor on both axes. An axis without a new value gets
                // its old numbers back, so its top-left corner stays put.
                if (!w.xgiven)
                    now[i]->x = saved[i].x, now[i]->left = saved[i].left,
                    now[i]->anchoredleft = saved[i].anchoredleft;
                if (!w.ygiven)
                    now[i]->y = saved[i].y, now[i]->top = saved[i].top,
                    now[i]->anchoredtop = saved[i].anchoredtop;
            }
        }
        QueueCurrent(L, layer);
        return 0;
    };
    if (u & LSTYLE_REBUILD) {
        if (!oldqueued) QueueCurrent(L, layer);
        layer->transform = w.tf;
        // Uses the work block's size, since that is the source size the layer is about to have.
        BuildTransformMatrix(&layer->transform, w.block->sourcewidth, w.block->sourceheight);
        if (int error = Rebuild(w, purge)) return error;
        return commonend();
    }
    // The lighter outcomes work on the layer's existing blocks, so the work block is no longer
    // needed.
    FreeLayerState(L, w.type, w.block);
    w.block = nullptr;
    const bool anchorchanged = oldanchorx != layer->anchorx || oldanchory != layer->anchory;
    if (u & (LSTYLE_REPOSITION | LSTYLE_RETRANSFORM) || w.clipchanged) {
        if (u & LSTYLE_RECOLOUR) Recolour(w);
        if (!oldqueued) QueueCurrent(L, layer);
        bool retransform = u & LSTYLE_RETRANSFORM;
        // With both "ignoreanchor" and a re-transform, placing waits for commonend, which runs
        // after the new image exists.
        if ((u & LSTYLE_REPOSITION) && !(w.ignoreanchor && retransform)) {
            RepositionByAnchor(w, w.xgiven || anchorchanged, w.ygiven || anchorchanged);
            // A plain move ends without commonend, so the new area is queued here.
            if (!retransform) QueueCurrent(L, layer);
        }
        if (u & LSTYLE_PENSWAP) PenSwap(w);
        // Separate transformed or drawn blocks need their own version of the new region, and
        // rendering them anew provides it. If all three states are one block, the region set by
        // ReadClipAndZ already suffices.
        if (w.clipchanged && layer->asset->clipregion &&
            (layer->transformed != layer->asset || layer->drawn != layer->asset))
            retransform = true;
        if (!retransform) {
            layer->transform = w.tf;
            if (filterschanged && IsAsyncDrawTarget(layer)) NotifyAsyncDraws(1, layer);
            return 0;
        }
        layer->transform = w.tf;
        BuildTransformMatrix(&layer->transform, layer->asset->sourcewidth, layer->asset->sourceheight);
        g_counts.retransformed++;
        // The transformed state is rendered first, then the display-scaled one where the display
        // uses it. Both run without a refresh, as commonend queues the area.
        if (int error = RenderLayerState(L, layer, LSTATE_NOREFRESH)) return error;
        if (DisplayScalesLayers(CurrentDisplay(), CurrentDrawTarget()))
            if (int error = RenderLayerState(L, layer, LSTATE_DRAWN | LSTATE_NOREFRESH)) return error;
        return commonend();
    }
    if (u & (LSTYLE_REDRAW | LSTYLE_PENSWAP | LSTYLE_RECOLOUR)) {
        if (u & LSTYLE_PENSWAP) PenSwap(w);
        if (u & LSTYLE_RECOLOUR) Recolour(w);
        if (filterschanged && IsAsyncDrawTarget(layer)) NotifyAsyncDraws(1, layer);
        return commonend();
    }
    // Reached when no key changed anything visible; nothing is queued.
    return 0;
}

int ApplyLayerStyleArgs(vmstateinfo *L, int count, int norefresh) {
    if (int error = CheckLayerTarget()) return error;
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    // Starts an empty list, so areas of an earlier command are not refreshed again.
    LayerRectList()->count = 0;
    uint32_t purge = 0;
    // Arguments come in pairs of layer and table: with count 4 the pairs are 1, 2 and 3, 4. A last
    // argument without a partner is ignored.
    for (int k = 0; 2 * k + 2 <= count; k++) {
        ksLayer *layer = nullptr;
        if (int error = ResolveLayerArg(L, 2 * k + 1, bgpic, &layer)) return error;
        // An error ends the command at this pair; the pairs before it stay applied.
        if (int error = ApplyLayerStyle(L, 2 * k + 2, layer, &purge)) return error;
    }
    const displayarrayinfo *d = CurrentDisplay();
    if (!norefresh && d && d->targetkind != KS_TYPE_BGPIC) FlushLayerRects(L);
    // Done after the loop, when each layer of the command has let go of its old source.
    if (purge) PurgePendingObjects(L, purge);
    bgpic->needsrefresh = 1;
    return 0;
}

// Builds the call SetLayerStyle(layer, {x, y, frame}) on the stack, so a frame change takes the
// same path as a script's style change.
int SetLayerPosFrame(vmstateinfo *L, ksLayer *layer, int32_t x, int32_t y, int32_t frame, int norefresh) {
    if (layer->name)
        vm_PushString(L, layer->name);
    else
        vm_PushNumber(L, GetLayerIndex(layer));
    // ApplyLayerStyleArgs reads from index 1, so layer and table are slipped in below whatever the
    // caller has on the stack. The two removals at the end restore it, on error too.
    vm_Insert(L, 1);
    vm_NewTable(L);
    SetFieldInt(L, "x", x);
    SetFieldInt(L, "y", y);
    SetFieldInt(L, "frame", frame);
    vm_Insert(L, 2);
    const int error = ApplyLayerStyleArgs(L, 2, norefresh);
    vm_Remove(L, 1);
    vm_Remove(L, 1);
    return error;
}

// Leaves one new table on the stack, filled by the reporters of the rows that fit the layer's
// type.
void PushLayerStyle(vmstateinfo *L, ksLayer *layer) {
    vm_NewTable(L);
    for (const stylekeyinfo &k : kStyleKeys)
        if (k.types == TG_ALL || (k.types & TypeGroup(layer->type))) k.report(L, layer);
}

int Cmd_SetLayerStyle(vmstateinfo *L) {
    const int count = vm_GetTop(L);
    // At least one pair of layer and table is required.
    if (count < 2) return ERR_MISSINGPARAMTR;
    return ApplyLayerStyleArgs(L, count, 0);
}

int Cmd_GetLayerStyle(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    displayarrayinfo *d = CurrentDisplay();
    // While a brush, mask or alpha channel is the drawing target, the display's own picture counts.
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    bool layers = d && d->layers;
    if (d && d->targetkind != KS_TYPE_DISPLAY && d->targetkind != KS_TYPE_BGPIC) {
        // The current target has no layers of its own here, so both the picture and the saved
        // layers switch come from the display.
        bgpic = d->bgpic;
        layers = d->saved.layers;
    }
    if (!layers || !bgpic) return ERR_NOLAYERS;
    ksLayer *layer = nullptr;
    if (vm_GetType(L, 1) == VMT_NUMBER) {
        const double v = vm_ToNumber(L, 1);
        // Compared as doubles before any conversion, so NaN and very large numbers are refused.
        // With 5 layers, values from 1 up to just below 6 pass.
        if (!(v >= 1) || !(v < CountLayers(bgpic) + 1.0)) return ERR_LAYERRANGE;
    }
    if (int error = ResolveLayerArg(L, 1, bgpic, &layer)) return error;
    PushLayerStyle(L, layer);
    // One result, the style table.
    return 1;
}
