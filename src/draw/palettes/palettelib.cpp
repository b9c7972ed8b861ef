// The palette library's init and cleanup: constants, the object list, the palette link of BGPics.
#include "draw/palettes/palettelib.h"

#include "core/shutdown.h"
#include "display/bgpic/bgpicpalette.h"
#include "draw/palettes/palettes.h"
#include "gfx/drawmodes.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

const constantinfo kConstants[] = {
    {"PALETTE_DEFAULT", nullptr, PALETTE_DEFAULT},
    {"PALETTE_CGA", nullptr, PALETTE_CGA},
    {"PALETTE_EGA", nullptr, PALETTE_EGA},
    {"PALETTE_OCS", nullptr, PALETTE_OCS},
    {"PALETTE_AGA", nullptr, PALETTE_AGA},
    {"PALETTE_WORKBENCH", nullptr, PALETTE_WORKBENCH},
    {"PALETTE_MACINTOSH", nullptr, PALETTE_MACINTOSH},
    {"PALETTE_WINDOWS", nullptr, PALETTE_WINDOWS},
    {"PALETTE_GRAY4", nullptr, PALETTE_GRAY4},
    {"PALETTE_GRAY8", nullptr, PALETTE_GRAY8},
    {"PALETTE_GRAY16", nullptr, PALETTE_GRAY16},
    {"PALETTE_GRAY32", nullptr, PALETTE_GRAY32},
    {"PALETTE_GRAY64", nullptr, PALETTE_GRAY64},
    {"PALETTE_GRAY128", nullptr, PALETTE_GRAY128},
    {"PALETTE_GRAY256", nullptr, PALETTE_GRAY256},
    {"PALETTE_MONOCHROME", nullptr, PALETTE_MONOCHROME},
    {"NOPEN", nullptr, 4294967295.0},
    {"PALETTEMODE_PEN", nullptr, PALETTEMODE_PEN},
    {"PALETTEMODE_REMAP", nullptr, PALETTEMODE_REMAP},
    {"DITHERMODE_NONE", nullptr, DITHERMODE_NONE},
    {"DITHERMODE_FLOYDSTEINBERG", nullptr, DITHERMODE_FLOYDSTEINBERG},
    {nullptr, nullptr, 0},
};

// The BGPics' "palette" option: a palette object or a standard palette.
int PaletteForBGPic(vmstateinfo *, ksidinfo palette, uint32_t pen, int keeptransparent,
                    palettesourceinfo *out) {
    if (pen > 0x7FFFFFFF || (out->transparentpen != KS_NOPEN && out->transparentpen > 0x7FFFFFFF))
        return ERR_PENRANGE;
    palettesourceresult r{};
    r.transparentpen = out->transparentpen == KS_NOPEN ? -1 : int32_t(out->transparentpen);
    if (int error = GetPaletteSource(&palette, int32_t(pen), keeptransparent, &r)) return error;
    std::memcpy(out->colors, r.colours, sizeof(out->colors));
    out->depth = r.depth;
    out->transparentpen = r.transparentpen < 0 ? KS_NOPEN : uint32_t(r.transparentpen);
    out->cycleranges = r.cycles, out->cyclecount = int32_t(r.cyclecount);
    return 0;
}

const bgpicpalettelinks kBGPicLinks{PaletteForBGPic};

} // namespace

int InitPaletteLibrary(vmstateinfo *L) {
    vm_RegisterStaticConstants(L, kConstants);
    if (int error = RegisterObjectList(PaletteListHead())) return error;
    SetLibraryCleanup(CLEANUP_PALETTES, FreePaletteLibrary);
    SetBGPicPaletteLinks(&kBGPicLinks);
    return 0;
}

void FreePaletteLibrary(vmstateinfo *L) {
    SetBGPicPaletteLinks(nullptr);
    FreeAllPalettes(L);
}
