// The interpreter running assembled programs: arithmetic and bit instructions, coercions in
// instructions, comparisons, table reads and writes, list constructors, loops, closures, GOSUB and the
// GOSUB return stack, tail calls and opcode edge cases.
#include "exec_test_util.h"

#include <cmath>
#include <limits>

using namespace exec_test;

namespace {

// Reaches the programs only as a register argument. Its cases run through programs with
// parameters, so Literal merely prints it in trace messages and its text is not assembled.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A binary instruction on two arguments (registers) and the same on two constants.
std::string BinaryOnRegisters(const std::string &op) {
    // The two arguments arrive in r0 and r1. The second operand of RETURN is the number of values
    // plus one, so "RETURN r2 2" hands back just r2, and 0 there would mean everything up to the
    // top.
    return ".function main\n.params 2\n  " + op + " r2 r0 r1\n  RETURN r2 2\n.end\n";
}
// Writes a value as assembler source, both for building programs and for trace messages. Strings
// are quoted without escaping, so an operand meant for BinaryOnConstants must hold no quote or
// line break.
std::string Literal(const Val &v) {
    if (v.kind == Val::Nil) return "nil";
    if (v.kind == Val::Str) return "\"" + v.s + "\"";
    char buf[64];
    // Seventeen significant digits are enough to bring a double back unchanged, so the constant
    // form computes with the same number as the register form. With fewer digits a case such as
    // 2147483647.9 could drift from its register twin.
    snprintf(buf, sizeof buf, "%.17g", v.n);
    return buf;
}
// Needs no .params line, because both operands sit in the instruction itself as constants and r0
// is free to take the result.
std::string BinaryOnConstants(const std::string &op, const Val &a, const Val &b) {
    return ".function main\n  " + op + " r0 " + Literal(a) + " " + Literal(b) + "\n  RETURN r0 2\n.end\n";
}

struct BinaryCase {
    const char *op;
    Val a, b;
    Val expected; // ignored when error is set
    // Zero means the run must succeed and give the expected value; otherwise this is the exact
    // status the run must end with.
    int error;
};

class ExecArith : public ExecTest {
protected:
    void Check(const BinaryCase &c) {
        SCOPED_TRACE(std::string(c.op) + " " + Literal(c.a) + " " + Literal(c.b));
        // Operands can come from registers or from the constant table, and both routes must agree
        // on results and on errors. Each case therefore runs twice, with the inner trace telling
        // which form failed.
        for (int form = 0; form < 2; form++) {
            SCOPED_TRACE(form == 0 ? "registers" : "constants");
            const int status =
                form == 0 ? Run(BinaryOnRegisters(c.op), {c.a, c.b}) : Run(BinaryOnConstants(c.op, c.a, c.b));
            if (c.error) {
                EXPECT_EQ(status, c.error);
            } else {
                // A fatal assertion leaves only this function. After a bad status the constant
                // form of the same case is skipped, but the caller's loop goes on to the next
                // case.
                ASSERT_EQ(status, 0);
                EXPECT_TRUE(Is(0, c.expected));
            }
        }
    }
};

// IDIV and MOD truncate both operands before dividing: 7.9 and 2.9 become 7 and 2, giving 3, while
// a divisor of 0.5 becomes 0 and raises. DIV keeps fractions. MOD takes the sign of the dividend,
// so -7 by 2 leaves -1. Bit instructions work on the low 32 bits, give an unsigned result, and use
// the shift count modulo 32: 3 shifted left by 33 is shifted by 1 and gives 6.
TEST_F(ExecArith, NumberRules) {
    const BinaryCase cases[] = {
        {"ADD", 1.5, 2, 3.5, 0},
        {"SUB", 1, 3, -2, 0},
        {"MUL", 2.5, 4, 10, 0},
        {"DIV", 7, 2, 3.5, 0},
        {"DIV", 1, 0, {}, ERR_ZERODIVISION},
        {"DIV", 0, 0, {}, ERR_ZERODIVISION},
        {"IDIV", 7, 2, 3, 0},
        {"IDIV", -7, 2, -3, 0},
        {"IDIV", 7.9, 2.9, 3, 0}, // both truncated first
        {"IDIV", 7, 0.5, {}, ERR_ZERODIVISION},
        {"MOD", -7, 2, -1, 0},
        {"MOD", 7, -2, 1, 0},
        {"MOD", 7, 0.5, {}, ERR_ZERODIVISION},
        {"MOD", 5, 0, {}, ERR_ZERODIVISION},
        // both sides of the 32-bit division: the same truncated operands, the same results
        {"MOD", 2147483647.5, 10, 7, 0},
        {"MOD", 2147483648.0, 10, 8, 0},
        {"MOD", -2147483647.5, 10, -7, 0},
        {"MOD", -2147483648.0, 10, -8, 0},
        {"MOD", 1e10, 3, 1, 0},
        {"MOD", 7, 2147483647.9, 7, 0},
        {"MOD", -7, 2147483648.0, -7, 0},
        {"IDIV", -2147483647.9, 2, -1073741823, 0},
        {"IDIV", 7.5, 1.5, 7, 0},
        {"MOD", 7, 0.999, {}, ERR_ZERODIVISION},
        {"SHL", 1, 31, 2147483648.0, 0},
        {"SHL", 1, 32, 1, 0},
        {"SHL", 3, 33, 6, 0},
        {"SHL", -1, 4, 4294967280.0, 0},
        {"SHR", -1, 28, 15, 0},
        {"SHR", 4294967296.0 + 8, 1, 4, 0}, // low 32 bits of a larger number
        {"BAND", -1, 255, 255, 0},
        {"BOR", 1, 2.9, 3, 0},
        {"BXOR", 5, 3, 6, 0},
        {"POW", 2, 10, 1024, 0},
        {"POW", 4, 0.5, 2, 0},
        // numeric strings and Nil convert; other texts do not
        {"ADD", "10", 5, 15, 0},
        {"ADD", "0x10", 0, 16, 0},
        {"ADD", "$ff", 0, 255, 0},
        {"ADD", "0X10", 0, 16, 0},
        {"ADD", " 12 ", 1, 13, 0},
        {"ADD", "12abc", 1, {}, ERR_WRONGOP},
        {"ADD", kNil, 1, 1, 0},
        {"MUL", "3", "4", 12, 0},
        {"IDIV", "-7", 2, -3, 0},
        {"DIV", "1", kNil, {}, ERR_ZERODIVISION},
        {"BAND", "-1", "255", 255, 0},
    };
    for (const BinaryCase &c : cases) Check(c);
}

// NOT looks at whether a string is empty, not at its numeric value, so "0" counts as true and
// gives 0. BNOT does convert: "$f" is 15, whose 32-bit complement is 4294967280, whereas "f" has
// no hex prefix and is refused.
TEST_F(ExecArith, UnaryInstructions) {
    struct Case {
        const char *op;
        Val a;
        Val expected;
        int error;
    } cases[] = {
        {"NEG", 5, -5, 0},
        {"NEG", " 2.5", -2.5, 0},
        {"NEG", "x", {}, ERR_WRONGOP},
        {"BNOT", 0, 4294967295.0, 0},
        {"BNOT", kNil, 4294967295.0, 0},
        {"BNOT", 4294967295.0, 0, 0},
        {"BNOT", "$f", 4294967280.0, 0},
        {"BNOT", "f", {}, ERR_WRONGOP},
        {"NOT", 0, 1, 0},
        {"NOT", kNaN, 0, 0}, // NaN is true
        {"NOT", "", 1, 0},
        {"NOT", "0", 0, 0},
        {"NOT", kNil, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + Literal(c.a));
        const int status =
            Run(".function main\n.params 1\n  " + std::string(c.op) + " r1 r0\n  RETURN r1 2\n.end\n", {c.a});
        if (c.error) {
            EXPECT_EQ(status, c.error);
        } else {
            ASSERT_EQ(status, 0);
            EXPECT_TRUE(Is(0, c.expected));
        }
    }
    // Negating Nil gives negative zero.
    ASSERT_EQ(Run(".function main\n.params 1\n  NEG r1 r0\n  RETURN r1 2\n.end\n", {kNil}), 0);
    // Negative zero compares equal to zero, so the equality check below would also accept a
    // positive zero. Only the sign bit tells the two apart.
    EXPECT_TRUE(std::signbit(Num(0)));
    EXPECT_EQ(Num(0), 0.0);
}

// The third operand of the first LOADFLAG makes it step over the next instruction. If the skip
// failed, r0 would hold 7, EQ would not take its jump, and the first result would be "different".
// "RETURN r0 3" hands back both r0 and r1.
TEST_F(ExecTest, LoadFlagLoadsANumberAndMaySkip) {
    ASSERT_EQ(Run(R"(
.function main
  LOADFLAG r0 1 1
  LOADFLAG r0 7       ; skipped
  EQ 1 r0 1
  JUMP equal
  LOADCONST r1 "different"
  RETURN r1 2
equal:
  LOADCONST r1 "equal"
  RETURN r0 3
.end
)"),
              0);
    EXPECT_TRUE(Is(0, 1));
    EXPECT_TRUE(Is(1, "equal"));
}

// EQ, LT and LE with A = 1 take the jump when the comparison holds.
std::string Compare(const std::string &op) {
    return ".function main\n.params 2\n  " + op +
           " 1 r0 r1\n  JUMP yes\n  LOADFLAG r2 0\n  RETURN r2 2\nyes:\n  LOADFLAG r2 1\n  RETURN r2 "
           "2\n.end\n";
}

// Nil stands in for 0 beside a number, so it is less than 1 but not less than -1. Beside strings
// the rules differ by instruction: Nil equals "" under EQ, yet LE on the same pair is false. A
// number against a string raises even for numeric text such as "1", unlike in arithmetic, where
// such text converts.
TEST_F(ExecTest, ComparisonsWithCoercionsAndErrors) {
    struct Case {
        const char *op;
        Val a, b;
        int expected; // 1 or 0
        int error;
    } cases[] = {
        {"EQ", kNil, 0, 1, 0},
        {"EQ", kNil, "", 1, 0},
        {"EQ", 0, kNil, 1, 0},
        {"EQ", kNil, kNil, 1, 0},
        {"EQ", kNil, "x", 0, 0},
        {"EQ", kNil, 1, 0, 0},
        {"EQ", 1, "1", 0, ERR_NUMSTRCMP},
        {"EQ", "a", "a", 1, 0},
        {"EQ", kNaN, kNaN, 0, 0},
        {"LT", kNil, 1, 1, 0},
        {"LT", kNil, -1, 0, 0},
        {"LT", kNil, "", 0, 0},
        {"LT", "", kNil, 0, 0},
        {"LT", -1, kNil, 1, 0},
        {"LT", 1, "2", 0, ERR_NUMSTRCMP},
        {"LT", "a", "b", 1, 0},
        {"LT", "ab", "a", 0, 0},
        {"LE", kNil, kNil, 1, 0},
        {"LE", kNil, "", 0, 0},
        {"LE", kNil, 0, 1, 0},
        {"LE", 0, kNil, 1, 0},
        {"LE", "b", "b", 1, 0},
        {"LE", "b", 1, 0, ERR_NUMSTRCMP},
        {"LE", 2, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + Literal(c.a) + " " + Literal(c.b));
        const int status = Run(Compare(c.op), {c.a, c.b});
        if (c.error) {
            EXPECT_EQ(status, c.error);
        } else {
            ASSERT_EQ(status, 0);
            EXPECT_TRUE(Is(0, c.expected));
        }
    }
}

// The jump target is the very next instruction, so either outcome of the comparison would lead to
// a normal return with status 0. The expected error can therefore come only from the comparison
// itself.
TEST_F(ExecTest, ComparingUnrelatedTypesIsAnError) {
    // A table against a number, a function against a table.
    EXPECT_EQ(Run(R"(
.function main
  NEWTABLE r0 0 0
  EQ 1 r0 1
  JUMP out
out:
  RETURN r0 1
.end
)"),
              ERR_WRONGOP);
    EXPECT_EQ(Run(R"(
.function main
  NEWTABLE r0 0 0
  CLOSURE r1 f
  LT 1 r0 r1
  JUMP out
out:
  RETURN r0 1
  .function f
    RETURN r0 1
  .end
.end
)"),
              ERR_WRONGOP);
}

TEST_F(ExecTest, TestImplementsShortCircuit) {
    // TEST A B C: skip the jump when (R(B) is false) == C, else copy and jump.
    const std::string prog = R"(
.function main
.params 2
  TEST r2 r0 1      ; "a and b": a false -> result a
  JUMP second
  RETURN r0 2
second:
  MOVE r2 r1
  RETURN r2 2
.end
)";
    // 0 is false, which matches C = 1, so the jump is stepped over and r0 itself is returned; r2
    // is not written on this path.
    ASSERT_EQ(Run(prog, {0, "b"}), 0);
    EXPECT_TRUE(Is(0, 0));
    // "a" is true, so TEST copies it to r2 and jumps to "second", where MOVE replaces it with the
    // second argument.
    ASSERT_EQ(Run(prog, {"a", "b"}), 0);
    EXPECT_TRUE(Is(0, "b"));
}

