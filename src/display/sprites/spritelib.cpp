// The "sprite" script library: creating sprites from brushes and other sprites, showing, removing,
// transforming, copying and freeing them, and their order on the screen.
#include "display/sprites/spritelib.h"

#include "core/args.h"
#include "core/attrquery.h"
#include "core/files/vfile.h"
#include "core/shutdown.h"
#include "display/refresh/refresh.h"
#include "display/sprites/animobject.h"
#include "display/sprites/sprites.h"
#include "gfx/drivers.h"
#include "gfx/scalebitmap.h"
#include "gfx/transformbitmap.h"
#include "image/brush.h"
#include "media/anims/anims.h"
#include "text/textlib/textlib.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// A width or height with this value is worked out from the other one, so it cannot be asked for as
// a real size in pixels.
constexpr int32_t kKeepAspect = 100000;

// The return value is the number of results the command leaves for the script. An id chosen by the
// script yields nothing; an automatic one yields the handle, which is the only way to reach the
// new object.
int NewIdResult(vmstateinfo *L, const newobjectidinfo &id, const ksidinfo &made) {
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, made.handle);
    return 1;
}

// The frames of an anim (copies at its size) for a sprite.
int AnimFrames(vmstateinfo *L, animsourceinfo *s) {
    // The count includes the new id and the type, so three means the source alone: an anim takes
    // no frame grid.
    if (s->arguments > 3) return ERR_TOOMANYARGS;
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, s->source, &a, 0)) return err;
    // An error part way hands the whole array to FreeAnimFrames, so entries not filled yet have to
    // read as empty.
    auto *frames =
        static_cast<animframeinfo *>(ksos_AllocMem(sizeof(animframeinfo) * size_t(a->framecount), 1));
    if (!frames) return ERR_MEM;
    for (int32_t i = 0; i < a->framecount; i++) {
        bitmapset set{};
        uint32_t depth = 0;
        int32_t pen = -1;
        if (int err = GetAnimFrameBitmaps(L, a, i, 1, 0, &set, &depth, &pen)) {
            FreeAnimFrames(frames, a->framecount);
            return err;
        }
        animframeinfo &f = frames[i];
        // The frame takes over the bitmaps of the set, which is why the set is not released here.
        f.rgb = set.rgb, f.mask = set.mask, f.alpha = set.alpha, f.pens = set.chunky, f.palette = set.palette;
        f.depth = depth, f.transparent = pen, f.delay = int32_t(GetAnimFrameDelay(a, i));
    }
    s->frames = frames, s->framecount = a->framecount, s->width = a->width, s->height = a->height;
    return 0;
}

// The frames of an anim file for LoadSprite: 0, ERR_OPENANIM2 when no anim reader knows the file,
// or another error.
int AnimFileFrames(const char *file, animsourceinfo *s) {
    animstreaminfo *stream = nullptr;
    int32_t w = 0, h = 0, n = 0;
    // The open error is passed on unchanged, because LoadSprite tells "not an anim" from a real
    // failure by ERR_OPENANIM2.
    if (int err =
            OpenAnimStream(file, nullptr, nullptr, 0, 0, 0, &stream, &w, &h, &n, nullptr, nullptr, nullptr))
        return err;
    // A stream that reports no frames gets no array and ends as ERR_MEM too.
    auto *frames =
        n > 0 ? static_cast<animframeinfo *>(ksos_AllocMem(sizeof(animframeinfo) * size_t(n), 1)) : nullptr;
    int err = frames ? 0 : ERR_MEM;
    for (int32_t i = 0; i < n && !err; i++) {
        // -1 stands for no transparent colour or pen. It is set explicitly because 0 is a valid
        // value.
        frames[i].transparent = -1;
        err = DecodeAnimFrame(stream, i, &frames[i], w, h, 0, 0, 0, file, 0);
        frames[i].delay = int32_t(GetAnimStreamFrameDelay(stream, i));
    }
    // The stream is released before the error is looked at, so success and failure both give it
    // up.
    ReleaseAnimStream(stream);
    if (err) {
        FreeAnimFrames(frames, n);
        return err;
    }
    // The type changes only once every frame is decoded. After a failure the request is still the
    // brush request LoadSprite set up, and it can go on to load the file as a picture.
    s->type = KS_TYPE_ANIM;
    s->frames = frames, s->framecount = n, s->width = w, s->height = h;
    return 0;
}

