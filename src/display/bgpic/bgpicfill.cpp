// Gradient descriptions in script tables, and BGPics or brushes made of a gradient or a texture.
#include "display/bgpic/bgpicfill.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "display/bgpic/bgpic.h"
#include "display/bgpic/bgpicbrush.h"
#include "gfx/fills.h"
#include "gfx/gradient.h"
#include "gfx/scaling.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cstdio>

namespace {

// Turns gradient descriptions into script table fields and back, and builds BGPics or brushes
// filled wholly with a gradient or a tiled brush. Both builders take one path: read and check the
// arguments, free the object that holds the number, draw into a new bitmap, then hand it to
// NewBGPicRecord or AddBrushFromView. The two differ on failure: a failed record takes nothing, so
// the builder frees the bitmap, while the brush side has already freed it. Sizes left out come
// from the current drawing target.
void SetPrefixed(vmstateinfo *L, const char *prefix, const char *name, double value, bool integer) {
    char field[256];
    std::snprintf(field, sizeof field, "%s%s", prefix, name);
    if (integer)
        SetFieldNumber(L, field, double(int64_t(value)));
    else
        SetFieldNumber(L, field, value);
}

// A number field of the stops table at key k; 0 = absent.
int StopNumber(vmstateinfo *L, int t, int32_t k, double *out) {
    vm_RawGetIndex(L, t, k);
    const int type = vm_GetType(L, -1);
    if (type == VMT_NIL) {
        vm_SetTop(L, -2);
        return 0;
    }
    // A wrong type gives -1, so that ReadStops can tell it from a missing entry. The value is
    // popped on each path.
    if (type != VMT_NUMBER) {
        vm_SetTop(L, -2);
        return -1;
    }
    *out = vm_ToNumber(L, -1);
    vm_SetTop(L, -2);
    return 1;
}

// Stop n lies at keys 2n (colour) and 2n + 1 (position), and the first missing colour ends the
// list: {[0]=0xFF0000, [1]=0, [2]=0x0000FF, [3]=1} gives two stops. numstops is written only at
// the end, so after an error it keeps its old value although some of g->stops may be overwritten.
int ReadStops(vmstateinfo *L, int t, ksgradientinfo *g, const char *key) {
    int32_t n = 0;
    for (;; n++) {
        double color = 0, position = 0;
        const int c = StopNumber(L, t, 2 * n, &color);
        if (c == 0) break;
        SetErrorString(key);
        // Tested once another colour is found, so exactly KS_MAX_GRADIENT_STOPS stops pass and
        // stops[n] stays in bounds.
        if (n == KS_MAX_GRADIENT_STOPS) return ERR_INTERNAL;
        if (c < 0) return ERR_NUMTABLEARG;
        const int p = StopNumber(L, t, 2 * n + 1, &position);
        if (p == 0) return ERR_MISSINGPARAMTR;
        if (p < 0) return ERR_NUMTABLEARG;
        // Written as a negated range test so that NaN is refused too.
        if (!(position >= 0.0 && position <= 1.0)) return ERR_WRONGUSAGE;
        g->stops[n] = {vm_NumberToUInt32(color), position};
    }
    // A single stop is refused; an empty table passes and sets numstops to 0.
    if (n == 1) return ERR_WRONGUSAGE;
    g->numstops = n;
    return 0;
}

// A null key or an absent field leaves *value at its default; only a value that passed the range
// test is stored.
int ReadUnit(vmstateinfo *L, int t, const char *key, double *value) {
    if (!key) return 0;
    double v = *value;
    int found = 0;
    GetFieldNumber(L, t, key, &v, &found);
    if (!found) return 0;
    if (!(v >= 0.0 && v <= 1.0)) return ERR_WRONGUSAGE;
    *value = v;
    return 0;
}

int32_t TargetBaseSize(bool height) {
    const bgpicarrayinfo *t = CurrentDrawTarget();
    // With no target the default size is 0, which the builders then refuse with ERR_BADDIMENSIONS.
    if (!t) return 0;
    return height ? t->height : t->width;
}

// Nil, like an absent size, stands for the current target's size.
int32_t OptSize(vmstateinfo *L, int idx, bool height) {
    return OptArgIntNilDefault(L, idx, TargetBaseSize(height));
}

// Returns the number of values pushed for the script: the handle of an automatic object, or
// nothing for a numbered one.
int PushNewHandle(vmstateinfo *L, const ksidinfo &id, bool automatic) {
    if (!automatic) return 0;
    vm_PushLightUserdata(L, id.handle);
    return 1;
}

// Frees an object of the kind and number silently before a new one takes the number.
int FreeOld(vmstateinfo *L, int32_t kind, const newobjectidinfo &nid) {
    if (nid.automatic) return 0;
    const ksidinfo id{nid.number, nullptr};
    return kind == GRADIENTOBJECT_BGPIC ? FreeBGPicObject(L, id, 0) : FreeBrushSilently(L, id);
}

} // namespace

