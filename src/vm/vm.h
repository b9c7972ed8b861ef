// Public interface of the script virtual machine: the types every command, library and plugin sees,
// the state's open and close, protected runs, and the native stack API (stackapi.cpp).
//
// The machine's public headers are the vm*.h files of src/vm/: this one, vm_aux.h (auxiliary
// library), vm_links.h (what the runtime core lends the machine), vm_debuginfo.h, vm_errcodes.h and
// vm_number.h. Commands, libraries and plugins include only these; the headers under
// src/vm/internal/ are the machine's own (and its tests' and tools').
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

struct vmstateinfo;
struct vmdebuginfo;
struct vmframeinfo;

// A script command: reads its arguments from the frame (index 1 up), pushes its results and returns
// their count (0..999), an error code (>= 1000 or < -3), -1/-2 for a label jump, or -3 to yield.
typedef int (*vmnativefunc)(vmstateinfo *L);
// A debug hook: called with the event record, a code it may set (the machine then raises it) and the
// current frame.
typedef void (*vmhookfunc)(vmstateinfo *L, vmdebuginfo *ar, int *code, vmframeinfo *ci);
// Reader for chunk loading: returns the next block of bytes (size in *size), or NULL/0 at the end.
typedef const char *(*vmreaderfunc)(vmstateinfo *L, void *data, size_t *size);
// Receives the bytes of one field of a chunk being written; the result is not consulted.
typedef int (*vmwriterfunc)(vmstateinfo *L, const void *p, size_t size, void *data);
// Body of a protected run.
typedef void (*vmprotectedfunc)(vmstateinfo *L, void *data);

// Value type tags.
enum vmtype : int32_t {
    VMT_NONE = -1,
    VMT_NIL = 0,
    VMT_BOOLEAN = 1,
    VMT_LIGHTUSERDATA = 2,
    VMT_NUMBER = 3,
    VMT_STRING = 4,
    VMT_TABLE = 5,
    VMT_FUNCTION = 6,
    VMT_USERDATA = 7,
    VMT_THREAD = 8,
    VMT_PROTO = 9,
    VMT_UPVALUE = 10,
};

// One row of a command table; a table ends with a NULL name. Plugins hand tables in this layout.
struct commandinfo {
    const char *name;
    vmnativefunc fn;
};

// One row of a constant table: a string constant when string is not NULL, else a number.
struct constantinfo {
    const char *name;
    const char *string;
    double value;
};

static_assert(sizeof(commandinfo) == 16, "commandinfo is part of the plugin ABI");
static_assert(sizeof(constantinfo) == 24, "constantinfo is part of the plugin ABI");

enum {
    VM_REGISTRYINDEX = -10000,
    VM_GLOBALSINDEX = -10001,
    VM_MINNATIVESTACK = 20,
    VM_MAXNATIVESTACK = 2048,
};
#define VM_UPVALUEINDEX(n) (VM_GLOBALSINDEX - (n))

// Results of a command that are not counts or error codes.
enum {
    VM_LABELJUMP_AFTER = -1,
    VM_LABELJUMP_AGAIN = -2,
    VM_YIELD = -3,
};

// State lifecycle.
vmstateinfo *vm_OpenState(void);
void vm_CloseState(vmstateinfo *L);

// Runs f(L, data) inside a protected frame; returns 0 or the error code that ended it.
int vm_RunProtected(vmstateinfo *L, vmprotectedfunc f, void *data);
// The same from inside a running native function: an error ends only f, and the stack top and the
// frames are put back as they were before f ran.
int vm_RunProtectedNative(vmstateinfo *L, vmprotectedfunc f, void *data);
// Unwinds to the innermost protected run with the code.
[[noreturn]] void vm_Throw(vmstateinfo *L, int code);
// Records the script position of the error, then throws.
[[noreturn]] void vm_RaiseError(vmstateinfo *L, int code);

// The user-abort flag: while it is set the interpreter stops at its next instruction and every hook
// call ends with ERR_USERABORT. Any thread may set it.
void vm_SetUserAbort(int on);
int vm_GetUserAbort(void);
// Asks the interpreter to run the runtime's event poll (vm_links.h) at its next backward jump or
// call instead of waiting for its countdown. Any thread and signal handlers may call it: it is one
// atomic store.
void vm_RequestPoll(void);

