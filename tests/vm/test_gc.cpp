// The collector: reachability, weak tables, sizes after a collection, and freeing everything at close.
#include "vm/internal/object.h"
#include "vm/internal/table.h"
#include "vm/vm_errcodes.h"
#include "vmdata_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <functional>

namespace {

// Fixture whose helpers build tables and values directly in the machine. A value held only in a
// C++ variable is no root for the collector, so whatever has to outlive a collection is anchored
// in the registry or linked from something that is.
class GCTest : public vmdata_test::MachineTest {
protected:
    // An error raised inside the body comes back as a status code, which is why the tests expect
    // 0. A fatal assertion inside the body only leaves the lambda, not the test.
    int Run(const std::function<void()> &body) { return Protect(body); }

    vmvalueinfo NewTable() {
        vmvalueinfo v;
        sethvalue(&v, vm_CreateTable(L, 0, 0));
        return v;
    }
    // vm_TableSet hands back the slot for the key, adding the key if it is missing, and the value
    // is stored through that pointer. Keys and values are passed by value so that temporaries such
    // as Num(1) have an address to give.
    void Set(vmvalueinfo t, vmvalueinfo k, vmvalueinfo v) { *vm_TableSet(L, hvalue(&t), &k) = v; }
    // A missing or cleared key yields a pointer to a nil value rather than a null pointer, so
    // callers can read tt without a check.
    const vmvalueinfo *Get(vmvalueinfo t, vmvalueinfo k) { return vm_TableGet(hvalue(&t), &k); }
    // Keeps a value reachable through the registry under a name.
    void Anchor(const char *name, vmvalueinfo v) { Set(G(L)->registry, Str(name), v); }

    // A table whose metatable has "__mode" = mode, anchored in the registry.
    vmvalueinfo WeakTable(const vmvalueinfo &mode) {
        vmvalueinfo t = NewTable(), mt = NewTable();
        Set(mt, Str("__mode"), mode);
        vm_SetTableMetatable(hvalue(&t), hvalue(&mt));
        // The name is fixed, so anchoring something else under "weak" drops the table again. The
        // metatable needs no anchor, since the table refers to it.
        Anchor("weak", t);
        return t;
    }

