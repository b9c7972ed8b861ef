// Coroutines: resume and yield across several resumes with values both ways, status, dead coroutines,
// errors reported to the resumer, and the places where yielding is refused.
#include "exec_test_util.h"

using namespace exec_test;

namespace {

int YieldCommand(vmstateinfo *L) { return vm_Yield(L, vm_GetTop(L)); }

class CoroutineTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        SetGlobalNative("yield", YieldCommand);
    }
    // A new coroutine (anchored on the main stack) whose function is the program text.
    vmstateinfo *NewCoroutine(const std::string &text) {
        vmstateinfo *co = vm_NewThread(L);
        EXPECT_TRUE(Load(text));
        vm_MoveValues(L, co, 1);
        return co;
    }
    // Resumes with number arguments; answers the code and keeps co's values in `values`.
    int Resume(vmstateinfo *co, std::vector<double> args = {}) {
        for (double a : args) vm_PushNumber(co, a);
        const int code = vm_Resume(co, int(args.size()));
        values.clear();
        if (code == 0) {
            for (int n = 1; n <= vm_GetTop(co); n++) {
                const vmvalueinfo *v = co->base + (n - 1);
                values.push_back(v->tt == VMT_NUMBER   ? Val(v->value.n)
                                 : v->tt == VMT_STRING ? Val(tsvalue(v)->data())
                                                       : Val());
            }
            vm_SetTop(co, 0); // the resumer takes the values
        }
        return code;
    }
    std::vector<Val> values;
};

