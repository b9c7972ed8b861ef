// The network transport: settings, connecting and binding over resolved addresses, and the engines
// that receive and send with the time-out. Waits are poll() on the socket in short slices with the
// event poll between them, so a window stays alive and Ctrl-C ends a wait at once.
#include "services/network/nettransport.h"

#include "core/args.h"
#include "core/attrs.h"
#include "core/errors/errors.h"
#include "core/events/eventloop.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Library settings; main thread.
int g_protocol = NETPROTO_IPV4;
// Zero or less means no time-out: NetDeadline then gives -1.
int g_timeoutMs = 10000;
// 536,870,912 bytes; bounds what ReceiveScriptData gathers when no callback takes the data.
uint64_t g_memoryLimit = uint64_t(512) << 20;
bool g_socketLayer = false;
char g_probeHost[256] = "www.example.org";

// The longest single wait between two event polls.
constexpr int kWaitSliceMs = 10;

} // namespace

int GetNetworkProtocol() { return g_protocol; }
void SetNetworkProtocolValue(int protocol) { g_protocol = protocol; }
int GetNetworkTimeout() { return g_timeoutMs; }
void SetNetworkTimeoutValue(int milliseconds) { g_timeoutMs = milliseconds; }
uint64_t GetNetworkMemoryLimit() { return g_memoryLimit; }
void SetNetworkMemoryLimit(uint64_t bytes) { g_memoryLimit = bytes; }
const char *GetOnlineProbeHost() { return g_probeHost; }
void SetOnlineProbeHost(const char *host) { snprintf(g_probeHost, sizeof g_probeHost, "%s", host); }

// May be called before each use: once a start has succeeded, later calls do nothing, and a failed
// start leaves the flag clear so that the next call tries again.
int StartSocketLayer() {
    if (g_socketLayer) return 0;
    // Without this, writing to a connection that the peer has closed would raise SIGPIPE, which
    // ends the process by default.
    if (!ksos_IgnoreSigPipe()) return ERR_OPENSOCKET;
    g_socketLayer = true;
    return 0;
}
bool NetSocketLayerStarted() { return g_socketLayer; }
void EndSocketLayer() {
    if (!g_socketLayer) return;
    ksos_NetWatchStop();
    ksos_SocketCleanup();
    g_socketLayer = false;
}

int FamilyOfProtocol(int protocol) {
    return protocol == NETPROTO_IPV4 ? AF_INET : protocol == NETPROTO_IPV6 ? AF_INET6 : AF_UNSPEC;
}
int ProtocolOfFamily(int family) {
    return family == 0          ? NETPROTO_AUTO
           : family == AF_INET  ? NETPROTO_IPV4
           : family == AF_INET6 ? NETPROTO_IPV6
                                : NETPROTO_UNKNOWN;
}

namespace {

// The entries of an adapter list in lower case.
std::vector<std::string> AdapterEntries(const char *list) {
    // An entry is closed at each '|' and at the terminator, so there is at least one: null and ""
    // give a single empty entry, and "A||b" gives "a", "" and "b".
    std::vector<std::string> entries;
    std::string entry;
    for (const char *p = list ? list : "";; p++) {
        if (*p == '|' || *p == 0) {
            entries.push_back(entry);
            entry.clear();
            if (!*p) break;
        } else {
            entry += char(tolower(static_cast<unsigned char>(*p)));
        }
    }
    return entries;
}

// Expects lower case, as AdapterEntries delivers it. The empty entry counts as built in, so an
// absent list admits the built-in transport and names no plugin.
bool IsBuiltinName(const std::string &e) {
    return e.empty() || e == "default" || e == "inbuilt" || e == "native";
}

} // namespace

// Not the opposite of AdapterListNamesPlugin: for "foo|default" both are true.
bool AdapterListAdmitsInbuilt(const char *list) {
    for (const std::string &e : AdapterEntries(list))
        if (IsBuiltinName(e)) return true;
    return false;
}

