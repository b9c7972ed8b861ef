// Runtime attributes kept by the core and the handler lists for the others.
#include "core/attrs.h"

#include "vm/vm_errcodes.h"
#include "vm/vm_links.h"

#include <new>
#include <vector>

namespace {
// Exit on error (11) and the callback depth (10) are read by the call machinery, so they live there.
int g_quiet, g_declarations, g_errorPosition;
// Handlers are asked in the order they were added, and the first that returns non-zero ends the
// search. Adding one twice keeps both entries.
std::vector<attrsethandler> g_setHandlers;
std::vector<attrgethandler> g_getHandlers;

template <class H>
int Append(std::vector<H> &list, H h) {
    try {
        list.push_back(h);
    } catch (const std::bad_alloc &) {
        // A failed push_back leaves the list as it was, so the handlers added earlier keep
        // working.
        return ERR_MEM;
    }
    return 0;
}
} // namespace

void SetRuntimeAttr(vmstateinfo *L, int tag, int value) {
    switch (tag) {
    case RTATTR_QUIET: g_quiet = value; return;
    case RTATTR_DECLARATIONS: g_declarations = value; return;
    case RTATTR_EXITONERROR: vm_SetErrorRaising(value); return;
    case RTATTR_ERRORPOSITION: g_errorPosition = value; return;
    // The value is a direction, not a depth: from depth 2, the value 5 gives 3 and 0 then gives 2.
    // Each non-zero set therefore needs a matching zero.
    case RTATTR_CALLBACKDEPTH: vm_SetCallbackNesting(vm_GetCallbackNesting() + (value ? 1 : -1)); return;
    default:
        // A tag that no handler takes is dropped without an error.
        for (attrsethandler h : g_setHandlers)
            if (h(L, tag, value)) return;
    }
}

void SetRuntimeAttrs(vmstateinfo *L, const rtattrpair *pairs) {
    for (; pairs->tag != 0; pairs++) SetRuntimeAttr(L, pairs->tag, pairs->value);
}

int GetRuntimeAttr(int tag) {
    switch (tag) {
    case RTATTR_QUIET: return g_quiet;
    case RTATTR_DECLARATIONS: return g_declarations;
    case RTATTR_CALLBACKDEPTH: return vm_GetCallbackNesting();
    case RTATTR_EXITONERROR: return vm_GetErrorRaising();
    case RTATTR_ERRORPOSITION: return g_errorPosition;
    default: return 0;
    }
}

int GetRuntimeAttrs(vmstateinfo *L, const rtattrquery *queries) {
    int answered = 0;
    // A query that nobody answers is not counted and the core leaves its target untouched, so
    // callers should preset the target or compare the returned count.
    for (; queries->tag != 0; queries++) {
        switch (queries->tag) {
        case RTATTR_QUIET:
        case RTATTR_DECLARATIONS:
        case RTATTR_CALLBACKDEPTH:
        case RTATTR_EXITONERROR:
            *queries->value = GetRuntimeAttr(queries->tag);
            answered++;
            break;
        case RTATTR_ERRORPOSITION: break; // can be set only
        default:
            for (attrgethandler h : g_getHandlers)
                if (h(L, queries->tag, queries->value)) {
                    answered++;
                    break;
                }
        }
    }
    return answered;
}

int AddAttrSetHandler(attrsethandler h) { return Append(g_setHandlers, h); }
int AddAttrGetHandler(attrgethandler h) { return Append(g_getHandlers, h); }

void FreeAttrHandlers() {
    // Swapping with an empty temporary releases the storage as well; clear() alone would keep the
    // capacity.
    std::vector<attrsethandler>().swap(g_setHandlers);
    std::vector<attrgethandler>().swap(g_getHandlers);
}