    // Works for any list chained through the object header; the tests use it on rootgc and on
    // rootudata, where userdata are kept apart.
    static int CountObjects(vmgcheaderinfo *list) {
        int n = 0;
        for (; list; list = list->next) n++;
        return n;
    }
};

TEST_F(GCTest, WeakKeysLoseUnreachableObjectKeysButKeepStrings) {
    ASSERT_EQ(Run([&] {
                  vmvalueinfo t = WeakTable(Str("k"));
                  vmvalueinfo kept = NewTable();
                  Anchor("kept", kept);
                  // Nothing but the weak table refers to this key, so its entry has to go; the
                  // next key is the same kind of object but is anchored, so it stays.
                  Set(t, NewTable(), Num(1));
                  Set(t, kept, Num(2));
                  Set(t, Str("name"), NewTable()); // string key: its value stays strong
                  vm_CollectGarbage(L);
                  vmvalueinfo kv[2]; // key and value
                  // A nil key starts the traversal; each call then replaces the pair with the next
                  // live entry and returns 0 at the end. Two of the three entries are left.
                  setnilvalue(&kv[0]);
                  int entries = 0;
                  while (vm_TableNext(L, hvalue(&t), kv)) entries++;
                  EXPECT_EQ(entries, 2);
                  EXPECT_EQ(Get(t, kept)->value.n, 2);
                  EXPECT_EQ(Get(t, Str("name"))->tt, VMT_TABLE);
              }),
              0);
}

TEST_F(GCTest, WeakValuesLoseObjectsButKeepNumbersAndStrings) {
    ASSERT_EQ(Run([&] {
                  vmvalueinfo t = WeakTable(Str("v"));
                  vmvalueinfo fn;
                  // The closure is referred to only by the C++ variable and the weak table, so it
                  // counts as unreachable, just like the tables stored under 1 and 0.
                  setclvalue(&fn, vm_NewNativeClosure(L, 0));
                  Set(t, Num(1), NewTable());
                  Set(t, Num(2), Str("text"));
                  Set(t, Num(3), Num(5));
                  Set(t, Str("f"), fn);
                  Set(t, Num(0), NewTable());
                  vm_CollectGarbage(L);
                  EXPECT_EQ(Get(t, Num(1))->tt, VMT_NIL);
                  // Strings are objects too, yet as weak values they are treated like numbers and
                  // stay, although nothing else refers to "text".
                  EXPECT_EQ(Get(t, Num(2))->tt, VMT_STRING);
                  EXPECT_EQ(Get(t, Num(3))->value.n, 5);
                  EXPECT_EQ(Get(t, Str("f"))->tt, VMT_NIL);
                  EXPECT_EQ(Get(t, Num(0))->tt, VMT_NIL);
              }),
              0);
}

TEST_F(GCTest, ModeThatIsNoStringOrHasNoKVIsStrong) {
    for (bool numberMode : {true, false}) {
        ASSERT_EQ(Run([&] {
                      vmvalueinfo t = WeakTable(numberMode ? Num(1) : Str("x"));
                      // Neither the key nor the value is referred to from elsewhere, so weakness
                      // on either side would remove the entry. Finding it afterwards shows that
                      // both sides are strong.
                      Set(t, NewTable(), NewTable());
                      vm_CollectGarbage(L);
                      vmvalueinfo kv[2];
                      setnilvalue(&kv[0]);
                      EXPECT_EQ(vm_TableNext(L, hvalue(&t), kv), 1);
                  }),
                  0);
    }
}

TEST_F(GCTest, UnreachableObjectsAreFreedAndASmallHeapGrowsByTheFloor) {
    ASSERT_EQ(Run([&] {
                  // Collecting first clears whatever garbage opening the machine left behind, so
                  // the object count and the byte count below are a steady baseline.
                  vm_CollectGarbage(L);
                  int before = CountObjects(G(L)->rootgc);
                  uint64_t bytes = G(L)->nblocks;
                  vmvalueinfo cycle = NewTable();
                  Set(cycle, Str("self"), cycle); // a cycle is no root
                  vmvalueinfo weak = WeakTable(Str("kv"));
                  Anchor("weak", Num(0)); // the weak table itself becomes unreachable
                  (void)weak;
                  // The result is dropped on purpose: an idle coroutine that nothing refers to is
                  // garbage like the tables above.
                  vm_NewCoroutineState(L);
                  vm_CollectGarbage(L);
                  EXPECT_EQ(CountObjects(G(L)->rootgc), before);
                  // The threshold is the bytes in use plus the live size, but at least 256 KiB
                  // (262144 bytes) is added. This heap is smaller than that, so the floor decides.
                  EXPECT_EQ(G(L)->GCthreshold, G(L)->nblocks + (256u << 10));
                  EXPECT_LE(G(L)->nblocks, bytes + 256); // only the registry's new keys remain
              }),
              0);
}

// A large heap may grow by as much as is live before the next collection; the string table's slot
// array, sized by the last cycle's garbage, does not count as live.
TEST_F(GCTest, TheThresholdAddsTheLiveSizeWithoutTheStringSlots) {
    ASSERT_EQ(Run([&] {
                  vmvalueinfo t = NewTable();
                  Anchor("numbers", t);
                  // These elements keep the live size above the 256 KiB floor, which would
                  // otherwise set the threshold and hide the rule being tested.
                  for (int i = 1; i <= 100000; i++) setnvalue(vm_TableSetIndex(L, hvalue(&t), i), i);
                  char name[32];
                  for (int i = 0; i < 20000; i++) { // garbage that grows the string table
                      snprintf(name, sizeof name, "garbage %d", i);
                      vm_InternText(L, name);
                  }
                  vm_CollectGarbage(L);
                  // The slot array takes 8 bytes per slot, so 32768 slots are 262144 bytes that
                  // stay allocated after the garbage strings are gone.
                  const uint64_t slots = uint64_t(G(L)->strt_size) * sizeof(uint64_t);
                  ASSERT_GE(G(L)->strt_size, 32768);
                  // This is nblocks plus the live part, nblocks - slots. Counting the slots as
                  // live would put the threshold higher by exactly their size.
                  EXPECT_EQ(G(L)->GCthreshold, 2 * G(L)->nblocks - slots);
              }),
              0);
}

TEST_F(GCTest, FreshMachineKeepsItsSizes) {
    EXPECT_EQ(G(L)->strt_size, 64);
    EXPECT_EQ(L->stacksize, 45);
    // The last 6 of the 45 slots lie beyond stack_last.
    EXPECT_EQ(L->stack_last - L->stack, 39);
    EXPECT_EQ(L->size_ci, 8);
    EXPECT_EQ(registry(L)->sizearray, 4);
    // A fresh machine has not collected yet, so its threshold is a plain multiple of its size; the
    // rule with the 256 KiB floor applies from the first collection on.
    EXPECT_EQ(G(L)->GCthreshold, 4 * G(L)->nblocks);
    EXPECT_EQ(defaultmeta(L)->metatable, defaultmeta(L));
    ASSERT_EQ(Run([&] { vm_CollectGarbage(L); }), 0);
    EXPECT_EQ(G(L)->strt_size, 64); // halving starts at 65 slots
}

TEST_F(GCTest, StringTableHalvesWhenMostStringsAreGone) {
    ASSERT_EQ(Run([&] {
                  // The table starts at 64 slots and doubles as it fills, so 300 new strings take
                  // it through 128 to at least 256.
                  for (int i = 0; i < 300; i++) vm_InternText(L, ("s" + std::to_string(i)).c_str());
                  int grown = G(L)->strt_size;
                  EXPECT_GE(grown, 256);
                  // The cycle that made the strings held them all: the table keeps its size once.
                  vm_CollectGarbage(L);
                  EXPECT_EQ(G(L)->strt_size, grown);
                  // The next cycle made none, so the table halves.
                  vm_CollectGarbage(L);
                  EXPECT_EQ(G(L)->strt_size, grown / 2);
                  // Interning gives the same pointer as the stored event name, so the string was
                  // neither freed nor lost when the entries were spread over the smaller table.
                  EXPECT_EQ(vm_InternText(L, "__index"), G(L)->eventname[0]); // fixed strings survive
              }),
              0);
}

TEST_F(GCTest, StringTableKeepsItsSizeWhileEveryCycleRefillsIt) {
    // A program that makes as many short-lived strings in every cycle as made the table grow would
    // have it halved after each collection and doubled again before the next.
    ASSERT_EQ(Run([&] {
                  // The counter runs on across all rounds, so each text is new. Repeated texts
                  // would find strings already in the table and put no load on it.
                  int serial = 0;
                  auto churn = [&](int n) {
                      for (int i = 0; i < n; i++)
                          vm_InternText(L, ("churn " + std::to_string(serial++)).c_str());
                  };
                  churn(600);
                  const int grown = G(L)->strt_size;
                  // 600 strings are too many for 512 slots, so doubling from 64 ends at 1024.
                  EXPECT_EQ(grown, 1024);
                  for (int cycle = 0; cycle < 4; cycle++) {
                      vm_CollectGarbage(L);
                      EXPECT_EQ(G(L)->strt_size, grown) << "cycle " << cycle;
                      // The 600 strings of the round before have been freed, so another 600 fit
                      // into the 1024 slots and the table must not double again.
                      churn(600);
                      EXPECT_EQ(G(L)->strt_size, grown) << "cycle " << cycle;
                  }
              }),
              0);
}

TEST_F(GCTest, IdleCoroutineGivesBackStackAndFrames) {
    ASSERT_EQ(Run([&] {
                  vmstateinfo *co = vm_NewCoroutineState(L);
                  vmvalueinfo th;
                  setthvalue(&th, co);
                  Anchor("co", th);
                  vm_ReallocStack(co, 1000);
                  vm_ReallocFrames(co, 64);
                  // A collection halves an oversized stack and frame array once, not straight down
                  // to what is in use: 1000 slots become 500 and 64 frames become 32.
                  vm_CollectGarbage(L);
                  EXPECT_EQ(co->stacksize, 500);
                  EXPECT_EQ(co->size_ci, 32);
                  vm_CollectGarbage(L);
                  vm_CollectGarbage(L);
                  // Two more collections take the stack from 500 through 250 to 125. The frames go
                  // from 32 to 16 and stay there, so the third collection no longer halves them.
                  EXPECT_LE(co->stacksize, 125);
                  EXPECT_GE(co->stacksize, 45);
                  EXPECT_EQ(co->size_ci, 16);
              }),
              0);
}

TEST_F(GCTest, ClosedUpvalueOfAFreedCoroutineStaysWithItsClosure) {
    ASSERT_EQ(Run([&] {
                  vmstateinfo *co = vm_NewCoroutineState(L);
                  setnvalue(co->top, 42);
                  // The slot has to lie below top to be part of the coroutine's live stack, hence
                  // the increment after the value is stored.
                  vmvalueinfo *slot = co->top++;
                  vmclosureinfo *c = vm_NewScriptClosure(L, 1, &L->globals);
                  c->l.p = vm_NewPrototype(L);
                  // The upvalue joins the open list of co, not of L, although the closure was made
                  // on L. Once co is freed, v would point into a freed stack if the upvalue were
                  // not closed first.
                  c->l.upvals[0] = vm_FindOpenUpvalue(co, slot);
                  vmvalueinfo fn;
                  setclvalue(&fn, c);
                  Anchor("closure", fn);
                  vm_CollectGarbage(L); // the coroutine is unreachable: freed, its upvalue closed
                  EXPECT_EQ(c->l.upvals[0]->v, &c->l.upvals[0]->value);
                  EXPECT_EQ(c->l.upvals[0]->v->value.n, 42);
                  // The second collection checks that the closed upvalue is now kept alive through
                  // the closure alone, as its coroutine no longer exists.
                  vm_CollectGarbage(L);
                  EXPECT_EQ(c->l.upvals[0]->v->value.n, 42);
              }),
              0);
}

// Finalizers are plain function pointers and can't capture anything, so they report through this
// counter. It is shared by several tests, and each of them resets it first.
int g_finalized = 0;

int CountingFinalizer(vmstateinfo *) {
    g_finalized++;
    return 0;
}

// Counts before it raises, so that the failed call is counted too. vm_RaiseError does not return,
// which is why there is no return statement.
int FailingFinalizer(vmstateinfo *L) {
    g_finalized++;
    vm_RaiseError(L, ERR_MEM);
}

// A userdata whose metatable's "__gc" is fn; reachable from nothing.
vmuserdatainfo *FinalizableUserdata(vmstateinfo *L, vmnativefunc fn) {
    vmuserdatainfo *u = vm_NewUserdataObject(L, 8);
    vmtableinfo *mt = vm_CreateTable(L, 0, 0);
    vmclosureinfo *c = vm_NewNativeClosure(L, 0);
    c->c.f = fn;
    vmvalueinfo key, fv;
    setsvalue(&key, vm_InternText(L, "__gc"));
    setclvalue(&fv, c);
    *vm_TableSet(L, mt, &key) = fv;
    // The metatable keeps the closure alive and the userdata keeps the metatable alive, so all
    // three become unreachable together and the finalizer must still be callable at that point.
    u->metatable = mt;
    return u;
}

TEST_F(GCTest, FinalizerRunsOnceAndItsObjectIsFreedInTheNextCycle) {
    g_finalized = 0;
    ASSERT_EQ(Run([&] {
                  vm_CollectGarbage(L);
                  FinalizableUserdata(L, CountingFinalizer);
                  // Taken after the userdata was made, so it includes that object: the same count
                  // after the first collection means it is still there, and one less after the
                  // second means it was freed.
                  int before = CountObjects(G(L)->rootudata);
                  vm_CollectGarbage(L);
                  EXPECT_EQ(g_finalized, 1);
                  EXPECT_EQ(CountObjects(G(L)->rootudata), before); // survives the cycle its finalizer ran in
                  vm_CollectGarbage(L);
                  EXPECT_EQ(g_finalized, 1);
                  EXPECT_EQ(CountObjects(G(L)->rootudata), before - 1);
              }),
              0);
}

TEST_F(GCTest, UserdataWithoutFinalizerIsFreedAtOnce) {
    ASSERT_EQ(Run([&] {
                  vm_CollectGarbage(L);
                  // Without a metatable there is no "__gc" to call, so nothing has to keep the
                  // object for another cycle and the first collection frees it.
                  vm_NewUserdataObject(L, 16);
                  EXPECT_EQ(CountObjects(G(L)->rootudata), 1);
                  vm_CollectGarbage(L);
                  EXPECT_EQ(CountObjects(G(L)->rootudata), 0);
              }),
              0);
}

TEST(GCClose, FailingFinalizerDoesNotStopTheClose) {
    g_finalized = 0;
    vmstateinfo *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    int rc = vm_RunProtected(
        L,
        [](vmstateinfo *L, void *) {
            // On the stack they stay alive until the close.
            setuvalue(L->top++, FinalizableUserdata(L, CountingFinalizer));
            // The failing finalizer sits between two that succeed, so whichever end the close
            // starts from, one more has to run after the error.
            setuvalue(L->top++, FinalizableUserdata(L, FailingFinalizer));
            setuvalue(L->top++, FinalizableUserdata(L, CountingFinalizer));
            vm_CollectGarbage(L);
        },
        nullptr);
    EXPECT_EQ(rc, 0);
    // The collection inside the protected call found all three on the stack, so no finalizer may
    // have run yet.
    EXPECT_EQ(g_finalized, 0);
    // Finalizers still run machine code here, so the close has to call them before it tears down
    // the state, and catch the error itself because no protected call surrounds it.
    vm_CloseState(L);
    EXPECT_EQ(g_finalized, 3); // every finalizer ran exactly once, the failing one included
}

// Closing a machine frees cycles, closures with shared upvalues and coroutines with open upvalues;
// the leak checker of the sanitizer build reports anything left.
TEST(GCClose, EverythingIsFreedAtClose) {
    vmstateinfo *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    int rc = vm_RunProtected(
        L,
        [](vmstateinfo *L, void *) {
            vmtableinfo *t = vm_CreateTable(L, 4, 2);
            vmvalueinfo tv;
            sethvalue(&tv, t);
            vmvalueinfo key;
            setsvalue(&key, vm_InternText(L, "self"));
            *vm_TableSet(L, t, &key) = tv;
            // The stack slot makes the table reachable, so it is still live at the close, together
            // with its reference to itself.
            setobj(L->top++, &tv);
            // Each coroutine is referred to by nothing, while its stack holds a closure whose open
            // upvalue points back into that same stack. No collection runs here, so the close has
            // to free all of it.
            for (int i = 0; i < 3; i++) {
                vmstateinfo *co = vm_NewCoroutineState(L);
                setnvalue(co->top++, i);
                vmclosureinfo *c = vm_NewScriptClosure(L, 1, &L->globals);
                c->l.p = vm_NewPrototype(L);
                c->l.upvals[0] = vm_FindOpenUpvalue(co, co->top - 1);
                setclvalue(co->top++, c);
            }
            // This leaves an upvalue open on the main stack that no closure holds; only the open
            // list leads to it.
            vm_FindOpenUpvalue(L, L->top - 1);
        },
        nullptr);
    EXPECT_EQ(rc, 0);
    vm_CloseState(L);
}

} // namespace
