// DownloadFile and UploadFile against real servers on 127.0.0.1 (lighttpd, the python HTTP peer,
// pyftpdlib and a scripted FTP server): bodies byte for byte to memory and to files, posts and
// multipart uploads, authentication, redirects, chunks, escapes, FTP in both directions, progress
// and cancelling, the asynchronous form, and hostile servers that must end with their codes.
#include "net_fixture.h"

#include "services/dos/dosasync.h"

#include <fstream>
#include <functional>

namespace {

// What the progress callback saw, and whether it asks to cancel.
struct progressrecord {
    int action;
    double count, total;
};
std::vector<progressrecord> g_progress; // test thread
bool g_cancel = false;                  // test thread

int RecordProgress(vmstateinfo *L) {
    auto field = [&](const char *name) {
        vm_PushString(L, name);
        vm_GetTable(L, 1);
        const double v = vm_ToNumber(L, -1);
        vm_SetTop(L, -2);
        return v;
    };
    g_progress.push_back({int(field("action")), field("count"), field("total")});
    vm_PushNumber(L, g_cancel ? 1 : 0);
    return 1;
}

class NetTransfers : public NetLibraryTest {
protected:
    void SetUp() override {
        NetLibraryTest::SetUp();
        g_progress.clear();
        g_cancel = false;
    }
    // Calls a transfer command with the URL, an options table that fill completes (keys and
    // values pushed in pairs), and the progress callback when asked.
    int Transfer(const char *command, const std::string &url,
                 const std::function<void(vmstateinfo *)> &fill = nullptr, bool progress = false) {
        return Call(command, [&](vmstateinfo *S) {
            vm_PushStringLen(S, url.data(), url.size());
            vm_NewTable(S);
            if (fill) fill(S);
            if (progress) vm_PushNativeClosure(S, RecordProgress, 0);
        });
    }
    int Get(const std::string &url, const std::function<void(vmstateinfo *)> &fill = nullptr,
            bool progress = false) {
        return Transfer("DownloadFile", url, fill, progress);
    }
};

void Set(vmstateinfo *S, const char *key, const std::string &value) {
    vm_PushString(S, key);
    vm_PushStringLen(S, value.data(), value.size());
    vm_RawSet(S, -3);
}
void Set(vmstateinfo *S, const char *key, double value) {
    vm_PushString(S, key);
    vm_PushNumber(S, value);
    vm_RawSet(S, -3);
}

// Sets "formdata" to a list of item tables, each given as its fields.
using formfields = std::vector<std::pair<const char *, std::string>>;
void SetFormData(vmstateinfo *S, const std::vector<formfields> &items) {
    vm_PushString(S, "formdata");
    vm_NewTable(S);
    for (size_t i = 0; i < items.size(); i++) {
        vm_NewTable(S);
        for (const auto &[key, value] : items[i]) Set(S, key, value);
        vm_RawSetIndex(S, -2, int(i));
    }
    vm_RawSet(S, -3);
}

std::string Sha256Of(const std::string &text) {
    TempDir d;
    TempDir::Write(d / "x", text);
    const std::string cmd = "sha256sum '" + (d / "x") + "'";
    FILE *p = popen(cmd.c_str(), "r");
    char line[256] = "";
    if (p) {
        if (!fgets(line, sizeof line, p)) line[0] = 0;
        pclose(p);
    }
    return std::string(line).substr(0, 64);
}

TEST_F(NetTransfers, BodiesArriveByteForByteInMemoryAndInFiles) {
    Lighttpd server;
    ASSERT_NE(server.port, 0);
    const size_t sizes[] = {0, 1, 1 << 20, 100 << 20};
    for (size_t size : sizes) {
        const std::string name = "f" + std::to_string(size);
        const std::string body = BytePattern(size);
        TempDir::Write(server.dir / name, body);
        ASSERT_EQ(Get(server.Url("/" + name)), 0) << size;
        EXPECT_EQ(Result(2), double(size));
        EXPECT_TRUE(ResultText(1) == body) << size;
        TempDir out;
        ASSERT_EQ(Get(server.Url("/" + name), [&](vmstateinfo *S) { Set(S, "file", out / "got"); }), 0)
            << size;
        EXPECT_EQ(ResultText(1), "");
        EXPECT_EQ(Result(2), double(size));
        EXPECT_TRUE(TempDir::Read(out / "got") == body) << size;
    }
}

TEST_F(NetTransfers, StatusesRedirectsChunksAndEscapesGiveTheirResults) {
    HttpPeer server;
    ASSERT_NE(server.port, 0);
    struct Case {
        std::string path;
        bool fail404;
        int code;
        std::string body;
    } cases[] = {
        {"/error", false, 0, "server broke"},
        {"/missing", false, 0, "not here"},
        {"/missing", true, ERR_FILENOTFOUND, ""},
        {"/auth", false, ERR_REQAUTH, ""},
        {"/redirect/5", false, 0, "end"},
        {"/redirect/6", false, 0, "redirect 1"},
        {"/chunked", false, 0, "helloabc"},
        {"/echo/a b%c", false, 0, "/echo/a%20b%25c"},
        {"/hostile/tofile", false, ERR_UNKPROTOCOL, ""},
    };
    for (const Case &c : cases) {
        const int code =
            Get(server.Url(c.path), [&](vmstateinfo *S) { Set(S, "fail404", c.fail404 ? 1 : 0); });
        EXPECT_EQ(code, c.code) << c.path;
        if (code == 0) {
            EXPECT_EQ(ResultText(1), c.body) << c.path;
            EXPECT_EQ(Result(2), double(c.body.size())) << c.path;
        }
    }
    ASSERT_EQ(Get("http://user:secret@127.0.0.1:" + std::to_string(server.port) + "/auth"), 0);
    EXPECT_EQ(ResultText(1), "welcome");
    // Encoded URLs keep their escapes of unsafe characters and decode the others.
    ASSERT_EQ(Get(server.Url("/echo/%41%20"), [](vmstateinfo *S) { Set(S, "encoded", 1); }), 0);
    EXPECT_EQ(ResultText(1), "/echo/A%20");
}

TEST_F(NetTransfers, PostsAndMultipartUploadsReachTheServerWhole) {
    HttpPeer server;
    ASSERT_NE(server.port, 0);
    ASSERT_EQ(Get(server.Url("/post"), [](vmstateinfo *S) { Set(S, "post", "a=1&b=2"); }), 0);
    EXPECT_EQ(ResultText(1).substr(0, 7), "a=1&b=2");

    TempDir files;
    const std::string picture = BytePattern(300000);
    TempDir::Write(files / "picture.bin", picture);
    const int code = Transfer(
        "UploadFile", server.Url("/upload"),
        [&](vmstateinfo *S) {
            SetFormData(S, {{{"name", "comment"}, {"data", "hello there"}},
                            {{"name", "upload"},
                             {"file", files / "picture.bin"},
                             {"filealias", "pic.bin"},
                             {"mimetype", "image/x-test"}}});
        },
        true);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(ResultText(1), "comment - - " + Sha256Of("hello there") + "\nupload pic.bin image/x-test " +
                                 Sha256Of(picture));
    ASSERT_FALSE(g_progress.empty());
    bool sawUpload = false, sawResponse = false;
    double last = -1;
    for (const progressrecord &p : g_progress) {
        sawUpload |= p.action == 0;
        sawResponse |= p.action == 1;
        if (p.action == 0) {
            EXPECT_GE(p.count, last);
            EXPECT_LE(p.count, p.total);
            last = p.count;
        }
    }
    EXPECT_TRUE(sawUpload);
    EXPECT_TRUE(sawResponse);
}

TEST_F(NetTransfers, ScriptTextCannotAddALineToARequest) {
    HttpPeer server;
    ASSERT_NE(server.port, 0);
    using Fill = std::function<void(vmstateinfo *)>;
    const struct {
        const char *what;
        const char *command;
        std::string url;
        Fill fill;
        int code;
    } cases[] = {
        {"user agent", "DownloadFile", server.Url("/headers"),
         [](vmstateinfo *S) { Set(S, "useragent", "x\r\nEvil: 1"); }, ERR_WRONGUSAGE},
        {"post type", "DownloadFile", server.Url("/post"),
         [](vmstateinfo *S) {
             Set(S, "post", "a");
             Set(S, "posttype", std::string("text/plain\0x", 12));
         },
         ERR_WRONGUSAGE},
        {"header without line end", "DownloadFile", server.Url("/headers"),
         [](vmstateinfo *S) { Set(S, "customheaders", "X-A: 1"); }, ERR_WRONGUSAGE},
        {"empty header line", "DownloadFile", server.Url("/headers"),
         [](vmstateinfo *S) { Set(S, "customheaders", "X-A: 1\r\n\r\nGET / HTTP/1.1\r\n"); }, ERR_WRONGUSAGE},
        {"bare line feed", "DownloadFile", server.Url("/headers"),
         [](vmstateinfo *S) { Set(S, "customheaders", "X-A: 1\nX-B: 2\r\n"); }, ERR_WRONGUSAGE},
        {"quote in a form name", "UploadFile", server.Url("/upload"),
         [](vmstateinfo *S) {
             SetFormData(S, {{{"name", "a\"b"}, {"data", "x"}}});
         },
         ERR_WRONGUSAGE},
        {"HTTP upload with a file", "UploadFile", server.Url("/upload"),
         [](vmstateinfo *S) { Set(S, "file", "/etc/hostname"); }, ERR_WRONGUSAGE},
        {"https", "DownloadFile", "https://127.0.0.1/", nullptr, ERR_UNKPROTOCOL},
        {"ssl option", "DownloadFile", server.Url("/echo/x"), [](vmstateinfo *S) { Set(S, "ssl", 1); },
         ERR_UNKPROTOCOL},
        {"gopher", "DownloadFile", "gopher://127.0.0.1/", nullptr, ERR_UNKPROTOCOL},
        {"empty password", "DownloadFile", "ftp://user:@127.0.0.1/x", nullptr, ERR_BADURL},
        {"bad port", "DownloadFile", "http://127.0.0.1:x/", nullptr, ERR_BADURL},
        {"bad type", "DownloadFile", "ftp://127.0.0.1/file;type=q", nullptr, ERR_BADURL},
        {"adapters that refuse", "DownloadFile", server.Url("/echo/x"),
         [](vmstateinfo *S) { Set(S, "adapter", "x|y"); }, ERR_SOCKET},
    };
    for (const auto &c : cases) EXPECT_EQ(Transfer(c.command, c.url, c.fill), c.code) << c.what;
    // Whole header lines go out as they are; a line feed in the URL goes out escaped.
    ASSERT_EQ(Get(server.Url("/headers"), [](vmstateinfo *S) { Set(S, "customheaders", "X-Test: 1\r\n"); }),
              0);
    EXPECT_NE(ResultText(1).find("X-Test: 1"), std::string::npos);
    ASSERT_EQ(Get(server.Url("/echo/a\r\nEvil: 1")), 0);
    EXPECT_EQ(ResultText(1), "/echo/a%0d%0aEvil:%201");
    ASSERT_EQ(Get(server.Url("/echo/a%0d%0aX: 1"), [](vmstateinfo *S) { Set(S, "encoded", 1); }), 0);
    EXPECT_EQ(ResultText(1), "/echo/a%0d%0aX:%201");
}

TEST_F(NetTransfers, ProgressCountsUpAndACallbackCancelsWithoutLeavingADescriptor) {
    Lighttpd server;
    ASSERT_NE(server.port, 0);
    const std::string body = BytePattern(3 << 20);
    TempDir::Write(server.dir / "f", body);
    ASSERT_EQ(Get(server.Url("/f"), nullptr, true), 0);
    ASSERT_FALSE(g_progress.empty());
    double last = 0;
    for (const progressrecord &p : g_progress) {
        EXPECT_EQ(p.action, 0);
        EXPECT_EQ(p.total, double(body.size()));
        EXPECT_GE(p.count, last);
        last = p.count;
    }
    EXPECT_EQ(last, double(body.size()));

    const int before = OpenDescriptors();
    g_progress.clear();
    g_cancel = true;
    ASSERT_EQ(Get(server.Url("/f"), nullptr, true), 0); // cancelled: success without results
    EXPECT_EQ(results, 0);
    EXPECT_EQ(g_progress.size(), 1u);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(NetTransfers, TheAsynchronousFormGivesTheSameBytes) {
    Lighttpd server;
    ASSERT_NE(server.port, 0);
    const std::string body = BytePattern(2 << 20);
    TempDir::Write(server.dir / "f", body);
    ASSERT_EQ(Get(server.Url("/f"), [](vmstateinfo *S) { Set(S, "async", 1); }), 0);
    ASSERT_EQ(results, 1);
    KeepResult("op");
    // ContinueAsyncOperation is the dos library's; the step is driven here the way it drives it.
    Deadline d(60000);
    std::string got;
    while (d.left() > 0) {
        int done = 0;
        asyncopinfo *op = nullptr;
        Run([&](vmstateinfo *S) {
            PushGlobal(S, "op");
            ASSERT_EQ(FindAsyncOperation(ksidinfo{0, vm_ToUserdata(S, -1)}, &op), 0);
            vm_SetTop(S, 0);
            const int r = op->step(S, op, &done);
            ASSERT_LT(r, 1000);
            if (done) got.assign(vm_ToString(S, 1), vm_GetStringLength(S, 1));
        });
        if (done) break;
    }
    EXPECT_TRUE(got == body);
    FreeAllAsyncOperations(L);
}

TEST_F(NetTransfers, SilentFailAndTimeOutsEndWithTheirTexts) {
    ASSERT_EQ(Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/",
                  [](vmstateinfo *S) { Set(S, "silentfail", 1); }),
              0);
    EXPECT_EQ(ResultText(1), "The following network error occurred:\nConnection refused");
    EXPECT_EQ(Result(2), -1);
    // The password of the URL is in no message.
    ASSERT_EQ(Get("ftp://user:hunter2@127.0.0.1:" + std::to_string(ClosedPort()) + "/x",
                  [](vmstateinfo *S) { Set(S, "silentfail", 1); }),
              0);
    EXPECT_EQ(ResultText(1).find("hunter2"), std::string::npos);

    HttpPeer server;
    ASSERT_NE(server.port, 0);
    ASSERT_EQ(Cmd("SetNetworkTimeout", {"200"}), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get(server.Url("/silent")), ERR_RECVTIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(NetTransfers, HostileServersEndWithTheirCodesWithinTheTimeOut) {
    HttpPeer server;
    ASSERT_NE(server.port, 0);
    SetNetworkMemoryLimit(8 << 20);
    ASSERT_EQ(Cmd("SetNetworkTimeout", {"1500"}), 0);
    const struct {
        const char *path;
        int code, number;
    } cases[] = {
        {"/hostile/longstatus", ERR_HTTPERROR, 1001},  {"/hostile/longheader", ERR_HTTPERROR, 1001},
        {"/hostile/manyheaders", ERR_RECVTIMEOUT, -1}, {"/hostile/endless", ERR_MEM, -1},
        {"/hostile/hugelength", ERR_MEM, -1},          {"/hostile/bigchunk", ERR_HTTPERROR, 3000},
        {"/hostile/short", ERR_RECVCLOSED, -1},
    };
    for (const auto &c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Get(server.Url(c.path)), c.code) << c.path;
        if (c.number >= 0) {
            EXPECT_EQ(GetErrorNumber(), c.number) << c.path;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.path;
    }
}

TEST_F(NetTransfers, FtpDownloadsAndUploadsBothModes) {
    FtpPeer server;
    ASSERT_NE(server.port, 0);
    const std::string body = BytePattern(1 << 20);
    TempDir::Write(server.dir / "file.bin", body);
    ASSERT_EQ(Get(server.Url("/file.bin")), 0);
    EXPECT_EQ(Result(2), double(body.size()));
    EXPECT_TRUE(ResultText(1) == body);
    TempDir::Write(server.dir / "text.txt", "plain text without line ends");
    ASSERT_EQ(Get(server.Url("/text.txt;type=a")), 0);
    EXPECT_EQ(ResultText(1), "plain text without line ends");
    EXPECT_EQ(Get(server.Url("/none.bin")), ERR_FILENOTFOUND);
    EXPECT_EQ(Get("ftp://user:wrong@127.0.0.1:" + std::to_string(server.port) + "/file.bin"), ERR_FTPAUTH);

    ASSERT_EQ(Transfer("UploadFile", server.Url("/up.bin"), [&](vmstateinfo *S) { Set(S, "data", body); }),
              0);
    EXPECT_EQ(results, 0);
    EXPECT_TRUE(TempDir::Read(server.dir / "up.bin") == body);
    TempDir files;
    TempDir::Write(files / "src.bin", body.substr(0, 5000));
    ASSERT_EQ(Transfer("UploadFile", server.Url("/up2.bin"),
                       [&](vmstateinfo *S) { Set(S, "file", files / "src.bin"); }),
              0);
    EXPECT_TRUE(TempDir::Read(server.dir / "up2.bin") == body.substr(0, 5000));
}

// The scripted FTP server in one mode.
struct OddFtp : ServerPeer {
    explicit OddFtp(const char *mode) {
        scheme = "ftp://";
        Start({"/usr/bin/python3", NetTestDir() + "/ftpodd.py", dir / "port", mode}, true);
    }
    std::string Url() const { return ServerPeer::Url("/f"); }
};

TEST_F(NetTransfers, FtpOddRepliesTheSizeFromTheOpeningReplyAndThePassivePeer) {
    {
        OddFtp server("size150");
        ASSERT_NE(server.port, 0);
        ASSERT_EQ(Get(server.Url(), nullptr, true), 0);
        EXPECT_EQ(ResultText(1), std::string(1234, 'z'));
        ASSERT_FALSE(g_progress.empty());
        EXPECT_EQ(g_progress.front().total, 1234);
    }
    {
        OddFtp server("pasv2"); // the data connection goes to the control peer, not 127.0.0.2
        ASSERT_NE(server.port, 0);
        ASSERT_EQ(Get(server.Url()), 0);
        EXPECT_EQ(ResultText(1), "data");
    }
    {
        OddFtp server("pasvbig");
        ASSERT_NE(server.port, 0);
        EXPECT_EQ(Get(server.Url()), ERR_FTPERROR);
        EXPECT_EQ(GetErrorNumber(), 2);
    }
}

} // namespace
