// The network transport: one open TCP connection (an inbuilt non-blocking socket with its receive
// buffer, or a connection of a network adapter plugin), connecting over every resolved address, listening sockets, the library's settings
// (protocol, time-out, memory limit) and the two engines that move bytes with the time-out, the
// event poll and the progress callback.
#pragma once

#include "vm/vm.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Protocol values of the library.
enum : int { NETPROTO_AUTO = 0, NETPROTO_IPV4 = 1, NETPROTO_IPV6 = 2, NETPROTO_UNKNOWN = 3 };

constexpr size_t kNetBufferSize = 8192;

struct connectioninfo;

// A replaceable receive of a connection (tests and fuzzers feed bytes from memory): the platform's
// results (0 with *moved >= 1, KSOS_SOCK_WOULDBLOCK, KSOS_SOCK_CLOSED or an errno).
typedef int (*netrecvfunc)(connectioninfo *c, void *buffer, size_t length, size_t *moved);
// A replaceable send with the same results.
typedef int (*netsendfunc)(connectioninfo *c, const void *data, size_t length, size_t *moved);

struct plugindescinfo;

struct connectioninfo {
    int32_t fd = -1;
    int family = 0;             // AF_INET, AF_INET6 or 0
    netrecvfunc recv = nullptr; // NULL: the socket
    netsendfunc send = nullptr; // NULL: the socket
    void *iohandle = nullptr;   // for recv and send: the adapter's handle of the connection
    // The network adapter plugin that serves the connection (no descriptor then), NULL: inbuilt.
    plugindescinfo *adapter = nullptr;
    uint32_t status = 0; // the adapter sets it non-zero when it speaks the transfer's protocol
    uint8_t buffer[kNetBufferSize];
    size_t first = 0, last = 0; // unread bytes of buffer
    // Progress of a transfer over this connection.
    int progressfunc = -1, progressdata = -1; // registry references
    uint64_t count = 0, total = 0;
    uint32_t action = 0;
    uint32_t nopoll = 0; // no event poll inside the engines
    // Set by the readiness watcher when something arrived on the socket (every arrival reports).
    uint32_t watchready = 0;
    bool watched = false;
    uint32_t peerclosed = 0; // a read found the peer gone or the socket failed
    bool drained = false;    // the last read from the socket was short: it held no more then
};

// ---- Settings (main thread) ----
int GetNetworkProtocol();
void SetNetworkProtocolValue(int protocol);
int GetNetworkTimeout(); // milliseconds, 0 = none
void SetNetworkTimeoutValue(int milliseconds);
// Bytes that one transfer or RECEIVEALL may gather in memory.
uint64_t GetNetworkMemoryLimit();
void SetNetworkMemoryLimit(uint64_t bytes);
// The host[:port] that IsOnline tries to reach.
const char *GetOnlineProbeHost();
void SetOnlineProbeHost(const char *host);

// Starts the socket layer once: 0 or ERR_OPENSOCKET. NetSocketLayerStarted tells whether it ran.
int StartSocketLayer();
bool NetSocketLayerStarted();
void EndSocketLayer();

// The address family of a protocol value (AF_INET, AF_INET6 or AF_UNSPEC) and back.
int FamilyOfProtocol(int protocol);
int ProtocolOfFamily(int family);

// Adapter lists ("name|name|..."): whether the list admits the inbuilt transport (an empty list
// and "default" do), and whether it names a plugin at all.
bool AdapterListAdmitsInbuilt(const char *list);
bool AdapterListNamesPlugin(const char *list);

// ---- Connections ----

// Flags of OpenNetworkConnection; the first seven go to the adapter's tag list.
enum : uint32_t {
    NETCONN_SSL = 1,
    NETCONN_REDIRECT = 2,
    NETCONN_UPLOAD = 4,
    NETCONN_ASCII = 8,
    NETCONN_VERBOSE = 16,
    NETCONN_FAIL404 = 32,
    NETCONN_ENCODED = 64,
    NETCONN_ADAPTERONLY = 256, // only an adapter can serve it (a scheme the runtime does not speak)
};

struct pluginformiteminfo;
// What a transfer tells the adapter that opens its connection (every text may be NULL).
struct netrequestinfo {
    const char *url = nullptr, *user = nullptr, *password = nullptr, *proxy = nullptr;
    const char *useragent = nullptr, *headers = nullptr;
    const char *post = nullptr, *posttype = nullptr;
    uint64_t postlength = 0;
    const uint64_t *uploadsize = nullptr;          // an upload without form items, when known
    const pluginformiteminfo *formitems = nullptr; // an upload with form items
};

