// The sprite store, the shown-sprite lists of BGPics and the sprite step of recomposition.
#include "display/sprites/sprites.h"

#include "core/errors/errors.h"
#include "display/refresh/rects.h"
#include "gfx/blit.h"
#include "gfx/blitdisplay.h"
#include "gfx/clipregion.h"
#include "gfx/drawmodes.h"
#include "gfx/geometry.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

namespace {

// The sprite list. Main thread only.
spritearrayinfo *g_spriteList = nullptr;
// The tests' watcher of refreshed rectangles. Main thread only.
spriterefreshobserver g_observer = nullptr;

// A numeric id is stored for the error message before the code is returned. A handle has no number
// to report, so it gets an error code of its own.
int NotFound(ksidinfo id) {
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDSPRITE;
}

int NotShown(ksidinfo id) {
    if (id.handle) return ERR_SPRITEONSCREEN2;
    SetErrorNumber(id.number);
    return ERR_SPRITEONSCREEN;
}

// Returns the list head by reference, so callers can assign to it or take its address, as
// UnlinkNode and AddShownSpriteNode do when they treat the head like any other link.
shownspriteinfo *&Nodes(bgpicarrayinfo *b) { return reinterpret_cast<shownspriteinfo *&>(b->shownsprites); }
const shownspriteinfo *Nodes(const bgpicarrayinfo *b) {
    return static_cast<const shownspriteinfo *>(b->shownsprites);
}

bgpicarrayinfo *DisplayBGPic() {
    displayarrayinfo *d = CurrentDisplay();
    return d ? d->bgpic : nullptr;
}

// Video overlays never match because their sprite is null, but they still advance the position.
// The position is written only on a match, and a null BGPic counts as an empty list.
shownspriteinfo *NodeOf(bgpicarrayinfo *b, ksidinfo id, int32_t *position) {
    int32_t i = 0;
    for (shownspriteinfo *n = b ? Nodes(b) : nullptr; n; n = n->next, i++)
        if (n->sprite && SameObjectId(n->id, id)) {
            if (position) *position = i;
            return n;
        }
    return nullptr;
}

// Walks the links rather than the nodes, so removing the first node needs no special case. The
// node is not freed here; that is left to the caller.
void UnlinkNode(bgpicarrayinfo *b, shownspriteinfo *node) {
    for (shownspriteinfo **p = &Nodes(b); *p; p = &(*p)->next)
        if (*p == node) {
            *p = node->next;
            return;
        }
}

// A linked sprite owns its array of sources but not their frames, so only the array is freed. The
// record must already be out of the sprite list.
void FreeSpriteRecord(vmstateinfo *L, spritearrayinfo *s) {
    if (s->linked)
        ksos_FreeMem(s->linked);
    else
        FreeAnimFrames(s->frames, s->framecount);
    FreeObjectDataList(L, s->header.data);
    ksos_FreeMem(s);
}

bool Uses(const spritearrayinfo *linked, const spritearrayinfo *source) {
    if (!linked->linked) return false;
    for (spritearrayinfo **p = linked->linked; *p; p++)
        if (*p == source) return true;
    return false;
}

// Draws one frame of a node, clipped to the recomposed rectangle and the node's clip region.
void DrawNode(vmstateinfo *L, const shownspriteinfo *n, const redrawtargetinfo *dest, const ksrect &area) {
    // Nodes count frames from 1 and GetSpriteFrame from 0.
    const animframeinfo *f = GetSpriteFrame(n->sprite, n->frame - 1);
    if (!f || (!f->rgb && !f->pens)) return;
    ksrect r = IntersectRect(area, ksrect{n->x, n->y, n->width, n->height});
    if (n->clipregion) {
        const auto *c = n->clipregion;
        r = IntersectRect(r, ksrect{c->x, c->y, c->width, c->height});
    }
    if (r.width < 1 || r.height < 1) return;
    blitsetinfo b{};
    b.source = f->rgb;
    // RGB data wins over pens when a frame has both. The transparent pen therefore applies only
    // when the pens are really the source, and is -1 otherwise.
    b.sourcechunky = f->rgb ? nullptr : f->pens;
    b.sourcepalette = f->palette;
    b.mask = f->mask, b.alpha = f->alpha;
    b.transparentpen = f->pens && !f->rgb ? f->transparent : -1;
    // The clipped start is turned into an offset inside the frame. With an area from x 100, 50
    // wide, and a 32 wide node at x 90, r starts at 100 with width 22 and sourcex is 10.
    b.sourcex = r.x - n->x, b.sourcey = r.y - n->y;
    b.sourcewidth = n->width, b.sourceheight = n->height;
    b.destrgb = dest->rgb, b.destchunky = dest->chunky;
    b.destpalette = const_cast<uint32_t *>(dest->palette), b.destdepth = int32_t(dest->depth);
    const bitmapinfo *to = dest->rgb ? dest->rgb : dest->chunky;
    b.destwidth = int32_t(to->width), b.destheight = int32_t(to->height);
    b.destx = r.x, b.desty = r.y, b.width = r.width, b.height = r.height;
    b.flags = BLITF_PLAIN | BLITF_NOREPAIR | BLITF_IGNOREREGION;
    // These modes come from the node, which recorded them when it was added, so a later
    // recomposition draws the sprite as before even if the current draw modes have changed.
    b.palettemode = n->palettemode, b.pen = n->drawpen, b.dithermode = n->dithermode;
    BlitBitmapSet(L, &b);
}

// The graphics core asks whether a drawing touches a sprite of the current display.
int OverlapLink(blitdisplayinfo *display, int32_t x, int32_t y, int32_t width, int32_t height) {
    auto *d = static_cast<displayarrayinfo *>(display->display);
    // Sprites matter only to drawing that goes to the current display itself. While a brush, mask
    // or other target is selected, the answer is no overlap.
    if (!d || !d->bgpic || d != CurrentDisplay() || d->targetkind != KS_TYPE_DISPLAY) return 0;
    return SpritesOverlapRect(d->bgpic, x, y, width, height);
}

} // namespace

