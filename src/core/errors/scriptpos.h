// Where an error happened in the script: the running function's name, the source and the line of
// the compiled program, mapped through the applet's include table to the include file and its own
// line.
#pragma once

#include "vm/vm.h"

// Script position of the current error.
struct scriptpositioninfo {
    int line;           // -1 when unknown
    char source[1024];  // "?" when none
    char function[128]; // "----" when none
};
scriptpositioninfo &CurrentScriptPosition();
void ResetCurrentFunctionName();

// Walks the call stack from the running function outward while no function name is recorded
// ("----"): records the source name of the first level that names one and the function's name;
// then, while the line is unknown, the line of level 1. A recorded name means that the position of
// the error in flight is known (an error that a coroutine raised, raised again by its resumer).
void UpdateCurrentFunctionName(vmstateinfo *L);

// The include file and its line of the current error: "---" and -1 when no include entry covers it.
const char *GetScriptFileName(vmstateinfo *L);
int GetScriptLine(vmstateinfo *L);
