// A display satellite from a C plugin in the player: kestrelle, run with "-requireplugins
// kspsatellite" next to a Plugins folder with tests/plugins/kspsatellite.c, attaches the plugin's
// satellite to display 1 from the script; the satellite hears of the drawing and of the resize
// with the new size, its click reaches the display as input, and it hears nothing once it detached
// itself.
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

TEST(DisplaySatellitePlayer, APluginSatelliteHearsItsDisplayUntilItDetaches) {
    TempDir dir;
    const std::string player = dir / "kestrelle";
    if (link(KS_PLAYER_PATH, player.c_str()) != 0) fs::copy_file(KS_PLAYER_PATH, player);
    fs::create_directory(dir / "Plugins");
    fs::copy_file(std::string(KS_TEST_PLUGIN_DIR) + "/kspsatellite.ksp", dir / "Plugins/kspsatellite.ksp");
    chmod((dir / "Plugins").c_str(), 0700);
    chmod((dir / "Plugins/kspsatellite.ksp").c_str(), 0700);
    // Attach, draw a 10x10 brush at 5, 6, resize the display, detach, refresh once more.
    const std::string applet = AssembleApplet(dir, "satellite.ksa", R"(.function main
  GETGLOBAL r0 "kspsatattach"
  LOADCONST r1 1
  CALL r0 2 1
  GETGLOBAL r0 "createbrush"
  LOADCONST r1 1
  LOADCONST r2 10
  LOADCONST r3 10
  LOADCONST r4 3368601
  CALL r0 5 1
  GETGLOBAL r0 "displaybrush"
  LOADCONST r1 1
  LOADCONST r2 5
  LOADCONST r3 6
  CALL r0 4 1
  GETGLOBAL r0 "kspsatpress"
  LOADCONST r1 12
  LOADCONST r2 34
  LOADCONST r3 1
  CALL r0 4 1
  GETGLOBAL r0 "consoleprint"
  GETGLOBAL r1 "isleftmouse"
  CALL r1 1 2
  CALL r0 2 1
  GETGLOBAL r0 "kspsatpress"
  LOADCONST r1 12
  LOADCONST r2 34
  LOADCONST r3 0
  CALL r0 4 1
  GETGLOBAL r0 "consoleprint"
  GETGLOBAL r1 "isleftmouse"
  CALL r1 1 2
  CALL r0 2 1
  GETGLOBAL r0 "changedisplaysize"
  LOADCONST r1 320
  LOADCONST r2 200
  CALL r0 3 1
  GETGLOBAL r0 "kspsatdetach"
  CALL r0 1 1
  GETGLOBAL r0 "refreshdisplay"
  CALL r0 1 1
  RETURN r0 1
.end
)");
    const std::string log = dir / "satellite.log";
    const RunResult run = RunCommand("KSPTEST_LOG=" + log + " SDL_VIDEODRIVER=dummy " + player +
                                     " -quiet -requireplugins kspsatellite " + applet);
    ASSERT_EQ(run.status, 0) << run.out;
    // The satellite's press and release reached the display's input.
    EXPECT_NE(run.out.find("1\n0\n"), std::string::npos) << run.out;
    std::vector<std::string> lines;
    std::istringstream in(TempDir::Read(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    auto find = [&](const std::string &start) {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].rfind(start, 0) == 0) return int(i);
        return -1;
    };
    const int attach = find("attach 1 yes"), cls = find("blit 10x10 at 5,6 first 336699"),
              resize = find("resize 320 200"), detach = find("detach");
    EXPECT_EQ(attach, 0) << TempDir::Read(log);
    EXPECT_GT(cls, attach) << TempDir::Read(log);
    EXPECT_GT(resize, cls) << TempDir::Read(log);
    EXPECT_GT(detach, resize) << TempDir::Read(log);
    EXPECT_EQ(size_t(detach), lines.size() - 1) << "messages after the detach:\n" << TempDir::Read(log);
}

} // namespace
