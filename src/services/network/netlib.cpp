// The "network" library's frame and its connection and server commands: registration, the object
// lists, OpenConnection, CloseConnection, CreateServer, CloseServer, SendData, ReceiveData, the
// settings, the event pollers of the dispatcher and the shutdown.
#include "services/network/netlib.h"

#include "core/args.h"
#include "core/attrquery.h"
#include "core/errors/errors.h"
#include "core/events/dispatch.h"
#include "core/objecttypes.h"
#include "core/shutdown.h"
#include "gfx/picture/loader.h"
#include "platform/os/ksos.h"
#include "platform/os/ksos_netwatch.h"
#include "services/dos/dosasync.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

namespace {

// The library's object lists; main thread.
serverarrayinfo *g_servers = nullptr;
// In order of opening or accepting, since AddClient appends at the tail. AddClient and FreeClient
// change this list and g_liveClients together; a node in one but not the other would break the
// look-up by handle.
clientarrayinfo *g_clients = nullptr;
// The harvest count each poll stage saw at its last run; main thread.
uint64_t g_harvestsSeen[4] = {};
// Every node of g_clients, so that a handle is found without walking the list; main thread.
std::unordered_set<const clientarrayinfo *> g_liveClients;

// Adds the node at the end of the list. Its next must already be null, which the value-initialised
// nodes of AddClient and CreateServer ensure.
template <typename T>
void AppendNode(T **head, T *node) {
    // The walk follows the links, not the nodes, so an empty list needs no case of its own: the
    // link written is then the head itself.
    T **tail = head;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
}

template <typename T>
void UnlinkNode(T **head, T *node) {
    // p is the link that leads to the node, so removing the first node updates the head in the
    // same way. A node that is not in the list changes nothing.
    for (T **p = head; *p; p = &(*p)->next)
        if (*p == node) {
            *p = node->next;
            return;
        }
}

// Walks the list for the id and writes *out only on success. A failed search by number also
// records that number for the error message; a failed search by handle has none to record.
template <typename T>
int FindNode(T *head, ksidinfo id, int numbererror, T **out) {
    for (T *n = head; n; n = n->next)
        if (SameObjectId(n->header.id, id)) {
            *out = n;
            return 0;
        }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return numbererror;
}

// Takes the node out of the list and the set first, then frees what it owns. The purge matters
// because queued events carry the node's address: after the delete, a handler would be given a
// dead object. The shutdown passes false.
void FreeClient(vmstateinfo *L, clientarrayinfo *c, bool purge) {
    UnlinkNode(&g_clients, c);
    g_liveClients.erase(c);
    FreeConnectionRecord(L, c->conn);
    if (purge && L) {
        PurgeCallbackEvents(L, CBK_RECEIVEDATA, c);
        PurgeCallbackEvents(L, CBK_DISCONNECT, c);
    }
    if (L) FreeObjectDataList(L, c->header.data);
    delete c;
}

void FreeServerRecord(vmstateinfo *L, serverarrayinfo *s, bool purge) {
    UnlinkNode(&g_servers, s);
    // The watcher was given the address of a flag inside this record and the socket's number, so
    // it must let go of both before the socket is closed and the record deleted.
    if (s->watched) ksos_NetWatchRemove(s->fd, &s->watchready);
    ksos_SocketDestroy(&s->fd);
    if (purge && L) PurgeCallbackEvents(L, CBK_CONNECT, s);
    if (L) FreeObjectDataList(L, s->header.data);
    delete s;
}

// A new CLIENT node at the tail of the list holding the connection, its id from the new-id
// argument (automatic: its own address).
clientarrayinfo *AddClient(connectioninfo *conn, newobjectidinfo id) {
    // On success the node owns the connection. On nullptr the connection still belongs to the
    // caller, and both callers free it.
    auto *node = new (std::nothrow) clientarrayinfo{};
    if (!node) return nullptr;
    node->header.type = KS_TYPE_CLIENT;
    // An id has one half in use: a handle with number 0, or a number with a null handle. FindNode
    // and FindClient choose their error and their way of searching by whether the handle is set.
    node->header.id = id.automatic ? ksidinfo{0, node} : ksidinfo{id.number, nullptr};
    node->conn = conn;
    try {
        // The insertion can throw, so it comes before the node joins the list; a failure then
        // needs only the delete.
        g_liveClients.insert(node);
    } catch (const std::bad_alloc &) {
        delete node;
        return nullptr;
    }
    AppendNode(&g_clients, node);
    WatchConnection(conn);
    return node;
}

// ---- Commands ----

int OpenConnection(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const char *host = ArgString(L, 2);
    const int port = ArgInt(L, 3);
    if (int err = StartSocketLayer()) return err;
    int protocol = GetNetworkProtocol(), ssl = 0;
    char adapter[256] = "";
    if (vm_GetType(L, 4) == VMT_TABLE) {
        GetFieldInt(L, 4, "protocol", &protocol, nullptr);
        GetFieldInt(L, 4, "ssl", &ssl, nullptr);
        GetFieldStringBuf(L, 4, "adapter", adapter, sizeof adapter, nullptr);
    }
    if (port < 1 || port > 65535) return ERR_WRONGUSAGE;
    // A number already in use is taken over: its old connection and that connection's queued
    // events go before the new connection is tried. If the attempt then fails, the number stands
    // for no connection.
    if (!id.automatic) {
        clientarrayinfo *old = nullptr;
        if (FindNode(g_clients, ksidinfo{id.number, nullptr}, ERR_FINDCLIENT, &old) == 0)
            FreeClient(L, old, true);
    }
    // Only an adapter may take a connection asked for with ssl: the inbuilt transport speaks no TLS.
    connectioninfo *conn = nullptr;
    if (int err =
            OpenNetworkConnection(L, host, port, protocol, adapter, ssl ? NETCONN_SSL : 0u, nullptr, &conn))
        return err;
    clientarrayinfo *node = AddClient(conn, id);
    if (!node) {
        FreeConnectionRecord(L, conn);
        return ERR_MEM;
    }
    // Only an automatic id gives the script a return value, the node's address as its handle; with
    // a number the script already knows the id.
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, node);
    return 1;
}

