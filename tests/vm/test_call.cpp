// The call protocol: native call depth and frame limits at their exact numbers, vararg tables, calls
// between script functions (arguments, results, fresh registers, deep recursion), the command
// convention (error codes, CALLCATCH, the error handler, label jumps, ERR_YIELD), named call
// errors, the user abort, hooks, the call trace and nested protected calls.
#include "exec_test_util.h"
#include "vm/vm_links.h"

using namespace exec_test;

namespace {

// ---- limits ----

int g_presetDepth;
// Runs the function in upvalue 1 with the native call depth preset, and answers the code.
int CallAtDepth(vmstateinfo *L) {
    const uint16_t saved = L->nCcalls;
    L->nCcalls = uint16_t(g_presetDepth);
    vm_PushValue(L, VM_UPVALUEINDEX(1));
    const int code = vm_ProtectedCall(L, 0, 0, 0);
    L->nCcalls = saved;
    vm_PushNumber(L, code);
    return 1;
}

TEST_F(ExecTest, NativeCallDepthRaisesAt200AndThrowsFrom225) {
    ASSERT_TRUE(Load(".function f\n  RETURN r0 1\n.end\n"));
    vm_PushNativeClosure(L, CallAtDepth, 1);
    SetGlobal("calldepth");
    struct Case {
        int before; // depth before the call; the call makes it one more
        int code;
        bool position; // raised with a position (the error line is written)
    } cases[] = {
        {198, 0, false}, {199, ERR_STACK, true}, {200, 0, false}, {223, 0, false}, {224, ERR_STACK, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        g_presetDepth = c.before;
        vm_ErrorLine = 4711;
        ASSERT_EQ(CallGlobal("calldepth"), 0);
        EXPECT_TRUE(Is(0, c.code));
        EXPECT_EQ(vm_ErrorLine != 4711, c.position);
    }
}

int g_maxDepth;
int Recurse(vmstateinfo *L) {
    if (L->nCcalls > g_maxDepth) g_maxDepth = L->nCcalls;
    vm_PushValue(L, VM_UPVALUEINDEX(1));
    return vm_Call(L, 0, 0);
}

TEST_F(ExecTest, NestedNativeToScriptCallsStopAtThe200th) {
    g_maxDepth = 0;
    ASSERT_TRUE(Load(".function via\n  GETGLOBAL r0 \"recurse\"\n  CALL r0 1 1\n  RETURN r0 1\n.end\n"));
    vm_PushNativeClosure(L, Recurse, 1);
    SetGlobal("recurse");
    EXPECT_EQ(CallGlobal("recurse"), ERR_STACK);
    EXPECT_EQ(g_maxDepth, 199);
    EXPECT_EQ(L->nCcalls, 0);
}

TEST_F(ExecTest, FramesStopAt4096) {
    DefineGlobalProgram("rec", R"(
.function rec
.params 1
  EQ 1 r0 0
  JUMP done
  GETGLOBAL r1 "rec"
  SUB r2 r0 1
  CALL r1 2 2
  RETURN r1 2
done:
  LOADCONST r1 "bottom"
  RETURN r1 2
.end
)");
    // base frame + rec(n) .. rec(0): n + 2 frames
    ASSERT_EQ(CallGlobal("rec", {4094}), 0);
    EXPECT_TRUE(Is(0, "bottom"));
    EXPECT_EQ(CallGlobal("rec", {4095}), ERR_STACK);
    EXPECT_LE(L->size_ci, VM_MAX_CALLS); // shrunk back after the error
    EXPECT_EQ(L->ci, L->base_ci);
    // and the machine goes on
    ASSERT_EQ(CallGlobal("rec", {10}), 0);
    EXPECT_TRUE(Is(0, "bottom"));
}

// ---- arguments ----

TEST_F(ExecTest, VarargTableHoldsTheExtraArguments) {
    DefineGlobalProgram("va", ".function va\n.params 2\n.vararg\n  RETURN r0 4\n.end\n");
    ASSERT_EQ(CallGlobal("va", {1, 2, 3, "four", 5}), 0);
    ASSERT_EQ(results, 3);
    EXPECT_TRUE(Is(0, 1));
    EXPECT_TRUE(Is(1, 2));
    ASSERT_EQ(Result(2)->tt, VMT_TABLE);
    vmtableinfo *t = hvalue(Result(2));
    EXPECT_EQ(vm_TableGetIndex(t, 0)->value.n, 3);
    EXPECT_STREQ(tsvalue(vm_TableGetIndex(t, 1))->data(), "four");
    EXPECT_EQ(vm_TableGetIndex(t, 2)->value.n, 5);
    EXPECT_TRUE(ttisnil(vm_TableGetIndex(t, 3)));
    EXPECT_EQ(Field(L, Result(2), "n")->value.n, 3);

    ASSERT_EQ(CallGlobal("va", {1}), 0);
    EXPECT_TRUE(Is(1, kNil));
    EXPECT_EQ(Field(L, Result(2), "n")->value.n, 0);
    EXPECT_TRUE(ttisnil(vm_TableGetIndex(hvalue(Result(2)), 0)));
}

TEST_F(ExecTest, AScriptCallOfAVarargFunctionBuildsItsTable) {
    // The vararg function is called from a script: its extra arguments still go into the table.
    DefineGlobalProgram("va", ".function va\n.params 1\n.vararg\n  RETURN r0 3\n.end\n");
    ASSERT_EQ(Run(R"(
.function main
  GETGLOBAL r0 "va"
  LOADCONST r1 1
  LOADCONST r2 2
  LOADCONST r3 3
  CALL r0 4 3
  RETURN r0 3
.end
)"),
              0);
    ASSERT_EQ(results, 2);
    EXPECT_TRUE(Is(0, 1));
    ASSERT_EQ(Result(1)->tt, VMT_TABLE);
    EXPECT_EQ(Field(L, Result(1), "n")->value.n, 2);
    EXPECT_EQ(vm_TableGetIndex(hvalue(Result(1)), 1)->value.n, 3);
}

TEST_F(ExecTest, ExtraArgumentsOfAFixedFunctionAreDropped) {
    // Register 1 is no parameter: it starts as nil whatever the caller passed.
    DefineGlobalProgram("f", ".function f\n.params 1\n  RETURN r1 2\n.end\n");
    ASSERT_EQ(CallGlobal("f", {1, 2}), 0);
    EXPECT_TRUE(Is(0, kNil));
}

// ---- calls between script functions ----

// A script caller passes nargs arguments (10, 20, ..) to f, which has params fixed parameters and
// six registers and returns its first nret registers; the caller wants `wanted` results (-1: all)
// and returns what it got. Before that, the caller runs `dirty`, whose frame lies where f's will and
// fills every register, so f's registers above its arguments must have been made nil again.
struct ScriptCallCase {
    int params, nargs, nret, wanted;
    std::vector<Val> expected;
};

// "params 1, args 1, returns 1, wants all": the case's name and how a failure prints it.
std::string CaseName(const ScriptCallCase &c) {
    return "Params" + std::to_string(c.params) + "Args" + std::to_string(c.nargs) + "Returns" +
           std::to_string(c.nret) + "Wants" + (c.wanted < 0 ? std::string("All") : std::to_string(c.wanted));
}
void PrintTo(const ScriptCallCase &c, std::ostream *os) { *os << CaseName(c); }

class ScriptCalls : public ExecTest, public ::testing::WithParamInterface<ScriptCallCase> {};

TEST_P(ScriptCalls, AdjustArgumentsAndResults) {
    const ScriptCallCase &c = GetParam();
    std::string callee = ".function f\n.params " + std::to_string(c.params) + "\n";
    callee += "  MOVE r5 r5\n  RETURN r0 " + std::to_string(c.nret + 1) + "\n.end\n";
    DefineGlobalProgram("f", callee);
    DefineGlobalProgram(
        "dirty", ".function dirty\n" + [] {
            std::string fill;
            for (int r = 0; r < 8; r++) fill += "  LOADCONST r" + std::to_string(r) + " 99\n";
            return fill;
        }() + "  RETURN r0 1\n.end\n");
    std::string main = ".function main\n  GETGLOBAL r1 \"dirty\"\n  CALL r1 1 1\n  GETGLOBAL r1 \"f\"\n";
    for (int n = 0; n < c.nargs; n++)
        main += "  LOADCONST r" + std::to_string(n + 2) + " " + std::to_string(10 * (n + 1)) + "\n";
    main += "  CALL r1 " + std::to_string(c.nargs + 1) + " " + std::to_string(c.wanted + 1) + "\n";
    main += "  RETURN r1 " + std::to_string(c.wanted < 0 ? 0 : c.wanted + 1) + "\n.end\n";
    ASSERT_EQ(Run(main), 0);
    ASSERT_EQ(results, int(c.expected.size()));
    for (size_t n = 0; n < c.expected.size(); n++) EXPECT_TRUE(Is(int(n), c.expected[n])) << "result " << n;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptCalls,
    ::testing::Values(
        // the usual single result, and a call made for its effect
        ScriptCallCase{1, 1, 1, 1, {10}}, ScriptCallCase{1, 1, 1, 0, {}},
        // missing parameters and registers above the arguments are nil (odd and even counts)
        ScriptCallCase{3, 1, 4, 4, {10, kNil, kNil, kNil}}, ScriptCallCase{2, 0, 3, 3, {kNil, kNil, kNil}},
        ScriptCallCase{0, 0, 6, -1, {kNil, kNil, kNil, kNil, kNil, kNil}},
        // arguments beyond the parameters are dropped
        ScriptCallCase{1, 4, 3, 3, {10, kNil, kNil}}, ScriptCallCase{2, 3, 3, -1, {10, 20, kNil}},
        // more results than wanted, fewer than wanted, none, all
        ScriptCallCase{3, 3, 3, 2, {10, 20}}, ScriptCallCase{1, 1, 1, 3, {10, kNil, kNil}},
        ScriptCallCase{1, 1, 0, 2, {kNil, kNil}}, ScriptCallCase{1, 1, 0, 1, {kNil}},
        ScriptCallCase{1, 1, 0, -1, {}}, ScriptCallCase{4, 4, 4, -1, {10, 20, 30, 40}}),
    [](const ::testing::TestParamInfo<ScriptCallCase> &info) { return CaseName(info.param); });

TEST_F(ExecTest, DeepScriptRecursionGrowsTheStackAndUnwinds) {
    // sum(n) = n + sum(n - 1): each frame has an odd number of registers to clear; 4000 frames grow
    // the stack many times over, and every register above the parameter starts nil at every depth.
    DefineGlobalProgram("sum", R"(
.function sum
.params 1
  TEST r2 r3 1
  JUMP dirty
  EQ 1 r0 0
  JUMP bottom
  GETGLOBAL r1 "sum"
  SUB r2 r0 1
  CALL r1 2 2
  ADD r1 r1 r0
  LOADCONST r2 7
  LOADCONST r3 7
  RETURN r1 2
bottom:
  LOADCONST r1 0
  RETURN r1 2
dirty:
  LOADCONST r1 "dirty"
  RETURN r1 2
.end
)");
    for (int depth : {10, 1000, 4000}) {
        ASSERT_EQ(CallGlobal("sum", {depth}), 0) << depth;
        EXPECT_TRUE(Is(0, double(depth) * (depth + 1) / 2)) << depth;
    }
    EXPECT_EQ(L->ci, L->base_ci);
}

// A frame that called a script function and got its results back runs on with only the loop's
// locals up to date; whatever it calls out to next must find its frame, base and position: a
// script metamethod (which runs in a nested loop on top of it and must return there), a native
// function, and an error raised there (its line and the variable it names).
TEST_F(ExecTest, CallOutsAfterAScriptCallSeeTheCallersFrame) {
    DefineGlobalProgram("one", ".function one\n  LOADCONST r0 1\n  RETURN r0 2\n.end\n");
    // t's "__index" and "__add" are script functions; "__call" makes t callable.
    DefineGlobalProgram("index", ".function index\n.params 2\n  LOADCONST r2 40\n  RETURN r2 2\n.end\n");
    DefineGlobalProgram("add", ".function add\n.params 2\n  LOADCONST r2 50\n  RETURN r2 2\n.end\n");
    DefineGlobalProgram("call", ".function call\n.params 1\n  LOADCONST r1 60\n  RETURN r1 2\n.end\n");
    PushTable();
    PushTable();
    for (const char *event : {"index", "add", "call"}) {
        PushGlobal(event);
        SetField(-2, (std::string("__") + event).c_str());
    }
    SetMeta(-2, -1);
    L->top--;
    SetGlobal("t");
    SetGlobalNative("seven", [](vmstateinfo *L) {
        vm_PushNumber(L, 7);
        return 1;
    });
    struct Case {
        const char *use; // an instruction on t in r0 that leaves its result in r3
        double expected;
    } const cases[] = {
        {"GETINDEX r3 r0 \"x\"", 41},
        {"METHOD r3 r0 \"x\"", 41},
        {"ADD r3 r0 1", 51},
        {"MOVE r3 r0\n  CALL r3 1 2", 61},
        {"GETGLOBAL r3 \"seven\"\n  CALL r3 1 2", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.use);
        const std::string program = std::string(R"(
.function main
.line 5
  GETGLOBAL r0 "t"
  GETGLOBAL r1 "one"
  CALL r1 1 2
.line 6
  )") + c.use + R"(
  ADD r1 r1 r3
.line 7
  GETINDEX r2 r1 "y"
  RETURN r1 2
.end
)";
        // one's result plus the metamethod's; then indexing that number fails on line 7, raised
        // from main's frame.
        vm_ErrorLine = -1;
        EXPECT_EQ(Run(program), ERR_TABLEDECLA);
        EXPECT_EQ(vm_ErrorLine, 7);
        EXPECT_EQ(L->ci, L->base_ci);
        std::string ok = program;
        ok.erase(ok.find("  GETINDEX r2 r1 \"y\"\n"), 21);
        ASSERT_EQ(Run(ok), 0);
        EXPECT_TRUE(Is(0, c.expected));
    }
}

// A traceback through calls that stayed in the loop names every function and its line.
std::vector<std::string> g_traceback;
int Traceback(vmstateinfo *L) {
    vmdebuginfo ar{};
    for (int level = 1; vm_GetStack(L, level, &ar) && vm_GetInfo(L, "nSl", &ar); level++)
        g_traceback.push_back(std::string(ar.name ? ar.name : "?") + ":" + std::to_string(ar.currentline));
    return 0;
}

TEST_F(ExecTest, ATracebackThroughScriptCallsNamesEachFunctionAndLine) {
    SetGlobalNative("traceback", Traceback);
    DefineGlobalProgram("inner", R"(
.function inner
.line 30
  LOADCONST r0 1
.line 31
  GETGLOBAL r0 "traceback"
  CALL r0 1 1
  RETURN r0 1
.end
)");
    DefineGlobalProgram("outer", R"(
.function outer
.line 20
  GETGLOBAL r0 "inner"
.line 21
  CALL r0 1 1
  GETGLOBAL r0 "inner"
.line 22
  CALL r0 1 1
  RETURN r0 1
.end
)");
    g_traceback.clear();
    ASSERT_EQ(Run(".function main\n.line 10\n  GETGLOBAL r0 \"outer\"\n.line 11\n  CALL r0 1 1\n  RETURN r0 "
                  "1\n.end\n"),
              0);
    // Twice: the second call comes after a return to outer in the loop.
    const std::vector<std::string> expected = {"inner:31", "outer:21", "?:11",
                                               "inner:31", "outer:22", "?:11"};
    EXPECT_EQ(g_traceback, expected);
}

// ---- the command convention ----

int Fail1041(vmstateinfo *) { return 1041; }
int TwoResults(vmstateinfo *L) {
    vm_PushString(L, "a");
    vm_PushString(L, "b");
    return 2;
}
int AbortCode(vmstateinfo *) { return ERR_USERABORT; }
int YieldCode(vmstateinfo *) { return ERR_YIELD; }

TEST_F(ExecTest, CallCatchCapturesTheCommandsCode) {
    SetGlobalNative("fail", Fail1041);
    SetGlobalNative("two", TwoResults);
    for (const char *op : {"CALLCATCH", "TAILCALLCATCH"}) {
        SCOPED_TRACE(op);
        const std::string prog = std::string(".function main\n.params 1\n  MOVE r1 r0\n  ") + op +
                                 " r1 1 0\n  RETURN r1 0\n.end\n";
        vm_SetTop(L, 0);
        ASSERT_TRUE(Load(prog));
        PushGlobal("fail");
        ASSERT_EQ(vm_ProtectedCall(L, 1, -1, 0), 0);
        results = vm_GetTop(L);
        ASSERT_EQ(results, 1);
        EXPECT_TRUE(Is(0, 1041));

        vm_SetTop(L, 0);
        ASSERT_TRUE(Load(prog));
        PushGlobal("two");
        ASSERT_EQ(vm_ProtectedCall(L, 1, -1, 0), 0);
        results = vm_GetTop(L);
        ASSERT_EQ(results, 3);
        EXPECT_TRUE(Is(0, 0));
        EXPECT_TRUE(Is(1, "a"));
        EXPECT_TRUE(Is(2, "b"));
    }
}

int g_handled;
int g_execErrors;

TEST_F(ExecTest, ErrorHandlerTakesAFailingCommand) {
    SetGlobalNative("fail", Fail1041);
    SetGlobalNative("abort", AbortCode);
    g_handled = 0;
    vm_Runtime.errorhandlerref = 1;
    vm_Runtime.callerrorhandler = [](vmstateinfo *, int code) {
        g_handled = code;
        EXPECT_EQ(vm_Runtime.inhandler, 1);
        return 0;
    };
    const char *prog = R"(
.function main
.params 1
  MOVE r1 r0
  CALL r1 1 2
  LOADCONST r2 "after"
  RETURN r1 3
.end
)";
    // Through the handler the call has no results and the script goes on.
    vm_SetTop(L, 0);
    ASSERT_TRUE(Load(prog));
    PushGlobal("fail");
    ASSERT_EQ(vm_ProtectedCall(L, 1, -1, 0), 0);
    results = vm_GetTop(L);
    EXPECT_TRUE(Is(0, kNil));
    EXPECT_TRUE(Is(1, "after"));
    EXPECT_EQ(g_handled, 1041);
    EXPECT_EQ(vm_Runtime.inhandler, 0);

    // A user abort never reaches the handler.
    g_handled = 0;
    vm_SetTop(L, 0);
    ASSERT_TRUE(Load(prog));
    PushGlobal("abort");
    EXPECT_EQ(vm_ProtectedCall(L, 1, -1, 0), ERR_USERABORT);
    EXPECT_EQ(g_handled, 0);

    // A failing handler: its own code stands for the command's.
    vm_Runtime.callerrorhandler = [](vmstateinfo *, int) { return 1200; };
    vm_SetTop(L, 0);
    ASSERT_TRUE(Load(prog));
    PushGlobal("fail");
    EXPECT_EQ(vm_ProtectedCall(L, 1, -1, 0), 1200);

    // No handler while error raising is off or a callback runs.
    vm_Runtime.callbacknesting = 1;
    EXPECT_FALSE(CanCallErrorHandler());
}

TEST_F(ExecTest, CommandErrorsGoThroughTheErrorExit) {
    SetGlobalNative("fail", Fail1041);
    SetGlobalNative("yieldcode", YieldCode);
    g_execErrors = 0;
    vm_Runtime.raiseexecerror = [](vmstateinfo *, int code) {
        g_execErrors++;
        EXPECT_EQ(code, 1041);
        return 0; // error raising is off: the script goes on
    };
    const std::string prog = R"(
.function main
  GETGLOBAL r0 "NAME"
  LOADCONST r1 1
  CALL r0 1 2
  LOADCONST r1 "after"
  RETURN r0 3
.end
)";
    std::string p = prog;
    p.replace(p.find("NAME"), 4, "fail");
    ASSERT_EQ(Run(p), 0);
    EXPECT_TRUE(Is(0, kNil));
    EXPECT_TRUE(Is(1, "after"));
    EXPECT_EQ(g_execErrors, 1);

