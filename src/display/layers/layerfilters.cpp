// Layer filters, borders and shadows: the filter table of a layer and its reader, running the filters
// by priority, the cached filtered image, the border plane and the shadow rectangle and plane.
#include "display/layers/layerfilters.h"
#include "core/args.h"
#include "core/errors/errors.h"
#include "core/textcase.h"
#include "gfx/drawmodes.h"
#include "gfx/drivers.h"
#include "gfx/effects.h"
#include "gfx/effects/convolve.h"
#include "gfx/effects/displace.h"
#include "gfx/effects/paint.h"
#include "gfx/effects/pixelate.h"
#include "gfx/effects/sepia.h"
#include "gfx/effects/shadowplanes.h"
#include "gfx/effects/tone.h"
#include "gfx/fills.h"
#include "gfx/geometry.h"
#include "gfx/quantizebitmap.h"
#include "gfx/scalebitmap.h"
#include "gfx/transformbitmap.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// Argument kinds: 'I' integer, 'L' level 0..255 (a number or "n%" of 255), 'R' real.
struct filterdef {
    const char *name;
    // One letter per argument, in the order of the script's args table; the length of the string
    // is the argument count and may not pass the 5 slots of defaults.
    const char *kinds;
    // Indexed by argument position across all kinds, unlike the slots in filterinfo, where
    // integers and reals are counted apart.
    double defaults[5];
    bool geometry; // moves pixels: also run on border planes
    bool pens;     // runs on pen images (on their palette, or their pen raster)
};

// Indexed by filter number.
const filterdef kFilters[kFilterCount] = {
    {"blur", "R", {5.0}, false, false},
    {"charcoal", "R", {2.0}, false, false},
    {"contrast", "II", {1, 1}, false, true},
    {"edge", "R", {5.0}, false, false},
    {"emboss", "R", {5.0}, false, false},
    {"gamma", "RRR", {1.0, 1.0, 1.0}, false, true},
    {"grayscale", "", {}, false, true},
    {"invert", "", {}, false, true},
    {"modulate", "RRR", {100.0, 100.0, 100.0}, false, true},
    {"monochrome", "I", {1}, false, false},
    {"oilpaint", "R", {2.0}, false, false},
    {"pixelate", "I", {10}, true, true},
    {"sepiatone", "L", {204}, false, false},
    {"sharpen", "R", {5.0}, false, false},
    {"solarize", "L", {128}, false, true},
    {"swirl", "I", {180}, true, true},
    {"tint", "IL", {double(0xFFFFFF), 128}, false, true},
    {"waterripple", "IIIRR", {32, 1, 0, 0.5, 0.5}, true, true},
    {"xflip", "", {}, true, true},
    {"yflip", "", {}, true, true},
    {"quantize", "II", {256, 1}, false, false},
};

// Rounds toward zero, so -2.7 gives -2. NaN and infinity give 0, because converting them to an
// integer is undefined.
int32_t Trunc(double v) { return std::isfinite(v) ? int32_t(std::trunc(v)) : 0; }

// The index found is also the filter's slot in a layer's filter array and its case number in
// RunFilter. Case is ignored, and -1 means no such name.
int FilterByName(const char *name) {
    for (int i = 0; i < kFilterCount; i++)
        if (CompareNoCase(kFilters[i].name, name) == 0) return i;
    return -1;
}

