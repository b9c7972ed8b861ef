// The machine's single allocation entry, opening and closing a machine, and coroutine states.
#include "vm/internal/alloc.h"
#include "vm/internal/object.h"
#include "vm/internal/table.h"
#include "vm/vm_errcodes.h"

#include <cstdlib>
#include <cstring>

const vmvalueinfo vm_NilObject = {VMT_NIL, {nullptr}};

void *(*vm_SystemRealloc)(void *block, size_t size) = realloc;

static const char *const kEventNames[VM_NUM_EVENTS] = {
    "__index", "__newindex", "__gc",  "__mode", "__eq",  "__add",    "__sub",  "__mul",
    "__div",   "__divint",   "__mod", "__lsh",  "__rsh", "__or",     "__and",  "__xor",
    "__pow",   "__unm",      "__not", "__lt",   "__le",  "__concat", "__call",
};

namespace {

// The lists (internal/alloc.h) keep at least this many bytes of each class. A collection in an applet
// with a large live heap frees tens of thousands of short strings at once, so the limit grows with
// the heap (vm_SetPoolLimits): the strings made in the next cycle then come from the lists and not
// from malloc's bins.
constexpr size_t kPoolBytes = size_t(512) << 10;

inline size_t AllocationSize(size_t size) {
    return size <= VM_POOL_MAX ? vm_PoolClassSize(vm_PoolClass(size)) : size;
}

void PoolDrain(vmglobalinfo *g) {
    for (int c = 0; c < VM_POOL_CLASSES; c++) {
        while (void *p = vm_PoolPop(g, c)) free(p);
    }
}

} // namespace

void vm_SetPoolLimits(vmglobalinfo *g, uint64_t bytes) {
    if (bytes < kPoolBytes) bytes = kPoolBytes;
    for (int c = 0; c < VM_POOL_CLASSES; c++) {
        const uint64_t n = bytes / vm_PoolClassSize(c);
        g->poollimit[c] = n < UINT32_MAX ? uint32_t(n) : UINT32_MAX;
        while (g->poolcount[c] > g->poollimit[c]) free(vm_PoolPop(g, c));
    }
}

void *vm_NewSmallBlock(vmstateinfo *L, size_t size) {
    void *p = vm_SystemRealloc(nullptr, AllocationSize(size));
    if (!p) vm_Throw(L, ERR_MEM);
    G(L)->nblocks += size;
    return p;
}

void *vm_Realloc(vmstateinfo *L, void *block, size_t oldsize, size_t newsize) {
    vmglobalinfo *g = L ? L->global : nullptr;
    if (newsize == 0) {
        if (block != nullptr &&
            !(g && oldsize != 0 && oldsize <= VM_POOL_MAX && vm_PoolPush(g, block, vm_PoolClass(oldsize))))
            free(block);
        if (g) g->nblocks -= oldsize;
        return nullptr;
    }
    if (newsize >= SIZE_MAX - 2) {
        if (L) vm_RaiseError(L, ERR_MEM);
        return nullptr;
    }
    // Fresh blocks (most allocations) skip realloc's checks of the old block; a block that keeps its
    // size stays where it is.
    if (block != nullptr && newsize == oldsize) return block;
    void *p;
    if (block == nullptr) {
        p = g && newsize <= VM_POOL_MAX ? vm_PoolPop(g, vm_PoolClass(newsize)) : nullptr;
        if (p == nullptr) p = vm_SystemRealloc(nullptr, AllocationSize(newsize));
    } else {
        p = vm_SystemRealloc(block, AllocationSize(newsize));
        // A shrink that finds no memory keeps the old block, which is large enough: the collector
        // shrinks while memory is short (and at the end of a run that failed for want of it).
        if (!p && newsize < oldsize) p = block;
    }
    if (!p) {
        if (L) vm_Throw(L, ERR_MEM);
        return nullptr;
    }
    if (g) g->nblocks += newsize - oldsize;
    return p;
}

void vm_LinkObject(vmstateinfo *L, vmgcheaderinfo *o, uint8_t tt) {
    vmglobalinfo *g = G(L);
    o->next = g->rootgc;
    g->rootgc = o;
    o->tt = tt;
    o->marked = 0;
}

// Presets a state record: no frames, no stack, hooks allowed.
static void PresetState(vmstateinfo *L) {
    L->gch.tt = VMT_THREAD;
    L->gch.marked = 0;
    L->stack = nullptr;
    L->stacksize = 0;
    L->top = L->base = L->stack_last = nullptr;
    L->ci = L->base_ci = L->end_ci = nullptr;
    L->size_ci = 0;
    L->nCcalls = 0;
    L->hookmask = 0;
    L->allowhook = 1;
    L->hookinit = 0;
    L->basehookcount = 0;
    L->hookcount = 0;
    L->hook = nullptr;
    setnilvalue(&L->globals);
    L->openupval = nullptr;
    L->gclist = nullptr;
    L->errorJmp = nullptr;
    L->errfunc = 0;
}

// Gives a state its own stack of 45 slots and frame array of 8 records, with a native base frame
// whose function slot holds nil and whose first argument slot is slot 1.
static void InitStack(vmstateinfo *L1, vmstateinfo *L) {
    L1->stack = vm_NewArray<vmvalueinfo>(L, VM_BASIC_STACK_SIZE);
    L1->stacksize = VM_BASIC_STACK_SIZE;
    for (int i = 0; i < VM_BASIC_STACK_SIZE; i++) setnilvalue(L1->stack + i);
    L1->top = L1->stack;
    L1->stack_last = L1->stack + (L1->stacksize - VM_EXTRA_STACK - 1);
    L1->base_ci = vm_NewArray<vmframeinfo>(L, VM_BASIC_CI_SIZE);
    L1->size_ci = VM_BASIC_CI_SIZE;
    L1->end_ci = L1->base_ci + VM_BASIC_CI_SIZE;
    L1->ci = L1->base_ci;
    L1->ci->state = VM_CI_NATIVE;
    L1->ci->savedpc = nullptr;
    L1->ci->tailcalls = 0;
    setnilvalue(L1->top++);
    L1->base = L1->ci->base = L1->top;
    L1->ci->top = L1->top + VM_MINNATIVESTACK;
}

