// Anim layers: a layer of type ANIM shows one frame of an anim. Memory anims lend the layer their
// frames' bitmaps (a change of the anim gives the layer a private copy first); a disk anim's frame is
// decoded for the layer, which keeps it until it shows another frame.
#include "media/anims/animlayers.h"

#include "display/display.h"
#include "display/layers/layeranims.h"
#include "display/layers/layers.h"
#include "display/layers/layerstyle.h"
#include "gfx/geometry.h"
#include "gfx/scalebitmap.h"
#include "image/brush.h"
#include "vm/vm_errcodes.h"

namespace {

// Connects anims to the layer system. A layer stores the anim's id as its source and the frame
// number in its state block, and AnimLayerImage turns the two into bitmaps when the engine asks
// for an image. Layers are made through InsertAnimLayer, and changes to the frame list go through
// OwnLayerAnim first, so that other users of the anim keep their frames. Bitmaps of a memory anim
// stay the anim's property, while those decoded from a disk anim belong to the layer's block.
// InstallAnimLayers has to run before the layer code can reach any of this.
bool HasImage(const bitmapset &s) { return s.rgb || s.chunky || s.alpha; }

// The pen depth and transparent pen a layer keeps for a frame's bitmaps.
void FrameKeys(const bitmapset &set, uint32_t depth, int32_t pen, uint32_t *outdepth, int32_t *key) {
    *outdepth = set.chunky ? depth : 0;
    *key = set.chunky && pen >= 0 ? pen : -1;
}

// A negative frame means the one noted in the block; with block->frame 4, a request for -1 gives
// index 4 and a request for 2 gives index 2. The anim is looked up with FINDANIM_PENDING because a
// layer may outlive the script's free of its anim.
int AnimLayerImage(vmstateinfo *L, ksLayer *layer, const layerstateinfo *block, int32_t frame,
                   layerimageinfo *out) {
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, layer->source, &a, FINDANIM_PENDING)) return err;
    const int32_t index = frame >= 0 ? frame : block->frame;
    if (index < 0 || index >= a->framecount) return ERR_ANIMFRAME;
    bitmapset set{};
    uint32_t depth = 0;
    int32_t pen = -1;
    if (int err = GetAnimFrameBitmaps(L, a, index, 0, 0, &set, &depth, &pen)) return err;
    uint32_t keydepth = 0;
    int32_t key = -1;
    FrameKeys(set, depth, pen, &keydepth, &key);
    if (a->ondisk) {
        // The decoded frame becomes the block's own image (the engine asks only while it has none),
        // and goes with the block when the layer shows another frame.
        auto *own = const_cast<layerstateinfo *>(block);
        // An image already held by the block is freed before it is overwritten, as nothing else
        // would free it afterwards.
        if (HasImage(own->content)) DeleteBitmapSet(&own->content);
        own->content = set;
        // Decoded frames may differ in depth or transparent pen, so the layer's own values have to
        // follow the frame just stored.
        layer->depth = keydepth, layer->key = key;
    }
    out->bitmaps = set;
    out->width = a->width, out->height = a->height;
    out->depth = keydepth, out->key = key;
    return 0;
}

const layerrendererinfo kAnimRenderer = {nullptr, AnimLayerImage};

// If the anim cannot be found, the layer counts as having one frame and no error is raised.
int32_t LayerFrameCount(vmstateinfo *L, const ksLayer *layer) {
    animarrayinfo *a = nullptr;
    return FindAnim(L, layer->source, &a, FINDANIM_PENDING) == 0 ? a->framecount : 1;
}

int InsertLink(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t frame, int32_t p, uint32_t flags,
               ksLayer **out) {
    return InsertAnimLayer(L, id, x, y, frame, nullptr, nullptr, p, flags, out);
}

int CountLink(vmstateinfo *L, ksidinfo id, int32_t *count) {
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, id, &a, 0)) return err;
    *count = a->framecount;
    return 0;
}

