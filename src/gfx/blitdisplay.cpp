// The display links the display layer lends the graphics core, and the state of a running video dump.
#include "gfx/blitdisplay.h"

namespace {

// Main thread only: filled by the display layer at its init, read by every blit and flush.
displayblitlinks g_links{};
// Main thread only: set by the display recorder, read and marked by the display flush.
videodumpinfo g_dump{};
// Main thread only: the sprite engine's overlap test, kept apart so that the display layer's links
// can be set before or after it.
int (*g_spriteOverlap)(blitdisplayinfo *, int32_t, int32_t, int32_t, int32_t) = nullptr;

} // namespace

videodumpinfo &VideoDumpState() { return g_dump; }

void SetDisplayBlitLinks(const displayblitlinks *links) {
    g_links = links ? *links : displayblitlinks{};
    if (links && !g_links.SpritesOverlapRect) g_links.SpritesOverlapRect = g_spriteOverlap;
}

void SetSpriteOverlapLink(int (*overlap)(blitdisplayinfo *, int32_t, int32_t, int32_t, int32_t)) {
    g_spriteOverlap = overlap;
    g_links.SpritesOverlapRect = overlap;
}
const displayblitlinks &DisplayBlitLinks() { return g_links; }
