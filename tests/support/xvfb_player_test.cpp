// The player under the private X server (see xvfb_player_test.h).
#include "support/xvfb_player_test.h"

#include "support/test_files.h"

bool XvfbPlayerTest::StartPlayer(const std::string &applet, const std::vector<std::string> &extra) {
    std::vector<std::string> argv = {testfiles::Player(), applet, "-quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
    for (const auto &[name, value] : xserver.SdlVariables()) env.push_back(name + "=" + value);
    return player.Start(argv, env);
}
