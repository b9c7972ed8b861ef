// A plugin with the vector capability replaces the built-in engine: its eight operations, call kind
// and flag word fill an engine table, and the runtime calls it through that table.
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "draw/vector/inbuiltvector.h"

#include "../../vmlib_fixture.h"

#include <string>
#include <vector>

namespace {

int InitNothing(vmstateinfo *) { return 0; }

class VectorPlugin : public VmLibraryTest {
protected:
    void SetUp() override {
        OpenWith(InitNothing);
        SetPluginApiTable(GetPluginApi());
        ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspvector.ksp").c_str(), 1, &node), 0);
    }
    void TearDown() override {
        SetVectorEngine(nullptr);
        FreePluginLibraries(L);
        FreeLoaderChains();
        Close();
    }
    pluginnodeinfo *node = nullptr;
};

TEST_F(VectorPlugin, ThePluginBecomesTheEngine) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->capabilities & PLUGINCAPS_VECTOR, PLUGINCAPS_VECTOR);
    vectordriverinfo engine{};
    ASSERT_TRUE(FillVectorEngineFromPlugin(node->handle->descriptor, &engine));
    EXPECT_EQ(engine.flags & VECTORFLAG_ONEOFFSET, 0u);
    EXPECT_TRUE(IsVectorEngineCallable(&engine));
    SetVectorEngine(&engine);
    const vectordriverinfo *current = GetVectorEngine();
    ASSERT_EQ(current, &engine);

    uint8_t items[4] = {};
    vectorextentsinfo e{};
    current->GetPathExtents(&e);
    EXPECT_EQ(e.x2, 11);
    EXPECT_EQ(e.y2, 22);
    std::vector<uint8_t> plane(32 * 16);
    vectordrawinfo d{};
    d.items = items, d.plane = plane.data(), d.bytesperrow = 32, d.width = 32, d.height = 16;
    d.firstx = 10, d.firsty = 3, d.secondx = 2, d.secondy = 1;
    EXPECT_EQ(current->DrawPath(&d), 1);
    EXPECT_EQ(plane[4 * 32 + 12], 255);
    EXPECT_EQ(plane[4 * 32 + 11], 0);
    double x = 0, y = 0;
    current->GetCurrentPoint(items, nullptr, &x, &y);
    EXPECT_EQ(x, 5);

    // Back to the built-in engine, which takes one offset pair.
    SetVectorEngine(nullptr);
    EXPECT_EQ(GetVectorEngine(), GetInbuiltVectorEngine());
    EXPECT_EQ(GetVectorEngine()->flags & VECTORFLAG_ONEOFFSET, VECTORFLAG_ONEOFFSET);
    EXPECT_EQ(GetVectorEngine()->callkind, 0u);
}

TEST_F(VectorPlugin, DescriptorsWithoutTheCapabilityOrForeignOnesAreRefused) {
    plugindescinfo d = *node->handle->descriptor;
    vectordriverinfo engine{};
    d.capabilities &= ~PLUGINCAPS_VECTOR;
    EXPECT_FALSE(FillVectorEngineFromPlugin(&d, &engine));
    d.capabilities |= PLUGINCAPS_VECTOR;
    d.DrawPath = nullptr;
    EXPECT_FALSE(FillVectorEngineFromPlugin(&d, &engine));
    d = *node->handle->descriptor;
    d.callkind = PLUGIN_CALLKIND_FOREIGN;
    ASSERT_TRUE(FillVectorEngineFromPlugin(&d, &engine));
    EXPECT_FALSE(IsVectorEngineCallable(&engine));
}

} // namespace
