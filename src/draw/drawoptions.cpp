// The standard drawing options: defaults, the option-table reader and the shared routines.
#include "draw/drawoptions.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "display/display.h"
#include "display/layers/layerfilters.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "gfx/transformbitmap.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

drawtransforminfo g_defaultTransform;
drawattrinfo g_defaultAttrs;
bool g_defaultsSet = false;

// Each getter calls this first, so the defaults are valid even if nobody has reset or set them
// yet.
void EnsureDefaults() {
    if (!g_defaultsSet) ResetDrawDefaults();
}

// A boolean option: a number counts as true when not 0, any other value by its truth.
bool GetFieldFlag(vmstateinfo *L, int t, const char *field, int32_t *out) {
    // The key is pushed before the table is looked up, so t must be an absolute stack index; one
    // relative to the top would now point elsewhere.
    vm_PushString(L, field);
    vm_GetTable(L, t);
    const int type = vm_GetType(L, -1);
    // A missing field leaves *out as it was, which is how a default already stored there survives.
    if (type != VMT_NIL) *out = type == VMT_NUMBER ? vm_ToNumber(L, -1) != 0 : vm_ToBoolean(L, -1) != 0;
    vm_SetTop(L, -2);
    return type != VMT_NIL;
}

// A transparency-like level: a number or a percentage of 255, truncated and clamped to 0..255.
bool GetFieldLevel(vmstateinfo *L, int t, const char *field, int32_t *out) {
    double v = 0;
    int found = 0;
    GetFieldNumberOrPercent(L, t, field, 255, 0, &v, nullptr, &found);
    // Only a field that was found is stored: 300 becomes 255 and -5 becomes 0, while an absent one
    // keeps the caller's level.
    if (found) *out = std::clamp(vm_NumberToInt32(v), 0, 255);
    return found != 0;
}

// Colours go through the unsigned conversion because values with the top bit set, such as
// 0x80000000, do not fit a signed 32-bit integer.
bool GetFieldColor(vmstateinfo *L, int t, const char *field, uint32_t *out) {
    double v = 0;
    int found = 0;
    GetFieldNumber(L, t, field, &v, &found);
    if (found) *out = vm_NumberToUInt32(v);
    return found != 0;
}

// The layer count of the current display's background picture (no layer engine yet: 0).
int32_t CurrentLayerCount() { return 0; }