// Fills the argument slots of one filter: values from the table at the top of the stack (nil: none),
// defaults for the rest. 0 or ERR_NUMTABLEARG.
int ReadFilterArgs(vmstateinfo *L, int index, bool fromtable, filterinfo *f) {
    const filterdef &def = kFilters[index];
    // Integers and levels share one run of slots and reals have their own: waterripple's "IIIRR"
    // fills ints 0 to 2 and reals 0 to 1.
    int ints = 0, reals = 0;
    bool ended = !fromtable;
    for (int k = 0; def.kinds[k]; k++) {
        const char kind = def.kinds[k];
        double value = def.defaults[k];
        if (!ended) {
            vm_RawGetIndex(L, -1, k);
            const int type = vm_GetType(L, -1);
            // The first nil ends the reading, and later arguments take their defaults even if the
            // table holds them. A gamma table with only 2 in it gives 2, 1, 1.
            if (type == VMT_NIL) {
                ended = true;
            } else if (kind == 'L' && type == VMT_STRING) {
                value = GetNumberOrPercent(L, vm_GetTop(L), 255, 0, nullptr);
            } else if (type != VMT_NUMBER) {
                // Pops just the value read, which leaves the args table on top for the caller to
                // remove.
                vm_SetTop(L, -2);
                return ERR_NUMTABLEARG;
            } else {
                value = vm_ToNumber(L, -1);
            }
            vm_SetTop(L, -2);
        }
        // Levels are clamped to 0..255. Plain integers go through 64 bits, so that a colour above
        // the signed 32-bit range, such as 0xFF000000, keeps its bit pattern.
        if (kind == 'R')
            f->reals[reals++] = float(value);
        else
            f->ints[ints++] = kind == 'L' ? std::clamp(Trunc(value), 0, 255) : int32_t(int64_t(value));
    }
    // The tint case of RunFilter reads color and level and not the integer slots, so both must be
    // filled here.
    if (index == kFilterTint) f->color = uint32_t(f->ints[0]), f->level = f->ints[1];
    return 0;
}

// One entry of a "filters" table, at the top of the stack. 0 or an error code.
int ReadFilterEntry(vmstateinfo *L, int32_t key, filterinfo *filters) {
    // The absolute index of the entry; each exit sets the stack back to it, so the entry is again
    // on top when the caller continues.
    const int entry = vm_GetTop(L);
    vm_PushString(L, "name");
    vm_GetTable(L, entry);
    const int nametype = vm_GetType(L, -1);
    if (nametype == VMT_NIL) {
        vm_SetTop(L, entry);
        SetErrorString(std::to_string(key).c_str());
        return ERR_NOFILTERNAME;
    }
    if (nametype != VMT_STRING) {
        vm_SetTop(L, entry);
        SetErrorString("name");
        return ERR_STRTABLEARG;
    }
    const int index = FilterByName(vm_ToString(L, -1));
    if (index < 0) {
        // The name is handed over while it is still on the stack, since the string may be
        // collected once it is popped.
        SetErrorString(vm_ToString(L, -1));
        vm_SetTop(L, entry);
        return ERR_UNKNOWNFILTER;
    }
    vm_SetTop(L, entry);
    filterinfo &f = filters[index];
    // Starts from an empty record, so when a table names the same filter twice the later entry
    // replaces the earlier one completely.
    f = filterinfo{};
    // Reads an optional number field. A nil field succeeds with given false and leaves the output
    // as it was, so callers must test given before they use the value.
    auto number = [&](const char *field, bool *given, double *out) {
        vm_PushString(L, field);
        vm_GetTable(L, entry);
        const int type = vm_GetType(L, -1);
        *given = type != VMT_NIL;
        if (type == VMT_NUMBER) *out = vm_ToNumber(L, -1);
        vm_SetTop(L, entry);
        if (*given && type != VMT_NUMBER) {
            SetErrorString(field);
            return int(ERR_NUMTABLEARG);
        }
        return 0;
    };
    bool given = false;
    double value = 0;
    if (int error = number("disable", &given, &value)) return error;
    f.enabled = !given || value == 0;
    if (!f.enabled) return 0; // a disabled entry's priority and arguments are not read
    if (int error = number("priority", &given, &value)) return error;
    // The clamp keeps the value within the 255 to 0 range that ApplyFilters walks: 300 becomes
    // 255, and a missing priority becomes 0, the last to run.
    f.priority = given ? uint8_t(std::clamp(Trunc(value), 0, 255)) : 0;
    vm_PushString(L, "args");
    vm_GetTable(L, entry);
    const int argstype = vm_GetType(L, -1);
    if (argstype != VMT_NIL && argstype != VMT_TABLE) {
        vm_SetTop(L, entry);
        SetErrorString("args");
        return ERR_TABEXPECTED;
    }
    // Without an args table this still runs, and fills the slots with the defaults.
    const int error = ReadFilterArgs(L, index, argstype == VMT_TABLE, &f);
    vm_SetTop(L, entry);
    if (error) SetErrorString("args");
    return error;
}

