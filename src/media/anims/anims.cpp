// The anim list and its records: look-ups, freeing (deferred while layers show an anim), frame
// access, decoding stream frames, copies, frame-count changes, scaling and the builder.
#include "media/anims/anims.h"

#include "core/attrs.h"
#include "core/errors/errors.h"
#include "gfx/picture/argb.h"
#include "gfx/picture/picture.h"
#include "gfx/scalebitmap.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// Keeps the anims in one linked list and manages each record from creation to freeing. BuildAnim,
// AdoptAnimFrames and CopyAnimObject prepare their frames first and link a record through Append
// afterwards, so a failure does not leave a half-made anim in the list. FindAnim is the gate for
// callers: it turns raw frames into bitmaps once the declarations are over, refuses changes to
// locked anims and gives layers their own copy before a change. A memory anim owns its frames'
// bitmaps, while a disk anim holds a stream and decodes a frame at each request. Freeing either
// unlinks the record or leaves it pending until PurgeFreedAnims collects it.
animarrayinfo *g_anims = nullptr; // the anim list in creation order (main thread)

// Gives PurgeFreedAnims the form that kAnimShownKind needs for its hook, so the layer code can
// have pending anims collected.
void CollectFreedAnims(vmstateinfo *L) { PurgeFreedAnims(L); }

// The error depends on how the anim was named: a handle gives ERR_FINDARRAY, a number gives
// ERR_FINDANIM and is stored first so that the message can quote it.
int NotFound(const ksidinfo &id) {
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDANIM;
}

// Walks the links rather than the records, so removing the head needs no case of its own. The
// record itself is not freed, and one that is not in the list changes nothing.
void Unlink(animarrayinfo *a) {
    for (animarrayinfo **p = &g_anims; *p; p = &(*p)->next)
        if (*p == a) {
            *p = a->next;
            return;
        }
}

// With automatic set the record's own address becomes its id, written back through id before it is
// copied into the header. The memory comes zeroed, so fields that a caller does not set read as 0
// or NULL.
animarrayinfo *Append(ksidinfo *id, int automatic) {
    auto *a = static_cast<animarrayinfo *>(ksos_AllocMem(sizeof(animarrayinfo), 1));
    if (!a) return nullptr;
    a->header.type = KS_TYPE_ANIM;
    if (automatic) id->number = 0, id->handle = a;
    a->header.id = *id;
    animarrayinfo **tail = &g_anims;
    while (*tail) tail = &(*tail)->next;
    *tail = a;
    return a;
}

// Frees what the record owns and gives back its one stream reference. The record must be out of
// the list already, because nothing here touches the links.
void FreeRecord(vmstateinfo *L, animarrayinfo *a) {
    FreeAnimFrames(a->frames, a->framecount);
    ksos_FreeMem(a->filename);
    ReleaseAnimStream(a->stream);
    FreeObjectDataList(L, a->header.data);
    ksos_FreeMem(a);
}

// Zeroed memory is not enough here: 0 is a valid pen, colour and delay, so -1 has to mark "no
// transparency" and "no delay of its own".
void InitFrames(animframeinfo *frames, int32_t n) {
    for (int32_t i = 0; i < n; i++) frames[i].transparent = -1, frames[i].delay = -1;
}

// The set only borrows the frame's pointers. Deleting it would leave the frame with dangling
// bitmaps, so it may be deleted only when the frame entry is a temporary one.
bitmapset SetOf(const animframeinfo &f) { return bitmapset{f.rgb, f.mask, f.alpha, f.pens, f.palette}; }
// Moves the planes of s into the frame and overwrites the old pointers without freeing them. The
// frame must be empty or have had its planes deleted before.
void TakeSet(animframeinfo &f, const bitmapset &s) {
    f.rgb = s.rgb, f.mask = s.mask, f.alpha = s.alpha, f.pens = s.chunky, f.palette = s.palette;
}

// An RGB frame's depth: 32 with a mask or alpha plane, else 24.
uint32_t RgbDepth(const animframeinfo &f) { return f.mask || f.alpha ? 32 : 24; }

