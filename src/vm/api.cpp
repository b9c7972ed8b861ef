// Native stack API: how commands, library inits, the runtime and plugins read and push values.
// Every precondition is checked and raises ERR_STACK, except while an error is unwinding.
#include "vm/vm_object.h"
#include "vm/vm_errcodes.h"

#include <charconv>

// A failed check during unwinding must not raise a second error on top of the first. The functions
// below therefore also need a harmless result for the case where a check fails and execution goes
// on.
static inline bool ChecksOn() { return !vm_ErrorFlag; }

static void ApiCheck(vmstateinfo *L, bool ok) {
    if (!ok && ChecksOn()) vm_RaiseError(L, ERR_STACK);
}

// Resolves an acceptable index: NULL when it names no value (a slot above the top, an upvalue
// beyond the running closure's count).
static vmvalueinfo *IndexToAddress(vmstateinfo *L, int idx) {
    if (idx > 0) {
        vmvalueinfo *o = L->base + (idx - 1);
        // The bound here is the whole allocated stack, not the top: a slot between the top and the
        // end is a legal question with the answer "no value".
        ApiCheck(L, o < L->stack + L->stacksize);
        return o >= L->top ? nullptr : o;
    }
    if (idx > VM_REGISTRYINDEX) {
        // Negative indices count back from the top, -1 being the last value, and may not reach
        // below the frame's base. Index 0 also lands in this branch and fails the check.
        ApiCheck(L, idx != 0 && -idx <= L->top - L->base);
        return L->top + idx;
    }
    if (idx == VM_REGISTRYINDEX) return &G(L)->registry;
    if (idx == VM_GLOBALSINDEX) return &L->globals;
    // Indices below the globals index name upvalues: one below it is upvalue 1, two below it is
    // upvalue 2. They belong to the running function, which sits in the slot just under the base,
    // and exist only for a native closure.
    int n = VM_GLOBALSINDEX - idx;
    const vmvalueinfo *func = L->base - 1;
    if (!ttisfunction(func) || !clvalue(func)->h.isnative) return nullptr;
    vmnativeclosureinfo *c = &clvalue(func)->c;
    return n <= c->h.nupvalues ? &c->upvalue[n - 1] : nullptr;
}

// Resolves an index that must name a value.
static vmvalueinfo *ValidAddress(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    ApiCheck(L, o != nullptr);
    // The nil object is reached only when the check did not raise. It is shared, so callers may
    // read through the result but not write to it.
    return o ? o : const_cast<vmvalueinfo *>(&vm_NilObject);
}

// The limit is that of the current call frame, tested before the slot is written.
static void PushCheck(vmstateinfo *L) { ApiCheck(L, L->top < L->ci->top); }

static void NeedValues(vmstateinfo *L, int n) { ApiCheck(L, L->top - L->base >= n); }

int vm_GetTop(vmstateinfo *L) { return static_cast<int>(L->top - L->base); }

// A non-negative index sets the height of the frame and fills new slots with nil, so no stale
// value becomes visible. A negative one is relative: -1 changes nothing, -2 drops one value and -3
// drops two.
void vm_SetTop(vmstateinfo *L, int idx) {
    if (idx >= 0) {
        ApiCheck(L, idx <= L->stack_last - L->base);
        while (L->top < L->base + idx) setnilvalue(L->top++);
        L->top = L->base + idx;
    } else {
        ApiCheck(L, -(idx + 1) <= L->top - L->base);
        L->top += idx + 1;
    }
}

void vm_PushValue(vmstateinfo *L, int idx) {
    vmvalueinfo *o = ValidAddress(L, idx);
    PushCheck(L);
    setobj(L->top, o);
    L->top++;
}

int vm_GetType(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    return o ? o->tt : VMT_NONE;
}

