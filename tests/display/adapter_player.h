// The player beside the recording display adapter (tests/plugins/kspadapter.c): a folder holding
// `kestrelle` and a Plugins folder with the adapter, and a run of an applet with the adapter
// required.
#pragma once

#include "platform/tempdir.h"
#include "run_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// The player next to a Plugins folder with the adapter in it; the plugin loader takes only files
// and folders that no one else may write.
inline std::string InstallPlayerWithAdapter(const TempDir &dir) {
    const std::string player = dir / "kestrelle";
    if (link(KS_PLAYER_PATH, player.c_str()) != 0) std::filesystem::copy_file(KS_PLAYER_PATH, player);
    std::filesystem::create_directory(dir / "Plugins");
    std::filesystem::copy_file(std::string(KS_TEST_PLUGIN_DIR) + "/kspadapter.ksp",
                               dir / "Plugins/kspadapter.ksp");
    chmod((dir / "Plugins").c_str(), 0700);
    chmod((dir / "Plugins/kspadapter.ksp").c_str(), 0700);
    return player;
}

// Runs the applet with the player next to the adapter (InstallPlayerWithAdapter) and the adapter
// required, under the extra environment settings; the adapter's trace of calls goes to *trace.
inline RunResult RunWithAdapter(const TempDir &dir, const std::string &applet, const std::string &settings,
                                std::string *trace) {
    const std::string log = dir / "trace.log";
    const RunResult run = RunCommand("KSPTEST_LOG=" + log + " " + settings + " SDL_VIDEODRIVER=dummy " +
                                     (dir / "kestrelle") + " -quiet -requireplugins kspadapter " + applet);
    *trace = TempDir::Read(log);
    return run;
}
