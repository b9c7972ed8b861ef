// The call protocol: preparing a call (frames, vararg tables, "__call"), running native commands with
// their result convention (counts, error codes, label jumps, yields), finishing a call, the complete
// call of native code, named errors, coroutine resume and yield, and the hook call points.
#include "vm/internal/call.h"
#include "vm/internal/opcodes.h"
#include "vm/internal/table.h"
#include "vm/internal/value.h"
#include "vm/vm_errcodes.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

// Drives a call from its function slot to its delivered results. vm_PrepareCall opens the frame
// and either leaves a script for vm_Execute or runs the native command at once, and vm_FinishCall
// closes the frame and moves the results down; vm_DoCall joins these steps for callers in native
// code, while vm_ResumeBody does so for coroutines. Polls, hooks and tracing run inside that path
// and share vm_Runtime and the abort flag. Stack pointers are kept as offsets across steps that
// may move the stack, and turned back into pointers afterwards.
vmruntimeinfo vm_Runtime;
std::atomic<int> vm_UserAbort{0};

void vm_SetUserAbort(int on) { vm_UserAbort = on ? 1 : 0; }
int vm_GetUserAbort(void) { return vm_UserAbort; }

// ---- the event poll ----

std::atomic<int32_t> vm_PollCountdown{VM_POLL_EVENTS};

namespace {

// Limits polls nobody requested to one per millisecond; vm_PollDue lets a requested poll skip this
// wait.
constexpr std::chrono::microseconds kPollPeriod{1000};
std::chrono::steady_clock::time_point g_lastPoll;
bool g_polling = false; // a poll runs: scripts it calls do not poll again

// Calls the runtime's poll with room for what it pushes above every register of the frame, then
// raises what it answered.
void RunPoll(vmstateinfo *L) {
    // Both tops are saved as offsets because vm_CheckStack and the poll itself may move the stack.
    // L->top is then raised to the frame's top, since live registers can lie above the current
    // L->top and would be overwritten by what the poll pushes.
    const ptrdiff_t top = vm_SaveStack(L, L->top);
    const ptrdiff_t citop = vm_SaveStack(L, L->ci->top);
    if (L->top < L->ci->top) L->top = L->ci->top;
    vm_CheckStack(L, VM_MINNATIVESTACK);
    L->ci->top = L->top + VM_MINNATIVESTACK;
    struct PollingMark {
        PollingMark() { g_polling = true; }
        ~PollingMark() { g_polling = false; } // also when the poll raises
    } mark;
    int code = 0;
    const int stop = vm_Runtime.poll(L, &code);
    L->ci->top = vm_RestoreStack(L, citop);
    L->top = vm_RestoreStack(L, top);
    // Tested after both tops are restored, so the error leaves from a consistent frame. A user
    // abort wins over the poll's own code, and a stop with code 0 raises nothing.
    if (vm_UserAbort) vm_Throw(L, ERR_USERABORT);
    if (stop && code != 0) vm_Throw(L, code);
}

} // namespace

void vm_RequestPoll(void) { vm_PollCountdown.store(VM_POLL_REQUESTED, std::memory_order_relaxed); }

// Runs when the countdown is used up. The exchange rearms the counter and reads the old value in
// one atomic step, so a request stored by another thread is not lost between a read and a write.
// The old value is compared with half of VM_POLL_REQUESTED, not for equality, so a request need
// not be found at its exact value.
void vm_PollDue(vmstateinfo *L) {
    const bool requested =
        vm_PollCountdown.exchange(VM_POLL_EVENTS, std::memory_order_relaxed) <= VM_POLL_REQUESTED / 2;
    if (!vm_Runtime.poll || g_polling) return;
    const auto now = std::chrono::steady_clock::now();
    if (!requested && now - g_lastPoll < kPollPeriod) return;
    g_lastPoll = now;
    RunPoll(L);
}

// The two markers are told apart by address, not by content: vm_PrepareCall returns a pointer to
// one of them in place of a first result. They lie outside every stack, so test for them before
// comparing such a pointer with L->top.
vmvalueinfo vm_LabelMarkerAfter = {VMT_NIL, {nullptr}};
vmvalueinfo vm_LabelMarkerAgain = {VMT_NIL, {nullptr}};

