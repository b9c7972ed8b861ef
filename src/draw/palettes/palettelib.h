// The script library "palette": its init (the command table, the constants of palettes, the list
// of palette objects, the palettes that BGPics and displays take from palette objects), its cleanup,
// and the palette file that SavePalette writes.
#pragma once

#include "draw/palettes/palettes.h"
#include "vm/vm.h"

#include <cstdint>
#include <vector>

// What ExtractPalette takes from an object of a kind that lives above the palettes (anims, font
// objects): the colours of its pens, the depth (1..8), the transparent pen (-1 none) and its cycle
// ranges. owned (may be NULL) is freed with ksos_FreeMem once the palette is made.
struct extractsourceinfo {
    const uint32_t *colours;
    uint32_t depth;
    int32_t transparentpen;
    const cyclerangeinfo *cycles;
    uint32_t cyclecount;
    void *owned;
};
// The look-up of such an object by its id and frame (from 1): 0, the kind's find error,
// ERR_ANIMFRAME or ERR_NEEDPALETTEIMAGE.
typedef int (*extractsourcefunc)(vmstateinfo *L, const ksidinfo &id, int64_t frame, extractsourceinfo *out);
// The library of the kind installs its look-up (NULL removes it).
void SetPaletteSource(int32_t type, extractsourcefunc lookup);

int InitPaletteLibrary(vmstateinfo *L);
void FreePaletteLibrary(vmstateinfo *L);

namespace palettecommands {
// The palette as an IFF ILBM without a body (big-endian): BMHD of size 0 with the depth as plane
// count, masking 2 and the pen when there is a transparent pen, the CMAP of the 2^depth pens, and
// one CRNG chunk per cycle range in table order.
std::vector<uint8_t> EncodePaletteFile(const palettearrayinfo *p);
} // namespace palettecommands