// Each source type fills its own part of one animsourceinfo: sprites give a list of ids, brushes
// and text objects their planes and size, anims finished frames. CreateAnimObject then builds the
// sprite from it.
int CreateSprite(vmstateinfo *L) {
    CheckArgs(L, 3, -1, 0, 0);
    const newobjectidinfo nid = CheckNewObjectId(L, 1);
    animsourceinfo s{};
    s.type = ArgInt(L, 2);
    s.arguments = vm_GetTop(L);
    // This vector owns the array s.links points to, so it has to live until CreateAnimObject has
    // returned.
    std::vector<ksidinfo> links;
    if (s.type == KS_TYPE_SPRITE) {
        for (int i = 3; i <= s.arguments; i++) links.push_back(CheckObjectId(L, i));
        s.links = links.data(), s.linkcount = int32_t(links.size());
    } else {
        s.source = CheckObjectId(L, 3);
    }
    if (s.type == KS_TYPE_BRUSH) {
        if (s.arguments > 9) return ERR_TOOMANYARGS;
        s.framewidth = OptArgInt(L, 4, 0), s.frameheight = OptArgInt(L, 5, 0), s.count = OptArgInt(L, 6, 0);
        s.perrow = OptArgInt(L, 7, 0), s.x = OptArgInt(L, 8, 0), s.y = OptArgInt(L, 9, 0);
        brusharrayinfo *b = nullptr;
        if (int err = FindBrush(L, &s.source, &b, 0)) return err;
        // These are the brush's own bitmap pointers; nothing is copied at this point and the brush
        // still owns them.
        s.planes = bitmapset{b->rgb, b->mask, b->alpha, b->pens, b->palette};
        s.width = b->width, s.height = b->height, s.depth = b->depth;
        // Brushes mark "no transparent colour" with all bits set, sprite frames with -1.
        s.transparent = b->transparent == 0xFFFFFFFFu ? -1 : int32_t(b->transparent);
    }
    // With more arguments the planes stay empty, and CreateAnimObject gets just the type, the
    // source and the argument count.
    if (s.type == KS_TYPE_TEXTOBJECT && s.arguments <= 3) {
        // A text object becomes one frame of its size.
        textobjectinfo *n = nullptr;
        if (int err = FindTextObject(L, s.source, &n, 0)) return err;
        s.planes = n->set;
        s.width = n->width, s.height = n->height, s.depth = 0;
        s.transparent = -1;
    }
    if (s.type == KS_TYPE_ANIM)
        if (int err = AnimFrames(L, &s)) return err;
    // The id is passed by address so that the creation can store the handle NewIdResult returns
    // for an automatic id.
    ksidinfo id{nid.number, nullptr};
    if (int err = CreateAnimObject(L, KS_TYPE_SPRITE, &id, nid.automatic, &s)) return err;
    return NewIdResult(L, nid, id);
}

int DisplaySprite(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    if (int err = CheckSpriteTarget()) return err;
    const ksidinfo id = CheckObjectId(L, 1);
    return ShowSpriteAt(L, id, ArgInt(L, 2), ArgInt(L, 3), OptArgInt(L, 4, 0));
}

// Takes the sprite off the display only: its node in the shown list is freed, while the sprite's
// record stays and can be displayed again.
int RemoveSprite(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    if (int err = CheckSpriteTarget()) return err;
    const ksidinfo id = CheckObjectId(L, 1);
    spritearrayinfo *s = nullptr;
    // The record itself is not used below; the look-up is made for its error.
    if (int err = FindSprite(id, &s, FINDSPRITE_MODIFY)) return err;
    shownspriteinfo *n = nullptr;
    int32_t position = 0;
    if (int err = FindShownSprite(id, &n, &position)) return err;
    bgpicarrayinfo *b = CurrentDisplay()->bgpic;
    // Each node is treated as a pointer to the following one, which works only while next is the
    // first member of shownspriteinfo.
    for (void **p = &b->shownsprites; *p; p = reinterpret_cast<void **>(*p))
        if (*p == n) {
            *p = n->next;
            break;
        }
    // The rectangle is saved because the node is freed before the redraw. The redraw has to come
    // after the unlinking, or the sprite would be drawn again.
    const int32_t x = n->x, y = n->y, w = n->width, h = n->height;
    ksos_FreeMem(n);
    RefreshSpriteRect(L, x, y, w, h);
    return 0;
}