// The raw ARGB frame of entry into bitmaps.
int RealizeRaw(animframeinfo &f, int32_t width, int32_t height) {
    bitmapinfo *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
    // A 32-bit frame without a colour key gets an alpha plane. With a key, or at depth 24, no
    // alpha is asked for and the key, if there is one, is turned into a mask.
    const uint32_t flags = f.depth == 32 && f.transparent == -1 ? uint32_t{BMPIX_ALPHA} : 0u;
    if (int err = CreateBitmapFromPixels(f.raw, f.transparent, width, height, width, flags, &rgb, &mask,
                                         flags ? &alpha : nullptr))
        return err;
    // The pixels go only after the bitmaps exist, so a failed conversion leaves the frame raw and
    // it can be tried again.
    ksos_FreeMem(f.raw);
    f.raw = nullptr;
    f.rgb = rgb, f.mask = mask, f.alpha = alpha;
    // The depth can change here: a raw frame of depth 24 whose colour key produced a mask is 32
    // from now on.
    f.depth = RgbDepth(f);
    return 0;
}

// One raw frame is enough to make FindAnim run the pending decoding, and to make BuildAnim keep
// the stream.
bool HasRawFrames(const animarrayinfo *a) {
    for (int32_t i = 0; i < a->framecount; i++)
        if (a->frames[i].raw) return true;
    return false;
}

// Callback for DetachObjectFromLayers. The copy is made with an automatic id, so id->handle is the
// new record and its shown part can be handed to the layers.
int CopyForLayers(vmstateinfo *L, void *record, ksidinfo *id, shownobjectinfo **copy) {
    if (int err = CopyAnimObject(L, static_cast<animarrayinfo *>(record), id, 1)) return err;
    auto *made = static_cast<animarrayinfo *>(id->handle);
    *copy = &made->shown;
    return 0;
}

int ScaleSet(const bitmapset &in, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int smooth,
             bitmapset *out) {
    *out = bitmapset{};
    if (int err = ScaleBitmapSet(in.rgb, in.mask, in.alpha, in.chunky, 0, 0, sw, sh, dw, dh, smooth, out))
        return err;
    // ScaleBitmapSet is not given the palette, so a pen frame needs its own copy here: 256 entries
    // of 4 bytes are 1024 bytes. A shared pointer would be freed twice, once with each set.
    if (in.palette) {
        out->palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 0));
        if (!out->palette) {
            // The scaled planes are dropped too, so after an error the caller has nothing to free.
            DeleteBitmapSet(out);
            return ERR_MEM;
        }
        std::memcpy(out->palette, in.palette, 1024);
    }
    return 0;
}

// A vector frame rendered anew by its plugin at width x height: RGB with an alpha plane when the
// frame has transparency.
int RenderVectorSet(pictureinfo *picture, int32_t width, int32_t height, bitmapset *out) {
    *out = bitmapset{};
    int32_t pw = 0, ph = 0;
    GetPictureSize(picture, &pw, &ph);
    // An empty picture would make the divisions below divide by zero.
    if (pw < 1 || ph < 1) return ERR_TFIMAGE;
    // The matrix scales from the picture's own size, not from the anim's present one. A 100 x 50
    // picture rendered at 200 x 200 gets the factors 2 and 4.
    const double matrix[4] = {double(width) / pw, 0, 0, double(height) / ph};
    bitmapinfo *mask = nullptr;
    return TransformPicture(picture, matrix, 0, 0, width, height, -1, nullptr, &out->rgb, &mask, &out->alpha,
                            nullptr);
}

// A blank frame like the anim's first one: cleared pens with a zero palette, or opaque black with
// a visible mask or an opaque alpha plane where the first frame has one.
int BlankFrame(const animarrayinfo *a, animframeinfo &f) {
    // Frame 0 decides the kind of the new frame, so the anim must have at least one frame. On an
    // error f may hold some planes already; the caller deletes them.
    const animframeinfo &model = a->frames[0];
    const uint32_t w = uint32_t(a->width), h = uint32_t(a->height);
    if (model.pens) {
        f.pens = CreateChunkyBitmap(w, h, 1);
        if (!f.pens) return ERR_ALLOCCHUNKY;
        f.palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 1));
        if (!f.palette) return ERR_MEM;
        f.depth = 8;
        return 0;
    }
    auto *black = static_cast<uint32_t *>(ksos_AllocMem(size_t(w) * h * 4, 0));
    if (!black) return ERR_MEM;
    for (size_t i = 0, e = size_t(w) * h; i < e; i++) black[i] = 0xFF000000u;
    // A key no pixel has makes a mask that shows every pixel.
    const int err = CreateBitmapFromPixels(black, model.mask ? 0xFFFFFF : -1, int32_t(w), int32_t(h),
                                           int32_t(w), model.alpha ? uint32_t{BMPIX_ALPHA} : 0u, &f.rgb,
                                           model.mask ? &f.mask : nullptr, model.alpha ? &f.alpha : nullptr);
    // The bitmaps are made from the pixels by now, or the call failed; the buffer is not needed in
    // either case.
    ksos_FreeMem(black);
    if (err) return err;
    f.depth = RgbDepth(f);
    return 0;
}

} // namespace

