// Internal records of the virtual machine: values, collectable objects, coroutine states and the
// machine-wide global record, plus the small inline helpers that read and write values.
// Only src/vm/ includes this header.
#pragma once

#include "vm/vm.h"

#include <cstdint>
#include <cstring>

using vminstruction = uint32_t;

struct vmgcheaderinfo;
struct vmstringinfo;
struct vmtableinfo;
struct vmclosureinfo;
struct vmuserdatainfo;
struct vmprotoinfo;
struct vmupvalueinfo;

// A script value: a tag and an 8-byte payload (16 bytes in all).
struct vmvalueinfo {
    int32_t tt;
    union {
        vmgcheaderinfo *gc;
        void *p;
        double n;
        int32_t b;
    } value;
};
static_assert(sizeof(vmvalueinfo) == 16, "a script value is 16 bytes");

// Mark bits of the collector head.
enum : uint8_t {
    VM_MARK_REACHED = 1,  // reached in the running collection
    VM_MARK_FINALIZE = 2, // userdata: finalizer pending; table while marking: weak keys
    VM_MARK_WEAKVALUES = 4,
    VM_MARK_FIXED = 16, // never collected
};
constexpr uint8_t VM_MARK_WEAKKEYS = VM_MARK_FINALIZE;

// Starts every collectable object. The bytes after the marks would be padding: strings keep their
// flags and hash there, so that a string's record is 16 bytes and a short string of up to 7 bytes
// fits a 24-byte block. Strings are on no list (the string table holds them), so a string's next
// is unused and stays NULL.
struct vmgcheaderinfo {
    vmgcheaderinfo *next;
    uint8_t tt;
    uint8_t marked;
    uint16_t shortlen; // strings: the length of a short string, or VM_LONG_STRING and its facts
    uint32_t hash;     // strings: the table hash of the bytes once used as a key; 0 before
};
static_assert(sizeof(vmgcheaderinfo) == 16, "the collector header fills two words");

// Strings shorter than this are short: their length lives in the collector header and their bytes
// follow it at once. A long string has its 64-bit length after the header, then its bytes. Either
// way the bytes are ended by one zero byte.
constexpr size_t VM_SHORT_STRING_LIMIT = 4096;
constexpr uint16_t VM_LONG_STRING = 0x8000; // the shortlen of a long string
static_assert(VM_SHORT_STRING_LIMIT <= VM_LONG_STRING, "a short length never looks long");
// A long string's shortlen also keeps what readers found of its bytes (the VM_STRING_* facts of
// vm_AddStringFacts) in the bits from this one; a short string keeps none, as it is cheap to check
// again.
constexpr int VM_STRING_FACTS_SHIFT = 12;
static_assert((((VM_STRING_UTF8 | VM_STRING_ASCII) << VM_STRING_FACTS_SHIFT) & VM_LONG_STRING) == 0,
              "facts never look like the long flag");

// Copies n bytes, sizeof(T) <= n <= 2 * sizeof(T), with two loads and two stores that may overlap.
template <class T>
inline void vm_CopyTwoOverlapping(char *dst, const char *src, size_t n) {
    T x, y;
    memcpy(&x, src, sizeof x);
    memcpy(&y, src + n - sizeof y, sizeof y);
    memcpy(dst, &x, sizeof x);
    memcpy(dst + n - sizeof y, &y, sizeof y);
}

// Copies n bytes between buffers that do not overlap. The copies of concatenation and interning are
// mostly a few bytes long: up to 32 bytes take no call.
inline void vm_CopyBytes(char *dst, const char *src, size_t n) {
    struct Bytes16 {
        uint64_t a, b;
    };
    if (n > 32) {
        memcpy(dst, src, n);
    } else if (n >= 16) {
        vm_CopyTwoOverlapping<Bytes16>(dst, src, n);
    } else if (n >= 8) {
        vm_CopyTwoOverlapping<uint64_t>(dst, src, n);
    } else if (n >= 4) {
        vm_CopyTwoOverlapping<uint32_t>(dst, src, n);
    } else if (n > 0) {
        const char first = src[0], middle = src[n >> 1], last = src[n - 1];
        dst[0] = first;
        dst[n >> 1] = middle;
        dst[n - 1] = last;
    }
}

