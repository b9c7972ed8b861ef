// Native stack API: how commands, library inits, the runtime and plugins read and push values.
// Every precondition is checked and raises ERR_STACK, except while an error is unwinding.
#include "vm/internal/object.h"
#include "vm/vm_errcodes.h"

#include "vm/internal/value.h"

#include <cstdarg>

// Turns stack indexes into value slots and moves values between native code and the running frame.
// A frame's values lie from L->base up to, but not including, L->top, and L->ci->top is the limit
// that ordinary pushes are tested against. Functions resolve an index through IndexToAddress,
// where a missing value is acceptable, or ValidAddress, where it is not, and then read, push or
// pop at L->top. Calls that can move the stack force slots to be kept as offsets or resolved
// again. Failed checks go through ApiCheck, which may return, so the code after a check still has
// to cope with the bad case.
static inline bool ChecksOn() { return !vm_ErrorFlag; }

// While vm_ErrorFlag is set a failed check does nothing and control returns to the caller, which
// is why many callers test the same condition again.
static void ApiCheck(vmstateinfo *L, bool ok) {
    if (!ok && ChecksOn()) vm_RaiseError(L, ERR_STACK);
}

// Resolves an acceptable index: NULL when it names no value (a slot above the top, an upvalue
// beyond the running closure's count).
static vmvalueinfo *IndexToAddress(vmstateinfo *L, int idx) {
    // With three values in the frame, index 1 is L->base, index 3 is the last value and index 4
    // gives null, as long as it still lies inside the allocated stack.
    if (idx > 0) {
        vmvalueinfo *o = L->base + (idx - 1);
        ApiCheck(L, o < L->stack + L->stacksize);
        return o >= L->top ? nullptr : o;
    }
    if (idx > VM_REGISTRYINDEX) {
        // With three values, -1 is the topmost and -3 is L->base; -4 would reach below the frame
        // and fails the check.
        ApiCheck(L, idx != 0 && -idx <= L->top - L->base);
        return L->top + idx;
    }
    if (idx == VM_REGISTRYINDEX) return &G(L)->registry;
    if (idx == VM_GLOBALSINDEX) return &L->globals;
    // Indexes below VM_GLOBALSINDEX count upvalues: one below it gives n = 1, which is element 0
    // of the array.
    int n = VM_GLOBALSINDEX - idx;
    // The running function sits in the slot just under its frame's base.
    const vmvalueinfo *func = L->base - 1;
    if (!ttisfunction(func) || !clvalue(func)->h.isnative) return nullptr;
    vmnativeclosureinfo *c = &clvalue(func)->c;
    return n <= c->h.nupvalues ? &c->upvalue[n - 1] : nullptr;
}

// Resolves an index that must name a value.
static vmvalueinfo *ValidAddress(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    ApiCheck(L, o != nullptr);
    return o ? o : const_cast<vmvalueinfo *>(&vm_NilObject);
}

// The comparison is strict because a push needs one free slot below the frame's limit.
static void PushCheck(vmstateinfo *L) { ApiCheck(L, L->top < L->ci->top); }

static void NeedValues(vmstateinfo *L, int n) { ApiCheck(L, L->top - L->base >= n); }

int vm_GetTop(vmstateinfo *L) { return static_cast<int>(L->top - L->base); }

