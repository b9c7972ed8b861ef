// The display links the display layer lends the graphics core, and the state of a running video dump.
#include "gfx/blitdisplay.h"

namespace {

// Main thread only: filled by the display layer at its init, read by every blit and flush.
displayblitlinks g_links{};
// Main thread only: set by the display recorder, read and marked by the display flush.
videodumpinfo g_dump{};

} // namespace

videodumpinfo &VideoDumpState() { return g_dump; }

void SetDisplayBlitLinks(const displayblitlinks *links) { g_links = links ? *links : displayblitlinks{}; }
const displayblitlinks &DisplayBlitLinks() { return g_links; }