int CloseConnection(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    clientarrayinfo *c = nullptr;
    if (int err = FindClient(CheckObjectId(L, 1), &c)) return err;
    FreeClient(L, c, true);
    return 0;
}

int CreateServer(vmstateinfo *L) {
    CheckArgs(L, 1, 5, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const int port = OptArgInt(L, 2, 0);
    std::string iface = OptArgString(L, 3, "*");
    const int backlog = OptArgInt(L, 4, 32);
    const int protocol = OptArgInt(L, 5, GetNetworkProtocol());
    if (int err = StartSocketLayer()) return err;
    if (port < 0 || port > 65535) return ERR_WRONGUSAGE;
    if (!id.automatic) {
        serverarrayinfo *old = nullptr;
        if (FindNode(g_servers, ksidinfo{id.number, nullptr}, ERR_FINDSERVER, &old) == 0)
            FreeServerRecord(L, old, true);
    }
    if (iface == "*" && protocol != NETPROTO_AUTO) iface = protocol == NETPROTO_IPV6 ? "::" : "0.0.0.0";
    char portText[16];
    snprintf(portText, sizeof portText, "%d", port);
    int32_t fd = -1;
    int family = 0;
    // A socket is made here only when the protocol settles the family. Otherwise BindServerSocket
    // gets fd -1 and family 0 and, through the pointers, can fill in both.
    if (protocol == NETPROTO_IPV4 || protocol == NETPROTO_IPV6) {
        family = FamilyOfProtocol(protocol);
        if (int r = ksos_SocketCreate(&fd, family, SOCK_STREAM, 0)) return SocketError(r, false);
    }
    if (int err = BindServerSocket(&fd, &family, iface.c_str(), portText, backlog)) return err;
    auto *s = new (std::nothrow) serverarrayinfo{};
    if (!s) {
        ksos_SocketDestroy(&fd);
        return ERR_MEM;
    }
    s->header.type = KS_TYPE_SERVER;
    s->header.id = id.automatic ? ksidinfo{0, s} : ksidinfo{id.number, nullptr};
    s->fd = fd;
    s->family = family;
    AppendNode(&g_servers, s);
    if (ksos_NetWatchAdd(fd, &s->watchready) == 0) s->watched = true;
    // Starts as ready, so that the first poll tries an accept without waiting for a report. If the
    // watch could not be added, PollServers never rearms it, the flag stays 1 and each pass tries
    // an accept.
    s->watchready = 1;
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, s);
    return 1;
}

