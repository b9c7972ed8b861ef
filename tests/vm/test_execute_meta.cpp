// Metamethods reached from instructions: the "__index" and "__newindex" chains and their limit,
// arithmetic, unary, comparison and concatenation events, "__call", and method calls.
#include "exec_test_util.h"

using namespace exec_test;

namespace {

class MetaTest : public ExecTest {
protected:
    // Pushes a table whose metatable has field event = the value on top (which is popped).
    void PushWithMeta(const char *event) {
        PushTable();         // object
        PushTable();         // metatable
        vm_PushValue(L, -3); // the event value
        SetField(-2, event);
        SetMeta(-2, -1);
        vm_SetTop(L, -2); // drop the metatable (the object keeps it)
        // stack: value, object -> object
        setobj(L->top - 2, L->top - 1);
        L->top--;
    }
    // A chain of n tables linked through "__index" (or "__newindex") tables; the last one holds
    // key = 1. The first table becomes global "t", the last one global "last".
    void MakeChain(int n, const char *event) {
        PushTable();
        SetGlobal("t");
        PushGlobal("t");
        for (int i = 0; i < n; i++) {
            PushTable(); // next
            PushTable(); // metatable of the current
            vm_PushValue(L, -2);
            SetField(-2, event);
            SetMeta(-3, -1);
            vm_SetTop(L, -2);
            // stack: current, next -> next
            setobj(L->top - 2, L->top - 1);
            L->top--;
        }
        vm_PushNumber(L, 1);
        SetField(-2, "key");
        SetGlobal("last");
    }
};

const char *kReadKey = R"(
.function main
  GETGLOBAL r0 "t"
  GETINDEX r1 r0 "key"
  RETURN r1 2
.end
)";

TEST_F(MetaTest, IndexChainResolvesUpToItsLimit) {
    MakeChain(100, "__index");
    ASSERT_EQ(Run(kReadKey), 0);
    EXPECT_TRUE(Is(0, 1));

    MakeChain(101, "__index");
    EXPECT_EQ(Run(kReadKey), ERR_INTERNAL1);
    EXPECT_STREQ(vm_GetErrorArgument(), "#1");
}

TEST_F(MetaTest, NewindexChainStoresInTheLastTableUpToItsLimit) {
    const char *write = R"(
.function main
  GETGLOBAL r0 "t"
  SETINDEX r0 "other" 5
  GETGLOBAL r1 "last"
  GETINDEX r1 r1 "other"
  RETURN r1 2
.end
)";
    MakeChain(100, "__newindex");
    ASSERT_EQ(Run(write), 0);
    EXPECT_TRUE(Is(0, 5));
    MakeChain(101, "__newindex");
    EXPECT_EQ(Run(write), ERR_INTERNAL1);
    EXPECT_STREQ(vm_GetErrorArgument(), "#2");
}

int IndexFunction(vmstateinfo *L) {
    // (t, key) -> key .. "!" ; nil for the key "none"
    if (strcmp(vm_ToString(L, 2), "none") == 0) return 0;
    vm_PushValue(L, 2);
    vm_PushString(L, "!");
    vm_SetTop(L, 4);
    vm_ConcatValues(L, 2, L->top - 1);
    L->top--;
    return 1;
}

TEST_F(MetaTest, IndexFunctionMayAnswerNil) {
    vm_PushNativeClosure(L, IndexFunction, 0);
    PushWithMeta("__index");
    SetGlobal("t");
    ASSERT_EQ(Run(R"(
.function main
  GETGLOBAL r0 "t"
  GETINDEX r1 r0 "a"
  GETINDEX r2 r0 "none"
  METHOD r3 r0 "b"
  RETURN r1 4
.end
)"),
              0);
    EXPECT_TRUE(Is(0, "a!"));
    EXPECT_TRUE(Is(1, kNil)); // not ERR_FIELDINIT: the function answered
    EXPECT_TRUE(Is(2, "b!"));
}

