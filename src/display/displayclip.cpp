// The clip-region links of the display layer: a region becomes the current drawing target's region
// (the display's picture, or the record that stands for a selected object), the text cursor and the
// margins move into it, and a freed region leaves every picture that names it.
#include "display/displayclip.h"

#include "display/display.h"
#include "display/sprites/sprites.h"
#include "gfx/clipregion.h"

namespace {

void SetTargetClipRegion(blitdisplayinfo *, clipregionarrayinfo *region) {
    if (bgpicarrayinfo *target = CurrentDrawTarget()) target->clipregion = region;
}

void SetTextCursor(blitdisplayinfo *b, int32_t x, int32_t y, int32_t leftmargin, int32_t rightmargin) {
    auto *d = static_cast<displayarrayinfo *>(b->display);
    if (!d) return;
    d->cursorx = x, d->cursory = y;
    d->leftmargin = leftmargin, d->rightmargin = rightmargin;
}

// No picture keeps a pointer to a region that goes: the current target, then every BGPic.
int ReleaseClipRegion(vmstateinfo *L, clipregionarrayinfo *region) {
    if (bgpicarrayinfo *target = CurrentDrawTarget(); target && target->clipregion == region)
        target->clipregion = nullptr;
    for (bgpicarrayinfo *b = FirstBGPic(); b; b = b->next)
        if (b->clipregion == region) b->clipregion = nullptr;
    ClearSpriteClipRegion(L, region);
    return 0;
}

} // namespace

void ConnectClipRegionLinks() {
    clipregionlinks links{};
    links.SetTargetClipRegion = SetTargetClipRegion;
    links.SetTextCursor = SetTextCursor;
    links.ReleaseClipRegion = ReleaseClipRegion;
    SetClipRegionLinks(&links);
}

void DisconnectClipRegionLinks() { SetClipRegionLinks(nullptr); }
