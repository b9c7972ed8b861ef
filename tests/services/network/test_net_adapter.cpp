// Network adapter plugins loaded by the real plugin loader (the test adapter kspnet, which moves
// bytes over its own sockets and records the tag lists it gets): the adapter walk of connections
// and transfers, the tag lists, the status word that makes a transfer the adapter's, addresses
// and names asked from the adapter, and the refusals that never fall back to a clear connection.
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "net_fixture.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace {

// Loads the kspnet plugin into the test process and checks commands from both ends: what they
// return, and what the adapter wrote to its trace log. A test builds a peer, runs a command
// through Open or Transfer with an adapter list, and then searches the text that Trace reads back.
// The plugin is steered by environment variables, two of which SetUp clears because a test may
// leave them set. TearDown frees the network library before the plugins, so that a connection
// still open can be closed while its adapter is loaded.
class NetAdapter : public NetLibraryTest {
protected:
    void SetUp() override {
        NetLibraryTest::SetUp();
        setenv("KSPTEST_LOG", (dir_ / "trace.log").c_str(), 1);
        unsetenv("KSPNET_REFUSE");
        unsetenv("KSPNET_TOTAL");
        SetPluginApiTable(GetPluginApi());
        pluginnodeinfo *node = nullptr;
        ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspnet.ksp").c_str(), 1, &node), 0);
    }
    void TearDown() override {
        FreeNetworkLibrary(L);
        FreePluginLibraries(L);
        FreeLoaderChains();
        // The base class frees the network library a second time, so FreeNetworkLibrary has to
        // accept a state whose library is already freed.
        NetLibraryTest::TearDown();
    }
    std::string Trace() const { return TempDir::Read(dir_ / "trace.log"); }
    // OpenConnection(1, host, port, {adapter = list, ssl = ssl}).
    int Open(const std::string &host, int port, const std::string &list, int ssl = 0) {
        return Call("OpenConnection", [&](vmstateinfo *S) {
            vm_PushNumber(S, 1);
            vm_PushString(S, host.c_str());
            vm_PushNumber(S, port);
            vm_NewTable(S);
            // The key is set even for an empty list, so "" reaches the command as a given value.
            // Transfer leaves the key out in that case.
            SetFieldString(S, "adapter", list.c_str());
            SetFieldInt(S, "ssl", ssl);
        });
    }
    // A transfer command with the options table {adapter = list, ...fill}.
    int Transfer(const char *command, const std::string &url, const std::string &list,
                 const std::function<void(vmstateinfo *)> &fill = nullptr) {
        return Call(command, [&](vmstateinfo *S) {
            vm_PushStringLen(S, url.data(), url.size());
            vm_NewTable(S);
            if (!list.empty()) SetFieldString(S, "adapter", list.c_str());
            // fill runs with the options table on top of the stack, so its SetField calls land in
            // that table.
            if (fill) fill(S);
        });
    }
    std::string AdapterName() {
        char name[256] = "";
        // The tests of this class open their connection under number 1, and this helper asks for
        // that number alone.
        EXPECT_EQ(GetConnectionAdapterName(ksidinfo{1, nullptr}, name, sizeof name), 0);
        return name;
    }
    TempDir dir_;
};

// A peer that speaks the adapter's own protocol: it reads the request line and uploadbytes of
// body after it, answers the reply and closes.
struct KspnetPeer {
    TcpListener listener;
    std::string request, reply;
    std::thread thread;
    explicit KspnetPeer(std::string answer, size_t uploadbytes = 0) : reply(std::move(answer)) {
        // Started in the body, once listener, request and reply are built, because the thread uses
        // all three through this.
        thread = std::thread([this, uploadbytes] {
            const int s = listener.Accept(20000);
            // With no client in twenty seconds the thread ends by itself, so the join in the
            // destructor cannot hang on a transfer that never connected.
            if (s < 0) return;
            ReadUntil(
                s, &request,
                [uploadbytes](const std::string &r) {
                    const size_t line = r.find('\n');
                    // Counts the bytes after the line feed. For "/up\npayload" the size is 11 and
                    // the line feed is at 3, so 11 - 3 - 1 = 7 bytes of body have come.
                    return line != std::string::npos && r.size() - line - 1 >= uploadbytes;
                },
                20000);
            SendAll(s, reply);
            close(s);
        });
    }
    // join throws on a thread that is not joinable, so a test that joins earlier must put a new
    // thread in this member.
    ~KspnetPeer() { thread.join(); }
    std::string Url(const std::string &path) const {
        return "kspnet://127.0.0.1:" + std::to_string(listener.port) + path;
    }
};