// CreateLayer's anim: n copies of one solid frame made as a brush of the library makes it.
int CreateLink(vmstateinfo *L, int32_t x, int32_t y, int32_t width, int32_t height, int32_t n,
               uint32_t colour, int mask, int alpha, int clear, ksLayer **out) {
    brushallocinfo shape{};
    // Only the low 24 bits are the fill colour: 0xFF112233 becomes 0x112233.
    shape.width = width, shape.height = height, shape.fill = colour & 0xFFFFFF;
    shape.transparent = 0xFFFFFFFFu;
    shape.mask = mask != 0, shape.alpha = alpha != 0, shape.clear = clear != 0;
    ksidinfo model{};
    if (int err = AllocBrush(&model, 1, &shape)) return err;
    brusharrayinfo *b = nullptr;
    // The model brush is only a template. Its bitmaps are copied once for each frame, so every
    // frame can later be changed or freed by itself.
    int err = FindBrush(L, &model, &b, FINDBRUSH_HARDWARE);
    animframeinfo *frames =
        err ? nullptr : static_cast<animframeinfo *>(ksos_AllocMem(sizeof(animframeinfo) * size_t(n), 1));
    if (!err && !frames) err = ERR_MEM;
    for (int32_t i = 0; !err && i < n; i++) {
        const bitmapset planes{b->rgb, b->mask, b->alpha, nullptr, nullptr};
        bitmapset copy{};
        // A failed copy leaves err set, which skips the adoption below and frees the frames made
        // so far.
        if ((err = CopyBitmapRegion(&planes, 0, 0, 0, 0, &copy))) break;
        animframeinfo &f = frames[i];
        f.rgb = copy.rgb, f.mask = copy.mask, f.alpha = copy.alpha;
        f.depth = mask || alpha ? 32 : 24;
        f.transparent = mask ? int32_t(kAllocBrushMaskKey) : -1;
        f.delay = -1;
    }
    // The model goes on success and on failure alike, since the frames hold copies and not its
    // bitmaps.
    FreeBrushNode(L, &model, 0);
    ksidinfo id{};
    if (!err) {
        err = AdoptAnimFrames(&id, 1, frames, n, width, height);
    } else if (frames) {
        FreeAnimFrames(frames, n);
    }
    if (err) return err;
    animarrayinfo *a = nullptr;
    FindAnim(L, id, &a, 0);
    if ((err = InsertAnimLayer(L, id, x, y, 0, nullptr, nullptr, -1, 0, out))) {
        // Without a layer nothing would refer to the new anim, and the caller never learns its id,
        // so it is freed here.
        FreeAnimById(L, id, 0);
        return err;
    }
    // Set only after the insertion, because InsertAnimLayer looks the anim up without
    // FINDANIM_PENDING.
    a->shown.freepending = 1; // it goes with the layer
    return 0;
}

// ModifyLayerFrames' anim side: the layer's own anim, its frame list changed, the shown frame found.
int ModifyLink(vmstateinfo *L, ksLayer *layer, int32_t n, int32_t position, int32_t *shown) {
    *shown = -1;
    animarrayinfo *a = nullptr;
    if (int err = OwnLayerAnim(L, layer, &a)) return err;
    const int32_t index = layer->asset->frame;
    // The shown frame is copied by value, since changing the count may move or replace the frame
    // array. An index outside the list gives an empty record that matches nothing.
    const animframeinfo noted = index >= 0 && index < a->framecount ? a->frames[index] : animframeinfo{};
    if (int err = SetAnimFrameCount(L, layer->source, n, position, 1)) return err;
    for (int32_t i = 0; i < a->framecount; i++) {
        const animframeinfo &f = a->frames[i];
        // Frames are recognised by their bitmap pointers, not by position: if the shown frame B of
        // A, B, C ends up at index 3, *shown becomes 3. The null tests stop frames that lack a
        // bitmap from matching each other. If the frame was removed, *shown stays -1.
        if ((noted.rgb && f.rgb == noted.rgb) || (noted.pens && f.pens == noted.pens)) {
            *shown = i;
            break;
        }
    }
    return 0;
}

const layeranimlinks kLinks = {InsertLink, CountLink, CreateLink, ModifyLink};

} // namespace