// A palette seen as a 256 x 1 picture, so that the colour filters run on a pen image's colours.
struct palettewrap {
    // The bitmap is laid over the caller's palette memory, so filters change the entries in place.
    // The palette must hold 256 entries; a null palette gives a null bitmap.
    explicit palettewrap(uint32_t *palette)
        : palette(palette), rgb(palette ? CreateRGBBitmap(256, 1, RGBBM_FOREIGN, palette) : nullptr) {}
    // The bitmap goes first and the palette is cleaned after it, which relies on the palette
    // memory not being freed along with the bitmap.
    ~palettewrap() {
        if (rgb) DeleteRGBBitmap(rgb);
        // The filters may set the fourth byte; palette entries keep only their colour.
        if (palette)
            for (int i = 0; i < 256; i++) palette[i] &= 0xFFFFFFu;
    }
    uint32_t *palette;
    bitmapinfo *rgb;
};

// The case numbers are indexes into kFilters, so a change in the table's order needs the same
// change here. The target receives colour changes (the picture, or a pen image's palette as 256 x
// 1), while the plane is the alpha channel or the pen raster.
void RunFilter(int index, const filterinfo &f, bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *plane,
               bitmapinfo *target, int32_t w, int32_t h, bool pens) {
    const double r = f.reals[0];
    switch (index) {
    // A third of the radius serves as the blur's sigma. The plane goes along so that soft edges
    // are blurred with the colours; edge, emboss and sharpen below pass none.
    case 0: ConvolveBitmap('b', rgb, plane, w, h, nullptr, r, r / 3); break;
    case 1: ApplyCharcoal(rgb, plane, w, h, r, 1.0); break;
    case 2:
        AdjustBitmapContrast(target, target == rgb ? w : 256, target == rgb ? h : 1, f.ints[0], f.ints[1],
                             nullptr);
        break;
    case 3: ConvolveBitmap('g', rgb, nullptr, w, h, nullptr, r, 0); break;
    case 4: ConvolveBitmap('e', rgb, nullptr, w, h, nullptr, r, 1.0); break;
    case 13: ConvolveBitmap('s', rgb, nullptr, w, h, nullptr, r, 1.0); break;
    case 9: ConvertBitmapToMonochrome(rgb, w, h, f.ints[0]); break;
    case 10: ApplyOilPaint(rgb, w, h, r); break;
    case 12: ApplySepiaTone(rgb, w, h, f.ints[0]); break;
    case 20: {
        quantizesourceinfo source{};
        source.rgb = rgb, source.width = w, source.height = h, source.transparentpen = 0xFFFFFFFFu;
        // The request holds a pointer to this local, so it has to live until QuantizeBitmap
        // returns. A script value of 1 becomes 2, and 1000 becomes 256.
        int32_t colours = std::clamp(f.ints[0], 2, 256);
        quantizerequestinfo request{};
        request.colours = &colours, request.dither = f.ints[1];
        request.transparentcolour = 0xFFFFFFFFu, request.transparentpen = -1, request.threshold = 256;
        QuantizeBitmap(&source, &request);
        break;
    }
    // Filters that move pixels work on a pen image through its raster, which arrives as the plane;
    // its palette is left alone.
    case 11: PixelateBitmap(pens ? nullptr : rgb, mask, plane, w, h, f.ints[0]); break;
    case 15: SwirlBitmap(pens ? nullptr : rgb, mask, plane, w, h, f.ints[0]); break;
    case 17:
        ApplyWaterRipple(pens ? nullptr : rgb, mask, plane, w, h, f.ints[0], f.ints[1], f.ints[2], f.reals[0],
                         f.reals[1]);
        break;
    // The last argument is the only difference between the two flips: 1 for xflip, 0 for yflip.
    case 18: FlipBitmap(pens ? nullptr : rgb, mask, plane, w, h, 1); break;
    case 19: FlipBitmap(pens ? nullptr : rgb, mask, plane, w, h, 0); break;
    default: {
        // The colour filters work on the target: the picture, or a pen image's palette.
        const int32_t tw = target == rgb ? w : 256, th = target == rgb ? h : 1;
        switch (index) {
        case 5: ApplyGammaToBitmap(target, tw, th, f.reals[0], f.reals[1], f.reals[2]); break;
        case 6: ConvertBitmapToGray(target, tw, th, 0); break;
        case 7: InvertBitmap(target, tw, th); break;
        // The arguments are percentages (100 keeps the picture); the kernel takes factors.
        case 8:
            ModulateBitmap(target, tw, th, f.reals[0] / 100.0, f.reals[1] / 100.0, f.reals[2] / 100.0);
            break;
        case 14: SolarizeBitmap(target, tw, th, f.ints[0]); break;
        case kFilterTint:
            TintBitmap(target, 0, 0, tw, th, f.color, uint32_t(std::clamp(f.level, 0, 255)));
            break;
        default: break;
        }
    }
    }
}