// Nesting of coroutine resumes across the whole machine: each level nests the native stack.
static int g_resumeNesting = 0;

// ---- the error argument ----

static char g_errorArgument[1024];

// Keeps at most 1023 bytes plus the ending zero, so a text of 2000 bytes loses its last 977. The
// runtime callback gets the shared buffer, which the next call overwrites.
void vm_SetErrorArgument(const char *text) {
    size_t n = strlen(text);
    if (n >= sizeof g_errorArgument) n = sizeof g_errorArgument - 1;
    memcpy(g_errorArgument, text, n);
    g_errorArgument[n] = '\0';
    if (vm_Runtime.seterrorstring) vm_Runtime.seterrorstring(g_errorArgument);
}

const char *vm_GetErrorArgument(void) { return g_errorArgument; }

// ---- the script's error handler ----

int CanCallErrorHandler(void) {
    const vmruntimeinfo &r = vm_Runtime;
    // The inhandler test keeps an error raised while the handler runs from starting the handler
    // again. A reference of 0xFFFFFFFF rules the handler out as well.
    return r.errorraising && r.callbacknesting == 0 && !r.handlersuppressed && !r.inhandler &&
           r.errorhandlerref != 0xFFFFFFFFu && r.callerrorhandler != nullptr;
}

int CallErrorHandlerGuarded(vmstateinfo *L, int code) {
    vm_Runtime.inhandler = 1;
    const int result = vm_Runtime.callerrorhandler(L, code);
    vm_Runtime.inhandler = 0;
    return result;
}

// ---- debug helpers ----

static const vmprotoinfo *ScriptProto(const vmframeinfo *ci) {
    if (ci->state & VM_CI_NATIVE) return nullptr;
    // The called function sits in the slot just below its frame's base; vm_FinishCall relies on
    // the same layout.
    const vmvalueinfo *func = ci->base - 1;
    if (!ttisfunction(func) || clvalue(func)->h.isnative) return nullptr;
    return clvalue(func)->l.p;
}

// savedpc points to the instruction after the current one, hence the extra minus one: a savedpc of
// code + 5 gives 4. The answer is -1 for a native frame or one without a saved position.
int vm_CurrentPc(vmstateinfo *, vmframeinfo *ci) {
    const vmprotoinfo *p = ScriptProto(ci);
    if (!p) return -1;
    if (!ci->savedpc) return -1;
    return int(ci->savedpc - p->code) - 1;
}

// The operand may name a register or a constant, and only a string constant has a text to show;
// the rest become "?".
static const char *ConstantText(const vmprotoinfo *p, int rk) {
    if (ISK(rk) && INDEXK(rk) < p->sizek && ttisstring(&p->k[INDEXK(rk)]))
        return tsvalue(&p->k[INDEXK(rk)])->data();
    return "?";
}

// Explains where the value in a register came from, for error messages. An active local's name is
// preferred; otherwise vm_SymbolicExecute finds the instruction that set the register, and its
// opcode decides the kind of name. Returns null when nothing can be said, and callers must then
// not count on a useful name.
const char *vm_GetObjectName(vmstateinfo *L, vmframeinfo *ci, int reg, const char **name) {
    const vmprotoinfo *p = ScriptProto(ci);
    if (!p) return nullptr;
    const int pc = vm_CurrentPc(L, ci);
    if (pc < 0) return nullptr;
    if ((*name = vm_GetLocalName(p, reg + 1, pc)) != nullptr) return "local";
    int setpc;
    if (!vm_SymbolicExecute(p, pc, reg, &setpc) || setpc < 0) return nullptr;
    const vminstruction i = p->code[setpc];
    switch (vm_FileOpcode(p, i)) {
    case OP_GETGLOBAL: {
        const int bx = GETARG_Bx(i);
        if (bx < p->sizek && ttisstring(&p->k[bx])) {
            *name = tsvalue(&p->k[bx])->data();
            return "global";
        }
        return nullptr;
    }
    case OP_MOVE: {
        const int b = GETARG_B(i);
        // Follows the copy to its source. Only a lower register is followed, so the recursion must
        // end.
        if (b < GETARG_A(i)) return vm_GetObjectName(L, ci, b, name);
        return nullptr;
    }
    case OP_GETINDEX: *name = ConstantText(p, GETARG_C(i)); return "field";
    case OP_METHOD: *name = ConstantText(p, GETARG_C(i)); return "method";
    default: return nullptr;
    }
}

