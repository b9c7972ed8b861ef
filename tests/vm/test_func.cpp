// Function objects: closures sharing upvalues, the open-upvalue list, prototypes and local names.
#include "vmdata_fixture.h"

#include <cstring>

namespace {

using FuncTest = vmdata_test::MachineTest;

// Two closures made in one activation share the variable, before and after it is closed.
TEST_F(FuncTest, ClosuresShareOneUpvalueAcrossClosing) {
    vmvalueinfo *slot = L->base + 2;
    setnvalue(slot, 1);
    vmclosureinfo *a = vm_NewScriptClosure(L, 1, &L->globals);
    vmclosureinfo *b = vm_NewScriptClosure(L, 1, &L->globals);
    // Both calls name the same slot while it is still open, so the second finds the upvalue the
    // first one made. Without that reuse each closure would get its own upvalue and the two would
    // drift apart once closed.
    a->l.upvals[0] = vm_FindOpenUpvalue(L, slot);
    b->l.upvals[0] = vm_FindOpenUpvalue(L, slot);
    ASSERT_EQ(a->l.upvals[0], b->l.upvals[0]);
    EXPECT_EQ(a->h.isnative, 0);
    EXPECT_EQ(a->h.nupvalues, 1);
    EXPECT_EQ(a->l.g.value.gc, L->globals.value.gc);

    // An open upvalue's v points into the stack, so one write through a is read back both through
    // b and from the slot.
    setnvalue(a->l.upvals[0]->v, 2);
    EXPECT_EQ(b->l.upvals[0]->v->value.n, 2);
    EXPECT_EQ(slot->value.n, 2); // open: the stack slot itself

    // Closing copies the 2 into the upvalue and points v at that copy. Both closures still hold
    // the same upvalue object, so the 3 written through b below reaches a, while the slot keeps
    // its 99.
    vm_CloseUpvalues(L, slot);
    EXPECT_EQ(L->openupval, nullptr);
    setnvalue(slot, 99); // the slot is reused: the closures no longer see it
    EXPECT_EQ(b->l.upvals[0]->v->value.n, 2);
    setnvalue(b->l.upvals[0]->v, 3);
    EXPECT_EQ(a->l.upvals[0]->v->value.n, 3);
    EXPECT_EQ(slot->value.n, 99);
}

TEST_F(FuncTest, EachActivationGetsItsOwnVariable) {
    vmvalueinfo *slot = L->base + 1;
    vmupvalueinfo *first = vm_FindOpenUpvalue(L, slot);
    setnvalue(slot, 1);
    // Closing takes the value the slot has now (1, stored after the lookup) and removes the
    // upvalue from the open list. The next lookup of the same address therefore finds nothing and
    // makes a new upvalue.
    vm_CloseUpvalues(L, slot);
    setnvalue(slot, 2);
    vmupvalueinfo *second = vm_FindOpenUpvalue(L, slot);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->v->value.n, 1);
    EXPECT_EQ(second->v->value.n, 2);
}

