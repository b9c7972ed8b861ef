// Anim saving: the save options, the format writers opened and finished by format number, the
// saver plugins, the frame writer and the four commands.
#include "media/anims/animsave.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "core/plugins/plugincall.h"
#include "core/plugins/pluginmgr.h"
#include "gfx/drivers.h"
#include "gfx/geometry.h"
#include "gfx/kernels/planes.h"
#include "gfx/picture/argb.h"
#include "gfx/picture/gif.h"
#include "gfx/quantizebitmap.h"
#include "image/brush.h"
#include "media/anims/anims.h"
#include "media/anims/formats/aviwriter.h"
#include "media/anims/formats/iffanimwriter.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Writes anims to files, either a whole anim at once (SaveAnim) or frame by frame from brushes
// through a stream that stays in a list between the begin, write and finish commands. Both ways
// share an animwriterinfo and the same path: OpenFormatWriter, WriteAnimOutputFrame,
// FinishFormatWriter. A saver plugin is opened only at the first frame, because whether that frame
// has pens helps decide if the plugin gets pens or true colour. Frames then go out as ARGB or as
// pens, and RGB pictures are quantized where pens are needed.
animwriterinfo *g_animWriters = nullptr; // main thread

// The plugin side of a saver: its stream entry points.
typedef void *(*pluginbeginanimfunc)(const char *file, int32_t width, int32_t height, uint32_t paletteformat,
                                     int32_t quality, int32_t fps);
// A zero result from this entry or from the finishing one counts as a failure, which the callers
// turn into ERR_SAVEANIM.
typedef int (*pluginwriteanimfunc)(void *handle, const pluginsaveanimframeinfo *frame);
typedef int (*pluginfinishanimfunc)(void *handle);

// The initial values are the defaults used when there is no options table. A fill of -1 means that
// no fill colour was given.
struct animsaveoptions {
    int dither = 0, depth = 8, optimize = 1;
    int32_t fill = -1;
    int quality = 90, fps = 25, delay = 0, x = 0, y = 0;
};

// "dither", "depth", "optimize", "fillcolor" and "colors" (the smallest depth that holds them).
int ParseAnimSaveOptions(vmstateinfo *L, int t, animsaveoptions *o) {
    GetFieldInt(L, t, "dither", &o->dither, nullptr);
    GetFieldInt(L, t, "depth", &o->depth, nullptr);
    GetFieldInt(L, t, "optimize", &o->optimize, nullptr);
    unsigned colour = 0;
    int found = 0, colours = 0;
    GetFieldUInt(L, t, "fillcolor", &colour, &found);
    if (found) o->fill = int32_t(colour);
    // The flag is shared with "fillcolor" and must be cleared, or a given fill colour could make
    // "colors" look present.
    found = 0;
    GetFieldInt(L, t, "colors", &colours, &found);
    // "colors" wins over "depth". A value of 100 gives depth 7, as 64 pens are too few and 128
    // suffice. A value of 1 gives depth 0 and 300 gives 9, and both fail the range test below.
    if (found) {
        int depth = 0;
        while (depth < 31 && (int64_t{1} << depth) < colours) depth++;
        o->depth = depth;
    }
    return o->depth < 1 || o->depth > 8 ? ERR_DEPTHRANGE : 0;
}

// The options table at idx when there is one; stream adds "quality" and "fps", frame "delay", "x", "y".
int ReadOptions(vmstateinfo *L, int idx, bool stream, bool frame, animsaveoptions *o) {
    // An absent argument or one that is no table is not an error; the defaults stay.
    if (vm_GetTop(L) < idx || vm_GetType(L, idx) != VMT_TABLE) return 0;
    if (int err = ParseAnimSaveOptions(L, idx, o)) return err;
    if (stream) {
        GetFieldInt(L, idx, "quality", &o->quality, nullptr);
        GetFieldInt(L, idx, "fps", &o->fps, nullptr);
    }
    if (frame) {
        GetFieldInt(L, idx, "delay", &o->delay, nullptr);
        GetFieldInt(L, idx, "x", &o->x, nullptr);
        GetFieldInt(L, idx, "y", &o->y, nullptr);
    }
    return 0;
}