// Computes a string's table hash (vm_HashString of its bytes) and keeps it in the header.
uint32_t vm_ComputeStringHash(const vmstringinfo *s);

struct vmstringinfo {
    vmgcheaderinfo gch;
    static constexpr size_t kShortHeader = sizeof(vmgcheaderinfo);
    static constexpr size_t kLongHeader = sizeof(vmgcheaderinfo) + sizeof(uint64_t);
    static constexpr size_t headerSize(size_t len) {
        return len < VM_SHORT_STRING_LIMIT ? kShortHeader : kLongHeader;
    }

    bool isLong() const { return gch.shortlen & VM_LONG_STRING; }
    // (The offset of the bytes without a branch: 8 more for a long string.)
    char *data() {
        return reinterpret_cast<char *>(this) + kShortHeader + ((gch.shortlen & VM_LONG_STRING) >> 12);
    }
    const char *data() const {
        return reinterpret_cast<const char *>(this) + kShortHeader + ((gch.shortlen & VM_LONG_STRING) >> 12);
    }
    size_t len() const {
        if (!isLong()) return gch.shortlen;
        uint64_t n;
        memcpy(&n, reinterpret_cast<const char *>(this) + kShortHeader, sizeof n);
        return size_t(n);
    }
    // Sets the length of a record laid out for it (headerSize(len) bytes before the bytes).
    void setLen(size_t len) {
        if (len < VM_SHORT_STRING_LIMIT) {
            gch.shortlen = uint16_t(len);
            return;
        }
        gch.shortlen = VM_LONG_STRING;
        const uint64_t n = len;
        memcpy(reinterpret_cast<char *>(this) + kShortHeader, &n, sizeof n);
    }
    // The table hash, computed on the first use as a key: most strings are never keys. A string
    // whose hash is 0 has it computed again at each use, which is rare and costs only time.
    uint32_t hash() const {
        const uint32_t h = gch.hash;
        return __builtin_expect(h != 0, 1) ? h : vm_ComputeStringHash(this);
    }
    // The table hash for a look-up, as stored: every string that is a key somewhere had hash()
    // computed when it was inserted, so one whose hash is not yet computed (0) is a key in no table,
    // and the chain of node 0 that it searches cannot hold it.
    uint32_t lookupHash() const { return gch.hash; }
};
static_assert(sizeof(vmstringinfo) == 16, "a short string's record is two words");
static_assert((VM_LONG_STRING >> 12) == vmstringinfo::kLongHeader - vmstringinfo::kShortHeader,
              "the long flag shifted is the room of the long length");

struct vmnodeinfo {
    vmvalueinfo key;
    vmvalueinfo val;
    vmnodeinfo *next;
};

struct vmtableinfo {
    vmgcheaderinfo gch;
    uint8_t flags;     // bit e set: no metamethod for event e (events 0..4)
    uint8_t watched;   // 1: an index cache relies on this table (see vm_IndexEpoch in table.h)
    uint32_t nodemask; // number of hash nodes (a power of two) - 1
    vmtableinfo *metatable;
    vmvalueinfo *array; // slot i holds key i + 1
    vmnodeinfo *node;
    vmnodeinfo *firstfree; // every node above it is in use
    vmgcheaderinfo *gclist;
    int32_t sizearray;
    uint64_t tag; // drawn anew on every insertion and metatable change (see vm_NewTableTag in table.h)
};
static_assert(sizeof(vmtableinfo) == 80, "a table's record fills five 16-byte units");

inline int vm_SizeNode(const vmtableinfo *t) { return int(t->nodemask) + 1; }

struct vmindexcacheinfo;

struct vmlocvarinfo {
    vmstringinfo *varname;
    int32_t startpc; // first pc where the variable is active
    int32_t endpc;   // first pc where it is dead
};

