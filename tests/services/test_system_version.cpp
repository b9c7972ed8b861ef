// The system library's version and plugin commands with no plugin loaded, and the frame's command
// table: 140 names in the library's order.
#include "core/appletinfo.h"
#include "core/attrs.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "platform/tempdir.h"
#include "syslib_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Version = SystemLibTest;

// Checks the version and plugin commands and the shape of the command table. The Version tests use
// the plain system library fixture, with no plugin loaded. PluginCommands builds on the same
// fixture: it copies two test plugins into a temporary folder, scans that folder, and frees the
// plugins again in TearDown. Its tests then follow a plugin from listed to loaded, and look it up
// by name with and without its extension.
TEST_F(Version, GetVersionNamesThisBuild) {
    ASSERT_EQ(Call("GetVersion"), 0);
    struct Case {
        const char *field, *text;
    } cases[] = {
        {"application", "KestrellePlayer"}, {"version", "9.1"}, {"kernel", "9.1"}, {"platform", "Linux"},
        {"version_date", "23.04.22"},
    };
    for (const Case &c : cases) {
        vm_PushString(L, c.field);
        vm_RawGet(L, 1);
        EXPECT_STREQ(vm_ToString(L, -1), c.text) << c.field;
        // Drops the value just read but keeps the result table at index 1, where the next
        // vm_RawGet expects it.
        vm_SetTop(L, 1);
    }
    vm_PushString(L, "plugins");
    vm_RawGet(L, 1);
    EXPECT_EQ(vm_GetType(L, -1), VMT_TABLE);
}

TEST_F(Version, PluginCommandsWithoutPlugins) {
    ASSERT_EQ(Call("GetPlugins"), 0);
    // A nil key starts the walk over the table, and a return of 0 at the first step means it has
    // no pairs.
    vm_PushNil(L);
    EXPECT_EQ(vm_Next(L, 1), 0);
    ASSERT_EQ(Call("HavePlugin", [](vmstateinfo *S) { vm_PushString(S, "nosuch"); }), 0);
    ASSERT_EQ(results, 2);
    EXPECT_EQ(Result(1), 0);
    EXPECT_EQ(Result(2), 0);
    EXPECT_EQ(Call("DisablePlugin", [](vmstateinfo *S) { vm_PushString(S, "nosuch.ksp"); }), ERR_FINDPLUGIN);
}

TEST_F(Version, TheCommandTableHas140NamesInOrder) {
    const commandinfo *table = GetSystemCommandTable();
    // n stops at the entry with a null name that ends the table, and built counts the entries that
    // have a function. An entry may have a name and a null function, which is why the two figures
    // are checked apart.
    int n = 0, built = 0;
    while (table[n].name) built += table[n++].fn != nullptr;
    EXPECT_EQ(n, 140);
    EXPECT_STREQ(table[0].name, "Wait");
    EXPECT_STREQ(table[17].name, "Sort");
    EXPECT_STREQ(table[139].name, "GetCoroutineStatus");
    // DebugStr, DebugVal and DebugPrint share one function, HaveItem and HasItem another.
    EXPECT_EQ(table[18].fn, table[20].fn);
    EXPECT_GE(built, 94);
}