// Describes anims to the shared layer code. FindAnim, FreeAnimById and PurgeFreedAnims pass this
// same record, so they agree on what kind of object they mean.
const shownkindinfo kAnimShownKind = {SHOWN_ANIM, KS_TYPE_ANIM, 0, CollectFreedAnims};

// Hands out the address of the head pointer, not the head, so a caller sees the list as it is at
// the time of each access.
animarrayinfo **AnimListHead() { return &g_anims; }

// Searches by id, then prepares the anim for the use named in flags. *out is set only when every
// step has worked and stays NULL on an error, so a caller cannot go on with a locked or undecoded
// anim.
int FindAnim(vmstateinfo *L, const ksidinfo &id, animarrayinfo **out, uint32_t flags) {
    *out = nullptr;
    animarrayinfo *a = g_anims;
    // A free-pending record may have the same number as a newer anim. Skipping it lets the search
    // go on to the live one, unless the caller asks for pending records.
    while (a && (!SameObjectId(a->header.id, id) || (a->shown.freepending && !(flags & FINDANIM_PENDING))))
        a = a->next;
    if (!a) return NotFound(id);
    // Anims loaded during the declarations get their bitmaps at their first use after them.
    if (HasRawFrames(a) && !GetRuntimeAttr(RTATTR_DECLARATIONS))
        if (int err = DecodePendingAnimFrames(L)) return err;
    // The lock is tested before the layers are detached, so a refused change does not cost a copy.
    if (flags & FINDANIM_MODIFY) {
        if (a->lockcount) return ERR_LOCKEDOBJ;
        if (!(flags & FINDANIM_NOLAYERCOPY)) {
            // The copy is made from the still unchanged record. The caller then changes a itself,
            // while the layers go on with the copy.
            ksidinfo copyid{};
            if (int err = DetachObjectFromLayers(L, &kAnimShownKind, id, CopyForLayers, a, &copyid))
                return err;
        }
    }
    *out = a;
    return 0;
}

// Frees the live anim with this id. Records that already wait for their layers are passed over, so
// freeing the same number twice does not reach the pending one. A locked anim is refused even when
// report is 0.
int FreeAnimById(vmstateinfo *L, const ksidinfo &id, int report) {
    animarrayinfo *a = g_anims;
    while (a && (a->shown.freepending || !SameObjectId(a->header.id, id))) a = a->next;
    if (!a) return report ? NotFound(id) : 0;
    if (a->lockcount) return ERR_LOCKEDOBJ;
    // The number is free at once; an anim that layers show stays until no layer needs it.
    if (KeepShownObject(&kAnimShownKind, &a->header, &a->shown, a)) return 0;
    Unlink(a);
    FreeRecord(L, a);
    return 0;
}

void PurgeFreedAnims(vmstateinfo *L) {
    for (animarrayinfo *a = g_anims, *next; a; a = next) {
        // The successor is read first because FreeRecord may take the current record away.
        next = a->next;
        if (!IsPurgeableObject(&kAnimShownKind, a->header.id, &a->shown)) continue;
        Unlink(a);
        FreeRecord(L, a);
    }
}

// Ignores locks and layers, unlike FreeAnimById. The head moves on before its record is freed, so
// the list never points at freed memory.
void FreeAllAnims(vmstateinfo *L) {
    while (g_anims) {
        animarrayinfo *a = g_anims;
        g_anims = a->next;
        FreeRecord(L, a);
    }
}

