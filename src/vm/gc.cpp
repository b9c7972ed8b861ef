// Garbage collector: a stop-the-world mark and sweep that runs a whole collection at a time, with
// weak tables ("__mode" "k" and "v") and "__gc" finalizers for full userdata.
//
// Collections start only at check points (vm_CheckGC), never inside an allocation, so native code
// may hold fresh objects that are not yet reachable until it reaches the next check point.
#include "vm/internal/alloc.h"
#include "vm/internal/object.h"

#include <cstdlib>

int vm_GCStress = 0;

namespace {

constexpr int EVENT_GC = 2;
constexpr int EVENT_MODE = 3;

struct GCState {
    vmglobalinfo *g;
    vmgcheaderinfo *gray = nullptr;
    vmtableinfo *weakKeys = nullptr;   // weak keys only
    vmtableinfo *weakValues = nullptr; // weak values only
    vmtableinfo *weakBoth = nullptr;   // weak keys and values
};

inline bool IsReached(const vmgcheaderinfo *o) { return o->marked & (VM_MARK_REACHED | VM_MARK_FIXED); }

inline vmgcheaderinfo *&GrayLink(vmgcheaderinfo *o) {
    switch (o->tt) {
    case VMT_TABLE: return reinterpret_cast<vmtableinfo *>(o)->gclist;
    case VMT_FUNCTION: return reinterpret_cast<vmclosureinfo *>(o)->h.gclist;
    case VMT_THREAD: return reinterpret_cast<vmstateinfo *>(o)->gclist;
    default: return reinterpret_cast<vmprotoinfo *>(o)->gclist;
    }
}

void MarkObject(GCState &st, vmgcheaderinfo *o);

inline void MarkValue(GCState &st, const vmvalueinfo *v) {
    if (iscollectable(v) && !IsReached(v->value.gc)) MarkObject(st, v->value.gc);
}

inline void MarkTable(GCState &st, vmtableinfo *t) {
    if (t && !IsReached(&t->gch)) MarkObject(st, &t->gch);
}

inline void MarkString(vmstringinfo *s) {
    if (s) s->gch.marked |= VM_MARK_REACHED;
}

void MarkObject(GCState &st, vmgcheaderinfo *o) {
    o->marked |= VM_MARK_REACHED;
    switch (o->tt) {
    case VMT_STRING:
    case VMT_UPVALUE: break;
    case VMT_USERDATA: MarkTable(st, reinterpret_cast<vmuserdatainfo *>(o)->metatable); break;
    default:
        GrayLink(o) = st.gray;
        st.gray = o;
        break;
    }
}

// Weak mode of a table from its metatable's "__mode" field: mark bit values 2 (keys) and 4 (values).
uint8_t WeakMode(vmglobalinfo *g, const vmtableinfo *t) {
    const vmtableinfo *mt = t->metatable;
    if (!mt || mt->flags & (1u << EVENT_MODE)) return 0;
    const vmvalueinfo *mode = vm_TableGetString(mt, g->eventname[EVENT_MODE]);
    if (!ttisstring(mode)) return 0;
    const vmstringinfo *s = tsvalue(mode);
    uint8_t m = 0;
    if (memchr(s->data(), 'k', s->len())) m |= VM_MARK_WEAKKEYS;
    if (memchr(s->data(), 'v', s->len())) m |= VM_MARK_WEAKVALUES;
    return m;
}

void TraverseTable(GCState &st, vmtableinfo *t) {
    MarkTable(st, t->metatable);
    t->gch.marked &= ~(VM_MARK_WEAKKEYS | VM_MARK_WEAKVALUES);
    uint8_t mode = WeakMode(st.g, t);
    bool weakKeys = mode & VM_MARK_WEAKKEYS, weakValues = mode & VM_MARK_WEAKVALUES;
    if (mode) {
        t->gch.marked |= mode;
        vmtableinfo **list = weakKeys && weakValues ? &st.weakBoth : weakKeys ? &st.weakKeys : &st.weakValues;
        t->gclist = reinterpret_cast<vmgcheaderinfo *>(*list);
        *list = t;
    }
    // Strings are values, never weak references: they are kept in weak parts too.
    for (int i = 0; i < t->sizearray; i++) {
        const vmvalueinfo *v = &t->array[i];
        if (!weakValues || ttisstring(v)) MarkValue(st, v);
    }
    for (int i = int(t->nodemask); i >= 0; i--) {
        vmnodeinfo *n = &t->node[i];
        if (ttisnil(&n->val)) continue;
        if (!weakKeys || ttisstring(&n->key)) MarkValue(st, &n->key);
        if (!weakValues || ttisstring(&n->val)) MarkValue(st, &n->val);
    }
}

void TraverseClosure(GCState &st, vmclosureinfo *c) {
    if (c->h.isnative) {
        for (int i = 0; i < c->h.nupvalues; i++) MarkValue(st, &c->c.upvalue[i]);
        return;
    }
    MarkValue(st, &c->l.g);
    if (c->l.p && !IsReached(&c->l.p->gch)) MarkObject(st, &c->l.p->gch);
    for (int i = 0; i < c->h.nupvalues; i++) {
        vmupvalueinfo *uv = c->l.upvals[i];
        if (!uv) continue;
        MarkValue(st, uv->v);
        uv->gch.marked |= VM_MARK_REACHED;
    }
}

void TraversePrototype(GCState &st, vmprotoinfo *p) {
    MarkString(p->source);
    for (int i = 0; i < p->sizek; i++)
        if (ttisstring(&p->k[i])) MarkString(tsvalue(&p->k[i]));
    for (int i = 0; i < p->sizeupvalues; i++) MarkString(p->upvalues[i]);
    for (int i = 0; i < p->sizep; i++)
        if (p->p[i] && !IsReached(&p->p[i]->gch)) MarkObject(st, &p->p[i]->gch);
    for (int i = 0; i < p->sizelocvars; i++) MarkString(p->locvars[i].varname);
}

// Marks a coroutine's globals and stack, clears the dead slots above its top and gives back frame
// and stack space that an idle coroutine no longer needs.
void TraverseCoroutine(GCState &st, vmstateinfo *co) {
    MarkValue(st, &co->globals);
    if (!co->stack) return;
    vmvalueinfo *lim = co->top;
    for (vmframeinfo *ci = co->base_ci; ci <= co->ci; ci++)
        if (lim < ci->top) lim = ci->top;
    for (vmvalueinfo *o = co->stack; o < co->top; o++) MarkValue(st, o);
    for (vmvalueinfo *o = co->top; o < lim; o++) setnilvalue(o);

    int framesUsed = static_cast<int>(co->ci - co->base_ci) + 1;
    if (co->size_ci > 2 * VM_BASIC_CI_SIZE && 4 * framesUsed < co->size_ci)
        vm_ReallocFrames(co, co->size_ci / 2);
    int slotsUsed = static_cast<int>(lim - co->stack);
    if (co->stacksize > 2 * VM_BASIC_STACK_SIZE && 4 * slotsUsed < co->stacksize)
        vm_ReallocStack(co, co->stacksize / 2);
}

void PropagateMarks(GCState &st) {
    while (vmgcheaderinfo *o = st.gray) {
        st.gray = GrayLink(o);
        switch (o->tt) {
        case VMT_TABLE: TraverseTable(st, reinterpret_cast<vmtableinfo *>(o)); break;
        case VMT_FUNCTION: TraverseClosure(st, reinterpret_cast<vmclosureinfo *>(o)); break;
        case VMT_THREAD: TraverseCoroutine(st, reinterpret_cast<vmstateinfo *>(o)); break;
        case VMT_PROTO: TraversePrototype(st, reinterpret_cast<vmprotoinfo *>(o)); break;
        default: break;
        }
    }
}

// Whether a value that a weak table holds is gone: non-collectable values and strings stay
// (strings are marked here), other objects stay when they were reached.
bool IsCleared(vmvalueinfo *v) {
    if (!iscollectable(v)) return false;
    if (ttisstring(v)) {
        MarkString(tsvalue(v));
        return false;
    }
    return !IsReached(v->value.gc);
}

void RemoveNode(vmnodeinfo *n) {
    setnilvalue(&n->val);
    if (iscollectable(&n->key)) n->key.tt = VMT_NONE; // dead key: traversals skip it, chains stay intact
}

void ClearWeakValues(vmtableinfo *list) {
    for (vmtableinfo *t = list; t; t = reinterpret_cast<vmtableinfo *>(t->gclist)) {
        for (int i = 0; i < t->sizearray; i++)
            if (IsCleared(&t->array[i])) setnilvalue(&t->array[i]);
        for (int i = int(t->nodemask); i >= 0; i--) {
            vmnodeinfo *n = &t->node[i];
            if (!ttisnil(&n->val) && IsCleared(&n->val)) RemoveNode(n);
        }
    }
}

void ClearWeakKeys(vmtableinfo *list) {
    for (vmtableinfo *t = list; t; t = reinterpret_cast<vmtableinfo *>(t->gclist)) {
        for (int i = int(t->nodemask); i >= 0; i--) {
            vmnodeinfo *n = &t->node[i];
            if (!ttisnil(&n->val) && IsCleared(&n->key)) RemoveNode(n);
        }
    }
}

bool HasGCMethod(vmglobalinfo *g, vmuserdatainfo *u) {
    vmtableinfo *mt = u->metatable;
    if (!mt || mt->flags & (1u << EVENT_GC)) return false;
    return !ttisnil(vm_TableGetString(mt, g->eventname[EVENT_GC]));
}

// Moves the unreached userdata whose finalizer is pending to the due list (in list order, in front
// of what is already due); the others lose their pending bit. Returns the bytes moved.
size_t SeparateFinalizable(vmglobalinfo *g, bool all) {
    size_t moved = 0;
    vmgcheaderinfo *collected = nullptr;
    vmgcheaderinfo **lastCollected = &collected;
    vmgcheaderinfo **p = &g->rootudata;
    while (vmgcheaderinfo *curr = *p) {
        bool candidate =
            (all || !IsReached(curr)) && !(curr->marked & VM_MARK_FIXED) && (curr->marked & VM_MARK_FINALIZE);
        if (!candidate) {
            p = &curr->next;
            continue;
        }
        auto *u = reinterpret_cast<vmuserdatainfo *>(curr);
        if (!HasGCMethod(g, u)) {
            curr->marked &= ~VM_MARK_FINALIZE;
            p = &curr->next;
            continue;
        }
        moved += vmuserdatainfo::blockOffset() + u->len;
        *p = curr->next;
        curr->next = nullptr;
        *lastCollected = curr;
        lastCollected = &curr->next;
    }
    *lastCollected = g->tmudata;
    g->tmudata = collected;
    return moved;
}

void FreeObject(vmstateinfo *L, vmgcheaderinfo *o) {
    switch (o->tt) {
    case VMT_STRING: {
        auto *s = reinterpret_cast<vmstringinfo *>(o);
        vm_Realloc(L, s, vm_SizeString(s->len()), 0);
        break;
    }
    case VMT_TABLE: vm_FreeTable(L, reinterpret_cast<vmtableinfo *>(o)); break;
    case VMT_FUNCTION: vm_FreeClosure(L, reinterpret_cast<vmclosureinfo *>(o)); break;
    case VMT_USERDATA: {
        auto *u = reinterpret_cast<vmuserdatainfo *>(o);
        vm_Realloc(L, u, vmuserdatainfo::blockOffset() + u->len, 0);
        break;
    }
    case VMT_THREAD: vm_FreeCoroutine(L, reinterpret_cast<vmstateinfo *>(o)); break;
    case VMT_PROTO: vm_FreePrototype(L, reinterpret_cast<vmprotoinfo *>(o)); break;
    case VMT_UPVALUE: vm_Realloc(L, o, sizeof(vmupvalueinfo), 0); break;
    default: break;
    }
}

// A collection's fixed costs (the roots, the library tables, the walk of the string table) want a
// floor under the growth of a small heap; a cycle's short-lived strings and the string table then
// still fit the processor's second-level cache.
constexpr uint64_t kMinGrowth = uint64_t(256) << 10;

// How much the program may allocate before the next collection: as much as is live, at least
// kMinGrowth. The userdata separated for their finalizers are not live, and neither is the string
// table's slot array: its size follows the peak count of strings in a cycle, garbage included, so
// counting it would let a large table grant itself more garbage and stay large, and would spread each
// cycle's short-lived strings beyond the processor's caches.
uint64_t NextGrowth(const vmglobalinfo *g, size_t separated) {
    const uint64_t notLive = uint64_t(g->strt_size) * sizeof(uint64_t) + separated;
    const uint64_t live = g->nblocks > notLive ? g->nblocks - notLive : 0;
    return live > kMinGrowth ? live : kMinGrowth;
}

} // namespace