// Steps 3-5 of the reader: the geometric options.
int ReadGeometry(vmstateinfo *L, int t, int32_t objwidth, int32_t objheight, int32_t smooth, uint32_t flags,
                 bool presized, drawtransforminfo *tf) {
    double m[4];
    int found = 0;
    // An explicit matrix takes precedence: the function returns before scale, size or rotation are
    // looked at. The first and last elements must both be non-zero, so 0, 1, -1, 0 is refused.
    GetFieldFourNumbers(L, t, "transform", m, &found);
    if (found) {
        if (m[0] == 0 || m[3] == 0) return ERR_WRONGUSAGE;
        std::memcpy(tf->transform, m, sizeof m);
        tf->matrix = {m[0], m[1], m[2], m[3]};
        // This flag makes BuildDrawMatrix return at once, so a later call cannot replace the
        // caller's matrix.
        tf->explicitmatrix = 1;
        return 0;
    }
    // A wanted size from the caller already calls for a matrix, even when the table names no
    // geometric option.
    bool given = presized;
    int sx = 0, sy = 0;
    GetFieldNumber(L, t, "scalex", &tf->scalex, &sx);
    GetFieldNumber(L, t, "scaley", &tf->scaley, &sy);
    if ((sx && tf->scalex == 0) || (sy && tf->scaley == 0)) return ERR_WRONGUSAGE;
    given = given || sx || sy;
    // Width and height count only when neither scale factor is given. A size of 0 is treated like
    // a missing one.
    if (!sx && !sy && !(flags & DRAWTAGS_NOSIZE)) {
        int w = 0, h = 0, fw = 0, fh = 0;
        GetFieldInt(L, t, "width", &w, &fw);
        GetFieldInt(L, t, "height", &h, &fh);
        if (fw && w != 0) {
            tf->width = w, given = true;
            // An object 200 wide with width 100 gets scalex 0.5. The test for 0 prevents a
            // division by zero, and an equal width leaves the factor alone. The height is handled
            // separately, so giving one side does not keep the proportions.
            if (objwidth != 0 && w != objwidth) tf->scalex = double(w) / objwidth;
        }
        if (fh && h != 0) {
            tf->height = h, given = true;
            if (objheight != 0 && h != objheight) tf->scaley = double(h) / objheight;
        }
    }
    if (!(flags & DRAWTAGS_NOROTATE)) {
        int fr = 0;
        GetFieldNumber(L, t, "rotate", &tf->rotate, &fr);
        if (fr) {
            // The remainder keeps its sign: 360 becomes 0 and -450 becomes -90. An infinite angle
            // yields NaN here, which the next line turns into 0.
            tf->rotate = std::fmod(tf->rotate, 360.0);
            if (!std::isfinite(tf->rotate)) tf->rotate = 0;
            given = true;
            // Under this flag InitDrawOptions leaves smoothscale at its default, and the caller's
            // smooth value is taken only for an angle that really rotates.
            if ((flags & DRAWTAGS_SMOOTHROTATE) && tf->rotate != 0) tf->smoothscale = smooth;
        }
    }
    if (tf->rotate != 0 && (tf->scalex != 1 || tf->scaley != 1)) tf->rotatedandscaled = 1;
    if (given) {
        // Must be cleared before the build, because defaults may carry an explicit matrix and
        // BuildDrawMatrix would then keep it. With no option given, the matrix stays as it came in
        // and only the flag is cleared.
        tf->explicitmatrix = 0;
        BuildDrawMatrix(tf, objwidth, objheight);
    } else {
        tf->explicitmatrix = 0;
    }
    return 0;
}

// Step 7: the attributes.
int ReadAttributes(vmstateinfo *L, int t, drawattrinfo *at) {
    GetFieldFlag(L, t, "hidden", &at->hidden);
    GetFieldLevel(L, t, "transparency", &at->transparency);
    filterinfo &tint = at->filters[kFilterTint];
    int32_t level = 0;
    // A level of 0 is stored but does not switch the filter on.
    if (GetFieldLevel(L, t, "tint", &level)) {
        tint.level = level;
        if (level != 0) tint.enabled = 1;
    }
    GetFieldColor(L, t, "tintcolor", &tint.color);
    int32_t layers = CurrentLayerCount();
    bool posgiven = false;
    int pos = 0, found = 0;
    GetFieldInt(L, t, "insertpos", &pos, &found);
    if (found) {
        // Negative positions are an error, while those beyond the top are cut to layers + 1 once
        // there is a layer: with three layers, 9 becomes 4. Neither 0 nor layers + 1 makes the
        // attributes active by itself.
        if (pos < 0) return ERR_INVINSERT;
        if (layers >= 1 && pos > layers + 1) pos = layers + 1;
        at->insertpos = pos, posgiven = pos != 0 && pos != layers + 1;
    }
    GetFieldFlag(L, t, "globaltransparency", &at->globaltransparency);
    if (int err = ParseShadowTags(L, t, &at->shadow)) return err;
    GetFieldFlag(L, t, "border", &at->border.enabled);
    GetFieldColor(L, t, "bordercolor", &at->border.color);
    GetFieldInt(L, t, "borderpen", &at->border.pen, nullptr);
    GetFieldInt(L, t, "bordersize", &at->border.size, nullptr);
    // The size matters only for a border that is on; a size below 1 is accepted while it is off.
    if (at->border.enabled && at->border.size < 1) return ERR_WRONGUSAGE;
    int filtererror = 0;
    ParseFilterTable(L, t, at->filters, nullptr, &filtererror);
    if (filtererror) return filtererror;
    // Computed after the shadow, border and filter options, since it sums up their final state,
    // including what came from the defaults. The name and globaltransparency do not count towards
    // it.
    at->attributesactive = at->hidden || at->transparency != 0 || AnyFilterEnabled(at->filters) ||
                           at->shadow.enabled || at->border.enabled || posgiven;
    vm_PushString(L, "name");
    vm_GetTable(L, t);
    if (vm_GetType(L, -1) != VMT_NIL) {
        size_t len = 0;
        const char *name = vm_CheckFieldString(L, -1, &len, "name");
        // Equality is refused too, because the terminating zero needs the last byte. A name that
        // is too long is an error and is not cut short.
        if (len >= sizeof at->name) {
            vm_SetTop(L, -2);
            return ERR_NAMETOOLONG;
        }
        // Copied while the string is still on the stack; the value is popped only afterwards, and
        // the error path above pops it as well.
        std::memcpy(at->name, name, len);
        at->name[len] = 0;
    }
    vm_SetTop(L, -2);
    return 0;
}

} // namespace