void vm_SetTop(vmstateinfo *L, int idx) {
    if (idx >= 0) {
        // Growth is bounded here by the end of the usable stack, not by L->ci->top as in the push
        // functions.
        ApiCheck(L, idx <= L->stack_last - L->base);
        while (L->top < L->base + idx) setnilvalue(L->top++);
        // When shrinking, the loop above does nothing and this line drops the surplus: five values
        // and idx 2 leave the lowest two.
        L->top = L->base + idx;
    } else {
        ApiCheck(L, -(idx + 1) <= L->top - L->base);
        // An idx of -1 keeps everything and -2 drops one value, so -(n + 1) pops n values.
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
    // VMT_NONE marks an index without a value, which callers can tell apart from a slot holding
    // nil.
    return o ? o->tt : VMT_NONE;
}

const char *vm_GetTypeName(vmstateinfo *, int type) {
    // The array is indexed by type tag, so its order must follow the VMT_ values; light and full
    // userdata have separate tags but share a name.
    static const char *const names[] = {"nil",   "boolean",  "userdata", "number", "string",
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
    // The collector gets its chance before the string is made. Run afterwards, it could free the
    // new string, which nothing refers to until the slot is set.
    vm_CheckGC(L);
    setsvalue(L->top, vm_InternString(L, s, len));
    L->top++;
}

void vm_PushStringBlock(vmstateinfo *L, vmstringblockinfo *b) {
    PushCheck(L);
    vm_CheckGC(L);
    setsvalue(L->top, vm_AdoptStringBlock(L, b));
    L->top++;
}

void vm_PushString(vmstateinfo *L, const char *s) {
    // Null text becomes nil, so one value is pushed either way.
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
    // Null is reached only when ApiCheck let a non-table pass, so callers skip the access but
    // still leave the stack at its usual height.
    return ttistable(t) ? hvalue(t) : nullptr;
}

void vm_RawSet(vmstateinfo *L, int idx) {
    NeedValues(L, 2);
    // The table is resolved while key and value are still on the stack, so a negative idx must
    // count both: a table just below them is -3.
    vmtableinfo *t = TableAt(L, idx);
    if (t) setobj(vm_TableSet(L, t, L->top - 2), L->top - 1);
    L->top -= 2;
}

void vm_RawGet(vmstateinfo *L, int idx) {
    NeedValues(L, 1);
    vmtableinfo *t = TableAt(L, idx);
    // The result overwrites the key, so the height of the stack does not change.
    setobj(L->top - 1, t ? vm_TableGet(t, L->top - 1) : &vm_NilObject);
}

double vm_ToNumber(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    if (!o) return 0;
    vmvalueinfo scratch;
    const vmvalueinfo *n = vm_ValueToNumber(o, &scratch);
    // Zero is also the answer for a value that cannot be converted; vm_IsNumber tells the cases
    // apart. The result may point at scratch, so the number is read before returning.
    return n ? n->value.n : 0;
}

void *vm_ToUserdata(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    if (!o) return nullptr;
    if (o->tt == VMT_LIGHTUSERDATA) return o->value.p;
    if (o->tt == VMT_USERDATA) return uvalue(o)->block();
    return nullptr;
}

const char *vm_ToString(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    if (!o) return nullptr;
    // The conversion happens in the slot itself, so a number there becomes a string for later
    // readers too. The returned text belongs to that string and lasts no longer than it does.
    vm_ValueToString(L, o);
    return ttisstring(o) ? tsvalue(o)->data() : nullptr;
}

// ---- calls, native closures and coroutines ----

#include "vm/internal/call.h"

int vm_Call(vmstateinfo *L, int nargs, int nresults) {
    ApiCheck(L, nargs >= 0 && nresults >= -1);
    NeedValues(L, nargs + 1);
    // Room for more results than the function and its arguments occupy.
    if (nresults > nargs + 1) vm_CheckStack(L, nresults - nargs - 1);
    // The function lies under its arguments: with two arguments it is at L->top - 3.
    const int code = vm_DoCall(L, L->top - (nargs + 1), nresults);
    // With -1 all results are kept and may pass the frame's limit, so the limit is raised to the
    // new top. A further push then needs vm_EnsureStack first.
    if (nresults == -1 && L->top > L->ci->top) L->ci->top = L->top;
    return code;
}

namespace {
struct ProtectedCallArgs {
    // Kept as an offset, since the stack can be reallocated before the function is called and a
    // pointer would dangle.
    ptrdiff_t func;
    int nresults;
    int code; // a native callee's error code
};

void ProtectedCallBody(vmstateinfo *L, void *data) {
    auto *a = static_cast<ProtectedCallArgs *>(data);
    // The callee's own code goes into the record, apart from the status by which
    // vm_RunProtectedCall reports a raised error.
    a->code = vm_DoCall(L, vm_RestoreStack(L, a->func), a->nresults);
}

// Nested vm_ProtectedCall runs; a call made while more than 50 run is refused.
int g_protectedCalls = 0;
constexpr int kMaxProtectedCalls = 50;
} // namespace

int vm_ProtectedCall(vmstateinfo *L, int nargs, int nresults, int errfunc) {
    ApiCheck(L, nargs >= 0 && nresults >= -1);
    NeedValues(L, nargs + 1);
    // The refusal comes before anything is popped, so the function and its arguments stay on the
    // stack.
    if (g_protectedCalls > kMaxProtectedCalls) return ERR_STACK;
    if (nresults > nargs + 1) vm_CheckStack(L, nresults - nargs - 1);
    // The offset is taken after vm_CheckStack, which may move the stack.
    ProtectedCallArgs args = {vm_SaveStack(L, L->top - (nargs + 1)), nresults, 0};
    // Offset 0 means no handler. It cannot clash with a slot of the frame, because L->base always
    // lies above the first stack slot.
    const ptrdiff_t ef = errfunc == 0 ? 0 : vm_SaveStack(L, ValidAddress(L, errfunc));
    g_protectedCalls++;
    const int status = vm_RunProtectedCall(L, ProtectedCallBody, &args, args.func, ef);
    // A raised error comes back as a status, so this line also runs after failures and the count
    // stays balanced.
    g_protectedCalls--;
    if (status != 0) {
        // After an error the function, its arguments and everything above them are dropped; no
        // error value is left for the caller.
        L->top = vm_RestoreStack(L, args.func);
        return status;
    }
    if (nresults == -1 && L->top > L->ci->top) L->ci->top = L->top;
    // A run without a raised error can still return a nonzero code from a native callee.
    return args.code;
}

void vm_PushNativeClosure(vmstateinfo *L, vmnativefunc fn, int n) {
    ApiCheck(L, n >= 0 && n <= 255);
    NeedValues(L, n);
    vm_CheckGC(L);
    vmclosureinfo *cl = vm_NewNativeClosure(L, n);
    cl->c.f = fn;
    // The n values stay readable above the lowered top while they are copied. The first one pushed
    // becomes upvalue 1, and the closure then takes its slot.
    L->top -= n;
    for (int i = 0; i < n; i++) setobj(&cl->c.upvalue[i], L->top + i);
    setclvalue(L->top, cl);
    L->top++;
}

vmstateinfo *vm_NewThread(vmstateinfo *L) {
    PushCheck(L);
    vm_CheckGC(L);
    vmstateinfo *co = vm_NewCoroutineState(L);
    // The stack slot is what keeps the new thread reachable, so the returned pointer must not be
    // used once the last reference is gone.
    setthvalue(L->top, co);
    L->top++;
    return co;
}

void vm_MoveValues(vmstateinfo *from, vmstateinfo *to, int n) {
    if (from == to) return;
    ApiCheck(from, n >= 0);
    NeedValues(from, n);
    ApiCheck(to, to->ci->top - to->top >= n);
    from->top -= n;
    // Values are copied from the lowest up, so they keep their order on the receiving stack.
    for (int i = 0; i < n; i++) setobj(to->top++, from->top + i);
}

// ---- stack manipulation ----

// A positive or negative index that names a slot of the frame (no pseudo-index).
static vmvalueinfo *StackSlot(vmstateinfo *L, int idx) {
    ApiCheck(L, idx > VM_REGISTRYINDEX && idx != 0);
    vmvalueinfo *o = ValidAddress(L, idx);
    // Null covers the shared nil and other addresses outside the frame, which must not be shifted
    // or overwritten.
    return (o >= L->base && o < L->top) ? o : nullptr;
}

void vm_Remove(vmstateinfo *L, int idx) {
    vmvalueinfo *p = StackSlot(L, idx);
    if (!p) return;
    while (++p < L->top) setobj(p - 1, p);
    L->top--;
}

void vm_Insert(vmstateinfo *L, int idx) {
    vmvalueinfo *p = StackSlot(L, idx);
    if (!p) return;
    // The top value is saved first because the first shift overwrites its slot. Inserting at 2
    // turns a b c d into a d b c.
    vmvalueinfo v = *(L->top - 1);
    for (vmvalueinfo *q = L->top - 1; q > p; q--) setobj(q, q - 1);
    setobj(p, &v);
}

void vm_Replace(vmstateinfo *L, int idx) {
    NeedValues(L, 1);
    vmvalueinfo *o = ValidAddress(L, idx);
    // The globals slot must keep holding a table, so other types are refused for it.
    if (o == &L->globals) ApiCheck(L, ttistable(L->top - 1));
    if (o != &vm_NilObject) setobj(o, L->top - 1);
    L->top--;
}

int vm_EnsureStack(vmstateinfo *L, int n) {
    // The limit applies to the frame's own values plus n, and exceeding it is reported by 0 and
    // not by an error.
    if (n < 0 || (L->top - L->base) + n > VM_MAXNATIVESTACK) return 0;
    vm_CheckStack(L, n);
    // The frame's limit is only ever raised, and it is computed after vm_CheckStack because L->top
    // may have moved.
    if (L->ci->top < L->top + n) L->ci->top = L->top + n;
    return 1;
}

void vm_PushValueCopy(vmstateinfo *L, const vmvalueinfo *value) {
    // Room is made here in place of a check against the frame's limit. As the stack may move,
    // value must not point into it.
    vm_CheckStack(L, 1);
    setobj(L->top, value);
    L->top++;
    if (L->ci->top < L->top) L->ci->top = L->top;
}

// ---- queries ----

int vm_IsNativeFunction(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    return o && ttisfunction(o) && clvalue(o)->h.isnative;
}

int vm_IsNumber(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    vmvalueinfo scratch;
    // A converted number goes to scratch, so the slot keeps its value, unlike with vm_ToString.
    return o && vm_ValueToNumber(o, &scratch) != nullptr;
}

int vm_IsString(vmstateinfo *L, int idx) {
    int t = vm_GetType(L, idx);
    // Numbers count as strings because vm_ToString can convert them.
    return t == VMT_STRING || t == VMT_NUMBER;
}

int vm_IsUserdata(vmstateinfo *L, int idx) {
    int t = vm_GetType(L, idx);
    return t == VMT_USERDATA || t == VMT_LIGHTUSERDATA;
}

int vm_RawEqual(vmstateinfo *L, int i1, int i2) {
    vmvalueinfo *a = IndexToAddress(L, i1), *b = IndexToAddress(L, i2);
    return a && b && vm_RawEqualValues(a, b);
}

int vm_Equal(vmstateinfo *L, int i1, int i2) {
    vmvalueinfo *a = IndexToAddress(L, i1), *b = IndexToAddress(L, i2);
    // Values of different types are unequal at once, without reaching vm_EqualValues.
    if (!a || !b || a->tt != b->tt) return 0;
    return vm_EqualValues(L, a, b);
}

int vm_LessThan(vmstateinfo *L, int i1, int i2, int collate) {
    vmvalueinfo *a = IndexToAddress(L, i1), *b = IndexToAddress(L, i2);
    if (!a || !b) return 0;
    return vm_LessThanValues(L, a, b, collate);
}

// ---- conversions ----

int vm_ToBoolean(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    if (!o || ttisnil(o)) return 0;
    // Only nil, false and a missing value are false; the number 0 and the empty string are true.
    return o->tt == VMT_BOOLEAN ? o->value.b != 0 : 1;
}

size_t vm_GetStringLength(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    if (!o) return 0;
    vm_ValueToString(L, o);
    return ttisstring(o) ? tsvalue(o)->len() : 0;
}

int vm_GetStringFacts(vmstateinfo *L, int idx) {
    const vmvalueinfo *o = IndexToAddress(L, idx);
    if (!o || !ttisstring(o) || !tsvalue(o)->isLong()) return 0;
    // The facts share the shortlen field and exist for long strings alone. A result of 0 means
    // nothing is recorded, not that the text lacks the property.
    return (tsvalue(o)->gch.shortlen >> VM_STRING_FACTS_SHIFT) & (VM_STRING_UTF8 | VM_STRING_ASCII);
}

void vm_AddStringFacts(vmstateinfo *L, int idx, int facts) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    if (!o || !ttisstring(o) || !tsvalue(o)->isLong()) return;
    // ASCII text is also valid UTF-8, so both facts are recorded together.
    if (facts & VM_STRING_ASCII) facts |= VM_STRING_UTF8;
    tsvalue(o)->gch.shortlen |=
        uint16_t((facts & (VM_STRING_UTF8 | VM_STRING_ASCII)) << VM_STRING_FACTS_SHIFT);
}

vmnativefunc vm_ToNativeFunction(vmstateinfo *L, int idx) {
    return vm_IsNativeFunction(L, idx) ? clvalue(IndexToAddress(L, idx))->c.f : nullptr;
}

vmstateinfo *vm_ToThread(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    return o && o->tt == VMT_THREAD ? thvalue(o) : nullptr;
}

const void *vm_ToPointer(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    if (!o) return nullptr;
    switch (o->tt) {
    case VMT_TABLE:
    case VMT_FUNCTION:
    case VMT_THREAD: return o->value.gc;
    case VMT_USERDATA:
    case VMT_LIGHTUSERDATA: return vm_ToUserdata(L, idx);
    default: return nullptr;
    }
}

// ---- pushing values ----

void vm_PushStringNoCollect(vmstateinfo *L, const char *s) {
    PushCheck(L);
    // Without vm_CheckGC, objects not yet on the stack are not put at risk by a collection here.
    // Unlike vm_PushString, s must not be null.
    setsvalue(L->top, vm_InternString(L, s, strlen(s)));
    L->top++;
}

const char *vm_PushFormatV(vmstateinfo *L, const char *format, va_list args) {
    PushCheck(L);
    vm_CheckGC(L);
    return vm_FormatPushV(L, format, args);
}

const char *vm_PushFormat(vmstateinfo *L, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const char *s = vm_PushFormatV(L, format, ap);
    va_end(ap);
    return s;
}

// log2 of a hash size rounded up to a power of two (0 for none).
static int HashLog2(int nhash) {
    // A count of 5 gives 3, since 4 < 5 <= 8. The result stops at 25, which also keeps the shift
    // in range.
    int l = 0;
    while (l < 25 && (1 << l) < nhash) l++;
    return nhash > 0 ? l : 0;
}

void vm_NewTableSized(vmstateinfo *L, int narray, int nhash) {
    PushCheck(L);
    vm_CheckGC(L);
    sethvalue(L->top, vm_CreateTable(L, narray < 0 ? 0 : narray, HashLog2(nhash)));
    L->top++;
}

void vm_NewTableNoCollect(vmstateinfo *L) {
    PushCheck(L);
    sethvalue(L->top, vm_CreateTable(L, 0, 0));
    L->top++;
}

void *vm_NewUserdata(vmstateinfo *L, size_t size) {
    PushCheck(L);
    vm_CheckGC(L);
    vmuserdatainfo *u = vm_NewUserdataObject(L, size);
    setuvalue(L->top, u);
    L->top++;
    return u->block();
}

int vm_PushUpvalues(vmstateinfo *L) {
    const vmvalueinfo *func = L->base - 1;
    ApiCheck(L, ttisfunction(func) && clvalue(func)->h.isnative);
    // The test is repeated because ApiCheck returns while an error is unwinding, and the cast
    // below needs a native closure.
    if (!ttisfunction(func) || !clvalue(func)->h.isnative) return 0;
    vmclosureinfo *c = clvalue(func);
    int n = c->h.nupvalues;
    vm_EnsureStack(L, n + VM_MINNATIVESTACK);
    c = clvalue(L->base - 1); // the stack may have moved
    for (int i = 0; i < n; i++) setobj(L->top++, &c->c.upvalue[i]);
    return n;
}

// ---- tables, metatables and environments ----

void vm_GetTable(vmstateinfo *L, int idx) {
    NeedValues(L, 1);
    vmvalueinfo *t = ValidAddress(L, idx);
    // The lookup may run code that moves the stack, so the key's slot is kept as an offset and the
    // key itself is copied.
    ptrdiff_t key = vm_SaveStack(L, L->top - 1);
    vmvalueinfo k = *(L->top - 1);
    const vmvalueinfo *v = vm_GetTableValue(L, t, &k, 0);
    vmvalueinfo result = *v; // a computed value lives just above the top: copy it at once
    *vm_RestoreStack(L, key) = result;
}

void vm_RawGetIndex(vmstateinfo *L, int idx, int n) {
    vmtableinfo *t = TableAt(L, idx);
    PushCheck(L);
    setobj(L->top, t ? vm_TableGetIndex(t, n) : &vm_NilObject);
    L->top++;
}

int vm_RawGetIndexNumber(vmstateinfo *L, int idx, int n, double *out) {
    vmtableinfo *t = TableAt(L, idx);
    const vmvalueinfo *v = t ? vm_TableGetIndex(t, n) : &vm_NilObject;
    // The output is written for numbers only; for other types the caller has just the returned tag
    // to go by.
    if (v->tt == VMT_NUMBER) *out = v->value.n;
    return v->tt;
}

void vm_SetTable(vmstateinfo *L, int idx) {
    NeedValues(L, 2);
    vmvalueinfo *t = ValidAddress(L, idx);
    // The lookup gets local copies, which stay valid if the stack moves during the assignment.
    vmvalueinfo tv = *t, key = *(L->top - 2), value = *(L->top - 1);
    vm_SetTableValue(L, &tv, &key, &value);
    L->top -= 2;
}

void vm_RawSetIndex(vmstateinfo *L, int idx, int n) {
    NeedValues(L, 1);
    vmtableinfo *t = TableAt(L, idx);
    if (t) setobj(vm_TableSetIndex(L, t, n), L->top - 1);
    L->top--;
}

static vmtableinfo **MetatableSlot(vmvalueinfo *o) {
    if (o->tt == VMT_TABLE) return &hvalue(o)->metatable;
    if (o->tt == VMT_USERDATA) return &uvalue(o)->metatable;
    return nullptr;
}

int vm_GetMetatable(vmstateinfo *L, int idx) {
    vmvalueinfo *o = IndexToAddress(L, idx);
    vmtableinfo **mt = o ? MetatableSlot(o) : nullptr;
    // The default metatable is reported as none: the function returns 0 and pushes nothing.
    if (!mt || !*mt || *mt == defaultmeta(L)) return 0;
    PushCheck(L);
    sethvalue(L->top, *mt);
    L->top++;
    return 1;
}

int vm_SetMetatable(vmstateinfo *L, int idx) {
    NeedValues(L, 1);
    vmvalueinfo *o = ValidAddress(L, idx);
    vmvalueinfo *m = L->top - 1;
    ApiCheck(L, ttisnil(m) || ttistable(m));
    // Setting nil restores the machine's default metatable, so a table or userdata is not left
    // with a null one.
    vmtableinfo *newmt = ttistable(m) ? hvalue(m) : defaultmeta(L);
    vmtableinfo **slot = MetatableSlot(o);
    if (o->tt == VMT_TABLE)
        vm_SetTableMetatable(hvalue(o), newmt);
    else if (slot)
        *slot = newmt;
    L->top--;
    // Types without a metatable of their own give 0, though the value has been popped all the
    // same.
    return slot != nullptr;
}

void vm_GetEnvironment(vmstateinfo *L, int idx) {
    vmvalueinfo *o = ValidAddress(L, idx);
    PushCheck(L);
    // Script functions carry their own environment; any other value yields the state's globals.
    bool script = ttisfunction(o) && !clvalue(o)->h.isnative;
    setobj(L->top, script ? &clvalue(o)->l.g : &L->globals);
    L->top++;
}

int vm_SetEnvironment(vmstateinfo *L, int idx) {
    NeedValues(L, 1);
    ApiCheck(L, ttistable(L->top - 1));
    vmvalueinfo *o = ValidAddress(L, idx);
    bool script = ttisfunction(o) && !clvalue(o)->h.isnative && ttistable(L->top - 1);
    if (script) setobj(&clvalue(o)->l.g, L->top - 1);
    L->top--;
    return script;
}

int vm_Next(vmstateinfo *L, int idx) {
    NeedValues(L, 1);
    vmtableinfo *t = TableAt(L, idx);
    // One more slot is needed because the next key replaces the old one and its value goes just
    // above.
    PushCheck(L);
    if (!t) {
        L->top--;
        return 0;
    }
    if (vm_TableNext(L, t, L->top - 1)) {
        L->top++;
        return 1;
    }
    // At the end of the table the old key is popped too, so a finished loop leaves nothing behind.
    L->top--;
    return 0;
}

void vm_Concat(vmstateinfo *L, int n) {
    ApiCheck(L, n >= 0);
    if (n >= 2) {
        NeedValues(L, n);
        vm_CheckGC(L);
        vm_ConcatValues(L, n, L->top - 1);
        // The result lands in the lowest operand's slot: three operands lower the top by two. With
        // n = 1 the value is left as it is.
        L->top -= n - 1;
    } else if (n == 0) {
        PushCheck(L);
        setsvalue(L->top, vm_InternString(L, "", 0));
        L->top++;
    }
}

// The slot of upvalue n of a function value and its name, or NULL.
static vmvalueinfo *UpvalueSlot(vmvalueinfo *f, int n, const char **name) {
    if (!ttisfunction(f) || n < 1) return nullptr;
    vmclosureinfo *c = clvalue(f);
    if (n > c->h.nupvalues) return nullptr;
    if (c->h.isnative) {
        *name = "";
        // Upvalue numbers start at 1 and native upvalues have an empty name, so success is told by
        // a non-null result, not by the text.
        return &c->c.upvalue[n - 1];
    }
    const vmprotoinfo *p = c->l.p;
    *name = (p && n <= p->sizeupvalues && p->upvalues[n - 1]) ? p->upvalues[n - 1]->data() : "";
    return c->l.upvals[n - 1] ? c->l.upvals[n - 1]->v : nullptr;
}

const char *vm_GetUpvalue(vmstateinfo *L, int funcidx, int n) {
    const char *name = nullptr;
    vmvalueinfo *v = UpvalueSlot(ValidAddress(L, funcidx), n, &name);
    if (!v) return nullptr;
    PushCheck(L);
    setobj(L->top, v);
    L->top++;
    return name;
}

const char *vm_SetUpvalue(vmstateinfo *L, int funcidx, int n) {
    NeedValues(L, 1);
    const char *name = nullptr;
    vmvalueinfo *v = UpvalueSlot(ValidAddress(L, funcidx), n, &name);
    // On failure the value stays on the stack; it is popped only when the upvalue exists.
    if (!v) return nullptr;
    L->top--;
    setobj(v, L->top);
    return name;
}

// ---- calls, loading and the collector ----

int vm_ProtectedCallNative(vmstateinfo *L, vmnativefunc fn, void *ud) {
    // Two slots are needed, for the closure and for ud, which fn receives as its single argument.
    vm_EnsureStack(L, 2);
    vm_PushNativeClosure(L, fn, 0);
    vm_PushLightUserdata(L, ud);
    return vm_ProtectedCall(L, 1, 0, 0);
}

int vm_GetGCThreshold(vmstateinfo *L) {
    uint64_t t = G(L)->GCthreshold;
    // UINT64_MAX means collection is off and reads as -1; other thresholds are given in kilobytes,
    // capped at INT32_MAX.
    return t == UINT64_MAX ? -1 : static_cast<int>(t / 1024 > INT32_MAX ? INT32_MAX : t / 1024);
}

int vm_GetGCCount(vmstateinfo *L) {
    uint64_t n = G(L)->nblocks / 1024;
    return static_cast<int>(n > INT32_MAX ? INT32_MAX : n);
}

void vm_SetGCThreshold(vmstateinfo *L, int kb) {
    G(L)->GCthreshold = kb < 0 ? UINT64_MAX : uint64_t(kb) * 1024;
    // Checking at once lets a threshold below the current use take effect now, not at the next
    // allocation that checks.
    vm_CheckGC(L);
}

vmnativefunc vm_SetPanicHandler(vmstateinfo *L, vmnativefunc fn) {
    vmnativefunc old = G(L)->panic;
    G(L)->panic = fn;
    // The previous handler is returned so that the caller can put it back later.
    return old;
}