int CloseServer(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    serverarrayinfo *s = nullptr;
    if (int err = FindServer(CheckObjectId(L, 1), &s)) return err;
    FreeServerRecord(L, s, true);
    return 0;
}

int SendData(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    clientarrayinfo *c = nullptr;
    if (int err = FindClient(CheckObjectId(L, 1), &c)) return err;
    size_t length = 0;
    const char *data = ArgString(L, 2, &length);
    size_t sent = 0;
    const int r = ConnSendAll(L, c->conn, data, length, &sent);
    // If 300 of 1000 bytes went out and r is below 1000, the script receives 300 and no error, so
    // it must compare the count with what it sent.
    if (r >= 1000) return r; // an abort or the progress callback's error; the rest is the count
    vm_PushNumber(L, double(sent));
    return 1;
}

int ReceiveData(vmstateinfo *L) {
    CheckArgs(L, 2, 6, 0, 0);
    clientarrayinfo *c = nullptr;
    if (int err = FindClient(CheckObjectId(L, 1), &c)) return err;
    const int mode = ArgInt(L, 2);
    // Stack index of the optional callback, with its user data one further. Modes 0 and 1 use
    // argument 3 for the wait flag or the byte count, so the callback is at 4; mode 2 has no such
    // argument and finds it at 3.
    int fn = 0;
    uint64_t count = 0;
    bool wait = true;
    switch (mode) {
    case 0:
        wait = OptArgFlag(L, 3, true);
        fn = 4;
        break;
    case 1: {
        const int64_t n = ArgInt64(L, 3);
        // Refusing anything below 1 also keeps the cast from turning a negative count into a huge
        // one.
        if (n < 1) return ERR_WRONGUSAGE;
        count = uint64_t(n);
        fn = 4;
        break;
    }
    case 2: fn = 3; break;
    default: return ERR_WRONGUSAGE;
    }
    int callback = -1, userdata = -1;
    if (!ArgIsNone(L, fn)) {
        vm_CheckFunction(L, fn);
        // The registry references keep the function and its user data alive while
        // ReceiveScriptData runs; both are released below whatever the result.
        vm_PushValue(L, fn);
        callback = vm_CreateRef(L, VM_REGISTRYINDEX);
        if (!ArgIsNone(L, fn + 1)) {
            vm_PushValue(L, fn + 1);
            userdata = vm_CreateRef(L, VM_REGISTRYINDEX);
        }
    }
    const int result = ReceiveScriptData(L, c->conn, mode, count, wait, callback, userdata);
    vm_ReleaseRef(L, VM_REGISTRYINDEX, callback);
    vm_ReleaseRef(L, VM_REGISTRYINDEX, userdata);
    // Below 1000 the result is a count of return values, otherwise an error code.
    if (result < 1000) {
        // The connection may have gone while the callback ran.
        if (g_liveClients.count(c)) {
            // Lets PollClients raise events for this connection again; until this is cleared it
            // skips the connection in both stages.
            c->dataready = 0;
            RearmConnection(c->conn);
        }
    }
    return result;
}

int SetNetworkTimeout(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int ms = ArgIntClamped(L, 1);
    if (ms < 0) return ERR_WRONGUSAGE;
    SetNetworkTimeoutValue(ms);
    return 0;
}

int SetNetworkProtocol(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    SetNetworkProtocolValue(ArgIntClamped(L, 1));
    return 0;
}

