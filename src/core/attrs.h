// Runtime attributes: integer tags through which libraries exchange runtime-wide settings. The core
// keeps a few tags itself; all others go to the handlers that libraries register.
#pragma once

#include "vm/vm.h"

enum : int {
    RTATTR_QUIET = 1,
    RTATTR_NOSOUND = 2,
    RTATTR_AUDIOVALUE = 3,
    RTATTR_MASKMODE = 4,
    RTATTR_DECLARATIONS = 5,
    RTATTR_ALPHAINTENSITY = 6,
    RTATTR_CALLBACKDEPTH = 10,
    RTATTR_EXITONERROR = 11,
    RTATTR_ERRORPOSITION = 22,
    RTATTR_FORCESOUND = 33,
};

// A handler returns non-zero when it took the tag.
typedef int (*attrsethandler)(vmstateinfo *L, int tag, int value);
typedef int (*attrgethandler)(vmstateinfo *L, int tag, int *value);

struct rtattrpair {
    int tag;
    int value;
};
struct rtattrquery {
    int tag;
    int *value;
};

// Both lists end with tag 0.
void SetRuntimeAttrs(vmstateinfo *L, const rtattrpair *pairs);
int GetRuntimeAttrs(vmstateinfo *L, const rtattrquery *queries);
int AddAttrSetHandler(attrsethandler h);
int AddAttrGetHandler(attrgethandler h);
void FreeAttrHandlers();

// Shorthands for one tag.
void SetRuntimeAttr(vmstateinfo *L, int tag, int value);
// Reads a tag that the core keeps (1, 5, 10, 11, 22).
int GetRuntimeAttr(int tag);
