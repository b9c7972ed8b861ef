// Anim layers from the layer side: the entries that make and change anim layers through the anim
// library's links.
#include "display/layers/layeranims.h"

#include "display/layers/layers.h"
#include "vm/vm_errcodes.h"

namespace {

// Null until SetLayerAnimLinks installs a table, and each entry below tests it first. Only the
// pointer is kept, so the table must stay alive while it is installed.
const layeranimlinks *g_animLinks = nullptr; // installed by the anim library's init (main thread)

} // namespace

void SetLayerAnimLinks(const layeranimlinks *links) { g_animLinks = links; }

int InsertAnimLayerAt(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t p, uint32_t flags,
                      ksLayer **out) {
    if (!g_animLinks) return ERR_UNIMPLCMD;
    // The literal 0 is the 0-based frame, so the new layer starts on the anim's first frame.
    return g_animLinks->insert(L, id, x, y, 0, p, flags, out);
}

int ShowAnimFrameAsLayer(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t frame, ksLayer **out) {
    if (!g_animLinks) return ERR_UNIMPLCMD;
    int32_t count = 0;
    if (int error = g_animLinks->count(L, id, &count)) return error;
    int32_t index = 0;
    // Turns the 1-based frame value into the link's 0-based index. With 5 frames, -1 gives 4, 0
    // gives 1 and 3 gives 2, while 6 or -2 ends in ERR_ANIMFRAME.
    if (frame == -1)
        index = count - 1;
    else if (frame == 0)
        index = count > 1 ? 1 : 0;
    else if (frame >= 1 && frame <= count)
        index = frame - 1;
    else
        return ERR_ANIMFRAME;
    return g_animLinks->insert(L, id, x, y, index, -1, 0, out);
}

int CreateAnimFramesLayer(vmstateinfo *L, int32_t x, int32_t y, int32_t width, int32_t height, int32_t frames,
                          uint32_t colour, int mask, int alpha, int clear) {
    if (!g_animLinks) return ERR_UNIMPLCMD;
    // Checked before the link is called, so a bad size creates neither anim nor layer.
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    ksLayer *layer = nullptr;
    if (int error = g_animLinks->create(L, x, y, width, height, frames, colour, mask, alpha, clear, &layer))
        return error;
    // The link draws nothing itself; a layer that comes back hidden is left undrawn.
    if (!layer->hidden) RedrawLayer(L, layer, 0);
    return 0;
}

int ModifyAnimLayerFrames(vmstateinfo *L, ksLayer *layer, int32_t n, int32_t position, int32_t *shown) {
    if (!g_animLinks) return ERR_UNIMPLCMD;
    return g_animLinks->modify(L, layer, n, position, shown);
}