TEST_F(FuncTest, OpenListIsOrderedAndClosesFromALevel) {
    vmvalueinfo *s = L->base;
    for (int i = 0; i < 8; i++) setnvalue(s + i, i);
    // The lookups come in the order 3, 1, 5, 4, so later entries have to go in at the tail (1), at
    // the head (5) and in the middle (4) of the list.
    vmupvalueinfo *u3 = vm_FindOpenUpvalue(L, s + 3);
    vmupvalueinfo *u1 = vm_FindOpenUpvalue(L, s + 1);
    vmupvalueinfo *u5 = vm_FindOpenUpvalue(L, s + 5);
    vmupvalueinfo *u4 = vm_FindOpenUpvalue(L, s + 4);
    EXPECT_EQ(vm_FindOpenUpvalue(L, s + 3), u3);
    // highest slot first
    vmupvalueinfo *expected[] = {u5, u4, u3, u1};
    vmupvalueinfo *p = L->openupval;
    for (vmupvalueinfo *e : expected) {
        ASSERT_EQ(p, e);
        EXPECT_EQ(p->gch.tt, VMT_UPVALUE);
        EXPECT_EQ(p->gch.marked, VM_MARK_REACHED); // never swept while open
        // Open upvalues are chained through the link in their object header; the cast back relies
        // on gch being the first member.
        p = reinterpret_cast<vmupvalueinfo *>(p->gch.next);
    }
    EXPECT_EQ(p, nullptr);

    // The level is inclusive: u5, u4 and u3 close, while u1 at s + 1 stays open. With the highest
    // slot first, the upvalues to close are always the front part of the list.
    vm_CloseUpvalues(L, s + 3);
    EXPECT_EQ(L->openupval, u1);
    EXPECT_EQ(u1->v, s + 1);
    for (vmupvalueinfo *u : {u5, u4, u3}) {
        EXPECT_EQ(u->v, &u->value);
        // The mark that protected the upvalue while open is cleared on closing; from then on it
        // has to be reached like other objects to survive.
        EXPECT_EQ(u->gch.marked, 0);
    }
    EXPECT_EQ(u5->value.value.n, 5);
    EXPECT_EQ(u3->value.value.n, 3);
    // Closed upvalues join the general object list (the last closed at its head).
    EXPECT_EQ(G(L)->rootgc, &u3->gch);
    vm_CloseUpvalues(L, s);
    EXPECT_EQ(L->openupval, nullptr);
}

TEST_F(FuncTest, NativeClosureHoldsCopies) {
    vmclosureinfo *c = vm_NewNativeClosure(L, 2);
    EXPECT_EQ(c->h.isnative, 1);
    EXPECT_EQ(c->h.nupvalues, 2);
    EXPECT_TRUE(ttisnil(&c->c.upvalue[0]));
    vmvalueinfo v;
    setnvalue(&v, 4);
    // A native closure stores the values themselves, not pointers to shared upvalues, so changing
    // v to 5 afterwards leaves the 4 in place.
    setobj(&c->c.upvalue[1], &v);
    setnvalue(&v, 5);
    EXPECT_EQ(c->c.upvalue[1].value.n, 4);
}

TEST_F(FuncTest, ObjectsAreCountedAndLinked) {
    vmglobalinfo *g = G(L);
    // nblocks counts bytes, not objects: the growth must equal the sum of the five object sizes,
    // where a closure's size depends on its kind and its number of upvalues.
    const uint64_t before = g->nblocks;
    vmclosureinfo *n0 = vm_NewNativeClosure(L, 0);
    vmclosureinfo *n3 = vm_NewNativeClosure(L, 3);
    vmclosureinfo *s0 = vm_NewScriptClosure(L, 0, &L->globals);
    vmclosureinfo *s4 = vm_NewScriptClosure(L, 4, &L->globals);
    vmprotoinfo *p = vm_NewPrototype(L);
    EXPECT_EQ(g->nblocks - before, vm_SizeNativeClosure(0) + vm_SizeNativeClosure(3) +
                                       vm_SizeScriptClosure(0) + vm_SizeScriptClosure(4) +
                                       sizeof(vmprotoinfo));
    EXPECT_EQ(g->rootgc, &p->gch);
    EXPECT_EQ(p->gch.tt, VMT_PROTO);
    EXPECT_EQ(p->sizecode, 0);
    EXPECT_EQ(p->code, nullptr);
    EXPECT_EQ(p->source, nullptr);
    for (vmclosureinfo *c : {n0, n3, s0, s4}) EXPECT_EQ(c->h.gch.tt, VMT_FUNCTION);
    // Upvalue pointers start out null; whoever makes a script closure has to fill them in.
    for (int i = 0; i < 4; i++) EXPECT_EQ(s4->l.upvals[i], nullptr);
}

