// Connections, servers, UDP objects and address queries of the network library over real sockets
// on 127.0.0.1: argument refusals, the receive modes, identifier reuse, the error texts of the
// system, descriptors above 1024 and the interface filter.
#include "net_fixture.h"

#include "platform/os/ksos.h"

#include <sys/resource.h>

#include <cstring>
#include <thread>

namespace {

using NetConnections = NetLibraryTest;

// Runs the library's commands by name and gives each one a plain socket of the same process as its
// peer. Cmd returns the error code, and the results are then read by index. Most steps share one
// thread, so a peer sends its bytes, or leaves a connect to the kernel's queue, before the command
// that waits for them; only the three-megabyte transfer needs a second thread. The fixture starts
// every test with a fresh library and puts the time-out and protocol back, so a test may change
// these settings freely.
TEST_F(NetConnections, RefusesBadPortsModesAndCounts) {
    TcpListener peer;
    const std::string port = std::to_string(peer.port);
    // Port 0 is refused for a client but not for a server, where the system then chooses, so the
    // CreateServer row tests 65536 alone. The UDP row with 1 as its last argument fails for its
    // port 0: the datagram test passes 1 with a real port. Number 3 is never opened, which gives
    // the three different "find" codes.
    struct Case {
        const char *command;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"OpenConnection", {"1", "$127.0.0.1", "0"}, ERR_WRONGUSAGE},
        {"OpenConnection", {"1", "$127.0.0.1", "65536"}, ERR_WRONGUSAGE},
        {"CreateServer", {"1", "65536"}, ERR_WRONGUSAGE},
        {"CreateUDPObject", {"1", "0", "$*", "1"}, ERR_WRONGUSAGE},
        {"CreateUDPObject", {"1", "0", "$*", "7"}, ERR_WRONGUSAGE},
        {"SetNetworkTimeout", {"-1"}, ERR_WRONGUSAGE},
        {"CloseConnection", {"3"}, ERR_FINDCLIENT},
        {"CloseServer", {"3"}, ERR_FINDSERVER},
        {"CloseUDPObject", {"3"}, ERR_FINDUDPOBJECT},
        {"ToIP", {"$localhost", "0"}, ERR_WRONGUSAGE},
    };
    for (const Case &c : cases) EXPECT_EQ(Cmd(c.command, c.args), c.code) << c.command << " " << c.args[0];
    // The receive rows need an open connection, so that the refusal comes from the mode or the
    // count and not from an unknown number.
    ASSERT_EQ(Cmd("OpenConnection", {"1", "$127.0.0.1", port}), 0);
    const struct {
        std::vector<std::string> args;
        int code;
    } receives[] = {
        {{"1", "1", "0"}, ERR_WRONGUSAGE},
        {{"1", "1", "-5"}, ERR_WRONGUSAGE},
        {{"1", "3"}, ERR_WRONGUSAGE},
        {{"1", "-1"}, ERR_WRONGUSAGE},
    };
    for (const auto &r : receives) EXPECT_EQ(Cmd("ReceiveData", r.args), r.code) << r.args[1];
}

TEST_F(NetConnections, ReusingANumberClosesTheFirstConnectionEvenWhenTheSecondConnectFails) {
    TcpListener peer;
    ASSERT_EQ(Cmd("OpenConnection", {"1", "$127.0.0.1", std::to_string(peer.port)}), 0);
    const int accepted = peer.Accept();
    ASSERT_GE(accepted, 0);
    // Number 1 is still in use here. The open must give up the old connection although the new
    // connect is refused.
    EXPECT_EQ(Cmd("OpenConnection", {"1", "$127.0.0.1", std::to_string(ClosedPort())}), ERR_SOCKET);
    EXPECT_EQ(Message(ERR_SOCKET), "The following network error occurred:\nConnection refused");
    bool closed = false;
    // Seen from the peer: its end reports the close, so the old socket is really gone and not only
    // forgotten by the library.
    ReadUntilClosed(accepted, &closed);
    EXPECT_TRUE(closed);
    // After the failed open the number names nothing, neither the old connection nor a half-made
    // one.
    EXPECT_EQ(Cmd("CloseConnection", {"1"}), ERR_FINDCLIENT);
    close(accepted);
}

