// Brushes made from other objects: each kind hands over its rasters (borrowed, temporary or new),
// the rectangle to take, its depth, transparent value and cycle table; one routine copies them into
// a new brush node.
#include "draw/objectbrush.h"

#include "core/errors/errors.h"
#include "display/bgpic/bgpic.h"
#include "display/layers/layers.h"
#include "display/sprites/sprites.h"
#include "draw/objectdisplay.h"
#include "draw/vectorbrush.h"
#include "gfx/fills.h"
#include "gfx/picture/argb.h"
#include "gfx/picture/picture.h"
#include "gfx/scalebitmap.h"
#include "image/brush.h"
#include "image/icons/icon.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns a source object into the parts of a brush and adds them as a brush node.
// ConvertObjectToBrush checks that a numbered target may be replaced, Collect picks the function
// for the source type, and that function fills a collected record. BuildParts then takes over or
// copies the record's rasters; vector paths skip the record and fill the parts directly. The old
// brush is freed after the parts are complete and before the new node is added. kNone stands for
// "no transparent value" along the whole path.
constexpr uint32_t kNone = 0xFFFFFFFF;
// The transparent value of a brush whose transparency is a mask taken from a layer.
constexpr uint32_t kLayerMaskKey = 0x123456;

// What a source hands over.
struct collected {
    // With neither owned nor temporary set, these pointers still belong to the source object and
    // must not be freed or changed here.
    bitmapset set{};
    int32_t x = 0, y = 0, width = 0, height = 0; // the rectangle of set to take
    uint32_t depth = 0;                          // pens: 1..8
    uint32_t transparent = kNone;
    const cyclerangeinfo *cycles = nullptr;
    uint32_t cyclecount = 0;
    bool owned = false;     // set holds new bitmaps that the brush takes as they are
    bool temporary = false; // set holds bitmaps to free once copied
    ~collected() {
        // Runs on error returns too, so a source that sets owned before allocating needs no
        // clean-up of its own.
        if (owned || temporary) DeleteBitmapSet(&set);
    }
};

// Cuts the rectangle down to what every plane of the set holds (a layer's part rectangle comes from
// the script and may reach past its image).
void ClipToPlanes(collected *c) {
    // The sums are 64-bit because x and width can come from a script and could overflow 32 bits
    // when added.
    int64_t right = int64_t(c->x) + c->width, bottom = int64_t(c->y) + c->height;
    for (const bitmapinfo *b : {c->set.rgb, c->set.mask, c->set.alpha, c->set.chunky}) {
        if (!b) continue;
        right = std::min<int64_t>(right, b->width);
        bottom = std::min<int64_t>(bottom, b->height);
    }
    // With x 90, width 50 and a plane 100 wide, right drops from 140 to 100 and the width becomes
    // 10. With x 120 the difference is -20 and becomes 0, which callers reject as a bad dimension.
    c->width = int32_t(std::max<int64_t>(right - c->x, 0));
    c->height = int32_t(std::max<int64_t>(bottom - c->y, 0));
}

// Borrows the master rasters, so the size must be the master size too. The cycle table is borrowed
// as well until CopyCycleTable duplicates it.
int FromBGPic(vmstateinfo *L, const ksidinfo &id, collected *c) {
    bgpicarrayinfo *p = nullptr;
    if (int error = FindBGPic(L, id, &p, 0)) return error;
    c->set = p->master;
    c->width = p->masterwidth, c->height = p->masterheight;
    c->depth = p->master.chunky ? p->depth : 0;
    c->transparent = p->transparentpen;
    c->cycles = p->cycleranges, c->cyclecount = p->cycleranges ? uint32_t(p->cyclecount) : 0;
    return 0;
}

int FromBrush(vmstateinfo *L, const ksidinfo &id, collected *c) {
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &id, &b, 0)) return error;
    // A vector brush gives a raster copy of its current rendering.
    c->set = bitmapset{b->rgb, b->mask, b->alpha, b->pens, b->palette};
    c->width = b->width, c->height = b->height;
    // Depth stays 0 for a brush without pens; BuildParts then chooses 24 or 32 itself.
    c->depth = b->pens ? b->depth : 0;
    c->transparent = b->transparent;
    c->cycles = b->cycles, c->cyclecount = b->cyclecount;
    return 0;
}

