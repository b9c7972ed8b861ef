// The script library "palette": its init (the command table, the constants of palettes, the list
// of palette objects, the palettes that BGPics and displays take from palette objects), its cleanup,
// and the palette file that SavePalette writes.
#pragma once

#include "draw/palettes/palettes.h"
#include "vm/vm.h"

#include <cstdint>
#include <vector>

int InitPaletteLibrary(vmstateinfo *L);
void FreePaletteLibrary(vmstateinfo *L);
// GetAttribute's rows of palette objects, registered (on) or removed.
void RegisterPaletteAttributeRows(bool on);

namespace palettecommands {
// The palette as an IFF ILBM without a body (big-endian): BMHD of size 0 with the depth as plane
// count, masking 2 and the pen when there is a transparent pen, the CMAP of the 2^depth pens, and
// one CRNG chunk per cycle range in table order.
std::vector<uint8_t> EncodePaletteFile(const palettearrayinfo *p);
} // namespace palettecommands
