// Plugin hooks (callbacks of five kinds that the runtime calls at fixed points) and call hooks (a
// plugin takes over the calls of chosen native functions and may catch the errors they raise).
// Plain lists owned by the runtime core; main thread only.
#pragma once

#include "vm/vm.h"

#include <cstdint>

struct pluginhookinfo {
    pluginhookinfo *next;
    uint32_t kind;    // 0 to 4
    uint32_t foreign; // 1: called through the foreign-call gate
    void *userdata;
    uint32_t disabled;
    uint32_t suspended;
    void *function[5]; // only the slot of the hook's kind is set
};
static_assert(sizeof(pluginhookinfo) == 72);

struct callhookinfo;
typedef int (*callhookfunc)(callhookinfo *hook, vmstateinfo *L, vmnativefunc function, void *userdata);
typedef int (*callhookerrorfunc)(callhookinfo *hook, vmstateinfo *L, int code, void *userdata);

struct callhookwatchinfo {
    callhookwatchinfo *next;
    vmnativefunc function;
};

struct callhookinfo {
    callhookinfo *next;
    callhookfunc call;
    callhookerrorfunc error;
    callhookwatchinfo *watched;
    uint32_t disabled;
    void *userdata;
};
static_assert(sizeof(callhookinfo) == 48);

// Appends a hook: NULL when memory is short or the kind is 5 or more.
pluginhookinfo *AddPluginHook(uint32_t kind, void *function, void *userdata, uint32_t foreign);
// The function table's form: a hook of the direct calling convention.
pluginhookinfo *api_AddHook(uint32_t kind, void *function, void *userdata);
// Set the disabled flag (non-zero disables) / unlink and free; a hook not in the list is ignored.
void EnablePluginHook(pluginhookinfo *hook, uint32_t disabled);
void RemovePluginHook(pluginhookinfo *hook);
void SuspendPluginHooks(int flag);
// Runs the enabled hooks of a kind in list order. Kind 1 (function(L, user data)) stops at the
// first non-zero result and returns it; kind 3 (function(0, user data)) and kind 4
// (function(window handle = argument, installed = flag, user data)) run every hook; 0.
int RunPluginHooks(vmstateinfo *L, uint32_t kind, void *argument, int flag);
// The event loop's link: kind 1 hooks of the event poll.
int RunPollPluginHooks(vmstateinfo *L, int kind);

callhookinfo *api_AddCallHook(void *ignored1, void *ignored2, callhookfunc call, callhookerrorfunc error,
                              void *userdata);
void api_RemoveCallHook(callhookinfo *hook);
// 1, or 0 when memory is short; a function already watched is not added twice.
int api_WatchCallHookFunction(callhookinfo *hook, vmnativefunc function);
void api_SetCallHookErrorFunc(callhookinfo *hook, callhookerrorfunc error);
callhookerrorfunc api_GetCallHookErrorFunc(callhookinfo *hook);
void api_SetCallHookDisabled(callhookinfo *hook, uint32_t disabled);

// The interpreter's link: 1 when an enabled call hook watching the function took the call (its
// result in *result), else 0. An error raised inside the hooked call goes to the hook's error
// callback when it has one: the error then ends the hooked call only, without results; otherwise
// it goes on unwinding as always.
int RunPluginCallHook(vmstateinfo *L, vmnativefunc function, int *result);

// Shutdown: every hook and call hook goes (before the plugins that own them are closed).
void FreePluginHooks();