// Starts from fresh records, so nothing set through SetDrawDefaults survives. Setting the flag at
// the end keeps EnsureDefaults from running this again over later changes.
void ResetDrawDefaults() {
    g_defaultTransform = drawtransforminfo{};
    InitIdentityMatrix(&g_defaultTransform.matrix);
    g_defaultTransform.scalex = g_defaultTransform.scaley = 1.0;
    g_defaultAttrs = drawattrinfo{};
    g_defaultAttrs.shadow.color = 0x80000000u;
    g_defaultAttrs.shadow.size = 4;
    g_defaultAttrs.shadow.direction = 3;
    g_defaultAttrs.shadow.radius = 5.0;
    g_defaultAttrs.shadow.sigma = 5.0 / 3.0;
    g_defaultAttrs.border.color = 0;
    g_defaultAttrs.border.size = 2;
    g_defaultsSet = true;
}

void GetDefaultTransform(drawtransforminfo *out) {
    EnsureDefaults();
    *out = g_defaultTransform;
}

void GetDefaultDrawAttrs(drawattrinfo *out) {
    EnsureDefaults();
    *out = g_defaultAttrs;
}

void SetDrawDefaults(const drawtransforminfo *transform, const drawattrinfo *attrs) {
    g_defaultTransform = *transform;
    g_defaultAttrs = *attrs;
    // A name belongs to one object, so it is dropped rather than passed on to everything drawn
    // with the defaults.
    g_defaultAttrs.name[0] = 0;
    g_defaultsSet = true;
}

void InitDrawOptions(drawtransforminfo *transform, drawattrinfo *attrs, int32_t width, int32_t height,
                     int32_t smooth, uint32_t flags) {
    GetDefaultTransform(transform);
    if (attrs) GetDefaultDrawAttrs(attrs);
    // The size always comes from the caller, replacing whatever size the default transform
    // carried.
    transform->width = width, transform->height = height;
    if (!(flags & DRAWTAGS_SMOOTHROTATE)) transform->smoothscale = smooth;
}

void BuildDrawMatrix(drawtransforminfo *tf, int32_t objwidth, int32_t objheight) {
    if (tf->explicitmatrix) return;
    InitTransformMatrix(&tf->matrix, tf->width, tf->height, objwidth, objheight, tf->scalex, tf->scaley,
                        tf->rotate);
}

