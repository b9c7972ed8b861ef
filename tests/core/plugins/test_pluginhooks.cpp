// Plugin hooks and call hooks: the hook list's order, results, disabled and suspended hooks, and
// call hooks on the commands of a real library plugin called by assembled scripts, with errors
// raised inside the hooked call going to the hook's error callback or on to the script.
#include "core/attrs.h"
#include "core/plugins/assembled_chunk.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginhooks.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "core/vmstate_fixture.h"
#include "platform/tempdir.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the test hooks saw: one record per hook, the order of the runs in a trace text.
struct hookrecord {
    int result;
    char name;
    std::string *trace;
};

int PollHook(vmstateinfo *, void *userdata) {
    auto *r = static_cast<hookrecord *>(userdata);
    *r->trace += r->name;
    return r->result;
}

class PluginHookTest : public VmStateTest {
protected:
    void SetUp() override {
        VmStateTest::SetUp();
        SetRuntimeAttr(L, RTATTR_QUIET, 1);
        SetPluginApiTable(GetPluginApi());
    }
    void TearDown() override {
        FreePluginLibraries(L);
        FreeLoaderChains(); // frees the hooks too
        SetRuntimeAttr(L, RTATTR_QUIET, 0);
        VmStateTest::TearDown();
    }
    // Loads the library test plugin and installs its commands.
    void LoadLibraryPlugin() {
        pluginnodeinfo *node = nullptr;
        ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/ksptest.ksp").c_str(), 1, &node), 0);
        ASSERT_EQ(Run([&](vmstateinfo *S) { EXPECT_EQ(RegisterPluginFormats(S, node), 0); }), 0);
    }
    vmnativefunc Command(const char *name) {
        vm_PushString(L, name);
        vm_GetTable(L, VM_GLOBALSINDEX);
        vmnativefunc fn = vm_ToNativeFunction(L, -1);
        vm_SetTop(L, 0);
        return fn;
    }
    // Runs the program; its first result goes to *result. 0 or the error code.
    int Call(const std::string &program, double *result) {
        int err = RunAssembledChunk(L, program);
        // nil (no result) reads as -999.
        if (!err && result)
            *result = vm_GetTop(L) > 0 && vm_GetType(L, -1) == VMT_NUMBER ? vm_ToNumber(L, -1) : -999;
        vm_SetTop(L, 0);
        return err;
    }
    // Add(40, 2) and the value after it: the script goes on past the call either way.
    static std::string AddProgram() {
        return ".function\n GETGLOBAL r0 \"ksptestadd\"\n LOADCONST r1 40\n LOADCONST r2 2\n CALL r0 3 2\n"
               " RETURN r0 2\n.end\n";
    }
};