// Decides whether a block already has a cached filtered image; a mask or a palette alone does not
// count.
bool HasImage(const bitmapset &s) { return s.rgb || s.chunky || s.alpha; }

// For these types the block shows a window into a larger source picture, starting at partx and
// party.
bool HasPartOffset(int32_t type) {
    return type == KS_TYPE_BRUSHPART || type == KS_TYPE_BGPICPART || type == KS_TYPE_VIDEO;
}

void ScaleFactors(double *fx, double *fy) {
    const displayarrayinfo *d = CurrentDisplay();
    *fx = d ? d->scalex : 1, *fy = d ? d->scaley : 1;
}

} // namespace

// An index out of range gives an empty string and not null, so the result can be used as text
// without a test.
const char *FilterName(int index) { return index >= 0 && index < kFilterCount ? kFilters[index].name : ""; }
const char *FilterArgKinds(int index) {
    return index >= 0 && index < kFilterCount ? kFilters[index].kinds : "";
}

// Depends on the filter's kind alone, not on whether a layer has it switched on.
bool IsGeometryFilter(int index) { return index >= 0 && index < kFilterCount && kFilters[index].geometry; }

bool AnyFilterEnabled(const filterinfo *filters) {
    for (int i = 0; i < kFilterCount; i++)
        if (filters[i].enabled) return true;
    return false;
}

// Together with HasActiveGeometryFilters this splits the enabled filters in two: those that change
// pixels in place and those that move them.
bool HasActivePixelFilters(const filterinfo *filters) {
    for (int i = 0; i < kFilterCount; i++)
        if (filters[i].enabled && !kFilters[i].geometry) return true;
    return false;
}

bool HasActiveGeometryFilters(const filterinfo *filters) {
    for (int i = 0; i < kFilterCount; i++)
        if (filters[i].enabled && kFilters[i].geometry) return true;
    return false;
}

// Returns 1 when a filter table was read. A return of 0 with *error at 0 means the style table has
// no such key, and the filters stay as they were. The stack height is restored in each case.
int ParseFilterTable(vmstateinfo *L, int t, filterinfo *filters, int *present, int *error) {
    *error = 0;
    const int top = vm_GetTop(L);
    vm_PushString(L, "filters");
    vm_GetTable(L, t);
    const int type = vm_GetType(L, -1);
    if (type == VMT_NIL) {
        vm_SetTop(L, top);
        return 0;
    }
    if (type != VMT_TABLE) {
        vm_SetTop(L, top);
        SetErrorString("filters");
        *error = ERR_TABEXPECTED2;
        return 0;
    }
    // A filter table says which filters the layer has: the others are off.
    for (int i = 0; i < kFilterCount; i++) filters[i] = filterinfo{};
    const int list = vm_GetTop(L);
    // Entries are numbered from 0 and the first nil ends the list, so anything after a gap is not
    // read.
    for (int32_t key = 0;; key++) {
        vm_RawGetIndex(L, list, key);
        const int entrytype = vm_GetType(L, -1);
        if (entrytype == VMT_NIL) break;
        if (entrytype != VMT_TABLE) {
            SetErrorString("filters");
            *error = ERR_TABEXPECTED2;
            break;
        }
        // By now the array has been cleared and partly refilled, so a caller that wants to keep
        // the old filters after an error must pass a copy.
        if ((*error = ReadFilterEntry(L, key, filters))) break;
        vm_SetTop(L, list);
    }
    vm_SetTop(L, top);
    if (*error) return 0;
    if (present) *present = 1;
    return 1;
}