int FreeSprite(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return FreeSpriteObject(L, CheckObjectId(L, 1), 1);
}

// The options of the picture itself (not of the frame grid) as a new table, for the brush loader.
void PushPictureOptions(vmstateinfo *L, int t) {
    static const char *const kKeys[] = {"loadalpha",      "loadtransparency", "loadpalette", "transparency",
                                        "transparentpen", "loader",           "adapter"};
    // The index t must be absolute, counted from the bottom of the stack, because the pushes below
    // would shift a relative one.
    vm_NewTable(L);
    for (const char *key : kKeys) {
        // The key is pushed twice: vm_GetTable replaces the upper copy with the option's value,
        // and the lower one is left as the key for vm_SetTable. An option that was not given reads
        // as nil and so adds no entry.
        vm_PushString(L, key);
        vm_PushString(L, key);
        vm_GetTable(L, t);
        vm_SetTable(L, -3);
    }
}

// LoadSprite loads the file as a brush through the brush library and cuts it into frames.
int LoadSprite(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const newobjectidinfo nid = CheckNewObjectId(L, 1);
    const char *file = ArgString(L, 2);
    animsourceinfo s{};
    s.type = KS_TYPE_BRUSH;
    // The count imitates a CreateSprite call: 3 means the source alone, 9 means a complete frame
    // grid was given.
    s.arguments = 3;
    const bool options = vm_GetTop(L) >= 3 && vm_GetType(L, 3) == VMT_TABLE;
    if (options) {
        int found = 0, frames = 0;
        GetFieldInt(L, 3, "frames", &frames, &found);
        // The grid fields count only together with a positive number of frames. Without it the
        // file is first tried as an anim; with it that attempt is skipped.
        if (found && frames > 0) {
            s.arguments = 9, s.count = frames;
            GetFieldInt(L, 3, "width", &s.framewidth, &found);
            GetFieldInt(L, 3, "height", &s.frameheight, &found);
            GetFieldInt(L, 3, "fpr", &s.perrow, &found);
            GetFieldInt(L, 3, "x", &s.x, &found);
            GetFieldInt(L, 3, "y", &s.y, &found);
        }
    }
    // GIF, IFF ANIM and AVI files give their frames; other files are pictures cut into frames.
    if (s.arguments == 3) {
        // The resolved path serves the anim attempt only; the brush library below gets the name as
        // the script gave it.
        const std::string path = FindLinkedFile(L, file, 0, nullptr);
        const int err = AnimFileFrames(path.c_str(), &s);
        if (!err) {
            ksidinfo id{nid.number, nullptr};
            if (int e = CreateAnimObject(L, KS_TYPE_SPRITE, &id, nid.automatic, &s)) return e;
            return NewIdResult(L, nid, id);
        }
        // Only "no reader knows this file" leads on to the picture loader. Any other error, such
        // as a frame that fails to decode, ends the command.
        if (err != ERR_OPENANIM2) return err;
    }
    // The brush library loads the picture with the same options (loaders, transparency).
    vm_PushString(L, "loadbrush");
    vm_GetTable(L, VM_GLOBALSINDEX);
    // A nil id asks for an automatic one, so the temporary brush cannot replace a brush the script
    // has under some number.
    vm_PushNil(L);
    vm_PushString(L, file);
    if (options) PushPictureOptions(L, 3);
    if (int err = vm_Call(L, options ? 3 : 2, 1)) return err;
    // The id has to be read before vm_SetTop removes the call's result from the stack.
    s.source = CheckObjectId(L, -1);
    vm_SetTop(L, -2);
    brusharrayinfo *b = nullptr;
    // From here errors are kept in err instead of returned at once, so that the temporary brush is
    // freed on every path.
    int err = FindBrush(L, &s.source, &b, 0);
    if (!err) {
        s.planes = bitmapset{b->rgb, b->mask, b->alpha, b->pens, b->palette};
        s.width = b->width, s.height = b->height, s.depth = b->depth;
        s.transparent = b->transparent == 0xFFFFFFFFu ? -1 : int32_t(b->transparent);
        // A missing frame width divides the picture evenly: 640 pixels and 8 frames give 80. A
        // missing height takes the full height, that is one row of frames.
        if (s.arguments == 9 && s.framewidth < 1) s.framewidth = s.width / (s.count < 1 ? 1 : s.count);
        if (s.arguments == 9 && s.frameheight < 1) s.frameheight = s.height;
    }
    ksidinfo id{nid.number, nullptr};
    if (!err) err = CreateAnimObject(L, KS_TYPE_SPRITE, &id, nid.automatic, &s);
    // The brush may go only after the creation, since s.planes points at its bitmaps until then.
    FreeBrushNode(L, &s.source, 0);
    if (err) return err;
    return NewIdResult(L, nid, id);
}