// The name under which the function of frame ci was called.
static const char *CalledFunctionName(vmstateinfo *L, vmframeinfo *ci) {
    const char *name;
    vm_GetFunctionName(L, ci, &name);
    return name;
}

static void Print(const std::string &text) {
    if (vm_Runtime.print)
        vm_Runtime.print(text.c_str());
    else
        fputs(text.c_str(), stdout);
}

// "Now calling name() with arguments ..." for the native call that is about to run.
static void TraceNativeCall(vmstateinfo *L) {
    std::string line;
    const char *name = CalledFunctionName(L, L->ci);
    const int nargs = int(L->top - L->base);
    if (name) {
        line.append("Now calling ").append(name).append("()");
    } else if (nargs == 2 && ttisstring(L->base + 1)) {
        line.append("Now trying to find metamethod ").append(tsvalue(L->base + 1)->data()).append("()");
    } else {
        line.append("Now calling <unknown>()");
    }
    if (nargs > 0) line.append(" with arguments ");
    char buf[64];
    for (int i = 0; i < nargs; i++) {
        const vmvalueinfo *a = L->base + i;
        snprintf(buf, sizeof buf, "#%d=", i + 1);
        line.append(buf);
        switch (a->tt) {
        case VMT_NIL: line.append("(NIL) "); break;
        case VMT_NUMBER: {
            // Six significant digits, independent of the locale: 1234567 becomes 1.23457e+06.
            // std::to_chars writes no ending zero, so one byte of the buffer is held back for it.
            auto r = std::to_chars(buf, buf + sizeof buf - 1, a->value.n, std::chars_format::general, 6);
            *r.ptr = '\0';
            line.append("(NUMBER)").append(buf).append(" ");
            break;
        }
        case VMT_STRING: line.append("(STRING)\"").append(tsvalue(a)->data()).append("\" "); break;
        case VMT_TABLE:
        case VMT_FUNCTION:
            snprintf(buf, sizeof buf, "%s%p ", a->tt == VMT_TABLE ? "(TABLE)" : "(FUNCPTR)",
                     static_cast<void *>(a->value.gc));
            line.append(buf);
            break;
        default:
            snprintf(buf, sizeof buf, "(INTERNAL)%d ", int(a->tt));
            line.append(buf);
            break;
        }
    }
    line.append("\n");
    Print(line);
}

// ---- frames and calls ----

static void GrowFrames(vmstateinfo *L) {
    // Beyond the limit the array has already been doubled once so that error handling can run.
    if (L->size_ci > VM_MAX_CALLS) vm_Throw(L, ERR_STACK);
    vm_ReallocFrames(L, 2 * L->size_ci);
    // Reached once the doubling has passed the limit. The error is raised with the new frames free
    // for its handling; if those run out too, the check at the top throws directly instead of
    // growing again.
    if (L->size_ci > VM_MAX_CALLS) vm_RaiseError(L, ERR_STACK);
}

// Puts the "__call" metamethod of a value that is not a function in its place; the value becomes the
// first argument.
static vmvalueinfo *TryCallMethod(vmstateinfo *L, vmvalueinfo *func) {
    const vmvalueinfo *tm = vm_GetEventMethod(L, func, VM_TM_CALL);
    if (!ttisfunction(tm)) vm_RaiseErrorNamed(L, func, ERR_FUNCDECLA, "()");
    // Copied out before the stack is touched. The shift then runs from the top down so that no
    // slot is overwritten before it is read: obj, 1, 2 becomes method, obj, 1, 2.
    const vmvalueinfo method = *tm;
    const ptrdiff_t funcr = vm_SaveStack(L, func);
    vm_CheckStack(L, 1);
    func = vm_RestoreStack(L, funcr);
    for (vmvalueinfo *p = L->top; p > func; p--) p[0] = p[-1];
    L->top++;
    *func = method;
    return func;
}

