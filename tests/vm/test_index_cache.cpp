// The index caches of METHOD and GETINDEX: a value found through an "__index" chain of tables is
// remembered per constant, and every change that could make the remembered slot wrong (the class's
// keys and values, the metatable's "__index", the object's metatable and own keys, a table of the
// chain coming back at the same address) is seen by the next use of the same instruction.
#include "exec_test_util.h"

#include "vm/internal/indexcache.h"
#include "vm/internal/table.h"

using namespace exec_test;

namespace {

// setmeta(t, mt or nil)
int SetMetaNative(vmstateinfo *L) {
    vm_SetTop(L, 2);
    vm_SetMetatable(L, 1);
    return 0;
}

// An "__index" function: answers 42.
int Answer42(vmstateinfo *L) {
    vm_PushNumber(L, 42);
    return 1;
}

// rawset(t, k, v)
int RawSetNative(vmstateinfo *L) {
    vm_SetTop(L, 3);
    vm_RawSet(L, 1);
    return 0;
}

class IndexCacheTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        // C = {m = 1}, D = {m = 4}, M = {__index = C}, M2 = {__index = D}; obj and obj2 have M.
        MakeTable("C", "m", 1);
        MakeTable("D", "m", 4);
        MakeMeta("M", "C");
        MakeMeta("M2", "D");
        MakeObject("obj", "M");
        MakeObject("obj2", "M");
        // A two-step chain: deep -> MS.__index = Sub (no m) -> MC.__index = Base = {m = 5}.
        MakeTable("Base", "m", 5);
        MakeMeta("MC", "Base");
        MakeObject("Sub", "MC");
        MakeMeta("MS", "Sub");
        MakeObject("deep", "MS");
        // MF = {__index = function answering 42}
        PushTable();
        vm_PushNativeClosure(L, Answer42, 0);
        SetField(-2, "__index");
        SetGlobal("MF");
        vm_PushNativeClosure(L, SetMetaNative, 0);
        SetGlobal("setmeta");
        vm_PushNativeClosure(L, RawSetNative, 0);
        SetGlobal("rawset");
    }
    void MakeTable(const char *name, const char *key, double value) {
        PushTable();
        vm_PushNumber(L, value);
        SetField(-2, key);
        SetGlobal(name);
    }
    void MakeMeta(const char *name, const char *index) {
        PushTable();
        PushGlobal(index);
        SetField(-2, "__index");
        SetGlobal(name);
    }
    void MakeObject(const char *name, const char *meta) {
        PushTable();
        PushGlobal(meta);
        SetMeta(-2, -1);
        L->top--;
        SetGlobal(name);
    }
};

// Reads o.m through the probe twice (both levels of the cache), makes the change, reads it again
// through the same instruction. Results: first, second, after.
std::string ProbeProgram(const char *object, const char *change, const char *read) {
    return std::string(".function main\n"
                       "  CLOSURE r9 probe\n"
                       "  GETGLOBAL r8 \"") +
           object +
           "\"\n"
           "  MOVE r10 r9\n  MOVE r11 r8\n  CALL r10 2 2\n"
           "  MOVE r12 r9\n  MOVE r13 r8\n  CALL r12 2 2\n" +
           change +
           "  MOVE r14 r9\n  MOVE r15 r8\n  CALL r14 2 2\n"
           "  MOVE r0 r10\n  MOVE r1 r12\n  MOVE r2 r14\n  RETURN r0 4\n"
           "  .function probe\n  .params 1\n    " +
           read + " r1 r0 \"m\"\n    RETURN r1 2\n  .end\n.end\n";
}

struct ChangeCase {
    const char *name;
    const char *object; // the global the probe reads
    const char *change; // instructions between the reads (r0..r7 are free)
    double before;
    Val after; // nil: METHOD reads nil, GETINDEX fails with ERR_FIELDINIT
};

