// Ctrl-C while a requester is open: the player, run on a private X server with a dialog program
// first on PATH that never answers (it records its process id and sleeps), ends promptly on SIGINT,
// without printing what follows the requester, and leaves no dialog process behind.
#include "assemble_applet.h"
#include "platform/tempdir.h"
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

namespace {

// Replaces itself by a sleep that only a signal ends, after writing its process id.
constexpr const char *kSilentDialog = "#!/bin/sh\n"
                                      "echo $$ > \"$KS_DIALOG_PID.tmp\"\n"
                                      "mv \"$KS_DIALOG_PID.tmp\" \"$KS_DIALOG_PID\"\n"
                                      "exec sleep 600\n";

// True when no process of that id is left (an ended child reaped by the player counts as gone).
bool Gone(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return true;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
    return true;
}

using RequesterInterrupt = XvfbPlayerTest;

TEST_F(RequesterInterrupt, CtrlCEndsTheRunAndTheDialog) {
    if (!xserver.Running()) return;
    TempDir dir;
    const std::string fake = dir / "zenity", pidfile = dir / "dialog.pid";
    std::ofstream(fake) << kSilentDialog;
    chmod(fake.c_str(), 0755);
    const std::string applet = WriteProgramApplet(dir, "ask.ksa",
                                                  ".function main\n"
                                                  "  GETGLOBAL r0 \"consoleprint\"\n"
                                                  "  LOADCONST r1 \"asking\"\n"
                                                  "  CALL r0 2 1\n"
                                                  "  GETGLOBAL r0 \"stringrequest\"\n"
                                                  "  LOADCONST r1 \"Name\"\n"
                                                  "  LOADCONST r2 \"Your name?\"\n"
                                                  "  CALL r0 3 1\n"
                                                  "  GETGLOBAL r0 \"consoleprint\"\n"
                                                  "  LOADCONST r1 \"answered\"\n"
                                                  "  CALL r0 2 1\n"
                                                  "  RETURN r0 1\n.end\n");
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "KS_DIALOG_PID=" + pidfile,
                                    "PATH=" + dir.path() + ":" + (getenv("PATH") ? getenv("PATH") : "")};
    for (const auto &[name, value] : xserver.SdlVariables()) env.push_back(name + "=" + value);
    ASSERT_TRUE(player.Start({testfiles::Player(), applet, "-quiet", "-forceflush"}, env));
    ASSERT_TRUE(player.ReadUntil("asking", xvfb::kPatience)) << player.text;
    pid_t dialog = 0;
    ASSERT_TRUE(xvfb::WaitUntil([&] {
        std::ifstream in(pidfile);
        return bool(in >> dialog);
    })) << "the dialog program was not started";
    ASSERT_FALSE(Gone(dialog));
    // Ctrl-C: the run ends well within the patience, with the dialog gone and the rest not run.
    const double start = MonotonicSeconds();
    player.Stop(SIGINT, xvfb::kPatience);
    EXPECT_LT(MonotonicSeconds() - start, 10.0) << "the player did not end promptly";
    EXPECT_EQ(player.text.find("answered"), std::string::npos) << player.text;
    EXPECT_TRUE(xvfb::WaitUntil([&] { return Gone(dialog); }, 5)) << "the dialog process was left behind";
    if (!Gone(dialog)) kill(dialog, SIGKILL);
}

} // namespace