// The plugin commands over the test plugins: one loaded at once, one only listed (its file name
// begins with "_") until LoadPlugin asks for it.
class PluginCommands : public SystemLibTest {
protected:
    void SetUp() override {
        SystemLibTest::SetUp();
        setenv("KSPTEST_LOG", (dir / "trace.log").c_str(), 1);
        SetRuntimeAttr(L, RTATTR_QUIET, 1);
        // The interface table and the applet record are in place before the scan at the end,
        // because the scan already loads ksptest.ksp.
        SetPluginApiTable(GetPluginApi());
        applet.compilerversion = 9;
        applet.compilerrevision = 1;
        Run([this](vmstateinfo *S) { vm_SetRegistryPointer(S, "applet", &applet); });
        for (const char *name : {"ksptest.ksp", "_kspunder.ksp"}) {
            const std::string target = dir / name;
            TempDir::Write(target, TempDir::Read(std::string(KS_TEST_PLUGIN_DIR) + "/" + name));
            chmod(target.c_str(), 0755);
        }
        ASSERT_EQ(ScanPluginDirectory(dir.path().c_str(), nullptr, nullptr), 0);
    }
    void TearDown() override {
        // Freeing the plugins takes L, so it comes before the base class's TearDown.
        FreePluginLibraries(L);
        FreeLoaderChains();
        unsetenv("KSPTEST_LOG");
        SetRuntimeAttr(L, RTATTR_QUIET, 0);
        SystemLibTest::TearDown();
    }
    std::vector<double> Have(const char *name, double version = 0) {
        EXPECT_EQ(Call("HavePlugin",
                       [=](vmstateinfo *S) {
                           vm_PushString(S, name);
                           vm_PushNumber(S, version);
                       }),
                  0);
        // The first number tells whether the plugin is known in at least the wanted version, the
        // second whether it is loaded. {1, 0} is thus a plugin that is listed and not yet loaded.
        return {Result(1), Result(2)};
    }
    TempDir dir;
    appletinfo applet{};
};

TEST_F(PluginCommands, HavePluginSeesListedAndLoadedPlugins) {
    EXPECT_EQ(Have("ksptest"), (std::vector<double>{1, 1}));
    EXPECT_EQ(Have("KSPTEST.ksp"), (std::vector<double>{1, 1}));
    // Asking for version 99 turns both numbers to 0, although the plugin is loaded.
    EXPECT_EQ(Have("ksptest", 99), (std::vector<double>{0, 0}));
    // The file is "_kspunder.ksp", but the plugin goes by its name without the underscore.
    EXPECT_EQ(Have("kspunder"), (std::vector<double>{1, 0}));
    ASSERT_EQ(Call("LoadPlugin", [](vmstateinfo *S) { vm_PushString(S, "kspunder"); }), 0);
    EXPECT_EQ(Have("kspunder"), (std::vector<double>{1, 1}));
    // Loaded twice with skiprequire: refused.
    EXPECT_EQ(Call("LoadPlugin",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "kspunder");
                       vm_NewTable(S);
                       SetFieldInt(S, "skiprequire", 1);
                   }),
              ERR_PLUGINDOUBLET);
}

TEST_F(PluginCommands, GetPluginsListsLoadedPluginsAndDisableFindsModuleNames) {
    ASSERT_EQ(Call("GetPlugins"), 0);
    KeepResult("p");
    int count = 0;
    std::string module;
    Run([&](vmstateinfo *S) {
        PushGlobal(S, "p");
        // The list counts from 0, and the first entry that is not a table ends it, so count is
        // then the number of plugins.
        for (;; count++) {
            vm_RawGetIndex(S, -1, count);
            if (vm_GetType(S, -1) != VMT_TABLE) break;
            vm_PushString(S, "modulename");
            vm_RawGet(S, -2);
            // The text is copied into module before the stack is cut back, since the pointer need
            // not stay valid once its value is popped.
            module = vm_ToString(S, -1);
            // Removes the name and the entry, two slots, so the list is on top again for the next
            // index.
            vm_SetTop(S, -3);
        }
    });
    EXPECT_EQ(count, 1); // the listed one is left out
    EXPECT_EQ(module, "ksptest");
    // Disabling accepts the name in other case and with its extension, enabling the bare module
    // name; both reach the same plugin.
    ASSERT_EQ(Call("DisablePlugin", [](vmstateinfo *S) { vm_PushString(S, "KSPTEST.ksp"); }), 0);
    ASSERT_EQ(Call("EnablePlugin", [](vmstateinfo *S) { vm_PushString(S, "ksptest"); }), 0);
}

} // namespace