spritearrayinfo **SpriteListHead() { return &g_spriteList; }

int FindSprite(ksidinfo id, spritearrayinfo **out, uint32_t flags) {
    *out = nullptr;
    spritearrayinfo *s = g_spriteList;
    // A free-pending sprite is stepped over, not treated as the end of the search, so a later
    // record with the same id can still be found.
    for (; s; s = s->next)
        if (SameObjectId(s->header.id, id) && (!s->freepending || (flags & FINDSPRITE_PENDING))) break;
    if (!s) return NotFound(id);
    // Tested after the look-up, so a missing sprite reports not found rather than locked. On
    // either error *out stays null.
    if ((flags & FINDSPRITE_MODIFY) && s->lock) return ERR_LOCKEDOBJ;
    *out = s;
    return 0;
}

int FindShownSprite(ksidinfo id, shownspriteinfo **out, int32_t *position) {
    *out = NodeOf(DisplayBGPic(), id, position);
    return *out ? 0 : NotShown(id);
}

const animframeinfo *GetSpriteFrame(const spritearrayinfo *s, int32_t n) {
    if (!s || n < 0) return nullptr;
    if (!s->linked) return n < s->framecount && s->frames ? &s->frames[n] : nullptr;
    // Each source's frame count is taken off n until n falls inside one. With sources of 4 and 3
    // frames, n = 5 skips the first, becomes 1 and gives the second source's frame 1.
    for (spritearrayinfo **p = s->linked; *p; p++) {
        if (n < (*p)->framecount) return GetSpriteFrame(*p, n);
        n -= (*p)->framecount;
    }
    return nullptr;
}

