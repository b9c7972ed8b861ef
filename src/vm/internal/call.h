// The call machinery of the virtual machine: preparing and finishing calls, the complete call used by
// native code, the interpreter loop, coroutine switches, hooks, raising named errors, and the values
// that the machine shares with the runtime core (flags it reads and services the runtime fills in).
// Internal to the machine (src/vm/, its tests and tools).
#pragma once

#include "vm/internal/object.h"
#include "vm/vm_aux.h"
#include "vm/vm_debuginfo.h"

#include <atomic>

// ---- the command convention ----

// Markers that vm_PrepareCall answers instead of a first result when a native command asked for a
// label jump (-1: continue after the call, -2: make the call again). A yield is answered with the
// slot just above the top.
extern vmvalueinfo vm_LabelMarkerAfter;
extern vmvalueinfo vm_LabelMarkerAgain;
inline bool vm_IsLabelMarker(const vmvalueinfo *p) {
    return p == &vm_LabelMarkerAfter || p == &vm_LabelMarkerAgain;
}

// Limits.
constexpr int VM_MAX_NATIVE_DEPTH = 200;      // vm_DoCall nesting: ERR_STACK raised here
constexpr int VM_MAX_NATIVE_DEPTH_HARD = 225; // ... and thrown without position from here on
constexpr int VM_GOSUB_DEPTH = 4096;
constexpr int VM_MAX_CHAIN = 100; // "__index" / "__newindex" steps

// ---- values shared with the runtime core ----

// The runtime's flags and links as the machine keeps them (vm_links.h sets them). The runtime fills
// them at start-up; the defaults let the machine run on its own (tests, tools): no trace, no error
// handler, errors of commands raised at once.
struct vmruntimeinfo {
    int calltrace = 0;                     // print every native call (the DebugOutput command)
    int nodebug = 0;                       // option NODEBUG: no call trace
    int lasterror = 0;                     // the last error of a command (GetLastError)
    int errorraising = 1;                  // errors of commands are raised (the script can switch it off)
    int callbacknesting = 0;               // nested callback depth
    int handlersuppressed = 0;             // a plugin asked that the script's error handler is not called
    int inhandler = 0;                     // the script's error handler is running
    uint32_t errorhandlerref = 0xFFFFFFFF; // registry reference of the script's error handler
    int labeldistance = 0; // label-jump slot: distance of the label from the call, in instructions
    int callposition = 0;  // index of the instruction after the latest call

    // Records the running function's name and line when an error is raised. NULL: nothing recorded.
    void (*updatefunctionname)(vmstateinfo *L) = nullptr;
    // The GetLastError command: calling it leaves lasterror alone.
    vmnativefunc getlasterror = nullptr;
    // The runtime's error exit for codes returned by commands (RaiseExecError); when it returns, the
    // call's results are nil and execution goes on. NULL: raise the code.
    int (*raiseexecerror)(vmstateinfo *L, int code) = nullptr;
    // Calls the script's error handler (CallErrorHandler); 0 on success, else the handler's own code.
    int (*callerrorhandler)(vmstateinfo *L, int code) = nullptr;
    // Console output of the call trace. NULL: standard output.
    void (*print)(const char *text) = nullptr;
    // A caught call took a command's error code (vm_SetRuntimeLinks). NULL: nothing to do.
    void (*errorcaught)(vmstateinfo *L) = nullptr;
    // Records the %s argument of the next message (SetErrorString). NULL: kept by the machine only.
    void (*seterrorstring)(const char *text) = nullptr;
    // The event poll while scripts compute (vm_SetPollLink). NULL: none.
    int (*poll)(vmstateinfo *L, int *code) = nullptr;
    // Records the %d argument of the next message (SetErrorNumber). NULL: not recorded.
    void (*seterrornumber)(int number) = nullptr;
    // Collating compare of two zero-terminated texts (case flag 1 = case-sensitive). NULL: strcmp.
    int (*comparecollated)(const char *a, const char *b, int casesensitive) = nullptr;
    // A plugin's call hook: when it watches f it runs instead, stores the result in *result and
    // answers nonzero.
    int (*plugincallhook)(vmstateinfo *L, vmnativefunc f, int *result) = nullptr;
    // One bit per mark of the functions the call hook watches (vm_AddPluginCallHookFilter).
    uint64_t plugincallfilter[16] = {};
};
extern vmruntimeinfo vm_Runtime;

// The mark of a native function in the call-hook filter: 10 bits of its address, which code
// alignment leaves varying above the lowest four.
inline uint32_t PluginCallFilterBit(vmnativefunc f) {
    const auto a = reinterpret_cast<uintptr_t>(f);
    return uint32_t((a >> 4) ^ (a >> 14)) & 1023u;
}
// Whether the call hook may watch the function: one load and a bit test.
inline bool PluginCallFiltered(vmnativefunc f) {
    const uint32_t bit = PluginCallFilterBit(f);
    return (vm_Runtime.plugincallfilter[bit >> 6] >> (bit & 63)) & 1u;
}