void ApplyFilters(const filterinfo *filters, bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha,
                  bitmapinfo *pens, uint32_t *palette, int32_t width, int32_t height, uint32_t mode) {
    const bool penimage = pens != nullptr;
    // Lives until the function ends, when its destructor strips the fourth byte from the palette
    // entries. For a true-colour image it is given null and does nothing.
    palettewrap wrap(penimage ? palette : nullptr);
    bitmapinfo *target = penimage ? wrap.rgb : rgb;
    bitmapinfo *plane = penimage ? pens : alpha;
    bool done[kFilterCount] = {};
    // Descending priority; equal priorities in table order.
    for (int level = 255; level >= 0; level--)
        for (int i = 0; i < kFilterCount; i++) {
            const filterinfo &f = filters[i];
            // A filter qualifies at its own priority and at every level below, and the done flag
            // keeps it to one run. With tint at 200 and blur and gamma at 10, tint runs at level
            // 200, then at level 10 blur before gamma.
            if (done[i] || !f.enabled || f.priority < level) continue;
            done[i] = true;
            // Used for border planes, which have shape but no colours to change.
            if (mode == FILTERMODE_GEOMETRY && !kFilters[i].geometry) continue;
            if (penimage && !kFilters[i].pens) continue;
            // When only a plane is passed there is no picture to colour, so the filters that need
            // one are skipped and RunFilter doesn't get a null target for them.
            if (!kFilters[i].geometry && !target) continue;
            RunFilter(i, f, rgb, mask, plane, target, width, height, penimage);
        }
}

int ApplyLayerFilters(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, bool transformed) {
    // An image that is already cached is kept as it is, so after a change of filters the cache
    // must be freed before the new settings show.
    if (!LayerHasFilters(layer) || HasImage(block->filtered)) return 0;
    layerimageinfo image{};
    // Asks for the image without the filter flag, since the filters must start from the unfiltered
    // picture.
    if (int error =
            GetLayerImage(L, layer, block, -1, transformed ? uint32_t(LAYERIMG_TRANSFORM) : 0u, &image))
        return error;
    const int32_t px = HasPartOffset(layer->type) ? block->partx : 0;
    const int32_t py = HasPartOffset(layer->type) ? block->party : 0;
    bitmapset copy{};
    // The filters write in place, so they get a copy of just the visible part and the layer's
    // source picture stays unchanged.
    if (int error = CopyBitmapRegion(&image.bitmaps, px, py, block->width, block->height, &copy))
        return error;
    ApplyFilters(layer->filters, copy.rgb, copy.mask, copy.alpha, copy.chunky, copy.palette, block->width,
                 block->height, FILTERMODE_ALL);
    // The block owns the copy from here on; FreeLayerFilteredImage releases it.
    block->filtered = copy;
    return 0;
}

ksrect GetLayerBorderRect(const ksLayer *layer, const layerstateinfo *block) {
    // Once a plane exists its stored offsets and size count, because a transform may have made the
    // border wider or narrower than its setting.
    if (block->borderalpha || block->borderpens)
        return ksrect{block->left - block->borderx, block->top - block->bordery, block->borderwidth,
                      block->borderheight};
    // Before that the rectangle follows from the setting: a 100 x 50 block at 10, 20 with border
    // size 4 gives 108 x 58 at 6, 16.
    const int32_t s = std::max(0, layer->border.size);
    return ksrect{block->left - s, block->top - s, block->width + 2 * s, block->height + 2 * s};
}

// Transforms the image box, inset by the border size, and the box with the border around it, and
// returns how far their first coordinates lie apart.
int32_t GetTransformedBorderOffset(const matrix2dinfo *m, int32_t width, int32_t height, int32_t size) {
    int32_t inner = 0, outer = 0;
    GetTransformedBounds(size, size, width, height, m, &inner, nullptr, nullptr, nullptr, 0.5, 0.5);
    GetTransformedBounds(0, 0, width + 2 * size, height + 2 * size, m, &outer, nullptr, nullptr, nullptr, 0.5,
                         0.5);
    return inner - outer;
}