const ChangeCase kChanges[] = {
    {"class value replaced", "obj", "  GETGLOBAL r0 \"C\"\n  SETINDEX r0 \"m\" 2\n", 1, 2},
    {"class value removed", "obj", "  GETGLOBAL r0 \"C\"\n  SETNIL r1 r1\n  SETINDEX r0 \"m\" r1\n", 1, kNil},
    {"class value removed and given back", "obj",
     "  GETGLOBAL r0 \"C\"\n  SETNIL r1 r1\n  SETINDEX r0 \"m\" r1\n  SETINDEX r0 \"m\" 3\n", 1, 3},
    {"class grows until its nodes move", "obj",
     "  GETGLOBAL r0 \"C\"\n  SETINDEX r0 \"a\" 0\n  SETINDEX r0 \"b\" 0\n  SETINDEX r0 \"c\" 0\n"
     "  SETINDEX r0 \"d\" 0\n  SETINDEX r0 \"e\" 0\n  SETINDEX r0 \"f\" 0\n  SETINDEX r0 \"m\" 6\n",
     1, 6},
    {"own key added", "obj", "  SETINDEX r8 \"m\" 7\n", 1, 7},
    {"own key added on another object", "obj", "  GETGLOBAL r0 \"obj2\"\n  SETINDEX r0 \"m\" 7\n", 1, 1},
    {"own key removed again", "obj", "  SETINDEX r8 \"m\" 7\n  SETNIL r1 r1\n  SETINDEX r8 \"m\" r1\n", 1, 1},
    {"own nil key given a value", "obj",
     "  SETINDEX r8 \"m\" 7\n  SETNIL r1 r1\n  SETINDEX r8 \"m\" r1\n  MOVE r2 r9\n  MOVE r3 r8\n"
     "  CALL r2 2 1\n  SETINDEX r8 \"m\" 8\n",
     1, 8},
    {"__index replaced", "obj", "  GETGLOBAL r0 \"M\"\n  GETGLOBAL r1 \"D\"\n  SETINDEX r0 \"__index\" r1\n",
     1, 4},
    {"__index removed", "obj", "  GETGLOBAL r0 \"M\"\n  SETNIL r1 r1\n  SETINDEX r0 \"__index\" r1\n", 1,
     kNil},
    {"__index replaced by rawset", "obj",
     "  GETGLOBAL r0 \"rawset\"\n  GETGLOBAL r1 \"M\"\n  LOADCONST r2 \"__index\"\n  GETGLOBAL r3 \"D\"\n"
     "  CALL r0 4 1\n",
     1, 4},
    {"metatable replaced", "obj",
     "  GETGLOBAL r0 \"setmeta\"\n  MOVE r1 r8\n  GETGLOBAL r2 \"M2\"\n  CALL r0 3 1\n", 1, 4},
    {"metatable with an __index function", "obj",
     "  GETGLOBAL r0 \"setmeta\"\n  MOVE r1 r8\n  GETGLOBAL r2 \"MF\"\n  CALL r0 3 1\n", 1, 42},
    {"metatable removed", "obj", "  GETGLOBAL r0 \"setmeta\"\n  MOVE r1 r8\n  SETNIL r2 r2\n  CALL r0 3 1\n",
     1, kNil},
    {"another object of the class", "obj",
     "  GETGLOBAL r8 \"obj2\"\n  GETGLOBAL r0 \"C\"\n  SETINDEX r0 \"m\" 9\n", 1, 9},
    {"chain: end value replaced", "deep", "  GETGLOBAL r0 \"Base\"\n  SETINDEX r0 \"m\" 2\n", 5, 2},
    {"chain: middle table gets the key", "deep", "  GETGLOBAL r0 \"Sub\"\n  SETINDEX r0 \"m\" 3\n", 5, 3},
    {"chain: middle table's metatable replaced", "deep",
     "  GETGLOBAL r0 \"setmeta\"\n  GETGLOBAL r1 \"Sub\"\n  GETGLOBAL r2 \"M\"\n  CALL r0 3 1\n", 5, 1},
    {"chain: inner __index replaced", "deep",
     "  GETGLOBAL r0 \"MC\"\n  GETGLOBAL r1 \"D\"\n  SETINDEX r0 \"__index\" r1\n", 5, 4},
};

TEST_F(IndexCacheTest, EveryChangeIsSeenByTheSameInstruction) {
    for (const char *read : {"METHOD", "GETINDEX"}) {
        for (const ChangeCase &c : kChanges) {
            SCOPED_TRACE(std::string(read) + ": " + c.name);
            TearDown();
            SetUp();
            const int status = Run(ProbeProgram(c.object, c.change, read));
            if (c.after.kind == Val::Nil && std::string(read) == "GETINDEX") {
                EXPECT_EQ(status, ERR_FIELDINIT);
                continue;
            }
            ASSERT_EQ(status, 0);
            EXPECT_TRUE(Is(0, c.before));
            EXPECT_TRUE(Is(1, c.before));
            EXPECT_TRUE(Is(2, c.after));
        }
    }
}