int vm_SweepList(vmstateinfo *L, vmgcheaderinfo **p, int limit) {
    int freed = 0;
    while (vmgcheaderinfo *curr = *p) {
        int mark = curr->marked & ~(VM_MARK_WEAKKEYS | VM_MARK_WEAKVALUES);
        if (mark > limit) {
            curr->marked &= ~VM_MARK_REACHED;
            p = &curr->next;
        } else {
            *p = curr->next;
            FreeObject(L, curr);
            freed++;
        }
    }
    return freed;
}

void vm_SweepAll(vmstateinfo *L, int all) {
    int limit = all ? 256 : 0;
    vmglobalinfo *g = G(L);
    vm_SweepList(L, &g->rootudata, limit);
    vm_SweepList(L, &g->tmudata, limit);
    vm_SweepStringTable(L, limit);
    // Freeing a coroutine closes its open upvalues, which links them at the head of the list: when
    // everything goes, sweep again until nothing is left.
    do vm_SweepList(L, &g->rootgc, limit);
    while (all && g->rootgc);
}

void vm_CollectGarbage(vmstateinfo *L) {
    vmglobalinfo *g = G(L);
    GCState st;
    st.g = g;

    MarkValue(st, &g->defaultmeta);
    MarkValue(st, &g->registry);
    MarkObject(st, &g->mainthread->gch);
    if (L != g->mainthread) MarkObject(st, &L->gch);
    PropagateMarks(st);

    ClearWeakValues(st.weakValues);
    ClearWeakValues(st.weakBoth);

    size_t separated = SeparateFinalizable(g, false);
    for (vmgcheaderinfo *u = g->tmudata; u; u = u->next) MarkObject(st, u);
    PropagateMarks(st);

    ClearWeakKeys(st.weakKeys);
    ClearWeakKeys(st.weakBoth);
    ClearWeakValues(st.weakValues);
    ClearWeakValues(st.weakBoth);

    // Strings are only freed by the sweep, so the count before it is the most the table held in
    // this cycle, garbage included: the load that the next cycle will most likely bring again.
    const uint64_t stringPeak = g->strt_nuse;
    // The sweep frees about as much as the program made since the last cycle: the block lists may
    // keep as much as the heap holds now, so that the next cycle's small blocks come from them.
    vm_SetPoolLimits(g, g->nblocks);
    vm_SweepAll(L, 0);
    g->mainthread->gch.marked &= ~VM_MARK_REACHED; // the main coroutine is on no list

    // Halve the string table only when the whole cycle stayed far below its size (a quarter, where
    // it grows at three quarters). A shrink on the live count alone would let a program that makes
    // short-lived strings grow the table back at once, cycle after cycle, each time into a fresh
    // array.
    if (g->strt_size >= 65 && stringPeak < uint64_t(g->strt_size / 4))
        vm_ResizeStringTable(L, g->strt_size / 2);
    if (g->buffsize > 64) {
        uint64_t newsize = g->buffsize / 2;
        g->buffer = static_cast<char *>(vm_Realloc(L, g->buffer, g->buffsize, newsize));
        g->buffsize = newsize;
    }

    g->GCthreshold = g->nblocks + NextGrowth(g, separated);
    vm_CallFinalizersBody(L, nullptr);
}