bool IsVectorShapeType(int32_t type) {
    switch (type) {
    case KS_TYPE_BOX:
    case KS_TYPE_CIRCLE:
    case KS_TYPE_ELLIPSE:
    case KS_TYPE_POLYGON:
    case KS_TYPE_ARC:
    case KS_TYPE_VECTORPATH: return true;
    default: return false;
    }
}

// Reads the current drawing target, so the answer for one layer can change when another target is
// selected.
bool IsLayerPaletteTarget(const ksLayer *layer) {
    const bgpicarrayinfo *bgpic = CurrentDrawTarget();
    return bgpic && bgpic->master.palette && bgpic->master.chunky && layer->palettemode == PALETTEMODE_PEN;
}

namespace {

// Main thread: the layer types' own borders (shapes, paths and text), registered by their libraries.
struct borderrenderer {
    int32_t type;
    layerborderfunc render;
};
// A slot whose render is null is free, whatever its type says.
borderrenderer g_borderRenderers[16] = {};

layerborderfunc FindBorderRenderer(int32_t type) {
    for (const borderrenderer &r : g_borderRenderers)
        if (r.render && r.type == type) return r.render;
    return nullptr;
}

} // namespace

void SetLayerBorderRenderer(int32_t type, layerborderfunc render) {
    // Clears the type's old entry first, so a type has at most one renderer and registering again
    // replaces it. A null render stops after this step and thereby unregisters.
    for (borderrenderer &r : g_borderRenderers)
        if (r.render && r.type == type) r.render = nullptr;
    if (!render) return;
    for (borderrenderer &r : g_borderRenderers)
        if (!r.render) {
            r = borderrenderer{type, render};
            return;
        }
}

// Builds the border plane on first use and keeps it in the block. It returns a rectangle on each
// path; if no plane could be made, that is the one derived from the border setting.
ksrect PrepareLayerBorder(vmstateinfo *L, ksLayer *layer, layerstateinfo *block) {
    if (block->borderalpha || block->borderpens || !layer->border.enabled || layer->border.size < 1)
        return GetLayerBorderRect(layer, block);
    // A type's own renderer counts only if it reports success and leaves an alpha plane; otherwise
    // the general way below is taken.
    if (layerborderfunc own = FindBorderRenderer(layer->type))
        if (own(L, layer, block) == 0 && block->borderalpha) return GetLayerBorderRect(layer, block);
    const int32_t s = layer->border.size;
    const uint32_t c = layer->border.color;
    // The colour's top byte is transparency, so 0x80 there leaves an opacity of 127. On a palette
    // target the border is always solid.
    const uint32_t opacity = IsLayerPaletteTarget(layer) ? 255u : 255u - (c >> 24);
    layerimageinfo image{};
    if (GetLayerImage(L, layer, block, -1, LAYERIMG_FILTERS | LAYERIMG_TRANSFORM, &image))
        return GetLayerBorderRect(layer, block);
    const int32_t w = block->width, h = block->height;
    // The border keeps its width on screen: a transformed or display-scaled image gets the offset of a
    // box of the border's size transformed alike.
    double fx = 1, fy = 1;
    ScaleFactors(&fx, &fy);
    // Works on a copy, so the display scale does not end up in the layer's own transform.
    matrix2dinfo m = layer->transform.matrix;
    m.a *= fx, m.c *= fx, m.b *= fy, m.d *= fy;
    int32_t size = s;
    // A strong reduction could shrink the offset to nothing; the lower limit keeps the border one
    // pixel wide.
    if (!IsIdentityMatrix(m)) size = std::max(1, GetTransformedBorderOffset(&m, w, h, s));
    // An image without mask, alpha channel or transparent pen fills its whole box, so a filled
    // rectangle serves as the plane and the outline need not be traced.
    const bool opaque =
        !image.bitmaps.mask && !image.bitmaps.alpha && (!image.bitmaps.chunky || image.key < 0);
    bitmapinfo *plane = nullptr;
    if (opaque) {
        plane = CreateAlphaBitmap(uint32_t(w + 2 * size), uint32_t(h + 2 * size), 0, nullptr, 0);
        if (plane) FillPlaneRect(plane, 0, 0, w + 2 * size, h + 2 * size, 255);
    } else {
        // A filtered image was already cut to the visible part by ApplyLayerFilters, so applying
        // the part offset again would shift the border's outline.
        const int32_t px = image.filtered || !HasPartOffset(layer->type) ? 0 : block->partx;
        const int32_t py = image.filtered || !HasPartOffset(layer->type) ? 0 : block->party;
        plane = MakeBlurredShadowAlpha(image.bitmaps.alpha, image.bitmaps.mask,
                                       image.bitmaps.alpha ? nullptr : image.bitmaps.chunky, image.key, px,
                                       py, w, h, 255, 1, s <= 3, double(size), size / 3.0);
    }
    if (!plane) return GetLayerBorderRect(layer, block);
    if (opacity != 255) ScaleAlphaPlane(plane, plane, int32_t(plane->height), opacity);
    // Moves the border the way the layer's own pixels were moved, so that a flipped or swirled
    // layer keeps a matching border.
    ApplyFilters(layer->filters, nullptr, nullptr, plane, nullptr, nullptr, int32_t(plane->width),
                 int32_t(plane->height), FILTERMODE_GEOMETRY);
    block->borderalpha = plane;
    // Only the colour is stored, because the opacity is already worked into the plane.
    block->bordercolor = c & 0xFFFFFFu;
    // These must be set together with the plane, since GetLayerBorderRect trusts them as soon as
    // the plane exists.
    block->borderx = block->bordery = size;
    block->borderwidth = int32_t(plane->width), block->borderheight = int32_t(plane->height);
    return GetLayerBorderRect(layer, block);
}

