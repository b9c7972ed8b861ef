// A plugin with the vector capability replaces the built-in engine: its eight operations, call kind
// and flag word fill an engine table, and the runtime calls it through that table.
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "draw/shapes/drawstyle.h"
#include "draw/vector/inbuiltvector.h"
#include "draw/vector/pathrender.h"
#include "gfx/drawmodes.h"
#include "text/fonts/freetypefont.h"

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

// The renderer sizes a rotated path's planes by the engine: the built-in engine's fit the turned
// path; a plugin's are the turned box (+ 1) and 32 pixels more each way, for whatever it makes of the
// transform. SetVectorEngine finds the plugin by its file name.
TEST_F(VectorPlugin, RotatedPathsGetPlanesByTheEngine) {
    ASSERT_EQ(InitDrawStyle(), 0);
    ASSERT_EQ(InitFreeType(), 0);
    ksidinfo id{1, nullptr};
    patharrayinfo *path = nullptr;
    ASSERT_EQ(NewPath(&id, 0, &path), 0);
    pathvalueinfo v[8] = {};
    const double box[4] = {1, 2, 10, 20};
    for (int i = 0; i < 4; i++) v[i].tag = PATHVALUE_DOUBLE, v[i].d = box[i];
    for (int i = 4; i < 8; i++) v[i].tag = PATHVALUE_INT;
    ASSERT_EQ(AppendPathItem(&id, PATHITEM_BOX, v, 8), 0);
    struct enginecase {
        const char *name;
        int32_t width, height;
    };
    for (auto c : {enginecase{"default", 20, 10}, enginecase{"kspvector", 21 + 32, 11 + 32},
                   enginecase{"KSPVECTOR.ksp", 21 + 32, 11 + 32}}) {
        SCOPED_TRACE(c.name);
        const vectordriverinfo *engine = FindVectorEngine(c.name);
        ASSERT_NE(engine, nullptr);
        pathrenderinfo rq{};
        rq.items = path->items, rq.capacity = path->capacity;
        rq.style = *path->style;
        rq.style.drawstyle.fillstyle = FILLCOLOR;
        rq.color = 0xFFFFFF;
        rq.engine = engine;
        drawtransforminfo tf{};
        tf.matrix = matrix2dinfo{0, 1, -1, 0}; // a quarter turn
        pathrenderoutput out{};
        out.keepcurrent = 1;
        ASSERT_EQ(RenderPath(L, nullptr, nullptr, 0, 0, &rq, PALETTEMODE_REMAP, &tf, nullptr, 0, &out, 0), 0);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        DeleteBitmapSet(&out.set);
    }
    EXPECT_EQ(FindVectorEngine("nothere"), nullptr);
    FreeAllPaths();
    FreeDrawBuffers();
}

} // namespace