void vm_SeparateAllFinalizable(vmstateinfo *L) { SeparateFinalizable(G(L), true); }

void vm_CallFinalizersBody(vmstateinfo *L, void *) {
    vmglobalinfo *g = G(L);
    // Hooks stay off and the anchor slot stays reserved also when a finalizer raises an error.
    struct Restore {
        vmstateinfo *L;
        uint8_t allowhook;
        ptrdiff_t top;
        ~Restore() {
            L->allowhook = allowhook;
            L->top = reinterpret_cast<vmvalueinfo *>(reinterpret_cast<char *>(L->stack) + top);
        }
    } restore{L, L->allowhook, reinterpret_cast<char *>(L->top) - reinterpret_cast<char *>(L->stack)};
    L->allowhook = 0;
    vm_CheckStack(L, 3);
    ptrdiff_t anchorSlot = L->top - L->stack;
    setnilvalue(L->top++);
    while (vmgcheaderinfo *o = g->tmudata) {
        vmvalueinfo *anchor = L->stack + anchorSlot; // a finalizer may have moved the stack
        auto *u = reinterpret_cast<vmuserdatainfo *>(o);
        g->tmudata = o->next;
        o->next = g->rootudata;
        g->rootudata = o;
        o->marked &= ~(VM_MARK_REACHED | VM_MARK_FINALIZE);
        setuvalue(anchor, u);
        vmtableinfo *mt = u->metatable;
        if (!mt || mt->flags & (1u << EVENT_GC)) continue;
        const vmvalueinfo *gc = vm_TableGetString(mt, g->eventname[EVENT_GC]);
        if (ttisnil(gc)) continue;
        setobj(L->top, gc);
        setuvalue(L->top + 1, u);
        L->top += 2;
        vm_DoCall(L, L->top - 2, 0);
    }
}