void PushGradientInfo(vmstateinfo *L, const char *prefix, const ksgradientinfo *g) {
    SetPrefixed(L, prefix, "style", g->style, true);
    SetPrefixed(L, prefix, "startcolor", g->startcolor, true);
    SetPrefixed(L, prefix, "endcolor", g->endcolor, true);
    SetPrefixed(L, prefix, "angle", vm_NumberToInt32(g->angle), true);
    SetPrefixed(L, prefix, "centerx", g->centerx, false);
    SetPrefixed(L, prefix, "centery", g->centery, false);
    SetPrefixed(L, prefix, "balance", g->balance, false);
    SetPrefixed(L, prefix, "border", g->border, false);
    if (g->numstops <= 0) return;
    char field[256];
    std::snprintf(field, sizeof field, "%scolors", prefix);
    vm_PushString(L, field);
    vm_NewTable(L);
    // Colours go to keys 2i and positions to 2i + 1, the layout that ReadStops reads.
    for (int32_t i = 0; i < g->numstops && i < KS_MAX_GRADIENT_STOPS; i++) {
        vm_PushNumber(L, g->stops[i].color);
        vm_RawSetIndex(L, -2, 2 * i);
        vm_PushNumber(L, g->stops[i].position);
        vm_RawSetIndex(L, -2, 2 * i + 1);
    }
    // Takes the key and the stops table off the stack and stores them in the caller's table, which
    // lies third from the top here.
    vm_SetTable(L, -3);
}

int ParseGradientColors(vmstateinfo *L, int t, ksgradientinfo *g, const char *cx, const char *cy,
                        const char *balance, const char *border, const char *colors, int *hasstops) {
    if (g->style == GRADIENT_RADIAL || g->style == GRADIENT_CONICAL) {
        if (int err = ReadUnit(L, t, cx, &g->centerx)) return err;
        if (int err = ReadUnit(L, t, cy, &g->centery)) return err;
        if (int err = ReadUnit(L, t, balance, &g->balance)) return err;
        if (int err = ReadUnit(L, t, border, &g->border)) return err;
    }
    // The pushes below would shift a relative index, so it is made absolute first: -1 with five
    // values on the stack becomes 5.
    if (t < 0) t = vm_GetTop(L) + t + 1;
    vm_PushString(L, colors);
    vm_GetTable(L, t);
    if (vm_GetType(L, -1) == VMT_NIL) {
        vm_SetTop(L, -2);
        return 0;
    }
    vm_CheckTable(L, -1);
    const int err = ReadStops(L, vm_GetTop(L), g, colors);
    vm_SetTop(L, -2);
    if (err) return err;
    // Only ever set to 1 here, so the caller must clear it beforehand.
    if (g->numstops > 0 && hasstops) *hasstops = 1;
    return 0;
}