// The part after the last slash, or the whole name without one. The result points into file and
// lives only as long as it does.
const char *DisplayName(const char *file) {
    const char *slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// A format that is none of the three inbuilt ones counts as a plugin's; whether a plugin for it
// exists is found out at the first frame.
bool IsPluginFormat(int32_t format) {
    return format != ANMFMT_GIF && format != ANMFMT_MJPEG && format != ANMFMT_IFF;
}

// Opens the inbuilt writer of the format; plugin formats wait for their first frame.
int OpenFormatWriter(animwriterinfo *w) {
    w->writer = nullptr;
    // For plugin formats this is only a first value, set again by OpenAnimSaverPlugin. AVI gets 0
    // because its frames are written as ARGB.
    w->paletteformat = w->format == ANMFMT_GIF || w->format == ANMFMT_IFF;
    switch (w->format) {
    case ANMFMT_GIF: return BeginGifWriter(w->filename, w->width, w->height, (gifwriterinfo **)&w->writer);
    case ANMFMT_IFF:
        return BeginIffAnimWriter(w->filename, w->width, w->height, (iffanimwriterinfo **)&w->writer);
    case ANMFMT_MJPEG:
        return OpenAviWriter(w->filename, w->fps, w->width, w->height, w->quality, DisplayName(w->filename),
                             (aviwriterinfo **)&w->writer);
    default: return 0;
    }
}

int FinishFormatWriter(animwriterinfo *w) {
    // The pointer is cleared first, so a second call does nothing. It is also NULL for a plugin
    // stream that never got a frame; such a stream ends without an error.
    void *writer = w->writer;
    w->writer = nullptr;
    if (!writer) return 0;
    int err = 0;
    switch (w->format) {
    case ANMFMT_GIF: err = FinishGifWriter(static_cast<gifwriterinfo *>(writer)); break;
    case ANMFMT_IFF: err = FinishIffAnimWriter(static_cast<iffanimwriterinfo *>(writer)); break;
    case ANMFMT_MJPEG: err = FinishAviWriter(static_cast<aviwriterinfo *>(writer)); break;
    default: {
        // The plugin is valid here because it is stored together with the writer handle. A plugin
        // without a finishing entry counts as finished.
        auto finish = SlotAs<pluginfinishanimfunc>(w->plugin->FinishAnimStream);
        if (finish && !CallPluginEntry(w->plugin, finish, writer)) err = ERR_SAVEANIM;
    }
    }
    // A file that could not be completed is a failed write, whichever step failed.
    if (err == ERR_CLOSEFILE) err = ERR_WRITE;
    return err;
}

// Finds the saver plugin of the format and opens its stream. Pens go to it when it takes pens and
// the first frame has them, or when it takes no true colour.
int OpenAnimSaverPlugin(animwriterinfo *w, bool framehaspens) {
    int index = 0;
    plugindescinfo *d = FindSaverPlugin(uint32_t(w->format), PLUGINCAPS_SAVEANIM, &index);
    if (!d) return ERR_UNKNOWNANMOUT;
    const uint32_t flags = d->animsavers[index].flags;
    // A plugin that takes both kinds gets pens only when the first frame has them. One without
    // true colour gets pens in any case, so RGB frames are quantized for it. The choice holds for
    // the whole stream.
    w->paletteformat = ((flags & PLUGINSAVER_PALETTE) && framehaspens) || !(flags & PLUGINSAVER_TRUECOLOR);
    auto begin = SlotAs<pluginbeginanimfunc>(d->BeginAnimStream);
    void *handle = begin ? CallPluginEntry(d, begin, static_cast<const char *>(w->filename), w->width,
                                           w->height, w->paletteformat, w->quality, w->fps)
                         : nullptr;
    if (!handle) return ERR_SAVEANIM;
    // Stored only after the stream has opened. A failed attempt leaves the writer NULL, so nothing
    // is finished for it later.
    w->writer = handle, w->plugin = d, w->formatindex = uint32_t(index);
    return 0;
}

// One frame as the frame writer receives it.
struct outputframeinfo {
    bitmapset set; // RGB with mask or alpha, or pens with palette
    uint32_t depth;
    int32_t pen; // transparent pen of a pen frame, -1 none
    uint32_t delay;
};

int WritePluginFrame(animwriterinfo *w, const void *pixels, uint32_t bytesperrow, const uint32_t *palette,
                     uint32_t depth, int32_t pen, bool alpha, uint32_t delay) {
    const uint32_t flags = w->plugin->animsavers[w->formatindex].flags;
    // Transparency is refused rather than dropped silently when the plugin cannot store it. This
    // covers alpha as well as a transparent pen.
    if ((alpha || pen >= 0) && !(flags & PLUGINSAVER_ALPHA)) return ERR_SAVERALPHA;
    pluginsaveanimframeinfo record{};
    record.pixels = pixels, record.palette = palette, record.bytesperrow = bytesperrow;
    // Palette size from the depth, for example 16 for depth 4; 0 tells that the pixels are true
    // colour.
    record.colours = palette ? 1u << depth : 0;
    record.delay = delay;
    record.format = w->plugin->animsavers[w->formatindex].formatid;
    if (alpha) record.flags |= PLUGINANIMFRAME_ALPHA;
    if (pen >= 0) record.transparentpen = uint32_t(pen), record.flags |= PLUGINANIMFRAME_TRANSPARENTPEN;
    auto write = SlotAs<pluginwriteanimfunc>(w->plugin->WriteAnimFrame);
    if (!write ||
        !CallPluginEntry(w->plugin, write, w->writer, static_cast<const pluginsaveanimframeinfo *>(&record)))
        return ERR_SAVEANIM;
    return 0;
}

int WriteTrueColourFrame(animwriterinfo *w, const outputframeinfo &f, const animsaveoptions &o) {
    const bitmapset &s = f.set;
    // Flattens the frame's planes into one ARGB buffer. Pen frames go through their palette, so
    // they can be written to true colour formats too; the transparent pen is passed only for
    // those.
    uint32_t *argb = ConvertBitmapToARGB(s.rgb, 0, 0, w->width, w->height, s.mask, s.alpha, s.chunky,
                                         s.palette, s.chunky ? f.pen : -1, o.fill);
    if (!argb) return ERR_MEM;
    // Only plugins are told about transparency; the AVI writer receives the pixels alone.
    const bool transparency = s.mask || s.alpha || (s.chunky && f.pen >= 0);
    const int err =
        w->format == ANMFMT_MJPEG
            ? WriteAviFrame(static_cast<aviwriterinfo *>(w->writer), argb, w->width, w->height)
            : WritePluginFrame(w, argb, uint32_t(w->width) * 4, nullptr, 0, -1, transparency, f.delay);
    ksos_FreeMem(argb);
    return err;
}

// Uses the frame's own pens when it has them and otherwise quantizes its RGB planes. The made
// variables hold only what was created here, so borrowed pens and palettes are never freed at the
// end.
int WritePenFrame(animwriterinfo *w, const outputframeinfo &f, const animsaveoptions &o) {
    const bitmapset &s = f.set;
    bitmapinfo *pens = s.chunky;
    const uint32_t *palette = s.palette;
    uint32_t depth = f.depth;
    int32_t pen = f.pen;
    bitmapinfo *madepens = nullptr;
    uint32_t *madepalette = nullptr;
    const bool plain = !s.mask && !s.alpha;
    if (!pens) {
        quantizesourceinfo source{};
        source.rgb = s.rgb, source.mask = s.mask, source.alpha = s.alpha;
        source.width = w->width, source.height = w->height, source.transparentpen = 0xFFFFFFFF;
        // The number of pens to quantize to, from 2 at depth 1 to 256 at depth 8.
        int32_t colours = 1 << o.depth;
        quantizerequestinfo request{};
        request.colours = &colours, request.dither = o.dither;
        request.transparentcolour = uint32_t(o.fill), request.transparentpen = -1, request.threshold = 256;
        // The GIF writer's difference frames need one pen the picture leaves free.
        request.reserve = w->format == ANMFMT_GIF && plain && o.optimize;
        // The quantizer also sets pen, so the transparent pen written below belongs to the new
        // palette and not to the frame's old value.
        request.outchunky = &madepens, request.outpalette = &madepalette, request.outtransparentpen = &pen;
        if (int err = QuantizeBitmap(&source, &request)) return err;
        pens = madepens, palette = madepalette, depth = uint32_t(o.depth);
    }
    int err = 0;
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t lock = 0;
    switch (w->format) {
    case ANMFMT_IFF:
        err = WriteIffAnimFrame(static_cast<iffanimwriterinfo *>(w->writer), pens, f.delay, palette, depth,
                                pen);
        break;
    case ANMFMT_GIF:
        err = WriteGifFrame(static_cast<gifwriterinfo *>(w->writer), pens, f.delay, palette, depth, pen,
                            plain && o.optimize, 1);
        break;
    default:
        // Plugins read the pens from memory, so the plane stays locked for the length of the call
        // and is unlocked whatever the plugin returns.
        if (!(lock = LockPlanePixels(pens, &pixels, &bytesperrow, 0))) {
            err = ERR_LOCKBMAP;
            break;
        }
        err = WritePluginFrame(w, pixels, bytesperrow, palette, depth, pen, false, f.delay);
        UnlockPlanePixels(lock);
    }
    if (madepens) DeleteChunkyBitmap(madepens);
    ksos_FreeMem(madepalette);
    return err;
}

// The frame writer: ARGB for AVI and plugins that take true colour, pens for the others.
int WriteAnimOutputFrame(animwriterinfo *w, const outputframeinfo &f, const animsaveoptions &o) {
    // Both paths below need a picture to read, so a set without RGB and without pens is refused
    // here.
    if (!f.set.rgb && !f.set.chunky) return ERR_WRONGUSAGE;
    if (w->format == ANMFMT_MJPEG || (IsPluginFormat(w->format) && !w->paletteformat))
        return WriteTrueColourFrame(w, f, o);
    return WritePenFrame(w, f, o);
}

// Also reports the record before the match, NULL for the head, so that CloseWriter can unlink
// without a second search. previous may be NULL when the caller does not want to unlink.
int FindWriter(const ksidinfo &id, animwriterinfo **out, animwriterinfo **previous) {
    animwriterinfo *prev = nullptr;
    for (animwriterinfo *w = g_animWriters; w; prev = w, w = w->next) {
        if (!SameObjectId(w->header.id, id)) continue;
        *out = w;
        if (previous) *previous = prev;
        return 0;
    }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDANIMSTREAM;
}

// Unlinks, finishes and frees the writer stream.
int CloseWriter(animwriterinfo *w, animwriterinfo *previous) {
    (previous ? previous->next : g_animWriters) = w->next;
    // The record is already out of the list. It is deleted even when finishing fails, so the
    // stream's id is gone afterwards in either case.
    const int err = FinishFormatWriter(w);
    delete w;
    return err;
}

// A frame of the stream's size with the brush at x, y (clipped), over the fill colour.
int MakeStreamFrame(const animwriterinfo *w, const brusharrayinfo *b, int32_t x, int32_t y, int32_t fill,
                    bitmapset *out) {
    const uint32_t fw = uint32_t(w->width), fh = uint32_t(w->height);
    // The rectangle starts as the whole brush and is clipped in place through the addresses, so a
    // brush that hangs over the edge is copied only where it overlaps the stream.
    int32_t sx = 0, sy = 0, dx = x, dy = y, cw = b->width, ch = b->height;
    ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &cw, &ch, b->width, b->height, w->width, w->height, 0);
    // A pen brush lands on a plane of pen 0, so the fill colour plays no part for it. The palette
    // is not set here; WriteAnimFrame adds the brush's own.
    if (b->pens) {
        if (!(out->chunky = CreateChunkyBitmap(fw, fh, 1))) return ERR_ALLOCCHUNKY;
        if (cw > 0 && ch > 0) CopyPlaneRect(b->pens, sx, sy, out->chunky, dx, dy, cw, ch, 0, 0);
        return 0;
    }
    if (!(out->rgb = CreateRGBBitmap(fw, fh, 0, nullptr))) return ERR_BITMAP;
    // The fill is made opaque: 0x00FF00 becomes 0xFF00FF00, and -1, no fill colour, becomes black.
    DeferSolidFill(out->rgb, 0xFF000000u | uint32_t(fill == -1 ? 0 : fill));
    if (b->alpha) {
        if (!(out->alpha = CreateAlphaBitmap(fw, fh, 1, nullptr, 0))) return ERR_ALLOCALPHA;
    } else if (b->mask) {
        if (!(out->mask = CreateMaskBitmap(out->rgb, fw, fh, 1, nullptr, 0))) return ERR_ALLOCMASK;
    }
    // A brush entirely outside the stream is no error; the frame is then just the background.
    if (cw <= 0 || ch <= 0) return 0;
    CopyBitmapRect(b->rgb, sx, sy, out->rgb, dx, dy, cw, ch);
    if (b->alpha) CopyPlaneRect(b->alpha, sx, sy, out->alpha, dx, dy, cw, ch, 0, 0);
    if (b->mask && out->mask)
        CombineMaskRect(b->mask, sx, sy, out->mask, dx, dy, cw, ch, MASKVANILLACOPY, nullptr, 0);
    return 0;
}

} // namespace