TEST_F(MetaTest, GlobalsTableWithIndex) {
    PushTable();
    vm_PushNumber(L, 99);
    SetField(-2, "fallback");
    PushTable();
    vm_PushValue(L, -2);
    SetField(-2, "__index");
    vm_SetTableMetatable(hvalue(&L->globals), hvalue(L->top - 1));
    ASSERT_EQ(
        Run(".function main\n  GETGLOBAL r0 \"fallback\"\n  GETGLOBAL r1 \"none\"\n  RETURN r0 3\n.end\n"),
        0);
    EXPECT_TRUE(Is(0, 99));
    EXPECT_TRUE(Is(1, kNil));
}

int g_newindexCalls;
int NewindexFunction(vmstateinfo *L) {
    g_newindexCalls++;
    EXPECT_EQ(vm_GetTop(L), 3);
    EXPECT_STREQ(vm_ToString(L, 2), "k");
    EXPECT_EQ(vm_ToNumber(L, 3), 7);
    return 0;
}

TEST_F(MetaTest, NewindexFunctionTakesTheAssignment) {
    g_newindexCalls = 0;
    vm_PushNativeClosure(L, NewindexFunction, 0);
    PushWithMeta("__newindex");
    SetGlobal("t");
    ASSERT_EQ(Run(R"(
.function main
  GETGLOBAL r0 "t"
  SETINDEX r0 "k" 7
  SETGLOBAL r0 "u"
  RETURN r0 1
.end
)"),
              0);
    EXPECT_EQ(g_newindexCalls, 1);
    PushGlobal("t");
    EXPECT_TRUE(ttisnil(Field(L, L->top - 1, "k")));
}

TEST_F(MetaTest, IndexingAValueWithoutIndexNamesTheVariable) {
    SetGlobalValue("n", 5);
    EXPECT_EQ(Run(".function main\n  GETGLOBAL r0 \"n\"\n  GETINDEX r1 r0 \"x\"\n  RETURN r1 2\n.end\n"),
              ERR_TABLEDECLA);
    EXPECT_STREQ(vm_GetErrorArgument(), "n{}");
    EXPECT_EQ(Run(".function main\n  GETGLOBAL r0 \"n\"\n  SETINDEX r0 \"x\" 1\n  RETURN r0 1\n.end\n"),
              ERR_TABLEDECLA);
    EXPECT_STREQ(vm_GetErrorArgument(), "n{}");
}

TEST_F(MetaTest, UserdataIndexThroughItsMetatable) {
    vm_CheckStack(L, 1);
    setuvalue(L->top, vm_NewUserdataObject(L, 8));
    L->top++;
    PushTable();
    PushTable();
    vm_PushNumber(L, 3);
    SetField(-2, "size");
    SetField(-2, "__index");
    SetMeta(-2, -1);
    L->top--;
    SetGlobal("u");
    ASSERT_EQ(Run(".function main\n  GETGLOBAL r0 \"u\"\n  GETINDEX r1 r0 \"size\"\n  GETINDEX r2 r0 "
                  "\"none\"\n  RETURN r1 3\n.end\n"),
              0);
    EXPECT_TRUE(Is(0, 3));
    EXPECT_TRUE(Is(1, kNil)); // a non-table reads absent fields as nil
}

int AddMeta(vmstateinfo *L) {
    // Reports which operand was the table: "left" or "right", and the other operand.
    vm_PushString(L, ttistable(L->base) ? "left" : "right");
    vm_PushValue(L, ttistable(L->base) ? 2 : 1);
    return 2;
}

int UnaryMeta(vmstateinfo *L) {
    EXPECT_EQ(vm_GetTop(L), 2);
    EXPECT_EQ(vm_GetType(L, 2), VMT_NIL);
    vm_PushString(L, "unary");
    return 1;
}