TEST_F(NetAdapter, ConnectionsGoThroughTheAdapterThatTheListAdmits) {
    struct row {
        const char *list;
        const char *adapter; // the name GetAttribute gives
        bool asked;          // whether the adapter was offered the connection
    };
    const row
        rows
            [] =
                {
                    {"kspnet", "kspnet", true},
                    {"", "kspnet", true}, // the default list starts with the plugins of the chain
                    {"default", "kspnet", true},
                    {"plugin", "kspnet", true},
                    {"inbuilt", "inbuilt", false},
                    {"inbuilt|kspnet", "kspnet", true}, // the plugins of the list are asked before the inbuilt transport
                };
    for (const row &r : rows) {
        SCOPED_TRACE(r.list);
        // The log is emptied for each row, so the open and close lines searched below can only
        // come from this row.
        TempDir::Write(dir_ / "trace.log", "");
        TcpListener peer;
        ASSERT_EQ(Open("127.0.0.1", peer.port, r.list), 0);
        const int s = peer.Accept();
        ASSERT_GE(s, 0);
        EXPECT_EQ(AdapterName(), r.adapter);
        // Compares presence with r.asked, so the check works both ways: the line must be there
        // when the adapter was offered the connection and must be missing for the row with
        // "inbuilt" alone.
        EXPECT_EQ(Trace().find("open 127.0.0.1 " + std::to_string(peer.port) +
                               " tags 1=0 2=10000 4=p 15=0\n") != std::string::npos,
                  r.asked)
            << Trace();
        // Bytes both ways, whoever carries them.
        ASSERT_EQ(Cmd("SendData", {"1", "$ping"}), 0);
        bool closed = false;
        // Ten bytes in one send: mode 2 takes "pong" and drops CR and LF, and the four bytes of
        // "rest" must stay buffered for the mode 1 call that follows.
        ASSERT_EQ(send(s, "pong\r\nrest", 10, 0), 10);
        ASSERT_EQ(Cmd("ReceiveData", {"1", "2"}), 0);
        EXPECT_EQ(ResultText(1), "pong");
        ASSERT_EQ(Cmd("ReceiveData", {"1", "1", "4"}), 0);
        EXPECT_EQ(ResultText(1), "rest");
        ASSERT_EQ(Cmd("CloseConnection", {"1"}), 0);
        // Read after CloseConnection, since this helper returns at the peer's close and would
        // otherwise wait out its deadline.
        EXPECT_EQ(ReadUntilClosed(s, &closed), "ping");
        EXPECT_TRUE(closed);
        close(s);
        EXPECT_EQ(Trace().find("close\n") != std::string::npos, r.asked);
    }
}

TEST_F(NetAdapter, AddressesComeFromTheAdapter) {
    TcpListener peer;
    ASSERT_EQ(Open("127.0.0.1", peer.port, "kspnet"), 0);
    const int s = peer.Accept();
    ASSERT_GE(s, 0);
    ASSERT_EQ(Cmd("GetConnectionIP", {"1"}), 0);
    EXPECT_EQ(ResultText(1), "127.0.0.1");
    ASSERT_EQ(Cmd("GetConnectionPort", {"1"}), 0);
    EXPECT_EQ(Result(1), peer.port);
    // The system picks the local port, so the test can only ask for a positive number.
    ASSERT_EQ(Cmd("GetLocalPort", {"1"}), 0);
    EXPECT_GT(Result(1), 0);
    ASSERT_EQ(Cmd("GetConnectionProtocol", {"1"}), 0);
    EXPECT_EQ(Result(1), NETPROTO_AUTO);
    // The three info lines must follow one another with nothing between them, so the order of the
    // queries above is part of the check.
    EXPECT_NE(Trace().find("info 3\ninfo 4\ninfo 2\n"), std::string::npos) << Trace();
    close(s);
}

