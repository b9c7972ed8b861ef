// Sockets over POSIX: non-blocking, close-on-exec descriptors, waits through poll() (so descriptors
// of any number work), the texts of the system's and the resolver's codes, the interface list with
// its filter, and the readiness watcher: one epoll thread that wakes the main loop when a watched
// socket has something to read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/linux/ksos_linux.h"
#include "platform/os/ksos_netwatch.h"

namespace {

// Whole milliseconds of a monotonic clock, so that setting the system time cannot stretch or cut a
// wait.
int64_t NowMs() { return ksos_GetMonotonicTime() / 1000; }

} // namespace

// Acts on the whole process: a write to a pipe or socket whose reader is gone then fails with
// EPIPE instead of ending the player.
int ksos_IgnoreSigPipe(void) {
    signal(SIGPIPE, SIG_IGN);
    return 1;
}

// POSIX sockets need no process-wide teardown, so this only reports success.
int ksos_SocketCleanup(void) { return 1; }

// Returns 0 or the errno of socket(); *fd is a valid descriptor only with 0, else -1.
int ksos_SocketCreate(int32_t *fd, int domain, int type, int protocol) {
    *fd = -1;
    // Both flags are set by the creating call itself, so no program started by another thread in
    // between can inherit the descriptor.
    const int s = socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (s < 0) return errno;
    if (domain == AF_INET6) {
        const int on = 1;
        // Keeps an IPv6 socket off IPv4 traffic, so that an IPv4 socket can be bound to the same
        // port beside it.
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    *fd = s;
    return 0;
}

// Resetting to -1 makes a second call do nothing; closing the old number twice could hit a
// descriptor opened since.
void ksos_SocketDestroy(int32_t *fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// A negative time waits without limit, 0 only looks. An error or hang-up on the descriptor also
// counts as ready and gives 0; the next call on the socket then reports it.
int ksos_SocketWait(int32_t fd, int what, int32_t milliseconds) {
    if (fd < 0) return KSOS_SOCK_CLOSED;
    pollfd p{fd, short(((what & KSOS_SOCK_READ) ? POLLIN : 0) | ((what & KSOS_SOCK_WRITE) ? POLLOUT : 0)), 0};
    const int64_t end = milliseconds >= 0 ? NowMs() + milliseconds : 0;
    for (;;) {
        int wait = -1;
        // Computed anew in each round, so signals do not lengthen the wait: of 500 ms, a signal
        // after 200 leaves 300.
        if (milliseconds >= 0) wait = int(std::max<int64_t>(0, end - NowMs()));
        const int n = poll(&p, 1, wait);
        if (n > 0) return 0;
        if (n == 0) return KSOS_SOCK_WOULDBLOCK;
        if (errno != EINTR) return errno;
    }
}

int ksos_SocketBind(int32_t fd, const void *address, uint32_t length) {
    const int on = 1;
    // Lets a restarted server bind its port again while old connections on it are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return bind(fd, static_cast<const sockaddr *>(address), length) == 0 ? 0 : errno;
}

int ksos_SocketListen(int32_t fd, int backlog) { return listen(fd, backlog) == 0 ? 0 : errno; }

// 0 means connected at once. WOULDBLOCK means the attempt goes on: wait for the socket to become
// writable, then ask ksos_SocketConnectResult how it ended.
int ksos_SocketConnectStart(int32_t fd, const void *address, uint32_t length) {
    if (fd < 0) return KSOS_SOCK_CLOSED;
    for (;;) {
        if (connect(fd, static_cast<const sockaddr *>(address), length) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EINPROGRESS || errno == EAGAIN) return KSOS_SOCK_WOULDBLOCK;
        return errno;
    }
}

// Reading SO_ERROR also clears it, so the outcome can be fetched only once. It is 0 while the
// attempt is still under way too, hence the wait for writability first.
int ksos_SocketConnectResult(int32_t fd) {
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
    return error;
}

int ksos_SocketAccept(int32_t fd, int32_t *client, void *address, uint32_t *length) {
    *client = -1;
    if (fd < 0) return KSOS_SOCK_CLOSED;
    for (;;) {
        // The call overwrites len, so each try starts again from the capacity the caller gave;
        // *length changes only on success.
        socklen_t len = *length;
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is
        // asked for here.
        const int c = accept4(fd, static_cast<sockaddr *>(address), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) {
            *client = c;
            *length = len;
            return 0;
        }
        if (errno == EINTR) continue;
        // ECONNABORTED is a client that gave up while queued. It counts as nobody waiting, so the
        // listener carries on.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return KSOS_SOCK_WOULDBLOCK;
        return errno;
    }
}

namespace {

// The result of one send or receive call that moved n bytes (n < 0: failed with errno).
int MoveResult(ssize_t n, size_t *moved, bool receive) {
    if (n > 0) {
        *moved = size_t(n);
        return 0;
    }
    // Zero bytes received is the peer's orderly end of stream; zero bytes sent only means no
    // progress.
    if (n == 0) return receive ? KSOS_SOCK_CLOSED : KSOS_SOCK_WOULDBLOCK;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return KSOS_SOCK_WOULDBLOCK;
    if (errno == EPIPE || errno == ECONNRESET)
        return receive && errno == ECONNRESET ? ECONNRESET : KSOS_SOCK_CLOSED;
    return errno;
}

} // namespace

// May take only part of the data: with 0 returned, *moved tells where the caller has to go on.
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, whatever the process's signal setting.
int ksos_SocketSend(int32_t fd, const void *data, size_t length, size_t *moved) {
    *moved = 0;
    if (fd < 0) return KSOS_SOCK_CLOSED;
    for (;;) {
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EPROTOTYPE)) continue;
        return MoveResult(n, moved, false);
    }
}

