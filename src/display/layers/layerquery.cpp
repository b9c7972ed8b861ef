// Layer queries and creation: names and their look-up, the layer under a point, collisions of
// layers, brushes, sprites and boxes, the printed layer list, layers as drawing targets and empty
// layers of a given size.
#include "core/args.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/objecttypes.h"
#include "display/layers/layeranims.h"
#include "display/layers/layerslib.h"
#include "display/layers/layerstyle.h"
#include "display/sprites/sprites.h"
#include "draw/drawtargets.h"
#include "image/brush.h"
#include "vm/vm_errcodes.h"

#include <cmath>
#include <cstring>

namespace {

// Cuts toward zero, so 12.9 gives 12 and -12.9 gives -12. NaN, infinities and magnitudes from
// 2147483647 up give 0, because casting such a double to int32_t would be undefined.
int32_t Trunc(double v) {
    return std::isfinite(v) && std::fabs(v) < 2147483647.0 ? int32_t(std::trunc(v)) : 0;
}

// The display's layer-scale factors while its layer scaling engine is on, else 1.
void LayerScale(double *fx, double *fy) {
    // Without a current display both factors are 1, so callers can multiply by them
    // unconditionally.
    const displayarrayinfo *d = CurrentDisplay();
    const bool on = d && d->layerscale;
    *fx = on ? d->scalex : 1, *fy = on ? d->scaley : 1;
}

// A brush as a collision object at x, y.
int BrushObject(vmstateinfo *L, int idx, int32_t x, int32_t y, collisionobjectinfo *o) {
    const ksidinfo id = CheckObjectId(L, idx);
    brusharrayinfo *b = nullptr;
    ksidinfo look = id;
    // The object borrows the mask, alpha and pen planes of the brush and frees none of them, so it
    // must not outlive the brush.
    if (int error = FindBrush(L, &look, &b, FINDBRUSH_HARDWARE)) return error;
    *o = collisionobjectinfo{x, y, b->width, b->height, b->mask, b->alpha, b->pens, -1, 0, 0, nullptr};
    // A transparent pen matters only for pen images. 0xFFFFFFFF stands for none and leaves the -1
    // set above.
    if (b->pens && b->transparent != 0xFFFFFFFFu) o->transparentpen = int32_t(b->transparent);
    return 0;
}

// A sprite shown on the current BGPic as a collision object.
int SpriteObject(vmstateinfo *L, int idx, collisionobjectinfo *o) {
    const ksidinfo id = CheckObjectId(L, idx);
    shownspriteinfo *shown = nullptr;
    int32_t position = 0;
    // The position and size come from the sprite as it is shown. The clip region is handed on with
    // the object, while the box itself stays uncut, unlike in LayerObject.
    if (int error = FindShownSprite(id, &shown, &position)) return error;
    *o = collisionobjectinfo{shown->x, shown->y, shown->width,     shown->height,
                             nullptr,  nullptr,  nullptr,          -1,
                             0,        0,        shown->clipregion};
    // Shown frames count from 1 and GetSpriteFrame is asked from 0, so shown frame 1 fetches frame
    // 0.
    const animframeinfo *f = shown->sprite ? GetSpriteFrame(shown->sprite, shown->frame - 1) : nullptr;
    // Without a frame the planes stay null and the object is just its box.
    if (f) {
        o->mask = f->mask, o->alpha = f->alpha, o->pens = f->pens;
        if (f->pens) o->transparentpen = f->transparent;
    }
    return 0;
}

// A layer where it is shown, cut to its clip region.
int LayerObject(vmstateinfo *L, int idx, collisionobjectinfo *o) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->layers) return ERR_NOLAYERS;
    ksLayer *layer = nullptr;
    if (int error = ResolveLayerArg(L, idx, CurrentDrawTarget(), &layer)) return error;
    // The drawn block holds the place and size on screen after any transformation, so collisions
    // follow what is seen and not the values first set.
    const layerstateinfo *b = layer->drawn;
    layerimageinfo image{};
    if (int error = GetLayerImage(L, layer, b, -1, LAYERIMG_TRANSFORM, &image)) return error;
    *o = collisionobjectinfo{b->left,
                             b->top,
                             b->width,
                             b->height,
                             image.bitmaps.mask,
                             image.bitmaps.alpha,
                             image.bitmaps.chunky,
                             image.bitmaps.chunky ? image.key : -1,
                             b->partx,
                             b->party,
                             nullptr};
    // Cuts the box to its overlap with the clip region and moves the image offset along with it. A
    // layer at x 10, 100 wide, with a clip at x 30, 50 wide, gives x1 30 and x2 80: offsetx grows
    // by 20, x becomes 30 and width 50.
    if (const auto *clip = static_cast<const clipregionarrayinfo *>(b->clipregion)) {
        const int32_t x1 = std::max(o->x, clip->x), y1 = std::max(o->y, clip->y);
        const int32_t x2 = std::min(o->x + o->width, clip->x + clip->width);
        const int32_t y2 = std::min(o->y + o->height, clip->y + clip->height);
        // The offsets need the old x and y, so they must be updated before the next line replaces
        // them.
        o->offsetx += x1 - o->x, o->offsety += y1 - o->y;
        o->x = x1, o->y = y1;
        // When layer and clip do not meet, x2 lies left of x1; the size then becomes 0 instead of
        // negative.
        o->width = std::max(0, x2 - x1), o->height = std::max(0, y2 - y1);
        o->clip = clip;
    }
    return 0;
}