bool AdapterListNamesPlugin(const char *list) {
    for (const std::string &e : AdapterEntries(list))
        if (!IsBuiltinName(e)) return true;
    return false;
}

int64_t NetNowMs() { return ksos_GetMonotonicTime() / 1000; }

// -1 stands for no deadline, which is why the waits test for deadline >= 0.
int64_t NetDeadline() { return g_timeoutMs > 0 ? NetNowMs() + g_timeoutMs : -1; }

// The resolver's codes are a set of their own, apart from the errno values, so the caller must say
// where a code came from for the right text to be found.
int SocketError(int code, bool resolver) {
    if (code >= 1000) return code; // an adapter's own error code
    const char *text = resolver ? ksos_AddrInfoErrorText(code) : ksos_SocketErrorText(code);
    SetErrorString(text ? text : "unknown error");
    return ERR_SOCKET;
}

namespace {

// Lets events run: 0, or the code that ends the wait.
int PollOnce(vmstateinfo *L) {
    if (!L) return 0;
    int code = 0;
    if (PollEvents(L, EVREASON_BLOCKING, &code)) return code ? code : ERR_USERABORT;
    if (vm_GetUserAbort()) return ERR_USERABORT;
    return 0;
}

// Waits on a descriptor until ready or the deadline, in slices with the event poll between
// (without L or with nopoll, in one wait). 0 ready, 1 the deadline passed, or the poll's code.
int WaitFd(vmstateinfo *L, int32_t fd, int what, int64_t deadline, bool poll) {
    poll = poll && L;
    for (;;) {
        // Without polling, one wait may last until the deadline, or without limit when there is
        // none. With polling, a wait is cut to 10 ms, or to the time left: with 4 ms to go the
        // slice is 4.
        int slice = poll ? kWaitSliceMs : -1;
        if (deadline >= 0) {
            const int64_t left = deadline - NetNowMs();
            // Past the deadline the socket is still asked once without waiting, so one that is
            // ready now is not reported as timed out.
            if (left <= 0) return ksos_SocketWait(fd, what, 0) == 0 ? 0 : 1;
            slice = slice < 0 ? int(std::min<int64_t>(left, INT32_MAX)) : int(std::min<int64_t>(left, slice));
        }
        const int r = ksos_SocketWait(fd, what, slice);
        if (r != KSOS_SOCK_WOULDBLOCK) return 0; // ready, or the call that follows reports the error
        if (poll)
            if (int err = PollOnce(L)) return err;
    }
}

// Lets a unique_ptr free the getaddrinfo list on each way out of the functions below.
struct addrinfodeleter {
    void operator()(addrinfo *a) const { freeaddrinfo(a); }
};

// Re-creates *fd for the family when it has none or another one: true when there is a socket.
bool SocketForFamily(int32_t *fd, int *family, int wanted, int socktype) {
    if (*fd >= 0 && *family == wanted) return true;
    ksos_SocketDestroy(fd);
    *family = 0;
    // The callers read errno after a failure, so nothing that could change it may come between.
    if (ksos_SocketCreate(fd, wanted, socktype, 0) != 0) return false;
    *family = wanted;
    return true;
}

} // namespace