// The length has to be above 0, because a stream read of no bytes also returns 0, which MoveResult
// turns into CLOSED.
int ksos_SocketRecv(int32_t fd, void *buffer, size_t length, size_t *moved) {
    *moved = 0;
    if (fd < 0) return KSOS_SOCK_CLOSED;
    for (;;) {
        const ssize_t n = recv(fd, buffer, length, 0);
        if (n < 0 && errno == EINTR) continue;
        return MoveResult(n, moved, true);
    }
}

int ksos_SocketSendTo(int32_t fd, const void *data, size_t length, size_t *moved, const void *address,
                      uint32_t addrlength) {
    *moved = 0;
    if (fd < 0) return KSOS_SOCK_CLOSED;
    for (;;) {
        const ssize_t n =
            sendto(fd, data, length, MSG_NOSIGNAL, static_cast<const sockaddr *>(address), addrlength);
        if (n < 0 && errno == EINTR) continue;
        // An empty datagram was sent in full. MoveResult would take the 0 for a full buffer and
        // the caller would send it again.
        if (n == 0 && length == 0) return 0;
        // The refusal belongs to an earlier datagram: the peer's host answered that nobody listens
        // on that port.
        if (n < 0 && errno == ECONNREFUSED) return KSOS_SOCK_CLOSED;
        return MoveResult(n, moved, false);
    }
}

int ksos_SocketRecvFrom(int32_t fd, void *buffer, size_t length, size_t *moved, void *address,
                        uint32_t *addrlength) {
    *moved = 0;
    if (fd < 0) return KSOS_SOCK_CLOSED;
    for (;;) {
        socklen_t len = *addrlength;
        const ssize_t n = recvfrom(fd, buffer, length, 0, static_cast<sockaddr *>(address), &len);
        if (n < 0 && errno == EINTR) continue;
        // Handled before MoveResult, which would report a length of 0 as the end of a stream. From
        // here on n is negative and errno holds the reason.
        if (n >= 0) {
            *addrlength = len;
            *moved = size_t(n);
            return 0; // an empty datagram is a datagram
        }
        if (errno == ECONNREFUSED) return KSOS_SOCK_CLOSED;
        return MoveResult(n, moved, true);
    }
}

// Tells whether a read would find something without consuming it: 0 for data, CLOSED after the
// end, WOULDBLOCK when nothing is there. A result of 0 bytes is an empty datagram or a stream's
// end, which only the caller's datagram argument can tell apart.
int ksos_SocketPeekByte(int32_t fd, int datagram) {
    if (fd < 0) return KSOS_SOCK_CLOSED;
    char byte;
    for (;;) {
        const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0 || (n == 0 && datagram)) return 0;
        if (n == 0) return KSOS_SOCK_CLOSED;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return KSOS_SOCK_WOULDBLOCK;
        // Unlike ksos_SocketRecv, which passes ECONNRESET on, a reset counts as closed here.
        if (errno == ECONNRESET) return KSOS_SOCK_CLOSED;
        return errno;
    }
}