// Reads x, y, width and height from four arguments in a row starting at idx. The planes stay null,
// so the box has no image, and the size is taken without a range check.
collisionobjectinfo BoxObject(vmstateinfo *L, int idx) {
    return collisionobjectinfo{Trunc(ArgNumber(L, idx)),
                               Trunc(ArgNumber(L, idx + 1)),
                               Trunc(ArgNumber(L, idx + 2)),
                               Trunc(ArgNumber(L, idx + 3)),
                               nullptr,
                               nullptr,
                               nullptr,
                               -1,
                               0,
                               0,
                               nullptr};
}

// The objects of a collision kind from the arguments after it; 0 or an error code.
int ReadCollision(vmstateinfo *L, int32_t kind, collisionobjectinfo *a, collisionobjectinfo *b) {
    // Argument 1 is the kind itself, so objects start at argument 2, and each case fixes its exact
    // argument count before reading them.
    switch (kind) {
    case KS_TYPE_BOX:
        CheckArgs(L, 9, 9, 0, 0);
        *a = BoxObject(L, 2), *b = BoxObject(L, 6);
        return 0;
    case KS_TYPE_BRUSH:
        CheckArgs(L, 7, 7, 0, 0);
        if (int error = BrushObject(L, 2, ArgInt(L, 3), ArgInt(L, 4), a)) return error;
        return BrushObject(L, 5, ArgInt(L, 6), ArgInt(L, 7), b);
    case KS_TYPE_BRUSH_VS_BOX:
        CheckArgs(L, 8, 8, 0, 0);
        *b = BoxObject(L, 5);
        return BrushObject(L, 2, ArgInt(L, 3), ArgInt(L, 4), a);
    case KS_TYPE_LAYER:
        CheckArgs(L, 3, 3, 0, 0);
        if (int error = LayerObject(L, 2, a)) return error;
        return LayerObject(L, 3, b);
    case KS_TYPE_LAYER_VS_BOX: {
        CheckArgs(L, 6, 6, 0, 0);
        if (int error = LayerObject(L, 2, a)) return error;
        double fx = 1, fy = 1;
        // Layers are placed in scaled coordinates but the script gives the box unscaled, so it is
        // brought to the same scale. At a factor of 1.5, x 10 and width 15 become 15 and 22. The
        // brush and sprite kinds do without this.
        LayerScale(&fx, &fy);
        *b = BoxObject(L, 3);
        b->x = Trunc(b->x * fx), b->width = Trunc(b->width * fx);
        b->y = Trunc(b->y * fy), b->height = Trunc(b->height * fy);
        return 0;
    }
    case KS_TYPE_SPRITE:
        CheckArgs(L, 3, 3, 0, 0);
        if (int error = SpriteObject(L, 2, a)) return error;
        return SpriteObject(L, 3, b);
    case KS_TYPE_SPRITE_VS_BOX:
        CheckArgs(L, 6, 6, 0, 0);
        *b = BoxObject(L, 3);
        return SpriteObject(L, 2, a);
    case KS_TYPE_SPRITE_VS_BRUSH:
        CheckArgs(L, 5, 5, 0, 0);
        if (int error = SpriteObject(L, 2, a)) return error;
        return BrushObject(L, 3, ArgInt(L, 4), ArgInt(L, 5), b);
    default: return ERR_WRONGUSAGE;
    }
}

// State 2 picks the drawn block and 1 the transformed one; any other number falls back to the
// values as set.
const layerstateinfo *DumpBlock(const ksLayer *layer, int state) {
    return state == 2 ? layer->drawn : state == 1 ? layer->transformed : layer->asset;
}

} // namespace