int ParseDrawTags(vmstateinfo *L, int index, int32_t objwidth, int32_t objheight, int32_t wantwidth,
                  int32_t wantheight, int32_t smooth, drawtransforminfo *transform, drawattrinfo *attrs,
                  uint32_t flags) {
    // A wanted size equal to the object's own means no resizing and becomes 0. For a 320x200
    // object, a wish for 320x100 leaves 0 and 100, which still counts as presized.
    if (wantwidth == objwidth) wantwidth = 0;
    if (wantheight == objheight) wantheight = 0;
    const bool presized = wantwidth != 0 || wantheight != 0;
    // Without this flag the caller must have filled both records beforehand, because the parser
    // changes only what the table gives.
    if (flags & DRAWTAGS_DEFAULTS) {
        InitDrawOptions(transform, attrs, wantwidth, wantheight, smooth, flags);
    }
    // The option table has to be the last argument. An index that is absent or followed by further
    // arguments is skipped without an error; DRAWTAGS_NEEDTABLE complains only about a last
    // argument of another type.
    const bool last = index == vm_GetTop(L);
    if (!last || vm_GetType(L, index) != VMT_TABLE) {
        if (last && (flags & DRAWTAGS_NEEDTABLE)) {
            SetErrorNumber(index);
            return ERR_TABEXPECTED;
        }
        // With no table to read, the wanted size still has to reach the matrix.
        if (presized) BuildDrawMatrix(transform, objwidth, objheight);
        return 0;
    }
    // Options are stored as they are read, so after an error the records can hold a mix of old and
    // new values.
    if (int err = ReadGeometry(L, index, objwidth, objheight, smooth, flags, presized, transform)) return err;
    int32_t flag = 0;
    // Read after the geometry so that an explicit smoothscale wins over the value a rotation may
    // have set.
    if (GetFieldFlag(L, index, "smoothscale", &flag)) transform->smoothscale = flag;
    int found = 0;
    GetFieldNumber(L, index, "anchorx", &transform->anchorx, &found);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well.
    if (found && !(transform->anchorx >= 0 && transform->anchorx <= 1)) return ERR_WRONGUSAGE;
    found = 0;
    GetFieldNumber(L, index, "anchory", &transform->anchory, &found);
    if (found && !(transform->anchory >= 0 && transform->anchory <= 1)) return ERR_WRONGUSAGE;
    return attrs ? ReadAttributes(L, index, attrs) : 0;
}

int ParseShadowTags(vmstateinfo *L, int index, drawshadowinfo *shadow) {
    int32_t on = 0;
    // Absent and false both return here, leaving the whole shadow record untouched and its other
    // options unread.
    if (!GetFieldFlag(L, index, "shadow", &on) || !on) return 0;
    shadow->enabled = 1;
    GetFieldColor(L, index, "shadowcolor", &shadow->color);
    GetFieldInt(L, index, "shadowpen", &shadow->pen, nullptr);
    GetFieldInt(L, index, "shadowdir", &shadow->direction, nullptr);
    GetFieldInt(L, index, "shadowsize", &shadow->size, nullptr);
    // Radius and sigma are independent: the standard sigma is a third of the standard radius, but
    // giving only shadowradius does not adjust it.
    GetFieldNumber(L, index, "shadowradius", &shadow->radius, nullptr);
    GetFieldNumber(L, index, "shadowsigma", &shadow->sigma, nullptr);
    // The negated comparisons also catch NaN. A size of 0 is allowed, whereas a radius below 1 is
    // not.
    if (!(shadow->radius >= 1.0) || shadow->size < 0 || !(shadow->sigma > 0)) return ERR_WRONGUSAGE;
    return 0;
}

int ParseBorderTags(vmstateinfo *L, int index, int textmode, drawborderinfo *border) {
    GetFieldFlag(L, index, "border", &border->enabled);
    GetFieldColor(L, index, "bordercolor", &border->color);
    GetFieldInt(L, index, "borderpen", &border->pen, nullptr);
    GetFieldInt(L, index, "bordersize", &border->size, nullptr);
    // For text, the later fields overwrite the earlier ones: outlinethickness wins over edgesize,
    // which wins over bordersize, and edgecolor wins over bordercolor. The size check comes last
    // so that it sees the final value.
    if (textmode) {
        GetFieldColor(L, index, "edgecolor", &border->color);
        GetFieldInt(L, index, "edgesize", &border->size, nullptr);
        GetFieldInt(L, index, "outlinethickness", &border->size, nullptr);
    }
    if (border->enabled && border->size < 1) return ERR_WRONGUSAGE;
    return 0;
}