// Numbers become text with up to 14 significant digits, which is why a third ends after fourteen
// 3s and 1e15 switches to exponent form. Nil adds no text at all.
TEST_F(ExecTest, ConcatenationConvertsNumbersAndNil) {
    const std::string two = ".function main\n.params 2\n  CONCAT r2 r0 r1\n  RETURN r2 2\n.end\n";
    struct Case {
        Val a, b;
        const char *expected;
    } cases[] = {
        {10, 20, "1020"},
        {kNil, "a", "a"},
        {"a", kNil, "a"},
        {1e100, "", "1e+100"},
        {1.0 / 3, "", "0.33333333333333"},
        {1e15, "x", "1e+15x"},
        {-0.5, 7, "-0.57"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Literal(c.a) + " .. " + Literal(c.b));
        ASSERT_EQ(Run(two, {c.a, c.b}), 0);
        EXPECT_TRUE(Is(0, c.expected));
    }
    // Several values at once, with embedded zero bytes kept.
    ASSERT_EQ(Run(".function main\n.params 4\n  CONCAT r4 r0 r3\n  RETURN r4 2\n.end\n",
                  {"a", std::string("b\0c", 3), 3, kNil}),
              0);
    // CONCAT joins the whole register range r0 to r3: "a", three bytes with a zero in the middle,
    // "3" and nothing for Nil, five bytes in total. The explicit length matters, since a plain
    // literal would end at the zero byte.
    EXPECT_EQ(Str(0), std::string("ab\0c3", 5));
    // A table cannot be concatenated without "__concat".
    EXPECT_EQ(Run(R"(
.function main
  NEWTABLE r0 0 0
  LOADCONST r1 "x"
  CONCAT r2 r0 r1
  RETURN r2 2
.end
)"),
              ERR_CONCAT);
}