struct vmprotoinfo {
    vmgcheaderinfo gch;
    vmvalueinfo *k;
    vminstruction *code;
    vmprotoinfo **p;
    int32_t *lineinfo;
    vmlocvarinfo *locvars;
    vmstringinfo **upvalues;
    vmstringinfo *source;
    vmindexcacheinfo *icache; // one entry per constant, made on first use (NULL before; table.h)
    int32_t sizeupvalues;
    int32_t sizek;
    int32_t sizecode;
    int32_t sizelineinfo;
    int32_t sizep;
    int32_t sizelocvars;
    int32_t linedefined;
    vmgcheaderinfo *gclist;
    uint8_t nups;
    uint8_t numparams;
    uint8_t is_vararg;
    uint8_t maxstacksize;
    uint8_t ownforms; // the loader gave instructions the interpreter's own forms (opcodes.h)
};

struct vmupvalueinfo {
    vmgcheaderinfo gch;
    vmvalueinfo *v; // the current value: a stack slot while open, &value once closed
    vmvalueinfo value;
};

struct vmclosureheader {
    vmgcheaderinfo gch;
    uint8_t isnative;
    uint8_t nupvalues;
    // A script closure whose function takes a fixed number of parameters, set with its function: a
    // call from a script enters it at once. 0 sends every call to the general path.
    uint8_t fixedparams;
    vmgcheaderinfo *gclist;
};

struct vmnativeclosureinfo {
    vmclosureheader h;
    vmnativefunc f;
    vmvalueinfo upvalue[1];
};

struct vmscriptclosureinfo {
    vmclosureheader h;
    vmprotoinfo *p;
    vmvalueinfo g; // globals table
    vmupvalueinfo *upvals[1];
};

struct vmclosureinfo {
    union {
        vmclosureheader h;
        vmnativeclosureinfo c;
        vmscriptclosureinfo l;
    };
};

struct vmuserdatainfo {
    vmgcheaderinfo gch;
    vmtableinfo *metatable;
    uint64_t len;
    // the block follows the record, aligned for any scalar
    void *block() { return reinterpret_cast<char *>(this) + blockOffset(); }
    static constexpr size_t blockOffset() { return (sizeof(vmuserdatainfo) + 15) & ~size_t(15); }
};

// Frame state bits.
enum : int32_t {
    VM_CI_NATIVE = 1,
    VM_CI_INTERPRETED = 2,
    VM_CI_CALLING = 4,
    VM_CI_SAVEDPC = 8,
    VM_CI_YIELDED = 16,
};

struct vmframeinfo {
    vmvalueinfo *base;
    vmvalueinfo *top;
    // A script frame's position: the instruction after the one it runs. The interpreter brings the
    // running frame's up to date before anything that can call out, raise or read it.
    const vminstruction *savedpc;
    // While a script frame waits for a script callee the interpreter called: its constants (biased
    // for RK operands) and the number of results its call wants (-1: all), for the return.
    const vmvalueinfo *rkbase;
    int32_t state;
    int32_t tailcalls;
    int32_t nresults;
};

// The innermost protected run; lives on the native stack of vm_RunProtected.
struct vmprotectframeinfo {
    vmprotectframeinfo *previous;
    int32_t status;
};

constexpr int VM_NUM_EVENTS = 23;
// Small blocks are pooled in classes of 24, 40, .. 136 bytes (see internal/alloc.h).
constexpr int VM_POOL_CLASSES = 8;
constexpr size_t VM_POOL_FIRST = 24;
constexpr size_t VM_POOL_GRAIN = 16;
constexpr size_t VM_POOL_MAX = VM_POOL_FIRST + VM_POOL_GRAIN * (VM_POOL_CLASSES - 1);