namespace {

int DecodeStreamFrame(animstreaminfo *stream, int32_t index, animframeinfo *f, int32_t width, int32_t height,
                      uint32_t loadalpha, uint32_t loadpalette, uint32_t loadtransparency, const char *file,
                      int keepraw, pictureinfo **picture) {
    // The frame and the palette both belong to this function until they are moved into f. Each way
    // out below must either free them or hand them over.
    uint32_t *palette = nullptr, depth = 0;
    int32_t pen = -1;
    void *frame = ReadAnimStreamFrame(stream, index, loadalpha, &palette, &depth, &pen, picture);
    if (!frame) {
        ksos_FreeMem(palette);
        return ERR_LOADFRAME;
    }
    // Later copies read width x height pixels from the frame, so a stream of another size is
    // refused before anything reads beyond its data.
    if (int32_t(stream->width) != width || int32_t(stream->height) != height) {
        FreeAnimStreamFrame(stream, frame);
        ksos_FreeMem(palette);
        return ERR_LOADFRAME;
    }
    int err = 0;
    if (!loadpalette) {
        ksos_FreeMem(palette);
        // Transparency was asked for but the stream reports no alpha frame: a pen value of -2 is
        // what this code treats as one, just as it does when choosing depth 32.
        if (loadtransparency && pen != -2) {
            SetErrorString(file);
            err = ERR_NOTRANSPARENCY;
        } else if (keepraw) {
            // The frame now belongs to f->raw, hence the direct return: the common exit would free
            // it through the stream.
            f->raw = static_cast<uint32_t *>(frame);
            f->depth = loadalpha || pen == -2 ? 32 : 24;
            // A frame with alpha drops its colour key, because RealizeRaw makes an alpha plane
            // only when transparent is -1.
            if (f->depth == 32) f->transparent = -1;
            return 0;
        } else {
            const uint32_t flags = loadalpha || pen == -2 ? uint32_t{BMPIX_ALPHA} : 0u;
            err =
                CreateBitmapFromPixels(static_cast<uint32_t *>(frame), flags ? -1 : f->transparent, width,
                                       height, width, flags, &f->rgb, &f->mask, flags ? &f->alpha : nullptr);
            if (!err) f->depth = RgbDepth(*f);
        }
    } else if (!palette) {
        SetErrorString(file);
        err = ERR_NOPALETTE;
    } else {
        // The stream's own pen replaces the requested one. Otherwise a requested pen must exist in
        // the palette: with depth 4 there are 16 pens, so 15 passes and 16 gives ERR_PENRANGE.
        // Depths above 8 count as 8.
        if (loadtransparency) {
            if (pen == -1) err = ERR_NOTRANSPARENCY;
            f->transparent = pen;
        } else if (f->transparent >= 0 &&
                   uint64_t(f->transparent) >= (uint64_t{1} << (depth > 8 ? 8 : depth))) {
            err = ERR_PENRANGE;
        }
        if (!err) {
            f->pens = CreateChunkyBitmap(uint32_t(width), uint32_t(height), 0);
            uint8_t *px = nullptr;
            uint32_t bpr = 0;
            uintptr_t lock = f->pens ? LockPlanePixels(f->pens, &px, &bpr, 1) : 0;
            if (!f->pens) {
                err = ERR_ALLOCCHUNKY;
            } else if (!lock) {
                err = ERR_LOCKBMAP;
            } else {
                const auto *pens = static_cast<const uint8_t *>(frame);
                // Copied row by row because the decoded rows are exactly width bytes long, while a
                // plane's rows are bpr bytes apart.
                for (int32_t y = 0; y < height; y++)
                    std::memcpy(px + size_t(y) * bpr, pens + size_t(y) * size_t(width), size_t(width));
                UnlockPlanePixels(lock);
                f->palette = palette;
                // Clearing the local pointer marks the palette as taken, so the free below only
                // hits a palette that f did not receive.
                palette = nullptr;
                f->depth = depth;
            }
        }
        ksos_FreeMem(palette);
        if (err == ERR_NOTRANSPARENCY) SetErrorString(file);
    }
    FreeAnimStreamFrame(stream, frame);
    if (err) {
        // Whatever was made before the error is deleted, so f holds no bitmaps after a failure.
        DeleteBitmapSet(&f->rgb, &f->mask, &f->alpha, &f->pens, &f->palette);
        if (f->depth == 0) f->depth = 24;
    }
    return err;
}

} // namespace

