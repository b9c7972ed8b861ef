// The "moveobject" script library: MoveBrush, MoveAnim, MoveTextObject, MoveLayer and MoveSprite,
// blocking or as asynchronous drawing objects.
#pragma once

#include "display/sprites/moveobject.h"
#include "vm/vm.h"

int InitMoveObjectLibrary(vmstateinfo *L);

// Prepares a request (copied into a fresh allocation) and runs it: 0 results, 1 with the
// asynchronous drawing handle pushed, or an error code. The request's locks are lowered and its
// memory freed on every error.
int RunMoveObject(vmstateinfo *L, const moveobjectinfo *request);