const char *ksos_SocketErrorText(int code) {
    // The two codes of this layer come before the sign test, so that they get their own texts
    // whatever their values. Positive codes are errno values; 0 has no text.
    if (code == KSOS_SOCK_CLOSED) return "closed";
    if (code == KSOS_SOCK_WOULDBLOCK) return "timeout";
    if (code == 0) return nullptr;
    if (code < 0) return "unknown error";
    return strerror(code);
}

const char *ksos_AddrInfoErrorText(int code) {
    switch (code) {
    case 0: return nullptr;
    case EAI_AGAIN: return "temporary failure in name resolution";
    case EAI_BADFLAGS: return "invalid value for ai_flags";
    case EAI_FAIL: return "non-recoverable failure in name resolution";
    case EAI_FAMILY: return "ai_family not supported";
    case EAI_MEMORY: return "memory allocation failure";
    case EAI_NONAME: return "host or service not provided, or not known";
    case EAI_SERVICE: return "service not supported for socket type";
    case EAI_SOCKTYPE: return "ai_socktype not supported";
    // The cause is in errno, so the text has to be fetched before another call changes it.
    case EAI_SYSTEM: return strerror(errno);
    case EAI_OVERFLOW: return "argument buffer overflow";
    default: return gai_strerror(code);
    }
}

// Appends "name\0address\0" and a further null that ends the list. Returns 1 when added, 0 when
// the address is filtered out, of another family or too long for the space left; the buffer is
// then unchanged.
int ksos_AppendInterfaceAddress(char *buffer, size_t size, size_t *used, const char *name,
                                const void *sockaddress, int linklocal) {
    const auto *sa = static_cast<const sockaddr *>(sockaddress);
    if (!sa || !name) return 0;
    char text[INET6_ADDRSTRLEN] = "";
    if (sa->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(sa);
        const uint32_t a = ntohl(in->sin_addr.s_addr);
        // In host order the top byte is the first number, so this drops 127.x.x.x.
        if ((a >> 24) == 127) return 0;
        // 0xA9FE is 169.254, the IPv4 link-local range.
        if (!linklocal && (a >> 16) == 0xA9FE) return 0;
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (sa->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        const in6_addr &a = in6->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_V4MAPPED(&a)) return 0;
        if (IN6_IS_ADDR_V4COMPAT(&a)) return 0;
        if (!linklocal && IN6_IS_ADDR_LINKLOCAL(&a)) return 0;
        inet_ntop(AF_INET6, &a, text, sizeof text);
    } else {
        return 0;
    }
    const size_t need = strlen(name) + 1 + strlen(text) + 1;
    if (*used + need + 1 > size) return 0;
    memcpy(buffer + *used, name, strlen(name) + 1);
    *used += strlen(name) + 1;
    memcpy(buffer + *used, text, strlen(text) + 1);
    *used += strlen(text) + 1;
    // Not counted in *used, so the next entry overwrites it and the list stays terminated after
    // every step.
    buffer[*used] = 0;
    return 1;
}

// The caller owns the returned buffer. Null means that the query or the allocation failed.
char *ksos_GetInterfaceList(int linklocal) {
    constexpr size_t kSize = 65536;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return nullptr;
    auto *buffer = static_cast<char *>(ksos_AllocMem(kSize, 1));
    if (!buffer) {
        freeifaddrs(list);
        return nullptr;
    }
    size_t used = 0;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        // An interface without an address can have a null ifa_addr.
        if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK)) continue;
        // The result is ignored: an address that is filtered or does not fit is left out, and the
        // walk goes on.
        ksos_AppendInterfaceAddress(buffer, kSize, &used, i->ifa_name, i->ifa_addr, linklocal);
    }
    freeifaddrs(list);
    return buffer;
}

// ---- Readiness watcher ----

