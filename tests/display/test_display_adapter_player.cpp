// The player with a display adapter: kestrelle, run with "-requireplugins kspadapter" from a folder
// whose Plugins folder holds the recording adapter (tests/plugins/kspadapter.c), opens, draws,
// sleeps, runs the main chunk and closes through the adapter, no window of its own opens,
// WaitEvent waits and pumps through it, a timer wakes the adapter's own wait, GrabDesktop reads the
// screen through it, GetAttribute names the adapter, and a reopened window gets the script's
// pointer.
#include "adapter_player.h"
#include "assemble_applet.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(DisplayAdapterPlayer, TheDisplaysOfAnAppletGoThroughTheRequiredAdapter) {
    TempDir dir;
    InstallPlayerWithAdapter(dir);
    // Display 1 of the start gets a title; the script waits a tick, retitles it and ends.
    const std::string applet = AssembleApplet(dir, "adapted.ksa", R"(.function main
  GETGLOBAL r0 "wait"
  LOADCONST r1 1
  CALL r0 2 1
  GETGLOBAL r0 "settitle"
  LOADCONST r1 "Renamed"
  CALL r0 2 1
  RETURN r0 1
.end
)");
    // Sleeping (0x100) is offered; nothing else beyond the window operations.
    std::string trace;
    const RunResult run = RunWithAdapter(dir, applet, "KSPADAPTER_CAPS=0x100", &trace);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<std::string> lines = Lines(trace);
    auto position = [&](const std::string &start) {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].rfind(start, 0) == 0) return int(i);
        return -1;
    };
    for (const char *call :
         {"SetDisplayAdapter 0", "OpenDisplay Kestrelle", "BltBitMap 1 0,0 0,0 640x480", "AdapterMainLoop 1",
          "Sleep 20", "SetDisplayTitle 1 Renamed", "AdapterMainLoop done 0", "CloseDisplay 1"})
        EXPECT_GE(position(call), 0) << "missing: " << call << "\n" << trace;
    // In this order: installed, the window opened and drawn, the main chunk inside the adapter's
    // loop, the window closed at the end.
    EXPECT_LT(position("SetDisplayAdapter"), position("OpenDisplay"));
    EXPECT_LT(position("BltBitMap"), position("AdapterMainLoop 1"));
    EXPECT_LT(position("AdapterMainLoop 1"), position("Sleep"));
    EXPECT_LT(position("SetDisplayTitle"), position("AdapterMainLoop done"));
    EXPECT_LT(position("AdapterMainLoop done"), position("CloseDisplay"));
}

TEST(DisplayAdapterPlayer, GetAttributeNamesTheDisplayAdapter) {
    TempDir dir;
    const std::string player = InstallPlayerWithAdapter(dir);
    // ConsolePrint(GetAttribute(#DISPLAY, 1, #ATTRADAPTER)).
    const std::string applet = AssembleApplet(dir, "adapter.ksa", R"(.function main
  GETGLOBAL r0 "consoleprint"
  GETGLOBAL r1 "getattribute"
  LOADCONST r2 21
  LOADCONST r3 1
  LOADCONST r4 87
  CALL r1 4 2
  CALL r0 2 1
  RETURN r0 1
.end
)");
    const struct {
        const char *options, *printed;
    } rows[] = {
        {" -requireplugins kspadapter ", "kspadapter\n"},
        {" ", "inbuilt\n"},
    };
    for (const auto &row : rows) {
        const RunResult run = RunCommand("KSPTEST_LOG=" + (dir / "trace.log") + " SDL_VIDEODRIVER=dummy " +
                                         player + " -quiet" + row.options + applet);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(row.printed), std::string::npos) << row.options << run.out;
    }
}

TEST(DisplayAdapterPlayer, WaitEventWaitsAndPumpsThroughTheAdapter) {
    TempDir dir;
    InstallPlayerWithAdapter(dir);
    const std::string applet = AssembleApplet(dir, "waiting.ksa", R"(.function main
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  RETURN r0 1
.end
)");
    // The script's poll pumps through the adapter; the adapter's wait fails, which ends WaitEvent and
    // the applet with its error.
    std::string lines;
    const RunResult run = RunWithAdapter(dir, applet, "KSPADAPTER_REFUSE=WaitEvents", &lines);
    EXPECT_NE(run.status, 0) << run.out;
    const size_t pump = lines.find("HandleEvents 1\n"), wait = lines.find("WaitEvents 0 scratch 0\n");
    ASSERT_NE(pump, std::string::npos) << lines;
    ASSERT_NE(wait, std::string::npos) << lines;
    EXPECT_LT(pump, wait);
}