// Registered twice by InitNetworkLibrary, as script functions and in the command table. No length
// is passed, so the null row must stay last.
const commandinfo kCommands[] = {
    {"OpenConnection", OpenConnection},
    {"CloseConnection", CloseConnection},
    {"CreateServer", CreateServer},
    {"CloseServer", CloseServer},
    {"SendData", SendData},
    {"ReceiveData", ReceiveData},
    {"GetConnectionIP", GetConnectionIP},
    {"GetConnectionPort", GetConnectionPort},
    {"GetHostName", GetHostName},
    {"ToIP", ToIP},
    {"ToHostName", ToHostName},
    {"DownloadFile", DownloadFile},
    {"UploadFile", UploadFile},
    {"SetNetworkTimeout", SetNetworkTimeout},
    {"GetLocalIP", GetLocalIP},
    {"GetLocalPort", GetLocalPort},
    {"CreateUDPObject", CreateUDPObject},
    {"CloseUDPObject", CloseUDPObject},
    {"SendUDPData", SendUDPData},
    {"ReceiveUDPData", ReceiveUDPData},
    {"IsOnline", IsOnline},
    {"GetMACAddress", GetMACAddress},
    {"GetConnectionProtocol", GetConnectionProtocol},
    {"GetLocalProtocol", GetLocalProtocol},
    {"SetNetworkProtocol", SetNetworkProtocol},
    {"ResolveHostName", ResolveHostName},
    {"GetLocalInterfaces", GetLocalInterfaces},
    {nullptr, nullptr},
};

// The RECEIVE modes 0 to 2 are the cases of the switch in ReceiveData, and the UDP roles repeat
// the UDPROLE_ values; change them together.
const constantinfo kConstants[] = {
    {"RECEIVEALL", nullptr, 0},
    {"RECEIVEBYTES", nullptr, 1},
    {"RECEIVELINE", nullptr, 2},
    {"FTPASCII", nullptr, 97},
    {"FTPBINARY", nullptr, 105},
    {"DOWNLOADFILE_STATUS", nullptr, 0},
    {"UPLOADFILE_STATUS", nullptr, 0},
    {"UPLOADFILE_RESPONSE", nullptr, 1},
    {"NETWORKCONNECTION", nullptr, 99},
    {"NETWORKSERVER", nullptr, 115},
    {"NETWORKUDP", nullptr, 117},
    {"RECEIVEDATA_PACKET", nullptr, 0},
    {"IPAUTO", nullptr, 0},
    {"IPV4", nullptr, 1},
    {"IPV6", nullptr, 2},
    {"IPUNKNOWN", nullptr, 3},
    {"UDPSERVER", nullptr, 0},
    {"UDPCLIENT", nullptr, 1},
    {"UDPNONE", nullptr, 2},
    {nullptr, nullptr, 0},
};

// GetAttribute's row of connections: the adapter's name.
int ClientRows(vmstateinfo *L, int32_t, int32_t attribute) {
    char name[256];
    // The look-up comes first, so an unknown connection is reported before an unknown attribute.
    if (int err = GetConnectionAdapterName(CheckObjectId(L, 2), name, sizeof name)) return err;
    if (attribute != ATTRADAPTER) return ERR_UNKNOWNATTR;
    vm_PushString(L, name);
    return 1;
}

// ---- Event pollers ----

bool Ready(uint32_t *flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0; }

int QueueEvent(uint32_t kind, const evtfuncinfo *slot, const char *action, void *object, void *object2) {
    callbackeventinfo event{};
    event.kind = kind;
    event.handler = slot->handler;
    event.userdata = slot->userdata;
    // The event starts zeroed and the copy stops one byte short, so the action name stays
    // terminated even when cut.
    std::strncpy(event.action, action, sizeof event.action - 1);
    event.object = object;
    event.object2 = object2;
    return AppendCallbackEvent(&event, 0);
}

