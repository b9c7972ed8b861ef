// The palette of an anim's frame for ExtractPalette. Main thread only.
#pragma once

// Installs (on) or removes the look-up with the palette library (the anim library's init and cleanup).
void InstallAnimPaletteSource(bool on);