    // ERR_YIELD is no error of the command: it ends the protected call after the results were set.
    p = prog;
    p.replace(p.find("NAME"), 4, "yieldcode");
    EXPECT_EQ(Run(p), ERR_YIELD);
    EXPECT_EQ(g_execErrors, 1);
}

TEST_F(ExecTest, CallingANonFunctionNamesTheVariable) {
    SetGlobalValue("foo", 5);
    EXPECT_EQ(Run(".function main\n  GETGLOBAL r0 \"foo\"\n  CALL r0 1 1\n  RETURN r0 1\n.end\n"),
              ERR_FUNCDECLA);
    EXPECT_STREQ(vm_GetErrorArgument(), "foo()");
    EXPECT_EQ(Run(".function main\n.local x 0 3\n  LOADCONST r0 5\n  CALL r0 1 1\n  RETURN r0 1\n.end\n"),
              ERR_FUNCDECLA);
    EXPECT_STREQ(vm_GetErrorArgument(), "x()");
    EXPECT_EQ(Run(".function main\n  NEWTABLE r1 0 0\n  SETINDEX r1 \"f\" 1\n  GETINDEX r0 r1 \"f\"\n  CALL "
                  "r0 1 1\n  RETURN r0 1\n.end\n"),
              ERR_FUNCDECLA);
    EXPECT_STREQ(vm_GetErrorArgument(), "f()");
    EXPECT_EQ(Run(".function main\n  LOADCONST r0 5\n  ADD r0 r0 1\n  CALL r0 1 1\n  RETURN r0 1\n.end\n"),
              ERR_FUNCDECLA);
    EXPECT_STREQ(vm_GetErrorArgument(), "?\?()");
    // From native code the called value is no variable.
    vm_SetTop(L, 0);
    vm_PushNumber(L, 1);
    EXPECT_EQ(vm_ProtectedCall(L, 0, 0, 0), ERR_FUNCDECLA);
    EXPECT_STREQ(vm_GetErrorArgument(), "?\?()");
}