TEST_F(PluginHookTest, PollHooksRunInOrderUntilOneAnswers) {
    std::string trace;
    struct Case {
        const char *label;
        int first, second;
        uint32_t disableFirst, suspend;
        int answer;
        const char *ran;
    } cases[] = {
        {"both run, the non-zero answer wins", 0, 7, 0, 0, 7, "ab"},
        {"the first answer stops the list", 5, 7, 0, 0, 5, "a"},
        {"a disabled hook is skipped", 5, 7, 1, 0, 7, "b"},
        {"suspended hooks are skipped", 5, 7, 0, 1, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        trace.clear();
        hookrecord a = {c.first, 'a', &trace}, b = {c.second, 'b', &trace};
        pluginhookinfo *ha = api_AddHook(1, reinterpret_cast<void *>(PollHook), &a);
        pluginhookinfo *hb = api_AddHook(1, reinterpret_cast<void *>(PollHook), &b);
        ASSERT_NE(ha, nullptr);
        ASSERT_NE(hb, nullptr);
        EnablePluginHook(ha, c.disableFirst);
        SuspendPluginHooks(int(c.suspend));
        EXPECT_EQ(RunPluginHooks(L, 1, nullptr, 0), c.answer);
        EXPECT_EQ(trace, c.ran);
        // Hooks of other kinds do not run for kind 1.
        EXPECT_EQ(RunPluginHooks(L, 3, nullptr, 0), 0);
        SuspendPluginHooks(0);
        RemovePluginHook(ha);
        RemovePluginHook(hb);
        RemovePluginHook(hb); // not in the list any more: nothing happens
        trace.clear();
        EXPECT_EQ(RunPluginHooks(L, 1, nullptr, 0), 0);
        EXPECT_EQ(trace, "");
    }
    // Kind 5 and above: no hook, nothing added.
    hookrecord c = {9, 'c', &trace};
    EXPECT_EQ(api_AddHook(5, reinterpret_cast<void *>(PollHook), &c), nullptr);
    EXPECT_EQ(RunPluginHooks(L, 1, nullptr, 0), 0);
    EXPECT_EQ(trace, "");
}

// What the call hook saw.
struct callrecord {
    int result;
    int calls;
    int errors;
    int lastError;
};

int HookCall(callhookinfo *, vmstateinfo *, vmnativefunc, void *userdata) {
    auto *r = static_cast<callrecord *>(userdata);
    r->calls++;
    return r->result;
}

// A pass-through hook: runs the command itself.
int PassThrough(callhookinfo *, vmstateinfo *L, vmnativefunc function, void *userdata) {
    static_cast<callrecord *>(userdata)->calls++;
    return function(L);
}

int HookError(callhookinfo *, vmstateinfo *, int code, void *userdata) {
    auto *r = static_cast<callrecord *>(userdata);
    r->errors++;
    r->lastError = code;
    return 1;
}

TEST_F(PluginHookTest, ACallHookTakesTheCallsOfTheCommandItWatches) {
    LoadLibraryPlugin();
    callrecord record = {0, 0, 0, 0};
    callhookinfo *hook = api_AddCallHook(nullptr, nullptr, HookCall, nullptr, &record);
    ASSERT_NE(hook, nullptr);
    double value = 0;
    // A hook that watches nothing changes nothing.
    ASSERT_EQ(Call(AddProgram(), &value), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(record.calls, 0);

    ASSERT_EQ(api_WatchCallHookFunction(hook, Command("ksptestadd")), 1);
    EXPECT_EQ(api_WatchCallHookFunction(hook, Command("ksptestadd")), 1); // not added twice
    // The hook's result stands for the command's: 0 results, so the call gives nil.
    ASSERT_EQ(Call(AddProgram(), &value), 0);
    EXPECT_EQ(value, -999);
    EXPECT_EQ(record.calls, 1);
    // Its result may also be an error code.
    record.result = ERR_WRONGUSAGE;
    EXPECT_EQ(Call(AddProgram(), &value), ERR_WRONGUSAGE);
    EXPECT_EQ(record.calls, 2);

    api_SetCallHookDisabled(hook, 1);
    ASSERT_EQ(Call(AddProgram(), &value), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(record.calls, 2);
    api_SetCallHookDisabled(hook, 0);
    api_RemoveCallHook(hook);
    ASSERT_EQ(Call(AddProgram(), &value), 0);
    EXPECT_EQ(value, 42);
}

TEST_F(PluginHookTest, ErrorsInsideAHookedCallGoToItsErrorCallbackOrOnToTheScript) {
    LoadLibraryPlugin();
    callrecord record = {0, 0, 0, 0};
    callhookinfo *hook = api_AddCallHook(nullptr, nullptr, PassThrough, HookError, &record);
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(api_GetCallHookErrorFunc(hook), HookError);
    // A hook on another command: an error raised outside a hooked call never reaches it.
    ASSERT_EQ(api_WatchCallHookFunction(hook, Command("ksptestadd")), 1);
    const std::string fail = ".function\n GETGLOBAL r0 \"ksptestfail\"\n LOADCONST r1 1234\n CALL r0 2 1\n"
                             " LOADCONST r0 77\n RETURN r0 2\n.end\n";
    EXPECT_EQ(Call(fail, nullptr), 1234);
    EXPECT_EQ(record.errors, 0);

    // The hooked command raises (a string where Add checks a number): the callback takes the
    // error, the call ends without results and the script goes on to its next instruction.
    ASSERT_EQ(api_WatchCallHookFunction(hook, Command("ksptestfail")), 1);
    double value = 0;
    ASSERT_EQ(Call(fail, &value), 0);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(record.errors, 1);
    EXPECT_EQ(record.lastError, 1234);
    const std::string badAdd =
        ".function\n GETGLOBAL r0 \"ksptestadd\"\n LOADCONST r1 \"x\"\n LOADCONST r2 1\n"
        " CALL r0 3 2\n RETURN r0 2\n.end\n";
    ASSERT_EQ(Call(badAdd, &value), 0);
    EXPECT_EQ(value, -999);
    EXPECT_EQ(record.errors, 2);
    EXPECT_EQ(record.lastError, ERR_NUMEXPECTED);

    // Without an error callback the script gets the error as always.
    api_SetCallHookErrorFunc(hook, nullptr);
    EXPECT_EQ(Call(fail, nullptr), 1234);
    EXPECT_EQ(Call(badAdd, nullptr), ERR_NUMEXPECTED);
    EXPECT_EQ(record.errors, 2);
    EXPECT_EQ(record.calls, 4);
}

} // namespace