// A vararg function: missing parameters become nil, the extra arguments move into a table with the
// keys 0 .. n-1 and "n" = n, placed right after the parameters.
static void AdjustVarargs(vmstateinfo *L, const vmprotoinfo *p, vmvalueinfo *base) {
    // With two parameters and five arguments, the last three go to keys 0, 1 and 2, "n" is 3, and
    // L->top ends at base + 3. With one argument, the second parameter becomes nil and the table
    // holds only "n" = 0.
    const ptrdiff_t baser = vm_SaveStack(L, base);
    int nargs = int(L->top - base);
    if (nargs < p->numparams) {
        vm_CheckStack(L, p->numparams - nargs + 1);
        base = vm_RestoreStack(L, baser);
        for (; nargs < p->numparams; nargs++) setnilvalue(L->top++);
    } else {
        vm_CheckStack(L, 1);
        base = vm_RestoreStack(L, baser);
    }
    const int extra = nargs - p->numparams;
    vmtableinfo *t = vm_CreateTable(L, extra, 1);
    vmvalueinfo *first = vm_RestoreStack(L, baser) + p->numparams;
    for (int i = 0; i < extra; i++) setobj(vm_TableSetIndex(L, t, i), first + i);
    vmvalueinfo key;
    setsvalue(&key, vm_InternString(L, "n", 1));
    setnvalue(vm_TableSet(L, t, &key), double(extra));
    // The table takes the slot of the first extra argument, which is possible only now that the
    // extras have been copied.
    first = vm_RestoreStack(L, baser) + p->numparams;
    sethvalue(first, t);
    L->top = first + 1;
}

// Null means a script frame was pushed and vm_Execute must run it. Otherwise the native command
// has already run and its frame is still open: the result is its first return value, a label
// marker, or L->top + 1 for a yield. *code is written only on an unhandled failure, so the caller
// must set it to 0 first. With capture set, a failure becomes an ordinary result instead.
vmvalueinfo *vm_PrepareCall(vmstateinfo *L, vmvalueinfo *func, int *code, int capture) {
    if (!ttisfunction(func)) func = TryCallMethod(L, func);
    ptrdiff_t funcr = vm_SaveStack(L, func);
    if (L->ci + 1 == L->end_ci) GrowFrames(L);
    vmclosureinfo *cl = clvalue(vm_RestoreStack(L, funcr));

    if (!cl->h.isnative) {
        const vmprotoinfo *p = cl->l.p;
        if (p->is_vararg) AdjustVarargs(L, p, vm_RestoreStack(L, funcr) + 1);
        vm_CheckStack(L, p->maxstacksize);
        vm_PushScriptFrame(L, p, vm_RestoreStack(L, funcr), L->top);
        return nullptr;
    }

    vm_CheckStack(L, VM_MINNATIVESTACK);
    vmframeinfo *ci = ++L->ci;
    L->base = ci->base = vm_RestoreStack(L, funcr) + 1;
    // Gives the command VM_MINNATIVESTACK free slots above its arguments, which the vm_CheckStack
    // before it has reserved.
    ci->top = L->top + VM_MINNATIVESTACK;
    ci->state = VM_CI_NATIVE;
    ci->savedpc = nullptr;
    ci->tailcalls = 0;
    if (L->hookmask & VM_MASK_CALL) vm_CallHook(L, VM_HOOK_CALL, -1);
    if (vm_Runtime.calltrace && !vm_Runtime.nodebug && !vm_UserAbort) TraceNativeCall(L);
    vmnativefunc f = cl->c.f;
    // Each native command starts with a cleared last error, except the one that reads it, which
    // would otherwise erase its own answer.
    if (f != vm_Runtime.getlasterror) vm_Runtime.lasterror = 0;
    int n;
    // When the plugin hook returns true it has handled the call and set n itself, so the command
    // is not run.
    if (!(vm_Runtime.plugincallhook && PluginCallFiltered(f) && vm_Runtime.plugincallhook(L, f, &n)))
        n = f(L);

    // Values from 0 to 999 are result counts. The negative ones in this range are control signals
    // and fall through to the tests at the end.
    if (n >= VM_YIELD && n <= 999) {
        if (n >= 0) {
            if (n > L->top - L->base)
                n = int(L->top - L->base); // a command cannot return more than it pushed
            // A captured success puts 0 in front of the results: x, y becomes 0, x, y and n goes
            // from 2 to 3. A captured failure yields the error code as its single result.
            if (capture) {
                vm_CheckStack(L, 1);
                vmvalueinfo *first = L->top - n;
                for (vmvalueinfo *p = L->top; p > first; p--) p[0] = p[-1];
                setnvalue(first, 0);
                L->top++;
                n++;
            }
            return L->top - n;
        }
    } else if (capture) {
        if (vm_Runtime.errorcaught) vm_Runtime.errorcaught(L);
        vm_CheckStack(L, 1);
        setnvalue(L->top, double(n));
        L->top++;
        return L->top - 1;
    } else if (n != ERR_USERABORT && n != ERR_YIELD && CanCallErrorHandler()) {
        const int r = CallErrorHandlerGuarded(L, n);
        // The handler's answer follows the same convention: 0 to 999 counts results on the stack,
        // cut to what is there. *code stays untouched, so the caller sees a successful call.
        if (r >= 0 && r < 1000) {
            const int results = r > L->top - L->base ? int(L->top - L->base) : r;
            return L->top - results;
        }
        n = r; // the handler itself failed: its code stands for the command's
    }
    if (n == VM_LABELJUMP_AFTER) return &vm_LabelMarkerAfter;
    if (n == VM_LABELJUMP_AGAIN) return &vm_LabelMarkerAgain;
    // One past L->top is a position no real result can have, which is how callers recognise a
    // yield.
    if (n == VM_YIELD) return L->top + 1;
    *code = n;
    return L->top;
}

