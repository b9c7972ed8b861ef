// Plugin hooks and call hooks. The interpreter asks the call hooks before every native call only
// while some enabled hook watches a function: then one hash-set look-up tells whether the function
// is watched at all; otherwise the interpreter's check is one load of a NULL link.
#include "core/plugins/pluginhooks.h"

#include "core/errors/scriptpos.h"
#include "core/events/eventloop.h"
#include "platform/os/ksos.h"
#include "vm/vm_links.h"

#include <new>
#include <unordered_set>

namespace {

// The hook lists and the call hook that is running (main thread).
pluginhookinfo *g_hooks = nullptr;
callhookinfo *g_callHooks = nullptr;
callhookinfo *g_runningCallHook = nullptr;
// Every function watched by an enabled call hook (main thread); rebuilt when the lists change.
std::unordered_set<vmnativefunc> *g_watched = nullptr;

typedef int (*hookpollfunc)(vmstateinfo *L, void *userdata);
typedef void (*hookstartfunc)(void *zero, void *userdata);
typedef void (*hookdropfunc)(void *window, int installed, void *userdata);

bool InList(const pluginhookinfo *hook) {
    for (const pluginhookinfo *h = g_hooks; h; h = h->next)
        if (h == hook) return true;
    return false;
}

bool InList(const callhookinfo *hook) {
    for (const callhookinfo *h = g_callHooks; h; h = h->next)
        if (h == hook) return true;
    return false;
}

// Rebuilds the watched set and connects the interpreter only while it is not empty. A set that
// cannot be built leaves the link on with the lists as the only source (RunPluginCallHook walks
// them when the set is missing).
void RebuildWatchedSet() {
    delete g_watched;
    g_watched = nullptr;
    bool any = false;
    for (const callhookinfo *h = g_callHooks; h; h = h->next)
        if (!h->disabled && h->watched) any = true;
    if (!any) {
        vm_SetPluginCallHookLink(nullptr);
        return;
    }
    // The interpreter's filter lets through only calls of watched functions (and the few that share
    // their marks); the set then tells those apart.
    vm_ClearPluginCallHookFilter();
    auto *set = new (std::nothrow) std::unordered_set<vmnativefunc>;
    for (const callhookinfo *h = g_callHooks; h; h = h->next)
        for (const callhookwatchinfo *w = h->disabled ? nullptr : h->watched; w; w = w->next) {
            vm_AddPluginCallHookFilter(w->function);
            try {
                if (set) set->insert(w->function);
            } catch (const std::bad_alloc &) {
                delete set;
                set = nullptr;
            }
        }
    g_watched = set;
    vm_SetPluginCallHookLink(RunPluginCallHook);
}

bool Watches(const callhookinfo *hook, vmnativefunc function) {
    for (const callhookwatchinfo *w = hook->watched; w; w = w->next)
        if (w->function == function) return true;
    return false;
}

struct hookedcall {
    callhookinfo *hook;
    vmnativefunc function;
    int result;
};

void HookedCallBody(vmstateinfo *L, void *data) {
    auto *call = static_cast<hookedcall *>(data);
    call->result = call->hook->call(call->hook, L, call->function, call->hook->userdata);
}

} // namespace

pluginhookinfo *AddPluginHook(uint32_t kind, void *function, void *userdata, uint32_t foreign) {
    if (kind >= 5) return nullptr;
    auto *hook = static_cast<pluginhookinfo *>(ksos_AllocMem(sizeof(pluginhookinfo), 1));
    if (!hook) return nullptr;
    hook->kind = kind;
    hook->foreign = foreign ? 1 : 0;
    hook->userdata = userdata;
    hook->function[kind] = function;
    pluginhookinfo **tail = &g_hooks;
    while (*tail) tail = &(*tail)->next;
    *tail = hook;
    SetEventLoopPluginHooks(RunPollPluginHooks);
    return hook;
}

pluginhookinfo *api_AddHook(uint32_t kind, void *function, void *userdata) {
    return AddPluginHook(kind, function, userdata, 0);
}

void EnablePluginHook(pluginhookinfo *hook, uint32_t disabled) {
    if (InList(hook)) hook->disabled = disabled ? 1 : 0;
}

void RemovePluginHook(pluginhookinfo *hook) {
    for (pluginhookinfo **p = &g_hooks; *p; p = &(*p)->next) {
        if (*p != hook) continue;
        *p = hook->next;
        ksos_FreeMem(hook);
        return;
    }
}

