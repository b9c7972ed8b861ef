// Anim frames as drawing targets (SelectAnim, and SelectMask or SelectAlphaChannel of an anim): the
// planes of a frame handed to the drawing targets, and whether an anim is the selected target.
#pragma once

#include "media/anims/anims.h"

// Whether a frame of the anim is the current drawing target.
bool IsAnimDrawTarget(const animarrayinfo *anim);
// Installs (or removes) the anim side of the drawing targets and of moves.
void InstallAnimTargets(int install);
