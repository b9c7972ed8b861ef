// A network adapter plugin in the real player: the test adapter in the Plugins folder beside a
// copy of the executable serves an applet's DownloadFile of its own scheme and a connection that
// the applet opens through it.
#include "assemble_applet.h"

#include "net_fixture.h"
#include "support/child_run.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace {

// Builds a small install in a temporary folder, runs an assembled applet in it as a child process,
// and plays both servers from one thread of the test. The applet first downloads a report to a
// file and then exchanges one line over a connection. What it received comes back through the exit
// status, the written file and the adapter's trace log.
void CopyExecutable(const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream(to, std::ios::binary) << in.rdbuf();
    chmod(to.c_str(), 0755);
}

TEST(NetAdapterPlayer, AnAppletDownloadsAndTalksThroughTheAdapterPlugin) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "bin/Plugins").c_str(), 0755), 0);
    const std::string player = dir / "bin/kestrelle";
    CopyExecutable(KS_PLAYER_PATH, player);
    CopyExecutable(std::string(KS_TEST_PLUGIN_DIR) + "/kspnet.ksp", dir / "bin/Plugins/kspnet.ksp");
    // CopyExecutable leaves mode 0755; the plugin is put back to 0644, so it must load without an
    // execute bit.
    chmod((dir / "bin/Plugins/kspnet.ksp").c_str(), 0644);

    // Both sockets listen from here on, so the applet's second connect can wait in the queue while
    // the peer thread still serves the first.
    TcpListener files, talk;
    // FILES, OUT and TALK are markers replaced below. The exit status is the length of the
    // received line plus 40.
    std::string program = R"(
.function main
  GETGLOBAL r0 "downloadfile"
  LOADCONST r1 "kspnet://127.0.0.1:FILES/report"
  NEWTABLE r2 0 0
  SETINDEX r2 "adapter" "kspnet"
  SETINDEX r2 "file" "OUT"
  CALL r0 3 3
  GETGLOBAL r0 "openconnection"
  LOADCONST r1 1
  LOADCONST r2 "127.0.0.1"
  LOADCONST r3 TALK
  NEWTABLE r4 0 0
  SETINDEX r4 "adapter" "kspnet"
  CALL r0 5 1
  GETGLOBAL r0 "senddata"
  LOADCONST r1 1
  LOADCONST r2 "hello\n"
  CALL r0 3 1
  GETGLOBAL r0 "receivedata"
  LOADCONST r1 1
  LOADCONST r2 2
  CALL r0 3 2
  GETGLOBAL r1 "strlen"
  MOVE r2 r0
  CALL r1 2 2
  GETGLOBAL r0 "end"
  ADD r1 r1 40
  CALL r0 2 1
  RETURN r0 1
.end
)";
    const std::string out = dir / "report.bin";
    // Each replace changes the first match only, so a marker may occur once. OUT goes last, so its
    // path is never searched for another marker.
    for (auto [key, value] : {std::pair<std::string, std::string>{"FILES", std::to_string(files.port)},
                              {"TALK", std::to_string(talk.port)},
                              {"OUT", out}})
        program.replace(program.find(key), key.size(), value);
    const std::string applet = WriteProgramApplet(dir, "adapter.ksa", program);

    std::string report(100000, 0);
    for (size_t i = 0; i < report.size(); i++) report[i] = char(i % 253);
    std::string request, said;
    // Started before RunChild, which blocks until the player ends. The two accepts follow the
    // order of the applet's calls.
    std::thread peer([&] {
        int s = files.Accept(30000);
        if (s < 0) return;
        const auto line = [](const std::string &text) { return text.find('\n') != std::string::npos; };
        ReadUntil(s, &request, line, 30000);
        SendAll(s, report);
        close(s);
        s = talk.Accept(30000);
        if (s < 0) return;
        ReadUntil(s, &said, line, 30000);
        SendAll(s, "seven!!\r\n");
        bool closed = false;
        // Holds the socket open until the player closes its side.
        ReadUntilClosed(s, &closed, 30000);
        close(s);
    });
    ChildOptions options;
    options.timeout = 60;
    options.env = {"KSPTEST_LOG=" + (dir / "trace.log")};
    ChildRun run = RunChild({player, applet, "-PRINTERROR", "-QUIET"}, options);
    // The thread writes request and said by reference, so it is joined before they are read.
    peer.join();
    // "seven!!" without its CR LF has 7 characters, and 7 + 40 = 47.
    EXPECT_EQ(run.status, 47) << run.out; // the line of seven characters came back
    EXPECT_EQ(request, "/report\n");
    EXPECT_EQ(said, "hello\n");
    EXPECT_EQ(TempDir::Read(out) == report, true);
    const std::string trace = TempDir::Read(dir / "trace.log");
    EXPECT_NE(trace.find("open 127.0.0.1 " + std::to_string(files.port) +
                         " tags 1=0 2=10000 4=p 15=0 3=s 5=0 9=1 10=0 19=0 20=0\n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("open 127.0.0.1 " + std::to_string(talk.port) + " tags 1=0 2=10000 4=p 15=0\n"),
              std::string::npos)
        << trace;
}

} // namespace
