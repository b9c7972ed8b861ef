// Eval: operators and their priorities, numbers, variables from a table or the globals, and errors.
#include "string_fixture.h"

#include "vm/vm_errcodes.h"

namespace {

// One row for the Expressions test, which passes text alone to Eval. The error code is compared
// first, and value counts only when error is 0, so the 0 beside an error code is not looked at.
struct EvalCase {
    const char *text;
    double value;
    int error;
};

const EvalCase kCases[] = {
    {"1 + 2 * 3", 7, 0},
    {"(1 + 2) * 3", 9, 0},
    {"2 ^ 3 ^ 2", 512, 0},
    {"-2 ^ 2", -4, 0},
    {"2 * -3", -6, 0},
    {"10 - 4 - 3", 3, 0},
    {"7 \\ 2", 3, 0},
    {"-7 \\ 2", -3, 0},
    {"7 % 3", 1, 0},
    {"-7 % 3", -1, 0},
    {"-2147483648 \\ -1", 2147483648.0, 0},
    {"-2147483648 % -1", 0, 0},
    {"1e300 \\ 1", 2147483647, 0},
    {"7 / 2", 3.5, 0},
    {"7 / 0", 0, ERR_ZERODIVISION},
    {"7 \\ 0", 0, ERR_ZERODIVISION},
    {"7 % 0.5", 0, ERR_ZERODIVISION},
    {"1 << 4", 16, 0},
    {"1<<4", 16, 0},
    {"256 >> 4", 16, 0},
    {"1 << 33", 2, 0},
    {"-1 >> 28", 15, 0},
    {"5 & 3", 1, 0},
    {"5 ~ 3", 6, 0},
    {"5 | 3", 7, 0},
    {"5 | -8", -3, 0},
    {"~0", 4294967295.0, 0},
    {"3 > 2 and 10 or 20", 10, 0},
    {"0 and 5", 0, 0},
    {"0 or 5", 5, 0},
    {"not 5", 0, 0},
    {"NOT 0", 1, 0},
    {"1 = 1", 1, 0},
    {"1 <> 1", 0, 0},
    {"2 <= 2", 1, 0},
    {"2 >= 3", 0, 0},
    {"2 < 3", 1, 0},
    {"$FF + 1", 256, 0},
    {"0x10", 16, 0},
    {"1.5e2", 150, 0},
    {"  \t 4", 4, 0},
    {"1 .. 2", 0, ERR_WRONGOPCST},
    {"(1 + 2", 0, ERR_UNMPARENTHESES},
    {"1 2", 0, ERR_SYNTAXERROR},
    {"* 2", 0, ERR_VALUEEXPECTED},
    {"", 0, ERR_VALUEEXPECTED},
    {"$", 0, ERR_SYNTAXERROR},
    {"height", 0, ERR_VALUEEXPECTED},
    {"1 +", 0, ERR_VALUEEXPECTED},
    {"1 ! 2", 0, ERR_SYNTAXERROR},
};

class EvalTest : public StringLibTest {
protected:
    // Eval with an options table built by fill (which finds the table on the top of the stack).
    CallResult EvalWith(const char *text, void (*fill)(vmstateinfo *)) {
        // The order is function, text, options. fill has to leave the options table on top, since
        // the call follows at once.
        vm_PushNativeClosure(L, Find("Eval"), 0);
        vm_PushString(L, text);
        vm_NewTable(L);
        fill(L);
        return CallPushed(0);
    }
};

// Builds variables = {[0] = {name = "Width", value = 640}} inside the options table. The
// mixed-case name lets the Variables test look it up as width and as WIDTH.
void WidthVariable(vmstateinfo *L) {
    vm_NewTable(L);
    vm_NewTable(L);
    vm_PushString(L, "name");
    vm_PushString(L, "Width");
    vm_RawSet(L, -3);
    vm_PushString(L, "value");
    vm_PushNumber(L, 640);
    vm_RawSet(L, -3);
    vm_RawSetIndex(L, -2, 0);
    vm_PushString(L, "variables");
    // The finished table is already on the stack when its key is pushed, so the two are swapped:
    // vm_RawSet wants the key below the value.
    vm_Insert(L, -2);
    vm_RawSet(L, -3);
}

void SetFlag(vmstateinfo *L, const char *flag) {
    vm_PushString(L, flag);
    vm_PushNumber(L, 1);
    vm_RawSet(L, -3);
}

// A name that starts with a digit. The options are refused with ERR_WRONGUSAGE although the
// expression x does not mention 1x.
void BadName(vmstateinfo *L) {
    vm_NewTable(L);
    vm_NewTable(L);
    vm_PushString(L, "name");
    vm_PushString(L, "1x");
    vm_RawSet(L, -3);
    vm_RawSetIndex(L, -2, 0);
    vm_PushString(L, "variables");
    vm_Insert(L, -2);
    vm_RawSet(L, -3);
}

} // namespace

