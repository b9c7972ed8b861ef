// The "sprite" script library (CreateSprite ... SetSpriteZPos) and the double-buffer commands
// (BeginDoubleBuffer, EndDoubleBuffer, Flip), which it registers beside its own table.
#pragma once

#include "display/display.h"
#include "vm/vm.h"

#include <cstdint>

int InitSpriteLibrary(vmstateinfo *L);
void FreeSpriteLibrary(vmstateinfo *L);

// The double-buffer commands (dbufferlib.cpp), registered by InitSpriteLibrary.
int RegisterDoubleBufferCommands(vmstateinfo *L);
// The pixels the last software Flip copied into the shown picture.
int64_t LastFlipPixels();
