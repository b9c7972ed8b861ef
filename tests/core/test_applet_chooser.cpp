// The player started without an applet lets the user pick one: on a private X server, a dialog
// program first on PATH records the arguments it gets (title and the filter list, each one
// argument) and answers with an applet, or cancels; without a screen no dialog is started and the
// run ends as if none was named.
#include "assemble_applet.h"
#include "platform/tempdir.h"
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Appends each argument as a line to $KS_DIALOG_ARGS; prints $KS_DIALOG_ANSWER, or cancels (1)
// when there is none.
constexpr const char *kRecordingDialog =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$KS_DIALOG_ARGS\"; done\n"
    "[ -n \"$KS_DIALOG_ANSWER\" ] || exit 1\n"
    "printf '%s\\n' \"$KS_DIALOG_ANSWER\"\n";

std::vector<std::string> LinesOf(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class AppletChooser : public XvfbPlayerTest {
protected:
    void SetUp() override {
        XvfbPlayerTest::SetUp();
        std::ofstream(dir_ / "zenity") << kRecordingDialog;
        chmod((dir_ / "zenity").c_str(), 0755);
    }
    // Starts the player without an applet under the settings (NAME=value), the dialog program first
    // on PATH; the status it ends with.
    int RunWithoutApplet(std::vector<std::string> env, bool screen) {
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back("KS_DIALOG_ARGS=" + (dir_ / "args.txt"));
        env.push_back("PATH=" + dir_.path() + ":" + (getenv("PATH") ? getenv("PATH") : ""));
        if (screen)
            for (const auto &[name, value] : xserver.SdlVariables()) env.push_back(name + "=" + value);
        else
            env.push_back("SDL_VIDEODRIVER=dummy");
        player.text.clear();
        if (!player.Start({testfiles::Player(), "-quiet", "-printerror"}, env)) return -2;
        return player.Finish(60);
    }
    TempDir dir_;
};

TEST_F(AppletChooser, TheChosenAppletRunsAndCancellingEndsTheRun) {
    if (!xserver.Running()) return;
    const std::string applet = WriteProgramApplet(dir_, "picked.ksa",
                                                  ".function main\n"
                                                  "  GETGLOBAL r0 \"consoleprint\"\n"
                                                  "  LOADCONST r1 \"picked applet runs\"\n"
                                                  "  CALL r0 2 1\n"
                                                  "  RETURN r0 1\n.end\n");
    // (Under the sanitizers the X libraries' own leaks may end the run with another status; -1 is a
    // player that did not end.)
    EXPECT_NE(RunWithoutApplet({"KS_DIALOG_ANSWER=" + applet}, true), -1) << player.text;
    EXPECT_NE(player.text.find("picked applet runs"), std::string::npos) << player.text;
    const std::vector<std::string> args = LinesOf(dir_ / "args.txt");
    for (const char *expected : {"--file-selection", "--title=Select Kestrelle applet to run",
                                 "--file-filter=Kestrelle applets | *.ksa", "--file-filter=All files | *"})
        EXPECT_NE(std::find(args.begin(), args.end(), expected), args.end()) << expected;

    // Cancelled: the run ends without an error report and without running anything.
    EXPECT_NE(RunWithoutApplet({}, true), -1);
    EXPECT_EQ(player.text.find("picked applet runs"), std::string::npos) << player.text;
    EXPECT_EQ(player.text.find("No applet filename specified!"), std::string::npos) << player.text;
}

TEST_F(AppletChooser, WithoutAScreenNoDialogIsStarted) {
    RunWithoutApplet({"KS_DIALOG_ANSWER=/nonexistent.ksa"}, false);
    EXPECT_NE(player.text.find("No applet filename specified!"), std::string::npos) << player.text;
    EXPECT_TRUE(LinesOf(dir_ / "args.txt").empty()) << "the dialog program was started";
}

} // namespace
