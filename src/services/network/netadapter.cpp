// Network adapter plugins: the walk over the adapter list, the tag list each adapter is offered,
// and the connection's receive, send, close and information calls routed into the adapter. The
// engines see an adapter's connection through the connection's replaceable receive and send.
#include "core/errors/errors.h"
#include "core/plugins/plugincall.h"
#include "core/plugins/pluginnet.h"
#include "gfx/picture/loader.h"
#include "platform/os/ksos.h"
#include "services/network/nettransport.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The adapter's results in the platform's terms: 0 with bytes, KSOS_SOCK_WOULDBLOCK (nothing
// moved, or the adapter's own wait ran out), KSOS_SOCK_CLOSED, or the adapter's error code.
int AdapterResult(int32_t code, uint64_t moved, int timeoutcode) {
    // A success that moved nothing is reported as KSOS_SOCK_WOULDBLOCK, so a caller doesn't take 0
    // bytes for progress or for the end of the data.
    if (code == 0) return moved ? 0 : KSOS_SOCK_WOULDBLOCK;
    if (code == timeoutcode) return KSOS_SOCK_WOULDBLOCK;
    if (code == ERR_RECVCLOSED) return KSOS_SOCK_CLOSED;
    return code;
}

int AdapterRecv(connectioninfo *c, void *buffer, size_t length, size_t *moved) {
    *moved = 0;
    // Set to 0 first, so an adapter that fails without filling it in counts as having moved
    // nothing.
    uint64_t got = 0;
    const int32_t code = CallPluginEntry(c->adapter, SlotAs<pluginnetrecvfunc>(c->adapter->ReceiveData),
                                         c->iohandle, buffer, uint64_t(length), &got, 0u);
    *moved = size_t(std::min<uint64_t>(got, length)); // an adapter never reports more than it was given
    return AdapterResult(code, *moved, ERR_RECVTIMEOUT);
}

int AdapterSend(connectioninfo *c, const void *data, size_t length, size_t *moved) {
    *moved = 0;
    uint64_t sent = 0;
    const int32_t code = CallPluginEntry(c->adapter, SlotAs<pluginnetsendfunc>(c->adapter->SendData),
                                         c->iohandle, data, uint64_t(length), &sent, 0u);
    *moved = size_t(std::min<uint64_t>(sent, length));
    return AdapterResult(code, *moved, ERR_SENDTIMEOUT);
}

// Asks the adapter one request of GetConnectionInfo.
int32_t AskAdapter(connectioninfo *c, uint32_t code, void *answer) {
    // The request is a tag list of one entry and a zero entry that ends it. The entry's value is
    // the address of answer, which must be large enough for what the code asks: AdapterAddress
    // passes 256 characters or a 32-bit number, AdapterDownloadTotal 64 bits.
    plugintaginfo request[2] = {{code, 0, uint64_t(uintptr_t(answer))}, {0, 0, 0}};
    return CallPluginEntry(c->adapter, SlotAs<pluginnetinfofunc>(c->adapter->GetConnectionInfo), c->iohandle,
                           request, int32_t(0), static_cast<void *>(c));
}

// The tag list offered to the adapters, in the order they read it.
class TagList {
public:
    void Add(uint32_t tag, uint64_t value) { tags_.push_back({tag, 0, value}); }
    void AddText(uint32_t tag, const char *text) {
        if (text) Add(tag, uint64_t(uintptr_t(text)));
    }
    // Appends the ending entry, so call it once, after the last Add. The pointer lies inside the
    // vector and holds only while the list lives and nothing more is added.
    const plugintaginfo *Done() {
        tags_.push_back({0, 0, 0});
        return tags_.data();
    }

private:
    std::vector<plugintaginfo> tags_;
};

// Pointer values refer to c and to the request's own data, without copies, so both must outlive
// the adapter's use of the list. Without a request or its URL the adapter gets just the first four
// tags.
void BuildTags(TagList *tags, connectioninfo *c, uint32_t flags, const netrequestinfo *request) {
    tags->Add(NETADAPTERTAG_SSL, (flags & NETCONN_SSL) ? 1 : 0);
    tags->Add(NETADAPTERTAG_TIMEOUT, uint64_t(GetNetworkTimeout()));
    tags->Add(NETADAPTERTAG_STATUS, uint64_t(uintptr_t(&c->status)));
    tags->Add(NETADAPTERTAG_VERBOSE, (flags & NETCONN_VERBOSE) ? 1 : 0);
    if (!request || !request->url) return;
    tags->AddText(NETADAPTERTAG_URL, request->url);
    tags->Add(NETADAPTERTAG_UPLOAD, (flags & NETCONN_UPLOAD) ? 1 : 0);
    tags->Add(NETADAPTERTAG_REDIRECT, (flags & NETCONN_REDIRECT) ? 1 : 0);
    tags->Add(NETADAPTERTAG_ASCII, (flags & NETCONN_ASCII) ? 1 : 0);
    tags->Add(NETADAPTERTAG_FAIL404, (flags & NETCONN_FAIL404) ? 1 : 0);
    tags->Add(NETADAPTERTAG_ENCODED, (flags & NETCONN_ENCODED) ? 1 : 0);
    // An upload takes form items ahead of an upload size and ignores post data even when the
    // request has some.
    if (flags & NETCONN_UPLOAD) {
        if (request->formitems)
            tags->Add(NETADAPTERTAG_FORMITEMS, uint64_t(uintptr_t(request->formitems)));
        else if (request->uploadsize)
            tags->Add(NETADAPTERTAG_UPLOADSIZE, uint64_t(uintptr_t(request->uploadsize)));
    } else if (request->post) {
        tags->AddText(NETADAPTERTAG_POSTDATA, request->post);
        tags->Add(NETADAPTERTAG_POSTLENGTH, uint64_t(uintptr_t(&request->postlength)));
        tags->AddText(NETADAPTERTAG_POSTTYPE, request->posttype);
    }
    tags->AddText(NETADAPTERTAG_USER, request->user);
    tags->AddText(NETADAPTERTAG_PASSWORD, request->password);
    tags->AddText(NETADAPTERTAG_PROXY, request->proxy);
    tags->AddText(NETADAPTERTAG_USERAGENT, request->useragent);
    tags->AddText(NETADAPTERTAG_HEADERS, request->headers);
}

} // namespace