namespace {

// Shared between the main thread and the watcher thread; guarded by g_watchMutex.
std::mutex g_watchMutex;
// The pointer is the identity of a watch, so each socket needs a flag of its own; removing one
// watch would silence another that shares it.
std::unordered_set<uint32_t *> g_watchFlags;    // the flags of the sockets now watched
// The watcher reads these without the mutex, which works because they are set before it is created
// and closed only after it is joined.
int g_epoll = -1, g_stopFd = -1, g_gateFd = -1; // set and cleared by the main thread
pthread_t g_watchThread;
bool g_watchRunning = false; // main thread only
// Set by the main thread while it waits where it cannot watch the sockets itself (inside SDL, in a
// display adapter); read by the watcher thread, which sleeps on g_gateFd while it is clear.
std::atomic<bool> g_gateOpen{false};

// Sets the flags of the reported sockets; false when the stop descriptor was among them (*any: a
// flag was set).
bool TakeReports(const epoll_event *events, int n, bool *any) {
    // Held while the flags are written, so once ksos_NetWatchRemove has returned no thread writes
    // to that flag any more.
    std::lock_guard<std::mutex> lock(g_watchMutex);
    for (int i = 0; i < n; i++) {
        auto *flag = static_cast<uint32_t *>(events[i].data.ptr);
        if (!flag) return false; // the stop descriptor
        // The watch was removed after epoll had handed out this event; the flag's memory may be
        // gone.
        if (!g_watchFlags.count(flag)) continue;
        // Bit 1 reports an arrival; bit 2 the peer's hang-up, which stream watches keep until
        // their owner clears it (one-shot watches are cleared whole when re-armed).
        const bool hangup = events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
        // An atomic OR keeps what is already set: after a hang-up made it 3, a plain arrival
        // leaves it 3.
        __atomic_fetch_or(flag, hangup ? 3u : 1u, __ATOMIC_RELEASE);
        *any = true;
    }
    return true;
}

// Sleeps on the gate while it is closed and in epoll while it is open. The stop descriptor is in
// both waits, so ksos_NetWatchStop reaches the thread in either.
void *WatchThread(void *) {
    epoll_event events[64];
    for (;;) {
        if (!g_gateOpen.load(std::memory_order_acquire)) {
            pollfd p[2] = {{g_gateFd, POLLIN, 0}, {g_stopFd, POLLIN, 0}};
            if (poll(p, 2, -1) < 0 && errno != EINTR) return nullptr;
            if (p[1].revents) return nullptr;
            uint64_t count = 0;
            // Takes the count back to 0, or poll would return at once in every round. The gate
            // itself is decided by g_gateOpen, read again at the top.
            if (read(g_gateFd, &count, sizeof count) < 0) {
                // Nothing was pending: the gate is looked at again.
            }
            continue;
        }
        const int n = epoll_wait(g_epoll, events, 64, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        bool wake = false;
        if (!TakeReports(events, n, &wake)) return nullptr;
        // One wake for the whole batch, after its flags are set and the mutex is released, so the
        // main loop finds them in place.
        if (wake) ksos_WakeMainLoop();
    }
}

// Started by the first watch. A failure leaves all descriptors at -1, so the next watch tries
// again.
bool StartWatcher() {
    if (g_watchRunning) return true;
    g_epoll = epoll_create1(EPOLL_CLOEXEC);
    g_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_gateFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_epoll < 0 || g_stopFd < 0 || g_gateFd < 0) {
        for (int fd : {g_epoll, g_stopFd, g_gateFd})
            if (fd >= 0) close(fd);
        g_epoll = g_stopFd = g_gateFd = -1;
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The null pointer marks the stop descriptor for TakeReports; watched sockets carry their
    // flag's address here.
    ev.data.ptr = nullptr;
    epoll_ctl(g_epoll, EPOLL_CTL_ADD, g_stopFd, &ev);
    if (pthread_create(&g_watchThread, nullptr, WatchThread, nullptr) != 0) {
        for (int fd : {g_epoll, g_stopFd, g_gateFd}) close(fd);
        g_epoll = g_stopFd = g_gateFd = -1;
        return false;
    }
    g_watchRunning = true;
    return true;
}

// One-shot watches report once until re-armed; stream watches report every arrival (edge-triggered).
int Arm(int op, int32_t fd, uint32_t *flag, bool stream = false) {
    epoll_event ev{};
    // Without either mode, unread data would make epoll_wait return again and again until the main
    // thread read it. EPOLLHUP and EPOLLERR are reported unasked.
    ev.events = EPOLLIN | EPOLLRDHUP | (stream ? EPOLLET : EPOLLONESHOT);
    ev.data.ptr = flag;
    return epoll_ctl(g_epoll, op, fd, &ev) == 0 ? 0 : errno;
}

} // namespace

namespace {

int AddWatch(int32_t fd, uint32_t *flag, bool stream) {
    if (fd < 0) return EBADF;
    if (!StartWatcher()) return ENOMEM;
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        // Has to come before Arm: data may be waiting already, and TakeReports drops a report
        // whose flag it does not know, which would lose a one-shot watch's only report.
        g_watchFlags.insert(flag);
    }
    const int result = Arm(EPOLL_CTL_ADD, fd, flag, stream);
    if (result != 0) {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        g_watchFlags.erase(flag);
    }
    return result;
}

} // namespace

