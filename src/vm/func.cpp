// Function values: compiled prototypes, native and script closures, and the upvalues through which
// closures share the variables of enclosing functions.
#include "vm/internal/indexcache.h"
#include "vm/internal/object.h"
#include "vm/vm_errcodes.h"

vmclosureinfo *vm_NewNativeClosure(vmstateinfo *L, int nelems) {
    auto *c = static_cast<vmclosureinfo *>(vm_Realloc(L, nullptr, 0, vm_SizeNativeClosure(nelems)));
    vm_LinkObject(L, &c->h.gch, VMT_FUNCTION);
    c->h.isnative = 1;
    c->h.nupvalues = uint8_t(nelems);
    c->h.fixedparams = 0;
    c->h.gclist = nullptr;
    c->c.f = nullptr;
    for (int i = 0; i < nelems; i++) setnilvalue(&c->c.upvalue[i]);
    return c;
}

vmclosureinfo *vm_NewScriptClosure(vmstateinfo *L, int nelems, const vmvalueinfo *globals) {
    auto *c = static_cast<vmclosureinfo *>(vm_Realloc(L, nullptr, 0, vm_SizeScriptClosure(nelems)));
    vm_LinkObject(L, &c->h.gch, VMT_FUNCTION);
    c->h.isnative = 0;
    c->h.nupvalues = uint8_t(nelems);
    c->h.fixedparams = 0;
    c->h.gclist = nullptr;
    c->l.p = nullptr;
    setobj(&c->l.g, globals);
    for (int i = 0; i < nelems; i++) c->l.upvals[i] = nullptr;
    return c;
}

void vm_FreeClosure(vmstateinfo *L, vmclosureinfo *c) {
    const int n = c->h.nupvalues;
    vm_Realloc(L, c, c->h.isnative ? vm_SizeNativeClosure(n) : vm_SizeScriptClosure(n), 0);
}

static inline vmupvalueinfo *NextUpvalue(const vmupvalueinfo *uv) {
    return reinterpret_cast<vmupvalueinfo *>(uv->gch.next);
}

// The open list is ordered by slot, highest first, so the search stops at the first lower slot and a
// new upvalue is linked in right there.
vmupvalueinfo *vm_FindOpenUpvalue(vmstateinfo *L, vmvalueinfo *level) {
    vmupvalueinfo **pp = &L->openupval;
    vmupvalueinfo *p;
    while ((p = *pp) != nullptr && p->v >= level) {
        if (p->v == level) return p;
        pp = reinterpret_cast<vmupvalueinfo **>(&p->gch.next);
    }
    auto *uv = static_cast<vmupvalueinfo *>(vm_Realloc(L, nullptr, 0, sizeof(vmupvalueinfo)));
    uv->gch.tt = VMT_UPVALUE;
    uv->gch.marked = VM_MARK_REACHED; // never swept while open
    uv->v = level;
    setnilvalue(&uv->value);
    uv->gch.next = reinterpret_cast<vmgcheaderinfo *>(p);
    *pp = uv;
    return uv;
}

// Closing gives each upvalue its own copy of the slot; from then on it is an ordinary collectable object.
void vm_CloseUpvalues(vmstateinfo *L, vmvalueinfo *level) {
    vmupvalueinfo *uv;
    while ((uv = L->openupval) != nullptr && uv->v >= level) {
        setobj(&uv->value, uv->v);
        uv->v = &uv->value;
        L->openupval = NextUpvalue(uv);
        vm_LinkObject(L, &uv->gch, VMT_UPVALUE);
    }
}

vmprotoinfo *vm_NewPrototype(vmstateinfo *L) {
    auto *f = static_cast<vmprotoinfo *>(vm_Realloc(L, nullptr, 0, sizeof(vmprotoinfo)));
    memset(f, 0, sizeof(*f));
    vm_LinkObject(L, &f->gch, VMT_PROTO);
    return f;
}

// Every array is freed with the count it was allocated with (its size field), so that the byte count
// of the machine stays exact.
void vm_FreePrototype(vmstateinfo *L, vmprotoinfo *f) {
    vm_FreeArray(L, f->code, size_t(f->sizecode));
    vm_FreeArray(L, f->p, size_t(f->sizep));
    vm_FreeIndexCache(L, f);
    vm_FreeArray(L, f->k, size_t(f->sizek));
    vm_FreeArray(L, f->lineinfo, size_t(f->sizelineinfo));
    vm_FreeArray(L, f->locvars, size_t(f->sizelocvars));
    vm_FreeArray(L, f->upvalues, size_t(f->sizeupvalues));
    vm_Realloc(L, f, sizeof(vmprotoinfo), 0);
}

// Locals are recorded in order of their first active pc; the n-th active one at pc is counted among
// those that have started by pc and not yet ended.
const char *vm_GetLocalName(const vmprotoinfo *f, int local_number, int pc) {
    for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
        if (pc < f->locvars[i].endpc) {
            if (--local_number == 0) {
                const vmstringinfo *name = f->locvars[i].varname;
                return name ? name->data() : nullptr;
            }
        }
    }
    return nullptr;
}