// The checks of the commands that change a sprite's frames.
int FindModifiableSprite(ksidinfo id, spritearrayinfo **out) {
    shownspriteinfo *n = nullptr;
    int32_t position = 0;
    // Success means the sprite is on the display, and that is the refused case. An unknown id
    // fails here and gets its proper error from FindSprite below.
    if (FindShownSprite(id, &n, &position) == 0) return ERR_MODIFYSPRITE;
    if (int err = FindSprite(id, out, FINDSPRITE_MODIFY)) return err;
    // Neither side of a link may change: a linked sprite refers to other sprites instead of
    // holding frames, and changing a source would change the sprites that use it.
    if ((*out)->linked || IsSpriteLinkSource(*out)) return ERR_MODIFYSPRITE2;
    return 0;
}

// A percentage is taken of base, so 50 percent of 64 gives 32. A plain number, including
// kKeepAspect, passes through.
int32_t SizeArg(vmstateinfo *L, int idx, int32_t base) {
    int percent = 0;
    const double v = GetNumberOrPercent(L, idx, base, 1, &percent);
    return vm_NumberToInt32(v);
}

int ScaleSprite(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    spritearrayinfo *s = nullptr;
    if (int err = FindModifiableSprite(id, &s)) return err;
    int32_t w = SizeArg(L, 2, s->width), h = SizeArg(L, 3, s->height);
    const int smooth = OptArgFlag(L, 4, false) ? 1 : 0;
    // With both sizes left open there is nothing to derive either from.
    if (w == kKeepAspect && h == kKeepAspect) return ERR_WRONGUSAGE;
    // The calculation is in double, so the product cannot overflow an int32_t, and the result is
    // rounded to the nearest pixel: a 64 by 48 sprite scaled to height 25 becomes 33 wide.
    if (w == kKeepAspect) w = int32_t(std::lround(double(h) * s->width / s->height));
    if (h == kKeepAspect) h = int32_t(std::lround(double(w) * s->height / s->width));
    // Tested after the aspect calculation, which can round down to 0: a 100 by 1 sprite scaled to
    // width 40 would have height 0.
    if (w < 1 || h < 1) return ERR_BADDIMENSIONS;
    if (w == s->width && h == s->height) return 0;
    for (int32_t i = 0; i < s->framecount && s->frames; i++) {
        animframeinfo &f = s->frames[i];
        bitmapset out{};
        if (int err =
                ScaleBitmapSet(f.rgb, f.mask, f.alpha, f.pens, 0, 0, s->width, s->height, w, h, smooth, &out))
            return err;
        // The palette is left out of the deletion because scaling does not change it. The frame
        // keeps its own, and one that comes with the scaled set is freed below.
        DeleteBitmapSet(&f.rgb, &f.mask, &f.alpha, &f.pens, nullptr);
        f.rgb = out.rgb, f.mask = out.mask, f.alpha = out.alpha, f.pens = out.chunky;
        if (out.palette) ksos_FreeMem(out.palette);
    }
    s->width = w, s->height = h;
    return 0;
}

