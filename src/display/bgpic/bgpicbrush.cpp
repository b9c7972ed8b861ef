// The brush links that the brush library fills.
#include "display/bgpic/bgpicbrush.h"

#include "core/errors/errors.h"
#include "display/bgpic/bgpicpicture.h"
#include "vm/vm_errcodes.h"

namespace {
// Filled by the brush library at its init. Main thread only.
bgpicbrushlinks g_links{};

// The kind of identifier picks the error: a handle gives ERR_FINDARRAY, while a number is first
// recorded for the error report and gives ERR_FINDBRUSH.
int NotFound(ksidinfo id) {
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDBRUSH;
}
} // namespace

void SetBGPicBrushLinks(const bgpicbrushlinks *links) { g_links = links ? *links : bgpicbrushlinks{}; }

int FindBrushView(vmstateinfo *L, ksidinfo id, brushviewinfo *out) {
    if (!g_links.findbrush) return NotFound(id);
    return g_links.findbrush(L, id, out);
}

// Without the library there is no brush to free, which counts as success, so callers can clear a
// number without asking first.
int FreeBrushSilently(vmstateinfo *L, ksidinfo id) {
    return g_links.freebrush ? g_links.freebrush(L, id) : 0;
}

int AddBrushFromView(vmstateinfo *L, ksidinfo *id, const brushviewinfo *brush) {
    if (!g_links.addbrush) {
        // The caller gives up the view's parts whatever the result, so they are freed here. The
        // set is copied first because brush is const.
        bitmapset parts = brush->bitmaps;
        DeleteBitmapSet(&parts);
        ksos_FreeMem(brush->cycleranges);
        ReleaseBGPicPicture(brush->picture);
        return ERR_UNIMPLCMD;
    }
    return g_links.addbrush(L, id, brush);
}

int LoadBrushFromFile(vmstateinfo *L, const char *file, uint32_t transparent, ksidinfo *id) {
    return g_links.loadbrush ? g_links.loadbrush(L, file, transparent, id) : ERR_UNIMPLCMD;
}