TEST_F(MetaTest, ArithmeticAndUnaryEvents) {
    vm_PushNativeClosure(L, AddMeta, 0);
    PushWithMeta("__add");
    SetGlobal("t");
    ASSERT_EQ(Run(R"(
.function main
  GETGLOBAL r0 "t"
  ADD r1 r0 5
  ADD r2 "x" r0
  RETURN r1 3
.end
)"),
              0);
    EXPECT_TRUE(Is(0, "left"));
    EXPECT_TRUE(Is(1, "right"));
    // Only the event's own metamethod counts.
    EXPECT_EQ(Run(".function main\n  GETGLOBAL r0 \"t\"\n  SUB r1 r0 5\n  RETURN r1 2\n.end\n"), ERR_WRONGOP);

    for (const char *event : {"__unm", "__not"}) {
        vm_PushNativeClosure(L, UnaryMeta, 0);
        PushWithMeta(event);
        SetGlobal("t");
        const std::string op = strcmp(event, "__unm") == 0 ? "NEG" : "BNOT";
        ASSERT_EQ(Run(".function main\n  GETGLOBAL r0 \"t\"\n  " + op + " r1 r0\n  RETURN r1 2\n.end\n"), 0)
            << event;
        EXPECT_TRUE(Is(0, "unary"));
    }
}

int g_metaAnswer;
int AnswerMeta(vmstateinfo *L) {
    vm_PushNumber(L, g_metaAnswer);
    return 1;
}

TEST_F(MetaTest, ComparisonEvents) {
    // Two tables sharing a metatable with __eq, __lt and __le.
    PushTable(); // metatable at 1
    for (const char *e : {"__eq", "__lt", "__le"}) {
        vm_PushNativeClosure(L, AnswerMeta, 0);
        SetField(1, e);
    }
    PushTable();
    SetMeta(2, 1);
    SetGlobal("a");
    PushTable();
    SetMeta(2, 1);
    SetGlobal("b");
    PushTable(); // a table without metamethods
    SetGlobal("plain");
    const std::string prog = R"(
.function main
.params 1
  GETGLOBAL r1 "a"
  GETGLOBAL r2 "b"
  GETGLOBAL r3 "plain"
  OP 1 r1 r0
  JUMP yes
  LOADFLAG r4 0
  RETURN r4 2
yes:
  LOADFLAG r4 1
  RETURN r4 2
.end
)";
    auto run = [&](const char *op, const char *other, int answer) {
        g_metaAnswer = answer;
        std::string p = prog;
        p.replace(p.find("OP"), 2, op);
        p.replace(p.find("r0\n  JUMP"), 2, other);
        const int status = Run(p);
        if (status != 0) return -status;
        return int(Num(0));
    };
    EXPECT_EQ(run("EQ", "r1", 0), 1); // the same object: no call
    EXPECT_EQ(run("EQ", "r2", 1), 1);
    EXPECT_EQ(run("EQ", "r2", 0), 0);
    EXPECT_EQ(run("EQ", "r3", 1), 0); // the other table has no __eq
    EXPECT_EQ(run("LT", "r2", 2), 1); // any non-zero number is true
    EXPECT_EQ(run("LT", "r2", 0), 0);
    EXPECT_EQ(run("LT", "r3", 1), -ERR_WRONGOP);
    EXPECT_EQ(run("LE", "r2", 1), 1);
}

TEST_F(MetaTest, LessOrEqualFallsBackToNegatedLessThan) {
    PushTable(); // metatable with __lt only
    vm_PushNativeClosure(L, AnswerMeta, 0);
    SetField(1, "__lt");
    PushTable();
    SetMeta(2, 1);
    SetGlobal("a");
    PushTable();
    SetMeta(2, 1);
    SetGlobal("b");
    const std::string prog = R"(
.function main
  GETGLOBAL r0 "a"
  GETGLOBAL r1 "b"
  LE 1 r0 r1
  JUMP yes
  LOADFLAG r2 0
  RETURN r2 2
yes:
  LOADFLAG r2 1
  RETURN r2 2
.end
)";
    g_metaAnswer = 1; // b < a holds, so a <= b does not
    ASSERT_EQ(Run(prog), 0);
    EXPECT_TRUE(Is(0, 0));
    g_metaAnswer = 0;
    ASSERT_EQ(Run(prog), 0);
    EXPECT_TRUE(Is(0, 1));
}