TEST_F(EvalTest, Expressions) {
    for (const EvalCase &c : kCases) {
        CallResult r = Call("Eval", {S(c.text)});
        EXPECT_EQ(r.error, c.error) << c.text;
        if (c.error == 0) {
            ASSERT_EQ(r.values.size(), 1u) << c.text;
            char want[64];
            // Results arrive as text, so the expected number is printed to 14 significant digits:
            // 4294967295 stays whole and 3.5 stays 3.5.
            snprintf(want, sizeof want, "%.14g", c.value);
            EXPECT_EQ(r.values[0], want) << c.text;
        }
    }
}

TEST_F(EvalTest, NaNComparesUnequal) {
    vm_PushNativeClosure(L, Find("Eval"), 0);
    vm_PushString(L, "x = x");
    vm_NewTable(L);
    vm_NewTable(L);
    vm_NewTable(L);
    vm_PushString(L, "name");
    vm_PushString(L, "x");
    vm_RawSet(L, -3);
    vm_PushString(L, "value");
    // Zero divided by zero gives NaN, which equals nothing, itself included, so x = x has to yield
    // 0.
    vm_PushNumber(L, 0.0 / 0.0);
    vm_RawSet(L, -3);
    vm_RawSetIndex(L, -2, 0);
    vm_PushString(L, "variables");
    vm_Insert(L, -2);
    vm_RawSet(L, -3);
    EXPECT_EQ(Join(CallPushed(0).values), "0");
}

TEST_F(EvalTest, Variables) {
    EXPECT_EQ(Join(EvalWith("width / 2", WidthVariable).values), "320");
    // widthx is a name of its own and not width with a rest. nodeclare lets it count as 0, giving
    // 640 + 0.
    EXPECT_EQ(Join(EvalWith("WIDTH+widthx",
                            [](vmstateinfo *S) {
                                WidthVariable(S);
                                SetFlag(S, "nodeclare");
                            })
                       .values),
              "640");
    EXPECT_EQ(EvalWith("height", WidthVariable).error, ERR_VALUEEXPECTED);
    EXPECT_EQ(Join(EvalWith("height + 1", [](vmstateinfo *S) { SetFlag(S, "nodeclare"); }).values), "1");
    EXPECT_EQ(EvalWith("x", BadName).error, ERR_WRONGUSAGE);
    // With nodeclare an unknown name would count as 0, so the error can only come from the length
    // of 65 characters.
    const std::string longname(65, 'a');
    EXPECT_EQ(EvalWith(longname.c_str(), [](vmstateinfo *S) { SetFlag(S, "nodeclare"); }).error,
              ERR_SYNTAXERROR);

    // mapvariables reads the script's globals (by their lower-case names).
    vm_PushNumber(L, 21);
    vm_PushString(L, "height");
    vm_Insert(L, -2);
    vm_SetTable(L, VM_GLOBALSINDEX);
    EXPECT_EQ(Join(EvalWith("Height * 2", [](vmstateinfo *S) { SetFlag(S, "mapvariables"); }).values), "42");
    // A missing global gives ERR_NUMBEREXPECTED, where a name missing from the variables table
    // gives ERR_VALUEEXPECTED.
    EXPECT_EQ(EvalWith("depth", [](vmstateinfo *S) { SetFlag(S, "mapvariables"); }).error,
              ERR_NUMBEREXPECTED);
    EXPECT_EQ(Join(EvalWith("depth + 1",
                            [](vmstateinfo *S) {
                                SetFlag(S, "mapvariables");
                                SetFlag(S, "nodeclare");
                            })
                       .values),
              "1");
}

TEST_F(EvalTest, DeepNestingIsAnErrorNotACrash) {
    const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_EQ(Call("Eval", {S(deep)}).error, ERR_COMPLEXEXPR);
    // A row of minus signs opens no bracket but nests just as deeply, so the limit has to count it
    // too.
    const std::string negations = std::string(100000, '-') + "1";
    EXPECT_EQ(Call("Eval", {S(negations)}).error, ERR_COMPLEXEXPR);
    const std::string fine = std::string(50, '(') + "1" + std::string(50, ')');
    EXPECT_EQ(Join(Call("Eval", {S(fine)}).values), "1");
}
