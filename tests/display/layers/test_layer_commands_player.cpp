// The layer commands in the real player with assembled applets: a scene built from a brush is
// printed by DumpLayers in its format, and refusals reach the script with the system's messages.
#include "assemble_applet.h"
#include "display/layers/layer.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// The main function's start: layers on and brush 1 of 8x8 red.
constexpr const char *kLayersAndBrush = R"(.function main
  GETGLOBAL r0 "enablelayers"
  CALL r0 1 1
  GETGLOBAL r0 "createbrush"
  LOADCONST r1 1
  LOADCONST r2 8
  LOADCONST r3 8
  LOADCONST r4 16711680
  CALL r0 5 1
)";

// Brush 1 as a layer at (3, 4) named "A", then the body.
std::string Scene(const std::string &body) {
    return std::string(kLayersAndBrush) + R"(  GETGLOBAL r0 "insertlayer"
  LOADCONST r1 0
  LOADCONST r2 3
  LOADCONST r3 1
  LOADCONST r4 3
  LOADCONST r5 4
  CALL r0 6 1
  GETGLOBAL r0 "setlayername"
  LOADCONST r1 1
  LOADCONST r2 "A"
  CALL r0 3 1
)" + body + R"(  GETGLOBAL r0 "consoleprint"
  LOADCONST r1 "done"
  CALL r0 2 1
  RETURN r0 1
.end
)";
}

// name(a, b, ...) with number arguments.
std::string Command(const char *name, std::initializer_list<double> args) {
    std::string text = std::string("  GETGLOBAL r0 \"") + name + "\"\n";
    int r = 1;
    for (double a : args) text += "  LOADCONST r" + std::to_string(r++) + " " + std::to_string(a) + "\n";
    return text + "  CALL r0 " + std::to_string(r) + " 1\n";
}

TEST(LayerCommandsPlayer, DumpLayersPrintsTheListInItsFormat) {
    TempDir dir;
    const std::string applet = AssembleApplet(dir, "dump.ksa", Scene(Command("dumplayers", {})));
    const RunResult r = RunCommand(std::string(KS_PLAYER_PATH) + " " + applet + " -quiet -printerror");
    ASSERT_EQ(r.status, 0) << r.out;
    // Pointers print as glibc's %p does: 0x... or (nil).
    const std::string masked = std::regex_replace(r.out, std::regex(R"(0x[0-9a-f]+|\(nil\))"), "P");
    const std::string expected =
        "LAYER SYSTEM INFO - BGPIC: 1 (P)\nsizeof(ksLayer): " + std::to_string(sizeof(ksLayer)) +
        "\nLayers: 1\n(1) BRUSH #1 (P / \"A\") - X: 3 (3) - Y: 4 (4) - Width: 8 (8) - "
        "Height: 8 (8) - Visible: 1\ndone\n";
    EXPECT_EQ(masked, expected);
}

TEST(LayerCommandsPlayer, RefusalsReachTheScript) {
    TempDir dir;
    const struct {
        const char *what;
        std::string body;
        const char *out;
    } cases[] = {
        {"InsertLayer of a layer", Command("insertlayer", {0, 22, 1, 0, 0}),
         "Wrong usage/parameters for this command!"},
        {"InsertLayer below 0", Command("insertlayer", {-1, 3, 1, 0, 0}),
         "Invalid insert position specified!"},
        {"Collision of kind 99", Command("collision", {99, 1, 2}),
         "Wrong usage/parameters for this command!"},
        {"RemoveLayer out of range", Command("removelayer", {2}), "Specified layer is out of range!"},
        {"NextFrame-less DoMove", Command("domove", {7}), "Could not find move queue 7!"},
        {"SetLayerShadow radius", Command("setlayershadow", {1, 1, 0, 0.5}),
         "Wrong usage/parameters for this command!"},
        {"SetLayerName used", Command("copylayer", {1, 0}) + R"(  GETGLOBAL r0 "setlayername"
  LOADCONST r1 2
  LOADCONST r2 "a"
  CALL r0 3 1
)",
         "Layer name was already assigned!"},
        {"PlayLayer of a brush", Command("playlayer", {1}),
         "Specified layer type does not support this functionality!"},
        {"Layers off", Command("disablelayers", {}) + Command("hidelayer", {1}),
         "This function requires enabled layers!"},
    };
    for (const auto &c : cases) {
        const std::string applet = AssembleApplet(dir, "refuse.ksa", Scene(c.body));
        const RunResult r = RunCommand(std::string(KS_PLAYER_PATH) + " " + applet + " -quiet -printerror");
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(r.out.find("done"), std::string::npos) << c.what;
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
    }
}

// A display that was never opened (hidden) still takes layers: DisplayBrush with layers on makes one,
// and its redraw, which has no window to reach, neither crashes nor loses the layer.
TEST(LayerCommandsPlayer, ObjectsDrawnOnAHiddenDisplayBecomeLayers) {
    TempDir dir;
    const std::string body = Command("displaybrush", {1, 3, 4}) + Command("hidelayer", {1}) +
                             Command("dumplayers", {}) + "  RETURN r0 1\n.end\n";
    const std::string applet = AssembleApplet(
        dir, "hidden.ksa", std::string(".display 64 48\n.displayhidden\n") + kLayersAndBrush + body);
    const RunResult r = RunCommand(std::string(KS_PLAYER_PATH) + " " + applet + " -quiet -printerror");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("(1) BRUSH #1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Visible: 0"), std::string::npos) << r.out;
}

} // namespace

namespace {

// ReadPixel on a display with layers reads what the window shows, also right after a refresh of the
// whole display (composed a band of rows at a time), and after the layer moved away again.
TEST(LayerCommandsPlayer, ReadPixelFindsTheLayersOfALargeRefresh) {
    TempDir dir;
    // The command's one result printed.
    const auto print = [](const char *command, std::initializer_list<double> args) {
        std::string call = Command(command, args);
        call.replace(call.rfind(" 1\n"), 3, " 2\n");
        return call + "  MOVE r1 r0\n  GETGLOBAL r0 \"consoleprint\"\n  CALL r0 2 1\n";
    };
    const std::string body = R"(  GETGLOBAL r0 "enablelayers"
  CALL r0 1 1
)" + Command("createbrush", {2, 640, 480, 0x00FF00}) +
                             Command("insertlayer", {0, 3, 2, 0, 0}) + print("readpixel", {100, 300}) +
                             Command("movelayer", {1, 700, 0}) + print("readpixel", {100, 300}) +
                             "  RETURN r0 1\n.end\n";
    const std::string applet = AssembleApplet(dir, "read.ksa", ".display 640 480\n.function main\n" + body);
    const RunResult r = RunCommand(std::string(KS_PLAYER_PATH) + " " + applet + " -quiet -printerror");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "65280\n0\n");
}

} // namespace
