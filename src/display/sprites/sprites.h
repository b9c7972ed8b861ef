// Sprites: sets of equally sized frames shown over a BGPic without layers. The sprite list, linked
// sprites (which show the frames of other sprites one after the other), the BGPic's shown-sprite
// list (drawn first to last, video overlays always on top), showing a frame at a position with
// minimal redraw, and drawing the shown sprites when a rectangle is recomposed.
#pragma once

#include "display/display.h"
#include "display/refresh/refresh.h"
#include "display/sprites/animframe.h"

#include <cstdint>

struct clipregionarrayinfo;

struct spritearrayinfo {
    objectheaderinfo header; // type SPRITE
    spritearrayinfo *next;
    animframeinfo *frames; // NULL for a linked sprite
    int32_t width, height;
    int32_t framecount; // a linked sprite: the sum over its sources
    uint32_t lock;      // raised by running moves: the sprite cannot change (ERR_LOCKEDOBJ)
    uint32_t freepending;
    spritearrayinfo **linked; // a linked sprite: its sources, NULL-terminated (ksos_AllocMem)
    void *animstream;         // a stream that still holds raw frames, or NULL
};

// A node of a BGPic's shown-sprite list.
struct shownspriteinfo {
    shownspriteinfo *next;
    ksidinfo id;
    int32_t x, y, width, height;
    int32_t frame;           // from 1
    spritearrayinfo *sprite; // NULL for a video overlay
    void *video;             // a video overlay's record, or NULL
    const clipregionarrayinfo *clipregion;
    int32_t palettemode, drawpen, dithermode;
};

// FindSprite flags.
enum : uint32_t {
    FINDSPRITE_MODIFY = 1,  // locked sprites refused
    FINDSPRITE_PENDING = 2, // free-pending sprites count too
};

spritearrayinfo **SpriteListHead();
// 0 and *out, or ERR_FINDARRAY (handle) / ERR_FINDSPRITE (number set), ERR_LOCKEDOBJ.
int FindSprite(ksidinfo id, spritearrayinfo **out, uint32_t flags);
// The node of the sprite on the current display's BGPic and its 0-based position; not found:
// *out NULL and ERR_SPRITEONSCREEN2 (handle) / ERR_SPRITEONSCREEN (number set).
int FindShownSprite(ksidinfo id, shownspriteinfo **out, int32_t *position);
// Frame n (0-based) of a sprite, walking a linked sprite's sources; NULL beyond the last.
const animframeinfo *GetSpriteFrame(const spritearrayinfo *sprite, int32_t n);
// A new node for a sprite (inserted before the first video node) or a video (appended). 0 or ERR_MEM.
int AddShownSpriteNode(bgpicarrayinfo *bgpic, int32_t x, int32_t y, int32_t width, int32_t height,
                       int32_t frame, spritearrayinfo *sprite, void *video, const clipregionarrayinfo *region,
                       ksidinfo id, shownspriteinfo **out);
// Shows frame `frame` (0: the next one) of the sprite at x, y on the current display's BGPic,
// refreshing only what changed. 0, ERR_FINDARRAY, ERR_FINDSPRITE, ERR_ANIMFRAME or ERR_MEM.
int ShowSpriteAt(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t frame);
// FreeSprite: 0, or with report the look-up error; ERR_LOCKEDOBJ.
int FreeSpriteObject(vmstateinfo *L, ksidinfo id, int report);
// Unlinks and frees a sprite, its shown node, and every linked sprite that uses it.
int FreeSpriteNode(vmstateinfo *L, ksidinfo id);
// Appends a new sprite record; with automatic its address becomes the handle (written to *id). The
// record takes the frames and the linked array. 0 or ERR_MEM (nothing taken then).
int NewSpriteRecord(ksidinfo *id, int automatic, int32_t width, int32_t height, void *animstream,
                    animframeinfo *frames, int32_t count, spritearrayinfo **linked, spritearrayinfo **out);
// Frees every sprite and the shown-sprite lists of every BGPic (shutdown).
void FreeAllSprites(vmstateinfo *L);

int32_t CountShownSprites(const bgpicarrayinfo *bgpic);
void FreeShownSpriteList(bgpicarrayinfo *bgpic);
// Whether a node's rectangle overlaps the given one (inclusive corners).
int SpritesOverlapRect(const bgpicarrayinfo *bgpic, int32_t x, int32_t y, int32_t width, int32_t height);
// A freed clip region leaves the nodes of the current display's BGPic; their bounding box is
// refreshed once.
void ClearSpriteClipRegion(vmstateinfo *L, const clipregionarrayinfo *region);
// Whether some linked sprite uses the sprite.
bool IsSpriteLinkSource(const spritearrayinfo *sprite);

// The screen commands' target checks: 0, ERR_SELECTBG, ERR_ENDDOUBLEBUFFER, ERR_SELECTANIM,
// ERR_SELECTBRUSH, ERR_SELECTMASK, ERR_SELECTALPHACHANNEL (or ERR_FINDDISPLAY without a display).
int CheckScreenTarget();
// The same followed by ERR_LAYERSOFF when layers are on or the BGPic has layers.
int CheckSpriteTarget();

// Every rectangle that the sprite code refreshes passes here first (tests watch them); NULL: none.
typedef void (*spriterefreshobserver)(int32_t x, int32_t y, int32_t width, int32_t height);
void SetSpriteRefreshObserver(spriterefreshobserver observer);
// Refreshes a rectangle of the current display (told to the observer).
void RefreshSpriteRect(vmstateinfo *L, int32_t x, int32_t y, int32_t width, int32_t height);

// Draws the shown sprites of the BGPic that fall into the rectangle, in list order (the refresh
// code's sprite step).
void ComposeSprites(vmstateinfo *L, displayarrayinfo *display, bgpicarrayinfo *bgpic,
                    const redrawtargetinfo *dest, int32_t x, int32_t y, int32_t width, int32_t height);
// Installs ComposeSprites in the refresh code and the sprite test of the graphics core; 0 removes.
void ConnectSpriteEngine(int on);