int ConcatMeta(vmstateinfo *L) {
    vm_PushString(L, ttistable(L->base) ? "T.." : "..T");
    return 1;
}

TEST_F(MetaTest, ConcatEvent) {
    vm_PushNativeClosure(L, ConcatMeta, 0);
    PushWithMeta("__concat");
    SetGlobal("t");
    ASSERT_EQ(Run(R"(
.function main
  LOADCONST r0 "a"
  GETGLOBAL r1 "t"
  LOADCONST r2 "b"
  CONCAT r3 r0 r2
  RETURN r3 2
.end
)"),
              0);
    // "t" .. "b" first (the table is the lower operand), then "a" .. that
    EXPECT_TRUE(Is(0, "aT.."));
}

// A run of values that convert above the table is joined first, in one piece; the table's metamethod
// then meets that text, and what lies below it is joined after.
TEST_F(MetaTest, ConcatJoinsTheRunAboveAMetamethodFirst) {
    vm_PushNativeClosure(L, ConcatMeta, 0);
    PushWithMeta("__concat");
    SetGlobal("t");
    struct Case {
        const char *code;
        const char *expected;
    } cases[] = {
        {"  LOADCONST r0 \"a\"\n  GETGLOBAL r1 \"t\"\n  LOADCONST r2 \"b\"\n  LOADCONST r3 7\n"
         "  SETNIL r4 r4\n  CONCAT r5 r0 r4\n",
         "aT.."},
        {"  GETGLOBAL r0 \"t\"\n  LOADCONST r1 \"b\"\n  LOADCONST r2 1\n  LOADCONST r3 \"c\"\n"
         "  LOADCONST r4 \"d\"\n  CONCAT r5 r0 r4\n",
         "T.."},
        {"  LOADCONST r0 1\n  LOADCONST r1 2\n  LOADCONST r2 \"x\"\n  GETGLOBAL r3 \"t\"\n"
         "  LOADCONST r4 \"y\"\n  CONCAT r5 r0 r4\n",
         "12xT.."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(Run(std::string(".function main\n") + c.code + "  RETURN r5 2\n.end\n"), 0);
        EXPECT_TRUE(Is(0, c.expected));
    }
}

int CallMeta(vmstateinfo *L) {
    // The called table arrives as the first argument.
    EXPECT_EQ(vm_GetType(L, 1), VMT_TABLE);
    vm_PushNumber(L, vm_GetTop(L));
    return 1;
}

TEST_F(MetaTest, CallingATableUsesItsCallEvent) {
    vm_PushNativeClosure(L, CallMeta, 0);
    PushWithMeta("__call");
    SetGlobal("t");
    ASSERT_EQ(Run(R"(
.function main
  GETGLOBAL r0 "t"
  LOADCONST r1 10
  LOADCONST r2 20
  CALL r0 3 2
  RETURN r0 2
.end
)"),
              0);
    EXPECT_TRUE(Is(0, 3)); // self and two arguments
}

TEST_F(MetaTest, MethodCallsThroughAClassTable) {
    // class = { get = function(self) return self.v end }; obj = setmetatable({v = 5}, {__index = class})
    ASSERT_TRUE(Load(R"(
.function get
.params 1
  GETINDEX r1 r0 "v"
  RETURN r1 2
.end
)"));
    PushTable(); // class
    vm_PushValue(L, -2);
    SetField(-2, "get");
    PushTable(); // obj
    vm_PushNumber(L, 5);
    SetField(-2, "v");
    PushTable(); // meta
    vm_PushValue(L, -3);
    SetField(-2, "__index");
    SetMeta(-2, -1);
    L->top--;
    SetGlobal("obj");
    ASSERT_EQ(Run(R"(
.function main
  GETGLOBAL r0 "obj"
  METHOD r1 r0 "get"
  CALL r1 2 2
  METHOD r2 r0 "missing"
  RETURN r1 3
.end
)"),
              0);
    EXPECT_TRUE(Is(0, 5));
    EXPECT_TRUE(Is(1, kNil)); // a missing method reads nil; the call would fail
    EXPECT_EQ(Run(R"(
.function main
  GETGLOBAL r0 "obj"
  METHOD r1 r0 "missing"
  CALL r1 2 2
  RETURN r1 2
.end
)"),
              ERR_FUNCDECLA);
    EXPECT_STREQ(vm_GetErrorArgument(), "missing()");
}

} // namespace

// A string constant key gives a field access the interpreter's own form; a key in a register takes
// the general path. Both must read and write the same: the table's own key, a class field through
// "__index" (for two objects of one class, the second one served by the index cache), a missing
// key, and a store of an existing, a new and a class-only key.
class FieldFormTest : public MetaTest {
protected:
    void SetUp() override {
        MetaTest::SetUp();
        MakeClass();
    }
    // Globals t and u: tables with own = 1 of a class whose cls = 2 (global class).
    void MakeClass() {
        vm_SetTop(L, 0);
        PushTable(); // class
        vm_PushNumber(L, 2);
        SetField(-2, "cls");
        PushTable(); // metatable
        vm_PushValue(L, -2);
        SetField(-2, "__index");
        for (const char *name : {"t", "u"}) {
            PushTable();
            vm_PushNumber(L, 1);
            SetField(-2, "own");
            SetMeta(-1, -2);
            SetGlobal(name);
        }
        vm_SetTop(L, -2); // the metatable
        SetGlobal("class");
    }
    // The program with its key operand spelt as a constant or as register r9 holding the key.
    static std::string Program(const char *body, const char *key, bool constant) {
        std::string text = ".function main\n .maxstack 10\n LOADCONST r9 \"" + std::string(key) + "\"\n";
        const std::string operand = constant ? "\"" + std::string(key) + "\"" : "r9";
        for (const char *p = body; *p; p++) {
            if (*p == '@')
                text += operand;
            else
                text += *p;
        }
        return text + "\n.end\n";
    }
};

TEST_F(FieldFormTest, ReadsAgreeForConstantAndRegisterKeys) {
    const char *read = R"(
  GETGLOBAL r0 "t"
  GETGLOBAL r3 "u"
  GETINDEX r1 r0 @
  GETINDEX r2 r3 @
  GETINDEX r2 r3 @
  RETURN r1 3)";
    struct Case {
        const char *key;
        int code;
        Val value;
    } const cases[] = {{"own", 0, 1}, {"cls", 0, 2}, {"none", ERR_FIELDINIT, kNil}};
    for (const Case &c : cases) {
        for (const bool constant : {true, false}) {
            SCOPED_TRACE(std::string(c.key) + (constant ? " constant" : " register"));
            ASSERT_EQ(Run(Program(read, c.key, constant)), c.code);
            if (c.code != 0) continue;
            EXPECT_TRUE(Is(0, c.value));
            EXPECT_TRUE(Is(1, c.value));
        }
    }
}