// One loop, one METHOD and one GETINDEX: the class value, "__index", the metatable and an own key
// change at iterations 5, 10, 15 and 18.
TEST_F(IndexCacheTest, ChangesInTheMiddleOfALoop) {
    PushTable();
    PushGlobal("C");
    SetField(-2, "__index");
    SetGlobal("M3");
    ASSERT_EQ(Run(R"(
.function main
  LOADCONST r0 0
  LOADCONST r4 0
  GETGLOBAL r5 "obj"
  GETGLOBAL r6 "C"
  GETGLOBAL r8 "M"
  GETGLOBAL r9 "D"
  LOADCONST r1 0
  LOADCONST r2 20
  LOADCONST r3 1
  JUMP check
body:
  EQ 0 r1 5
  JUMP not5
  SETINDEX r6 "m" 10
not5:
  EQ 0 r1 10
  JUMP not10
  SETINDEX r8 "__index" r9
not10:
  EQ 0 r1 15
  JUMP not15
  GETGLOBAL r10 "setmeta"
  MOVE r11 r5
  GETGLOBAL r12 "M3"
  CALL r10 3 1
not15:
  EQ 0 r1 18
  JUMP not18
  SETINDEX r5 "m" 100
not18:
  METHOD r10 r5 "m"
  ADD r0 r0 r10
  GETINDEX r7 r5 "m"
  ADD r4 r4 r7
check:
  FORSTEP r1 body
  MOVE r1 r4
  RETURN r0 3
.end
)"),
              0);
    // 4 * 1 + 5 * 10 + 5 * 4 (D) + 3 * 10 (C again, through M3) + 3 * 100 (own)
    EXPECT_TRUE(Is(0, 404));
    EXPECT_TRUE(Is(1, 404));
}

// The globals table as a metatable: SETGLOBAL of "__index" must be seen, other globals stay fast.
TEST_F(IndexCacheTest, GlobalsTableAsMetatable) {
    PushGlobal("C");
    SetGlobal("__index");
    PushGlobal("obj");
    vm_PushValue(L, VM_GLOBALSINDEX);
    SetMeta(-2, -1);
    vm_SetTop(L, 0);
    ASSERT_EQ(Run(ProbeProgram("obj", "  GETGLOBAL r0 \"D\"\n  SETGLOBAL r0 \"__index\"\n", "METHOD")), 0);
    EXPECT_TRUE(Is(0, 1));
    EXPECT_TRUE(Is(2, 4));
    ASSERT_EQ(Run(ProbeProgram("obj", "  LOADCONST r0 5\n  SETGLOBAL r0 \"other\"\n", "METHOD")), 0);
    EXPECT_TRUE(Is(2, 4));
}

// A watched table that is collected and whose address comes back as another table (the small-block
// pool hands freed blocks out again at once) must not be taken for the old one.
TEST_F(IndexCacheTest, CollectedClassesDoNotComeBack) {
    ASSERT_EQ(Run(R"(
.function main
  CLOSURE r0 probe
  SETGLOBAL r0 "probe"
  RETURN r0 1
  .function probe
  .params 1
    METHOD r1 r0 "m"
    RETURN r1 2
  .end
.end
)"),
              0);
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        // A fresh class {m = round}, its metatable and an object, reachable from the stack only.
        vm_SetTop(L, 0);
        PushGlobal("probe");
        PushTable(); // object
        PushTable(); // metatable
        PushTable(); // class
        vm_PushNumber(L, round);
        SetField(-2, "m");
        SetField(-2, "__index");
        SetMeta(-2, -1);
        L->top--;
        ASSERT_EQ(vm_ProtectedCall(L, 1, 1, 0), 0);
        EXPECT_EQ(vm_ToNumber(L, -1), round);
        vm_SetTop(L, 0);
        vm_CollectGarbage(L);
    }
}

} // namespace

// ---- globals ----

// Reads the global g through one GETGLOBAL before and after the change; results: before, after.
std::string GlobalProbe(const char *change) {
    return std::string(".function main\n"
                       "  CLOSURE r9 probe\n"
                       "  MOVE r10 r9\n  CALL r10 1 2\n"
                       "  MOVE r11 r9\n  CALL r11 1 2\n") +
           change +
           "  MOVE r12 r9\n  CALL r12 1 2\n"
           "  MOVE r0 r11\n  MOVE r1 r12\n  RETURN r0 3\n"
           "  .function probe\n    GETGLOBAL r0 \"g\"\n    RETURN r0 2\n  .end\n.end\n";
}

struct GlobalChange {
    const char *name;
    const char *change; // instructions between the reads (r0..r8 are free)
    Val after;
};