// The incoming style is saved around InitGradientInfo and put back. Styles 0 and 1 both become
// linear gradients, with the angles 0 and 90, and ignore the angle argument; a radial gradient
// ignores it as well.
int ParseGradientStyle(vmstateinfo *L, int idx, ksgradientinfo *g) {
    const int32_t style = g->style;
    InitGradientInfo(g, 0);
    g->style = style;
    if (style == 0 || style == 1) {
        g->angle = style == 1 ? 90 : 0;
        g->style = GRADIENT_LINEAR;
    } else if (style == GRADIENT_LINEAR || style == GRADIENT_CONICAL) {
        g->angle = OptArgNumber(L, idx, 0.0);
    } else if (style != GRADIENT_RADIAL) {
        return ERR_WRONGUSAGE;
    }
    if (vm_GetTop(L) <= idx) return 0;
    vm_CheckTable(L, idx + 1);
    return ParseGradientColors(L, idx + 1, g, "centerx", "centery", "balance", "border", "colors", nullptr);
}

int ReadGradientOptions(vmstateinfo *L, int t, ksgradientinfo *g, int32_t style, int initialise) {
    if (initialise) {
        InitGradientInfo(g, 0);
        g->style = style;
    }
    // The style is read before the rest because ParseGradientColors looks at the centre, balance
    // and border only for radial and conical gradients.
    int v = g->style;
    GetFieldInt(L, t, "gradientstyle", &v, nullptr);
    g->style = v;
    GetFieldUInt(L, t, "gradientstartcolor", &g->startcolor, nullptr);
    GetFieldUInt(L, t, "gradientendcolor", &g->endcolor, nullptr);
    GetFieldNumber(L, t, "gradientangle", &g->angle, nullptr);
    return ParseGradientColors(L, t, g, "gradientcenterx", "gradientcentery", "gradientbalance",
                               "gradientborder", "gradientcolors", nullptr);
}

int CreateGradientObject(vmstateinfo *L, int32_t kind, const int ix[6]) {
    const newobjectidinfo nid = CheckNewObjectId(L, 1);
    ksgradientinfo g{};
    g.style = ArgInt(L, ix[0]);
    g.startcolor = ArgUInt(L, ix[1]);
    g.endcolor = ArgUInt(L, ix[2]);
    const int32_t width = OptSize(L, ix[3], false), height = OptSize(L, ix[4], true);
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    // ParseGradientStyle initialises the record anew, so the two colours are kept aside and put
    // back after it.
    const uint32_t start = g.startcolor, end = g.endcolor;
    if (int err = ParseGradientStyle(L, ix[5], &g)) return err;
    g.startcolor = start, g.endcolor = end;
    // The style and the stops table are checked before this, so an error in them leaves the old
    // object in place.
    if (int err = FreeOld(L, kind, nid)) return err;
    if (int err = CheckBitmapSize(uint32_t(width), uint32_t(height), 4)) return err;
    bitmapinfo *rgb = CreateRGBBitmap(uint32_t(width), uint32_t(height), 0, nullptr);
    if (!rgb) return ERR_BITMAP;
    DrawGradientRect(rgb, 0, 0, width, height, &g);
    // The 1 is only a non-null mark that asks for an automatic identifier; the creating call
    // replaces it with the object's real handle.
    ksidinfo id{nid.number, nid.automatic ? reinterpret_cast<void *>(1) : nullptr};
    int err = 0;
    if (kind == GRADIENTOBJECT_BGPIC) {
        // The fill can live on this stack frame because NewBGPicRecord copies it.
        displayfillinfo fill{};
        fill.style = FILL_GRADIENT, fill.gradient = g, fill.wholepicture = 1;
        newbgpicinfo request{};
        request.scalable = 1, request.width = width, request.height = height, request.rowlength = width;
        request.rgb = rgb, request.transparentpen = KS_NOPEN, request.depth = 24, request.fill = &fill;
        err = NewBGPicRecord(&id, &request, nullptr);
    } else {
        brushviewinfo brush{};
        brush.bitmaps.rgb = rgb, brush.width = width, brush.height = height;
        brush.depth = 24, brush.transparentpen = KS_NOPEN;
        if ((err = AddBrushFromView(L, &id, &brush))) return err; // the brush freed the bitmap
    }
    if (err) {
        DeleteRGBBitmap(rgb);
        return err;
    }
    return PushNewHandle(L, id, nid.automatic);
}

