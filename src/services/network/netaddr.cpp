// The "network" library's UDP objects, address queries of connections, servers and UDP objects,
// name resolution both ways and the facts of the local machine (host name, interfaces, hardware
// address, whether the Internet answers).
#include "core/args.h"
#include "core/errors/errors.h"
#include "core/objecttypes.h"
#include "platform/os/ksos.h"
#include "services/network/netlib.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// The UDP list; main thread.
udpobjectarrayinfo *g_udp = nullptr;

// A script passes one of these as the optional second argument of an address query. QueriedSocket
// takes the connection type when the argument is left out and refuses other values.
constexpr int kNetworkConnection = 99, kNetworkServer = 115, kNetworkUdp = 117;

struct addrinfodeleter {
    // freeaddrinfo releases the whole chain, so holding the first entry is enough. unique_ptr
    // skips the deleter for a null pointer, so an empty list does not reach it.
    void operator()(addrinfo *a) const { freeaddrinfo(a); }
};
using addrlist = std::unique_ptr<addrinfo, addrinfodeleter>;

// Numeric text and port of an address: 0 or a resolver code.
int NumericAddress(const sockaddr *sa, socklen_t length, std::string *ip, int *port) {
    char host[NI_MAXHOST], service[NI_MAXSERV];
    // The two numeric flags keep this a plain conversion with no name lookup, so it does not wait
    // for a name server, and the service text consists of digits that atoi can read.
    const int r =
        getnameinfo(sa, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    // On failure the outputs stay untouched. The code belongs to the resolver's own numbering,
    // which is why callers pass it to SocketError with true.
    if (r) return r;
    *ip = host;
    *port = atoi(service);
    return 0;
}

// Resolves host for the socket type and family: 0 or ERR_SOCKET with the resolver's text.
int Resolve(const char *host, const char *service, int family, int socktype, int flags, addrlist *out) {
    // getaddrinfo requires the hint fields it is not told about to be zero, hence the braces.
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    hints.ai_flags = flags;
    addrinfo *list = nullptr;
    // On failure list holds nothing to free, and *out keeps what it had. The caller can return the
    // code directly, since the error text is already chosen here.
    if (int r = getaddrinfo(host, service, &hints, &list)) return SocketError(r, true);
    out->reset(list);
    return 0;
}

// ---- Address queries ----

// The descriptor and family of the object that id and type name; peer queries refuse servers
// and UDP objects other than clients.
int QueriedSocket(vmstateinfo *L, bool peer, int32_t *fd, int *family, connectioninfo **adapted) {
    // The outputs are written only on the path that succeeds, so the caller has to preset them;
    // *adapted in particular is left alone for a direct connection.
    CheckArgs(L, 1, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int type = OptArgInt(L, 2, kNetworkConnection);
    if (type == kNetworkConnection) {
        clientarrayinfo *c = nullptr;
        if (int err = FindClient(id, &c)) return err;
        // A connection run by an adapter is handed back as well, because AddressQuery must ask the
        // adapter for the addresses instead of querying the descriptor.
        if (c->conn->adapter) *adapted = c->conn;
        *fd = c->conn->fd;
        *family = c->conn->family;
        return 0;
    }
    if (type == kNetworkServer) {
        // A listening socket has no peer. Local queries continue below with the server's own
        // descriptor.
        if (peer) return ERR_WRONGUSAGE;
        serverarrayinfo *s = nullptr;
        if (int err = FindServer(id, &s)) return err;
        *fd = s->fd;
        *family = s->family;
        return 0;
    }
    if (type == kNetworkUdp) {
        udpobjectarrayinfo *u = nullptr;
        if (int err = FindUdpObject(id, &u)) return err;
        // Only a client UDP object has a fixed remote end; the other roles name the target with
        // each send.
        if (peer && u->role != UDPROLE_CLIENT) return ERR_WRONGUSAGE;
        *fd = u->fd;
        *family = u->family;
        return 0;
    }
    return ERR_WRONGUSAGE;
}

// Pushes the IP text (what 0), the port (1) or the protocol (2) of the peer or local address.
int AddressQuery(vmstateinfo *L, bool peer, int what) {
    // These presets matter: adapted must be null unless QueriedSocket finds an adapter.
    int32_t fd = -1;
    int family = 0;
    connectioninfo *adapted = nullptr;
    if (int err = QueriedSocket(L, peer, &fd, &family, &adapted)) return err;
    // The protocol follows from the family alone, so that query goes past the adapter and is
    // answered further down for both kinds of connection.
    if (adapted && what != 2) {
        // The adapter knows the addresses of its own connection.
        std::string ip;
        uint32_t port = 0;
        // The adapter is asked for one fact at a time; the null pointer marks the one that is not
        // wanted.
        if (int err = AdapterAddress(adapted, peer, what == 0 ? &ip : nullptr, what == 1 ? &port : nullptr))
            return err;
        if (what == 0)
            vm_PushString(L, ip.c_str());
        else
            vm_PushNumber(L, port);
        return 1;
    }
    // Answered before the system call, so a protocol query also works on an object that has no
    // open descriptor. The family is then whatever the object recorded.
    if (what == 2) {
        vm_PushNumber(L, ProtocolOfFamily(family));
        return 1;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int r = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length)
                       : getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    // A negative descriptor means there is no socket, so it is reported as closed rather than with
    // the errno of a call that could not work.
    if (r != 0) return SocketError(fd < 0 ? KSOS_SOCK_CLOSED : errno, false);
    std::string ip;
    int port = 0;
    if (int e = NumericAddress(reinterpret_cast<sockaddr *>(&address), length, &ip, &port))
        return SocketError(e, true);
    if (what == 0)
        vm_PushString(L, ip.c_str());
    else
        vm_PushNumber(L, port);
    return 1;
}

} // namespace

// Hands out the address of the list head, so a caller can relink the first record as well as walk
// the list. The pointer it refers to is null while there are no UDP objects.
udpobjectarrayinfo **UdpListHead() { return &g_udp; }

// Unlinks the record, then releases what it owns, then the record itself. Callers must not use u
// afterwards. With a null L the script side (queued events, attached data) is skipped.
void FreeUdpRecord(vmstateinfo *L, udpobjectarrayinfo *u, bool purge) {
    // Walking the links rather than the records lets the first record be removed without a special
    // case. A record that is not in the list simply passes through unchanged.
    for (udpobjectarrayinfo **p = &g_udp; *p; p = &(*p)->next)
        if (*p == u) {
            *p = u->next;
            break;
        }
    // The watch holds the address of a field inside u and refers to the descriptor by number, so
    // it has to go before the socket is closed and before the record is deleted.
    if (u->watched) ksos_NetWatchRemove(u->fd, &u->watchready);
    ksos_SocketDestroy(&u->fd);
    // Queued receive events refer to u, so they are dropped while the pointer is still valid.
    if (purge && L) PurgeCallbackEvents(L, CBK_RECEIVEUDPDATA, u);
    if (L) FreeObjectDataList(L, u->header.data);
    delete u;
}

// The six functions below differ only in the side they ask about and the fact they want. The
// protocol query for a peer still passes QueriedSocket's peer rules, so it refuses a server
// although a family is known.
int GetConnectionIP(vmstateinfo *L) { return AddressQuery(L, true, 0); }
int GetConnectionPort(vmstateinfo *L) { return AddressQuery(L, true, 1); }
int GetConnectionProtocol(vmstateinfo *L) { return AddressQuery(L, true, 2); }
int GetLocalIP(vmstateinfo *L) { return AddressQuery(L, false, 0); }
int GetLocalPort(vmstateinfo *L) { return AddressQuery(L, false, 1); }
int GetLocalProtocol(vmstateinfo *L) { return AddressQuery(L, false, 2); }

// ---- UDP ----

int CreateUDPObject(vmstateinfo *L) {
    // Opens the socket that the role needs, then records it at the end of the UDP list. Until the
    // record exists the descriptor has no owner, so the error exits after the socket calls destroy
    // it themselves.
    CheckArgs(L, 1, 5, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const int port = OptArgInt(L, 2, 0);
    const std::string host = OptArgString(L, 3, "*");
    const int role = OptArgInt(L, 4, UDPROLE_SERVER);
    const int protocol = OptArgInt(L, 5, GetNetworkProtocol());
    if (int err = StartSocketLayer()) return err;
    if (port < 0 || port > 65535) return ERR_WRONGUSAGE;
    if (role != UDPROLE_SERVER && role != UDPROLE_CLIENT && role != UDPROLE_NONE) return ERR_WRONGUSAGE;
    // "*" is the default host and suits binding, but it names no destination, so a client has to
    // give a host.
    if (role == UDPROLE_CLIENT && host == "*") return ERR_WRONGUSAGE;
    // An object that already uses this number is closed before the new socket is opened, which
    // frees its port for the new one. It stays closed even if a later step fails.
    if (!id.automatic) {
        udpobjectarrayinfo *old = nullptr;
        if (FindUdpObject(ksidinfo{id.number, nullptr}, &old) == 0) FreeUdpRecord(L, old, true);
    }
    int32_t fd = -1;
    int family = FamilyOfProtocol(protocol);
    // With a definite family the socket is made now. Otherwise fd stays -1 and the family is left
    // for the bind or connect call to settle, or for the first send when the role is UDPROLE_NONE.
    if (family != AF_UNSPEC) {
        if (int r = ksos_SocketCreate(&fd, family, SOCK_DGRAM, 0)) return SocketError(r, false);
    } else {
        family = 0;
    }
    char portText[16];
    snprintf(portText, sizeof portText, "%d", port);
    bool resolver = false;
    // UDPROLE_NONE matches neither branch, so r stays 0 and the socket is neither bound nor
    // connected here.
    int r = 0;
    if (role == UDPROLE_SERVER) {
        r = BindSocketAddress(&fd, &family, host.c_str(), portText, SOCK_DGRAM, &resolver);
    } else if (role == UDPROLE_CLIENT) {
        r = ConnectSocketToHost(L, &fd, &family, host.c_str(), portText, SOCK_DGRAM, GetNetworkTimeout(),
                                &resolver);
    }
    if (r != 0) {
        ksos_SocketDestroy(&fd);
        // Values from 1000 up are finished script errors; smaller ones are socket or resolver
        // codes, and resolver tells SocketError which of the two it has.
        if (r >= 1000) return r;
        return SocketError(r, resolver);
    }
    auto *u = new (std::nothrow) udpobjectarrayinfo{};
    if (!u) {
        ksos_SocketDestroy(&fd);
        return ERR_MEM;
    }
    u->header.type = KS_TYPE_UDPOBJECT;
    // An automatic object is identified by its own address, the same pointer that is pushed at the
    // end. A numbered one carries the number and a null pointer.
    u->header.id = id.automatic ? ksidinfo{0, u} : ksidinfo{id.number, nullptr};
    u->fd = fd;
    u->family = fd >= 0 ? family : 0;
    u->role = role;
    udpobjectarrayinfo **tail = &g_udp;
    while (*tail) tail = &(*tail)->next;
    *tail = u;
    // watched records whether the watch was really added, because FreeUdpRecord and ReceiveUDPData
    // act on the watch only when it is set.
    if (fd >= 0 && ksos_NetWatchAdd(fd, &u->watchready) == 0) u->watched = true;
    u->watchready = 1;
    // With a number chosen by the script there is nothing to tell it, so no value is returned.
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, u);
    return 1;
}

int CloseUDPObject(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    udpobjectarrayinfo *u = nullptr;
    if (int err = FindUdpObject(CheckObjectId(L, 1), &u)) return err;
    FreeUdpRecord(L, u, true);
    return 0;
}

// A client object sends to its fixed peer and ignores a host and port argument. The other roles
// need both, and the host must be a numeric address because AI_NUMERICHOST rules out a lookup.
int SendUDPData(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    udpobjectarrayinfo *u = nullptr;
    if (int err = FindUdpObject(CheckObjectId(L, 1), &u)) return err;
    size_t length = 0;
    const char *data = ArgString(L, 2, &length);
    if (length == 0) return ERR_WRONGUSAGE;
    size_t sent = 0;
    int r = 0;
    if (u->role == UDPROLE_CLIENT) {
        r = ksos_SocketSend(u->fd, data, length, &sent);
    } else {
        const std::string host = ArgString(L, 3);
        const int port = ArgInt(L, 4);
        if (port < 1 || port > 65535) return ERR_WRONGUSAGE;
        char portText[16];
        snprintf(portText, sizeof portText, "%d", port);
        addrlist list;
        // An existing socket limits the target to its own family. Without a socket either family
        // will do, and the choice made below then binds later sends too.
        if (int err = Resolve(host.c_str(), portText, u->fd >= 0 ? u->family : AF_UNSPEC, SOCK_DGRAM,
                              AI_NUMERICHOST | AI_NUMERICSERV, &list))
            return err;
        const addrinfo *target = list.get();
        // The first send of an object without a socket creates it here, using the first resolved
        // address whose family the system can open. The watch is added now because CreateUDPObject
        // had no descriptor to watch.
        if (u->fd < 0) {
            for (; target; target = target->ai_next)
                if (ksos_SocketCreate(&u->fd, target->ai_family, SOCK_DGRAM, 0) == 0) break;
            if (!target) return SocketError(EAFNOSUPPORT, false);
            u->family = target->ai_family;
            if (ksos_NetWatchAdd(u->fd, &u->watchready) == 0) u->watched = true;
            u->watchready = 1;
        }
        r = ksos_SocketSendTo(u->fd, data, length, &sent, target->ai_addr, uint32_t(target->ai_addrlen));
    }
    if (r == KSOS_SOCK_CLOSED) {
        SetErrorString("connection refused");
        return ERR_SOCKET;
    }
    if (r != 0) return SocketError(r, false);
    vm_PushNumber(L, double(sent));
    return 1;
}

// Returns three values: data, sender address and sender port. When nothing is waiting they are "",
// "" and 0, so an empty datagram differs from no datagram by its non-empty address.
int ReceiveUDPData(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    udpobjectarrayinfo *u = nullptr;
    if (int err = FindUdpObject(CheckObjectId(L, 1), &u)) return err;
    const int maxlength = OptArgInt(L, 2, int(kNetBufferSize));
    if (maxlength < 1) return ERR_WRONGUSAGE;
    char buffer[kNetBufferSize];
    sockaddr_storage from{};
    uint32_t fromLength = sizeof from;
    size_t got = 0;
    // The script's limit can lower the amount read but not raise it above the local buffer.
    const int r = ksos_SocketRecvFrom(u->fd, buffer, std::min<size_t>(size_t(maxlength), sizeof buffer), &got,
                                      &from, &fromLength);
    if (r == KSOS_SOCK_WOULDBLOCK) {
        vm_PushString(L, "");
        vm_PushString(L, "");
        vm_PushNumber(L, 0);
    } else if (r == KSOS_SOCK_CLOSED) {
        SetErrorString("connection refused");
        return ERR_SOCKET;
    } else if (r != 0) {
        return SocketError(r, false);
    } else {
        // The sender is converted before anything is pushed, so a failure returns its error
        // without half a result on the stack.
        std::string ip;
        int port = 0;
        if (int e = NumericAddress(reinterpret_cast<sockaddr *>(&from), fromLength, &ip, &port))
            return SocketError(e, true);
        vm_PushStringLen(L, buffer, got);
        vm_PushString(L, ip.c_str());
        vm_PushNumber(L, port);
    }
    // This is reached after a read and also when nothing was waiting, so the object can signal new
    // data again. The error exits above leave the flag and the watch as they are.
    u->dataready = 0;
    if (u->watched) ksos_NetWatchRearm(u->fd, &u->watchready);
    return 3;
}

// ---- Names ----

int GetHostName(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    char name[256] = "";
    // One byte is held back: the array starts out zeroed, so the text stays terminated even if the
    // system cuts a long name without adding a terminator.
    if (gethostname(name, sizeof name - 1) != 0) return ERR_HOSTNAME;
    vm_PushString(L, name);
    return 1;
}

int ToIP(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const std::string host = ArgString(L, 1);
    const int protocol = OptArgInt(L, 2, GetNetworkProtocol());
    if (int err = StartSocketLayer()) return err;
    if (protocol != NETPROTO_IPV4 && protocol != NETPROTO_IPV6) return ERR_WRONGUSAGE;
    addrlist list;
    // For IPv6 both families are requested and the loop skips the IPv4 entries. A host with IPv4
    // addresses alone therefore ends at the message below the loop, not at a resolver error.
    if (int err = Resolve(host.c_str(), nullptr, protocol == NETPROTO_IPV4 ? AF_INET : AF_UNSPEC, SOCK_STREAM,
                          0, &list))
        return err;
    for (const addrinfo *a = list.get(); a; a = a->ai_next) {
        if (a->ai_family != (protocol == NETPROTO_IPV4 ? AF_INET : AF_INET6)) continue;
        std::string ip;
        int port = 0;
        if (int e = NumericAddress(a->ai_addr, a->ai_addrlen, &ip, &port)) return SocketError(e, true);
        vm_PushString(L, ip.c_str());
        return 1;
    }
    SetErrorString("cannot resolve hostname");
    return ERR_SOCKET;
}

int ToHostName(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const std::string host = ArgString(L, 1);
    if (int err = StartSocketLayer()) return err;
    addrlist list;
    // The canonical name is attached to the first entry of the list, which is the entry read
    // below.
    if (int err = Resolve(host.c_str(), nullptr, AF_UNSPEC, SOCK_STREAM, AI_CANONNAME, &list)) return err;
    char name[NI_MAXHOST];
    // An address is looked up by address; a name answers with its canonical name.
    if (int r = getnameinfo(list->ai_addr, list->ai_addrlen, name, sizeof name, nullptr, 0, NI_NAMEREQD)) {
        // NI_NAMEREQD makes the reverse lookup fail instead of answering with the numeric text,
        // and that failure leads here. The resolver's error is reported only if there is no
        // canonical name either.
        if (list->ai_canonname) {
            vm_PushString(L, list->ai_canonname);
            return 1;
        }
        return SocketError(r, true);
    }
    vm_PushString(L, name);
    return 1;
}

int ResolveHostName(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const std::string host = ArgString(L, 1);
    if (int err = StartSocketLayer()) return err;
    addrlist list;
    // Asking for one socket type keeps the resolver from listing an address again for each type it
    // supports.
    if (int err = Resolve(host.c_str(), nullptr, AF_UNSPEC, SOCK_STREAM, 0, &list)) return err;
    vm_NewTable(L);
    int index = 0;
    for (const addrinfo *a = list.get(); a; a = a->ai_next) {
        std::string ip;
        int port = 0;
        // An address that cannot be written as text is skipped. index moves only when a record is
        // stored, so the result, which starts at 0, has no gaps.
        if (NumericAddress(a->ai_addr, a->ai_addrlen, &ip, &port)) continue;
        vm_NewTable(L);
        SetFieldInt(L, "protocol", ProtocolOfFamily(a->ai_family));
        SetFieldString(L, "address", ip.c_str());
        vm_RawSetIndex(L, -2, index++);
    }
    return 1;
}

int GetLocalInterfaces(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    const bool linklocal = OptArgFlag(L, 1, false);
    char *list = ksos_GetInterfaceList(linklocal);
    if (!list) return ERR_GETIFADDRS;
    vm_NewTable(L);
    int index = 0;
    // The list is a run of zero-terminated strings, a name followed by its address, and an empty
    // name ends it. For the name "en0" the address starts 4 bytes after p.
    for (const char *p = list; *p;) {
        const char *name = p;
        const char *address = name + strlen(name) + 1;
        p = address + strlen(address) + 1;
        vm_NewTable(L);
        SetFieldString(L, "name", name);
        // IPv6 text contains colons and dotted IPv4 text does not, so one search tells them apart.
        SetFieldInt(L, "protocol", strchr(address, ':') ? 2 : 1);
        SetFieldString(L, "address", address);
        vm_RawSetIndex(L, -2, index++);
    }
    // name and address point into this block, so it can be freed only after the loop.
    ksos_FreeMem(list);
    return 1;
}

int GetMACAddress(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    char text[32] = "";
    ksos_GetMACAddress(text);
    // The buffer starts empty, so "Unknown" is the answer if the call writes nothing into it.
    vm_PushString(L, text[0] ? text : "Unknown");
    return 1;
}

int IsOnline(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    // A socket layer that does not start counts as being offline and is not raised as an error.
    if (StartSocketLayer() != 0) {
        vm_PushNumber(L, 0);
        return 1;
    }
    // The probe is host[:port] (port 80 when none is given).
    std::string host = GetOnlineProbeHost();
    int port = 80;
    const size_t colon = host.rfind(':');
    // The port is split off only when there is exactly one colon: "host:8080" gives port 8080 and
    // "host". Text with several colons, such as a bare IPv6 address, is kept whole with port 80.
    if (colon != std::string::npos && host.find(':') == colon) {
        port = atoi(host.c_str() + colon + 1);
        host.resize(colon);
    }
    connectioninfo *c = nullptr;
    const int r = OpenNetworkConnection(L, host.c_str(), port, NETPROTO_AUTO, "", 0, nullptr, &c);
    // An abort by the user must reach the caller as an error. Any other failure to connect just
    // means 0, and the connection is released at once because opening it was the whole test.
    if (r == ERR_USERABORT) return r;
    FreeConnectionRecord(L, c);
    vm_PushNumber(L, r == 0 ? 1 : 0);
    return 1;
}