// Anims and text objects: through the draw source their library registered. frame counts from 0.
int FromDrawSource(vmstateinfo *L, int32_t type, const ksidinfo &id, int32_t frame, collected *c) {
    drawsourcefunc lookup = FindDrawSource(type);
    if (!lookup) return ERR_WRONGUSAGE;
    drawsourceinfo src{};
    // Both start as kNone so that a source which fills in just one of them, or neither, does not
    // leave 0 behind as a valid pen or colour.
    src.transparentpen = src.transparentcolor = kNone;
    if (int error = lookup(L, id, frame, 0, &src)) return error;
    c->set = src.bitmaps;
    c->temporary = src.temporary != 0;
    c->width = src.width, c->height = src.height;
    // A source with pens that reports depth 0 is taken as 8 bits deep.
    c->depth = src.bitmaps.chunky ? uint32_t(src.depth ? src.depth : 8) : 0;
    c->transparent = src.bitmaps.chunky ? src.transparentpen : src.transparentcolor;
    return 0;
}

int FromSprite(const ksidinfo &id, int32_t frame, collected *c) {
    spritearrayinfo *s = nullptr;
    if (int error = FindSprite(id, &s, 0)) return error;
    // Frames count from 1 here, while GetSpriteFrame is called with a count from 0: frame 1 asks
    // for index 0, and frame 0 is refused before it could become -1.
    if (frame < 1 || frame > s->framecount) return ERR_ANIMFRAME;
    const animframeinfo *f = GetSpriteFrame(s, frame - 1);
    if (!f) return ERR_ANIMFRAME;
    c->width = s->width, c->height = s->height;
    c->transparent = f->transparent < 0 ? kNone : uint32_t(f->transparent);
    if (!f->rgb && !f->pens && f->raw) {
        // A frame still held as pixels is decoded for the copy.
        c->owned = true;
        return CreateBitmapFromPixels(f->raw, f->transparent, s->width, s->height, s->width, 0, &c->set.rgb,
                                      &c->set.mask, nullptr);
    }
    c->set = bitmapset{f->rgb, f->mask, f->alpha, f->pens, f->palette};
    c->depth = f->pens ? (f->depth >= 1 && f->depth <= 8 ? f->depth : 8) : 0;
    // A frame needs colours or pens; a mask or alpha plane alone is refused, unlike in FromLayer.
    return c->set.rgb || c->set.chunky ? 0 : ERR_WRONGUSAGE;
}

// An RGB bitmap of the size filled with the colour, standing in for an image that is an alpha plane
// alone.
int FillForAlpha(int32_t width, int32_t height, uint32_t colour, bitmapinfo **out) {
    *out = CreateRGBBitmap(uint32_t(width), uint32_t(height), 0, nullptr);
    if (!*out) return ERR_BITMAP;
    // The top byte is dropped, so 0x80FF0000 fills with 0xFF0000.
    FillRGBRect(*out, 0, 0, width, height, colour & 0xFFFFFF);
    return 0;
}

// Takes the layer at a position, counted from 1, in the current drawing target. Part layers narrow
// the image to their own rectangle, and an image that is just an alpha plane is rebuilt as new
// bitmaps with a colour fill.
int FromLayer(vmstateinfo *L, int32_t index, int32_t frame, collected *c) {
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    ksLayer *layer = bgpic && index >= 1 ? GetLayerByIndex(bgpic, index) : nullptr;
    if (!layer || !layer->asset) return ERR_LAYERRANGE;
    const bool anim = layer->type == KS_TYPE_ANIM;
    if (anim && frame < 1) return ERR_ANIMFRAME;
    layerimageinfo image{};
    // Anim frames are passed counting from 0; other layer types pass -1.
    if (int error = GetLayerImage(L, layer, layer->asset, anim ? frame - 1 : -1, 0, &image)) return error;
    const layerstateinfo *b = layer->asset;
    c->set = image.bitmaps;
    c->width = image.width, c->height = image.height;
    if (layer->type == KS_TYPE_BRUSHPART || layer->type == KS_TYPE_BGPICPART) {
        c->x = b->partx, c->y = b->party, c->width = b->width, c->height = b->height;
    }
    // ClipToPlanes trims the right and bottom edges but never moves x or y, so a negative origin
    // has to be refused first.
    if (c->x < 0 || c->y < 0) return ERR_BADDIMENSIONS;
    ClipToPlanes(c);
    if (c->width < 1 || c->height < 1) return ERR_BADDIMENSIONS;
    c->depth = image.bitmaps.chunky ? (image.depth >= 1 && image.depth <= 8 ? image.depth : 8) : 0;
    c->transparent = image.bitmaps.chunky && image.key >= 0 ? uint32_t(image.key) : kNone;
    if (!image.bitmaps.rgb && !image.bitmaps.chunky) {
        if (!image.bitmaps.alpha) return ERR_WRONGUSAGE;
        // The plane is copied with a fill of the layer's colour as its RGB part.
        bitmapinfo *fill = nullptr;
        // The fill starts at 0, 0 and must reach the far corner of the part, since one rectangle
        // is copied from both planes: x 10 and width 20 need a fill 30 wide.
        if (int error = FillForAlpha(c->x + c->width, c->y + c->height, uint32_t(image.key), &fill))
            return error;
        bitmapset part{};
        const bitmapset whole{fill, nullptr, image.bitmaps.alpha, nullptr, nullptr};
        const int error = CopyBitmapRegion(&whole, c->x, c->y, c->width, c->height, &part);
        // The set called whole borrows the layer's alpha plane, so the fill alone is freed here.
        DeleteRGBBitmap(fill);
        if (error) return error;
        // The copy begins at its own origin. Both coordinates must be 0 because BuildParts takes
        // owned sets without cutting them.
        c->set = part, c->owned = true, c->x = c->y = 0;
        c->transparent = kNone;
    }
    if (c->set.mask && !c->set.chunky) c->transparent = kLayerMaskKey;
    return 0;
}

