// The system library's version and plugin commands with no plugin loaded, and the frame's command
// table: 140 names in the library's order.
#include "syslib_fixture.h"

#include <cstring>

namespace {

using Version = SystemLibTest;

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
        vm_SetTop(L, 1);
    }
    vm_PushString(L, "plugins");
    vm_RawGet(L, 1);
    EXPECT_EQ(vm_GetType(L, -1), VMT_TABLE);
}

TEST_F(Version, PluginCommandsWithoutPlugins) {
    ASSERT_EQ(Call("GetPlugins"), 0);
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

} // namespace
