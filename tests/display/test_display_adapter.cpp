// The display adapter bridge with a real adapter plugin (tests/plugins/kspadapter.c, a C shared
// object that records every call it gets): windows open, draw, change and close through it, blits
// arrive scaled or unscaled as the adapter asks, and the display functions of the plugin interface
// answer it.
#include "core/attrs.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "display/displaybridge.h"
#include "display_fixture.h"
#include "platform/tempdir.h"

#include <cstdlib>
#include <sstream>

namespace {

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class DisplayAdapterTest : public DisplayLibTest {
protected:
    void SetUp() override {
        DisplayLibTest::SetUp();
        setenv("KSPTEST_LOG", (dir_ / "trace.log").c_str(), 1);
        SetPluginApiTable(GetPluginApi());
        SetRuntimeAttr(L, RTATTR_QUIET, 1);
        pluginnodeinfo *node = nullptr;
        ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspadapter.ksp").c_str(), 0, &node), 0);
        adapter_ = node->handle->descriptor;
    }
    void TearDown() override {
        FreeDisplayLibraryAtShutdown(L); // the adapter closes the windows it still has
        FreePluginLibraries(L);
        FreeLoaderChains();
        SetRuntimeAttr(L, RTATTR_QUIET, 0);
        Close();
        unsetenv("KSPTEST_LOG");
    }
    void Install(uint32_t caps) { ASSERT_EQ(InstallDisplayAdapter(adapter_, caps, nullptr), 0); }
    std::vector<std::string> Trace() const { return Lines(TempDir::Read(dir_ / "trace.log")); }
    void ClearTrace() const { TempDir::Write(dir_ / "trace.log", ""); }
    std::string LastBlit() const {
        std::string last;
        for (const std::string &line : Trace())
            if (line.rfind("BltBitMap", 0) == 0) last = line;
        return last;
    }

    TempDir dir_;
    plugindescinfo *adapter_ = nullptr;
};

TEST_F(DisplayAdapterTest, TheAdapterOpensDrawsRetitlesAndClosesTheWindow) {
    Install(0);
    ASSERT_EQ(Create(1, {{"width", 64},
                         {"height", 32},
                         {"color", 0x336699},
                         {"x", 10},
                         {"y", 12},
                         {"title", 0, "Adapted"}}),
              0);
    EXPECT_EQ(Display(1)->window, nullptr); // no platform window record with an adapter
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    displayarrayinfo *d = Display(1);
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    EXPECT_NE(d->adapterwindow, nullptr);
    EXPECT_TRUE(d->style & DSTYLE_BORDERLESS); // the adapter's answer is taken over
    EXPECT_EQ(d->adapterbatching, 1u);
    EXPECT_EQ(d->borderwidth, 4);
    EXPECT_EQ(d->borderheight, 22);
    ASSERT_EQ(Call("SetTitle", [](vmstateinfo *S) { vm_PushString(S, "Renamed"); }), 0);
    ASSERT_EQ(WithId("CloseDisplay", 1), 0);
    EXPECT_EQ(d->adapterwindow, nullptr);
    const std::vector<std::string> expected = {
        "DetermineBorderSizes 0",
        "OpenDisplay Adapted 10 12 64 32 0 64x32",
        "BltBitMap 1 0,0 0,0 64x32 scaled 0x0 flags 0 first 336699 attrs 2 64x32",
        "SetDisplayTitle 1 Renamed",
        "CloseDisplay 1",
    };
    EXPECT_EQ(Trace(), expected);
}

TEST_F(DisplayAdapterTest, HidingShowingMovingAndActivatingGoThroughTheAdapter) {
    Install(0);
    ASSERT_EQ(Create(1, {{"width", 64}, {"height", 32}}), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    ClearTrace();
    ASSERT_EQ(Call("HideDisplay"), 0);
    ASSERT_EQ(Call("ShowDisplay"), 0);
    ASSERT_EQ(Call("MoveDisplay",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 30);
                       vm_PushNumber(S, 40);
                   }),
              0);
    ASSERT_EQ(WithId("ActivateDisplay", 1), 0);
    const std::vector<std::string> expected = {
        "ShowHideDisplay 1 0",
        "ShowHideDisplay 1 1",
        "SizeMoveDisplay 1 30 40 0 0",
        "ActivateDisplay 1 1",
    };
    EXPECT_EQ(Trace(), expected);
}

struct scalecase {
    const char *name;
    uint32_t caps;
    const char *blit;
};

class DisplayAdapterScaling : public DisplayAdapterTest, public ::testing::WithParamInterface<scalecase> {};

// A 64x32 picture shown at 128x64: an adapter that scales gets the picture and the size, any other
// the picture scaled already.
TEST_P(DisplayAdapterScaling, TheBlitArrivesAsTheAdapterAsks) {
    Install(GetParam().caps);
    ASSERT_EQ(Create(1, {{"width", 64},
                         {"height", 32},
                         {"color", 0x102030},
                         {"scalemode", 1},
                         {"scalewidth", 128},
                         {"scaleheight", 64}}),
              0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    EXPECT_EQ(LastBlit(), GetParam().blit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayAdapterScaling,
    ::testing::Values(
        scalecase{"PreScaled", 0,
                  "BltBitMap 1 0,0 0,0 128x64 scaled 0x0 flags 0x20 first 102030 attrs 2 64x32"},
        scalecase{"AdapterScales", ADAPTERCAP_SCALES,
                  "BltBitMap 1 0,0 0,0 64x32 scaled 128x64 flags 0 first 102030 attrs 2 64x32"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DisplayAdapterTest, SettingTheAdapterAfterStartUpFails) {
    ASSERT_EQ(RequirePluginProtected(L, "kspadapter", 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{"SetDisplayAdapter 1518"});
    EXPECT_EQ(HasDisplayAdapter(), 0);
    plugindescinfo plain{};
    EXPECT_EQ(SetDisplayAdapter(&plain, 0, nullptr), ERR_WRONGUSAGE); // not a display adapter
}

TEST_F(DisplayAdapterTest, HandlesThatNoDisplayHasAreRefused) {
    Install(0);
    int dummy = 0;
    plugintaginfo tags[] = {{1, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(GetDisplayAttrsForPlugin(&dummy, tags), -1);
    EXPECT_EQ(RefreshDisplayByHandle(&dummy), ERR_FINDDISPLAY);
    EXPECT_EQ(GetErrorNumber(), 0);
}

} // namespace