int DecodeAnimFrame(animstreaminfo *stream, int32_t index, animframeinfo *f, int32_t width, int32_t height,
                    uint32_t loadalpha, uint32_t loadpalette, uint32_t loadtransparency, const char *file,
                    int keepraw, int keeppicture) {
    pictureinfo *picture = nullptr;
    // A picture is asked for only when the caller wants to keep it and the stream is a vector one;
    // otherwise NULL is passed down and f->picture stays as it was.
    const bool vector = keeppicture && stream->animtype == ANIMTYPE_VECTOR;
    const int err = DecodeStreamFrame(stream, index, f, width, height, loadalpha, loadpalette,
                                      loadtransparency, file, keepraw, vector ? &picture : nullptr);
    if (err) {
        ReleasePicture(picture);
        return err;
    }
    if (vector) {
        // The entry holds one reference. The old picture is released only after the new frame has
        // decoded, so a failed decode leaves it in place.
        ReleasePicture(f->picture);
        f->picture = picture;
    }
    return 0;
}

// Memory and disk anims differ in who owns the result: without copy a memory anim's set must not
// be deleted by the caller, a disk anim's must be. Callers therefore have to look at ondisk, as
// SaveAnim does.
int GetAnimFrameBitmaps(vmstateinfo *, animarrayinfo *a, int32_t index, int copy, int noscale, bitmapset *out,
                        uint32_t *depth, int32_t *pen) {
    if (index < 0 || index >= a->framecount) return ERR_ANIMFRAME;
    animframeinfo &f = a->frames[index];
    if (!a->ondisk) {
        if (f.raw)
            if (int err = RealizeRaw(f, a->width, a->height)) return err;
        bitmapset set = SetOf(f);
        if (copy) {
            bitmapset made{};
            if (int err = CopyBitmapRegion(&set, 0, 0, a->width, a->height, &made)) return err;
            set = made;
        }
        if (out) *out = set;
        if (depth) *depth = f.depth;
        if (pen) *pen = f.transparent;
        return 0;
    }
    // A disk anim decodes the frame anew for every caller, who owns the result.
    animframeinfo entry{};
    // The stored colour key goes into the temporary entry first, because the decoder reads it to
    // build the mask or to check the pen range.
    entry.transparent = f.transparent;
    if (int err = DecodeAnimFrame(a->stream, index, &entry, a->rawwidth, a->rawheight, a->loadalpha,
                                  a->loadpalette, a->loadtransparency, a->filename, 0))
        return err;
    bitmapset set = SetOf(entry);
    if (!noscale && (a->rawwidth != a->width || a->rawheight != a->height)) {
        bitmapset scaled{};
        const int err =
            ScaleSet(set, a->rawwidth, a->rawheight, a->width, a->height, int(a->smooth), &scaled);
        // The unscaled set is finished with whether or not scaling worked, so it is deleted before
        // the error is tested.
        DeleteBitmapSet(&set);
        if (err) return err;
        set = scaled;
    }
    if (out)
        *out = set;
    else
        DeleteBitmapSet(&set);
    if (depth) *depth = entry.depth;
    if (pen) *pen = entry.transparent;
    return 0;
}

uint32_t GetAnimFrameDelay(animarrayinfo *a, int32_t index) {
    if (index < 0 || index >= a->framecount) return 0;
    // A delay of 0 is a real value and is returned as such; only a negative one falls through to
    // the stream.
    if (a->frames[index].delay >= 0) return uint32_t(a->frames[index].delay);
    if (a->ondisk && a->stream) return GetAnimStreamFrameDelay(a->stream, index);
    return 0;
}

