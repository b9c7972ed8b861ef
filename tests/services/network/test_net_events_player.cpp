// Network events in the real player: an applet that sits in WaitEvent gets OnReceiveData once per
// unread arrival and OnDisconnect once, woken by the readiness watcher.
#include "assemble_applet.h"

#include "net_fixture.h"
#include "support/child_run.h"

#include <thread>

namespace {

// Reads from fd until text has arrived (appended to *seen): false at the deadline or a close.
bool AwaitText(int fd, const std::string &text, std::string *seen, const Deadline &d) {
    return ReadUntil(
        fd, seen, [&](const std::string &s) { return s.find(text) != std::string::npos; }, d.left());
}

TEST(NetEventsPlayer, ReceiveDataFiresOncePerArrivalAndDisconnectEndsTheWait) {
    TempDir dir;
    TcpListener peer;
    std::string program = R"(
.function main
  LOADCONST r0 0
  SETGLOBAL r0 "count"
  GETGLOBAL r0 "installeventhandler"
  NEWTABLE r1 0 0
  CLOSURE r2 recv
  SETINDEX r1 "onreceivedata" r2
  CLOSURE r2 disc
  SETINDEX r1 "ondisconnect" r2
  CALL r0 2 1
  GETGLOBAL r0 "openconnection"
  LOADCONST r1 1
  LOADCONST r2 "127.0.0.1"
  LOADCONST r3 PORT
  CALL r0 4 1
  GETGLOBAL r0 "senddata"
  LOADCONST r1 1
  LOADCONST r2 "ready;"
  CALL r0 3 1
loop:
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  JUMP loop
  RETURN r0 1
  .function recv
    GETGLOBAL r0 "count"
    ADD r0 r0 1
    SETGLOBAL r0 "count"
    GETGLOBAL r1 "receivedata"
    LOADCONST r2 1
    LOADCONST r3 0
    LOADCONST r4 0
    CALL r1 4 1
    GETGLOBAL r1 "senddata"
    LOADCONST r2 1
    LOADCONST r3 "ack;"
    CALL r1 3 1
    RETURN r0 1
  .end
  .function disc
    GETGLOBAL r1 "end"
    GETGLOBAL r2 "count"
    ADD r2 r2 40
    CALL r1 2 1
    RETURN r0 1
  .end
.end
)";
    program.replace(program.find("PORT"), 4, std::to_string(peer.port));
    const std::string applet = WriteProgramApplet(dir, "events.ksa", program);
    std::string seen;
    bool peerOk = false;
    std::thread peerThread([&] {
        const int s = peer.Accept(20000);
        if (s < 0) return;
        Deadline d(20000);
        bool ok = AwaitText(s, "ready;", &seen, d);
        ok = ok && send(s, "one", 3, 0) == 3 && AwaitText(s, "ack;", &seen, d);
        ok = ok && send(s, "two", 3, 0) == 3 && AwaitText(s, "ack;ack;", &seen, d);
        close(s);
        peerOk = ok;
    });
    ChildOptions options;
    options.timeout = 30;
    ChildRun run = RunChild({KS_PLAYER_PATH, applet, "-PRINTERROR", "-QUIET"}, options);
    peerThread.join();
    EXPECT_TRUE(peerOk) << seen;
    EXPECT_EQ(run.status, 42) << run.out; // two arrivals, two events, then the disconnect
    EXPECT_EQ(seen, "ready;ack;ack;");
}

} // namespace
