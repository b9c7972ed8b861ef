// The anim layer commands of the "layers" library (NextFrame, ModifyLayerFrames).
#pragma once

#include "vm/vm.h"

int Cmd_NextFrame(vmstateinfo *L);
int Cmd_ModifyLayerFrames(vmstateinfo *L);