// ---- label jumps ----

int g_jumperMode, g_jumperCalls, g_labelIndex;
bool g_jumperGrows;
int Jumper(vmstateinfo *L) {
    // A command may grow the stack (the machine moves it) before it asks for the label jump.
    if (g_jumperGrows) vm_CheckStack(L, 20000);
    vm_Runtime.labeldistance = g_labelIndex - vm_Runtime.callposition;
    return g_jumperCalls++ == 0 ? g_jumperMode : 0;
}

const char *kLabelProgram = R"(
.function main
  LOADCONST r1 0
  GETGLOBAL r0 "jumper"
  CALL r0 1 1
  ADD r1 r1 100
  RETURN r1 2
label:
  ADD r1 r1 1
  RETURN r0 1 1
.end
)";

TEST_F(ExecTest, LabelJumpRunsTheLabelAsASubroutine) {
    SetGlobalNative("jumper", Jumper);
    g_labelIndex = 5;
    for (bool grows : {false, true}) {
        for (int mode : {VM_LABELJUMP_AFTER, VM_LABELJUMP_AGAIN}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << (grows ? ", stack grown" : ""));
            g_jumperMode = mode;
            g_jumperCalls = 0;
            g_jumperGrows = grows;
            ASSERT_EQ(Run(kLabelProgram), 0);
            EXPECT_TRUE(Is(0, 101));
            // -2 makes the call again when the subroutine returns
            EXPECT_EQ(g_jumperCalls, mode == VM_LABELJUMP_AFTER ? 1 : 2);
            EXPECT_EQ(vm_GosubDepth, 0);
        }
    }
    g_jumperGrows = false;
    // A label distance that leaves the function's code is refused.
    g_jumperMode = VM_LABELJUMP_AFTER;
    g_jumperCalls = 0;
    g_labelIndex = 1000;
    EXPECT_EQ(Run(kLabelProgram), ERR_INTERNAL);
    g_jumperCalls = 0;
    g_labelIndex = -1;
    EXPECT_EQ(Run(kLabelProgram), ERR_INTERNAL);
}