// Builds frames, name, stream and object data on the side and appends the record last. Up to that
// point a single cleanup block can undo everything, and the list is unchanged on failure.
int CopyAnimObject(vmstateinfo *L, animarrayinfo *s, ksidinfo *newid, int automatic) {
    auto *frames =
        static_cast<animframeinfo *>(ksos_AllocMem(sizeof(animframeinfo) * size_t(s->framecount), 1));
    if (!frames) return ERR_MEM;
    int err = 0;
    for (int32_t i = 0; i < s->framecount && !err; i++) {
        const animframeinfo &from = s->frames[i];
        animframeinfo &to = frames[i];
        to.transparent = from.transparent, to.depth = from.depth, to.delay = from.delay;
        // A disk anim has no bitmaps in its entries, so the key, depth and delay are all there is
        // to copy.
        if (s->ondisk) continue;
        if (from.picture) {
            to.picture = from.picture;
            RetainPicture(to.picture);
        }
        if (from.raw) {
            to.raw = static_cast<uint32_t *>(ksos_AllocMem(size_t(s->width) * size_t(s->height) * 4, 0));
            if (!to.raw)
                err = ERR_MEM;
            else
                std::memcpy(to.raw, from.raw, size_t(s->width) * size_t(s->height) * 4);
            // A raw frame has no planes yet; it stays raw in the copy and is decoded later like
            // its source.
            continue;
        }
        const bitmapset set = SetOf(from);
        bitmapset made{};
        err = CopyBitmapRegion(&set, 0, 0, s->width, s->height, &made);
        if (!err) TakeSet(to, made);
    }
    char *name = nullptr;
    if (!err && s->filename) {
        name = static_cast<char *>(ksos_AllocMem(std::strlen(s->filename) + 1, 0));
        if (!name)
            err = ERR_MEM;
        else
            std::strcpy(name, s->filename);
    }
    // A disk anim reads its own stream from the same file; a memory anim shares its source's.
    animstreaminfo *stream = nullptr;
    if (!err && s->ondisk)
        err = OpenAnimStream(s->filename, nullptr, s->adapter, s->deinterlace, s->loadpalette,
                             s->loadtransparency, &stream, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr);
    objectdatainfo *data = nullptr;
    if (!err && s->header.data && CopyObjectDataList(L, s->header.data, &data)) err = ERR_MEM;
    // An earlier error skips Append and shares the cleanup for a failed one. In the second case
    // err is still 0, which is why ERR_MEM is returned then.
    animarrayinfo *a = err ? nullptr : Append(newid, automatic);
    if (!a) {
        FreeAnimFrames(frames, s->framecount);
        ksos_FreeMem(name);
        ReleaseAnimStream(stream);
        FreeObjectDataList(L, data);
        return err ? err : ERR_MEM;
    }
    if (!s->ondisk && s->stream) {
        stream = s->stream;
        // Taken after the last step that can fail, so the cleanup above never has to give this
        // reference back.
        RetainAnimStream(stream);
    }
    // The assignment below overwrites the whole record, including its id and its place in the
    // list. Both are saved here and put back, or the rest of the list would be lost.
    const objectheaderinfo header = a->header;
    animarrayinfo *next = a->next;
    *a = *s;
    a->header = header, a->header.data = data, a->next = next;
    a->frames = frames, a->filename = name, a->stream = stream;
    // Locks and layers belong to the source only; the copy starts with neither.
    a->lockcount = 0, a->shown = {};
    return 0;
}

// Builds a new frame array and swaps it in at the end. A layer's call (forlayers) also finds
// pending records and skips the lock test and the layer copy, which come with FINDANIM_MODIFY.
int SetAnimFrameCount(vmstateinfo *L, const ksidinfo &id, int32_t n, int32_t position, int forlayers) {
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, id, &a, forlayers ? FINDANIM_PENDING : FINDANIM_MODIFY)) return err;
    if (a->ondisk) return ERR_ANIMDISK;
    if (a->vector) return ERR_VECTORANIM;
    const int64_t count = a->framecount;
    // At least one frame must remain, which BlankFrame relies on when it reads frame 0. With 5
    // frames, n may be -4 but not -5.
    if (n == 0 || position < 0 || int64_t{n} <= -count) return ERR_WRONGUSAGE;
    // The removed range has to end within the anim. With 5 frames and n = -2, position 4 gives 6
    // and passes, removing frames 4 and 5; position 5 gives 7 and fails.
    if (n < 0 && position > 0 && int64_t{position} - n > count + 1) return ERR_WRONGUSAGE;
    if (n > 0 && position > count + 1) return ERR_WRONGUSAGE;
    if (n > 0 && count + n > INT32_MAX / int64_t(sizeof(animframeinfo))) return ERR_MEM;
    // Index from 0 of the first frame added or removed. With 5 frames and position 0, n = -2
    // starts at 3, the last two frames, and n = 2 starts at 5, behind the last.
    const int64_t start = position > 0 ? position - 1 : (n < 0 ? count + n : count);
    const int64_t total = count + n;
    auto *frames = static_cast<animframeinfo *>(ksos_AllocMem(sizeof(animframeinfo) * size_t(total), 1));
    if (!frames) return ERR_MEM;
    InitFrames(frames, int32_t(total));
    if (n < 0) {
        const int64_t removed = -int64_t{n};
        for (int64_t i = 0, o = 0; i < count; i++) {
            if (i >= start && i < start + removed) {
                animframeinfo &f = a->frames[i];
                DeleteBitmapSet(&f.rgb, &f.mask, &f.alpha, &f.pens, &f.palette);
                ksos_FreeMem(f.raw);
                continue;
            }
            // The entry moves with its pointers, so kept frames are not copied and their bitmaps
            // now belong to the new array.
            frames[o++] = a->frames[i];
        }
    } else {
        for (int64_t i = 0; i < n; i++)
            if (int err = BlankFrame(a, frames[start + i])) {
                // Only new frames are deleted, including the one that failed half-way. The old
                // entries have not been moved yet, so the anim stays as it was.
                for (int64_t k = 0; k <= i; k++) {
                    animframeinfo &f = frames[start + k];
                    DeleteBitmapSet(&f.rgb, &f.mask, &f.alpha, &f.pens, &f.palette);
                }
                ksos_FreeMem(frames);
                return err;
            }
        // Frames from start on move up by n. With 5 frames, n = 2 and position 2, index 0 stays
        // and 1 to 4 become 3 to 6, around the blank ones at 1 and 2.
        for (int64_t i = 0; i < count; i++) frames[i < start ? i : i + n] = a->frames[i];
    }
    // Frees the array alone: the bitmaps of the remaining frames now hang on the new one.
    ksos_FreeMem(a->frames);
    a->frames = frames;
    a->framecount = int32_t(total);
    return 0;
}