TEST_F(FieldFormTest, WritesAgreeForConstantAndRegisterKeys) {
    // Stores 7, then 8 from a register, under the key in t and reads it back; the class keeps its own.
    const char *write = R"(
  GETGLOBAL r0 "t"
  SETINDEX r0 @ 7
  LOADCONST r4 8
  SETINDEX r0 @ r4
  GETINDEX r1 r0 @
  RETURN r1 2)";
    for (const char *key : {"own", "fresh", "cls"}) {
        for (const bool constant : {true, false}) {
            SCOPED_TRACE(std::string(key) + (constant ? " constant" : " register"));
            MakeClass(); // a fresh t and class
            ASSERT_EQ(Run(Program(write, key, constant)), 0);
            EXPECT_TRUE(Is(0, 8));
            PushGlobal("class");
            const vmvalueinfo *inClass = Field(L, L->top - 1, key);
            if (strcmp(key, "cls") == 0)
                EXPECT_TRUE(ttisnumber(inClass) && inClass->value.n == 2);
            else
                EXPECT_TRUE(ttisnil(inClass));
        }
    }
}

// ADD and SUB of a register and a number constant and LT of them take the interpreter's own forms;
// with the constant in a register they take the general ones. Both agree for a number, a numeric
// string, a string that is no number and nil (the codes and the named variable), and for a table
// whose metatable answers the events.
int FortyTwo(vmstateinfo *L) {
    vm_PushNumber(L, 42);
    return 1;
}