int AddShownSpriteNode(bgpicarrayinfo *b, int32_t x, int32_t y, int32_t width, int32_t height, int32_t frame,
                       spritearrayinfo *sprite, void *video, const clipregionarrayinfo *region, ksidinfo id,
                       shownspriteinfo **out) {
    auto *n = static_cast<shownspriteinfo *>(ksos_AllocMem(sizeof(shownspriteinfo), 1));
    if (!n) return ERR_MEM;
    n->id = id;
    n->x = x, n->y = y, n->width = width, n->height = height;
    // A sprite shown for the first time with frame 0 (next) starts at frame 1.
    n->frame = frame < 1 ? 1 : frame;
    n->sprite = sprite, n->video = video, n->clipregion = region;
    const drawmodesinfo &m = DrawModes();
    n->palettemode = m.palettemode, n->drawpen = m.pen, n->dithermode = m.dithermode;
    shownspriteinfo **p = &Nodes(b);
    // Sprites go below every video overlay; a video goes on top.
    while (*p && (video || !(*p)->video)) p = &(*p)->next;
    n->next = *p;
    *p = n;
    if (out) *out = n;
    return 0;
}

void SetSpriteRefreshObserver(spriterefreshobserver observer) { g_observer = observer; }

void RefreshSpriteRect(vmstateinfo *L, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (g_observer) g_observer(x, y, width, height);
    RefreshDisplayRect(L, x, y, width, height, 0);
}

// All checks come before any change, so a failed call leaves the list and the picture as they
// were. The look-up passes no flags, so a locked sprite can still be shown.
int ShowSpriteAt(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t frame) {
    spritearrayinfo *s = nullptr;
    if (int err = FindSprite(id, &s, 0)) return err;
    if (frame < 0 || frame > s->framecount) return ERR_ANIMFRAME;
    bgpicarrayinfo *b = DisplayBGPic();
    if (!b) return ERR_FINDDISPLAY;
    // Resolved before anything is compared or stored: the node holds final coordinates, and the
    // unchanged test below needs the same kind of value.
    x = ResolveXPosition(x, s->width, b->width, 0);
    y = ResolveYPosition(y, s->height, b->height, 0);
    shownspriteinfo *n = NodeOf(b, s->header.id, nullptr);
    if (!n) {
        if (int err =
                AddShownSpriteNode(b, x, y, s->width, s->height, frame, s, nullptr,
                                   static_cast<const clipregionarrayinfo *>(b->clipregion), s->header.id, &n))
            return err;
        RefreshSpriteRect(L, x, y, s->width, s->height);
        return 0;
    }
    // Steps on from the shown frame and wraps. With 5 frames, 2 becomes 3 and 5 becomes 1; the >=
    // also brings back a node whose frame lies beyond the count.
    if (frame == 0) frame = n->frame >= s->framecount ? 1 : n->frame + 1;
    // Nothing visible changes, so nothing is redrawn. A one-frame sprite asked for its next frame
    // in the same place ends here.
    if (frame == n->frame && x == n->x && y == n->y) return 0;
    // The old rectangle must be copied before the node is overwritten, or the place the sprite
    // leaves could not be restored.
    const ksrect old{n->x, n->y, n->width, n->height};
    const ksrect now{x, y, s->width, s->height};
    n->frame = frame, n->x = x, n->y = y, n->width = s->width, n->height = s->height;
    // BoxesOverlap takes inclusive corners, hence the -1: x 10 with width 16 ends at 25.
    if (BoxesOverlap(old.x, old.y, old.x + old.width - 1, old.y + old.height - 1, now.x, now.y,
                     now.x + now.width - 1, now.y + now.height - 1)) {
        // Overlapping places are refreshed as one box, so the shared part is composed once. A 32
        // wide sprite moving from x 10 to 14 refreshes x 10 with width 36. Places apart are done
        // separately to spare the area between them.
        ksrect u = old;
        UnionRect(&u, now);
        RefreshSpriteRect(L, u.x, u.y, u.width, u.height);
    } else {
        RefreshSpriteRect(L, old.x, old.y, old.width, old.height);
        RefreshSpriteRect(L, now.x, now.y, now.width, now.height);
    }
    return 0;
}