TEST_F(ExecTest, MissingFieldIsAnErrorButMissingGlobalIsNil) {
    EXPECT_EQ(Run(R"(
.function main
  NEWTABLE r0 0 0
  GETINDEX r1 r0 "missing"
  RETURN r1 2
.end
)"),
              ERR_FIELDINIT);
    // The error argument names the missing key the way source text would: a string key in quotes,
    // a number key, as in the next check, without them.
    EXPECT_STREQ(vm_GetErrorArgument(), "\"missing\"");

    EXPECT_EQ(Run(R"(
.function main
  NEWTABLE r0 0 0
  GETINDEX r1 r0 2.5
  RETURN r1 2
.end
)"),
              ERR_FIELDINIT);
    EXPECT_STREQ(vm_GetErrorArgument(), "2.5");

    ASSERT_EQ(Run(".function main\n  GETGLOBAL r0 \"nothing\"\n  RETURN r0 2\n.end\n"), 0);
    EXPECT_TRUE(Is(0, kNil));
}

// The write through nil lands on the same slot as key 0 and replaces 20, so the third result is
// 30. The last read goes through the global "t" and finds "hawk", showing that the global refers
// to the same table and not to an earlier state of it.
TEST_F(ExecTest, TablesReadAndWriteThroughAllKeyKinds) {
    ASSERT_EQ(Run(R"(
.function main
  NEWTABLE r0 0 0
  SETINDEX r0 "name" "kestrel"
  SETINDEX r0 1 10
  SETINDEX r0 0 20
  SETINDEX r0 nil 30        ; nil names key 0
  SETINDEX r0 2.5 40
  SETINDEX r0 "name" "hawk" ; overwrite
  GETINDEX r1 r0 "name"
  GETINDEX r2 r0 1
  GETINDEX r3 r0 0
  GETINDEX r4 r0 2.5
  SETGLOBAL r0 "t"
  GETGLOBAL r5 "t"
  GETINDEX r5 r5 "name"
  RETURN r1 6
.end
)"),
              0);
    EXPECT_TRUE(Is(0, "hawk"));
    EXPECT_TRUE(Is(1, 10));
    EXPECT_TRUE(Is(2, 30));
    EXPECT_TRUE(Is(3, 40));
    EXPECT_TRUE(Is(4, "hawk"));
}