int CopySprite(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo from = CheckObjectId(L, 1);
    const newobjectidinfo nid = CheckNewObjectId(L, 2);
    spritearrayinfo *s = nullptr;
    if (int err = FindSprite(from, &s, 0)) return err;
    // The target is freed before the source is read, so a sprite must not be copied onto its own
    // number. The numbers are compared only when the source was not given by handle.
    if (!nid.automatic && !from.handle && nid.number == from.number) return ERR_WRONGUSAGE;
    ksidinfo id{nid.number, nullptr};
    // The result is ignored because there need not be a sprite under the target number.
    if (!nid.automatic) FreeSpriteObject(L, id, 0);
    animframeinfo *frames = nullptr;
    spritearrayinfo **linked = nullptr;
    if (s->linked) {
        int32_t n = 0;
        while (s->linked[n]) n++;
        // The list ends with a null entry, hence one slot more than there are links: three links
        // take four slots. The copy refers to the same source sprites and duplicates no bitmaps.
        linked = static_cast<spritearrayinfo **>(ksos_AllocMem(sizeof(void *) * size_t(n + 1), 1));
        if (!linked) return ERR_MEM;
        for (int32_t i = 0; i < n; i++) linked[i] = s->linked[i];
    } else if (s->framecount > 0) {
        frames =
            static_cast<animframeinfo *>(ksos_AllocMem(sizeof(animframeinfo) * size_t(s->framecount), 1));
        if (!frames) return ERR_MEM;
        for (int32_t i = 0; i < s->framecount; i++) {
            const animframeinfo &f = s->frames[i];
            const bitmapset planes{f.rgb, f.mask, f.alpha, f.pens, f.palette};
            bitmapset copy{};
            if (int err = CopyBitmapRegion(&planes, 0, 0, s->width, s->height, &copy)) {
                FreeAnimFrames(frames, s->framecount);
                return err;
            }
            // Depth, transparency and delay come over with the whole struct, then every owned
            // pointer is replaced so that two sprites never free the same memory. This must stay
            // after the copy has succeeded: on an error FreeAnimFrames would otherwise release the
            // source's bitmaps.
            frames[i] = f;
            frames[i].rgb = copy.rgb, frames[i].mask = copy.mask, frames[i].alpha = copy.alpha;
            frames[i].pens = copy.chunky, frames[i].palette = copy.palette;
            frames[i].raw = nullptr, frames[i].picture = nullptr;
        }
    }
    spritearrayinfo *made = nullptr;
    if (int err = NewSpriteRecord(&id, nid.automatic, s->width, s->height, nullptr, frames, s->framecount,
                                  linked, &made)) {
        // Frames and links belong to this function until the record exists. After that they go
        // with the record, so the error path below frees just the node.
        FreeAnimFrames(frames, s->framecount);
        if (linked) ksos_FreeMem(linked);
        return err;
    }
    if (int err = CopyObjectDataList(L, s->header.data, &made->header.data)) {
        FreeSpriteNode(L, id);
        return err;
    }
    return NewIdResult(L, nid, id);
}

int FlipSprite(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int32_t direction = ArgInt(L, 2);
    spritearrayinfo *s = nullptr;
    if (int err = FindModifiableSprite(id, &s)) return err;
    for (int32_t i = 0; i < s->framecount && s->frames; i++) {
        animframeinfo &f = s->frames[i];
        // A frame without rgb has its pens flipped in the place where the alpha plane otherwise
        // goes.
        const int err = f.rgb ? FlipBitmap(f.rgb, f.mask, f.alpha, s->width, s->height, direction)
                              : FlipBitmap(nullptr, nullptr, f.pens, s->width, s->height, direction);
        if (err) return err;
    }
    return 0;
}