ksrect GetLayerShadowRect(const ksLayer *layer, const layerstateinfo *block) {
    ksrect r = layer->border.enabled && layer->border.size > 0
                   ? GetLayerBorderRect(layer, block)
                   : ksrect{block->left, block->top, block->width, block->height};
    // A keyed pen shadow of a drawn shape on a pen display is not blurred: it has no margin.
    const bool penshadow = block->shadowpens != nullptr;
    // A 100 x 50 layer at 10, 20 with radius 5 grows to 110 x 60 at 5, 15; with size 4 to the
    // south-east and no display scale, the rectangle then moves to 9, 19.
    const int32_t m = penshadow ? 0 : std::max(0, Trunc(layer->shadow.radius));
    r = ksrect{r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m};
    double fx = 1, fy = 1;
    ScaleFactors(&fx, &fy);
    // The distance follows the display scale, while the blur margin above does not.
    const int32_t dx = Trunc(layer->shadow.size * fx), dy = Trunc(layer->shadow.size * fy);
    switch (layer->shadow.direction) {
    case SHDWNORTH: r.y -= dy; break;
    case SHDWNORTHEAST: r.y -= dy, r.x += dx; break;
    case SHDWEAST: r.x += dx; break;
    case SHDWSOUTHEAST: r.y += dy, r.x += dx; break;
    case SHDWSOUTH: r.y += dy; break;
    case SHDWSOUTHWEST: r.y += dy, r.x -= dx; break;
    case SHDWWEST: r.x -= dx; break;
    case SHDWNORTHWEST: r.y -= dy, r.x -= dx; break;
    default: break;
    }
    return r;
}

// The types whose shadow can be a keyed pen shadow in PrepareLayerShadow.
bool IsDrawnShapeOrText(int32_t type) {
    switch (type) {
    case KS_TYPE_TEXTOBJECT:
    case KS_TYPE_TEXTOUT:
    case KS_TYPE_PRINT:
    case KS_TYPE_LINE: return true;
    default: return IsVectorShapeType(type);
    }
}

