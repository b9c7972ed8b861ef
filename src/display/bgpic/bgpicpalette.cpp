// The palette links that the palette library fills.
#include "display/bgpic/bgpicpalette.h"

#include "vm/vm_errcodes.h"

namespace {
// Filled by the palette library at its init. Main thread only.
bgpicpalettelinks g_links{};
} // namespace

void SetBGPicPaletteLinks(const bgpicpalettelinks *links) { g_links = links ? *links : bgpicpalettelinks{}; }

int GetPaletteSource(vmstateinfo *L, ksidinfo palette, uint32_t pen, int keeptransparent,
                     palettesourceinfo *out) {
    if (!g_links.getpalettesource) return ERR_UNIMPLCMD;
    return g_links.getpalettesource(L, palette, pen, keeptransparent, out);
}

bool PenInRange(uint32_t pen, uint32_t depth) { return depth < 32 && uint64_t{pen} < (uint64_t{1} << depth); }