// The user-abort flag: once set, the interpreter leaves its loop at the next instruction boundary and
// every hook call ends with ERR_USERABORT. Other threads set it (quit requests of input posters).
extern std::atomic<int> vm_UserAbort;

// ---- the event poll ----
//
// The interpreter counts backward jumps and calls down from VM_POLL_EVENTS (a native command counts
// VM_POLL_NATIVE_WEIGHT, since it may take long); when the count runs out it looks at the clock
// once, and when a millisecond has passed since the last poll it calls the runtime's poll. Nothing is
// read per instruction or per line. vm_RequestPoll stores VM_POLL_REQUESTED, which the next tick
// sees as run out and the poll as a request that skips the clock.
extern std::atomic<int32_t> vm_PollCountdown;
constexpr int32_t VM_POLL_EVENTS = 4096;
constexpr int32_t VM_POLL_NATIVE_WEIGHT = 256;
constexpr int32_t VM_POLL_REQUESTED = INT32_MIN / 2;
// Counts n events; true when the count ran out. (A relaxed load and store, no read-modify-write: a
// request stored between them may be overwritten, and then the next countdown serves it.)
inline bool vm_PollTick(int32_t n) {
    const int32_t left = vm_PollCountdown.load(std::memory_order_relaxed) - n;
    vm_PollCountdown.store(left, std::memory_order_relaxed);
    return left <= 0;
}
// Counts one event (a call or a backward jump of the interpreter); true when the count ran out. The
// same relaxed, not indivisible, update as vm_PollTick; on x86-64 it is one decrement in memory and a
// branch on its flags, where the compiler makes a load, a store and a test.
inline bool vm_PollTickOne() {
#if defined(__x86_64__) && defined(__GNUC__)
    static_assert(sizeof(vm_PollCountdown) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free);
    asm goto("subl $1, %0\n\tjle %l[due]"
             : "+m"(*reinterpret_cast<int32_t *>(&vm_PollCountdown))
             :
             : "cc"
             : due);
    return false;
due:
    return true;
#else
    return vm_PollTick(1);
#endif
}
// The count ran out: restarts it and polls when due. The poll may move the stack, raise
// ERR_USERABORT or the poll's error, and set hooks.
void vm_PollDue(vmstateinfo *L);

// The %s argument of the next error message (at most 1023 bytes).
void vm_SetErrorArgument(const char *text);
const char *vm_GetErrorArgument(void);

// The script's error handler as the plugin interface offers it.
int CanCallErrorHandler(void);
int CallErrorHandlerGuarded(vmstateinfo *L, int code);

// ---- calls ----

// Starts a call of the value at func with the arguments above it up to the top. A script function
// gets a new frame and the answer is NULL (the caller runs vm_Execute). A native function runs at
// once: the answer is its first result (results end at the top), a label marker, or the slot above
// the top after a yield; an error code it returned is stored in *code (with capture the code becomes
// its only result instead, and a success gets the number 0 before its results).
vmvalueinfo *vm_PrepareCall(vmstateinfo *L, vmvalueinfo *func, int *code, int capture);
// Sets the slots from `from` up to `to` to nil, two at a time: a nil value is all zero bytes. The
// slot at `to` may be cleared too; a frame's callers keep room above its top (the stack's extra
// slots at the least), where nothing lives.
inline void vm_ClearFrameSlots(vmvalueinfo *from, const vmvalueinfo *to) {
    static_assert(VMT_NIL == 0 && sizeof(vmvalueinfo) == 16, "a nil value is 16 zero bytes");
    for (; from < to; from += 2) __builtin_memset(static_cast<void *>(from), 0, 2 * sizeof(vmvalueinfo));
}
// Pushes the frame of script function p, called at func with its arguments from func + 1 up to top;
// the caller has made room for p's registers and for one more frame. Arguments beyond the parameters
// (and the vararg table a vararg function has right after them) are dropped, the registers above
// become nil, and the frame starts at p's first instruction, not yet run by an interpreter loop.
inline vmframeinfo *vm_PushScriptFrame(vmstateinfo *L, const vmprotoinfo *p, vmvalueinfo *func,
                                       vmvalueinfo *top) {
    // Everything needed from p is read before the first store (the stores could alias it).
    const vminstruction *code = p->code;
    vmvalueinfo *base = func + 1;
    vmvalueinfo *ntop = base + p->maxstacksize;
    vmvalueinfo *argsend = base + p->numparams + p->is_vararg;
    vm_ClearFrameSlots(top < argsend ? top : argsend, ntop);
    vmframeinfo *ci = ++L->ci;
    ci->base = base;
    ci->top = ntop;
    ci->savedpc = code;
    ci->state = VM_CI_SAVEDPC;
    ci->tailcalls = 0;
    L->base = base;
    L->top = ntop;
    return ci;
}
// Pops the current frame and moves its results, from firstResult up to the top, to the called
// function's slot: at most wanted of them (-1 = all), padded with nil up to wanted. Returns the new top.
vmvalueinfo *vm_FinishCall(vmstateinfo *L, int wanted, vmvalueinfo *firstResult);
// The complete call made by native code, metamethods and finalizers. Returns the error code of a
// native callee (0 otherwise); codes are returned, not raised.
int vm_DoCall(vmstateinfo *L, vmvalueinfo *func, int wanted);

