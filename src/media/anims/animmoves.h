// Anims moved by the move commands: the links through which moves find an anim, load its frames,
// read their delays and insert the anim as a layer.
#pragma once

// Installs (or removes) the links with the move engine. Main thread only.
void InstallAnimMoves(int install);