// The state that is running now (set by start-up and by every protected run).
vmstateinfo *vm_GetCurrentState(void);
void vm_SetCurrentState(vmstateinfo *L);

// Native stack API (the subset that is built so far).
int vm_GetTop(vmstateinfo *L);
void vm_SetTop(vmstateinfo *L, int idx);
void vm_PushValue(vmstateinfo *L, int idx);
int vm_GetType(vmstateinfo *L, int idx);
const char *vm_GetTypeName(vmstateinfo *L, int type);
void vm_PushNil(vmstateinfo *L);
void vm_PushNumber(vmstateinfo *L, double n);
void vm_PushBoolean(vmstateinfo *L, int b);
void vm_PushLightUserdata(vmstateinfo *L, void *p);
void vm_PushStringLen(vmstateinfo *L, const char *s, size_t len);
void vm_PushString(vmstateinfo *L, const char *s);
void vm_NewTable(vmstateinfo *L);
void vm_RawSet(vmstateinfo *L, int idx);
void vm_RawGet(vmstateinfo *L, int idx);
double vm_ToNumber(vmstateinfo *L, int idx);
void *vm_ToUserdata(vmstateinfo *L, int idx);
const char *vm_ToString(vmstateinfo *L, int idx);
// Calls the value below the nargs topmost values; they are replaced by nresults results (-1 = all).
// Returns 0 or the error code of a native callee; raised errors unwind to the nearest protected call.
int vm_Call(vmstateinfo *L, int nargs, int nresults);
// The same inside a protected frame: 0 or the error code; after an error the function, its arguments
// and what the call left above them are removed.
int vm_ProtectedCall(vmstateinfo *L, int nargs, int nresults, int errfunc);
// Pops n values and pushes a native closure holding them as upvalues 1..n.
void vm_PushNativeClosure(vmstateinfo *L, vmnativefunc fn, int n);
// Pushes a new coroutine and returns it.
vmstateinfo *vm_NewThread(vmstateinfo *L);
// Pops n values from one coroutine and pushes them, in order, on another.
void vm_MoveValues(vmstateinfo *from, vmstateinfo *to, int n);
// Resumes co with the nargs values on its top (a fresh coroutine: the function below them). Returns 0
// (the yielded or returned values are co's frame values) or an error code; after an error co is dead.
int vm_Resume(vmstateinfo *co, int nargs);
// Suspends the running coroutine with its top n values; a command returns the answer (-3).
int vm_Yield(vmstateinfo *L, int n);
enum vmcoroutinestatus {
    VM_CO_NOTSTARTED,
    VM_CO_RUNNING,
    VM_CO_SUSPENDED,
    VM_CO_NORMAL, // it resumed another coroutine
    VM_CO_DEAD,
};
// Status of co as seen from the running coroutine L.
int vm_CoroutineStatus(vmstateinfo *L, vmstateinfo *co);

// Stack manipulation.
void vm_Remove(vmstateinfo *L, int idx);
void vm_Insert(vmstateinfo *L, int idx);
void vm_Replace(vmstateinfo *L, int idx);
// 0 when the frame would exceed 2048 slots; else makes room for n more pushes.
int vm_EnsureStack(vmstateinfo *L, int n);

// Queries (an index above the top names no value).
int vm_IsNativeFunction(vmstateinfo *L, int idx);
int vm_IsNumber(vmstateinfo *L, int idx);
int vm_IsString(vmstateinfo *L, int idx);
int vm_IsUserdata(vmstateinfo *L, int idx);
int vm_RawEqual(vmstateinfo *L, int i1, int i2);
int vm_Equal(vmstateinfo *L, int i1, int i2);
int vm_LessThan(vmstateinfo *L, int i1, int i2, int collate);

// Conversions.
int vm_ToBoolean(vmstateinfo *L, int idx);
size_t vm_GetStringLength(vmstateinfo *L, int idx);
// What a reader has found out about a string's bytes, kept on a long string (4096 bytes and more)
// so that a long text is scanned once: strings never change, so a fact stays true. Short strings
// keep none.
enum {
    VM_STRING_UTF8 = 1,  // the bytes are valid UTF-8
    VM_STRING_ASCII = 2, // every byte is below 0x80 (then also VM_STRING_UTF8)
};
// The facts known of the string at idx (0 for any other value or when none is known).
int vm_GetStringFacts(vmstateinfo *L, int idx);
// Records facts of the string at idx, which the caller has checked (VM_STRING_ASCII brings
// VM_STRING_UTF8 with it); other values are left alone.
void vm_AddStringFacts(vmstateinfo *L, int idx, int facts);
vmnativefunc vm_ToNativeFunction(vmstateinfo *L, int idx);
vmstateinfo *vm_ToThread(vmstateinfo *L, int idx);
const void *vm_ToPointer(vmstateinfo *L, int idx);

