// The record of the debug interface: what vm_GetStack and vm_GetInfo fill in and what a hook receives.
#pragma once

#include <cstdint>

struct vmdebuginfo {
    int32_t event;
    const char *name;
    const char *namewhat; // "global", "local", "field", "method" or ""
    const char *what;     // "Kestrelle", "main", "C" or "tail"
    const char *source;
    int32_t currentline;
    int32_t nups;
    int32_t linedefined;
    char short_src[60];
    int32_t i_ci; // frame index; 0 = a lost tail call
};