// A memory anim's frames are replaced one by one. A disk anim only records the new size and smooth
// flag, and GetAnimFrameBitmaps scales each frame after decoding it.
int ScaleAnimObject(animarrayinfo *a, int32_t width, int32_t height, int smooth) {
    if (width == a->width && height == a->height) return 0;
    if (!a->ondisk) {
        for (int32_t i = 0; i < a->framecount; i++) {
            animframeinfo &f = a->frames[i];
            if (f.raw)
                if (int err = RealizeRaw(f, a->rawwidth, a->rawheight)) return err;
            bitmapset scaled{};
            const int err = f.picture
                                ? RenderVectorSet(f.picture, width, height, &scaled)
                                : ScaleSet(SetOf(f), a->width, a->height, width, height, smooth, &scaled);
            if (err) return err;
            // The old planes go only once the new set exists, so the frame being scaled is not
            // left empty by an error.
            DeleteBitmapSet(&f.rgb, &f.mask, &f.alpha, &f.pens, &f.palette);
            TakeSet(f, scaled);
        }
        // Memory frames now really have this size. For a disk anim the raw size must stay the
        // stream's, because decoding checks against it.
        a->rawwidth = width, a->rawheight = height;
    }
    a->width = width, a->height = height, a->smooth = uint32_t(smooth != 0), a->scaled = 1;
    return 0;
}

int DecodePendingAnimFrames(vmstateinfo *) {
    for (animarrayinfo *a = g_anims; a; a = a->next) {
        if (a->ondisk) continue;
        for (int32_t i = 0; i < a->framecount; i++)
            if (a->frames[i].raw)
                if (int err = RealizeRaw(a->frames[i], a->width, a->height)) return err;
        // With its frames decoded, a memory anim needs its stream no longer. Vector anims keep
        // theirs because their frames' pictures can still be rendered.
        if (!a->vector && a->stream) {
            ReleaseAnimStream(a->stream);
            a->stream = nullptr;
        }
    }
    return 0;
}

namespace {

// Without a grid the whole source becomes a single frame. With one, CheckFrameGrid gets the values
// by address and the checked ones are read back before anything is allocated.
int CutGrid(const animrequestinfo *r, animframeinfo **out, int32_t *count, int32_t *fw, int32_t *fh) {
    int32_t w = r->width, h = r->height, n = 1, perrow = 1, x = 0, y = 0;
    if (r->grid) {
        framegridinfo g{r->framewidth, r->frameheight, r->framecount, r->perrow, r->x, r->y};
        if (int err = CheckFrameGrid(r->width, r->height, &g)) return err;
        w = g.width, h = g.height, n = g.count, perrow = g.perrow, x = g.x, y = g.y;
    }
    auto *frames = static_cast<animframeinfo *>(ksos_AllocMem(sizeof(animframeinfo) * size_t(n), 1));
    if (!frames) return ERR_MEM;
    InitFrames(frames, n);
    for (int32_t i = 0; i < n; i++) {
        bitmapset made{};
        // Frames run left to right, then down. With 3 per row and frames of 32 x 32, frame 4 is
        // column 1, row 1 and starts at x + 32, y + 32.
        if (int err = CopyBitmapRegion(r->planes, x + (i % perrow) * w, y + (i / perrow) * h, w, h, &made)) {
            FreeAnimFrames(frames, n);
            return err;
        }
        animframeinfo &f = frames[i];
        TakeSet(f, made);
        f.transparent = r->transparent;
        // Pen frames keep the source's depth; for RGB it follows from the planes that the copy
        // really got.
        f.depth = f.pens ? r->depth : RgbDepth(f);
    }
    *out = frames, *count = n, *fw = w, *fh = h;
    return 0;
}

} // namespace