// Pushing values.
void vm_PushStringNoCollect(vmstateinfo *L, const char *s);
const char *vm_PushFormat(vmstateinfo *L, const char *format, ...);
const char *vm_PushFormatV(vmstateinfo *L, const char *format, va_list args);
// A string built in place: the bytes are written straight into the block that becomes the string,
// so that a long result is never copied. Start from {NULL, 0, 0}; the block is the builder's until
// vm_PushStringBlock takes it or vm_FreeStringBlock frees it.
struct vmstringblockinfo {
    char *data;      // the bytes; NULL before the first reserve
    size_t size;     // bytes written (kept by the writer)
    size_t capacity; // room for bytes
};
// Room for at least total bytes, growing by half at least; 0 when out of memory (the block stays as
// it was). Raises nothing.
int vm_ReserveStringBlock(vmstringblockinfo *b, size_t total);
// Pushes the first size bytes as a string and leaves the builder empty.
void vm_PushStringBlock(vmstateinfo *L, vmstringblockinfo *b);
void vm_FreeStringBlock(vmstringblockinfo *b);
void vm_NewTableSized(vmstateinfo *L, int narray, int nhash);
void vm_NewTableNoCollect(vmstateinfo *L);
void *vm_NewUserdata(vmstateinfo *L, size_t size);
int vm_PushUpvalues(vmstateinfo *L);

// Tables, metatables, environments.
void vm_GetTable(vmstateinfo *L, int idx);
void vm_RawGetIndex(vmstateinfo *L, int idx, int n);
// The type of t[n] of the table at idx without metamethods, and its value in *out when it is a
// number (*out is left alone otherwise); nothing is pushed. VMT_NIL when idx holds no table.
int vm_RawGetIndexNumber(vmstateinfo *L, int idx, int n, double *out);
void vm_SetTable(vmstateinfo *L, int idx);
void vm_RawSetIndex(vmstateinfo *L, int idx, int n);
int vm_GetMetatable(vmstateinfo *L, int idx);
int vm_SetMetatable(vmstateinfo *L, int idx);
void vm_GetEnvironment(vmstateinfo *L, int idx);
int vm_SetEnvironment(vmstateinfo *L, int idx);
int vm_Next(vmstateinfo *L, int idx);
void vm_Concat(vmstateinfo *L, int n);
const char *vm_GetUpvalue(vmstateinfo *L, int funcidx, int n);
const char *vm_SetUpvalue(vmstateinfo *L, int funcidx, int n);

// Calls, loading and the collector.
int vm_ProtectedCallNative(vmstateinfo *L, vmnativefunc fn, void *ud);
// Loads a compiled chunk through reader and pushes its main function; 0 or an error code.
// chunkname defaults to "?".
int vm_Load(vmstateinfo *L, vmreaderfunc reader, void *data, const char *chunkname);
// The same for a chunk whose size in bytes the caller knows (what the reader gives in all): a long
// string constant then takes its block at once instead of growing it while it is read.
int vm_LoadSized(vmstateinfo *L, vmreaderfunc reader, void *data, const char *chunkname, uint64_t size);
// Writes the script function at index as a chunk; 0, or ERR_NOKSFUNC when it is native.
int vm_WriteBytecode(vmstateinfo *L, int index, vmwriterfunc writer, void *data);
int vm_GetGCThreshold(vmstateinfo *L);
int vm_GetGCCount(vmstateinfo *L);
void vm_SetGCThreshold(vmstateinfo *L, int kb);
vmnativefunc vm_SetPanicHandler(vmstateinfo *L, vmnativefunc fn);

// Debug interface.
int vm_GetStack(vmstateinfo *L, int level, vmdebuginfo *ar);
int vm_GetInfo(vmstateinfo *L, const char *what, vmdebuginfo *ar);
int vm_SetHook(vmstateinfo *L, vmhookfunc hook, int mask, int count);
void vm_MakeChunkId(char *out, const char *source, size_t size);

} // extern "C"