// Accepts at most one connection per server in each pass. The flag stays set after a success, so
// the next pass tries again, and the watch is rearmed only when an accept fails. Three waiting
// connections thus take three passes, and the fourth finds none and rearms.
int PollServers(const evtfuncinfo *slot) {
    for (serverarrayinfo *s = g_servers; s; s = s->next) {
        if (!Ready(&s->watchready)) continue;
        sockaddr_storage address{};
        uint32_t length = sizeof address;
        int32_t fd = -1;
        const int r = ksos_SocketAccept(s->fd, &fd, &address, &length);
        if (r != 0) {
            if (s->watched) ksos_NetWatchRearm(s->fd, &s->watchready);
            continue;
        }
        connectioninfo *conn = NewConnection(fd, s->family);
        if (!conn) {
            ksos_SocketDestroy(&fd);
            continue;
        }
        // The script has not named this connection, so it gets an automatic id; the handler learns
        // it from the event, which carries the server and the new node.
        clientarrayinfo *node = AddClient(conn, newobjectidinfo{0, 1});
        if (!node) {
            FreeConnectionRecord(nullptr, conn);
            continue;
        }
        if (int err = QueueEvent(CBK_CONNECT, slot, "OnConnect", s, node)) return err;
    }
    return 0;
}

// Reads what the watcher reported into the connection's empty buffer, where ReceiveData finds it.
// The flag is cleared before the read, so that an arrival after it reports again.
void ProbeConnection(connectioninfo *conn) {
    // Unread bytes stop the probe, so the buffer is refilled only once it has been emptied. Only
    // bit 0 of watchready is tested and cleared here; the other bits keep their value.
    if (conn->peerclosed || conn->first < conn->last ||
        !(__atomic_load_n(&conn->watchready, __ATOMIC_ACQUIRE) & 1))
        return;
    __atomic_fetch_and(&conn->watchready, ~1u, __ATOMIC_RELEASE);
    FillConnectionBuffer(conn);
}

// Serves two stages with one walk. Say the peer sends 5 bytes and closes: the receive stage queues
// OnReceiveData and sets dataready, which holds back OnDisconnect. Once ReceiveData has taken the
// 5 bytes and cleared the flag, a later disconnect stage finds the buffer empty and peerclosed
// set, and queues OnDisconnect.
int PollClients(int stage, const evtfuncinfo *slot) {
    for (clientarrayinfo *c = g_clients; c; c = c->next) {
        connectioninfo *conn = c->conn;
        // Connections through an adapter raise no events; unread data holds both events back.
        if (c->closed || conn->adapter || c->dataready) continue;
        ProbeConnection(conn);
        if (stage == NETPOLL_RECEIVE) {
            if (conn->first == conn->last) continue;
            c->dataready = 1;
            if (int err = QueueEvent(CBK_RECEIVEDATA, slot, "OnReceiveData", c, nullptr)) return err;
        } else {
            // Unread data first: a close reports once every byte before it was read.
            if (conn->first < conn->last || !conn->peerclosed) continue;
            // Ends the events of this connection but frees nothing: the node stays in the list,
            // and its id stays valid, until FreeClient runs.
            c->closed = 1;
            if (int err = QueueEvent(CBK_DISCONNECT, slot, "OnDisconnect", c, nullptr)) return err;
        }
    }
    return 0;
}

int PollUdp(const evtfuncinfo *slot) {
    for (udpobjectarrayinfo *u = *UdpListHead(); u; u = u->next) {
        if (u->dataready || u->fd < 0 || !Ready(&u->watchready)) continue;
        // The flag only says that something was reported, so a peek checks that a datagram is
        // really there and leaves it for ReceiveUDPData. When none is waiting, the watch is
        // rearmed for the next arrival.
        const int r = ksos_SocketPeekByte(u->fd, 1);
        if (r != 0) {
            if (r == KSOS_SOCK_WOULDBLOCK && u->watched) ksos_NetWatchRearm(u->fd, &u->watchready);
            continue;
        }
        // One event per wait: PollUdp passes over this object until the flag is cleared.
        u->dataready = 1;
        if (int err = QueueEvent(CBK_RECEIVEUDPDATA, slot, "OnReceiveUDPData", u, nullptr)) return err;
    }
    return 0;
}

} // namespace