TEST(DisplayAdapterPlayer, ATimerWakesAnAdapterWhoseWaitBlocks) {
    TempDir dir;
    InstallPlayerWithAdapter(dir);
    // A timeout fires while the script waits in WaitEvent; its handler's run ends the wait.
    const std::string applet = AssembleApplet(dir, "timer.ksa", R"(.function main
  GETGLOBAL r0 "settimeout"
  LOADCONST r1 1
  CLOSURE r2 handler
  LOADCONST r3 30
  CALL r0 4 1
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  RETURN r0 1
  .function handler
    RETURN r0 1
  .end
.end
)");
    // The adapter's wait returns only when the runtime asks it for a turn of its loop; without that
    // it gives up after five seconds with an error, which would end the applet with it.
    std::string lines;
    const RunResult run = RunWithAdapter(dir, applet, "KSPADAPTER_BLOCKINGWAIT=1", &lines);
    EXPECT_EQ(run.status, 0) << run.out << lines;
    const size_t asked = lines.find("ForceEventLoopIteration 0\n"), woken = lines.find("WaitEvents woken\n");
    ASSERT_NE(asked, std::string::npos) << lines;
    ASSERT_NE(woken, std::string::npos) << lines;
    EXPECT_LT(asked, woken);
    EXPECT_EQ(lines.find("WaitEvents timed out"), std::string::npos) << lines;
}

TEST(DisplayAdapterPlayer, GrabDesktopReadsTheScreenThroughTheAdapter) {
    TempDir dir;
    InstallPlayerWithAdapter(dir);
    // A 3x2 grab at 10, 20 of the current display's monitor, drawn at the display's top left.
    const std::string applet = AssembleApplet(dir, "grab.ksa", R"(.function main
  GETGLOBAL r0 "grabdesktop"
  LOADCONST r1 1
  NEWTABLE r2 0 0
  SETINDEX r2 "x" 10
  SETINDEX r2 "y" 20
  SETINDEX r2 "width" 3
  SETINDEX r2 "height" 2
  CALL r0 3 1
  GETGLOBAL r0 "displaybrush"
  LOADCONST r1 1
  LOADCONST r2 0
  LOADCONST r3 0
  CALL r0 4 1
  GETGLOBAL r0 "refreshdisplay"
  CALL r0 1 1
  RETURN r0 1
.end
)");
    // The adapter reports its monitors (0x400) and grabs the screen (0x800).
    std::string lines;
    const RunResult run = RunWithAdapter(dir, applet, "KSPADAPTER_CAPS=0xC00", &lines);
    ASSERT_EQ(run.status, 0) << run.out << lines;
    const size_t grab = lines.find("GrabScreenPixels 1 10,20 3x2\n"),
                 freed = lines.find("FreeGrabScreenPixels 1\n");
    ASSERT_NE(grab, std::string::npos) << lines;
    ASSERT_NE(freed, std::string::npos) << lines;
    EXPECT_LT(grab, freed);
    // The adapter's pixel for screen position 10, 20 reaches the window at 0, 0.
    EXPECT_NE(lines.find("first 00a014", freed), std::string::npos) << lines;
}

TEST(DisplayAdapterPlayer, AReopenedWindowKeepsTheHiddenPointer) {
    TempDir dir;
    InstallPlayerWithAdapter(dir);
    const std::string applet = AssembleApplet(dir, "pointer.ksa", R"(.function main
  GETGLOBAL r0 "hidepointer"
  CALL r0 1 1
  GETGLOBAL r0 "closedisplay"
  LOADCONST r1 1
  CALL r0 2 1
  GETGLOBAL r0 "opendisplay"
  LOADCONST r1 1
  CALL r0 2 1
  RETURN r0 1
.end
)");
    std::string lines;
    const RunResult run = RunWithAdapter(dir, applet, "", &lines);
    EXPECT_EQ(run.status, 0) << run.out;
    // The first window hides the pointer on the script's command, the second as it opens.
    const size_t reopened = lines.find("OpenDisplay", lines.find("CloseDisplay 1"));
    ASSERT_NE(reopened, std::string::npos) << lines;
    EXPECT_NE(lines.find("ShowHidePointer 1 0\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("ShowHidePointer 2 0\n", reopened), std::string::npos) << lines;
}

} // namespace