TEST_F(NetConnections, ReceiveModesTakeWhatTheirModeAsks) {
    TcpListener peer;
    ASSERT_EQ(Cmd("OpenConnection", {"1", "$127.0.0.1", std::to_string(peer.port)}), 0);
    const int s = peer.Accept();
    ASSERT_GE(s, 0);

    // Nothing waiting, no wait: at once, empty.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Cmd("ReceiveData", {"1", "0", "0"}), 0);
    // Five seconds is half the ten-second time-out that the fixture sets, so a call that waited
    // for the time-out would fail here while a slow machine still passes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ResultText(1), "");
    EXPECT_EQ(Result(2), 0);
    // The third result is the done mark: 0 here, as no data came and the peer is still connected.
    EXPECT_EQ(Result(3), 0);

    // A line ends at LF with CR dropped; what follows stays for the next call.
    ASSERT_EQ(send(s, "a\r\nb", 4, 0), 4);
    // Of the four bytes sent, the line feed is at index 2. The call returns "a" with count 1,
    // drops CR and LF, and leaves "b" for the next call.
    ASSERT_EQ(Cmd("ReceiveData", {"1", "2"}), 0);
    EXPECT_EQ(ResultText(1), "a");
    EXPECT_EQ(Result(2), 1);
    EXPECT_EQ(Result(3), 1);
    ASSERT_EQ(Cmd("ReceiveData", {"1", "1", "1"}), 0);
    EXPECT_EQ(ResultText(1), "b");

    // Ten bytes asked, four sent before the peer closes: those four, done.
    ASSERT_EQ(send(s, "wxyz", 4, 0), 4);
    // The peer closes before the receive: the call asks for ten bytes and only the close can end
    // it with four.
    close(s);
    ASSERT_EQ(Cmd("ReceiveData", {"1", "1", "10"}), 0);
    EXPECT_EQ(ResultText(1), "wxyz");
    EXPECT_EQ(Result(2), 4);
    // Done is 1 although 4 is less than 10, because nothing more can come.
    EXPECT_EQ(Result(3), 1);
}