// Gives access to the head pointer itself, so the list can be walked from outside.
animwriterinfo **AnimWriterListHead() { return &g_animWriters; }

// Each call removes the head, which ends the loop. Errors from finishing are not reported, as
// there is no command to return them to.
void FinishAllAnimWriters() {
    while (g_animWriters) CloseWriter(g_animWriters, nullptr);
}

// Saves frame by frame through a writer record on the stack, which never enters the list. Options
// and anim are checked before the file is opened, so wrong arguments do not create one.
int SaveAnim(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const std::string file = ArgString(L, 2);
    animsaveoptions o;
    animwriterinfo w{};
    w.format = OptArgInt(L, 3, ANMFMT_GIF);
    if (int err = ReadOptions(L, 4, true, false, &o)) return err;
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, id, &a, 0)) return err;
    // The name buffer also needs room for the final zero, so a name of exactly its size is too
    // long.
    if (file.size() >= sizeof w.filename) return ERR_WRONGUSAGE;
    std::memcpy(w.filename, file.c_str(), file.size() + 1);
    w.width = a->width, w.height = a->height, w.quality = o.quality, w.fps = o.fps;
    if (int err = OpenFormatWriter(&w)) return err;
    int err = 0;
    for (int32_t i = 0; i < a->framecount && !err; i++) {
        outputframeinfo f{};
        if ((err = GetAnimFrameBitmaps(L, a, i, 0, 0, &f.set, &f.depth, &f.pen))) break;
        // For an RGB frame this value is a colour key, not a pen. Its transparency is already in
        // the mask, so the writers must not see a number here.
        if (!f.set.chunky) f.pen = -1;
        f.delay = GetAnimFrameDelay(a, i);
        // True only for the first frame that gets this far; its pens help to choose the form of
        // all the later ones.
        if (IsPluginFormat(w.format) && !w.writer) err = OpenAnimSaverPlugin(&w, f.set.chunky != nullptr);
        if (!err) err = WriteAnimOutputFrame(&w, f, o);
        // A disk anim made the set for this call, while a memory anim only lent its own bitmaps.
        // This runs after a failed write as well.
        if (a->ondisk) DeleteBitmapSet(&f.set);
    }
    // Runs after an error too, so the file is closed. The first error is the one reported, ahead
    // of any from finishing.
    const int finished = FinishFormatWriter(&w);
    return err ? err : finished;
}