TEST_F(ExecTest, ArithmeticOwnFormsAgreeWithTheGeneralForm) {
    // x + 3, x - 3 and x < 3, spelt three ways: 3 a number constant (ADDK, SUBK, LTK), 3 in register
    // r9 (ADDRR, SUBRR and the general LT) and, for ADD and SUB, the string constant "3", which
    // keeps the general form and converts to the same number.
    const auto program = [](int spelling, bool meta) {
        const char *const arith[] = {"3", "r9", "\"3\""};
        const std::string k = arith[spelling], klt = spelling == 0 ? "3" : "r9";
        std::string text = ".function main\n .maxstack 10\n .params 1\n .local x 0 10\n";
        if (meta) text += "  GETGLOBAL r0 \"meta\"\n";
        // (A table and a number have no order, whatever their metatables.)
        const std::string lt = meta ? "" : "  LT 1 r0 " + klt + "\n  JUMP 1\n  LOADFLAG r3 0 0\n";
        return text + "  LOADCONST r9 3\n  ADD r1 r0 " + k + "\n  SUB r2 r0 " + k + "\n  LOADFLAG r3 1 0\n" +
               lt + "  RETURN r1 4\n.end\n";
    };
    PushTable();
    PushTable();
    for (const char *event : {"__add", "__sub"}) {
        vm_PushNativeClosure(L, FortyTwo, 0);
        SetField(-2, event);
    }
    SetMeta(-2, -1);
    L->top--;
    SetGlobal("meta");
    const struct {
        Val x;
        bool meta;
        const char *expected; // the results, or "" where only the agreement is checked
    } cases[] = {
        {10, false, "number 13.000000 number 7.000000 number 0.000000"},
        {2, false, "number 5.000000 number -1.000000 number 1.000000"},
        {"10", false, ""},
        {"abc", false, ""},
        {kNil, false, ""},
        {kNil, true, "number 42.000000 number 42.000000 number 1.000000"},
    };
    for (const auto &c : cases) {
        int codes[3];
        std::string texts[3];
        for (int spelling = 0; spelling < 3; spelling++) {
            codes[spelling] = Run(program(spelling, c.meta), {c.x});
            texts[spelling] = codes[spelling] != 0 ? std::string(vm_GetErrorArgument())
                                                   : Describe(Result(0)) + " " + Describe(Result(1)) + " " +
                                                         Describe(Result(2));
        }
        SCOPED_TRACE(texts[2]);
        for (int spelling = 0; spelling < 2; spelling++) {
            EXPECT_EQ(codes[spelling], codes[2]) << spelling;
            EXPECT_EQ(texts[spelling], texts[2]) << spelling;
        }
        if (*c.expected) {
            EXPECT_EQ(texts[0], c.expected) << codes[0];
        }
    }
}