// ---- user abort and hooks ----

int g_stopperCalls;
int Stopper(vmstateinfo *) {
    if (++g_stopperCalls == 3) vm_UserAbort = 1;
    return g_stopperCalls > 10 ? ERR_INTERNAL : 0;
}

TEST_F(ExecTest, UserAbortEndsTheLoopWithoutResults) {
    SetGlobalNative("stopper", Stopper);
    g_stopperCalls = 0;
    EXPECT_EQ(Run(R"(
.function main
loop:
  GETGLOBAL r0 "stopper"
  CALL r0 1 1
  JUMP loop
  RETURN r0 1
.end
)"),
              0);
    EXPECT_EQ(g_stopperCalls, 3);
    EXPECT_EQ(results, 0);
    EXPECT_EQ(L->ci, L->base_ci);
}

TEST_F(ExecTest, UserAbortInsideAMetamethodEndsEveryActivation) {
    // t's "__index" is a script function that calls stopper until it asks to stop; the outer loop
    // reads t.x forever. The abort ends the inner activation and then the outer one.
    SetGlobalNative("stopper", Stopper);
    ASSERT_TRUE(
        Load(".function index\n.params 2\n  GETGLOBAL r2 \"stopper\"\n  CALL r2 1 1\n  RETURN r1 2\n.end\n"));
    PushTable();
    PushTable();
    vm_PushValue(L, -3);
    SetField(-2, "__index");
    SetMeta(-2, -1);
    L->top--;
    SetGlobal("t");
    g_stopperCalls = 0;
    EXPECT_EQ(Run(R"(
.function main
  GETGLOBAL r0 "t"
loop:
  GETINDEX r1 r0 "x"
  JUMP loop
  RETURN r0 1
.end
)"),
              0);
    EXPECT_EQ(g_stopperCalls, 3);
    EXPECT_EQ(L->ci, L->base_ci);
    EXPECT_EQ(L->nCcalls, 0);
}

