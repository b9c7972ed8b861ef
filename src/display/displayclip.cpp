// The clip-region links of the display layer: a region becomes the current drawing target's region
// (the display's picture, or the record that stands for a selected object), the text cursor and the
// margins move into it, a freed region leaves every picture that names it, and layers that show a
// region keep it alive (a freed one until the last such layer goes) or follow its copy.
#include "display/displayclip.h"

#include "display/display.h"
#include "display/layers/layer.h"
#include "display/sprites/sprites.h"
#include "gfx/clipregion.h"

namespace {

// Calls op on every block of every layer of every BGPic that points at the region without owning it
// (a block's own transformed copy is never the script's region); stops when op returns true.
template <typename Op>
bool ForEachLayerShowing(const clipregionarrayinfo *region, Op op) {
    for (bgpicarrayinfo *b = FirstBGPic(); b; b = b->next)
        for (ksos_Node *n = b->layers.head; IsLayerNode(n); n = n->succ) {
            bool stop = false;
            ForEachDistinctBlock(LayerOfNode(n), [&](layerstateinfo *block) {
                if (!stop && !block->ownsclip && block->clipregion == region) stop = op(block);
            });
            if (stop) return true;
        }
    return false;
}

int ClipRegionInUse(clipregionarrayinfo *region) {
    return ForEachLayerShowing(region, [](layerstateinfo *) { return true; }) ? 1 : 0;
}

void RemoveClipRegionFromLayers(vmstateinfo *, clipregionarrayinfo *region) {
    ForEachLayerShowing(region, [](layerstateinfo *block) {
        block->clipregion = nullptr;
        return false;
    });
}

void ReplaceClipRegionInLayers(clipregionarrayinfo *region, clipregionarrayinfo *copy) {
    ForEachLayerShowing(region, [copy](layerstateinfo *block) {
        block->clipregion = copy;
        return false;
    });
}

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
    return ClipRegionInUse(region);
}

} // namespace

void ConnectClipRegionLinks() {
    clipregionlinks links{};
    links.SetTargetClipRegion = SetTargetClipRegion;
    links.SetTextCursor = SetTextCursor;
    links.ReleaseClipRegion = ReleaseClipRegion;
    links.ClipRegionInUse = ClipRegionInUse;
    links.RemoveClipRegionFromLayers = RemoveClipRegionFromLayers;
    links.ReplaceClipRegionInLayers = ReplaceClipRegionInLayers;
    SetClipRegionLinks(&links);
}

void DisconnectClipRegionLinks() { SetClipRegionLinks(nullptr); }
