// Hostile servers against the real player: each mode ends the applet's DownloadFile with its error
// within the network time-out (the player is killed when it hangs), and the player's peak resident memory grows by less than the
// transfer memory limit plus 64 MB over what the same applet holds when its download fails at once.
#include "assemble_applet.h"

#include "net_fixture.h"
#include "support/child_run.h"

namespace {

constexpr long kLimitBytes = 192L << 20;

// What one run of the download applet reported, and its peak memory.
struct hostilerun {
    std::string said; // the download's first result (the error text with silentfail), then '#'
    long maxRssKb = 0;
    bool timedOut = false;
};

// Runs an applet that sets a time-out of 1.5 s, downloads url into memory with silentfail, sends the
// first result and '#' to the test's listener and waits in WaitEvent, so that its peak memory is
// read while it still runs; then it is ended with SIGTERM.
hostilerun Download(const TempDir &dir, const std::string &url) {
    TcpListener report;
    const std::string program = R"(
.function main
  GETGLOBAL r0 "setnetworktimeout"
  LOADCONST r1 1500
  CALL r0 2 1
  GETGLOBAL r0 "downloadfile"
  LOADCONST r1 ")" + url + R"("
  NEWTABLE r2 0 0
  SETINDEX r2 "silentfail" 1
  CALL r0 3 3
  MOVE r5 r0
  GETGLOBAL r0 "openconnection"
  LOADCONST r1 1
  LOADCONST r2 "127.0.0.1"
  LOADCONST r3 )" + std::to_string(report.port) +
                                R"(
  CALL r0 4 1
  GETGLOBAL r0 "senddata"
  LOADCONST r1 1
  MOVE r2 r5
  CALL r0 3 1
  GETGLOBAL r0 "senddata"
  LOADCONST r1 1
  LOADCONST r2 "#"
  CALL r0 3 1
loop:
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  JUMP loop
  RETURN r0 1
.end
)";
    const std::string applet = WriteProgramApplet(dir, "hostile.ksa", program);
    hostilerun result;
    int s = -1;
    ChildOptions options;
    options.timeout = 120;
    options.env = {"KESTRELLE_NET_MEMORY_LIMIT=" + std::to_string(kLimitBytes)};
    options.signal = SIGTERM;
    options.ready = [&] {
        if (s < 0) s = accept4(report.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        char buffer[4096];
        ssize_t n;
        while (s >= 0 && (n = recv(s, buffer, sizeof buffer, 0)) > 0) result.said.append(buffer, size_t(n));
        return result.said.find('#') != std::string::npos;
    };
    const ChildRun run = RunChild({KS_PLAYER_PATH, applet, "-PRINTERROR", "-QUIET"}, options);
    if (s >= 0) close(s);
    result.maxRssKb = run.maxRssKb;
    result.timedOut = run.timedOut;
    return result;
}

TEST(NetHostilePlayer, HostileModesEndWithTheirCodesAndStayUnderTheMemoryLimit) {
    TempDir dir;
    HttpPeer http;
    ASSERT_GT(http.port, 0);
    ServerPeer ftp;
    ftp.scheme = "ftp://";
    ftp.Start({"/usr/bin/python3", NetTestDir() + "/ftpodd.py", ftp.dir / "port", "pasv2"}, true);
    ASSERT_GT(ftp.port, 0);

    const hostilerun baseline = Download(dir, "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
    ASSERT_NE(baseline.said.find("Connection refused#"), std::string::npos) << baseline.said;
    ASSERT_GT(baseline.maxRssKb, 0);

    struct row {
        std::string url;
        const char *message; // what the error says; the body when the download worked
    };
    const row rows[] = {
        {http.Url("/hostile/longstatus"), "HTTP error 1001 occurred!"},
        {http.Url("/hostile/longheader"), "HTTP error 1001 occurred!"},
        {http.Url("/hostile/manyheaders"), "Receive timeout reached!"},
        {http.Url("/hostile/endless"), "Out of memory!"},
        {http.Url("/hostile/hugelength"), "Out of memory!"},
        {http.Url("/hostile/bigchunk"), "HTTP error 3000 occurred!"},
        {http.Url("/hostile/short"), "Remote server has closed the connection!"},
        {http.Url("/hostile/tofile"), "Unknown protocol in URL!"},
        {ftp.Url("/f"), "data#"}, // the passive reply names 127.0.0.2: the data goes to the control peer
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.url);
        const hostilerun run = Download(dir, r.url);
        EXPECT_FALSE(run.timedOut);
        EXPECT_NE(run.said.find(r.message), std::string::npos) << run.said;
        const long grownKb = run.maxRssKb - baseline.maxRssKb;
        EXPECT_LT(grownKb, (kLimitBytes >> 10) + (64L << 10)) << "peak " << run.maxRssKb << " KB";
    }
}

} // namespace