std::vector<int> g_hookEvents;
std::vector<int> g_hookLines;
int g_hookCode;

void RecordingHook(vmstateinfo *, vmdebuginfo *ar, int *code, vmframeinfo *) {
    g_hookEvents.push_back(ar->event);
    g_hookLines.push_back(ar->currentline);
    if (g_hookEvents.size() == 5) {
        if (g_hookCode)
            *code = g_hookCode;
        else
            vm_UserAbort = 1;
    }
}

TEST_F(ExecTest, LineHookSeesEveryBackwardJumpAndCanStopALoop) {
    g_hookEvents.clear();
    g_hookLines.clear();
    g_hookCode = 0;
    vm_SetHook(L, RecordingHook, VM_MASK_LINE, 0);
    EXPECT_EQ(Run(".function main\n.line 7\nloop:\n  JUMP loop\n  RETURN r0 1\n.end\n"), ERR_USERABORT);
    ASSERT_EQ(g_hookEvents.size(), 5u);
    for (size_t n = 0; n < 5; n++) {
        EXPECT_EQ(g_hookEvents[n], VM_HOOK_LINE);
        EXPECT_EQ(g_hookLines[n], 7);
    }
    EXPECT_EQ(L->allowhook, 1); // restored by the protected call

    // A code set by the hook is raised.
    vm_UserAbort = 0;
    g_hookEvents.clear();
    g_hookCode = 1234;
    vm_SetHook(L, RecordingHook, VM_MASK_LINE, 0);
    EXPECT_EQ(Run(".function main\n.line 7\nloop:\n  JUMP loop\n  RETURN r0 1\n.end\n"), 1234);
    vm_SetHook(L, nullptr, 0, 0);
    EXPECT_EQ(vm_GetHookMask(L), 0);
}