TEST_F(ExecTest, ListConstructorOfFortyElementsUsesTwoStores) {
    std::string prog = ".function main\n  NEWTABLE r0 0 0\n";
    for (int i = 0; i < 32; i++)
        prog += "  LOADCONST r" + std::to_string(i + 1) + " " + std::to_string(100 + i) + "\n";
    // The operand is the index of the last element. It selects both the block and the count: 31 is
    // the end of the block starting at 0, so r1 to r32 are stored.
    prog += "  SETITEMS r0 31\n"; // 32 values at keys 0..31
    for (int i = 0; i < 8; i++)
        prog += "  LOADCONST r" + std::to_string(i + 1) + " " + std::to_string(132 + i) + "\n";
    // 39 is 32 + 7, so the block starts at key 32 and eight values are taken, again from r1
    // upwards. The registers were refilled after the first store, which is why the two stores must
    // not be merged or reordered.
    prog += "  SETITEMS r0 39\n"; // block 32, 8 values at keys 32..39
    prog += "  RETURN r0 2\n.end\n";
    ASSERT_EQ(Run(prog), 0);
    ASSERT_EQ(Result(0)->tt, VMT_TABLE);
    vmtableinfo *t = hvalue(Result(0));
    for (int key = 0; key < 40; key++) {
        const vmvalueinfo *v = vm_TableGetIndex(t, key);
        ASSERT_EQ(v->tt, VMT_NUMBER) << key;
        EXPECT_EQ(v->value.n, 100 + key) << key;
    }
    // The key just past the list must still be Nil; a store that took a full block of 32 the
    // second time would fill it with a stale register value.
    EXPECT_TRUE(ttisnil(vm_TableGetIndex(t, 40)));
}