int RemoveSprites(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    if (int err = CheckSpriteTarget()) return err;
    const bool keep = OptArgFlag(L, 1, false);
    displayarrayinfo *d = CurrentDisplay();
    bgpicarrayinfo *b = d->bgpic;
    if (!b) return 0;
    // All locks are tested before anything changes, so a refusal leaves every sprite shown. Nodes
    // without a sprite are passed over here and stay in the list below.
    for (auto *n = static_cast<shownspriteinfo *>(b->shownsprites); n; n = n->next)
        if (n->sprite && n->sprite->lock) return ERR_LOCKEDOBJ;
    // This has to run while the sprites are still in the list, since the composition draws them
    // from there.
    if (keep) {
        // The sprites become part of the picture: composed, then copied into the display's picture.
        RedrawDisplayRect(L, d, b, nullptr, 0, 0, b->width, b->height, 0);
        CopyBitmapOrPlaneRect(d->backrgb, d->backrgb ? nullptr : d->backchunky, 0, 0, d->bgcopyrgb,
                              d->bgcopyrgb ? nullptr : d->bgcopychunky, 0, 0, b->width, b->height);
    }
    // p points at the link leading to the current node, so removing the first node needs no
    // special case. After a removal p stays where it is, because that link already leads to the
    // next node.
    auto **p = reinterpret_cast<shownspriteinfo **>(&b->shownsprites);
    while (shownspriteinfo *n = *p) {
        if (!n->sprite) {
            p = &n->next;
            continue;
        }
        *p = n->next;
        const int32_t x = n->x, y = n->y, w = n->width, h = n->height;
        ksos_FreeMem(n);
        // When the sprites are kept they are already part of the picture, so there is nothing to
        // restore.
        if (!keep) RefreshSpriteRect(L, x, y, w, h);
    }
    return 0;
}

int SetSpriteZPos(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    if (int err = CheckSpriteTarget()) return err;
    const ksidinfo id = CheckObjectId(L, 1);
    int32_t position = ArgInt(L, 2);
    shownspriteinfo *n = nullptr;
    int32_t current = 0;
    if (int err = FindShownSprite(id, &n, &current)) return err;
    // FindShownSprite counts from 0, scripts count from 1.
    current += 1;
    if (position < 0 || position == current) return ERR_WRONGUSAGE;
    bgpicarrayinfo *b = CurrentDisplay()->bgpic;
    auto **head = reinterpret_cast<shownspriteinfo **>(&b->shownsprites);
    // The end is after the last sprite: video overlays stay on top.
    const int32_t count = CountShownSprites(b);
    // Position 0 and any number past the end both mean the last place: with 5 sprites, 9 becomes
    // 5.
    if (position == 0 || position > count) {
        if (current == count) return ERR_WRONGUSAGE;
        position = count;
    }
    for (shownspriteinfo **p = head; *p; p = &(*p)->next)
        if (*p == n) {
            *p = n->next;
            break;
        }
    // The node is already unlinked, so position - 1 steps lead to the link to insert at. Moving A
    // to 3 in A B C D walks B C D two steps and gives B C A D.
    shownspriteinfo **at = head;
    for (int32_t i = 1; i < position && *at; i++) at = &(*at)->next;
    n->next = *at;
    *at = n;
    RefreshSpriteRect(L, n->x, n->y, n->width, n->height);
    return 0;
}

// The null pair ends the table. A new command needs an entry before it.
const commandinfo kCommands[] = {
    {"CreateSprite", CreateSprite},
    {"DisplaySprite", DisplaySprite},
    {"RemoveSprite", RemoveSprite},
    {"FreeSprite", FreeSprite},
    {"LoadSprite", LoadSprite},
    {"ScaleSprite", ScaleSprite},
    {"CopySprite", CopySprite},
    {"FlipSprite", FlipSprite},
    {"RemoveSprites", RemoveSprites},
    {"SetSpriteZPos", SetSpriteZPos},
    {nullptr, nullptr},
};

} // namespace