TEST_F(ExecTest, LineHookReportsNewLines) {
    g_hookEvents.clear();
    g_hookLines.clear();
    g_hookCode = 0;
    vm_SetHook(L, RecordingHook, VM_MASK_LINE, 0);
    ASSERT_EQ(Run(R"(
.function main
.line 1
  LOADCONST r0 1
  LOADCONST r0 2
.line 2
  LOADCONST r0 3
.line 3
  LOADCONST r0 4
  RETURN r0 2
.end
)"),
              0);
    vm_SetHook(L, nullptr, 0, 0);
    // The first instruction after installing only records positions; then every new line.
    EXPECT_EQ(g_hookLines, (std::vector<int>{2, 3}));
}

TEST_F(ExecTest, CountHookEveryNInstructions) {
    g_hookEvents.clear();
    g_hookLines.clear();
    g_hookCode = 0;
    vm_SetHook(L, RecordingHook, VM_MASK_COUNT, 3);
    std::string prog = ".function main\n";
    for (int n = 0; n < 9; n++) prog += "  LOADCONST r0 1\n";
    prog += "  RETURN r0 2\n.end\n"; // 10 instructions
    ASSERT_EQ(Run(prog), 0);
    vm_SetHook(L, nullptr, 0, 0);
    EXPECT_EQ(g_hookEvents, (std::vector<int>{VM_HOOK_COUNT, VM_HOOK_COUNT, VM_HOOK_COUNT}));
}

TEST_F(ExecTest, CallAndReturnHooks) {
    g_hookEvents.clear();
    g_hookCode = 0;
    SetGlobalNative("two", TwoResults);
    vm_SetHook(L, RecordingHook, VM_MASK_CALL | VM_MASK_RET, 0);
    ASSERT_EQ(Run(".function main\n  GETGLOBAL r0 \"two\"\n  CALL r0 1 1\n  RETURN r0 1\n.end\n"), 0);
    vm_SetHook(L, nullptr, 0, 0);
    // main called, two called, two returned, main returned
    EXPECT_EQ(g_hookEvents, (std::vector<int>{VM_HOOK_CALL, VM_HOOK_CALL, VM_HOOK_RET, VM_HOOK_RET}));
}

void EveryEventHook(vmstateinfo *, vmdebuginfo *ar, int *, vmframeinfo *) {
    g_hookEvents.push_back(ar->event);
    g_hookLines.push_back(ar->currentline);
}