int ThreeValues(vmstateinfo *L) {
    vm_PushNumber(L, 7);
    vm_PushNumber(L, 8);
    vm_PushNumber(L, 9);
    return 3;
}

// "CALL r2 1 0" leaves its results open, ending at the stack top, and SETITEMSTOP stores from r1
// up to that top. Key 0 gets the constant 1 and keys 1 to 3 get 7, 8 and 9, hence 6 + key in the
// check.
TEST_F(ExecTest, ListConstructorTakesOpenResults) {
    SetGlobalNative("three", ThreeValues);
    ASSERT_EQ(Run(R"(
.function main
  NEWTABLE r0 0 0
  LOADCONST r1 1
  GETGLOBAL r2 "three"
  CALL r2 1 0
  SETITEMSTOP r0 0
  GETINDEX r1 r0 3
  RETURN r0 3
.end
)"),
              0);
    vmtableinfo *t = hvalue(Result(0));
    for (int key = 0; key < 4; key++)
        EXPECT_EQ(vm_TableGetIndex(t, key)->value.n, key == 0 ? 1 : 6 + key) << key;
    EXPECT_TRUE(Is(1, 9));
}

// FORSTEP adds the step before it tests the limit, so starting one step early makes the first pass
// see the start value. The index is written back only when the loop continues: for 10, 1, -3 the
// passes use 10, 7, 4 and 1, and the index ends at 1, not -2. Numeric strings are accepted for
// limit and step, but the index must already be a number; SUB ensures that in this program.
TEST_F(ExecTest, NumericForLoops) {
    // sum of i for i = start, limit, step; the loop enters with index = start - step
    const std::string prog = R"(
.function main
.params 3
  LOADCONST r3 0
  SUB r4 r0 r2
  MOVE r5 r1
  MOVE r6 r2
  JUMP check
body:
  ADD r3 r3 r4
check:
  FORSTEP r4 body
  RETURN r3 3
.end
)";
    struct Case {
        Val start, limit, step;
        double sum;
        double last;
    } cases[] = {
        {1, 100, 1, 5050, 100},
        {10, 1, -3, 10 + 7 + 4 + 1, 1},
        {1, "10", "2", 1 + 3 + 5 + 7 + 9, 9},
        {5, 1, 1, 0, 4}, // no iteration: the index keeps start - step
        {0.5, 2, 0.5, 0.5 + 1 + 1.5 + 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Literal(c.start) + ", " + Literal(c.limit) + ", " + Literal(c.step));
        ASSERT_EQ(Run(prog, {c.start, c.limit, c.step}), 0);
        EXPECT_TRUE(Is(0, c.sum));
        EXPECT_TRUE(Is(1, c.last));
    }
    // The index must be a number; a limit that is no number raises too.
    EXPECT_EQ(Run(R"(
.function main
  LOADCONST r0 "1"
  LOADCONST r1 2
  LOADCONST r2 1
  FORSTEP r0 end
end:
  RETURN r0 1
.end
)"),
              ERR_VALUEEXPECTED);
    EXPECT_EQ(Run(R"(
.function main
  LOADCONST r0 1
  LOADCONST r1 "x"
  LOADCONST r2 1
  FORSTEP r0 end
end:
  RETURN r0 1
.end
)"),
              ERR_VALUEEXPECTED);
}

// The table iterator of the generic loop, as the library will provide it.
int NextCommand(vmstateinfo *L) {
    // A call with the table alone starts the traversal, because a Nil key asks for the first
    // entry.
    if (vm_GetTop(L) < 2) vm_PushNil(L);
    // Three slots are needed: table, key and value. vm_TableNext is given the key slot and leaves
    // the next key there with its value in the slot after it, so the top two slots are the two
    // results.
    vm_SetTop(L, 3);
    if (vm_TableNext(L, hvalue(L->base), L->base + 1)) return 2;
    // A single Nil as the first result is what ends the generic loop.
    vm_PushNil(L);
    return 1;
}