int FreeSpriteObject(vmstateinfo *L, ksidinfo id, int report) {
    spritearrayinfo *s = nullptr;
    // The look-up does not ask for FINDSPRITE_MODIFY, because with report 0 a lock error would
    // then be swallowed as success. The lock is tested on its own below and is reported either
    // way.
    if (int err = FindSprite(id, &s, 0)) return report ? err : 0;
    if (s->lock) return ERR_LOCKEDOBJ;
    return FreeSpriteNode(L, id);
}

// Works by id alone and looks at neither lock nor freepending, so a caller that must respect the
// lock has to test it first, as FreeSpriteObject does.
int FreeSpriteNode(vmstateinfo *L, ksidinfo id) {
    spritearrayinfo **p = &g_spriteList;
    while (*p && !SameObjectId((*p)->header.id, id)) p = &(*p)->next;
    if (!*p) return NotFound(id);
    spritearrayinfo *s = *p;
    *p = s->next;
    if (bgpicarrayinfo *b = DisplayBGPic())
        if (shownspriteinfo *n = NodeOf(b, id, nullptr)) {
            // The node has to leave the list before the refresh, which would otherwise draw the
            // sprite again. Its rectangle is copied because the node is freed in between.
            UnlinkNode(b, n);
            const ksrect r{n->x, n->y, n->width, n->height};
            ksos_FreeMem(n);
            RefreshSpriteRect(L, r.x, r.y, r.width, r.height);
        }
    if (!s->linked) {
        // Linked sprites that show this one's frames go with it.
        for (bool again = true; again;) {
            // The recursive call removes records from the list being walked, so the walk starts
            // over after each one. It ends when a full pass finds no user of s.
            again = false;
            for (spritearrayinfo *o = g_spriteList; o; o = o->next)
                if (Uses(o, s)) {
                    FreeSpriteNode(L, o->header.id);
                    again = true;
                    break;
                }
        }
    }
    // Freed last: until the linked sprites are gone, a refresh above may still draw one of them
    // with frames taken from s.
    FreeSpriteRecord(L, s);
    return 0;
}

int NewSpriteRecord(ksidinfo *id, int automatic, int32_t width, int32_t height, void *animstream,
                    animframeinfo *frames, int32_t count, spritearrayinfo **linked, spritearrayinfo **out) {
    auto *s = static_cast<spritearrayinfo *>(ksos_AllocMem(sizeof(spritearrayinfo), 1));
    if (!s) return ERR_MEM;
    // The handle is the record's own address, so it can only be set after the allocation, and must
    // be set before the id is copied into the header.
    if (automatic) *id = ksidinfo{0, s};
    s->header.type = KS_TYPE_SPRITE;
    s->header.id = *id;
    s->width = width, s->height = height;
    s->animstream = animstream;
    s->frames = frames, s->framecount = count, s->linked = linked;
    // Appended at the end, so FindSprite meets older records first.
    spritearrayinfo **p = &g_spriteList;
    while (*p) p = &(*p)->next;
    *p = s;
    if (out) *out = s;
    return 0;
}

void FreeAllSprites(vmstateinfo *L) {
    // The nodes point at sprite records, so the shown lists go before the sprites. Nothing is
    // refreshed.
    for (bgpicarrayinfo *b = FirstBGPic(); b; b = b->next) FreeShownSpriteList(b);
    // Harmless if this BGPic was already covered by the loop, since its list is then empty.
    if (displayarrayinfo *d = CurrentDisplay(); d && d->bgpic) FreeShownSpriteList(d->bgpic);
    while (spritearrayinfo *s = g_spriteList) {
        g_spriteList = s->next;
        FreeSpriteRecord(L, s);
    }
}

int32_t CountShownSprites(const bgpicarrayinfo *b) {
    int32_t count = 0;
    for (const shownspriteinfo *n = b ? Nodes(b) : nullptr; n; n = n->next)
        if (!n->video) count++;
    return count;
}