TEST_F(ExecTest, HooksSeeEveryScriptCallAndReturn) {
    DefineGlobalProgram("g", ".function g\n.line 20\n  LOADCONST r0 1\n.line 21\n  RETURN r0 2\n.end\n");
    DefineGlobalProgram("f", R"(
.function f
.line 10
  GETGLOBAL r0 "g"
  CALL r0 1 2
.line 11
  GETGLOBAL r1 "g"
  TAILCALL r1 1 0
  RETURN r1 0
.end
)");
    g_hookEvents.clear();
    g_hookLines.clear();
    vm_SetHook(L, EveryEventHook, VM_MASK_CALL | VM_MASK_RET | VM_MASK_LINE, 0);
    ASSERT_EQ(CallGlobal("f"), 0);
    vm_SetHook(L, nullptr, 0, 0);
    EXPECT_TRUE(Is(0, 1));
    // f called (its first instruction only records positions after the hook was set); g called
    // from f, its lines, g returned; f's next line; g replaces f by a tail call, runs, and returns
    // for both.
    const std::vector<int> events = {VM_HOOK_CALL, VM_HOOK_CALL, VM_HOOK_LINE,   VM_HOOK_LINE,
                                     VM_HOOK_RET,  VM_HOOK_LINE, VM_HOOK_CALL,   VM_HOOK_LINE,
                                     VM_HOOK_LINE, VM_HOOK_RET,  VM_HOOK_TAILRET};
    EXPECT_EQ(g_hookEvents, events);
    const std::vector<int> lines = {-1, -1, 20, 21, -1, 11, -1, 20, 21, -1, -1};
    EXPECT_EQ(g_hookLines, lines);
}

TEST_F(ExecTest, ACountHookTakesNoLineFromTheLineHook) {
    // Every second instruction is a count event; the line events in between still see line 2 and
    // line 3 each once, although a count event fell on the first instruction of each.
    g_hookEvents.clear();
    g_hookLines.clear();
    vm_SetHook(L, EveryEventHook, VM_MASK_LINE | VM_MASK_COUNT, 2);
    ASSERT_EQ(Run(R"(
.function main
.line 1
  LOADCONST r0 1
.line 2
  LOADCONST r0 2
  LOADCONST r0 3
.line 3
  LOADCONST r0 4
  RETURN r0 2
.end
)"),
              0);
    vm_SetHook(L, nullptr, 0, 0);
    EXPECT_EQ(g_hookEvents, (std::vector<int>{VM_HOOK_COUNT, VM_HOOK_LINE, VM_HOOK_COUNT, VM_HOOK_LINE}));
    EXPECT_EQ(g_hookLines, (std::vector<int>{-1, 2, -1, 3}));
}

// ---- the event poll ----

int g_polls;
int g_pollStopAt;
int g_pollCode;
bool g_pollRequestsAgain;

int CountingPoll(vmstateinfo *, int *code) {
    *code = 0;
    if (g_pollRequestsAgain) vm_RequestPoll();
    if (++g_polls < g_pollStopAt) return 0;
    if (g_pollCode == 0) {
        vm_UserAbort = 1;
    } else {
        *code = g_pollCode;
    }
    return 1;
}

struct PollFixture : ExecTest {
    void SetUp() override {
        ExecTest::SetUp();
        g_polls = 0;
        g_pollStopAt = 3;
        g_pollCode = 0;
        g_pollRequestsAgain = false;
        vm_SetPollLink(CountingPoll);
    }
};

void LineRecorder(vmstateinfo *, vmdebuginfo *ar, int *, vmframeinfo *) {
    g_hookLines.push_back(ar->currentline);
}

int RequestPoll(vmstateinfo *) {
    vm_RequestPoll();
    return 0;
}

TEST_F(PollFixture, EveryKindOfEndlessLoopPollsAndStopsOnAUserAbort) {
    // Backward jumps of each kind and calls are counted; none of these loops waits or calls out.
    const char *programs[] = {
        // a JUMP back
        ".function main\nloop:\n  ADD r0 r0 r0\n  JUMP loop\n  RETURN r0 1\n.end\n",
        // a numeric loop that never reaches its limit
        ".function main\n  LOADCONST r0 0\n  LOADCONST r1 1e300\n  LOADCONST r2 1\n  JUMP check\nbody:\n"
        "  ADD r3 r3 r3\ncheck:\n  FORSTEP r0 body\n  RETURN r0 1\n.end\n",
        // a test whose jump goes back
        ".function main\n  LOADCONST r0 0\nloop:\n  ADD r0 r0 1\n  LT 1 r0 1e300\n  JUMP loop\n  RETURN r0 "
        "1\n"
        ".end\n",
        // endless tail calls
        ".function main\n  CLOSURE r0 f\n  SETGLOBAL r0 \"f\"\n  TAILCALL r0 1 0\n  RETURN r0 0\n"
        "  .function f\n    GETGLOBAL r0 \"f\"\n    TAILCALL r0 1 0\n    RETURN r0 0\n  .end\n.end\n",
    };
    for (const char *program : programs) {
        g_polls = 0;
        vm_UserAbort = 0;
        EXPECT_EQ(Run(program), ERR_USERABORT) << program;
        EXPECT_EQ(g_polls, 3) << program;
        EXPECT_EQ(L->ci, L->base_ci);
    }
}

TEST_F(PollFixture, AnErrorCodeOfThePollIsRaised) {
    g_pollCode = 1234;
    EXPECT_EQ(Run(".function main\nloop:\n  JUMP loop\n  RETURN r0 1\n.end\n"), 1234);
    EXPECT_EQ(g_polls, 3);
}