// A prototype whose arrays are filled the way the chunk loader fills them; freeing it at close
// must return exactly what it took (the leak checker sees the rest).
class LocalNameTest : public FuncTest {
protected:
    void SetUp() override {
        FuncTest::SetUp();
        p = vm_NewPrototype(L);
        struct {
            const char *name;
            // A local is active from start up to, but not including, end: b ends at 5, the pc
            // where c begins.
            int start, end;
        } const locals[] = {{"a", 0, 10}, {"b", 2, 5}, {"c", 5, 10}, {"d", 7, 8}, {nullptr, 7, 9}};
        // Each size field must match its array's element count, because freeing the prototype
        // works out the bytes to give back from these fields.
        p->sizelocvars = 5;
        p->locvars = vm_NewArray<vmlocvarinfo>(L, 5);
        for (int i = 0; i < 5; i++) {
            p->locvars[i].varname = locals[i].name ? vm_InternText(L, locals[i].name) : nullptr;
            p->locvars[i].startpc = locals[i].start;
            p->locvars[i].endpc = locals[i].end;
        }
        p->sizecode = 10;
        p->code = vm_NewArray<vminstruction>(L, 10);
        p->sizelineinfo = 10;
        p->lineinfo = vm_NewArray<int32_t>(L, 10);
        p->sizek = 2;
        p->k = vm_NewArray<vmvalueinfo>(L, 2);
        p->sizeupvalues = 1;
        p->upvalues = vm_NewArray<vmstringinfo *>(L, 1);
        p->sizep = 1;
        p->p = vm_NewArray<vmprotoinfo *>(L, 1);
        // Made after p, so it heads the object list with p right behind it;
        // FreeingReturnsEveryByte relies on that order.
        p->p[0] = vm_NewPrototype(L);
    }
    vmprotoinfo *p = nullptr;
};

TEST_F(LocalNameTest, NthActiveLocalAtPc) {
    struct Case {
        // n counts from 1 over the locals active at pc, in array order, not over the whole array.
        int n, pc;
        const char *name; // nullptr: no such local
    };
    // At pc 7 the active records are a, c, d and the nameless one, so n = 3 gives d and n = 4
    // gives null for want of a name. At pc 8 d has ended and the nameless record moves up to
    // third.
    const Case cases[] = {
        {1, 0, "a"},      {2, 0, nullptr},  {2, 2, "b"},     {2, 4, "b"},      {2, 5, "c"}, // b is dead at 5
        {3, 7, "d"},      {4, 7, nullptr},  {3, 8, nullptr}, {1, 10, nullptr}, {0, 3, nullptr},
        {-1, 3, nullptr}, {1, -1, nullptr},
    };
    for (const Case &c : cases) {
        const char *got = vm_GetLocalName(p, c.n, c.pc);
        if (!c.name)
            EXPECT_EQ(got, nullptr) << "n " << c.n << " pc " << c.pc;
        else {
            ASSERT_NE(got, nullptr) << "n " << c.n << " pc " << c.pc;
            EXPECT_STREQ(got, c.name) << "n " << c.n << " pc " << c.pc;
        }
    }
}

TEST_F(LocalNameTest, FreeingReturnsEveryByte) {
    vmglobalinfo *g = G(L);
    const uint64_t before = g->nblocks;
    // Unlink the nested prototype and the prototype (both at the list head) and free them by hand.
    ASSERT_EQ(g->rootgc, &p->p[0]->gch);
    vmprotoinfo *nested = p->p[0];
    // Both prototypes must leave the list before they are freed, or closing the machine would walk
    // into freed memory and free them again.
    g->rootgc = nested->gch.next;
    ASSERT_EQ(g->rootgc, &p->gch);
    g->rootgc = p->gch.next;
    // Only p has arrays, so the nested prototype adds just its struct. The interned names are
    // objects of their own and are not part of the sum.
    const uint64_t expected = sizeof(vmprotoinfo) * 2 + 5 * sizeof(vmlocvarinfo) +
                              10 * sizeof(vminstruction) + 10 * sizeof(int32_t) + 2 * sizeof(vmvalueinfo) +
                              sizeof(vmstringinfo *) + sizeof(vmprotoinfo *);
    vm_FreePrototype(L, nested);
    vm_FreePrototype(L, p);
    EXPECT_EQ(before - g->nblocks, expected);
}

} // namespace