// Tries the resolved addresses in turn. Gives 0, a code from 1000 on when the event poll ended the
// wait, or else a raw code, which is the resolver's if *resolver is set and the socket's if not.
// After a failure *fd may still be open, and closing it is the caller's task.
int ConnectSocketToHost(vmstateinfo *L, int32_t *fd, int *family, const char *host, const char *service,
                        int socktype, int timeoutms, bool *resolver) {
    *resolver = false;
    // One deadline serves all addresses together. It starts before the name lookup, so the
    // lookup's time counts, although the deadline cannot interrupt getaddrinfo.
    const int64_t deadline = timeoutms > 0 ? NetNowMs() + timeoutms : -1;
    addrinfo hints{};
    // A socket that exists already limits the lookup to its family; ConnectToHost uses this to
    // hold to a fixed protocol.
    hints.ai_family = *fd >= 0 ? *family : AF_UNSPEC;
    hints.ai_socktype = socktype;
    addrinfo *list = nullptr;
    if (int r = getaddrinfo(host, service, &hints, &list)) {
        *resolver = true;
        return r;
    }
    std::unique_ptr<addrinfo, addrinfodeleter> owner(list);
    int result = ECONNREFUSED;
    for (addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        if (!SocketForFamily(fd, family, a->ai_family, socktype)) {
            result = errno ? errno : EAFNOSUPPORT;
            continue;
        }
        result = ksos_SocketConnectStart(*fd, a->ai_addr, uint32_t(a->ai_addrlen));
        // The connect is under way. The socket turns writable when the attempt has ended, well or
        // badly, and ksos_SocketConnectResult then tells which; a time-out keeps
        // KSOS_SOCK_WOULDBLOCK as the result.
        if (result == KSOS_SOCK_WOULDBLOCK) {
            const int w = WaitFd(L, *fd, KSOS_SOCK_WRITE, deadline, true);
            if (w >= 1000) return w;
            result = w == 1 ? KSOS_SOCK_WOULDBLOCK : ksos_SocketConnectResult(*fd);
        }
        if (result == 0) return 0;
        if (deadline >= 0 && NetNowMs() >= deadline) break;
        // The next address gets a fresh socket: a failed connect leaves this one unusable.
        ksos_SocketDestroy(fd);
        *family = 0;
    }
    return result;
}

int BindSocketAddress(int32_t *fd, int *family, const char *host, const char *port, int socktype,
                      bool *resolver) {
    *resolver = false;
    addrinfo hints{};
    hints.ai_family = *fd >= 0 ? *family : AF_UNSPEC;
    hints.ai_socktype = socktype;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *list = nullptr;
    // Null and "*" both pass a null node, which together with AI_PASSIVE resolves to the wildcard
    // address. An absent port becomes "0", which lets the system choose one.
    const char *node = host && std::strcmp(host, "*") != 0 ? host : nullptr;
    if (int r = getaddrinfo(node, port && *port ? port : "0", &hints, &list)) {
        *resolver = true;
        return r;
    }
    std::unique_ptr<addrinfo, addrinfodeleter> owner(list);
    int result = EADDRNOTAVAIL;
    for (addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        if (!SocketForFamily(fd, family, a->ai_family, socktype)) {
            result = errno;
            continue;
        }
        // After a failed bind the same socket is tried with the next address of its family, unlike
        // after a failed connect.
        result = ksos_SocketBind(*fd, a->ai_addr, uint32_t(a->ai_addrlen));
        if (result == 0) return 0;
    }
    return result;
}

// r carries the first failure of bind or listen. The socket is closed here in that case, so the
// caller has none to clean up.
int BindServerSocket(int32_t *fd, int *family, const char *iface, const char *port, int backlog) {
    bool resolver = false;
    int r = BindSocketAddress(fd, family, iface, port, SOCK_STREAM, &resolver);
    if (r == 0) r = ksos_SocketListen(*fd, backlog);
    if (r == 0) return 0;
    ksos_SocketDestroy(fd);
    return SocketError(r, resolver);
}

connectioninfo *NewConnection(int32_t fd, int family) {
    auto *c = new (std::nothrow) connectioninfo;
    if (!c) return nullptr;
    c->fd = fd;
    c->family = family;
    return c;
}