TEST_F(PollFixture, ARequestedPollRunsAtTheNextBackwardJump) {
    // The request made when the link was set is served at the first call; each of the 10 iterations
    // requests again, and every request but the last is served at the loop's backward jump, long
    // before a millisecond has passed.
    SetGlobalNative("request", RequestPoll);
    g_pollStopAt = 1000;
    ASSERT_EQ(Run(R"(
.function main
  LOADCONST r0 0
  LOADCONST r1 10
  LOADCONST r2 1
  JUMP check
body:
  GETGLOBAL r3 "request"
  CALL r3 1 1
check:
  FORSTEP r0 body
  RETURN r0 1
.end
)"),
              0);
    EXPECT_EQ(g_polls, 10);
}

TEST_F(PollFixture, NoPollWithoutTheLink) {
    vm_SetPollLink(nullptr);
    vm_RequestPoll();
    ASSERT_EQ(
        Run(".function main\n  LOADCONST r0 1\n  LOADCONST r1 100000\n  LOADCONST r2 1\n  JUMP c\nb:\nc:\n"
            "  FORSTEP r0 b\n  RETURN r0 1\n.end\n"),
        0);
    EXPECT_EQ(g_polls, 0);
}

TEST_F(PollFixture, ADebugLineHookSeesEveryLineWhileThePollRuns) {
    // The same loop with and without polls at every backward jump: the hook sees the same lines.
    const char *program = R"(
.function main
.line 1
  LOADCONST r0 0
  LOADCONST r1 0
  LOADCONST r2 999
  LOADCONST r3 1
  JUMP check
.line 2
body:
  ADD r0 r0 r1
.line 3
check:
  FORSTEP r1 body
  RETURN r0 2
.end
)";
    g_pollStopAt = 1 << 30;
    std::vector<int> lines[2];
    for (int polling = 0; polling < 2; polling++) {
        vm_SetPollLink(polling ? CountingPoll : nullptr);
        g_pollRequestsAgain = polling != 0;
        vm_RequestPoll();
        g_hookLines.clear();
        vm_SetHook(L, LineRecorder, VM_MASK_LINE, 0);
        ASSERT_EQ(Run(program), 0);
        vm_SetHook(L, nullptr, 0, 0);
        EXPECT_EQ(Num(0), 499500);
        lines[polling] = g_hookLines;
    }
    EXPECT_GE(g_polls, 999);           // one at every backward jump
    EXPECT_EQ(lines[0].size(), 1999u); // the first check, then lines 2 and 3 of 999 iterations
    EXPECT_EQ(lines[0], lines[1]);
}

// ---- runtime links ----

std::string g_printed;

TEST_F(ExecTest, CallTracePrintsNativeCalls) {
    SetGlobalNative("two", TwoResults);
    vm_Runtime.calltrace = 1;
    vm_Runtime.print = [](const char *text) { g_printed += text; };
    g_printed.clear();
    ASSERT_EQ(Run(R"(
.function main
  GETGLOBAL r0 "two"
  LOADCONST r1 1.5
  LOADCONST r2 "s"
  LOADCONST r3 nil
  CALL r0 4 1
  RETURN r0 1
.end
)"),
              0);
    EXPECT_EQ(g_printed, "Now calling two() with arguments #1=(NUMBER)1.5 #2=(STRING)\"s\" #3=(NIL) \n");
    g_printed.clear();
    vm_Runtime.nodebug = 1;
    ASSERT_EQ(Run(".function main\n  GETGLOBAL r0 \"two\"\n  CALL r0 1 1\n  RETURN r0 1\n.end\n"), 0);
    EXPECT_EQ(g_printed, "");
}

int GetLastErrorCommand(vmstateinfo *L) {
    vm_PushNumber(L, vm_Runtime.lasterror);
    return 1;
}

TEST_F(ExecTest, CommandsResetTheLastErrorExceptGetLastError) {
    vm_Runtime.getlasterror = GetLastErrorCommand;
    SetGlobalNative("getlasterror", GetLastErrorCommand);
    SetGlobalNative("two", TwoResults);
    vm_Runtime.lasterror = 77;
    ASSERT_EQ(CallGlobal("getlasterror"), 0);
    EXPECT_TRUE(Is(0, 77));
    ASSERT_EQ(CallGlobal("two"), 0);
    EXPECT_EQ(vm_Runtime.lasterror, 0);
}

int g_nestDepth, g_refusedAt;
int Nest(vmstateinfo *L) {
    const int depth = ++g_nestDepth;
    vm_PushValue(L, VM_UPVALUEINDEX(1));
    const int code = vm_ProtectedCall(L, 0, 0, 0);
    if (code == ERR_STACK && g_refusedAt == 0) g_refusedAt = depth;
    return 0;
}

TEST_F(ExecTest, ProtectedCallsNestUpTo51) {
    vm_PushNil(L);
    vm_PushNativeClosure(L, Nest, 1);
    // the closure calls itself: put it into its own upvalue
    vmvalueinfo *self = L->top - 1;
    setobj(&clvalue(self)->c.upvalue[0], self);
    g_nestDepth = 0;
    g_refusedAt = 0;
    EXPECT_EQ(vm_ProtectedCall(L, 0, 0, 0), 0);
    EXPECT_EQ(g_refusedAt, 51); // the 51st run asks for a 52nd and is refused
    EXPECT_EQ(g_nestDepth, 51);
}

} // namespace