int Cmd_SetLayerName(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const int32_t position = ArgInt(L, 1);
    size_t length = 0;
    const char *name = ArgString(L, 2, &length);
    if (int error = CheckLayerTarget()) return error;
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    // Positions count from 1, and anything lower picks the last layer: with three layers, both 0
    // and -1 mean layer 3.
    ksLayer *layer = GetLayerByIndex(bgpic, position < 1 ? CountLayers(bgpic) : position);
    if (!layer) return ERR_LAYERRANGE;
    // The new name is checked before the old one goes: a refused name leaves the layer as it was.
    char *copy = nullptr;
    // An empty name skips all of this and leaves copy null, which removes the name from the layer.
    if (length > 0) {
        if (length > KS_MAXLAYERNAME) return ERR_NAMETOOLONG;
        const int32_t holder = FindLayerIndexByName(bgpic, name);
        // A match on the layer itself is no clash, so giving a layer the name it already has
        // succeeds.
        if (holder > 0 && GetLayerByIndex(bgpic, holder) != layer) return ERR_NAMEUSED;
        copy = static_cast<char *>(ksos_AllocMem(length + 1, 0));
        if (!copy) return ERR_MEM;
        // The extra byte brings the terminating zero along.
        std::memcpy(copy, name, length + 1);
    }
    // The layer owns its name buffer. Every error return lies above this point, so the old name is
    // freed only when its replacement is ready.
    ksos_FreeMem(layer->name);
    layer->name = copy;
    return 0;
}

int Cmd_LayerExists(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *name = ArgString(L, 1);
    if (int error = CheckLayerTarget()) return error;
    // Found positions start at 1, so 0 from the look-up means that no layer has the name.
    vm_PushNumber(L, FindLayerIndexByName(CurrentDrawTarget(), name) > 0 ? 1 : 0);
    return 1;
}

int Cmd_GetLayerAtPos(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    int32_t x = Trunc(ArgNumber(L, 1)), y = Trunc(ArgNumber(L, 2));
    if (int error = CheckLayerTarget()) return error;
    double fx = 1, fy = 1;
    LayerScale(&fx, &fy);
    // The point is scaled like the layers, so it can be compared with their drawn boxes.
    x = Trunc(x * fx), y = Trunc(y * fy);
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    int32_t position = CountLayers(bgpic);
    // Walks from the last layer to the first, so where layers overlap the later one wins. The node
    // without a predecessor is the list header and ends the walk. The position drops in the loop
    // header, so skipped layers are still counted.
    for (ksos_Node *n = bgpic->layers.tailpred; n && n->pred; n = n->pred, position--) {
        const ksLayer *layer = LayerOfNode(n);
        const layerstateinfo *b = layer->drawn;
        if (!b || layer->type == KS_TYPE_NOOBJECT) continue;
        // Left and top edges belong to the layer, right and bottom do not: left 10 with width 5
        // covers 10 to 14. The sums are 64-bit so that they cannot overflow. Only the box is
        // tested, so a transparent pixel counts as a hit too.
        if (int64_t(x) >= b->left && int64_t(x) < int64_t(b->left) + b->width && int64_t(y) >= b->top &&
            int64_t(y) < int64_t(b->top) + b->height) {
            vm_PushNumber(L, position);
            vm_PushString(L, layer->name ? layer->name : "");
            return 2;
        }
    }
    // With no hit the script still gets two values, 0 and an empty name.
    vm_PushNumber(L, 0);
    vm_PushString(L, "");
    return 2;
}

int Cmd_Collision(vmstateinfo *L) {
    // Only the minimum is checked here, since the exact count depends on the kind and is left to
    // ReadCollision.
    CheckArgs(L, 3, -1, 0, 0);
    const int32_t kind = ArgInt(L, 1);
    collisionobjectinfo a{}, b{};
    if (int error = ReadCollision(L, kind, &a, &b)) return error;
    if (kind == KS_TYPE_BOX) {
        // Two boxes need no pixel test. The comparisons are strict, so boxes that merely touch do
        // not collide: a at x 0 with width 10 and b at x 10 fail on 10 > 10.
        const bool hit = int64_t(b.x) + b.width > a.x && int64_t(a.x) + a.width > b.x &&
                         int64_t(b.y) + b.height > a.y && int64_t(a.y) + a.height > b.y;
        vm_PushNumber(L, hit ? 1 : 0);
        return 1;
    }
    vm_PushNumber(L, CheckPixelCollision(&a, &b));
    return 1;
}