// Frees the nodes only. The sprites stay in the sprite list, and any redraw is up to the caller.
void FreeShownSpriteList(bgpicarrayinfo *b) {
    while (shownspriteinfo *n = Nodes(b)) {
        Nodes(b) = n->next;
        ksos_FreeMem(n);
    }
}

// Video overlays count as well as sprites, and a node counts with its whole rectangle whatever its
// clip region. An empty rectangle overlaps nothing.
int SpritesOverlapRect(const bgpicarrayinfo *b, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!b || width < 1 || height < 1) return 0;
    for (const shownspriteinfo *n = Nodes(b); n; n = n->next)
        if (BoxesOverlap(n->x, n->y, n->x + n->width - 1, n->y + n->height - 1, x, y, x + width - 1,
                         y + height - 1))
            return 1;
    return 0;
}

// The region is only compared by address and never read.
void ClearSpriteClipRegion(vmstateinfo *L, const clipregionarrayinfo *region) {
    bgpicarrayinfo *b = DisplayBGPic();
    if (!b || !region) return;
    // The box starts from the first node found, so nodes far out on a wide picture count too.
    bool any = false;
    ksrect box{};
    for (shownspriteinfo *n = Nodes(b); n; n = n->next) {
        if (n->clipregion != region) continue;
        n->clipregion = nullptr;
        const ksrect r{n->x, n->y, n->width, n->height};
        if (!any)
            box = r;
        else
            UnionRect(&box, r);
        any = true;
    }
    if (any) RefreshSpriteRect(L, box.x, box.y, box.width, box.height);
}

bool IsSpriteLinkSource(const spritearrayinfo *s) {
    for (const spritearrayinfo *o = g_spriteList; o; o = o->next)
        if (Uses(o, s)) return true;
    return false;
}

int CheckScreenTarget() {
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    const bgpicarrayinfo *t = CurrentDrawTarget();
    switch (d->targetkind) {
    case KS_TYPE_DISPLAY: return 0;
    case KS_TYPE_BGPIC: return ERR_SELECTBG;
    case KS_TYPE_BRUSH:
        // A double buffer is reported ahead of the kinds told apart by the draw target, so its own
        // error wins whenever the target kind is a brush.
        if (d->doublebuffer) return ERR_ENDDOUBLEBUFFER;
        if (t && t->targetkind == KS_TYPE_BGPIC) return ERR_SELECTBG;
        return t && t->targetkind == KS_TYPE_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    case KS_TYPE_MASK: return ERR_SELECTMASK;
    case KS_TYPE_ALPHACHANNEL: return ERR_SELECTALPHACHANNEL;
    default: return 0;
    }
}

int CheckSpriteTarget() {
    if (int err = CheckScreenTarget()) return err;
    const displayarrayinfo *d = CurrentDisplay();
    const bgpicarrayinfo *b = d->bgpic;
    // A list head alone does not prove that there is a layer; it must also have a successor.
    if (d->layers || (b && b->layers.head && b->layers.head->succ)) return ERR_LAYERSOFF;
    return 0;
}

void ComposeSprites(vmstateinfo *L, displayarrayinfo *, bgpicarrayinfo *b, const redrawtargetinfo *dest,
                    int32_t x, int32_t y, int32_t width, int32_t height) {
    // DrawNode takes the destination size from one of these two bitmaps, so at least one must be
    // present.
    if (!b || !dest || (!dest->rgb && !dest->chunky)) return;
    const ksrect area{x, y, width, height};
    // Later nodes are drawn over earlier ones. Video overlays hold no sprite and are skipped here.
    for (const shownspriteinfo *n = Nodes(b); n; n = n->next)
        if (n->sprite) DrawNode(L, n, dest, area);
}

// Both hooks are set or cleared together, so the graphics core tests for sprite overlap only while
// the refresh code also draws sprites.
void ConnectSpriteEngine(int on) {
    SetSpriteComposeHook(on ? ComposeSprites : nullptr);
    SetSpriteOverlapLink(on ? OverlapLink : nullptr);
}
