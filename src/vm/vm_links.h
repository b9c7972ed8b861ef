// What the runtime core lends the machine and the flags it shares with it, as code outside the
// machine sets and reads them: the services the machine calls (error exit, position recording,
// console output, error arguments, the script's error handler, the event poll) and the flags it reads
// around every command call (call trace, no-debug, last error, error raising, callback nesting, the
// handler's registry reference). Every service is a link: a function pointer that the runtime fills
// and that may be NULL; without them the machine runs on its own (tests, tools).
#pragma once

#include "vm/vm.h"
#include "vm/vm_debuginfo.h"

#include <cstdint>

// The runtime's services that every raised error and every command call may need.
struct vmruntimelinks {
    // Records the running function's name and line when an error is raised.
    void (*updatefunctionname)(vmstateinfo *L);
    // The error exit for codes that commands return; when it returns, execution goes on.
    int (*raiseexecerror)(vmstateinfo *L, int code);
    // Console output of the call trace.
    void (*print)(const char *text);
    // A caught call took a command's error code as its result and the script goes on: the
    // position recorded for that error is dropped, so that it is not taken for a later one's.
    void (*errorcaught)(vmstateinfo *L);
};
// Copies the links; NULL removes them all.
void vm_SetRuntimeLinks(const vmruntimelinks *links);

// The runtime's event poll while scripts compute: the interpreter calls it on the main thread about
// once a millisecond of script execution (and at once after vm_RequestPoll). It answers non-zero when
// the script must stop: with the user-abort flag set the machine raises ERR_USERABORT, else it raises
// the error code left in *code. NULL: no poll.
void vm_SetPollLink(int (*poll)(vmstateinfo *L, int *code));

// Record the %s and %d arguments of the next error message (argument checks, named errors).
void vm_SetErrorArgumentLinks(void (*seterrorstring)(const char *text), void (*seterrornumber)(int number));

// The script's error handler: the caller that runs it (0 on success, else the handler's own code)
// and the GetLastError command, whose call leaves the last error alone. NULL removes them.
void vm_SetErrorHandlerLinks(int (*callerrorhandler)(vmstateinfo *L, int code), vmnativefunc getlasterror);

// The allocator behind every block of the machine, with realloc's contract (a NULL block allocates).
// The machine frees blocks with free(), so it must hand out the C library's blocks; the runtime sets
// it before it opens a state. NULL: realloc itself.
void vm_SetAllocatorLink(void *(*allocate)(void *block, size_t size));

// The collating compare of the < operator on strings (case flag 1 = case-sensitive; negative, 0 or
// positive). NULL: a byte compare.
void vm_SetCollationLink(int (*compare)(const char *a, const char *b, int casesensitive));

// A plugin's call hook: the interpreter asks it before every native call while it is set; it
// answers non-zero when it took the call (the call's result in *result). NULL (the default): one
// load per call and nothing else.
void vm_SetPluginCallHookLink(int (*callhook)(vmstateinfo *L, vmnativefunc f, int *result));
// The functions the call hook watches, as a filter that the interpreter checks before it calls the
// link: a function never added is called at once. Clear empties it; Add marks a function (a few
// others may share its mark, so the link still decides).
void vm_ClearPluginCallHookFilter(void);
void vm_AddPluginCallHookFilter(vmnativefunc f);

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
// While set, the script's error handler is not called (a plugin asked for it).
void vm_SetErrorHandlerSuppressed(int on);
int vm_GetErrorHandlerSuppressed(void);
// Label jumps of commands (results -1 and -2): the position of the latest call (the instruction
// after it) and the label-jump slot, the distance of the label from that position.
int vm_GetCallPosition(void);
void vm_SetLabelDistance(int distance);
// Registry reference of the script's error handler; 0xFFFFFFFF: none.
void vm_SetErrorHandlerRef(uint32_t ref);
uint32_t vm_GetErrorHandlerRef(void);

// Script line of the last raised error (-1: none known).
int vm_GetErrorLine(void);