// Opens a writer and keeps it in the list for the later commands. With a fixed number it returns
// no values; with an automatic id it returns the handle.
int BeginAnimStream(vmstateinfo *L) {
    CheckArgs(L, 4, 6, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const std::string file = ArgString(L, 2);
    const int32_t width = ArgInt(L, 3), height = ArgInt(L, 4);
    animsaveoptions o;
    const int32_t format = OptArgInt(L, 5, ANMFMT_GIF);
    if (int err = ReadOptions(L, 6, true, false, &o)) return err;
    if (width < 1 || height < 1 || file.empty()) return ERR_WRONGUSAGE;
    animwriterinfo *w = new (std::nothrow) animwriterinfo{};
    if (!w) return ERR_MEM;
    if (file.size() >= sizeof w->filename) {
        delete w;
        return ERR_WRONGUSAGE;
    }
    // Reusing a number finishes its old stream first. That happens before the new file is opened,
    // so the two may even have the same name.
    if (!id.automatic) {
        animwriterinfo *old = nullptr, *previous = nullptr;
        if (FindWriter(ksidinfo{id.number, nullptr}, &old, &previous) == 0) CloseWriter(old, previous);
    }
    std::memcpy(w->filename, file.c_str(), file.size() + 1);
    w->header.type = KS_TYPE_ANIMSTREAM;
    // An automatic stream is known by its own address, the same pointer that is pushed as the
    // handle below.
    w->header.id = id.automatic ? ksidinfo{0, w} : ksidinfo{id.number, nullptr};
    w->width = width, w->height = height, w->format = format, w->quality = o.quality, w->fps = o.fps;
    // The record is not linked yet, so deleting it is all the cleanup that a failed opening needs.
    if (int err = OpenFormatWriter(w)) {
        delete w;
        return err;
    }
    animwriterinfo **tail = &g_animWriters;
    while (*tail) tail = &(*tail)->next;
    *tail = w;
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, w);
    return 1;
}