namespace {

// Returns the number of results, so callers can return it directly; flags passed as bool arrive as
// 0 or 1.
int PushRow(vmstateinfo *L, double value) {
    vm_PushNumber(L, value);
    return 1;
}

// A frame's rows (argument 4: the frame from 1, default 1).
int SpriteFrameRow(vmstateinfo *L, const spritearrayinfo *sprite, int32_t attribute) {
    const int32_t frame = vm_GetTop(L) >= 4 ? ArgInt(L, 4) : 1;
    if (frame < 1 || frame > sprite->framecount) return ERR_ANIMFRAME;
    // The frame is fetched through GetSpriteFrame rather than from sprite->frames, because a
    // linked sprite has no frame array to index.
    const animframeinfo *f = GetSpriteFrame(sprite, frame - 1);
    if (!f) return ERR_ANIMFRAME;
    // A frame counts as a pen frame only when it has no rgb bitmap. This decides whether its
    // transparent value is a pen or a colour; the query for the other kind answers all bits set,
    // meaning none.
    const bool pens = f->pens != nullptr && f->rgb == nullptr;
    switch (attribute) {
    case ATTRDEPTH: return PushRow(L, f->depth);
    case ATTRPALETTE: PushAttributePalette(L, pens ? f->palette : nullptr, int32_t(f->depth)); return 1;
    case ATTRTRANSPARENTCOLOR:
        PushAttributeUnsigned(L, pens ? 0xFFFFFFFFu : uint32_t(f->transparent));
        return 1;
    case ATTRTRANSPARENTPEN:
        PushAttributeUnsigned(L, pens ? uint32_t(f->transparent) : 0xFFFFFFFFu);
        return 1;
    case ATTRHASMASK: return PushRow(L, f->mask != nullptr);
    // Stands for ATTRHASALPHA. Another attribute sent here by SpriteRows would be answered as
    // alpha too unless it gets its own case.
    default: return PushRow(L, f->alpha != nullptr);
    }
}

// GetAttribute's rows of sprites: the sprite's own and, while it is shown on the current display's
// background picture, where and how (ATTRONSCREEN answers in both cases).
int SpriteRows(vmstateinfo *L, int32_t, int32_t attribute) {
    spritearrayinfo *sprite = nullptr;
    const ksidinfo id = CheckObjectId(L, 2);
    if (int err = FindSprite(id, &sprite, FINDSPRITE_PENDING)) return err;
    shownspriteinfo *node = nullptr;
    int32_t position = 0;
    switch (attribute) {
    case ATTRWIDTH: return PushRow(L, sprite->width);
    case ATTRHEIGHT: return PushRow(L, sprite->height);
    case ATTRNUMFRAMES: return PushRow(L, sprite->framecount);
    case ATTRHASMASK:
    case ATTRHASALPHA:
        // Cutting the stack to three arguments drops a frame number the script may have given, so
        // SpriteFrameRow falls back to frame 1.
        vm_SetTop(L, 3); // of the first frame
        return SpriteFrameRow(L, sprite, attribute);
    case ATTRDEPTH:
    case ATTRPALETTE:
    case ATTRTRANSPARENTCOLOR:
    case ATTRTRANSPARENTPEN: return SpriteFrameRow(L, sprite, attribute);
    // A sprite that is not shown is an ordinary answer of 0 here, while the position attributes
    // below return the look-up's error.
    case ATTRONSCREEN: return PushRow(L, FindShownSprite(id, &node, &position) == 0 ? 1 : 0);
    case ATTRXPOS:
    case ATTRYPOS:
    case ATTRCURFRAME:
    case ATTRZPOS:
        if (int err = FindShownSprite(id, &node, &position)) return err;
        // The z position is given from 1, so it can be passed back to SetSpriteZPos.
        return PushRow(L, attribute == ATTRXPOS   ? node->x
                          : attribute == ATTRYPOS ? node->y
                          : attribute == ATTRZPOS ? position + 1
                                                  : node->frame);
    default: return ERR_UNKNOWNATTR;
    }
}

} // namespace

// Each registration that can fail ends the start-up with its error. The engine, the attribute
// handler and the cleanup are connected only after all of them have succeeded.
int InitSpriteLibrary(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int err = RegisterCommandTable(kCommands, "sprite")) return err;
    if (int err = RegisterObjectList(SpriteListHead())) return err;
    if (int err = RegisterDoubleBufferCommands(L)) return err;
    ConnectSpriteEngine(1);
    RegisterAttributeHandler(KS_TYPE_SPRITE, SpriteRows);
    SetLibraryCleanup(CLEANUP_SPRITES, FreeSpriteLibrary);
    return 0;
}

// The sprites are freed first, while the engine is still connected; the attribute handler and the
// engine connection are taken down afterwards.
void FreeSpriteLibrary(vmstateinfo *L) {
    FreeAllSprites(L);
    RegisterAttributeHandler(KS_TYPE_SPRITE, nullptr);
    ConnectSpriteEngine(0);
}