void SuspendPluginHooks(int flag) {
    for (pluginhookinfo *h = g_hooks; h; h = h->next) h->suspended = flag ? 1 : 0;
}

int RunPluginHooks(vmstateinfo *L, uint32_t kind, void *argument, int flag) {
    for (pluginhookinfo *h = g_hooks; h;) {
        pluginhookinfo *next = h->next; // a hook may remove itself
        if (h->kind == kind && !h->disabled && !h->suspended && !h->foreign && h->function[kind]) {
            void *fn = h->function[kind];
            if (kind == 1) {
                if (int result = reinterpret_cast<hookpollfunc>(fn)(L, h->userdata)) return result;
            } else if (kind == 3) {
                reinterpret_cast<hookstartfunc>(fn)(nullptr, h->userdata);
            } else if (kind == 4) {
                reinterpret_cast<hookdropfunc>(fn)(argument, flag, h->userdata);
            }
        }
        h = next;
    }
    return 0;
}

int RunPollPluginHooks(vmstateinfo *L, int kind) { return RunPluginHooks(L, uint32_t(kind), nullptr, 0); }

callhookinfo *api_AddCallHook(void *, void *, callhookfunc call, callhookerrorfunc error, void *userdata) {
    auto *hook = static_cast<callhookinfo *>(ksos_AllocMem(sizeof(callhookinfo), 1));
    if (!hook) return nullptr;
    hook->call = call;
    hook->error = error;
    hook->userdata = userdata;
    callhookinfo **tail = &g_callHooks;
    while (*tail) tail = &(*tail)->next;
    *tail = hook;
    return hook;
}

void api_RemoveCallHook(callhookinfo *hook) {
    for (callhookinfo **p = &g_callHooks; *p; p = &(*p)->next) {
        if (*p != hook) continue;
        *p = hook->next;
        while (callhookwatchinfo *w = hook->watched) {
            hook->watched = w->next;
            ksos_FreeMem(w);
        }
        if (g_runningCallHook == hook) g_runningCallHook = nullptr;
        ksos_FreeMem(hook);
        RebuildWatchedSet();
        return;
    }
}

int api_WatchCallHookFunction(callhookinfo *hook, vmnativefunc function) {
    if (!InList(hook) || !function) return 0;
    if (Watches(hook, function)) return 1;
    auto *w = static_cast<callhookwatchinfo *>(ksos_AllocMem(sizeof(callhookwatchinfo), 1));
    if (!w) return 0;
    w->function = function;
    w->next = hook->watched;
    hook->watched = w;
    RebuildWatchedSet();
    return 1;
}

void api_SetCallHookErrorFunc(callhookinfo *hook, callhookerrorfunc error) {
    if (InList(hook)) hook->error = error;
}

callhookerrorfunc api_GetCallHookErrorFunc(callhookinfo *hook) {
    return InList(hook) ? hook->error : nullptr;
}

void api_SetCallHookDisabled(callhookinfo *hook, uint32_t disabled) {
    if (!InList(hook)) return;
    hook->disabled = disabled ? 1 : 0;
    RebuildWatchedSet();
}

int RunPluginCallHook(vmstateinfo *L, vmnativefunc function, int *result) {
    if (g_watched && !g_watched->count(function)) return 0;
    callhookinfo *hook = g_callHooks;
    while (hook && (hook->disabled || !hook->call || !Watches(hook, function))) hook = hook->next;
    if (!hook) return 0;
    hookedcall call = {hook, function, 0};
    callhookinfo *outer = g_runningCallHook;
    g_runningCallHook = hook;
    const int status = vm_RunProtectedNative(L, HookedCallBody, &call);
    // The hook may have removed itself during the call: only a hook still listed hears of errors.
    const bool listed = g_runningCallHook == hook;
    g_runningCallHook = outer;
    if (status == 0) {
        *result = call.result;
        return 1;
    }
    if (!listed || !hook->error) vm_Throw(L, status); // the error goes on as it was raised
    hook->error(hook, L, status, hook->userdata);
    // The error ended the hooked call; its position belongs to no error any more.
    ResetCurrentFunctionName();
    *result = 0;
    return 1;
}

void FreePluginHooks() {
    while (pluginhookinfo *h = g_hooks) {
        g_hooks = h->next;
        ksos_FreeMem(h);
    }
    SetEventLoopPluginHooks(nullptr);
    while (g_callHooks) api_RemoveCallHook(g_callHooks);
    g_runningCallHook = nullptr;
    RebuildWatchedSet();
}