int FromIcon(const ksidinfo &id, int32_t frame, int selected, collected *c) {
    iconarrayinfo *icon = nullptr;
    if (int error = FindIcon(&id, &icon)) return error;
    const iconimagenode *image = IconImageAt(icon->images, frame);
    if (!image) return ERR_ICONENTRY;
    const iconslotinfo &slot = selected ? image->selected : image->normal;
    if (!slot.pixels) return ERR_WRONGUSAGE;
    const int32_t w = image->width, h = image->height;
    // Ownership is declared before anything is allocated, so whatever exists at a later error
    // return is freed with the record.
    c->width = w, c->height = h, c->owned = true;
    if (image->picturebacked) {
        static const double kIdentity[4] = {1, 0, 0, 1};
        // For picture-backed images the pixels pointer really holds a pictureinfo, which is
        // rendered at the image's size.
        auto *picture = static_cast<pictureinfo *>(slot.pixels);
        if (TransformPicture(picture, kIdentity, 0, 0, w, h, -1, nullptr, &c->set.rgb, &c->set.mask,
                             &c->set.alpha, nullptr))
            return ERR_MEM;
        return c->set.rgb ? 0 : ERR_MEM;
    }
    // Above 8 bits the pixels are 32-bit values with alpha; otherwise they are one pen per byte.
    if (slot.depth > 8)
        return CreateBitmapFromPixels(static_cast<const uint32_t *>(slot.pixels), -1, w, h, w, BMPIX_ALPHA,
                                      &c->set.rgb, nullptr, &c->set.alpha);
    c->depth = slot.depth >= 1 ? slot.depth : 8;
    c->transparent = slot.transparentpen < 0 ? kNone : uint32_t(slot.transparentpen);
    c->set.chunky = CreateChunkyBitmap(uint32_t(w), uint32_t(h), 0);
    if (!c->set.chunky) return ERR_ALLOCCHUNKY;
    // 1024 bytes hold 256 palette entries of 4 bytes.
    c->set.palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 1));
    if (!c->set.palette) return ERR_MEM;
    if (slot.palette) std::memcpy(c->set.palette, slot.palette, 1024);
    uint8_t *pens = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(c->set.chunky, &pens, &bytesperrow, 1);
    if (!lock) return ERR_LOCKBMAP;
    const auto *from = static_cast<const uint8_t *>(slot.pixels);
    for (int32_t y = 0; y < h; y++)
        std::memcpy(pens + size_t(y) * bytesperrow, from + size_t(y) * size_t(w), size_t(w));
    UnlockPlanePixels(lock);
    return 0;
}

int Collect(vmstateinfo *L, const objectbrushinfo &r, collected *c) {
    switch (r.type) {
    case KS_TYPE_BGPIC: return FromBGPic(L, r.source, c);
    case KS_TYPE_BRUSH: return FromBrush(L, r.source, c);
    case KS_TYPE_ANIM:
        // Checked before the subtraction below, as draw sources count frames from 0.
        if (r.frame < 1) return ERR_ANIMFRAME;
        return FromDrawSource(L, KS_TYPE_ANIM, r.source, r.frame - 1, c);
    case KS_TYPE_TEXTOBJECT: return FromDrawSource(L, KS_TYPE_TEXTOBJECT, r.source, 0, c);
    case KS_TYPE_LAYER: return FromLayer(L, r.source.number, r.frame, c);
    case KS_TYPE_SPRITE: return FromSprite(r.source, r.frame, c);
    case KS_TYPE_ICON: return FromIcon(r.source, r.frame, r.selected, c);
    default: return ERR_WRONGUSAGE;
    }
}