const char *vm_GetTypeName(vmstateinfo *, int type) {
    // The position is the type number, so the order must follow the VMT_ constants. Light and full
    // userdata share one name.
    static const char *const names[] = {"nil", "boolean", "userdata", "number", "string",
                                        "table", "function", "userdata", "thread"};
    if (type < 0 || type > VMT_THREAD) return "no value";
    return names[type];
}

void vm_PushNil(vmstateinfo *L) {
    PushCheck(L);
    setnilvalue(L->top++);
}

void vm_PushNumber(vmstateinfo *L, double n) {
    PushCheck(L);
    setnvalue(L->top++, n);
}

void vm_PushBoolean(vmstateinfo *L, int b) {
    PushCheck(L);
    setbvalue(L->top++, b);
}

void vm_PushLightUserdata(vmstateinfo *L, void *p) {
    PushCheck(L);
    setpvalue(L->top++, p);
}

void vm_PushStringLen(vmstateinfo *L, const char *s, size_t len) {
    PushCheck(L);
    // The collector gets its step before the string is made. Afterwards the new string would be
    // held by no stack slot until the store below.
    vm_CheckGC(L);
    setsvalue(L->top, vm_InternString(L, s, len));
    L->top++;
}

void vm_PushString(vmstateinfo *L, const char *s) {
    if (!s)
        vm_PushNil(L);
    else
        vm_PushStringLen(L, s, strlen(s));
}

void vm_NewTable(vmstateinfo *L) {
    PushCheck(L);
    vm_CheckGC(L);
    sethvalue(L->top, vm_CreateTable(L, 0, 0));
    L->top++;
}

static vmtableinfo *TableAt(vmstateinfo *L, int idx) {
    vmvalueinfo *t = ValidAddress(L, idx);
    ApiCheck(L, ttistable(t));
    return ttistable(t) ? hvalue(t) : nullptr;
}

// The key lies under the value at the top, and both are popped. The index is resolved while they
// are still there, so a table pushed just before them is at -3.
void vm_RawSet(vmstateinfo *L, int idx) {
    NeedValues(L, 2);
    vmtableinfo *t = TableAt(L, idx);
    if (t) setobj(vm_TableSet(L, t, L->top - 2), L->top - 1);
    L->top -= 2;
}

void vm_RawGet(vmstateinfo *L, int idx) {
    NeedValues(L, 1);
    vmtableinfo *t = TableAt(L, idx);
    // The result overwrites the key, so the height of the stack stays the same.
    setobj(L->top - 1, t ? vm_TableGet(t, L->top - 1) : &vm_NilObject);
}

// A missing value and a value that is not a number both give 0; a caller that must tell them apart
// has to look at the type first.
double vm_ToNumber(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    if (!o) return 0;
    return ttisnumber(o) ? o->value.n : 0;
}

void *vm_ToUserdata(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    if (!o) return nullptr;
    if (o->tt == VMT_LIGHTUSERDATA) return o->value.p;
    if (o->tt == VMT_USERDATA) return uvalue(o)->block();
    return nullptr;
}

// The conversion happens in the stack slot itself: a nil or a number there is a string afterwards.
// Numbers are written with 14 significant digits, so 0.1 + 0.2 reads as 0.3. Other types are left
// alone and give a null pointer.
const char *vm_ToString(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    if (!o) return nullptr;
    if (ttisnil(o)) {
        setsvalue(o, vm_InternString(L, "", 0));
    } else if (ttisnumber(o)) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, o->value.n, std::chars_format::general, 14);
        setsvalue(o, vm_InternString(L, buf, size_t(r.ptr - buf)));
    }
    return ttisstring(o) ? tsvalue(o)->data() : nullptr;
}

// ---- calls, native closures and coroutines ----

#include "vm/vm_call.h"

