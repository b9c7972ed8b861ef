// Anim frames for the palette library: a frame's palette for ExtractPalette, and a frame's pens and
// colours for the pen and palette operations. Main thread only.
#pragma once

// Installs (on) or removes the look-ups with the palette library (the anim library's init and cleanup).
void InstallAnimPaletteSource(bool on);