// Hands the connection over through *out only on success; after a failure the socket and the
// record are gone and *out is null.
int ConnectToHost(vmstateinfo *L, const char *host, int port, int protocol, connectioninfo **out) {
    *out = nullptr;
    connectioninfo *c = NewConnection(-1, 0);
    if (!c) return ERR_MEM;
    const int family = FamilyOfProtocol(protocol);
    if (family != AF_UNSPEC) {
        if (int r = ksos_SocketCreate(&c->fd, family, SOCK_STREAM, 0)) {
            delete c;
            return SocketError(r, false);
        }
        c->family = family;
    }
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    bool resolver = false;
    const int r =
        ConnectSocketToHost(L, &c->fd, &c->family, host, service, SOCK_STREAM, g_timeoutMs, &resolver);
    if (r == 0) {
        *out = c;
        return 0;
    }
    ksos_SocketDestroy(&c->fd);
    delete c;
    // Codes from 1000 on are final already. A user abort takes precedence over the socket's own
    // message.
    if (r >= 1000) return r;
    if (vm_GetUserAbort()) return ERR_USERABORT;
    return SocketError(r, resolver);
}

// The watcher is given the address of watchready, so c must stay where it is until
// FreeConnectionRecord has removed the watch.
void WatchConnection(connectioninfo *c) {
    if (c->watched || c->fd < 0) return;
    if (ksos_NetWatchAddStream(c->fd, &c->watchready) == 0) c->watched = true;
    // Starts out as ready: bytes that came before the watch might bring no event of their own, so
    // the first reader finds out by reading.
    __atomic_store_n(&c->watchready, 1u, __ATOMIC_RELEASE);
}

// Sets bit 1 again when something may still be unread, either because the last read did not drain
// the socket or because bit 2 reports a hang-up.
void RearmConnection(connectioninfo *c) {
    // After a hang-up no edge follows: a short read may still have left the close unread.
    if (c->watched && (!c->drained || (__atomic_load_n(&c->watchready, __ATOMIC_ACQUIRE) & 2)))
        __atomic_fetch_or(&c->watchready, 1u, __ATOMIC_RELEASE);
}

// Overwrites the buffer from its start, so it may be called only when first == last; otherwise
// unread bytes are lost.
int FillConnectionBuffer(connectioninfo *c) {
    size_t moved = 0;
    const int r = c->recv ? c->recv(c, c->buffer, sizeof c->buffer, &moved)
                          : ksos_SocketRecv(c->fd, c->buffer, sizeof c->buffer, &moved);
    if (r == 0) {
        c->first = 0;
        c->last = moved;
        // A read that fills the buffer may have left more behind; a shorter one is taken to have
        // emptied the socket.
        c->drained = moved < sizeof c->buffer;
    } else if (r != KSOS_SOCK_WOULDBLOCK) {
        c->peerclosed = 1;
    } else {
        c->drained = true;
    }
    return r;
}

void FreeConnectionRecord(vmstateinfo *L, connectioninfo *c) {
    if (!c) return;
    CloseAdapterConnection(c);
    // Must come before the socket is closed and c is deleted: descriptor numbers are reused, and
    // the watcher was given a pointer into c.
    if (c->watched) ksos_NetWatchRemove(c->fd, &c->watchready);
    ksos_SocketDestroy(&c->fd);
    if (L) {
        vm_ReleaseRef(L, VM_REGISTRYINDEX, c->progressfunc);
        vm_ReleaseRef(L, VM_REGISTRYINDEX, c->progressdata);
    }
    delete c;
}

int ConnRecv(connectioninfo *c, void *buffer, size_t length, size_t *moved) {
    *moved = 0;
    // Buffered bytes arrived earlier and must go out first. They are returned alone, so a result
    // shorter than length does not mean the end of the data.
    if (c->first < c->last) {
        const size_t n = std::min(length, c->last - c->first);
        std::memcpy(buffer, c->buffer + c->first, n);
        c->first += n;
        *moved = n;
        return 0;
    }
    if (c->recv) return c->recv(c, buffer, length, moved);
    return ksos_SocketRecv(c->fd, buffer, length, moved);
}

