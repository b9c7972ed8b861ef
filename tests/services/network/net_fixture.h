// The network library called as the interpreter calls it, and the peers its tests talk to: plain
// sockets on 127.0.0.1 at ports the system chooses, and server processes started for a test and
// killed at its end.
#pragma once

#include "services/network/netlib.h"

#include "../../vmlib_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/tempdir.h"
#include "support/test_files.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class NetLibraryTest : public VmLibraryTest {
protected:
    void SetUp() override { OpenWith(InitNetworkLibrary); }
    void TearDown() override {
        FreeNetworkLibrary(L);
        SetNetworkTimeoutValue(10000);
        SetNetworkProtocolValue(NETPROTO_IPV4);
        SetNetworkMemoryLimit(uint64_t(512) << 20);
        Close();
    }
    // Pushes each argument: numbers, "$text" as text, "nil" as Nil.
    int Cmd(const char *command, const std::vector<std::string> &args) {
        return Call(command, [&](vmstateinfo *S) {
            for (const std::string &a : args) {
                if (a == "nil")
                    vm_PushNil(S);
                else if (!a.empty() && a[0] == '$')
                    vm_PushStringLen(S, a.data() + 1, a.size() - 1);
                else
                    vm_PushNumber(S, std::stod(a));
            }
        });
    }
    std::string Message(int code) {
        char text[2048];
        FormatErrorMessage(code, text, sizeof text);
        return text;
    }
};

// A deadline for the waits of the tests.
struct Deadline {
    std::chrono::steady_clock::time_point end;
    explicit Deadline(int ms = 10000)
        : end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
    int left() const {
        auto d = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                     .count();
        return d > 0 ? int(d) : 0;
    }
};

// A listening TCP socket on 127.0.0.1 at a free port.
struct TcpListener {
    int fd = -1;
    int port = 0;
    TcpListener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 64);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~TcpListener() { close(fd); }
    // The next client, or -1 when none came before the deadline.
    int Accept(int ms = 10000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// A port on 127.0.0.1 where nothing listens (bound and closed again).
inline int ClosedPort() {
    TcpListener l;
    return l.port;
}

// Reads until the peer closes or the deadline: the bytes read, and whether it closed.
inline std::string ReadUntilClosed(int fd, bool *closed, int ms = 10000) {
    std::string data;
    Deadline d(ms);
    *closed = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, d.left()) != 1) return data;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            *closed = true;
            return data;
        }
        data.append(buffer, size_t(n));
    }
}

// Reads from fd into *seen until done(*seen) holds: false at the deadline or the peer's close.
inline bool ReadUntil(int fd, std::string *seen, const std::function<bool(const std::string &)> &done,
                      int ms = 10000) {
    Deadline d(ms);
    while (!done(*seen)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, d.left()) != 1) return false;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        seen->append(buffer, size_t(n));
    }
    return true;
}

// Sends all of data: false when the peer went.
inline bool SendAll(int fd, const std::string &data) {
    for (size_t at = 0; at < data.size();) {
        const ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

// A process started for a test; killed and reaped at the end.
struct PeerProcess {
    pid_t pid = -1;
    explicit PeerProcess(const std::vector<std::string> &argv) {
        pid = fork();
        if (pid == 0) {
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            setpgid(0, 0);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~PeerProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Whether something accepts connections at 127.0.0.1:port before the deadline.
inline bool WaitForPort(int port, int ms = 15000) {
    Deadline d(ms);
    while (d.left() > 0) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return true;
        pollfd none{-1, 0, 0};
        poll(&none, 0, 20); // the server is still starting: look again shortly
    }
    return false;
}

// The folder of this file, where the peers' scripts are.
inline std::string NetTestDir() { return testfiles::Fixture("../services/network"); }

// Waits until a file exists and returns its text ("" at the deadline).
inline std::string AwaitFile(const std::string &path, int ms = 15000) {
    Deadline d(ms);
    while (d.left() > 0) {
        if (access(path.c_str(), F_OK) == 0) return TempDir::Read(path);
        pollfd none{-1, 0, 0};
        poll(&none, 0, 10); // the server is still starting: look again shortly
    }
    return "";
}

// A server process over a folder of files at 127.0.0.1:port (0 when it did not start).
struct ServerPeer {
    TempDir dir;
    std::unique_ptr<PeerProcess> process;
    int port = 0;
    std::string scheme = "http://";
    // Starts argv; the port is read from dir/port when portfile is set, else it is the one given.
    void Start(const std::vector<std::string> &argv, bool portfile, int given = 0) {
        process = std::make_unique<PeerProcess>(argv);
        port = portfile ? atoi(AwaitFile(dir / "port").c_str()) : WaitForPort(given) ? given : 0;
    }
    std::string Url(const std::string &path) const {
        return scheme + "127.0.0.1:" + std::to_string(port) + path;
    }
};

// The HTTP peer (httpd.py).
struct HttpPeer : ServerPeer {
    HttpPeer() { Start({"/usr/bin/python3", NetTestDir() + "/httpd.py", dir / "port", dir.path()}, true); }
};

// lighttpd.
struct Lighttpd : ServerPeer {
    Lighttpd() {
        const int free = ClosedPort();
        TempDir::Write(dir / "lighttpd.conf",
                       "server.document-root = \"" + dir.path() +
                           "\"\nserver.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(free) +
                           "\nserver.errorlog = \"" + (dir / "error.log") + "\"\n");
        Start({"lighttpd", "-D", "-f", dir / "lighttpd.conf"}, false, free);
    }
};

// pyftpdlib, with one user (user / pass) allowed to write.
struct FtpPeer : ServerPeer {
    FtpPeer() {
        scheme = "ftp://user:pass@";
        const int free = ClosedPort();
        Start({"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(free), "-d",
               dir.path(), "-w", "-u", "user", "-P", "pass"},
              false, free);
    }
};

// Open descriptors of this process.
inline int OpenDescriptors() {
    int n = 0;
    for (int fd = 0; fd < 4096; fd++)
        if (fcntl(fd, F_GETFD) != -1) n++;
    return n;
}