// Writes one brush as a frame. A brush that covers the stream exactly is used directly; otherwise
// MakeStreamFrame first puts it on a canvas of the stream's size.
int WriteAnimFrame(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const ksidinfo streamid = CheckObjectId(L, 1);
    const ksidinfo brushid = CheckObjectId(L, 2);
    animsaveoptions o;
    if (int err = ReadOptions(L, 3, false, true, &o)) return err;
    animwriterinfo *w = nullptr;
    if (int err = FindWriter(streamid, &w, nullptr)) return err;
    brusharrayinfo *b = nullptr;
    if (int err = FindBrush(L, &brushid, &b, FINDBRUSH_NOVECTOR)) return err;
    if (!b->rgb && !b->pens) return ERR_WRONGUSAGE;
    // The brush and stream sizes go in as well, so the position used from here on is the resolved
    // one and not the plain option value.
    const int32_t x = ResolveXPosition(o.x, b->width, w->width, 0);
    const int32_t y = ResolveYPosition(o.y, b->height, w->height, 0);
    outputframeinfo f{};
    bitmapset made{};
    if (x != 0 || y != 0 || b->width != w->width || b->height != w->height) {
        if (int err = MakeStreamFrame(w, b, x, y, o.fill, &made)) {
            DeleteBitmapSet(&made);
            return err;
        }
        // f only borrows these planes. They stay in made, which is deleted at the end, while the
        // brush's bitmaps never enter it and so survive the call.
        f.set = made;
    } else if (b->pens) {
        f.set.chunky = b->pens;
    } else {
        f.set.rgb = b->rgb, f.set.mask = b->mask, f.set.alpha = b->alpha;
    }
    // Set on f and not on made, so deleting made does not take the brush's palette with it.
    f.set.palette = b->palette;
    f.depth = b->pens ? b->depth : 24;
    // Brushes mark "no transparent pen" with 0xFFFFFFFF, the frame writer with -1. RGB brushes
    // always get -1, since they carry transparency in their planes.
    f.pen = b->pens && b->transparent != 0xFFFFFFFF ? int32_t(b->transparent) : -1;
    f.delay = o.delay < 0 ? 0 : uint32_t(o.delay);
    int err = 0;
    if (IsPluginFormat(w->format) && !w->writer) err = OpenAnimSaverPlugin(w, b->pens != nullptr);
    if (!err) err = WriteAnimOutputFrame(w, f, o);
    // Reached after a failed plugin opening or write as well; for a brush used directly the set is
    // empty.
    DeleteBitmapSet(&made);
    return err;
}

// Returns the error from finishing the file, so a write that fails only at the end is still
// reported. The stream's id is gone afterwards even then.
int FinishAnimStream(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    animwriterinfo *w = nullptr, *previous = nullptr;
    if (int err = FindWriter(id, &w, &previous)) return err;
    return CloseWriter(w, previous);
}