const GlobalChange kGlobalChanges[] = {
    {"value replaced", "  LOADCONST r0 2\n  SETGLOBAL r0 \"g\"\n", 2},
    {"removed", "  SETNIL r0 r0\n  SETGLOBAL r0 \"g\"\n", kNil},
    {"removed and given back",
     "  SETNIL r0 r0\n  SETGLOBAL r0 \"g\"\n  LOADCONST r0 3\n  SETGLOBAL r0 \"g\"\n", 3},
    // Enough new globals that the nodes move: the remembered slot is freed memory.
    {"globals grow until their nodes move",
     "  LOADCONST r0 0\n  SETGLOBAL r0 \"a1\"\n  SETGLOBAL r0 \"a2\"\n  SETGLOBAL r0 \"a3\"\n"
     "  SETGLOBAL r0 \"a4\"\n  SETGLOBAL r0 \"a5\"\n  SETGLOBAL r0 \"a6\"\n  SETGLOBAL r0 \"a7\"\n"
     "  SETGLOBAL r0 \"a8\"\n  SETGLOBAL r0 \"a9\"\n  SETGLOBAL r0 \"a10\"\n  SETGLOBAL r0 \"a11\"\n"
     "  SETGLOBAL r0 \"a12\"\n  SETGLOBAL r0 \"a13\"\n  SETGLOBAL r0 \"a14\"\n  SETGLOBAL r0 \"a15\"\n"
     "  SETGLOBAL r0 \"a16\"\n  SETGLOBAL r0 \"a17\"\n",
     1},
    {"grown and replaced",
     "  LOADCONST r0 0\n  SETGLOBAL r0 \"b1\"\n  SETGLOBAL r0 \"b2\"\n  SETGLOBAL r0 \"b3\"\n"
     "  SETGLOBAL r0 \"b4\"\n  SETGLOBAL r0 \"b5\"\n  SETGLOBAL r0 \"b6\"\n  SETGLOBAL r0 \"b7\"\n"
     "  SETGLOBAL r0 \"b8\"\n  SETGLOBAL r0 \"b9\"\n  LOADCONST r0 6\n  SETGLOBAL r0 \"g\"\n",
     6},
};

// GETGLOBAL remembers the slot of its key in the globals table; every change of the globals must be
// seen by the next run of the same instruction.
TEST_F(IndexCacheTest, GlobalChangesAreSeenByTheSameInstruction) {
    for (const GlobalChange &c : kGlobalChanges) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        vm_PushNumber(L, 1);
        SetGlobal("g");
        ASSERT_EQ(Run(GlobalProbe(c.change)), 0);
        EXPECT_TRUE(Is(0, 1));
        EXPECT_TRUE(Is(1, c.after));
    }
}

// A global that is gone falls back to the "__index" of the globals' metatable.
TEST_F(IndexCacheTest, RemovedGlobalReachesTheGlobalsIndex) {
    vm_PushNumber(L, 1);
    SetGlobal("g");
    vm_PushValue(L, VM_GLOBALSINDEX);
    PushGlobal("MF");
    SetMeta(-2, -1);
    vm_SetTop(L, 0);
    ASSERT_EQ(Run(GlobalProbe("  SETNIL r0 r0\n  SETGLOBAL r0 \"g\"\n")), 0);
    EXPECT_TRUE(Is(0, 1));
    EXPECT_TRUE(Is(1, 42));
}

// One function, two closures with their own globals tables: each reads its own g, in turns.
TEST_F(IndexCacheTest, ClosuresWithOtherGlobalsReadTheirOwn) {
    ASSERT_EQ(Run(".function main\n  CLOSURE r0 probe\n  CLOSURE r1 probe\n  RETURN r0 3\n"
                  "  .function probe\n    GETGLOBAL r0 \"g\"\n    RETURN r0 2\n  .end\n.end\n"),
              0);
    vm_PushValue(L, -2); // first closure: its own globals {g = 10}
    PushTable();
    vm_PushNumber(L, 10);
    SetField(-2, "g");
    ASSERT_EQ(vm_SetEnvironment(L, -2), 1);
    L->top--;
    vm_PushValue(L, -1); // second closure: {g = 20}
    PushTable();
    vm_PushNumber(L, 20);
    SetField(-2, "g");
    ASSERT_EQ(vm_SetEnvironment(L, -2), 1);
    L->top--;
    for (int round = 0; round < 3; round++) {
        for (int which : {-2, -1}) {
            vm_PushValue(L, which);
            ASSERT_EQ(vm_ProtectedCall(L, 0, 1, 0), 0);
            EXPECT_EQ(vm_ToNumber(L, -1), which == -2 ? 10 : 20) << round;
            L->top--;
        }
    }
}

// The key constant of a global is also a field name in the same function: the global's entry and
// the class field's entry share the constant and must not be taken for each other.
TEST_F(IndexCacheTest, GlobalAndClassFieldShareAConstant) {
    vm_PushNumber(L, 7);
    SetGlobal("m");
    ASSERT_EQ(Run(R"(
.function main
  LOADCONST r0 0
  GETGLOBAL r5 "obj"
  LOADCONST r1 0
  LOADCONST r2 4
  LOADCONST r3 1
  JUMP check
body:
  GETGLOBAL r6 "m"
  ADD r0 r0 r6
  GETINDEX r7 r5 "m"
  ADD r0 r0 r7
  METHOD r8 r5 "m"
  ADD r0 r0 r8
check:
  FORSTEP r1 body
  RETURN r0 2
.end
)"),
              0);
    EXPECT_TRUE(Is(0, 4 * (7 + 1 + 1)));
}