// Opens a connection through the adapter list: every network adapter plugin the list admits is
// asked in turn; when none takes it, the inbuilt transport connects unless the list leaves it out
// (ERR_SOCKET, "connection refused"), the connection must be encrypted or only an adapter can serve
// it (ERR_UNKPROTOCOL: the inbuilt transport speaks no TLS). request: a transfer's, or NULL.
int OpenNetworkConnection(vmstateinfo *L, const char *host, int port, int protocol, const char *adapters,
                          uint32_t flags, const netrequestinfo *request, connectioninfo **out);
// The adapter's answers for a connection (GetConnectionInfo): the peer's or the local IP and port;
// 0 or the adapter's error code.
int AdapterAddress(connectioninfo *c, bool peer, std::string *ip, uint32_t *port);
// The adapter's count of the bytes a download brings, or -1 when it does not say.
int64_t AdapterDownloadTotal(connectioninfo *c);

// Resolves host and connects to the first address that answers within the network time-out,
// polling events meanwhile: 0, ERR_USERABORT, ERR_MEM or ERR_SOCKET (the resolver's or the socket's
// text set as the error argument). The new connection goes to *out.
int ConnectToHost(vmstateinfo *L, const char *host, int port, int protocol, connectioninfo **out);
// Connects a socket of type socktype (stream or datagram) to host:port within timeoutms (0: none);
// *fd holds a socket of *family or -1 and is re-created per address family as needed. 0, a
// negative EAI_ code (set *resolver), KSOS_SOCK_WOULDBLOCK (time-out), ERR_USERABORT, or an errno.
int ConnectSocketToHost(vmstateinfo *L, int32_t *fd, int *family, const char *host, const char *service,
                        int socktype, int timeoutms, bool *resolver);
// Binds a socket (re-created per family) to host ("*": any) and port: 0, or a code as above.
int BindSocketAddress(int32_t *fd, int *family, const char *host, const char *port, int socktype,
                      bool *resolver);
// Creates a listening socket: 0 or ERR_SOCKET with its text.
int BindServerSocket(int32_t *fd, int *family, const char *iface, const char *port, int backlog);
// Sets the error argument to the text of a failed resolve or socket call and returns ERR_SOCKET.
int SocketError(int code, bool resolver);
// A new connection record around an accepted descriptor; NULL when out of memory (fd untouched).
connectioninfo *NewConnection(int32_t fd, int family);
// Closes an adapter's connection (the record stays).
void CloseAdapterConnection(connectioninfo *c);
// Closes the socket (or the adapter's connection) and frees the record (and its watch).
void FreeConnectionRecord(vmstateinfo *L, connectioninfo *c);
// Registers the socket with the readiness watcher (once); its flag starts set.
void WatchConnection(connectioninfo *c);
// After the script read: sets the flag again when the last read may have left bytes in the socket
// (a drained socket reports the next arrival by itself).
void RearmConnection(connectioninfo *c);
// Reads up to a buffer's worth into the empty buffer: the platform's results; a close or a socket
// error marks the peer closed.
int FillConnectionBuffer(connectioninfo *c);

// ---- Moving bytes ----

// Milliseconds of the monotonic clock.
int64_t NetNowMs();
// Reads from the connection's buffer, else from the socket: platform result codes.
int ConnRecv(connectioninfo *c, void *buffer, size_t length, size_t *moved);
// Waits until the connection can read (what 1) or write (2), at most until deadline (monotonic
// ms, -1: none), polling events every few milliseconds unless nopoll is set. 0 ready, 1 the
// deadline passed, or ERR_USERABORT / the event error.
int ConnWait(vmstateinfo *L, connectioninfo *c, int what, int64_t deadline);
// Sends all bytes, waiting while the socket is full; the network time-out counts from the last
// progress. 0, ERR_RECVTIMEOUT-like time-out as 1, KSOS_SOCK_CLOSED, an errno or an event error
// (ERR_USERABORT). *sent is the count that went out.
int ConnSendAll(vmstateinfo *L, connectioninfo *c, const void *data, size_t length, size_t *sent);
// The deadline for an operation that starts now: -1 without a time-out.
int64_t NetDeadline();

// Calls the connection's progress callback with action, count and total: 0, ERR_USERABORT when it
// returned 1 (or the runtime ends), or the callback's error.
int CallTransferProgress(vmstateinfo *L, connectioninfo *c);
// Calls a progress callback with {action, count, total, userdata}: the same rules.
int CallProgressCallback(vmstateinfo *L, int callback, int userdata, uint32_t action, uint64_t count,
                         uint64_t total);
// Calls a ReceiveData callback with one piece of data.
int CallDownloadCallback(vmstateinfo *L, int callback, int userdata, const char *data, size_t size,
                         uint64_t total);

// The script's receive: mode 0 everything until the peer closes (or, without wait, what is there),
// 1 exactly count bytes, 2 one line. Pushes data, count and done and returns 3, or an error code.
int ReceiveScriptData(vmstateinfo *L, connectioninfo *c, int mode, uint64_t count, bool wait, int callback,
                      int userdata);