TEST_F(NetAdapter, RefusalsNeverFallBackToAClearOrUnlistedConnection) {
    TcpListener peer;
    struct row {
        const char *name;
        const char *host;
        const char *list;
        int ssl;
        int code;
    };
    const row rows[] = {
        {"only plugins listed, the adapter refuses", "refuse.invalid", "kspnet", 0, ERR_SOCKET},
        {"every plugin refuses", "refuse.invalid", "plugin", 0, ERR_SOCKET},
        {"ssl: the adapter refuses, inbuilt may not take it", "127.0.0.1", "kspnet|inbuilt", 1,
         ERR_UNKPROTOCOL},
        {"ssl with the default list", "127.0.0.1", "", 1, ERR_UNKPROTOCOL},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Open(r.host, peer.port, r.list, r.ssl), r.code);
        if (r.code == ERR_SOCKET) {
            // This text starts in lower case, while the system's own refusal, checked in
            // test_net_connections.cpp, reads "Connection refused". The difference shows which
            // side refused.
            EXPECT_EQ(Message(ERR_SOCKET), "The following network error occurred:\nconnection refused");
        }
    }
    // The log is not emptied between the rows, so one search covers them. Only the ssl rows can
    // give 1=1, which shows that the adapter was asked before the command failed.
    EXPECT_NE(Trace().find(" tags 1=1 2=10000 4=p 15=0\n"), std::string::npos) << Trace();
    // Refused by the adapter, taken by the inbuilt transport that the list admits.
    setenv("KSPNET_REFUSE", "1", 1);
    // The peer never calls Accept here; the kernel completes the connect from the listen queue.
    ASSERT_EQ(Open("127.0.0.1", peer.port, "kspnet|inbuilt"), 0);
    EXPECT_EQ(AdapterName(), "inbuilt");
}

TEST_F(NetAdapter, ATransferTellsTheAdapterItsRequestAndRunsOverItsConnection) {
    HttpPeer http;
    ASSERT_GT(http.port, 0);
    std::string body(300000, 0);
    // The pattern repeats every 251 bytes (0, 131, 11, ...), which does not line up with
    // power-of-two buffers, so a lost or swapped block changes the body. It also holds zero bytes,
    // which a copy that stops at a zero would cut.
    for (size_t i = 0; i < body.size(); i++) body[i] = char(i * 131 % 251);
    TempDir::Write(http.dir / "big.bin", body);
    ASSERT_EQ(Transfer("DownloadFile", http.Url("/big.bin"), "kspnet"), 0);
    // Compared as a bool, so a failure does not print 300000 bytes.
    EXPECT_EQ(ResultText(1) == body, true);
    EXPECT_EQ(Result(2), double(body.size()));
    // A transfer sends the four tags of a plain connection first and then its own, from 3=s on.
    EXPECT_NE(Trace().find("open 127.0.0.1 " + std::to_string(http.port) +
                           " tags 1=0 2=10000 4=p 15=0 3=s 5=0 9=1 10=0 19=0 20=0\n"),
              std::string::npos)
        << Trace();
    EXPECT_NE(Trace().find("url " + http.Url("/big.bin") + "\n"), std::string::npos);
    EXPECT_NE(Trace().find("close\n"), std::string::npos);
    // The options of the request reach the tag list: a post with its type, a user agent, headers.
    TempDir::Write(dir_ / "trace.log", "");
    // Against the first download, 9 falls from 1 to 0 and 19 rises from 0 to 1, and five tags for
    // the given options follow at the end.
    ASSERT_EQ(Transfer("DownloadFile", http.Url("/big.bin"), "kspnet",
                       [](vmstateinfo *S) {
                           SetFieldString(S, "post", "a=1");
                           SetFieldString(S, "useragent", "agent");
                           SetFieldString(S, "customheaders", "X-A: b\r\n");
                           SetFieldInt(S, "fail404", 1);
                           SetFieldInt(S, "redirect", 0);
                       }),
              0);
    EXPECT_EQ(ResultText(1), "a=1"); // the peer echoes the post
    EXPECT_NE(
        Trace().find(" tags 1=0 2=10000 4=p 15=0 3=s 5=0 9=0 10=0 19=1 20=0 16=s 17=p 18=s 13=s 14=s\n"),
        std::string::npos)
        << Trace();
}