int Cmd_DumpLayers(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    const int state = OptArgInt(L, 1, 0);
    if (int error = CheckLayerTarget()) return error;
    const bgpicarrayinfo *bgpic = CurrentDrawTarget();
    ConsolePrintf("LAYER SYSTEM INFO - BGPIC: %d (%p)\nsizeof(ksLayer): %d\nLayers: %d\n",
                  bgpic->header.id.number, bgpic->header.id.handle, int(sizeof(ksLayer)), CountLayers(bgpic));
    int32_t position = 1;
    // Runs from first to last, the reverse of Cmd_GetLayerAtPos, yet both give a layer the same
    // position.
    for (const ksos_Node *n = bgpic->layers.head; IsLayerNode(n); n = n->succ, position++) {
        const ksLayer *layer = reinterpret_cast<const ksLayer *>(n);
        const layerstateinfo *b = DumpBlock(layer, state);
        // The type name and the layer name may be null and are replaced by empty strings, as %s
        // needs a valid pointer.
        const char *type = ObjectTypeName(layer->type);
        ConsolePrintf(
            "(%d) %s #%d (%p / \"%s\") - X: %d (%d) - Y: %d (%d) - Width: %d (%d) - Height: %d (%d) - "
            "Visible: %d\n",
            position, type ? type : "", layer->source.number, layer->source.handle,
            layer->name ? layer->name : "", b->x, b->left, b->y, b->top, b->sourcewidth, b->width,
            b->sourceheight, b->height, layer->hidden ? 0 : 1);
    }
    return 0;
}

int Cmd_SelectLayer(vmstateinfo *L) {
    CheckArgs(L, 1, 4, 0, 0);
    const int32_t position = GetLayerIndexArg(L, 1, CurrentDrawTarget());
    const int a = OptArgInt(L, 2, 0);
    const uint32_t frame = OptArgUInt(L, 3, 0);
    const uint32_t b = OptArgUInt(L, 4, 0);
    if (int error = CheckLayerTarget()) return error;
    // The id carries the position as its number and no handle, so the target layer is named by its
    // place in the list.
    const ksidinfo id{position, nullptr};
    return SelectRenderTarget(L, KS_TYPE_LAYER, &id, KS_TYPE_BRUSH, frame, a, b);
}

int Cmd_CreateLayer(vmstateinfo *L) {
    CheckArgs(L, 4, 5, 0, 0);
    const int32_t x = ArgInt(L, 1), y = ArgInt(L, 2), width = ArgInt(L, 3), height = ArgInt(L, 4);
    int alpha = 0, mask = 0, clear = 0, frames = 0, found = 0;
    unsigned colour = 0;
    // The options table may be left out. The zeros set above then stand as defaults, and found is
    // never read.
    if (vm_GetType(L, 5) == VMT_TABLE) {
        GetFieldInt(L, 5, "alphachannel", &alpha, &found);
        GetFieldInt(L, 5, "mask", &mask, &found);
        GetFieldInt(L, 5, "clear", &clear, &found);
        GetFieldUInt(L, 5, "color", &colour, &found);
        GetFieldInt(L, 5, "frames", &frames, &found);
    }
    if (int error = CheckLayerTarget()) return error;
    // A layer can have a mask or an alpha channel but not both.
    if (frames < 0 || (mask && alpha)) return ERR_WRONGUSAGE;
    // A frame count above 0 hands the whole job to CreateAnimFramesLayer; with 0 a single brush is
    // made below and shown as a layer.
    if (frames > 0) return CreateAnimFramesLayer(L, x, y, width, height, frames, colour, mask, alpha, clear);
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    brushallocinfo shape{};
    shape.width = width, shape.height = height;
    shape.fill = colour;
    // The same value that BrushObject takes to mean no transparent pen.
    shape.transparent = 0xFFFFFFFFu;
    shape.mask = mask != 0, shape.alpha = alpha != 0, shape.clear = clear != 0;
    ksidinfo id{};
    if (int error = AllocBrush(&id, 1, &shape)) return error;
    ksLayer *layer = nullptr;
    if (int error = CreateBrushLayer(L, id, x, y, -1, 0, &layer)) {
        // No layer took the new brush, so it has to be freed here or it would stay behind with
        // nothing using it.
        FreeBrushNode(L, &id, 0);
        return error;
    }
    brusharrayinfo *brush = nullptr;
    // Marked only once the layer exists, because from here on the brush is kept just for layers.
    // The look-up is needed because AllocBrush gives back an id and not the brush itself.
    if (FindBrush(L, &id, &brush, FINDBRUSH_HARDWARE) == 0) brush->shown.freepending = 1;
    RedrawLayer(L, layer, 0);
    return 0;
}