// Pops the current frame and moves its results down over the function slot. A wanted of -1 keeps
// all results; with 3 wanted and one present, two nils are added. Null, a label marker and the
// yield position all count as no results.
vmvalueinfo *vm_FinishCall(vmstateinfo *L, int wanted, vmvalueinfo *firstResult) {
    if (firstResult == nullptr || vm_IsLabelMarker(firstResult) || firstResult > L->top) firstResult = L->top;
    if (L->hookmask & VM_MASK_RET) {
        // The hooks may move the stack, so the first result is held as an offset while they run.
        const ptrdiff_t fr = vm_SaveStack(L, firstResult);
        vm_CallHook(L, VM_HOOK_RET, -1);
        if (!(L->ci->state & VM_CI_NATIVE))
            for (int i = L->ci->tailcalls; i > 0; i--) vm_CallHook(L, VM_HOOK_TAILRET, -1);
        firstResult = vm_RestoreStack(L, fr);
    }
    vmframeinfo *ci = L->ci--;
    vmvalueinfo *res = ci->base - 1;
    L->base = L->ci->base;
    while (wanted != 0 && firstResult < L->top) {
        setobj(res++, firstResult++);
        wanted--;
    }
    while (wanted-- > 0) setnilvalue(res++);
    L->top = res;
    return res;
}

int vm_DoCall(vmstateinfo *L, vmvalueinfo *func, int wanted) {
    // The error is raised only at the exact limit. Deeper calls are let through up to the hard
    // limit, which leaves the error handling room to make calls of its own; from there on the
    // error is thrown directly.
    if (++L->nCcalls >= VM_MAX_NATIVE_DEPTH) {
        if (L->nCcalls == VM_MAX_NATIVE_DEPTH)
            vm_RaiseError(L, ERR_STACK);
        else if (L->nCcalls >= VM_MAX_NATIVE_DEPTH_HARD)
            vm_Throw(L, ERR_STACK);
    }
    // Kept as an index, because the frame array can be reallocated during the call.
    const ptrdiff_t frame = L->ci - L->base_ci;
    const ptrdiff_t funcr = vm_SaveStack(L, func);
    int code = 0;
    vmvalueinfo *first = vm_PrepareCall(L, func, &code, 0);
    if (first == nullptr) {
        first = vm_Execute(L);
        if (first == nullptr) {
            // The loop ended without results (user abort): drop the frames it left so that the
            // called function's frame is the current one again.
            vm_CloseUpvalues(L, vm_RestoreStack(L, funcr) + 1);
            L->ci = L->base_ci + frame + 1;
        }
    }
    vm_FinishCall(L, wanted, first);
    L->nCcalls--;
    vm_CheckGC(L);
    // A native command's failure is returned, not raised, after its frame is closed and the wanted
    // results are filled in. The caller has to check it.
    return code;
}

