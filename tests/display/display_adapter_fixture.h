// A display-library fixture with the recording display adapter (tests/plugins/kspadapter.c) loaded:
// its trace, and display 1 opened through it.
#pragma once

#include "core/attrs.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "display/displaybridge.h"
#include "display_fixture.h"
#include "platform/tempdir.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

// Drives the display library through a loadable adapter and watches it by way of a text log. SetUp
// only loads the plugin and keeps its descriptor; a test must call Install or OpenDisplay1 before
// the library uses it. The log is a file in a temporary directory, reread in full by each trace
// helper, so ClearTrace between steps separates their calls.
inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class DisplayAdapterTest : public DisplayLibTest {
protected:
    void SetUp() override {
        DisplayLibTest::SetUp();
        // Set before the plugin is loaded, so the variable is there whenever the plugin first
        // looks for it.
        setenv("KSPTEST_LOG", (dir_ / "trace.log").c_str(), 1);
        SetPluginApiTable(GetPluginApi());
        SetRuntimeAttr(L, RTATTR_QUIET, 1);
        pluginnodeinfo *node = nullptr;
        ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspadapter.ksp").c_str(), 0, &node), 0);
        adapter_ = node->handle->descriptor;
    }
    // Repeats the base class's two steps instead of calling it, because the plugins must go after
    // the display library that calls into them but before Close ends the virtual machine that L
    // belongs to.
    void TearDown() override {
        FreeDisplayLibraryAtShutdown(L); // the adapter closes the windows it still has
        FreePluginLibraries(L);
        FreeLoaderChains();
        SetRuntimeAttr(L, RTATTR_QUIET, 0);
        Close();
        unsetenv("KSPTEST_LOG");
        for (const char *name : {"KSPADAPTER_REFUSE", "KSPADAPTER_FORMAT", "KSPADAPTER_READFORMAT"})
            unsetenv(name);
    }
    void Install(uint32_t caps) { ASSERT_EQ(InstallDisplayAdapter(adapter_, caps, nullptr), 0); }
    std::vector<std::string> Trace() const { return Lines(TempDir::Read(dir_ / "trace.log")); }
    void ClearTrace() const { TempDir::Write(dir_ / "trace.log", ""); }
    // The last line with that prefix, or an empty string when there was none.
    std::string LastBlit() const {
        std::string last;
        for (const std::string &line : Trace())
            if (line.rfind("BltBitMap", 0) == 0) last = line;
        return last;
    }

    // The trace from the first line that starts with the operation's name on.
    std::vector<std::string> TraceFrom(const std::string &operation) const {
        std::vector<std::string> lines = Trace();
        auto it = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string &l) { return l.rfind(operation, 0) == 0; });
        // Without a match the iterator is already the end, which gives an empty list.
        return {it, lines.end()};
    }
    // Display 1, 64x32, open through the adapter, and the trace emptied.
    displayarrayinfo *OpenDisplay1(uint32_t caps) {
        Install(caps);
        EXPECT_EQ(Create(1, {{"width", 64}, {"height", 32}}), 0);
        EXPECT_EQ(WithId("OpenDisplay", 1), 0);
        ClearTrace();
        return Display(1);
    }

    TempDir dir_;
    plugindescinfo *adapter_ = nullptr;
};