::testing::AssertionResult Values(const std::vector<Val> &got, const std::vector<Val> &want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " values";
    for (size_t i = 0; i < got.size(); i++) {
        if (got[i].kind != want[i].kind || got[i].n != want[i].n || got[i].s != want[i].s)
            return ::testing::AssertionFailure() << "value " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(CoroutineTest, YieldsAcrossSeveralResumesThenDies) {
    vmstateinfo *co = NewCoroutine(R"(
.function body
  LOADCONST r0 0
  LOADCONST r1 3
  LOADCONST r2 1
  JUMP check
loop:
  GETGLOBAL r3 "yield"
  MOVE r4 r0
  CALL r3 2 1
check:
  FORSTEP r0 loop
  LOADCONST r3 "end"
  RETURN r3 2
.end
)");
    EXPECT_EQ(vm_CoroutineStatus(L, co), VM_CO_NOTSTARTED);
    for (int i = 1; i <= 3; i++) {
        ASSERT_EQ(Resume(co), 0);
        EXPECT_TRUE(Values(values, {i}));
        EXPECT_EQ(vm_CoroutineStatus(L, co), VM_CO_SUSPENDED);
    }
    ASSERT_EQ(Resume(co), 0);
    EXPECT_TRUE(Values(values, {"end"}));
    EXPECT_EQ(vm_CoroutineStatus(L, co), VM_CO_DEAD);
    EXPECT_EQ(Resume(co), ERR_DEADRESUME);
    EXPECT_EQ(Resume(co, {1}), ERR_DEADRESUME);
}

TEST_F(CoroutineTest, ResumeArgumentsBecomeTheResultsOfYield) {
    vmstateinfo *co = NewCoroutine(R"(
.function body
.params 1
  GETGLOBAL r1 "yield"
  ADD r2 r0 1
  CALL r1 2 2
  GETGLOBAL r2 "yield"
  MUL r3 r1 2
  CALL r2 2 2
  LOADCONST r3 "done"
  MOVE r4 r2
  RETURN r3 3
.end
)");
    ASSERT_EQ(Resume(co, {10}), 0);
    EXPECT_TRUE(Values(values, {11}));
    ASSERT_EQ(Resume(co, {5, 99}), 0); // extra values are dropped by the call's result count
    EXPECT_TRUE(Values(values, {10}));
    ASSERT_EQ(Resume(co, {7}), 0);
    EXPECT_TRUE(Values(values, {"done", 7}));
}

TEST_F(CoroutineTest, AnErrorIsReportedToTheResumerAndKillsTheCoroutine) {
    vmstateinfo *co = NewCoroutine(R"(
.function body
  GETGLOBAL r0 "yield"
  CALL r0 1 1
  DIV r0 1 0
  RETURN r0 2
.end
)");
    ASSERT_EQ(Resume(co), 0);
    EXPECT_EQ(Resume(co), ERR_ZERODIVISION);
    EXPECT_EQ(vm_CoroutineStatus(L, co), VM_CO_DEAD);
    EXPECT_EQ(co->ci, co->base_ci);
    EXPECT_EQ(co->nCcalls, 0);
    EXPECT_EQ(Resume(co), ERR_DEADRESUME);
    // The resumer is unaffected.
    ASSERT_EQ(Run(".function main\n  LOADCONST r0 1\n  RETURN r0 2\n.end\n"), 0);
}

vmstateinfo *g_self;
int ResumeSelf(vmstateinfo *L) {
    g_self = L;
    vm_PushNumber(L, vm_Resume(L, 0));
    return 1;
}

TEST_F(CoroutineTest, ResumingTheRunningCoroutineIsRefused) {
    SetGlobalNative("resumeself", ResumeSelf);
    vmstateinfo *co =
        NewCoroutine(".function body\n  GETGLOBAL r0 \"resumeself\"\n  CALL r0 1 2\n  RETURN r0 2\n.end\n");
    ASSERT_EQ(Resume(co), 0);
    EXPECT_EQ(g_self, co);
    EXPECT_TRUE(Values(values, {ERR_NONSUSPENDEDRESUME}));
}

vmstateinfo *g_outer, *g_inner;
int g_outerStatusSeen;
int ResumeInner(vmstateinfo *L) {
    vm_PushNumber(L, vm_Resume(g_inner, 0));
    return 1;
}
int OuterStatus(vmstateinfo *L) {
    g_outerStatusSeen = vm_CoroutineStatus(L, g_outer);
    vm_PushNumber(L, vm_CoroutineStatus(L, L));
    return 1;
}

TEST_F(CoroutineTest, StatusOfACoroutineThatResumedAnother) {
    SetGlobalNative("resumeinner", ResumeInner);
    SetGlobalNative("outerstatus", OuterStatus);
    g_inner =
        NewCoroutine(".function inner\n  GETGLOBAL r0 \"outerstatus\"\n  CALL r0 1 2\n  RETURN r0 2\n.end\n");
    g_outer =
        NewCoroutine(".function outer\n  GETGLOBAL r0 \"resumeinner\"\n  CALL r0 1 2\n  RETURN r0 2\n.end\n");
    ASSERT_EQ(Resume(g_outer), 0);
    EXPECT_TRUE(Values(values, {0}));
    EXPECT_EQ(g_outerStatusSeen, VM_CO_NORMAL);
    // inner returned its own status (running) as its result, which stays on its stack
    EXPECT_EQ(vm_GetTop(g_inner), 1);
    EXPECT_EQ(g_inner->base->value.n, VM_CO_RUNNING);
}

int g_yieldedInMeta;
int YieldInMeta(vmstateinfo *L) {
    g_yieldedInMeta++;
    return vm_Yield(L, 0);
}

TEST_F(CoroutineTest, YieldingIsRefusedAcrossMetamethodsAndNativeBoundaries) {
    // A command called by a metamethod cannot yield.
    PushTable();
    PushTable();
    vm_PushNativeClosure(L, YieldInMeta, 0);
    SetField(-2, "__add");
    SetMeta(-2, -1);
    L->top--;
    SetGlobal("t");
    g_yieldedInMeta = 0;
    vmstateinfo *co =
        NewCoroutine(".function body\n  GETGLOBAL r0 \"t\"\n  ADD r1 r0 1\n  RETURN r1 2\n.end\n");
    EXPECT_EQ(Resume(co), ERR_BADYIELD);
    EXPECT_EQ(g_yieldedInMeta, 1);

    // A native function that is the coroutine's own function has no script frame to return to.
    co = vm_NewThread(L);
    vm_PushNativeClosure(co, YieldCommand, 0);
    EXPECT_EQ(Resume(co), ERR_CYIELD);

    // Outside any coroutine a yield is refused too.
    EXPECT_EQ(Run(".function main\n  GETGLOBAL r0 \"yield\"\n  CALL r0 1 1\n  RETURN r0 1\n.end\n"),
              ERR_BADYIELD);
}

TEST_F(CoroutineTest, NativeFunctionAsCoroutineBody) {
    vmstateinfo *co = vm_NewThread(L);
    vm_PushNativeClosure(
        co,
        [](vmstateinfo *L) {
            vm_PushNumber(L, vm_GetTop(L));
            return 1;
        },
        0);
    ASSERT_EQ(Resume(co, {1, 2}), 0);
    EXPECT_TRUE(Values(values, {2}));
    EXPECT_EQ(vm_CoroutineStatus(L, co), VM_CO_DEAD);
}

TEST_F(CoroutineTest, ErrorLineAfterResumingIntoACallingFrame) {
    // inner yields; after the resume it returns to outer, whose error must carry outer's own line.
    DefineGlobalProgram(
        "inner", ".function inner\n.line 3\n  GETGLOBAL r0 \"yield\"\n  CALL r0 1 1\n  RETURN r0 1\n.end\n");
    vmstateinfo *co = NewCoroutine(R"(
.function outer
.line 10
  GETGLOBAL r0 "inner"
  CALL r0 1 1
.line 20
  DIV r0 1 0
  RETURN r0 2
.end
)");
    ASSERT_EQ(Resume(co), 0);
    SetGlobal("co"); // keeps the coroutine (on top of the stack) alive while Run clears the stack
    // The second resume comes from deeper down the native stack than the first.
    g_inner = co;
    SetGlobalNative("resumeinner", ResumeInner);
    vm_ErrorLine = -7;
    ASSERT_EQ(Run(".function main\n  GETGLOBAL r0 \"resumeinner\"\n  CALL r0 1 2\n  RETURN r0 2\n.end\n"), 0);
    EXPECT_TRUE(Is(0, ERR_ZERODIVISION));
    EXPECT_EQ(vm_ErrorLine, 20);
}

TEST_F(CoroutineTest, CoroutinesShareTheGlobals) {
    vmstateinfo *co2 =
        NewCoroutine(".function body\n.params 1\n  SETGLOBAL r0 \"fromco\"\n  RETURN r0 1\n.end\n");
    ASSERT_EQ(Resume(co2, {42}), 0);
    PushGlobal("fromco");
    EXPECT_EQ(L->top[-1].value.n, 42);
}

} // namespace