// The layer may keep its anim only if that anim is already marked free-pending and no other layer
// shows it. In every other case it gets a copy, so that a change can't reach the script's anim or
// another layer.
int OwnLayerAnim(vmstateinfo *L, ksLayer *layer, animarrayinfo **out) {
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, layer->source, &a, FINDANIM_PENDING)) return err;
    if (!a->shown.freepending ||
        FindLayerUsingObject(KS_TYPE_ANIM, &layer->source, layer, nullptr, nullptr)) {
        ksidinfo copy{};
        if (int err = CopyAnimObject(L, a, &copy, 1)) return err;
        if (int err = FindAnim(L, copy, &a, 0)) return err;
        // From here the layer shows the copy. The source is switched only after the copy has been
        // made and found, so a failure leaves the layer as it was.
        layer->source = copy;
    }
    a->shown.freepending = 1;
    *out = a;
    return 0;
}

int InsertAnimLayer(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t frame,
                    const drawtransforminfo *transform, const drawattrinfo *attrs, int32_t p, uint32_t flags,
                    ksLayer **out) {
    // Cleared first, so that the caller sees a null layer after any error.
    if (out) *out = nullptr;
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, id, &a, 0)) return err;
    if (frame < 0 || frame >= a->framecount) return ERR_ANIMFRAME;
    const bgpicarrayinfo *bgpic = CurrentDrawTarget();
    if (!bgpic) return ERR_NOLAYERS;
    const double ax = transform ? transform->anchorx : 0, ay = transform ? transform->anchory : 0;
    // Position constants need both the anim's and the BGPic's size, and the anchor of the
    // transform if there is one; without a transform the anchor is 0.
    x = ResolveXPosition(x, a->width, bgpic->width, ax);
    y = ResolveYPosition(y, a->height, bgpic->height, ay);
    bitmapset set{};
    uint32_t depth = 0;
    int32_t pen = -1;
    // A disk anim hands out a decoded copy, which the layer takes over as its image.
    if (int err = GetAnimFrameBitmaps(L, a, frame, 0, 0, &set, &depth, &pen)) return err;
    layerstateinfo *block = CopyLayerState(nullptr);
    if (!block) {
        // Only a decoded copy is freed. The bitmaps of a memory anim are borrowed and must survive
        // this error.
        if (a->ondisk) DeleteBitmapSet(&set);
        return ERR_MEM;
    }
    block->frame = frame;
    newlayerinfo r{};
    r.type = KS_TYPE_ANIM;
    r.source = &id;
    r.x = r.imagex = x, r.y = r.imagey = y;
    r.width = a->width, r.height = a->height;
    r.transform = transform, r.attrs = attrs;
    // For a memory anim the bitmaps stay out of the request, and the layer fetches them through
    // AnimLayerImage when needed.
    if (a->ondisk) r.bitmaps = set;
    r.block = block;
    r.insertpos = p;
    r.flags = LAYERF_DRAWNSTATE | LAYERF_QUIET | flags;
    FrameKeys(set, depth, pen, &r.depth, &r.key);
    return CreateLayerItem(L, &r, out);
}

int DrawAnimFrameAsLayer(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t frame,
                         const drawtransforminfo *transform, const drawattrinfo *attrs, ksLayer **out) {
    ksLayer *layer = nullptr;
    if (int err = InsertAnimLayer(L, id, x, y, frame, transform, attrs, -1, 0, &layer)) return err;
    // InsertAnimLayer draws nothing itself, and a hidden layer has nothing to show, so only a
    // visible one is redrawn.
    if (!layer->hidden) RedrawLayer(L, layer, 0);
    if (out) *out = layer;
    return 0;
}

// Sets or clears all three hooks together. With 0 they become null, so the layer code no longer
// calls into the anim code.
void InstallAnimLayers(int install) {
    SetLayerRenderer(KS_TYPE_ANIM, install ? &kAnimRenderer : nullptr);
    SetLayerAnimFrameHook(install ? LayerFrameCount : nullptr);
    SetLayerAnimLinks(install ? &kLinks : nullptr);
}
