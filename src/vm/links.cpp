// Setters and getters of the links and flags the machine shares with the runtime core.
#include "vm/vm_links.h"

#include "vm/internal/call.h"
#include "vm/internal/object.h"

#include <cstdlib>

// Stores host-supplied function pointers and flags in vm_Runtime, the record the rest of the
// machine reads them from, and hands the flags back on request. Setters overwrite the old value,
// so a null pointer clears a link, except for the allocator, which falls back to realloc. A null
// struct here acts as one full of null pointers and clears its four links together.
void vm_SetRuntimeLinks(const vmruntimelinks *links) {
    static const vmruntimelinks none = {};
    if (!links) links = &none;
    vm_Runtime.updatefunctionname = links->updatefunctionname;
    vm_Runtime.raiseexecerror = links->raiseexecerror;
    vm_Runtime.print = links->print;
    vm_Runtime.errorcaught = links->errorcaught;
}

void vm_SetPollLink(int (*poll)(vmstateinfo *L, int *code)) {
    vm_Runtime.poll = poll;
    // The link is stored before the request, so a poll made in answer to it finds the new
    // function.
    vm_RequestPoll();
}

void vm_SetErrorArgumentLinks(void (*seterrorstring)(const char *text), void (*seterrornumber)(int number)) {
    vm_Runtime.seterrorstring = seterrorstring;
    vm_Runtime.seterrornumber = seterrornumber;
}

void vm_SetErrorHandlerLinks(int (*callerrorhandler)(vmstateinfo *L, int code), vmnativefunc getlasterror) {
    vm_Runtime.callerrorhandler = callerrorhandler;
    vm_Runtime.getlasterror = getlasterror;
}

void vm_SetAllocatorLink(void *(*allocate)(void *block, size_t size)) {
    // Blocks obtained through this pointer are released with plain free in state.cpp, so a
    // replacement must return memory that free accepts.
    vm_SystemRealloc = allocate ? allocate : realloc;
}

void vm_SetCollationLink(int (*compare)(const char *a, const char *b, int casesensitive)) {
    vm_Runtime.comparecollated = compare;
}

void vm_SetPluginCallHookLink(int (*callhook)(vmstateinfo *L, vmnativefunc f, int *result)) {
    vm_Runtime.plugincallhook = callhook;
}

void vm_ClearPluginCallHookFilter(void) {
    for (uint64_t &word : vm_Runtime.plugincallfilter) word = 0;
}

void vm_AddPluginCallHookFilter(vmnativefunc f) {
    const uint32_t bit = PluginCallFilterBit(f);
    // Bit 70 lands in word 70 >> 6 = 1 at position 70 & 63 = 6. The constant must be 64 bits wide,
    // because the shift can reach 63.
    vm_Runtime.plugincallfilter[bit >> 6] |= uint64_t{1} << (bit & 63);
}

void vm_SetCallTrace(int on) { vm_Runtime.calltrace = on; }
int vm_GetCallTrace(void) { return vm_Runtime.calltrace; }
void vm_SetNoDebug(int on) { vm_Runtime.nodebug = on; }
int vm_GetNoDebug(void) { return vm_Runtime.nodebug; }
void vm_SetLastError(int code) { vm_Runtime.lasterror = code; }
int vm_GetLastError(void) { return vm_Runtime.lasterror; }
void vm_SetErrorRaising(int on) { vm_Runtime.errorraising = on; }
int vm_GetErrorRaising(void) { return vm_Runtime.errorraising; }
void vm_SetCallbackNesting(int depth) { vm_Runtime.callbacknesting = depth; }
int vm_GetCallbackNesting(void) { return vm_Runtime.callbacknesting; }
// Any nonzero value is stored as 1, while the other flag setters keep the number as given.
void vm_SetErrorHandlerSuppressed(int on) { vm_Runtime.handlersuppressed = on ? 1 : 0; }
int vm_GetErrorHandlerSuppressed(void) { return vm_Runtime.handlersuppressed; }
int vm_GetCallPosition(void) { return vm_Runtime.callposition; }
void vm_SetLabelDistance(int distance) { vm_Runtime.labeldistance = distance; }
void vm_SetErrorHandlerRef(uint32_t ref) { vm_Runtime.errorhandlerref = ref; }
uint32_t vm_GetErrorHandlerRef(void) { return vm_Runtime.errorhandlerref; }
int vm_GetErrorLine(void) { return vm_ErrorLine; }