struct vmglobalinfo {
    // string table (string.cpp): strt_size slots (a power of two), strt_nuse of them in use
    uint64_t *strt_slots;
    uint64_t strt_nuse;
    int32_t strt_size;
    vmgcheaderinfo *rootgc;    // general object list
    vmgcheaderinfo *rootudata; // userdata list
    vmgcheaderinfo *tmudata;   // userdata whose finalizers are due
    char *buffer;              // scratch buffer
    uint64_t buffsize;
    uint64_t GCthreshold;
    uint64_t nblocks; // bytes allocated
    vmnativefunc panic;
    vmvalueinfo registry;
    vmvalueinfo defaultmeta;
    vmstateinfo *mainthread;
    vmnodeinfo dummynode[1]; // shared empty hash part
    vmstringinfo *eventname[VM_NUM_EVENTS];
    // Freed small blocks kept for reuse, one list per 16-byte size class (internal/alloc.h): the
    // lists, their lengths and the most blocks each may keep.
    void *poolfree[VM_POOL_CLASSES];
    uint32_t poolcount[VM_POOL_CLASSES];
    uint32_t poollimit[VM_POOL_CLASSES];
};

struct vmstateinfo {
    vmgcheaderinfo gch;
    vmvalueinfo *top;
    vmvalueinfo *base;
    vmglobalinfo *global;
    vmframeinfo *ci;
    vmvalueinfo *stack_last; // last slot pushes may use without growing
    vmvalueinfo *stack;
    int32_t stacksize;
    vmframeinfo *end_ci;
    vmframeinfo *base_ci;
    uint16_t size_ci;
    uint16_t nCcalls;
    uint8_t hookmask;
    uint8_t allowhook;
    uint8_t hookinit;
    int32_t basehookcount;
    int32_t hookcount;
    vmhookfunc hook;
    vmvalueinfo globals;
    vmupvalueinfo *openupval; // highest slot first
    vmgcheaderinfo *gclist;
    vmprotectframeinfo *errorJmp;
    ptrdiff_t errfunc;
};

// Sizes of a fresh state.
constexpr int VM_BASIC_STACK_SIZE = 45;
constexpr int VM_EXTRA_STACK = 5;
constexpr int VM_BASIC_CI_SIZE = 8;
constexpr int VM_MAX_CALLS = 4096;

// Value helpers.
inline bool ttisnil(const vmvalueinfo *o) { return o->tt == VMT_NIL; }
inline bool ttisnumber(const vmvalueinfo *o) { return o->tt == VMT_NUMBER; }
inline bool ttisstring(const vmvalueinfo *o) { return o->tt == VMT_STRING; }
inline bool ttistable(const vmvalueinfo *o) { return o->tt == VMT_TABLE; }
inline bool ttisfunction(const vmvalueinfo *o) { return o->tt == VMT_FUNCTION; }
inline bool iscollectable(const vmvalueinfo *o) { return o->tt >= VMT_STRING; }

inline vmstringinfo *tsvalue(const vmvalueinfo *o) { return reinterpret_cast<vmstringinfo *>(o->value.gc); }
inline vmtableinfo *hvalue(const vmvalueinfo *o) { return reinterpret_cast<vmtableinfo *>(o->value.gc); }
inline vmclosureinfo *clvalue(const vmvalueinfo *o) { return reinterpret_cast<vmclosureinfo *>(o->value.gc); }
inline vmuserdatainfo *uvalue(const vmvalueinfo *o) {
    return reinterpret_cast<vmuserdatainfo *>(o->value.gc);
}
inline vmstateinfo *thvalue(const vmvalueinfo *o) { return reinterpret_cast<vmstateinfo *>(o->value.gc); }

inline void setnilvalue(vmvalueinfo *o) {
    o->tt = VMT_NIL;
    o->value.p = nullptr;
}
inline void setnvalue(vmvalueinfo *o, double n) {
    o->tt = VMT_NUMBER;
    o->value.n = n;
}
inline void setbvalue(vmvalueinfo *o, int b) {
    o->tt = VMT_BOOLEAN;
    o->value.p = nullptr;
    o->value.b = b != 0;
}
inline void setpvalue(vmvalueinfo *o, void *p) {
    o->tt = VMT_LIGHTUSERDATA;
    o->value.p = p;
}
inline void setgcvalue(vmvalueinfo *o, void *gc, int tt) {
    o->tt = tt;
    o->value.gc = static_cast<vmgcheaderinfo *>(gc);
}
inline void setsvalue(vmvalueinfo *o, vmstringinfo *s) { setgcvalue(o, s, VMT_STRING); }
inline void sethvalue(vmvalueinfo *o, vmtableinfo *t) { setgcvalue(o, t, VMT_TABLE); }
inline void setclvalue(vmvalueinfo *o, vmclosureinfo *c) { setgcvalue(o, c, VMT_FUNCTION); }
inline void setuvalue(vmvalueinfo *o, vmuserdatainfo *u) { setgcvalue(o, u, VMT_USERDATA); }
inline void setthvalue(vmvalueinfo *o, vmstateinfo *th) { setgcvalue(o, th, VMT_THREAD); }
inline void setobj(vmvalueinfo *dst, const vmvalueinfo *src) { *dst = *src; }