TEST_F(ExecTest, GenericForOverTableAndOverIterator) {
    // Must be set before the run: the program gives FORTABLE a bare table and never names the
    // iterator itself.
    SetGlobalNative("next", NextCommand);
    // for k, v in t: sum keys and values (the key 0 lives in the hash part, 1 and 2 in the array)
    const std::string prog = R"(
.function main
.maxstack 10
  NEWTABLE r0 0 0
  SETINDEX r0 0 5
  SETINDEX r0 1 6
  SETINDEX r0 2 7
  SETINDEX r0 10 100
  LOADCONST r1 0
  MOVE r2 r0
  SETNIL r3 r4
  FORTABLE r2 check
body:
  ADD r1 r1 r4
  ADD r1 r1 r5
check:
  FORCALL r2 0 1
  JUMP body
  RETURN r1 2
.end
)";
    ASSERT_EQ(Run(prog), 0);
    // Key and value arrive in r4 and r5, the registers after the loop's iterator, state and
    // control setup begins at r2. The sum covers each entry once: 131 in total, so a skipped or
    // repeated entry changes it.
    EXPECT_TRUE(Is(0, 0 + 5 + 1 + 6 + 2 + 7 + 10 + 100));

    // A script iterator: counts down from its state to 1.
    ASSERT_EQ(Run(R"(
.function main
.maxstack 10
  LOADCONST r0 0
  CLOSURE r1 iter
  LOADCONST r2 4
  LOADCONST r3 nil
  FORTABLE r1 check
body:
  ADD r0 r0 r3
check:
  FORCALL r1 0 0
  JUMP body
  RETURN r0 2
  .function iter
  .params 2
    EQ 1 r1 nil
    JUMP first
    SUB r2 r1 1
    EQ 0 r2 0
    JUMP more
    LOADCONST r2 nil
  more:
    RETURN r2 2
  first:
    RETURN r0 2
  .end
.end
)"),
              0);
    // The control value starts as Nil, for which iter returns its state, 4. Later calls subtract
    // one from the previous value, giving 3, 2 and 1; at 0 the iterator returns Nil instead and
    // the loop stops.
    EXPECT_TRUE(Is(0, 4 + 3 + 2 + 1));
}

// A MOVE directly after CLOSURE is not run as a copy; it tells which register the new closure
// captures. These lines must stay next to their CLOSURE, in the order of the upvalues.
TEST_F(ExecTest, ClosuresShareAndSeparateVariables) {
    // A counter made by a factory: each call adds one to the captured variable.
    ASSERT_EQ(Run(R"(
.function main
  CLOSURE r0 make
  CALL r0 1 2
  LOADCONST r1 0
  LOADCONST r2 0
  LOADCONST r3 10
  LOADCONST r4 1
  JUMP check
body:
  MOVE r5 r0
  CALL r5 1 2
  MOVE r1 r5
check:
  FORSTEP r2 body
  RETURN r1 2
  .function make
    LOADCONST r0 0
    CLOSURE r1 inc
    MOVE 0 r0
    RETURN r1 2
    .function inc
    .upvalue c
      GETUPV r0 0
      ADD r0 r0 1
      SETUPV r0 0
      RETURN r0 2
    .end
  .end
.end
)"),
              0);
    // The factory runs once and its closure ten times, so the captured variable must outlive the
    // factory's frame and keep its value between calls.
    EXPECT_TRUE(Is(0, 10));

    // Two closures of one activation share the variable, also after the function returned; closures
    // of different loop iterations (the block closed each time) get their own.
    ASSERT_EQ(Run(R"(
.function main
.maxstack 12
  CLOSURE r0 pair
  CALL r0 1 3         ; r0 = set, r1 = get
  MOVE r2 r0
  LOADCONST r3 42
  CALL r2 2 1
  MOVE r2 r1
  CALL r2 1 2         ; get() -> 42
  NEWTABLE r3 0 0
  LOADCONST r4 0
  LOADCONST r5 3
  LOADCONST r6 1
  JUMP check
body:
  MOVE r7 r4
  CLOSURE r8 getx
  MOVE 0 r7
  SETINDEX r3 r4 r8
  CLOSEUPV r7
check:
  FORSTEP r4 body
  GETINDEX r9 r3 1
  CALL r9 1 2
  GETINDEX r10 r3 3
  CALL r10 1 2
  MOVE r3 r9
  MOVE r4 r10
  RETURN r2 4
  .function pair
    LOADCONST r0 0
    CLOSURE r1 set
    MOVE 0 r0
    CLOSURE r2 get
    MOVE 0 r0
    RETURN r1 3
    .function set
    .params 1
    .upvalues 1
      SETUPV r0 0
      RETURN r0 1
    .end
    .function get
    .upvalues 1
      GETUPV r0 0
      RETURN r0 2
    .end
  .end
  .function getx
  .upvalues 1
    GETUPV r0 0
    RETURN r0 2
  .end
.end
)"),
              0);
    EXPECT_TRUE(Is(0, 42));
    // CLOSEUPV r7 detaches the variable at the end of each pass. Without it the closures would go
    // on sharing register r7, and the one stored at key 1 would answer a later value instead of 1.
    EXPECT_TRUE(Is(1, 1));
    EXPECT_TRUE(Is(2, 3));
}