TEST_F(NetAdapter, TheStatusWordMakesTheTransferTheAdapters) {
    std::string answer(200000, 'x');
    for (size_t i = 0; i < answer.size(); i++) answer[i] = char('a' + i % 26);
    {
        // The variable stays set for the blocks below; the download to a file has the same size.
        setenv("KSPNET_TOTAL", std::to_string(answer.size()).c_str(), 1);
        KspnetPeer peer(answer);
        ASSERT_EQ(Transfer("DownloadFile", peer.Url("/thing"), "kspnet"), 0);
        EXPECT_EQ(ResultText(1) == answer, true);
        EXPECT_EQ(Result(2), double(answer.size()));
        // The thread writes request, so it must have ended before the test reads it.
        peer.thread.join();
        // An empty thread takes the place of the joined one, because the destructor of the peer
        // joins again.
        peer.thread = std::thread([] {});
        EXPECT_EQ(peer.request, "/thing\n");
    }
    {
        // To a file.
        KspnetPeer peer(answer);
        const std::string out = dir_ / "out.bin";
        ASSERT_EQ(Transfer("DownloadFile", peer.Url("/f"), "kspnet",
                           [&](vmstateinfo *S) { SetFieldString(S, "file", out.c_str()); }),
                  0);
        // With the file option the first result is an empty text, and only the byte count still
        // comes back as the second.
        EXPECT_EQ(ResultText(1), "");
        EXPECT_EQ(Result(2), double(answer.size()));
        EXPECT_EQ(TempDir::Read(out) == answer, true);
    }
    {
        // An upload's body goes through the adapter; nothing comes back to the script.
        KspnetPeer peer("", 7);
        ASSERT_EQ(Transfer("UploadFile", peer.Url("/up"), "kspnet",
                           [](vmstateinfo *S) { SetFieldString(S, "data", "payload"); }),
                  0);
        EXPECT_EQ(results, 0);
        peer.thread.join();
        peer.thread = std::thread([] {});
        EXPECT_EQ(peer.request, "/up\npayload");
        // An upload shows 5=1 where the downloads have 5=0, and adds 6=p at the end.
        EXPECT_NE(Trace().find(" 3=s 5=1 9=1 10=0 19=0 20=0 6=p\n"), std::string::npos) << Trace();
    }
}

TEST_F(NetAdapter, SchemesThatOnlyAnAdapterSpeaks) {
    TcpListener idle;
    const std::string port = std::to_string(idle.port);
    struct row {
        const char *name;
        std::string url;
        const char *list;
        int code;
    };
    // An empty list makes Transfer leave the adapter option out, so the first row expects a
    // transfer without that option to stay away from the loaded plugin.
    const row rows[] = {
        {"an unknown scheme without a plugin adapter", "kspnet://127.0.0.1:" + port + "/", "",
         ERR_UNKPROTOCOL},
        {"https without a plugin adapter", "https://127.0.0.1:" + port + "/", "inbuilt", ERR_UNKPROTOCOL},
        {"https: the adapter refuses ssl", "https://127.0.0.1:" + port + "/", "kspnet|inbuilt",
         ERR_UNKPROTOCOL},
        {"an unknown scheme that the adapter takes but does not speak", "other://127.0.0.1:" + port + "/",
         "kspnet", ERR_UNKPROTOCOL},
        {"the adapter refuses the scheme's host", "other://refuse.invalid/", "kspnet|inbuilt",
         ERR_UNKPROTOCOL},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Transfer("DownloadFile", r.url, r.list), r.code);
        const int s =
            r.code == ERR_UNKPROTOCOL && std::string(r.url).rfind("other://127", 0) == 0 ? idle.Accept() : -1;
        if (s >= 0) close(s);
    }
}

} // namespace
