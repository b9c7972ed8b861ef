// The runtime core's side of the call machinery, as code outside the machine sets and reads it: the
// services the machine calls (error exit, script error handler, name recording, console output) and
// the flags it reads around every command call (call trace, no-debug, last error, error raising,
// callback nesting, the handler's registry reference). Without them the machine runs on its own.
#pragma once

#include "vm/vm.h"
#include "vm/vm_debuginfo.h"

#include <cstdint>

struct vmruntimehooks {
    // Records the running function's name and line when an error is raised.
    void (*updatefunctionname)(vmstateinfo *L);
    // The error exit for codes that commands return; when it returns, execution goes on.
    int (*raiseexecerror)(vmstateinfo *L, int code);
    // Console output of the call trace.
    void (*print)(const char *text);
    // Records the %s argument of the next message.
    void (*seterrorstring)(const char *text);
};
// Copies the hooks; NULL removes them all.
void vm_SetRuntimeHooks(const vmruntimehooks *hooks);

// The script's error handler: the caller that runs it (0 on success, else the handler's own code)
// and the GetLastError command, whose call leaves the last error alone. NULL removes them.
void vm_SetErrorHandlerHooks(int (*callerrorhandler)(vmstateinfo *L, int code), vmnativefunc getlasterror);

// Flags read by the call machinery.
void vm_SetCallTrace(int on);
int vm_GetCallTrace(void);
void vm_SetNoDebug(int on);
int vm_GetNoDebug(void);
void vm_SetLastError(int code);
int vm_GetLastError(void);
void vm_SetErrorRaising(int on);
int vm_GetErrorRaising(void);
void vm_SetCallbackNesting(int depth);
int vm_GetCallbackNesting(void);
// Registry reference of the script's error handler; 0xFFFFFFFF: none.
void vm_SetErrorHandlerRef(uint32_t ref);
uint32_t vm_GetErrorHandlerRef(void);

// Script line of the last raised error (-1: none known).
int vm_GetErrorLine(void);