// ---- named errors ----

void vm_RaiseErrorNamed(vmstateinfo *L, const vmvalueinfo *value, int code, const char *suffix) {
    const char *name = nullptr;
    vmframeinfo *ci = L->ci;
    if (ci && value >= ci->base && (value < ci->top || value < L->top))
        vm_GetObjectName(L, ci, int(value - ci->base), &name);
    std::string text = name ? name : "??";
    text += suffix;
    if (text.size() > 1023) text.resize(1023);
    vm_SetErrorArgument(text.c_str());
    vm_RaiseError(L, code);
}

// ---- hooks ----

int vm_SetHook(vmstateinfo *L, vmhookfunc hook, int mask, int count) {
    // A null hook and an empty mask both switch hooks off, and both fields are cleared together so
    // that they cannot disagree.
    if (hook == nullptr || mask == 0) {
        mask = 0;
        hook = nullptr;
    }
    L->hook = hook;
    L->basehookcount = count;
    L->hookcount = count;
    L->hookmask = uint8_t(mask);
    L->hookinit = 0;
    return 1;
}

vmhookfunc vm_GetHook(vmstateinfo *L) { return L->hook; }
int vm_GetHookMask(vmstateinfo *L) { return L->hookmask; }
int vm_GetHookCount(vmstateinfo *L) { return L->basehookcount; }

void vm_CallHook(vmstateinfo *L, int event, int line) {
    if (!L->hook || !L->allowhook) return;
    const ptrdiff_t top = vm_SaveStack(L, L->top);
    const ptrdiff_t citop = vm_SaveStack(L, L->ci->top);
    vmdebuginfo ar;
    memset(&ar, 0, sizeof ar);
    ar.event = event;
    ar.currentline = line;
    // A tail-called function has no frame left to point to, so its return event carries index 0.
    ar.i_ci = event == VM_HOOK_TAILRET ? 0 : int32_t(L->ci - L->base_ci);
    vm_CheckStack(L, VM_MINNATIVESTACK);
    L->ci->top = L->top + VM_MINNATIVESTACK;
    // Stops the hook's own calls from triggering hooks. An error thrown below leaves it at 0,
    // which is why vm_Resume saves the flag beforehand.
    L->allowhook = 0;
    int code = 0;
    L->hook(L, &ar, &code, L->ci);
    if (vm_UserAbort) vm_Throw(L, ERR_USERABORT);
    if (code != 0) vm_Throw(L, code);
    L->allowhook = 1;
    L->ci->top = vm_RestoreStack(L, citop);
    L->top = vm_RestoreStack(L, top);
}

void vm_InitHooks(vmstateinfo *L) { L->hookinit = 1; }

// ---- coroutines ----

// Puts a coroutine that ended with an error back on its base frame; it is dead from then on.
static void ResetDeadCoroutine(vmstateinfo *co, uint8_t allowhook) {
    // Upvalues are closed first, while the values they refer to are still in place. The emptied
    // base frame is what vm_Resume and vm_CoroutineStatus later take as the sign of a dead
    // coroutine.
    vm_CloseUpvalues(co, co->stack);
    co->ci = co->base_ci;
    co->base = co->ci->base;
    co->top = co->base;
    co->nCcalls = 0;
    co->allowhook = allowhook;
    co->stack_last = co->stack + (co->stacksize - VM_EXTRA_STACK - 1);
    // Gives back the extra frames that GrowFrames added for handling a frame overflow.
    if (co->size_ci > VM_MAX_CALLS) vm_ReallocFrames(co, VM_MAX_CALLS);
}