int ConnWait(vmstateinfo *L, connectioninfo *c, int what, int64_t deadline) {
    // The socket may be empty while bytes lie in the buffer; waiting on it could then run into the
    // deadline with data at hand.
    if (what == KSOS_SOCK_READ && c->first < c->last) return 0;
    if (c->recv || c->send) {
        // No descriptor to wait on: memory input is always ready, and an adapter waits inside its
        // own calls. Events get their turn before the next call.
        if (deadline >= 0 && NetNowMs() >= deadline) return 1;
        return c->nopoll ? 0 : PollOnce(L);
    }
    return WaitFd(L, c->fd, what, deadline, !c->nopoll);
}

// Gives 0 when all is sent, 1 when the time-out passed, or the code of the poll, the callback or
// the socket. *sent counts the bytes that moved in each case, so a caller can tell how far a
// failed send got.
int ConnSendAll(vmstateinfo *L, connectioninfo *c, const void *data, size_t length, size_t *sent) {
    *sent = 0;
    const auto *p = static_cast<const uint8_t *>(data);
    int64_t deadline = NetDeadline();
    while (*sent < length) {
        size_t moved = 0;
        const int r = c->send ? c->send(c, p + *sent, length - *sent, &moved)
                              : ksos_SocketSend(c->fd, p + *sent, length - *sent, &moved);
        if (r == 0) {
            *sent += moved;
            // Each block that moves starts the time-out afresh, so it limits a stall and not the
            // whole transfer.
            deadline = NetDeadline();
            if (c->progressfunc >= 0) {
                c->count += moved;
                if (int err = CallTransferProgress(L, c)) return err;
            }
            continue;
        }
        if (r != KSOS_SOCK_WOULDBLOCK) return r;
        const int w = ConnWait(L, c, KSOS_SOCK_WRITE, deadline);
        if (w) return w;
    }
    return 0;
}

namespace {

// Pushes the message table {action, ...fill, userdata} and calls the function below it.
template <typename Fill>
int CallWithMessage(vmstateinfo *L, int callback, int userdata, Fill fill) {
    if (!vm_EnsureStack(L, 4)) return ERR_STACK;
    vm_RawGetIndex(L, VM_REGISTRYINDEX, callback);
    vm_NewTable(L);
    fill();
    if (userdata >= 0) {
        vm_PushString(L, "userdata");
        vm_RawGetIndex(L, VM_REGISTRYINDEX, userdata);
        vm_RawSet(L, -3);
    }
    // Raised only around the call. Script errors come back as a code from the protected call, so
    // the depth is lowered after them too.
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, GetRuntimeAttr(RTATTR_CALLBACKDEPTH) + 1);
    const int err = vm_ProtectedCall(L, 1, 1, 0);
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, GetRuntimeAttr(RTATTR_CALLBACKDEPTH) - 1);
    if (err) return err;
    int numerr = 0;
    const double answer = vm_GetCallbackNumber(L, -1, &numerr);
    vm_SetTop(L, -2);
    if (numerr) return numerr;
    if (answer == 1 || vm_GetUserAbort()) return ERR_USERABORT;
    return 0;
}

} // namespace

int CallTransferProgress(vmstateinfo *L, connectioninfo *c) {
    return CallProgressCallback(L, c->progressfunc, c->progressdata, c->action, c->count, c->total);
}

int CallProgressCallback(vmstateinfo *L, int callback, int userdata, uint32_t action, uint64_t count,
                         uint64_t total) {
    if (callback < 0 || !L) return 0;
    return CallWithMessage(L, callback, userdata, [&] {
        SetFieldInt(L, "action", int(action));
        SetFieldNumber(L, "count", double(count));
        SetFieldNumber(L, "total", double(total));
    });
}

int CallDownloadCallback(vmstateinfo *L, int callback, int userdata, const char *data, size_t size,
                         uint64_t total) {
    return CallWithMessage(L, callback, userdata, [&] {
        SetFieldInt(L, "action", 0);
        SetFieldNumber(L, "size", double(size));
        SetFieldNumber(L, "total", double(total));
        vm_PushString(L, "data");
        vm_PushStringLen(L, data, size);
        vm_RawSet(L, -3);
    });
}

