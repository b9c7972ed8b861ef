// The object builder: frames cut from a brush grid, a whole brush as one frame, and linked sprites.
#include "display/sprites/animobject.h"

#include "core/errors/errors.h"
#include "display/sprites/sprites.h"
#include "gfx/scalebitmap.h"
#include "vm/vm_errcodes.h"

namespace {

// Builds a sprite from one of several sources and registers it. CreateAnimObject chooses by source
// type: CutBrushFrames copies regions of a brush's or text object's planes, an anim's finished
// frames are taken over, and LinkSprites collects pointers to existing sprites. NewSpriteRecord
// then gets either frames or links, never both. A helper that fails frees its own work; if the
// registration fails, CreateAnimObject frees what was built.
int CutBrushFrames(const animsourceinfo *s, animframeinfo **out, int32_t *count, int32_t *fw, int32_t *fh) {
    int32_t w = s->width, h = s->height, n = 1, perrow = 1, x = 0, y = 0;
    // Up to three arguments make the whole source one frame. More ask for a grid, which needs at
    // least seven, so 4 to 6 are refused.
    if (s->arguments > 3) {
        if (s->arguments < 7) return ERR_WRONGUSAGE;
        framegridinfo g{s->framewidth, s->frameheight, s->count, s->perrow, s->x, s->y};
        if (int err = CheckFrameGrid(s->width, s->height, &g)) return err;
        // perrow is read back because CheckFrameGrid replaces a value below 1; the division in the
        // loop relies on that.
        w = g.width, h = g.height, n = g.count, perrow = g.perrow, x = g.x, y = g.y;
    }
    // The failure paths hand all n records to FreeAnimFrames, so the frames not reached yet must
    // hold null pointers.
    auto *frames = static_cast<animframeinfo *>(ksos_AllocMem(sizeof(animframeinfo) * size_t(n), 1));
    if (!frames) return ERR_MEM;
    for (int32_t i = 0; i < n; i++) {
        // Frames are numbered row by row: with 4 per row, 32x32 frames and corner 0,0, frame 6
        // lies in column 2 of row 1, at 64,32.
        const int32_t fx = x + (i % perrow) * w, fy = y + (i / perrow) * h;
        bitmapset planes = s->planes;
        // Kept out of the region copy; each frame gets its own 256 entries below, which
        // FreeAnimFrames can free without touching the source.
        planes.palette = nullptr;
        bitmapset copy{};
        if (int err = CopyBitmapRegion(&planes, fx, fy, w, h, &copy)) {
            FreeAnimFrames(frames, n);
            return err;
        }
        animframeinfo &f = frames[i];
        f.rgb = copy.rgb, f.mask = copy.mask, f.alpha = copy.alpha, f.pens = copy.chunky;
        f.transparent = s->transparent;
        f.depth = s->depth;
        if (s->planes.palette) {
            f.palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0));
            if (!f.palette) {
                FreeAnimFrames(frames, n);
                return ERR_MEM;
            }
            for (int c = 0; c < 256; c++) f.palette[c] = s->planes.palette[c];
        }
    }
    *out = frames, *count = n, *fw = w, *fh = h;
    return 0;
}

int LinkSprites(const animsourceinfo *s, spritearrayinfo ***out, int32_t *count, int32_t *w, int32_t *h) {
    if (s->linkcount < 1) return ERR_WRONGUSAGE;
    auto **linked =
        static_cast<spritearrayinfo **>(ksos_AllocMem(sizeof(void *) * size_t(s->linkcount + 1), 1));
    if (!linked) return ERR_MEM;
    int64_t total = 0;
    for (int32_t i = 0; i < s->linkcount; i++) {
        spritearrayinfo *source = nullptr;
        int err = FindSprite(s->links[i], &source, 0);
        // source is usable only after FindSprite succeeds, so each test checks err first. Refusing
        // linked sprites keeps links one level deep.
        if (!err && source->linked) err = ERR_SPRITELINK;
        if (!err && i > 0 && (source->width != linked[0]->width || source->height != linked[0]->height))
            err = ERR_WRONGSPRITESIZE;
        // total is 64-bit, so a sum past INT32_MAX is caught here before it is narrowed to the
        // count.
        if (!err && total + source->framecount > INT32_MAX) err = ERR_WRONGUSAGE;
        if (err) {
            // Only the pointer array is freed; the sprites it names live on.
            ksos_FreeMem(linked);
            return err;
        }
        linked[i] = source;
        total += source->framecount;
    }
    *out = linked, *count = int32_t(total), *w = linked[0]->width, *h = linked[0]->height;
    return 0;
}

} // namespace

int CreateAnimObject(vmstateinfo *L, int32_t kind, ksidinfo *id, int automatic, const animsourceinfo *s) {
    if (kind != KS_TYPE_SPRITE) {
        // An anim's frames are handed over with the call, so a refusal has to free them.
        if (s->type == KS_TYPE_ANIM) FreeAnimFrames(s->frames, s->framecount);
        return ERR_WRONGUSAGE;
    }
    animframeinfo *frames = nullptr;
    spritearrayinfo **linked = nullptr;
    int32_t count = 0, w = 0, h = 0;
    int err = 0;
    switch (s->type) {
    case KS_TYPE_BRUSH: err = CutBrushFrames(s, &frames, &count, &w, &h); break;
    case KS_TYPE_ANIM:
        if (!s->frames || s->framecount < 1) return ERR_WRONGUSAGE;
        frames = s->frames, count = s->framecount, w = s->width, h = s->height;
        break;
    case KS_TYPE_TEXTOBJECT:
        // The text library hands over the object's planes; without them none was found.
        if (s->arguments > 3) return ERR_TOOMANYARGS;
        if (s->planes.rgb) {
            err = CutBrushFrames(s, &frames, &count, &w, &h);
            break;
        }
        if (s->source.handle) return ERR_FINDARRAY;
        SetErrorNumber(s->source.number);
        return ERR_FINDTEXTOBJECT;
    case KS_TYPE_SPRITE: err = LinkSprites(s, &linked, &count, &w, &h); break;
    default: return ERR_WRONGUSAGE;
    }
    // Leaving before the replacement below keeps the old sprite when the source cannot be built.
    if (err) return err;
    // A numbered id replaces a sprite of that number.
    if (!automatic) FreeSpriteObject(L, *id, 0);
    err = NewSpriteRecord(id, automatic, w, h, nullptr, frames, count, linked, nullptr);
    if (err) {
        // For links, count is the sum of the linked sprites' frames while frames is null, so 0 is
        // passed.
        FreeAnimFrames(frames, linked ? 0 : count);
        if (linked) ksos_FreeMem(linked);
    }
    return err;
}