// Returns the cached plane or builds it. The block keeps ownership, so callers must not free the
// result; null means that no shadow could be made.
bitmapinfo *PrepareLayerShadow(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, bool pendest) {
    if (block->shadowalpha) return block->shadowalpha;
    if (block->shadowpens) return block->shadowpens;
    // The border has to come first, because the shadow is cast by the bordered outline when there
    // is one.
    if (layer->border.enabled && layer->border.size > 0) PrepareLayerBorder(L, layer, block);
    // A drawn shape or text in pen mode on a pen display casts a keyed pen shadow, not a blurred one.
    if (pendest && layer->palettemode == PALETTEMODE_PEN && IsDrawnShapeOrText(layer->type)) {
        bitmapinfo *pens = block->borderpens;
        int32_t key = -1, w = block->borderwidth, h = block->borderheight;
        layerimageinfo image{};
        if (!pens && GetLayerImage(L, layer, block, -1, LAYERIMG_TRANSFORM, &image) == 0 &&
            image.bitmaps.chunky && !image.bitmaps.rgb)
            pens = image.bitmaps.chunky, key = image.key, w = block->width, h = block->height;
        // Without a pen image the code goes on to the blurred shadow.
        if (pens) {
            block->shadowpens = MakeKeyedPlane(pens, key, w, h, layer->shadow.pen);
            return block->shadowpens;
        }
    }
    // Only in remap mode does the colour's top byte weaken the shadow here: 0x80000000 gives 127.
    // Other modes start from 255.
    uint32_t a = layer->palettemode == PALETTEMODE_REMAP ? 255u - (layer->shadow.color >> 24) : 255u;
    // A fade of 0 means none is running; otherwise 1 is invisible and 256 full strength. With 129
    // and an alpha of 127 the result is 63.
    if (layer->shadowfade) a = uint32_t(Trunc((layer->shadowfade - 1) / 255.0 * a));
    const double radius = std::max(0.0, layer->shadow.radius);
    // Without a usable sigma a third of the radius is taken, but at least 0.5: radius 5 gives
    // about 1.67 and radius 1 gives 0.5.
    const double sigma = layer->shadow.sigma > 0 ? layer->shadow.sigma : std::max(radius / 3, 0.5);
    bitmapinfo *plane = nullptr;
    if (block->borderalpha) {
        // The border plane has no transparent pen and no part offset, hence the -1 and the zeros.
        plane = MakeBlurredShadowAlpha(block->borderalpha, nullptr, nullptr, -1, 0, 0, block->borderwidth,
                                       block->borderheight, int32_t(a), 0, 0, radius, sigma);
    } else {
        layerimageinfo image{};
        // Nothing is cached on this path, so the next call tries again.
        if (GetLayerImage(L, layer, block, -1, LAYERIMG_FILTERS | LAYERIMG_TRANSFORM, &image)) return nullptr;
        const int32_t px = image.filtered || !HasPartOffset(layer->type) ? 0 : block->partx;
        const int32_t py = image.filtered || !HasPartOffset(layer->type) ? 0 : block->party;
        plane = MakeBlurredShadowAlpha(image.bitmaps.alpha, image.bitmaps.mask,
                                       image.bitmaps.alpha ? nullptr : image.bitmaps.chunky, image.key, px,
                                       py, block->width, block->height, int32_t(a), 0, 0, radius, sigma);
    }
    block->shadowalpha = plane;
    return plane;
}

void FreeLayerFilteredImage(layerstateinfo *block) { DeleteBitmapSet(&block->filtered); }

// With the planes gone, GetLayerBorderRect goes back to the border setting and the next
// PrepareLayerBorder builds anew.
void FreeLayerBorderImage(layerstateinfo *block) {
    DeleteAlphaBitmap(block->borderalpha);
    DeleteChunkyBitmap(block->borderpens);
    ksos_FreeMem(block->borderpalette);
    block->borderalpha = block->borderpens = nullptr, block->borderpalette = nullptr;
}

void FreeLayerShadowImage(layerstateinfo *block) {
    DeleteAlphaBitmap(block->shadowalpha);
    DeleteChunkyBitmap(block->shadowpens);
    block->shadowalpha = block->shadowpens = nullptr;
}

// Blocks shared between the layer's states are visited once, so nothing is freed twice. A shadow
// is made from the border or the filtered image and stays cached by itself, so a change to either
// needs the shadow bit as well.
void FreeLayerCachedImages(ksLayer *layer, uint32_t mask) {
    ForEachDistinctBlock(layer, [&](layerstateinfo *b) {
        if (mask & LAYERCACHE_SHADOW) FreeLayerShadowImage(b);
        if (mask & LAYERCACHE_BORDER) FreeLayerBorderImage(b);
        if (mask & LAYERCACHE_FILTERED) FreeLayerFilteredImage(b);
    });
}