int CreateTexturedObject(vmstateinfo *L, int32_t kind) {
    const newobjectidinfo nid = CheckNewObjectId(L, 1);
    const ksidinfo textureid = CheckObjectId(L, 2);
    const int32_t width = OptSize(L, 3, false), height = OptSize(L, 4, true);
    const int32_t ox = OptArgInt(L, 5, 0), oy = OptArgInt(L, 6, 0);
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    // Freeing the old brush of this number would free the texture before it is looked up. A BGPic
    // of the same number is a different object, so that kind needs no test.
    if (kind == GRADIENTOBJECT_BRUSH && !nid.automatic &&
        SameObjectId(ksidinfo{nid.number, nullptr}, textureid))
        return ERR_WRONGUSAGE;
    if (int err = FreeOld(L, kind, nid)) return err;
    brushviewinfo brush{};
    if (int err = FindBrushView(L, textureid, &brush)) return err;
    if (int err = CheckBitmapSize(uint32_t(width), uint32_t(height), 4)) return err;
    // A texture with both pens and a palette gives a pen picture at the brush's depth; otherwise
    // the result is RGB with depth 24.
    const bool pens = brush.bitmaps.chunky && brush.bitmaps.palette;
    bitmapset target{};
    if (pens) {
        if (!(target.chunky = CreateChunkyBitmap(uint32_t(width), uint32_t(height), 1)))
            return ERR_ALLOCCHUNKY;
        target.palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0));
        if (!target.palette) {
            DeleteBitmapSet(&target);
            return ERR_MEM;
        }
        for (int i = 0; i < 256; i++) target.palette[i] = brush.bitmaps.palette[i];
    } else if (!(target.rgb = CreateRGBBitmap(uint32_t(width), uint32_t(height), 0, nullptr))) {
        return ERR_BITMAP;
    }
    TileTextureRect(pens ? nullptr : target.rgb, target.chunky, 0, 0, width, height,
                    pens ? nullptr : brush.bitmaps.rgb, brush.bitmaps.chunky, brush.bitmaps.palette, ox, oy,
                    brush.width, brush.height, 0, 0);
    ksidinfo id{nid.number, nid.automatic ? reinterpret_cast<void *>(1) : nullptr};
    int err = 0;
    if (kind == GRADIENTOBJECT_BGPIC) {
        displayfillinfo fill{};
        fill.style = FILL_TEXTURE, fill.texture = textureid, fill.wholepicture = 1;
        fill.texturex = ox, fill.texturey = oy;
        // The record owns a copy of the texture, so it doesn't depend on the brush's bitmaps. Mask
        // and alpha are left out of it.
        bitmapset source{brush.bitmaps.rgb, nullptr, nullptr, brush.bitmaps.chunky, brush.bitmaps.palette};
        bitmapset copy{};
        err = CopyBitmapRegion(&source, 0, 0, brush.width, brush.height, &copy);
        if (!err) {
            fill.texturergb = copy.rgb, fill.texturechunky = copy.chunky, fill.texturepalette = copy.palette;
            fill.texturewidth = brush.width, fill.textureheight = brush.height;
            newbgpicinfo request{};
            request.scalable = 1, request.width = width, request.height = height, request.rowlength = width;
            request.rgb = target.rgb, request.chunky = target.chunky, request.palette = target.palette;
            request.transparentpen = KS_NOPEN, request.depth = pens ? brush.depth : 24, request.fill = &fill;
            err = NewBGPicRecord(&id, &request, nullptr);
            // A failed record takes nothing, so the texture copy is freed here and the target
            // further down.
            if (err) DeleteBitmapSet(&copy);
        }
    } else {
        brushviewinfo made{};
        made.bitmaps = target, made.width = width, made.height = height;
        made.depth = pens ? brush.depth : 24, made.transparentpen = KS_NOPEN;
        if ((err = AddBrushFromView(L, &id, &made))) return err; // the brush freed the target
    }
    if (err) {
        DeleteBitmapSet(&target);
        return err;
    }
    return PushNewHandle(L, id, nid.automatic);
}