// Mode 1 takes count bytes, mode 2 one line, and mode 0 whatever comes until a close, a time-out
// or, without wait, an empty socket. Leaves three results: the data, the number of bytes and a
// flag. With a callback the pieces go there and the data result is empty.
int ReceiveScriptData(vmstateinfo *L, connectioninfo *c, int mode, uint64_t count, bool wait, int callback,
                      int userdata) {
    std::string data;
    uint64_t received = 0;
    // Bytes that the event poller read from a socket that then held no more are all there is,
    // unless the watcher has reported an arrival or the hang-up since.
    bool done = false, closed = false,
         drained = c->drained && !__atomic_load_n(&c->watchready, __ATOMIC_ACQUIRE);
    int64_t lastData = NetNowMs();
    const uint64_t limit = GetNetworkMemoryLimit();
    for (;;) {
        if (c->first == c->last) {
            const int r = FillConnectionBuffer(c);
            if (r == KSOS_SOCK_WOULDBLOCK) {
                if (!wait) break;
                // Counted from the last arrival, so a slow but steady sender is not cut off.
                const int64_t deadline = g_timeoutMs > 0 ? lastData + g_timeoutMs : -1;
                if (deadline >= 0 && NetNowMs() >= deadline) break;
                const int w = ConnWait(L, c, KSOS_SOCK_READ, deadline);
                if (w >= 1000) return w;
                // A time-out is no error here: what has come so far is returned.
                if (w == 1) break;
                continue;
            }
            if (r != 0) {
                closed = r == KSOS_SOCK_CLOSED;
                break;
            }
            lastData = NetNowMs();
            // A short read drained the socket: without waiting there is nothing more to ask for.
            drained = c->drained;
        }
        // Take bytes from the buffer by mode.
        const char *from = reinterpret_cast<const char *>(c->buffer + c->first);
        size_t take = c->last - c->first, keep = take;
        if (mode == 1) {
            // With count 10, 8 bytes received and 5 in the buffer, take is 2 and the other 3 stay
            // for the next call.
            take = keep = size_t(std::min<uint64_t>(take, count - received));
            done = received + take == count;
        } else if (mode == 2) {
            const void *lf = std::memchr(from, '\n', take);
            if (lf) {
                // For "ab\r\ncd" take is 4 and keep is 3; the CR goes further down, so the script
                // gets "ab" while "cd" stays in the buffer.
                take = size_t(static_cast<const char *>(lf) - from) + 1;
                done = true;
            }
            keep = take - (done ? 1 : 0);
        }
        if (callback < 0 && data.size() + keep > limit) break; // the rest stays for the next call
        // Consumed before the callback runs, and piece is a copy, so script code that reads this
        // connection again does not get the same bytes twice.
        c->first += take;
        std::string piece(from, keep);
        // Each CR in the line goes, not only the one before the LF, and received counts what is
        // left.
        if (mode == 2) piece.erase(std::remove(piece.begin(), piece.end(), '\r'), piece.end());
        received += piece.size();
        if (callback >= 0) {
            if (int err = CallDownloadCallback(L, callback, userdata, piece.data(), piece.size(), received))
                return err;
        } else {
            data += piece;
        }
        if (done || (!wait && drained && c->first == c->last)) break;
        // Bytes moved: the next pass follows at once (the waits above let events run).
    }
    // In mode 0 the flag is 1 only if the peer closed after this call had received something; a
    // close with no bytes gives 0. The other modes give 1 even when they stopped early.
    const int doneflag = mode == 0 ? (closed && received > 0) : 1;
    vm_PushStringLen(L, data.data(), data.size());
    vm_PushNumber(L, double(received));
    vm_PushNumber(L, doneflag);
    return 3;
}