inline vmglobalinfo *G(vmstateinfo *L) { return L->global; }
inline vmtableinfo *registry(vmstateinfo *L) { return hvalue(&L->global->registry); }
inline vmtableinfo *defaultmeta(vmstateinfo *L) { return hvalue(&L->global->defaultmeta); }

// Size of a closure of either layout with n upvalues.
inline size_t vm_SizeNativeClosure(int n) {
    return sizeof(vmnativeclosureinfo) + sizeof(vmvalueinfo) * size_t(n > 0 ? n - 1 : 0);
}
inline size_t vm_SizeScriptClosure(int n) {
    return sizeof(vmscriptclosureinfo) + sizeof(vmupvalueinfo *) * size_t(n > 0 ? n - 1 : 0);
}

// The machine's nil, answered by look-ups that find nothing.
extern const vmvalueinfo vm_NilObject;

// ---- state.cpp: allocation, states, coroutines ----
// Allocates (block NULL), resizes or frees (newsize 0) a block and keeps the byte count; raises
// ERR_MEM when memory runs out, except for a shrink, which then keeps the old block.
void *vm_Realloc(vmstateinfo *L, void *block, size_t oldsize, size_t newsize);
// The system allocator behind vm_Realloc, with realloc's contract (a NULL block allocates). Tests
// replace it to see how the machine meets a failing allocation.
extern void *(*vm_SystemRealloc)(void *block, size_t size);
template <class T>
T *vm_NewArray(vmstateinfo *L, size_t n) {
    return static_cast<T *>(vm_Realloc(L, nullptr, 0, n * sizeof(T)));
}
template <class T>
void vm_FreeArray(vmstateinfo *L, T *p, size_t n) {
    vm_Realloc(L, p, n * sizeof(T), 0);
}
void vm_LinkObject(vmstateinfo *L, vmgcheaderinfo *o, uint8_t tt);
vmstateinfo *vm_NewCoroutineState(vmstateinfo *L);
void vm_FreeCoroutine(vmstateinfo *L, vmstateinfo *co);
vmuserdatainfo *vm_NewUserdataObject(vmstateinfo *L, size_t size);
void vm_FreeAll(vmstateinfo *L);
int vm_DefaultPanic(vmstateinfo *L);

// ---- do.cpp: stack growth, protected runs, throwing ----
void vm_ReallocStack(vmstateinfo *L, int newsize);
void vm_ReallocFrames(vmstateinfo *L, int newsize);
void vm_GrowStack(vmstateinfo *L, int n);
// Ensures that more than n slots are free below the stack limit.
inline void vm_CheckStack(vmstateinfo *L, int n) {
    if ((char *)L->stack_last - (char *)L->top <= (ptrdiff_t)(n * sizeof(vmvalueinfo))) vm_GrowStack(L, n);
}
int vm_RunProtectedCall(vmstateinfo *L, vmprotectedfunc f, void *data, ptrdiff_t oldtop, ptrdiff_t ef);
// Machine-wide error flag: set by every throw; mutes the stack API's checks while set.
extern int vm_ErrorFlag;
// Script line of the last raised error.
extern int vm_ErrorLine;