void GetTransformedSize(const drawtransforminfo *transform, int32_t width, int32_t height, int32_t *outwidth,
                        int32_t *outheight) {
    const matrix2dinfo &m = transform->matrix;
    // An identity matrix returns the size unchanged, even 0; the other calculated sizes are at
    // least 1, so a width of 5 scaled by 0.1 still gives 1.
    if (IsIdentityMatrix(m)) {
        *outwidth = width, *outheight = height;
        return;
    }
    if (IsPureScaleMatrix(m)) {
        // A display that scales its layers one by one shows its whole picture at its scaled size.
        const displayarrayinfo *d = CurrentDisplay();
        // The exact comparison is meant for a transform carrying the display's own factors on a
        // picture of the background's size. Taking the stored size avoids ending a pixel off
        // through rounding.
        if (d && d->layerscale && d->scalewidth > 0 && d->scaleheight > 0 && d->bgpic && m.a == d->scalex &&
            m.d == d->scaley && width == d->bgpic->width && height == d->bgpic->height) {
            *outwidth = d->scalewidth, *outheight = d->scaleheight;
            return;
        }
        *outwidth = std::max(1, vm_NumberToInt32(width * m.a));
        *outheight = std::max(1, vm_NumberToInt32(height * m.d));
        return;
    }
    // Rotation or shear needs the bounding box of the transformed rectangle.
    int32_t w = 0, h = 0;
    GetMatrixBounds(&m, width, height, &w, &h, nullptr, nullptr);
    *outwidth = std::max(1, w), *outheight = std::max(1, h);
}

int ApplyGlobalTransparency(bitmapinfo **alpha, bitmapinfo **mask, int32_t width, int32_t height,
                            int32_t level) {
    // The level is an opacity: 255 leaves things as they are. An existing alpha plane is scaled in
    // place and the mask is not touched.
    if (*alpha) {
        ScaleAlphaPlane(*alpha, *alpha, static_cast<int32_t>((*alpha)->height), static_cast<uint32_t>(level));
        return 0;
    }
    // Created before the mask is deleted, so a failed allocation leaves both of the caller's
    // bitmaps as they were.
    bitmapinfo *plane = CreateAlphaBitmap(width, height, 1, nullptr, 0);
    if (!plane) return ERR_ALLOCALPHA;
    if (*mask) {
        // The new plane takes over the mask's role, so the mask is deleted and the caller's
        // pointer cleared; callers must not hold another copy of that pointer.
        ExpandMaskToAlpha(*mask, 0, 0, plane, 0, 0, width, height, static_cast<uint8_t>(level));
        DeleteMaskBitmap(*mask);
        *mask = nullptr;
    } else {
        FillPlaneRect(plane, 0, 0, width, height, static_cast<uint8_t>(level));
    }
    *alpha = plane;
    return 0;
}

void RunDrawFilters(const drawattrinfo *attrs, bitmapset *rasters, int32_t width, int32_t height) {
    if (!AnyFilterEnabled(attrs->filters)) return;
    ApplyFilters(attrs->filters, rasters->rgb, rasters->mask, rasters->alpha, rasters->chunky,
                 rasters->palette, width, height, FILTERMODE_ALL);
}

int ApplyDrawAttributes(const drawattrinfo *attrs, int layerson, bitmapset *rasters, int32_t width,
                        int32_t height) {
    // With layers on nothing is changed in the pixels here, and the caller gets 0 as for missing
    // attributes.
    if (!attrs || layerson) return 0;
    // Filters run first, on the original mask or alpha, because the transparency step may replace
    // the mask with a new alpha plane.
    RunDrawFilters(attrs, rasters, width, height);
    if (attrs->transparency == 0) return 0;
    // Transparency is the opposite of the level expected here: 64 becomes 191. Returning early for
    // 0 avoids making an alpha plane that is opaque throughout.
    return ApplyGlobalTransparency(&rasters->alpha, &rasters->mask, width, height, 255 - attrs->transparency);
}

bool CheckTargetDepth(const uint32_t *palette, int32_t depth) {
    // No palette targets exist yet (no palette displays, no palette selection): a target depth of 0
    // accepts every object.
    const int32_t targetdepth = 0;
    return !palette || targetdepth == 0 || targetdepth >= depth;
}