void vm_ResumeBody(vmstateinfo *co, void *data) {
    const int nargs = *static_cast<int *>(data);
    vmvalueinfo *first;
    // On the base frame the coroutine has not started: its function lies below the nargs
    // arguments. Otherwise it continues from the frame that yielded.
    if (co->ci == co->base_ci) {
        int code = 0;
        first = vm_PrepareCall(co, co->top - (nargs + 1), &code, 0);
        if (first == nullptr) {
            first = vm_Execute(co);
        } else if (code != 0) {
            vm_Throw(co, code);
        } else if (vm_IsLabelMarker(first) || first > co->top) {
            first = co->top; // a label jump or yield has no meaning outside a script
        }
    } else {
        vmframeinfo *ci = co->ci;
        ci->state &= ~VM_CI_YIELDED;
        if (ci->state & VM_CI_NATIVE) {
            // The command that yielded gets the resume arguments as its results.
            const vminstruction call = *((ci - 1)->savedpc - 1);
            const int wanted = GETARG_C(call) - 1;
            vm_FinishCall(co, wanted, co->top - nargs);
            if (wanted != -1) co->top = co->ci->top;
        } else {
            co->top = ci->top; // yielded from a hook: the registers are the frame again
        }
        first = vm_Execute(co);
    }
    if (first != nullptr && co->ci > co->base_ci) vm_FinishCall(co, -1, first);
}

int vm_Resume(vmstateinfo *co, int nargs) {
    // Refusals up to the nesting check come back as codes before anything changes, so the
    // coroutine keeps its state. An error during the run ends it for good.
    if (nargs < 0 || nargs > co->top - co->base) return ERR_STACK;
    if (co->ci == co->base_ci) {
        const vmvalueinfo *func = co->top - (nargs + 1);
        if (func < co->base || !ttisfunction(func)) return ERR_DEADRESUME;
    } else if (!(co->ci->state & VM_CI_YIELDED)) {
        return ERR_NONSUSPENDEDRESUME;
    }
    if (g_resumeNesting >= VM_MAX_NATIVE_DEPTH) return ERR_STACK;
    const uint8_t allowhook = co->allowhook;
    g_resumeNesting++;
    const int status = vm_RunProtected(co, vm_ResumeBody, &nargs);
    g_resumeNesting--;
    if (status != 0) ResetDeadCoroutine(co, allowhook);
    return status;
}

int vm_Yield(vmstateinfo *L, int n) {
    // Native calls in progress, counted by vm_DoCall, live on the native stack and could not be
    // continued after a yield.
    if (L->nCcalls > 0) vm_RaiseError(L, ERR_BADYIELD);
    vmframeinfo *ci = L->ci;
    // A yielding command must be called straight from a script, because vm_ResumeBody reads the
    // call instruction from the frame below.
    if ((ci->state & VM_CI_NATIVE) && (ci == L->base_ci || ((ci - 1)->state & VM_CI_NATIVE)))
        vm_RaiseError(L, ERR_CYIELD);
    if (n < 0 || n > L->top - L->base) vm_RaiseError(L, ERR_STACK);
    vmvalueinfo *from = L->top - n;
    // Moves the yielded values to the frame's base: with a, b, c and n = 2, b and c remain.
    // Copying upwards is right for the overlap, as the target is never above the source.
    for (int i = 0; i < n; i++) setobj(L->base + i, from + i);
    L->top = L->base + n;
    ci->state |= VM_CI_YIELDED;
    return VM_YIELD;
}

int vm_CoroutineStatus(vmstateinfo *L, vmstateinfo *co) {
    if (co == L) return VM_CO_RUNNING;
    if (co->ci != co->base_ci) return (co->ci->state & VM_CI_YIELDED) ? VM_CO_SUSPENDED : VM_CO_NORMAL;
    // On the base frame, values above the base mean the function still waits for its first resume;
    // an empty frame means dead.
    return co->top > co->base ? VM_CO_NOTSTARTED : VM_CO_DEAD;
}