// Starting from 1, the first GOSUB gives 2, the multiplication 20 and the second GOSUB 21. The
// third operand of RETURN marks a return to the pushed position; the function itself stays active.
TEST_F(ExecTest, GosubReturnsAfterTheJump) {
    ASSERT_EQ(Run(R"(
.function main
  LOADCONST r0 1
  GOSUB sub
  MUL r0 r0 10
  GOSUB sub
  RETURN r0 2
sub:
  ADD r0 r0 1
  RETURN r0 1 1
.end
)"),
              0);
    EXPECT_TRUE(Is(0, 21));
    EXPECT_EQ(vm_GosubDepth, 0);
}

TEST_F(ExecTest, GosubStackHolds4096Positions) {
    // Every pass enters sub once more and counts; the push that would be the 4097th fails.
    EXPECT_EQ(Run(R"(
.function main
  LOADCONST r0 0
sub:
  ADD r0 r0 1
  SETGLOBAL r0 "n"
  GOSUB sub
  RETURN r0 1
.end
)"),
              ERR_INTERNAL);
    PushGlobal("n");
    // The count is stored before each GOSUB. After 4096 successful pushes the body runs once more
    // and stores 4097, and only then does the push fail.
    EXPECT_EQ(L->top[-1].value.n, 4097);
    // The positions pushed by the failed run went with its frames.
    EXPECT_EQ(vm_GosubDepth, 0);
}

// The first program has no position on the stack at all; the second has one, but it belongs to a
// different function. Both must end in the same error.
TEST_F(ExecTest, GosubReturnNeedsAPositionOfTheSameFunction) {
    EXPECT_EQ(Run(".function main\n  RETURN r0 1 1\n  RETURN r0 1\n.end\n"), ERR_RETWOGOSUB);
    // f returns "from a GOSUB" that main pushed: refused instead of jumping into main's code.
    EXPECT_EQ(Run(R"(
.function main
  CLOSURE r0 f
  GOSUB sub
  RETURN r0 1
sub:
  MOVE r1 r0
  CALL r1 1 1
  RETURN r0 1 1
  .function f
    RETURN r0 1 1
    RETURN r0 1
  .end
.end
)"),
              ERR_RETWOGOSUB);
    EXPECT_EQ(vm_GosubDepth, 0);
}

int g_probeFrames, g_probeTailcalls, g_probeStack;
// Runs as a native function called from script, so its own frame is the current one and the frame
// below belongs to the caller, whose tail call count it records. The values are kept in globals
// because the frames are gone once the run ends.
int Probe(vmstateinfo *L) {
    g_probeFrames = int(L->ci - L->base_ci) + 1;
    g_probeTailcalls = (L->ci - 1)->tailcalls;
    g_probeStack = L->stacksize;
    return 0;
}

TEST_F(ExecTest, TenThousandTailCallsRunInConstantSpace) {
    SetGlobalNative("probe", Probe);
    ASSERT_EQ(Run(R"(
.function main
.params 1
  CLOSURE r1 count
  SETGLOBAL r1 "count"
  MOVE r2 r0
  CALL r1 2 0
  RETURN r1 0
  .function count
  .params 1
    EQ 1 r0 0
    JUMP done
    GETGLOBAL r1 "count"
    SUB r2 r0 1
    TAILCALL r1 2 0
    RETURN r1 0
  done:
    GETGLOBAL r1 "probe"
    CALL r1 1 1
    LOADCONST r1 "done"
    RETURN r1 2
  .end
.end
)",
                  {10000}),
              0);
    EXPECT_TRUE(Is(0, "done"));
    // base frame, main, count, probe
    EXPECT_EQ(g_probeFrames, 4);
    // count goes from 10000 down to 0 and makes one tail call for each step. The calls reuse a
    // single frame, which keeps the tally; the call from main is an ordinary one and does not add
    // to it.
    EXPECT_EQ(g_probeTailcalls, 10000);
    EXPECT_LE(g_probeStack, 2 * VM_BASIC_STACK_SIZE);
    EXPECT_EQ(L->size_ci, VM_BASIC_CI_SIZE);
}