// The function must have been pushed before its arguments, hence the nargs + 1 values. An nresults
// of -1 keeps as many results as the function returns.
int vm_Call(vmstateinfo *L, int nargs, int nresults) {
    ApiCheck(L, nargs >= 0 && nresults >= -1);
    NeedValues(L, nargs + 1);
    // Room for more results than the function and its arguments occupy.
    if (nresults > nargs + 1) vm_CheckStack(L, nresults - nargs - 1);
    const int code = vm_DoCall(L, L->top - (nargs + 1), nresults);
    // An open number of results may end above the frame's limit, which is raised to keep the top
    // within it.
    if (nresults == -1 && L->top > L->ci->top) L->ci->top = L->top;
    return code;
}

namespace {
struct ProtectedCallArgs {
    // An offset instead of a pointer, because the stack may be moved while the call runs.
    ptrdiff_t func;
    int nresults;
    int code; // a native callee's error code
};

void ProtectedCallBody(vmstateinfo *L, void *data) {
    auto *a = static_cast<ProtectedCallArgs *>(data);
    a->code = vm_DoCall(L, vm_RestoreStack(L, a->func), a->nresults);
}

// Nested vm_ProtectedCall runs; a call made while more than 50 run is refused.
int g_protectedCalls = 0;
constexpr int kMaxProtectedCalls = 50;
} // namespace

int vm_ProtectedCall(vmstateinfo *L, int nargs, int nresults, int errfunc) {
    ApiCheck(L, nargs >= 0 && nresults >= -1);
    NeedValues(L, nargs + 1);
    if (g_protectedCalls > kMaxProtectedCalls) return ERR_STACK;
    if (nresults > nargs + 1) vm_CheckStack(L, nresults - nargs - 1);
    // The offset is taken after room has been made for the results, and nresults and the error
    // slot travel with it to ProtectedCallBody.
    ProtectedCallArgs args = {vm_SaveStack(L, L->top - (nargs + 1)), nresults, 0};
    // An offset of 0 means that there is no error handler.
    const ptrdiff_t ef = errfunc == 0 ? 0 : vm_SaveStack(L, ValidAddress(L, errfunc));
    g_protectedCalls++;
    const int status = vm_RunProtectedCall(L, ProtectedCallBody, &args, args.func, ef);
    g_protectedCalls--;
    if (status != 0) {
        // After an error the function, its arguments and whatever was pushed above them are gone
        // from the stack.
        L->top = vm_RestoreStack(L, args.func);
        return status;
    }
    if (nresults == -1 && L->top > L->ci->top) L->ci->top = L->top;
    // The run can succeed and still hand back a non-zero code, the one a native callee returned
    // instead of raising.
    return args.code;
}

void vm_PushNativeClosure(vmstateinfo *L, vmnativefunc fn, int n) {
    ApiCheck(L, n >= 0 && n <= 255);
    NeedValues(L, n);
    vm_CheckGC(L);
    vmclosureinfo *cl = vm_NewNativeClosure(L, n);
    cl->c.f = fn;
    // The values leave the stack only after the closure is allocated, so they stay reachable until
    // then. They keep their order: the first one pushed becomes upvalue 1.
    L->top -= n;
    for (int i = 0; i < n; i++) setobj(&cl->c.upvalue[i], L->top + i);
    setclvalue(L->top, cl);
    L->top++;
}

// The new thread is also left on the caller's stack, which keeps it reachable; popping it without
// storing it elsewhere gives it up to the collector.
vmstateinfo *vm_NewThread(vmstateinfo *L) {
    PushCheck(L);
    vm_CheckGC(L);
    vmstateinfo *co = vm_NewCoroutineState(L);
    setthvalue(L->top, co);
    L->top++;
    return co;
}

void vm_MoveValues(vmstateinfo *from, vmstateinfo *to, int n) {
    if (from == to) return;
    ApiCheck(from, n >= 0);
    NeedValues(from, n);
    ApiCheck(to, to->ci->top - to->top >= n);
    // Lowering the top does not erase the slots, so the values can still be read above it and are
    // copied from the lowest up, which keeps their order.
    from->top -= n;
    for (int i = 0; i < n; i++) setobj(to->top++, from->top + i);
}