int OpenNetworkConnection(vmstateinfo *L, const char *host, int port, int protocol, const char *adapters,
                          uint32_t flags, const netrequestinfo *request, connectioninfo **out) {
    *out = nullptr;
    {
        connectioninfo *c = NewConnection(-1, 0);
        if (!c) return ERR_MEM;
        loaderlistinfo walk;
        InitLoaderList(&walk, adapters, PLUGINCAPS_NETWORKADAPTER, 0);
        for (int kind; (kind = NextLoader(&walk)) != LOADER_END;) {
            plugindescinfo *d = walk.current;
            if (kind != LOADER_PLUGIN || !d || !d->OpenConnection || IsForeignPlugin(d)) continue;
            // Each adapter gets a fresh list, since Done has already closed the previous one.
            TagList tags;
            BuildTags(&tags, c, flags, request);
            // An adapter that declined may have written a status, which mustn't carry over to the
            // next one.
            c->status = 0;
            void *handle = CallPluginEntry(d, SlotAs<pluginnetopenfunc>(d->OpenConnection), host,
                                           int32_t(port), tags.Done());
            // A null handle means the adapter declines, and the walk goes on; the first adapter to
            // return a handle gets the connection.
            if (!handle) continue;
            c->adapter = d;
            c->iohandle = handle;
            c->recv = AdapterRecv;
            c->send = AdapterSend;
            *out = c;
            return 0;
        }
        // The record is of no more use: ConnectToHost below delivers its own connection through
        // out.
        FreeConnectionRecord(L, c);
    }
    // No adapter took it: the inbuilt transport never connects in clear what was asked encrypted.
    if (flags & (NETCONN_SSL | NETCONN_ADAPTERONLY)) return ERR_UNKPROTOCOL;
    if (!AdapterListAdmitsInbuilt(adapters)) {
        SetErrorString("connection refused");
        return ERR_SOCKET;
    }
    return ConnectToHost(L, host, port, protocol, out);
}

// The fields are cleared after the call, so a second close returns at the first line instead of
// handing the adapter a stale handle. The record itself isn't freed here.
void CloseAdapterConnection(connectioninfo *c) {
    if (!c->adapter) return;
    CallPluginEntry(c->adapter, SlotAs<pluginnetclosefunc>(c->adapter->CloseConnection), c->iohandle);
    c->adapter = nullptr;
    c->iohandle = nullptr;
    c->recv = nullptr;
    c->send = nullptr;
}

// The connection must have an adapter, as AskAdapter doesn't check. ip and port are each optional,
// and ip may already be set when the port request fails.
int AdapterAddress(connectioninfo *c, bool peer, std::string *ip, uint32_t *port) {
    char text[256] = "";
    uint32_t number = 0;
    if (ip) {
        if (int32_t err = AskAdapter(c, peer ? NETINFOTAG_PEERIP : NETINFOTAG_LOCALIP, text)) return err;
        // Ends the text even if the adapter filled all 256 bytes, so the string assignment can't
        // run past the buffer.
        text[sizeof text - 1] = 0;
        *ip = text;
    }
    if (port) {
        if (int32_t err = AskAdapter(c, peer ? NETINFOTAG_PEERPORT : NETINFOTAG_LOCALPORT, &number))
            return err;
        *port = number;
    }
    return 0;
}

// A result of -1 means the total isn't known: no adapter, a failed request, an answer of 0, or a
// number too large for the signed result.
int64_t AdapterDownloadTotal(connectioninfo *c) {
    uint64_t total = 0;
    if (!c->adapter || AskAdapter(c, NETINFOTAG_DOWNLOADTOTAL, &total) != 0 || total == 0 ||
        total > uint64_t(INT64_MAX))
        return -1;
    return int64_t(total);
}