// The callee is native, so no script frame takes over the current one. Its open results stay in
// place from r0 and the RETURN that follows passes on all three.
TEST_F(ExecTest, TailCallOfANativeFunctionReturnsItsResults) {
    SetGlobalNative("three", ThreeValues);
    ASSERT_EQ(Run(R"(
.function main
  GETGLOBAL r0 "three"
  TAILCALL r0 1 0
  RETURN r0 0
.end
)"),
              0);
    ASSERT_EQ(results, 3);
    EXPECT_TRUE(Is(2, 9));
}

TEST_F(ExecTest, UnknownOpcodesAreSkipped) {
    ksasm::Function f;
    ksasm::Error e;
    ASSERT_TRUE(
        ksasm::Parse(".function main\n  LOADCONST r0 5\n  MOVE r0 r0\n  RETURN r0 2\n.end\n", &f, &e));
    // The harmless MOVE is only a placeholder that is overwritten after parsing. Both neighbours
    // must still run, so the result 5 shows that execution continued past the unknown instruction.
    f.code[1] = 50u | (0u << 24); // opcode 50 with A = 0
    std::vector<uint8_t> chunk;
    ASSERT_TRUE(ksasm::WriteChunk(f, &chunk, &e));
    ChunkSource src = {&chunk, false};
    ASSERT_EQ(vm_Load(L, ChunkReader, &src, "t"), 0);
    ASSERT_EQ(vm_ProtectedCall(L, 0, 1, 0), 0);
    EXPECT_EQ(L->top[-1].value.n, 5);
}

TEST_F(ExecTest, FileOpcodesOfTheInterpretersOwnFormsAreSkipped) {
    // As the interpreter's own forms these would read constant -250, store through register 0's
    // number, or return from a GOSUB that never was.
    for (uint32_t op = VM_FIRST_OWN_OPCODE; op < 64; op++) {
        ksasm::Function f;
        ksasm::Error e;
        ASSERT_TRUE(
            ksasm::Parse(".function main\n  LOADCONST r0 5\n  MOVE r0 r0\n  RETURN r0 2\n.end\n", &f, &e));
        f.code[1] = CREATE_ABC(int(op), 0, 0, 0);
        std::vector<uint8_t> chunk;
        ASSERT_TRUE(ksasm::WriteChunk(f, &chunk, &e));
        ChunkSource src = {&chunk, false};
        ASSERT_EQ(vm_Load(L, ChunkReader, &src, "t"), 0) << op;
        ASSERT_EQ(vm_ProtectedCall(L, 0, 1, 0), 0) << op;
        EXPECT_EQ(L->top[-1].value.n, 5) << op;
        // These calls go straight to the loader, so the single result is popped by hand to keep
        // the stack level from one opcode to the next.
        L->top--;
    }
}

TEST_F(ExecTest, UpvalueOutsideTheClosureIsRefused) {
    // A main function that claims an upvalue: its closure has none.
    EXPECT_EQ(Run(".function main\n.upvalues 1\n  GETUPV r0 0\n  RETURN r0 2\n.end\n"), ERR_BADBYTECODE);
}

TEST_F(ExecTest, NewTableSizesFromTheEncodedByte) {
    // B = 5 | (2 << 3): 5 << 2 = 20 array slots; C = 3: 8 hash nodes.
    ASSERT_EQ(Run(".function main\n  NEWTABLE r0 21 3\n  RETURN r0 2\n.end\n"), 0);
    EXPECT_EQ(hvalue(Result(0))->sizearray, 20);
    EXPECT_EQ(vm_SizeNode(hvalue(Result(0))), 8);
    // C is an exponent, so 30 asks for 2^30 hash nodes. In the next check B = 255 splits into 7
    // and 31, that is 7 << 31 array slots. Both requests must be refused rather than attempted.
    EXPECT_EQ(Run(".function main\n  NEWTABLE r0 0 30\n  RETURN r0 2\n.end\n"), ERR_TABLEOVERFLOW);
    EXPECT_EQ(Run(".function main\n  NEWTABLE r0 255 0\n  RETURN r0 2\n.end\n"), ERR_TABLEOVERFLOW);
}

} // namespace