int PollNetworkStage(vmstateinfo *, int stage, const evtfuncinfo *slot) {
    // The sockets' reports are taken by the event pump; a stage that finds none taken since its
    // last run takes them itself, so that a poll outside the pump sees every arrival.
    if (stage >= 0 && stage < 4) {
        // Each stage compares with the count from its own last run. If stage 2 saw 7 and the count
        // is still 7, it harvests. The count is read again afterwards, so that its own harvest is
        // not taken for the pump's next time.
        if (ksos_NetWatchHarvests() == g_harvestsSeen[stage]) ksos_NetWatchHarvest();
        g_harvestsSeen[stage] = ksos_NetWatchHarvests();
    }
    switch (stage) {
    case NETPOLL_UDP: return PollUdp(slot);
    case NETPOLL_CONNECT: return PollServers(slot);
    case NETPOLL_RECEIVE:
    case NETPOLL_DISCONNECT: return PollClients(stage, slot);
    default: return 0;
    }
}

int FindClient(ksidinfo id, clientarrayinfo **out) {
    if (id.handle) {
        // Handles are the nodes' addresses: one look-up instead of a walk over every connection.
        const auto *node = static_cast<const clientarrayinfo *>(id.handle);
        // The handle may belong to a connection closed long ago, so membership is tested by
        // address alone before the header is read; swapping the two tests would read freed memory.
        if (!g_liveClients.count(node) || !SameObjectId(node->header.id, id)) return ERR_FINDARRAY;
        *out = const_cast<clientarrayinfo *>(node);
        return 0;
    }
    return FindNode(g_clients, id, ERR_FINDCLIENT, out);
}
int FindServer(ksidinfo id, serverarrayinfo **out) { return FindNode(g_servers, id, ERR_FINDSERVER, out); }
int FindUdpObject(ksidinfo id, udpobjectarrayinfo **out) {
    return FindNode(*UdpListHead(), id, ERR_FINDUDPOBJECT, out);
}

int GetConnectionAdapterName(ksidinfo id, char *buffer, size_t size) {
    clientarrayinfo *c = nullptr;
    if (int err = FindClient(id, &c)) return err;
    // A name longer than the buffer is cut and still terminated.
    snprintf(buffer, size, "%s", GetLoaderName(c->conn->adapter));
    return 0;
}

// Each call unlinks the node it frees, so the heads move on until they are null.
void FreeNetworkLibrary(vmstateinfo *L) {
    while (g_clients) FreeClient(L, g_clients, false);
    while (g_servers) FreeServerRecord(L, g_servers, false);
    while (*UdpListHead()) FreeUdpRecord(L, *UdpListHead(), false);
    // Comes last because the records above still close their sockets.
    EndSocketLayer();
}

int InitNetworkLibrary(vmstateinfo *L) {
    // The environment may lower (never raise) what one transfer gathers in memory.
    if (const char *limit = getenv("KESTRELLE_NET_MEMORY_LIMIT")) {
        char *end = nullptr;
        const unsigned long long bytes = strtoull(limit, &end, 10);
        // The whole text must be a decimal number: "64M" stops at the M and is ignored. So is
        // "-1", which strtoull wraps to a huge value that cannot be below the limit.
        if (end != limit && !*end && bytes > 0 && bytes < GetNetworkMemoryLimit())
            SetNetworkMemoryLimit(bytes);
    }
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int err = RegisterCommandTable(kCommands, "network")) return err;
    vm_RegisterStaticConstants(L, kConstants);
    // The lists are registered by the address of their head pointers, because the heads change as
    // objects come and go.
    if (int err = RegisterObjectList(&g_servers)) return err;
    if (int err = RegisterObjectList(&g_clients)) return err;
    if (int err = RegisterObjectList(UdpListHead())) return err;
    RegisterAttributeHandler(KS_TYPE_CLIENT, ClientRows);
    // Reads the current links, changes one and writes all back, so that the links other libraries
    // have set survive.
    dispatchlinks dispatch = GetDispatchLinks();
    dispatch.pollnetwork = PollNetworkStage;
    SetDispatchLinks(&dispatch);
    SetLibraryCleanup(CLEANUP_NETWORK, FreeNetworkLibrary);
    return 0;
}
