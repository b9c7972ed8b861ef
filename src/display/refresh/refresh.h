// Refresh lists and recomposition: a changed rectangle of a display is recomposed into the back
// buffer from the background, the layers and the shown sprites, and then shown in the window.
#pragma once

#include "display/display.h"

// RedrawDisplayRect flags.
enum : uint32_t {
    REDRAWF_NOSPRITES = 0x1,
    REDRAWF_SPRITESONLY = 0x2,
    REDRAWF_DISPLAYBACKGROUND = 0x4, // the display's BGPic copy even for another BGPic
    REDRAWF_BASESIZE = 0x8,
    REDRAWF_KINDEDSPRITES = 0x10,
    REDRAWF_BACKGROUNDONLY = 0x20,
};

// A destination of composition: RGB or pen bitmap (with the palette and depth of its pens).
struct redrawtargetinfo {
    bitmapinfo *rgb, *chunky;
    const uint32_t *palette;
    uint32_t depth;
};

// The layer engine draws the visible layers of a BGPic into a rectangle of the destination (with
// their shadows and borders); until it is installed composition shows the background and sprites.
typedef void (*layercomposehook)(vmstateinfo *L, displayarrayinfo *display, bgpicarrayinfo *bgpic,
                                 const redrawtargetinfo *dest, int32_t x, int32_t y, int32_t width,
                                 int32_t height, uint32_t flags);
void SetLayerComposeHook(layercomposehook hook);
// While RefreshDisplayRect composes one rectangle band by band: the rectangle, and a number of its
// own (no two refreshes have the same). Nothing changes the layers between the bands, so the
// layer engine may find the layers of the rectangle once for all its bands. NULL otherwise.
struct refreshspaninfo {
    uint64_t serial;
    ksrect rect;
};
const refreshspaninfo *CurrentRefreshSpan();
// The sprite engine draws the shown sprites of a BGPic into a rectangle of the destination, after
// the layers; until it is installed composition shows no sprites.
typedef void (*spritecomposehook)(vmstateinfo *L, displayarrayinfo *display, bgpicarrayinfo *bgpic,
                                  const redrawtargetinfo *dest, int32_t x, int32_t y, int32_t width,
                                  int32_t height);
void SetSpriteComposeHook(spritecomposehook hook);

// Adds to the current display's refresh list without growing it; a rectangle covering the whole
// BGPic marks the list full (count = capacity), and a full list takes nothing more.
void AddDisplayRefreshRect(int32_t x, int32_t y, int32_t width, int32_t height);
// Merges the list and refreshes every entry left; the list keeps its entries. The window is
// marked once, after the last entry.
void FlushRectList(vmstateinfo *L, rectctrlinfo *list);
// By the current target's kind: a selected BGPic collects the rectangle, the display refreshes it.
void RefreshTargetRect(vmstateinfo *L, int32_t x, int32_t y, int32_t width, int32_t height);
// The band of an RGB back buffer that large refreshes are composed in (nothing where the back buffer
// is in pens or no band fits), and its release; both follow the back buffer.
void MakeRefreshBand(displayarrayinfo *d);
void FreeRefreshBand(displayarrayinfo *d);
// Recomposes a rectangle of the current display (cut to its BGPic) and shows it.
void RefreshDisplayRect(vmstateinfo *L, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags);
// The graphics core's recomposition call (REDRAW_ modes): the rectangle of the display's BGPic
// recomposed into the display's back buffer.
void RedrawBlitDisplayRect(vmstateinfo *L, blitdisplayinfo *display, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t mode);
// Recomposes a rectangle of a BGPic into dest (NULL: the display's back buffer).
void RedrawDisplayRect(vmstateinfo *L, displayarrayinfo *display, bgpicarrayinfo *bgpic,
                       const redrawtargetinfo *dest, int32_t x, int32_t y, int32_t width, int32_t height,
                       uint32_t flags);
// A rectangle of a BGPic composed with its layers and sprites: the current display's back buffer
// for its own BGPic (*mustfree 0), else a new bitmap of the BGPic's base size (*mustfree 1), pens
// when the display composes pens. 0, ERR_BITMAP or ERR_ALLOCCHUNKY.
int GetBGPicSnapshot(vmstateinfo *L, bgpicarrayinfo *bgpic, int32_t x, int32_t y, int32_t width,
                     int32_t height, bitmapinfo **rgb, bitmapinfo **chunky, int *mustfree);
// Composes the areas where the back buffer is behind the window (see displayarrayinfo::backlag) when
// one of them meets the rectangle (NULL: any): for whatever reads the back buffer there, or draws into
// it over what it holds. L may be NULL (the running state composes).
void SettleBackBuffer(vmstateinfo *L, displayarrayinfo *display, const ksrect *area);
// Forgets where the back buffer is behind the window (a new back buffer).
void ForgetBackBufferLag(displayarrayinfo *display);
// Copies a rectangle of the back buffer into the window bitmap and marks it for the window.
void ShowDisplayRect(displayarrayinfo *display, int32_t x, int32_t y, int32_t width, int32_t height);
// The same from any display-sized buffer: RGB, or pens through the palette. Nothing is shown while a
// refresh batch (BeginRefresh) is open.
void ShowBufferRect(displayarrayinfo *display, bitmapinfo *rgb, bitmapinfo *chunky, const uint32_t *palette,
                    int32_t x, int32_t y, int32_t width, int32_t height);
// A show batch groups the rectangles of one refresh; each is marked for the window as it is shown (the
// window shows them at its next present, keeping apart rectangles apart). A forced batch shows also
// while a refresh batch (BeginRefresh) is open.
void BeginShowBatch(bool force = false);
void EndShowBatch(displayarrayinfo *display);
