// The commands of the graphics library that live beside the runtime code they bind (asynchronous
// drawing, the attribute query), and the attribute rows of the object kinds that the library itself
// answers for.
#pragma once

#include "vm/vm.h"

int CmdGetAttribute(vmstateinfo *L);
int CmdAsyncDrawFrame(vmstateinfo *L);
int CmdCancelAsyncDraw(vmstateinfo *L);
int CmdFinishAsyncDraw(vmstateinfo *L);
int CmdSaveSnapshot(vmstateinfo *L);

// Draws the next frame (finish 0) or ends and frees the object (finish != 0). 0 or an error code.
struct asyncdrawarrayinfo;
int RunAsyncDrawFrame(vmstateinfo *L, asyncdrawarrayinfo *object, int finish);

// Registers the attribute rows of displays, background pictures, pointers, clip regions,
// asynchronous drawing objects, event handlers, intervals and timeouts.
void RegisterBuiltinAttributeRows();
void UnregisterBuiltinAttributeRows();
