// Protected runs, raising and throwing error codes, the current state, and stack and frame growth.
//
// An error unwinds as a C++ exception of a type private to this file, caught only by vm_RunProtected.
// Destructors of every frame in between run; plugin code compiled as C is crossed through its unwind
// tables (C on this platform is compiled with them by default).
#include "vm/internal/call.h"
#include "vm/internal/object.h"
#include "vm/vm_errcodes.h"

#include <cstdlib>

namespace {
struct VMUnwind {
    int code;
};
} // namespace

int vm_ErrorFlag = 0;
int vm_ErrorLine = -1;

static vmstateinfo *g_currentState = nullptr;

vmstateinfo *vm_GetCurrentState(void) { return g_currentState; }
void vm_SetCurrentState(vmstateinfo *L) { g_currentState = L; }

int vm_RunProtected(vmstateinfo *L, vmprotectedfunc f, void *data) {
    vmprotectframeinfo pf;
    pf.previous = L->errorJmp;
    pf.status = 0;
    L->errorJmp = &pf;
    vmstateinfo *previousState = g_currentState;
    g_currentState = L;
    // GOSUB positions pushed by the frames that an error removes go with them.
    const int gosubDepth = vm_GosubDepth;
    try {
        f(L, data);
    } catch (const VMUnwind &e) {
        pf.status = e.code;
        if (vm_GosubDepth > gosubDepth) vm_GosubDepth = gosubDepth;
    }
    g_currentState = previousState;
    L->errorJmp = pf.previous;
    // The error has been handled here: the stack API's checks apply again.
    vm_ErrorFlag = 0;
    return pf.status;
}

void vm_Throw(vmstateinfo *L, int code) {
    vm_ErrorFlag = 1;
    if (!L->errorJmp) {
        if (L->global && L->global->panic) L->global->panic(L);
        exit(1);
    }
    L->errorJmp->status = code;
    throw VMUnwind{code};
}

// Line of the instruction that is running in the current frame, or -1 when no script function runs.
static int CurrentLine(vmstateinfo *L) {
    vmframeinfo *ci = L->ci;
    if (!ci || (ci->state & VM_CI_NATIVE)) return -1;
    if (!ci->savedpc) return -1;
    const vmvalueinfo *func = ci->base - 1;
    if (!ttisfunction(func) || clvalue(func)->h.isnative) return -1;
    const vmprotoinfo *p = clvalue(func)->l.p;
    ptrdiff_t pc = ci->savedpc - p->code;
    if (pc <= 0) return -1;
    if (!p->lineinfo || pc > p->sizelineinfo) return 0;
    return p->lineinfo[pc - 1];
}

void vm_RaiseError(vmstateinfo *L, int code) {
    vm_ErrorLine = CurrentLine(L);
    if (vm_Runtime.updatefunctionname) vm_Runtime.updatefunctionname(L);
    vm_Throw(L, code);
}

int vm_RunProtectedCall(vmstateinfo *L, vmprotectedfunc f, void *data, ptrdiff_t oldtop, ptrdiff_t ef) {
    uint16_t oldnCcalls = L->nCcalls;
    ptrdiff_t oldci = L->ci - L->base_ci;
    uint8_t oldallowhooks = L->allowhook;
    ptrdiff_t olderrfunc = L->errfunc;
    L->errfunc = ef;
    int status = vm_RunProtected(L, f, data);
    if (status != 0) {
        vm_CloseUpvalues(L, reinterpret_cast<vmvalueinfo *>(reinterpret_cast<char *>(L->stack) + oldtop));
        L->nCcalls = oldnCcalls;
        L->ci = L->base_ci + oldci;
        L->base = L->ci->base;
        L->allowhook = oldallowhooks;
        L->stack_last = L->stack + (L->stacksize - VM_EXTRA_STACK - 1);
        if (L->size_ci > VM_MAX_CALLS && (L->ci - L->base_ci) + 1 < VM_MAX_CALLS - 1)
            vm_ReallocFrames(L, VM_MAX_CALLS);
    }
    L->errfunc = olderrfunc;
    return status;
}

int vm_RunProtectedNative(vmstateinfo *L, vmprotectedfunc f, void *data) {
    const ptrdiff_t top = vm_SaveStack(L, L->top);
    const int status = vm_RunProtectedCall(L, f, data, top, L->errfunc);
    if (status != 0) L->top = vm_RestoreStack(L, top);
    return status;
}

void vm_ReallocStack(vmstateinfo *L, int newsize) {
    vmvalueinfo *oldstack = L->stack;
    L->stack = static_cast<vmvalueinfo *>(vm_Realloc(L, L->stack, sizeof(vmvalueinfo) * size_t(L->stacksize),
                                                     sizeof(vmvalueinfo) * size_t(newsize)));
    for (int i = L->stacksize; i < newsize; i++) setnilvalue(L->stack + i);
    L->stacksize = newsize;
    L->stack_last = L->stack + (newsize - VM_EXTRA_STACK - 1);
    auto move = [&](vmvalueinfo *p) { return L->stack + (p - oldstack); };
    L->top = move(L->top);
    L->base = move(L->base);
    for (vmupvalueinfo *up = L->openupval; up; up = reinterpret_cast<vmupvalueinfo *>(up->gch.next))
        up->v = move(up->v);
    for (vmframeinfo *ci = L->base_ci; ci <= L->ci; ci++) {
        ci->top = move(ci->top);
        ci->base = move(ci->base);
    }
}

void vm_ReallocFrames(vmstateinfo *L, int newsize) {
    vmframeinfo *oldci = L->base_ci;
    L->base_ci = static_cast<vmframeinfo *>(
        vm_Realloc(L, L->base_ci, sizeof(vmframeinfo) * L->size_ci, sizeof(vmframeinfo) * size_t(newsize)));
    L->size_ci = static_cast<uint16_t>(newsize);
    L->ci = L->base_ci + (L->ci - oldci);
    L->end_ci = L->base_ci + newsize;
}

void vm_GrowStack(vmstateinfo *L, int n) {
    if (n <= L->stacksize)
        vm_ReallocStack(L, 2 * L->stacksize);
    else
        vm_ReallocStack(L, L->stacksize + n + VM_EXTRA_STACK);
}