// Gives the brush its own table, so it does not depend on the source's. No table is a success, and
// entries beyond kMaxCycleRanges are dropped.
int CopyCycleTable(const cyclerangeinfo *cycles, uint32_t count, brusharrayinfo *parts) {
    if (!cycles || count == 0) return 0;
    if (count > uint32_t(kMaxCycleRanges)) count = kMaxCycleRanges;
    parts->cycles = static_cast<cyclerangeinfo *>(ksos_AllocMem(sizeof(cyclerangeinfo) * count, 0));
    if (!parts->cycles) return ERR_MEM;
    std::memcpy(parts->cycles, cycles, sizeof(cyclerangeinfo) * count);
    parts->cyclecount = count;
    return 0;
}

// The rasters of the collected rectangle as the parts of a new brush (new bitmaps in every case).
int BuildParts(collected *c, brusharrayinfo *parts) {
    if (c->x < 0 || c->y < 0) return ERR_BADDIMENSIONS;
    if (!c->owned) ClipToPlanes(c);
    if (c->width < 1 || c->height < 1) return ERR_BADDIMENSIONS;
    bitmapset made{};
    if (c->owned) {
        made = c->set;
        // Clearing the record's set passes ownership on; otherwise its destructor would free the
        // bitmaps the brush now holds.
        c->set = bitmapset{};
    } else if (int error = CopyBitmapRegion(&c->set, c->x, c->y, c->width, c->height, &made)) {
        return error;
    }
    if (made.chunky && !made.palette) made.palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 1));
    // The parts are filled in before the palette check further down, so that on failure the
    // caller's FreeParts finds and frees them.
    parts->rgb = made.rgb, parts->mask = made.mask, parts->alpha = made.alpha;
    parts->pens = made.chunky, parts->palette = made.palette;
    parts->width = c->width, parts->height = c->height, parts->rowlength = c->width;
    // Without pens a mask counts like an alpha plane: either gives 32, neither gives 24.
    parts->depth = made.chunky ? c->depth : (made.mask || made.alpha) ? 32 : 24;
    parts->transparent = c->transparent;
    if (made.chunky && !made.palette) return ERR_MEM;
    return CopyCycleTable(c->cycles, c->cyclecount, parts);
}

// Also runs on parts that are partly filled or still empty, when collecting failed early.
void FreeParts(brusharrayinfo *parts) {
    bitmapset set{parts->rgb, parts->mask, parts->alpha, parts->pens, parts->palette};
    DeleteBitmapSet(&set);
    ReleasePicture(parts->picture);
    ksos_FreeMem(parts->cycles);
    *parts = brusharrayinfo{};
}

// The brush a numbered id replaces must be free to go: not locked, not the drawing target.
int CheckReplaceable(vmstateinfo *L, const ksidinfo &old) {
    if (int error = CheckActiveBrush(&old)) return error;
    brusharrayinfo *b = nullptr;
    // A number with no brush behind it passes, since there is nothing to replace.
    if (FindBrush(L, &old, &b, FINDBRUSH_HARDWARE) == 0 && b->lockcount) return ERR_LOCKEDOBJ;
    return 0;
}

} // namespace

int ConvertObjectToBrush(vmstateinfo *L, const objectbrushinfo &r, const newobjectidinfo &id) {
    // A numbered brush cannot be converted onto itself. The numbers are compared just when the
    // source has no handle.
    if (r.type == KS_TYPE_BRUSH && !id.automatic && !r.source.handle && r.source.number == id.number)
        return ERR_WRONGUSAGE;
    const ksidinfo old{id.automatic ? 0 : id.number, nullptr};
    if (!id.automatic)
        if (int error = CheckReplaceable(L, old)) return error;
    brusharrayinfo parts{};
    int error = 0;
    if (r.type == KS_TYPE_VECTORPATH) {
        error = MakeVectorBrushParts(L, r.pathsindex, &parts);
    } else {
        // The inner scope ends the record, and frees temporary rasters, before the old brush is
        // released.
        collected c;
        error = Collect(L, r, &c);
        if (!error) error = BuildParts(&c, &parts);
    }
    // The old brush goes only once the new one is ready.
    if (!error && !id.automatic) error = FreeBrushNode(L, &old, 0);
    if (error) {
        FreeParts(&parts);
        return error;
    }
    ksidinfo made{old.number, nullptr};
    if (int add = AddBrushNode(&made, id.automatic, &parts, nullptr)) return add;
    if (!id.automatic) return 0;
    // An automatic id has no number the script could use, so the handle is pushed and 1 reports
    // that one result.
    vm_PushLightUserdata(L, made.handle);
    return 1;
}