// ---- string.cpp ----
// The table hash: where a string key sits in a table, and so the order of traversal.
uint32_t vm_HashString(const char *s, size_t len);
// The hash that finds strings in the string table; never leaves the process.
uint64_t vm_InternHash(const char *s, size_t len);
vmstringinfo *vm_InternString(vmstateinfo *L, const char *s, size_t len);
// The string of the built block: a new record made of the block itself, or the equal string that
// exists already (the block is then freed). The builder is left empty.
vmstringinfo *vm_AdoptStringBlock(vmstateinfo *L, vmstringblockinfo *b);
inline vmstringinfo *vm_InternText(vmstateinfo *L, const char *s) { return vm_InternString(L, s, strlen(s)); }
// Gives the string table newsize slots (a power of two). Growth raises ERR_MEM when memory is
// short; a shrink needs no memory and is skipped when the strings would not fit.
void vm_ResizeStringTable(vmstateinfo *L, int newsize);
void vm_FreeStringTable(vmstateinfo *L);
// Frees the strings whose marks are at most limit, clears the reached mark of the others and
// returns the number freed.
uint64_t vm_SweepStringTable(vmstateinfo *L, int limit);
inline size_t vm_SizeString(size_t len) { return vmstringinfo::headerSize(len) + len + 1; }

// ---- table.cpp ----
vmtableinfo *vm_CreateTable(vmstateinfo *L, int narray, int lnhash);
void vm_FreeTable(vmstateinfo *L, vmtableinfo *t);
vmnodeinfo *vm_MainPosition(const vmtableinfo *t, const vmvalueinfo *key);
const vmvalueinfo *vm_TableGet(const vmtableinfo *t, const vmvalueinfo *key);
const vmvalueinfo *vm_TableGetIndex(const vmtableinfo *t, int key);
const vmvalueinfo *vm_TableGetString(const vmtableinfo *t, vmstringinfo *key);
vmvalueinfo *vm_TableSet(vmstateinfo *L, vmtableinfo *t, const vmvalueinfo *key);
vmvalueinfo *vm_TableSetIndex(vmstateinfo *L, vmtableinfo *t, int key);
int vm_TableNext(vmstateinfo *L, vmtableinfo *t, vmvalueinfo *key);
int vm_RawEqualValues(const vmvalueinfo *a, const vmvalueinfo *b);

// ---- func.cpp ----
vmclosureinfo *vm_NewNativeClosure(vmstateinfo *L, int nelems);
vmclosureinfo *vm_NewScriptClosure(vmstateinfo *L, int nelems, const vmvalueinfo *globals);
vmupvalueinfo *vm_FindOpenUpvalue(vmstateinfo *L, vmvalueinfo *level);
void vm_CloseUpvalues(vmstateinfo *L, vmvalueinfo *level);
vmprotoinfo *vm_NewPrototype(vmstateinfo *L);
void vm_FreePrototype(vmstateinfo *L, vmprotoinfo *p);
void vm_FreeClosure(vmstateinfo *L, vmclosureinfo *c);
const char *vm_GetLocalName(const vmprotoinfo *p, int local_number, int pc);

// ---- call.cpp ----
// The complete call used by native code, metamethods and finalizers: calls the value at func with
// the values above it as arguments; returns a native callee's error code (0 otherwise).
int vm_DoCall(vmstateinfo *L, vmvalueinfo *func, int nresults);

// ---- gc.cpp ----
void vm_CollectGarbage(vmstateinfo *L);
void vm_SweepAll(vmstateinfo *L, int all);
int vm_SweepList(vmstateinfo *L, vmgcheaderinfo **list, int limit);
// Stress mode (KS_GC_STRESS=1 in the environment when a machine is opened): every check point collects.
extern int vm_GCStress;
// Collection check point. A collection may shrink, and so move, the running coroutine's stack:
// callers refresh their pointers into the stack afterwards.
inline void vm_CheckGC(vmstateinfo *L) {
    if (L->global->nblocks >= L->global->GCthreshold || vm_GCStress) vm_CollectGarbage(L);
}
void vm_SeparateAllFinalizable(vmstateinfo *L);
void vm_CallFinalizersBody(vmstateinfo *L, void *unused);