static void FreeStack(vmstateinfo *L, vmstateinfo *L1) {
    vm_FreeArray(L, L1->base_ci, L1->size_ci);
    vm_FreeArray(L, L1->stack, size_t(L1->stacksize));
    L1->base_ci = nullptr;
    L1->stack = nullptr;
}

static void InitGlobalState(vmstateinfo *L, void *) {
    auto *g = static_cast<vmglobalinfo *>(vm_Realloc(nullptr, nullptr, 0, sizeof(vmglobalinfo)));
    if (!g) vm_Throw(L, ERR_MEM);
    memset(g, 0, sizeof(*g));
    L->global = g;
    g->mainthread = L;
    g->nblocks = sizeof(vmstateinfo) + sizeof(vmglobalinfo);
    vm_SetPoolLimits(g, 0);
    g->panic = vm_DefaultPanic;
    setnilvalue(&g->registry);
    setnilvalue(&g->defaultmeta);
    setnilvalue(&g->dummynode->key);
    setnilvalue(&g->dummynode->val);
    g->dummynode->next = nullptr;
    g->GCthreshold = UINT64_MAX; // no collection while the machine is being built
    InitStack(L, L);

    vmtableinfo *meta = vm_CreateTable(L, 0, 0);
    sethvalue(&g->defaultmeta, meta);
    vm_SetTableMetatable(meta, meta);
    sethvalue(&L->globals, vm_CreateTable(L, 0, 4));
    sethvalue(&g->registry, vm_CreateTable(L, 4, 4));
    vm_ResizeStringTable(L, 64);
    for (int i = 0; i < VM_NUM_EVENTS; i++) {
        g->eventname[i] = vm_InternText(L, kEventNames[i]);
        g->eventname[i]->gch.marked |= VM_MARK_FIXED;
    }
    vm_InternText(L, "not enough memory")->gch.marked |= VM_MARK_FIXED;
    g->GCthreshold = 4 * g->nblocks;
    const char *stress = getenv("KS_GC_STRESS");
    vm_GCStress = stress && stress[0] == '1';
}

vmstateinfo *vm_OpenState(void) {
    auto *L = static_cast<vmstateinfo *>(vm_Realloc(nullptr, nullptr, 0, sizeof(vmstateinfo)));
    if (!L) return nullptr;
    PresetState(L);
    L->global = nullptr;
    if (vm_RunProtected(L, InitGlobalState, nullptr) != 0) {
        vm_FreeAll(L);
        return nullptr;
    }
    return L;
}

void vm_FreeAll(vmstateinfo *L) {
    if (L->stack) vm_CloseUpvalues(L, L->stack);
    vmglobalinfo *g = L->global;
    if (g) {
        vm_SweepAll(L, 1);
        vm_FreeStringTable(L);
        vm_FreeArray(L, g->buffer, g->buffsize);
        g->buffer = nullptr;
    }
    FreeStack(L, L);
    if (g) PoolDrain(g);
    if (vm_GetCurrentState() == L) vm_SetCurrentState(nullptr);
    vm_Realloc(nullptr, g, sizeof(vmglobalinfo), 0);
    vm_Realloc(nullptr, L, sizeof(vmstateinfo), 0);
}

void vm_CloseState(vmstateinfo *L) {
    L = G(L)->mainthread;
    vm_CloseUpvalues(L, L->stack);
    vm_SeparateAllFinalizable(L);
    // A failing finalizer does not stop the close: the ones not yet run get a further pass.
    do {
        L->ci = L->base_ci;
        L->base = L->top = L->ci->base;
        L->nCcalls = 0;
    } while (vm_RunProtected(L, vm_CallFinalizersBody, nullptr) != 0);
    vm_FreeAll(L);
}

vmstateinfo *vm_NewCoroutineState(vmstateinfo *L) {
    auto *co = static_cast<vmstateinfo *>(vm_Realloc(L, nullptr, 0, sizeof(vmstateinfo)));
    PresetState(co);
    vm_LinkObject(L, &co->gch, VMT_THREAD);
    co->global = G(L);
    InitStack(co, L);
    setobj(&co->globals, &L->globals);
    return co;
}

void vm_FreeCoroutine(vmstateinfo *L, vmstateinfo *co) {
    if (co->stack) vm_CloseUpvalues(co, co->stack);
    FreeStack(L, co);
    vm_Realloc(L, co, sizeof(vmstateinfo), 0);
}

vmuserdatainfo *vm_NewUserdataObject(vmstateinfo *L, size_t size) {
    if (size > SIZE_MAX - vmuserdatainfo::blockOffset() - 16) vm_RaiseError(L, ERR_MEM);
    auto *u = static_cast<vmuserdatainfo *>(vm_Realloc(L, nullptr, 0, vmuserdatainfo::blockOffset() + size));
    u->gch.tt = VMT_USERDATA;
    u->gch.marked = VM_MARK_FINALIZE;
    u->metatable = defaultmeta(L);
    u->len = size;
    vmglobalinfo *g = G(L);
    u->gch.next = g->rootudata;
    g->rootudata = &u->gch;
    return u;
}

int vm_DefaultPanic(vmstateinfo *) { return 0; }