int BuildAnim(vmstateinfo *, ksidinfo *id, int automatic, const animrequestinfo *r) {
    animframeinfo *frames = nullptr;
    int32_t count = 0, w = 0, h = 0;
    // During the declarations frames without a palette may stay raw; FindAnim has them decoded at
    // their first use afterwards.
    const bool deferred = GetRuntimeAttr(RTATTR_DECLARATIONS) != 0;
    if (r->stream) {
        count = r->framecount, w = r->width, h = r->height;
        if (count < 1 || w < 1 || h < 1) return ERR_WRONGUSAGE;
        frames = static_cast<animframeinfo *>(ksos_AllocMem(sizeof(animframeinfo) * size_t(count), 1));
        if (!frames) return ERR_MEM;
        InitFrames(frames, count);
        for (int32_t i = 0; i < count; i++) frames[i].transparent = r->transparent;
        if (!r->ondisk)
            for (int32_t i = 0; i < count; i++)
                if (int err =
                        DecodeAnimFrame(r->stream, i, &frames[i], w, h, r->loadalpha, r->loadpalette,
                                        r->loadtransparency, r->filename, deferred && !r->loadpalette, 1)) {
                    FreeAnimFrames(frames, count);
                    return err;
                }
    } else {
        if (int err = CutGrid(r, &frames, &count, &w, &h)) return err;
    }
    char *name = nullptr;
    // Only disk anims need the name, to open the file again for a copy and to name it in errors.
    if (r->ondisk && r->filename) {
        name = static_cast<char *>(ksos_AllocMem(std::strlen(r->filename) + 1, 0));
        if (!name) {
            FreeAnimFrames(frames, count);
            return ERR_MEM;
        }
        std::strcpy(name, r->filename);
    }
    // The last step that can fail. From here on the record owns frames and name.
    animarrayinfo *a = Append(id, automatic);
    if (!a) {
        FreeAnimFrames(frames, count);
        ksos_FreeMem(name);
        return ERR_MEM;
    }
    a->frames = frames, a->framecount = count;
    a->width = a->rawwidth = w, a->height = a->rawheight = h;
    a->ondisk = r->ondisk, a->loadalpha = r->loadalpha, a->loadpalette = r->loadpalette;
    a->loadtransparency = r->loadtransparency, a->deinterlace = r->deinterlace;
    a->palettemode = r->stream ? r->loadpalette : uint32_t(frames[0].pens != nullptr);
    a->filename = name;
    if (r->adapter) std::snprintf(a->adapter, sizeof(a->adapter), "%s", r->adapter);
    if (r->stream) {
        // Frame delays are read now; the stream stays only where frames still come from it.
        for (int32_t i = 0; i < count; i++) frames[i].delay = int32_t(GetAnimStreamFrameDelay(r->stream, i));
        if (r->ondisk) {
            // Back to -1, so that GetAnimFrameDelay asks the stream of a disk anim.
            for (int32_t i = 0; i < count; i++) frames[i].delay = -1;
            a->stream = r->stream;
            RetainAnimStream(r->stream);
        } else if (HasRawFrames(a) || r->stream->animtype == ANIMTYPE_VECTOR) {
            // A vector anim keeps its plugin's stream for as long as its frames' pictures live.
            a->stream = r->stream;
            RetainAnimStream(r->stream);
        }
        a->vector = r->stream->animtype == ANIMTYPE_VECTOR;
    }
    return 0;
}

// The zeroed record already describes a memory anim without a stream, so only frames and sizes are
// set. The frames are freed on failure too, so the caller must not touch them after the call.
int AdoptAnimFrames(ksidinfo *id, int automatic, animframeinfo *frames, int32_t count, int32_t width,
                    int32_t height) {
    animarrayinfo *a = Append(id, automatic);
    if (!a) {
        FreeAnimFrames(frames, count);
        return ERR_MEM;
    }
    a->frames = frames, a->framecount = count;
    a->width = a->rawwidth = width, a->height = a->rawheight = height;
    return 0;
}