int ksos_NetWatchAdd(int32_t fd, uint32_t *flag) { return AddWatch(fd, flag, false); }
int ksos_NetWatchAddStream(int32_t fd, uint32_t *flag) { return AddWatch(fd, flag, true); }

// For one-shot watches: Arm is called without stream, so the watch is one-shot afterwards.
void ksos_NetWatchRearm(int32_t fd, uint32_t *flag) {
    if (!g_watchRunning || fd < 0) return;
    // Cleared before arming, since a report may follow at once when unread data remain; the other
    // order could wipe it out.
    __atomic_store_n(flag, 0u, __ATOMIC_RELEASE);
    Arm(EPOLL_CTL_MOD, fd, flag);
}

// A negative fd, for a socket closed already, still forgets the flag.
void ksos_NetWatchRemove(int32_t fd, uint32_t *flag) {
    if (!g_watchRunning) return;
    if (fd >= 0) epoll_ctl(g_epoll, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard<std::mutex> lock(g_watchMutex);
    g_watchFlags.erase(flag);
}

void ksos_NetWatchStop(void) {
    if (!g_watchRunning) return;
    const uint64_t one = 1;
    if (write(g_stopFd, &one, sizeof one) < 0) {
        // The thread still ends when the descriptors close below.
    }
    // The descriptors may be closed only after the thread has left its waits on them.
    pthread_join(g_watchThread, nullptr);
    for (int fd : {g_epoll, g_stopFd, g_gateFd}) close(fd);
    g_epoll = g_stopFd = g_gateFd = -1;
    g_watchRunning = false;
    // A watcher started later begins with the gate closed.
    g_gateOpen.store(false);
    std::lock_guard<std::mutex> lock(g_watchMutex);
    g_watchFlags.clear();
}

// An epoll descriptor can itself be polled: it turns readable when a watched socket has a report,
// which ksos_NetWatchHarvest then collects.
int ksos_NetWatchFd(void) { return g_watchRunning ? g_epoll : -1; }

namespace {
uint64_t g_harvests = 0; // main thread only
} // namespace

uint64_t ksos_NetWatchHarvests(void) { return g_harvests; }

// Lets the main thread collect reports itself, without blocking and without a wake. Returns 1 when
// a flag was set.
int ksos_NetWatchHarvest(void) {
    if (!g_watchRunning) return 0;
    g_harvests++;
    epoll_event events[64];
    bool any = false;
    for (;;) {
        const int n = epoll_wait(g_epoll, events, 64, 0);
        if (n <= 0) break;
        // The stop descriptor reports only while the watcher ends, which the main thread waits for.
        TakeReports(events, n, &any);
        // A batch that is not full emptied the queue: 70 reports come as 64 and then 6.
        if (n < 64) break;
    }
    return any ? 1 : 0;
}

// Closing does not interrupt a watcher already in epoll_wait; it handles one more batch and then
// sleeps at the gate.
void ksos_NetWatchGate(int open) {
    if (!g_watchRunning) return;
    if (!open) {
        g_gateOpen.store(false, std::memory_order_release);
        return;
    }
    // Only the change from closed to open writes to the descriptor, so repeated opening costs no
    // system call.
    if (g_gateOpen.exchange(true, std::memory_order_acq_rel)) return;
    const uint64_t one = 1;
    if (write(g_gateFd, &one, sizeof one) < 0) {
        // The counter is full: the watcher is awake already.
    }
}