TEST_F(NetConnections, ReceiveAllEndsWithThePeerAndSendDataMovesEveryByte) {
    TcpListener peer;
    ASSERT_EQ(Cmd("OpenConnection", {"1", "$127.0.0.1", std::to_string(peer.port)}), 0);
    const int s = peer.Accept();
    ASSERT_GE(s, 0);
    std::string big(3 << 20, 'q');
    // A letter every 4099 bytes, a step a little over 4096, lands at another place in each
    // 4096-byte block, so a lost or swapped block shows. At 4099 the remainder by 26 is 17, which
    // gives 'r'.
    for (size_t i = 0; i < big.size(); i += 4099) big[i] = char('a' + i % 26);
    // The peer echoes everything back and closes when our side has finished sending.
    ASSERT_EQ(Cmd("SendData", {"1", "$" + std::string(100, 'z')}), 0);
    EXPECT_EQ(Result(1), 100);
    bool closed = false;
    std::string got;
    {
        pollfd p{s, POLLIN, 0};
        Deadline d;
        // TCP may deliver the hundred bytes in pieces, so the loop counts them. It cannot wait for
        // a close, as the connection stays open for the next part.
        while (got.size() < 100 && poll(&p, 1, d.left()) == 1) {
            char b[256];
            const ssize_t n = recv(s, b, sizeof b, 0);
            if (n <= 0) break;
            got.append(b, size_t(n));
        }
    }
    EXPECT_EQ(got, std::string(100, 'z'));
    // Three megabytes from the peer, then its close: RECEIVEALL takes them all, done 1.
    std::thread writer([&] {
        // Sent from its own thread because three megabytes can exceed the socket buffers: send
        // would then block until the command below reads. MSG_NOSIGNAL turns a vanished reader
        // into an error return instead of a signal that ends the test program.
        size_t off = 0;
        while (off < big.size()) {
            const ssize_t n = send(s, big.data() + off, big.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += size_t(n);
        }
        // This close is what ends the receive in mode 0.
        close(s);
    });
    ASSERT_EQ(Cmd("ReceiveData", {"1", "0"}), 0);
    writer.join();
    EXPECT_EQ(Result(2), double(big.size()));
    // EXPECT_TRUE keeps a failure from printing three megabytes.
    EXPECT_TRUE(ResultText(1) == big);
    EXPECT_EQ(Result(3), 1);
    (void)closed;
}

TEST_F(NetConnections, ServersAcceptThroughThePollerAndAnswerAddressQueries) {
    // With Nil as the number the library makes an identifier and returns it, which is why one
    // result is expected. Port 0 lets the system choose, and GetLocalPort then tells which port it
    // was.
    ASSERT_EQ(Cmd("CreateServer", {"nil", "0", "$127.0.0.1"}), 0);
    ASSERT_EQ(results, 1);
    KeepResult("server");
    ASSERT_EQ(Call("GetLocalPort",
                   [](vmstateinfo *S) {
                       PushGlobal(S, "server");
                       vm_PushNumber(S, 115);
                   }),
              0);
    const int port = int(Result(1));
    ASSERT_GT(port, 0);
    EXPECT_EQ(Call("GetConnectionIP",
                   [](vmstateinfo *S) {
                       PushGlobal(S, "server");
                       vm_PushNumber(S, 115);
                   }),
              ERR_WRONGUSAGE);
    // Number 1 names no server, yet the code is ERR_WRONGUSAGE and not ERR_FINDSERVER: the kind
    // 115 is refused for this query before the number matters.
    EXPECT_EQ(Cmd("GetConnectionIP", {"1", "115"}), ERR_WRONGUSAGE);

    // A client connects; the OnConnect stage accepts it into a new connection.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    // The connect completes in the kernel's listen queue, so it returns before the library has
    // accepted anything and one thread is enough.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    evtfuncinfo slot{KS_NOREF, KS_NOREF};
    Run([&](vmstateinfo *S) {
        vm_PushNativeClosure(
            S, [](vmstateinfo *) { return 0; }, 0);
        // The registry reference keeps the empty closure alive while only its number is stored in
        // the slot.
        slot.handler = uint32_t(vm_CreateRef(S, VM_REGISTRYINDEX));
    });
    Deadline d;
    callbackeventinfo event{};
    while (d.left() > 0) {
        ASSERT_EQ(PollNetworkStage(L, 1 /* connect */, &slot), 0);
        // PopCallbackEvent gives 0 when it delivered an event. An event of another kind is dropped
        // and the loop polls again.
        if (PopCallbackEvent(L, &event) == 0 && event.kind == CBK_CONNECT) break;
        pollfd none{-1, 0, 0};
        poll(&none, 0, 5); // the accept is queued in the kernel soon
    }
    // The loop also ends at the deadline, so the kind is checked before object2 is used.
    ASSERT_EQ(event.kind, uint32_t(CBK_CONNECT));
    // The accepted connection has no number chosen by the script. The queries below name it by
    // this pointer, passed as light userdata.
    auto *node = static_cast<clientarrayinfo *>(event.object2);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(Call("GetConnectionPort", [&](vmstateinfo *S) { vm_PushLightUserdata(S, node); }), 0);
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    // The client's own local port is what the accepted side must report as the remote port.
    getsockname(client, reinterpret_cast<sockaddr *>(&mine), &len);
    EXPECT_EQ(Result(1), ntohs(mine.sin_port));
    ASSERT_EQ(Call("GetConnectionIP", [&](vmstateinfo *S) { vm_PushLightUserdata(S, node); }), 0);
    EXPECT_EQ(ResultText(1), "127.0.0.1");
    ASSERT_EQ(Call("GetLocalProtocol", [&](vmstateinfo *S) { vm_PushLightUserdata(S, node); }), 0);
    EXPECT_EQ(Result(1), 1);
    close(client);
}

TEST_F(NetConnections, LocalhostWithAutomaticProtocolReachesAServerOnIPv4Only) {
    TcpListener peer;
    // With the automatic setting localhost may also resolve to ::1, where this listener does not
    // answer, so the open must arrive at the IPv4 address.
    SetNetworkProtocolValue(NETPROTO_AUTO);
    ASSERT_EQ(Cmd("OpenConnection", {"1", "$localhost", std::to_string(peer.port)}), 0);
    const int s = peer.Accept();
    EXPECT_GE(s, 0);
    ASSERT_EQ(Cmd("GetConnectionProtocol", {"1"}), 0);
    EXPECT_EQ(Result(1), 1);
    close(s);
}

TEST_F(NetConnections, ASocketAboveDescriptor1024Works) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit can be raised only up to the hard one, so a lower hard limit skips the test.
    if (limit.rlim_max < 1600) GTEST_SKIP() << "the hard descriptor limit is below 1600";
    const rlimit old = limit;
    limit.rlim_cur = 1600;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> fillers;
    // open returns the lowest free number, so once 1500 is reached every number below it is taken
    // and the sockets made next start at 1500. That is above 1024, the size of the fd_set that
    // select uses. The limit of 1600 leaves a hundred numbers for the test.
    while (true) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        if (fd >= 1500) {
            close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    TcpListener peer;
    ASSERT_GE(peer.fd, 1500);
    ASSERT_EQ(Cmd("OpenConnection", {"1", "$127.0.0.1", std::to_string(peer.port)}), 0);
    const int s = peer.Accept();
    ASSERT_GE(s, 1500);
    ASSERT_EQ(send(s, "hello\n", 6, 0), 6);
    ASSERT_EQ(Cmd("ReceiveData", {"1", "2"}), 0);
    EXPECT_EQ(ResultText(1), "hello");
    close(s);
    for (int fd : fillers) close(fd);
    // Closes the library's sockets with high numbers before the old limit returns. TearDown frees
    // the library once more.
    FreeNetworkLibrary(L);
    setrlimit(RLIMIT_NOFILE, &old);
}

TEST_F(NetConnections, UdpObjectsSendAndReceiveDatagrams) {
    ASSERT_EQ(Cmd("CreateUDPObject", {"1", "0", "$127.0.0.1"}), 0);
    ASSERT_EQ(Cmd("GetLocalPort", {"1", "117"}), 0);
    const int port = int(Result(1));
    // The target has to be an address: the name fails here with ERR_SOCKET, although ToIP resolves
    // localhost.
    EXPECT_EQ(Cmd("SendUDPData", {"1", "$x", "$localhost", std::to_string(port)}), ERR_SOCKET);
    EXPECT_EQ(Cmd("SendUDPData", {"1", "$", "$127.0.0.1", std::to_string(port)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Cmd("ReceiveUDPData", {"1", "0"}), ERR_WRONGUSAGE);
    // An empty queue is no error: the call returns at once with two empty texts and 0.
    ASSERT_EQ(Cmd("ReceiveUDPData", {"1"}), 0);
    EXPECT_EQ(ResultText(1), "");
    EXPECT_EQ(ResultText(2), "");
    EXPECT_EQ(Result(3), 0);

    // With 1 as the last argument the port is the target, not the object's own: object 1 is
    // already bound to it. SendUDPData then needs no address.
    ASSERT_EQ(Cmd("CreateUDPObject", {"2", std::to_string(port), "$127.0.0.1", "1"}), 0);
    // Object 1 was made without a target, so it has no remote port to report.
    EXPECT_EQ(Cmd("GetConnectionPort", {"1", "117"}), ERR_WRONGUSAGE);
    ASSERT_EQ(Cmd("GetConnectionPort", {"2", "117"}), 0);
    EXPECT_EQ(Result(1), port);
    ASSERT_EQ(Cmd("SendUDPData", {"2", "$datagram"}), 0);
    EXPECT_EQ(Result(1), 8);
    Deadline d;
    std::string got;
    while (d.left() > 0) {
        ASSERT_EQ(Cmd("ReceiveUDPData", {"1", "4"}), 0);
        // The loop stops at the first non-empty text, so the sender's address checked below
        // belongs to the same call.
        got = ResultText(1);
        if (!got.empty()) break;
        pollfd none{-1, 0, 0};
        poll(&none, 0, 5); // a datagram on loopback arrives within moments
    }
    EXPECT_EQ(got, "data"); // cut at the maximum length
    EXPECT_EQ(ResultText(2), "127.0.0.1");
}

TEST_F(NetConnections, InterfaceFilterDropsLoopbackMappedAndLinkLocalAndStopsBeforeTheEnd) {
    auto v4 = [](const char *text) {
        sockaddr_storage s{};
        auto *a = reinterpret_cast<sockaddr_in *>(&s);
        a->sin_family = AF_INET;
        inet_pton(AF_INET, text, &a->sin_addr);
        return s;
    };
    auto v6 = [](const char *text) {
        sockaddr_storage s{};
        auto *a = reinterpret_cast<sockaddr_in6 *>(&s);
        a->sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a->sin6_addr);
        return s;
    };
    // The linklocal flag decides only about 169.254.x.x and fe80 addresses. Loopback and
    // IPv4-mapped addresses are dropped even with the flag at 1, and ordinary ones are kept with
    // it at 0.
    const struct {
        sockaddr_storage address;
        int linklocal, kept;
    } cases[] = {
        {v4("127.0.0.1"), 1, 0},   {v6("::1"), 1, 0},         {v6("::ffff:1.2.3.4"), 1, 0},
        {v4("169.254.3.4"), 0, 0}, {v4("169.254.3.4"), 1, 1}, {v6("fe80::1"), 0, 0},
        {v6("fe80::1"), 1, 1},     {v4("10.1.2.3"), 0, 1},    {v6("2001:db8::5"), 0, 1},
    };
    for (const auto &c : cases) {
        char buffer[128] = {};
        size_t used = 0;
        EXPECT_EQ(ksos_AppendInterfaceAddress(buffer, sizeof buffer, &used, "eth0", &c.address, c.linklocal),
                  c.kept);
        // used may move only when an entry was kept, as the next entry is written from there.
        EXPECT_EQ(used > 0, c.kept == 1);
    }
    // Filled with 'x' so that a zero found at the end was written by the function.
    std::vector<char> buffer(65536, 'x');
    size_t used = 0;
    const sockaddr_storage a = v6("2001:db8:1234:5678:9abc:def0:1234:5678");
    int entries = 0;
    // The function returns 0 when the next entry no longer fits. An entry takes 15 bytes for the
    // name and 39 for the address, zeros included, so 65536 / 54 allows about 1213 of them.
    while (ksos_AppendInterfaceAddress(buffer.data(), buffer.size(), &used, "interface-name", &a, 0))
        entries++;
    EXPECT_GT(entries, 1000);
    EXPECT_LT(used, buffer.size());
    EXPECT_EQ(buffer[used], 0); // the final zero is inside
    // The machine's own list never holds a loopback address.
    char *list = ksos_GetInterfaceList(1);
    ASSERT_NE(list, nullptr);
    // The list is name, zero, address, zero, and so on; an empty name ends it.
    for (const char *p = list; *p;) {
        const char *address = p + strlen(p) + 1;
        EXPECT_NE(std::string(address).rfind("127.", 0), 0u) << address;
        EXPECT_STRNE(address, "::1");
        p = address + strlen(address) + 1;
    }
    // The caller owns the list and frees it with ksos_FreeMem.
    ksos_FreeMem(list);
}

TEST_F(NetConnections, NamesResolveAndTheSettingsHold) {
    ASSERT_EQ(Cmd("ToIP", {"$localhost", "1"}), 0);
    EXPECT_EQ(ResultText(1), "127.0.0.1");
    ASSERT_EQ(Cmd("ResolveHostName", {"$127.0.0.1"}), 0);
    ASSERT_EQ(Cmd("GetHostName", {}), 0);
    EXPECT_FALSE(ResultText(1).empty());
    // The .invalid domain is reserved and never resolves.
    EXPECT_EQ(Cmd("ToIP", {"$no-such-host.invalid", "1"}), ERR_SOCKET);
    ASSERT_EQ(Cmd("GetMACAddress", {}), 0);
    EXPECT_FALSE(ResultText(1).empty());
    // IsOnline asks the probe host of its setting: here a local server, then a closed port.
    TcpListener peer;
    SetOnlineProbeHost(("127.0.0.1:" + std::to_string(peer.port)).c_str());
    ASSERT_EQ(Cmd("IsOnline", {}), 0);
    EXPECT_EQ(Result(1), 1);
    SetOnlineProbeHost(("127.0.0.1:" + std::to_string(ClosedPort())).c_str());
    // Being offline is a result and not an error: the command still returns 0 and gives 0 as its
    // answer.
    ASSERT_EQ(Cmd("IsOnline", {}), 0);
    EXPECT_EQ(Result(1), 0);
}

TEST_F(NetConnections, NoTlsInClearAndAdapterListsWithoutTheInbuiltTransportFindNone) {
    TcpListener peer;
    const struct {
        const char *key;
        const char *text;
        double number;
        int code;
        const char *message;
    } cases[] = {
        {"ssl", nullptr, 1, ERR_UNKPROTOCOL, "Unknown protocol in URL!"},
        {"adapter", "x|y", 0, ERR_SOCKET, "The following network error occurred:\nconnection refused"},
    };
    for (const auto &c : cases) {
        const int code = Call("OpenConnection", [&](vmstateinfo *S) {
            vm_PushNumber(S, 1);
            vm_PushString(S, "127.0.0.1");
            vm_PushNumber(S, peer.port);
            vm_NewTable(S);
            vm_PushString(S, c.key);
            if (c.text)
                vm_PushString(S, c.text);
            else
                vm_PushNumber(S, c.number);
            // The table lies below the key and the value, hence -3; the call removes both and
            // leaves the table as the last argument.
            vm_RawSet(S, -3);
        });
        EXPECT_EQ(code, c.code) << c.key;
        EXPECT_EQ(Message(code), c.message) << c.key;
    }
    // A wait of 0 is enough: a connect on loopback is in the queue before OpenConnection could
    // return.
    EXPECT_EQ(peer.Accept(0), -1); // nothing reached the server
}

// A time-out of 0 is no time-out, for connects too (not a connect limit of 0 ms).
TEST_F(NetConnections, ATimeOutOfZeroConnectsAndReceives) {
    TcpListener peer;
    ASSERT_EQ(Cmd("SetNetworkTimeout", {"0"}), 0);
    ASSERT_EQ(Cmd("OpenConnection", {"1", "$127.0.0.1", std::to_string(peer.port)}), 0);
    const int s = peer.Accept();
    ASSERT_GE(s, 0);
    ASSERT_EQ(send(s, "late\n", 5, 0), 5);
    // The line was sent before this call, so the receive has data and does not depend on how long
    // 0 would wait.
    ASSERT_EQ(Cmd("ReceiveData", {"1", "2"}), 0);
    EXPECT_EQ(ResultText(1), "late");
    close(s);
}

} // namespace