// Runs script frames from the current one; returns the first result of the function that returned to
// a native caller (results end at the top), or NULL when the loop ended without results (a yield, a
// user abort, an invalid instruction form).
vmvalueinfo *vm_Execute(vmstateinfo *L);

// Raises code with the name of the variable that held value (when it is a slot of the current frame)
// followed by suffix as the error argument; "??" when no name is known.
[[noreturn]] void vm_RaiseErrorNamed(vmstateinfo *L, const vmvalueinfo *value, int code, const char *suffix);

// ---- coroutines ----

// vm_Resume, vm_Yield and vm_CoroutineStatus are public (vm.h); this is the body of the resume's
// protected run.
void vm_ResumeBody(vmstateinfo *co, void *nargs);

// ---- the GOSUB return stack (machine-wide) ----

struct vmgosubentry {
    const vmprotoinfo *proto; // the function the position belongs to
    int32_t pc;               // index of the instruction to continue at
};
extern vmgosubentry vm_GosubStack[VM_GOSUB_DEPTH];
extern int vm_GosubDepth;

// ---- hooks ----

enum : uint8_t {
    VM_MASK_CALL = 1,
    VM_MASK_RET = 2,
    VM_MASK_LINE = 4,
    VM_MASK_COUNT = 8,
};
enum : int {
    VM_HOOK_CALL = 0,
    VM_HOOK_RET = 1,
    VM_HOOK_LINE = 2,
    VM_HOOK_COUNT = 3,
    VM_HOOK_TAILRET = 4,
};

// The record a hook receives (vm/vm_debuginfo.h).

vmhookfunc vm_GetHook(vmstateinfo *L);
int vm_GetHookMask(vmstateinfo *L);
int vm_GetHookCount(vmstateinfo *L);
// Calls the hook for an event (no-op without a hook or while hooks are not allowed).
void vm_CallHook(vmstateinfo *L, int event, int line);
// Marks hooks initialised: the line hook tells line events from the running frame's saved pc on.
void vm_InitHooks(vmstateinfo *L);

// ---- debug helpers ----

// Index of the instruction that the frame is running (the one before its saved pc, refreshed from
// the live pc for the current frame); -1 for native frames or before the first instruction.
int vm_CurrentPc(vmstateinfo *L, vmframeinfo *ci);
// Source line of instruction pc of p: 0 without line information.
inline int vm_GetLine(const vmprotoinfo *p, int pc) {
    return (p->lineinfo && pc >= 0 && pc < p->sizelineinfo) ? p->lineinfo[pc] : 0;
}
// How the value in register reg of a script frame got there: "local", "global", "field", "method",
// with the name in *name; NULL when unknown.
const char *vm_GetObjectName(vmstateinfo *L, vmframeinfo *ci, int reg, const char **name);
// How the function of frame ci was called: the kind ("global", "local", "field", "method") and the
// name from the calling instruction, else from a global that holds it; "" and NULL when unknown.
const char *vm_GetFunctionName(vmstateinfo *L, vmframeinfo *ci, const char **name);
// A global whose value is func: "global" and its name, else "" and NULL.
const char *vm_GetGlobalName(vmstateinfo *L, const vmvalueinfo *func, const char **name);
// Pushes a copy of a value, growing the stack by one slot when needed.
void vm_PushValueCopy(vmstateinfo *L, const vmvalueinfo *value);

// Copies a value field by field. The interpreter's stores of numbers and nils write the tag and the
// payload separately; copying them the same way lets the processor forward those stores to the loads
// (a whole-record load right after two partial stores would stall).
inline void vm_CopyValue(vmvalueinfo *dst, const vmvalueinfo *src) {
    dst->value = src->value;
    dst->tt = src->tt;
}

// Stack offsets survive stack reallocation; pointers do not.
inline ptrdiff_t vm_SaveStack(vmstateinfo *L, const vmvalueinfo *p) {
    return reinterpret_cast<const char *>(p) - reinterpret_cast<const char *>(L->stack);
}
inline vmvalueinfo *vm_RestoreStack(vmstateinfo *L, ptrdiff_t n) {
    return reinterpret_cast<vmvalueinfo *>(reinterpret_cast<char *>(L->stack) + n);
}
