// The HTTP and FTP transfer client's engine: request and dialogue, response heads and FTP replies
// within the time-out, and the body steps with their memory limit and progress calls.
#include "services/network/nethttp.h"

#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "core/plugins/pluginnet.h"
#include "platform/os/ksos.h"
#include "services/dos/base64.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Longest lines accepted, without the line feed but counting a carriage return. ReadHeadLine
// reports a longer line as an error instead of cutting it.
constexpr size_t kStatusLineMax = 1024, kHeaderLineMax = 32768, kFtpLineMax = 1024;
// The largest piece one receive call asks for, and what one body step moves at most before it
// lets the event machinery run.
constexpr size_t kReceivePiece = 256 * 1024;
constexpr uint64_t kStepBytes = 4 * 1024 * 1024;
// How long a synchronous step waits for bytes before it gives the events a turn.
constexpr int kStepWaitMs = 20;
constexpr const char *kFtpPassword = "anonymous@kestrelle.org";

// Sends a whole request text: 0, ERR_SENDDATA for a short send, ERR_SOCKET for a socket error,
// or an event error.
int SendText(vmstateinfo *L, connectioninfo *c, const std::string &text) {
    size_t sent = 0;
    const int r = ConnSendAll(L, c, text.data(), text.size(), &sent);
    // Values from 1000 up are finished script errors, such as one raised by an event during the
    // send, and pass through unchanged. Smaller ones are transport results that still need
    // translating.
    if (r >= 1000) return r;
    if (r == 1 || r == KSOS_SOCK_CLOSED) return ERR_SENDDATA;
    if (r != 0) return SocketError(r, false);
    // A send that reports success but moved fewer bytes still counts as a failure, since the
    // dialogue could not go on after half a request.
    return sent == text.size() ? 0 : ERR_SENDDATA;
}

// Stores the detail number and returns the error, so callers can write both in one statement. In
// this code 0 goes with an unexpected reply and 1 with a malformed or overlong one.
int FtpError(int n) {
    SetErrorNumber(n);
    return ERR_FTPERROR;
}

// Sends an FTP command and reads its reply.
int FtpCommand(vmstateinfo *L, httptransferinfo *t, const std::string &command, int *code,
               std::string *text) {
    // The line end is added here, so commands are passed without one. The reply's deadline is
    // computed after the send, so the time spent sending does not shorten it.
    if (int err = SendText(L, t->control, command + "\r\n")) return err;
    return ReadFtpReply(L, t->control, NetDeadline(), code, text);
}

void FreeMemoryBody(httptransferinfo *t) {
    // Swapping with an empty vector gives the storage back, which clear() would not do. memorysize
    // has to fall with it because the limit check relies on it.
    std::vector<std::string>().swap(t->memory);
    t->memorysize = 0;
}

// Appends bytes to the memory body as they arrive, never beyond the limit: 0, or ERR_MEM with the
// memory freed. The body grows by new pieces (each at most 4 MiB, none bigger than what is already
// there), so that no piece is ever copied while it grows.
int GatherInMemory(httptransferinfo *t, const char *data, size_t n) {
    // The check comes before any byte is stored, and a body over the limit is given up entirely,
    // not delivered in part.
    if (t->memorysize + n > GetNetworkMemoryLimit()) {
        FreeMemoryBody(t);
        return ERR_MEM;
    }
    try {
        while (n) {
            // A new piece starts when the last one is full. Its size is the body so far, held
            // between 16 KiB and 4 MiB: with exact reservations the pieces are 16, 16, 32, 64 KiB
            // and so on until they stay at 4 MiB.
            if (t->memory.empty() || t->memory.back().size() == t->memory.back().capacity()) {
                t->memory.emplace_back();
                t->memory.back().reserve(size_t(std::clamp<uint64_t>(t->memorysize, 16384, 4 << 20)));
            }
            std::string &piece = t->memory.back();
            // Taking no more than the free capacity is what keeps append from reallocating the
            // piece. The rest of the data goes round the loop into the next piece.
            const size_t take = std::min(n, piece.capacity() - piece.size());
            piece.append(data, take);
            t->memorysize += take;
            data += take;
            n -= take;
        }
    } catch (const std::bad_alloc &) {
        FreeMemoryBody(t);
        return ERR_MEM;
    }
    return 0;
}

// Pushes the memory body as one string (its pieces are freed as they are joined): 0 or ERR_MEM.
int PushMemoryBody(vmstateinfo *L, httptransferinfo *t) {
    // With no piece or just one there is nothing to join, so the second buffer is avoided.
    if (t->memory.size() <= 1) {
        if (t->memory.empty())
            vm_PushString(L, "");
        else
            vm_PushStringLen(L, t->memory[0].data(), t->memory[0].size());
        FreeMemoryBody(t);
        return 0;
    }
    std::string joined;
    try {
        // Reserving the full size first puts the one large allocation inside the try block. The
        // appends below then fit without growing the string.
        joined.reserve(size_t(t->memorysize));
    } catch (const std::bad_alloc &) {
        FreeMemoryBody(t);
        return ERR_MEM;
    }
    for (std::string &piece : t->memory) {
        joined += piece;
        // Each piece is released as soon as it has been copied, so the memory held shrinks while
        // the loop runs.
        std::string().swap(piece);
    }
    FreeMemoryBody(t);
    vm_PushStringLen(L, joined.data(), joined.size());
    return 0;
}

// The presence of a file decides where received bytes go. A write that stores fewer bytes than
// asked is an error, because a body with a gap would be useless.
int Deliver(httptransferinfo *t, const char *data, size_t n) {
    if (t->file) return WriteFileStream(t->file, data, int64_t(n)) == int64_t(n) ? 0 : ERR_WRITE;
    return GatherInMemory(t, data, n);
}

// Sends the request head (and the post data) of an HTTP transfer.
int SendHttpRequest(vmstateinfo *L, httptransferinfo *t) {
    // Either kind of body makes the request a POST. A multipart upload gets its head here, while
    // its parts are sent later by UploadPartsStep.
    const bool body = t->haspost || t->upload;
    std::string head = (body ? "POST " : "GET ") + t->where.path +
                       " HTTP/1.1\r\nTE: trailers\r\nConnection: close, TE\r\nHost: " + t->where.hostheader +
                       "\r\nUser-Agent: " + t->useragent + "\r\n";
    if (t->where.credentials) {
        const std::string pair = t->where.user + ":" + t->where.password;
        head += "Authorization: Basic " +
                Base64EncodeText(reinterpret_cast<const uint8_t *>(pair.data()), pair.size()) + "\r\n";
    }
    if (body) {
        // The length is announced before any of the body goes out, so uploadsize must already
        // cover everything UploadPartsStep will send: part headers, data, line ends and closing
        // delimiter.
        const uint64_t length = t->upload ? t->uploadsize : t->post.size();
        head += "Content-Type: " + t->posttype + "\r\nContent-Length: " + std::to_string(length) + "\r\n";
    }
    // The line end added here forms the blank line that closes the head. So customheaders must be
    // empty or end with its own line end.
    head += t->customheaders + "\r\n";
    if (int err = SendText(L, t->control, head)) return err;
    if (t->haspost && !t->upload) return SendText(L, t->control, t->post + "\r\n");
    return 0;
}

// The result points into the argument, so the string has to outlive its use. A temporary must not
// be passed.
const char *TextOrNull(const std::string &text) { return text.empty() ? nullptr : text.c_str(); }

// Connects to the URL's host and port through the adapter list, telling an adapter the whole
// request so that it may speak the protocol itself.
int Connect(vmstateinfo *L, httptransferinfo *t, connectioninfo **out) {
    // The vector gets its full size before it is filled, so the addresses of its elements, used as
    // links below, do not change.
    std::vector<pluginformiteminfo> items(t->items.size());
    for (size_t i = 0; i < items.size(); i++) {
        const formiteminfo &f = t->items[i];
        // Items are chained in order and the last link is null. A file item has a null data
        // pointer; its contents come from the file stream.
        items[i] = {i + 1 < items.size() ? &items[i + 1] : nullptr,
                    f.name.c_str(),
                    TextOrNull(f.mimetype),
                    TextOrNull(f.alias),
                    f.file ? nullptr : f.data.c_str(),
                    f.file,
                    f.size};
    }
    // The structure borrows pointers from t, from items and from the locals here, so they hold
    // only for the duration of the OpenNetworkConnection call.
    netrequestinfo request;
    request.url = t->url.c_str();
    if (t->where.credentials) {
        request.user = t->where.user.c_str();
        request.password = t->where.password.c_str();
    }
    request.proxy = TextOrNull(t->proxy);
    // An adapter is told the user agent only if hasuseragent is set, whereas SendHttpRequest
    // writes t->useragent in either case.
    request.useragent = t->hasuseragent ? t->useragent.c_str() : nullptr;
    request.headers = TextOrNull(t->customheaders);
    if (t->haspost) {
        request.post = t->post.data();
        request.postlength = t->post.size();
        request.posttype = t->posttype.c_str();
    }
    // Form items take precedence. The bare upload size is passed only for an upload without them.
    if (!items.empty())
        request.formitems = items.data();
    else if (t->upload)
        request.uploadsize = &t->uploadsize;
    const auto bit = [](bool on, uint32_t flag) { return on ? flag : 0u; };
    const uint32_t flags = bit(t->ssl, NETCONN_SSL) | bit(t->redirect, NETCONN_REDIRECT) |
                           bit(t->upload, NETCONN_UPLOAD) | bit(t->transfermode == 'a', NETCONN_ASCII) |
                           bit(t->verbose, NETCONN_VERBOSE) | bit(t->fail404, NETCONN_FAIL404) |
                           bit(t->encoded, NETCONN_ENCODED) | bit(t->where.kind == 'u', NETCONN_ADAPTERONLY);
    // An adapter that encrypts is told the scheme with the host.
    const std::string host =
        t->ssl && t->where.kind != 'u' ? t->where.scheme + "://" + t->where.host + "/" : t->where.host;
    if (int err = OpenNetworkConnection(L, host.c_str(), t->where.port, t->protocol, t->adapter.c_str(),
                                        flags, &request, out))
        return err;
    (*out)->nopoll = 0;
    return 0;
}

// The numeric address of the connection's peer.
int PeerHost(connectioninfo *c, std::string *host) {
    // With an adapter in charge the descriptor need not lead to the real peer, so the adapter is
    // asked.
    if (c->adapter) return AdapterAddress(c, true, host, nullptr);
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    char text[NI_MAXHOST];
    if (getpeername(c->fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return SocketError(errno, false);
    if (int r = getnameinfo(reinterpret_cast<sockaddr *>(&peer), length, text, sizeof text, nullptr, 0,
                            NI_NUMERICHOST))
        return SocketError(r, true);
    *host = text;
    return 0;
}

// Reads the response head and handles authentication, missing files and redirects. 0 when a body
// follows (t->head), or an error.
int ReadResponse(vmstateinfo *L, httptransferinfo *t, int64_t deadline, bool mayredirect) {
    // One pass handles one response; following a redirect starts another pass with a new
    // connection and a new deadline.
    for (;;) {
        // Cleared each time so that a location or length from the previous response cannot be
        // mistaken for part of this one.
        t->head = httpheadinfo{};
        if (int err = ReadHttpHead(L, t->control, deadline, &t->head)) return err;
        const int status = t->head.status;
        // If credentials were sent and still refused, the 401 response is treated like an ordinary
        // one and its body is delivered.
        if (status == 401 && !t->where.credentials) return ERR_REQAUTH;
        if (status == 404 && t->fail404) {
            SetErrorString(t->where.path.c_str());
            return ERR_FILENOTFOUND;
        }
        // Five redirects are followed. The sixth finds the counter at 5, skips this block and is
        // delivered as a normal response with its own body. The same happens when there is no
        // location or redirects are switched off.
        if ((status == 301 || status == 302) && !t->head.location.empty() && t->redirect &&
            t->redirects < 5) {
            // UploadPartsStep forbids redirects because its parts have already been sent and
            // SendHttpRequest could not repeat them.
            if (!mayredirect) return ERR_INTERNAL;
            t->redirects++;
            const std::string next = ResolveLocation(t->url, t->head.location);
            if (!IsRedirectScheme(next)) return ERR_UNKPROTOCOL;
            urlinfo where;
            // The new address is parsed into a local, so t still describes the old request if the
            // target is refused.
            if (int err = ParseUrl(next, t->proxy, &where)) return err;
            if (where.ssl) return ERR_UNKPROTOCOL;
            // Credentials go only to the host and port they came with.
            if (!where.credentials && t->where.credentials && where.host == t->where.host &&
                where.port == t->where.port) {
                where.user = t->where.user;
                where.password = t->where.password;
                where.credentials = true;
            }
            FreeConnectionRecord(nullptr, t->control);
            // Connect may fail, and FreeTransfer would then release the old connection a second
            // time if the pointer were kept.
            t->control = nullptr;
            t->url = next;
            t->where = where;
            if (where.kind == 'f') return ERR_UNKPROTOCOL; // a redirect of HTTP into FTP is not followed
            if (int err = Connect(L, t, &t->control)) return err;
            // The request is built again from t, so a POST is repeated as a POST with the same
            // data.
            if (int err = SendHttpRequest(L, t)) return err;
            deadline = NetDeadline();
            continue;
        }
        // By the rules of HTTP these responses have no body, so there is nothing to deliver and
        // the status becomes the error's detail number.
        if (status == 204 || status == 304 || (status >= 100 && status < 200)) {
            SetErrorNumber(status);
            return ERR_HTTPERROR;
        }
        return 0;
    }
}

// The FTP dialogue up to the data phase.
int FtpDialogue(vmstateinfo *L, httptransferinfo *t) {
    // Steps in order: greeting, login, passive mode, data connection, transfer type, size, then
    // the command that starts the transfer. On success dataconn is open and ftpreply tells
    // FinishFtp whether a final reply is still due.
    int code = 0;
    std::string text;
    const int64_t deadline = NetDeadline();
    if (int err = ReadFtpReply(L, t->control, deadline, &code, &text)) return err;
    // A 1xx greeting announces a delay, and the real greeting follows it. Both share one deadline.
    if (code >= 100 && code < 200)
        if (int err = ReadFtpReply(L, t->control, deadline, &code, &text)) return err;
    if (code < 200 || code >= 300) return FtpError(0);
    const std::string user = t->where.credentials ? t->where.user : "anonymous";
    const std::string password = t->where.credentials ? t->where.password : kFtpPassword;
    if (int err = FtpCommand(L, t, "user " + user, &code, &text)) return err;
    // 331 asks for a password. A 2xx reply to the user name alone means the login is already
    // complete, and the password is not sent.
    if (code == 331) {
        if (int err = FtpCommand(L, t, "pass " + password, &code, &text)) return err;
        if (code == 530) return ERR_FTPAUTH;
        if (code < 200 || code >= 300) return FtpError(0);
    } else if (code < 200 || code >= 300) {
        return FtpError(0);
    }
    if (int err = FtpCommand(L, t, "pasv", &code, &text)) return err;
    if (code < 200 || code >= 300) return FtpError(0);
    int port = 0;
    if (int err = ParsePasvPort(text, &port)) return err;
    // The data connection goes to the control connection's peer, whatever address the reply names.
    std::string host;
    if (int err = PeerHost(t->control, &host)) return err;
    // The data connection is opened before the transfer command, since in passive mode the server
    // waits for the client to connect.
    if (int err = OpenNetworkConnection(L, host.c_str(), port, t->protocol, t->adapter.c_str(), 0, nullptr,
                                        &t->dataconn))
        return err;
    // The type is set before the size is requested, because a server's answer to "size" can depend
    // on the transfer type.
    if (int err =
            FtpCommand(L, t, std::string("type ") + char(t->transfermode == 'a' ? 'a' : 'i'), &code, &text))
        return err;
    if (code != 200) return FtpError(0);
    if (!t->upload) {
        if (int err = FtpCommand(L, t, "size " + t->where.path, &code, &text)) return err;
        // In a reply such as "213 1500" the number starts at index 4, which gives 1500. Any other
        // reply code is tolerated, as the size serves only to report progress.
        if (code == 213 && text.size() > 4) {
            const long long n = atoll(text.c_str() + 4);
            if (n >= 0) t->size = n;
        }
    }
    if (int err = FtpCommand(L, t, (t->upload ? "stor " : "retr ") + t->where.path, &code, &text)) return err;
    if (code == 550) {
        SetErrorString(t->where.path.c_str());
        return t->upload ? ERR_UPLOADFORBIDDEN : ERR_FILENOTFOUND;
    }
    // Both 1xx and 2xx are accepted here. 1xx means the transfer is starting and a final reply
    // comes after it.
    if (code < 100 || code >= 300) return FtpError(0);
    t->ftpreply = code;
    // The opening reply's text is the second source for the size, used only when "size" gave none.
    if (!t->upload && code == 150 && t->size < 0) t->size = SizeFromOpeningReply(text);
    return 0;
}

// The end of an FTP transfer: the data connection closes, the final reply is read, "quit" goes out.
int FinishFtp(vmstateinfo *L, httptransferinfo *t) {
    // The data connection is closed first because, in an upload, that close is how the server
    // learns that the file is complete. Waiting for the final reply before it would stall.
    FreeConnectionRecord(nullptr, t->dataconn);
    t->dataconn = nullptr;
    if (t->ftpreply >= 100 && t->ftpreply < 200) {
        int code = 0;
        std::string text;
        if (int err = ReadFtpReply(L, t->control, NetDeadline(), &code, &text)) return err;
        if (code < 200 || code >= 300) return FtpError(0);
    }
    size_t sent = 0;
    // The result is ignored: the transfer has already succeeded and the connection is about to be
    // dropped.
    ConnSendAll(L, t->control, "quit\r\n", 6, &sent);
    return 0;
}

// Reads up to n bytes of the upload source at offset: the memory data or the file.
int64_t ReadSource(const std::string &data, filestreaminfo *file, uint64_t offset, char *buffer, size_t n) {
    if (!file) {
        // The inner minimum keeps the subtraction from wrapping when offset lies past the end.
        // With 100 bytes of data, offset 90 yields 10 and offset 120 yields 0.
        const size_t count =
            size_t(std::min<uint64_t>(n, data.size() - std::min<uint64_t>(offset, data.size())));
        std::memcpy(buffer, data.data() + offset, count);
        return int64_t(count);
    }
    // offset plays no part for a file. The stream's own position moves with each read, so pieces
    // must be requested in sequence.
    return ReadFileStream(file, buffer, int64_t(n));
}

// Sends one piece of an upload body (memory or file source) of total bytes, offset by *done.
int SendBodyPiece(vmstateinfo *L, httptransferinfo *t, connectioninfo *c, const std::string &data,
                  filestreaminfo *file, uint64_t total, uint64_t *done) {
    char buffer[65536];
    // Callers must make sure that *done is below total. With nothing left, want would be 0 and the
    // check below would report an error.
    const size_t want = size_t(std::min<uint64_t>(sizeof buffer, total - *done));
    const int64_t got = ReadSource(data, file, *done, buffer, want);
    if (got <= 0 || uint64_t(got) != want) return ERR_SENDDATA; // the source ended early
    if (int err = SendText(L, c, std::string(buffer, size_t(got)))) return err;
    *done += uint64_t(got);
    // *done counts within the current source, while t->sent covers the whole upload and is what
    // the progress call reports.
    t->sent += uint64_t(got);
    return CallProgressCallback(L, t->callback, t->userdata, 0, t->sent, t->uploadsize);
}

std::string PartHeader(const httptransferinfo *t, const formiteminfo &item) {
    // The boundary is used as it stands, so it must already contain its leading dashes. No line
    // end precedes it, because UploadPartsStep sends one after each item's data.
    std::string h = t->boundary + "\r\nContent-Disposition: form-data; name=\"" + item.name + "\"";
    // Having a MIME type is what marks an item as a file with a name. In both cases the header
    // finishes with the blank line that separates it from the data.
    if (!item.mimetype.empty())
        h += "; filename=\"" + item.alias + "\"\r\nContent-Type: " + item.mimetype + "\r\n";
    else
        h += "\r\n";
    return h + "\r\n";
}

// One step of a multipart upload: 0 (t->responsephase set after the last item) or an error.
int UploadPartsStep(vmstateinfo *L, httptransferinfo *t) {
    // All items are out: the boundary with "--" closes the body, and only then does the server
    // have a complete request to answer. From here the transfer continues as a download of that
    // response.
    if (t->item >= t->items.size()) {
        if (int err = SendText(L, t->control, t->boundary + "--\r\n")) return err;
        if (int err = ReadResponse(L, t, NetDeadline(), false)) return err;
        StartResponseBody(t);
        t->action = 1;
        t->responsephase = true;
        return 0;
    }
    formiteminfo &item = t->items[t->item];
    // An item passes through three states: 0 sends its header, 1 its data piece by piece, 2 the
    // line end after it. A step does at most one of these sends, so events get their turn in
    // between.
    switch (t->itemstate) {
    case 0:
        if (int err = SendText(L, t->control, PartHeader(t, item))) return err;
        t->sent += PartHeader(t, item).size();
        t->itemstate = 1;
        t->itemsent = 0;
        return 0;
    case 1:
        // An empty item fails this test at once and moves straight on to its closing line end.
        if (t->itemsent < item.size)
            return SendBodyPiece(L, t, t->control, item.data, item.file, item.size, &t->itemsent);
        t->itemstate = 2;
        return 0;
    default:
        if (int err = SendText(L, t->control, "\r\n")) return err;
        t->sent += 2;
        t->item++;
        t->itemstate = 0;
        return 0;
    }
}

} // namespace

// ---- Readers ----

int ReadHeadLine(vmstateinfo *L, connectioninfo *c, size_t maxlength, int64_t deadline, std::string *line,
                 int overlong) {
    line->clear();
    for (;;) {
        // Bytes already buffered are used up before more are fetched, and the loop stops right
        // after the line feed, leaving the rest in the buffer for the next reader.
        while (c->first < c->last) {
            const char ch = char(c->buffer[c->first++]);
            if (ch == '\n') {
                // A bare line feed ends a line too; one carriage return before it is dropped.
                if (!line->empty() && line->back() == '\r') line->pop_back();
                return 0;
            }
            // The test precedes the append, so a line of exactly maxlength characters passes.
            // overlong serves as the detail number and also selects the error: 1 means FTP, other
            // values HTTP.
            if (line->size() >= maxlength) {
                SetErrorNumber(overlong);
                return overlong == 1 ? ERR_FTPERROR : ERR_HTTPERROR;
            }
            *line += ch;
        }
        const int r = FillConnectionBuffer(c);
        if (r == 0) continue;
        if (r == KSOS_SOCK_CLOSED) return ERR_RECVCLOSED;
        if (r != KSOS_SOCK_WOULDBLOCK) return SocketError(r, false);
        // The deadline is a point in time, not a duration, so several waits, and several lines
        // read with the same value, share one allowance.
        const int w = ConnWait(L, c, KSOS_SOCK_READ, deadline);
        if (w >= 1000) return w;
        if (w == 1) return ERR_RECVTIMEOUT;
    }
}

int ReadHttpHead(vmstateinfo *L, connectioninfo *c, int64_t deadline, httpheadinfo *head) {
    std::string line;
    for (;;) {
        if (int err = ReadHeadLine(L, c, kStatusLineMax, deadline, &line, 1001)) return err;
        if (int err = ParseHttpStatusLine(line, &head->status)) return err;
        // A 100 response only announces that the real one will follow. Its header lines are read
        // and dropped up to the blank line, then the outer loop reads the next status line.
        const bool skip = head->status == 100;
        for (;;) {
            if (int err = ReadHeadLine(L, c, kHeaderLineMax, deadline, &line, 1001)) return err;
            if (line.empty()) break;
            if (!skip)
                if (int err = ParseHttpHeaderLine(line, head)) return err;
        }
        if (!skip) return 0;
    }
}

int ReadFtpReply(vmstateinfo *L, connectioninfo *c, int64_t deadline, int *code, std::string *text) {
    if (int err = ReadHeadLine(L, c, kFtpLineMax, deadline, text, 1)) return err;
    *code = FtpReplyCode(*text);
    if (*code < 0) return FtpError(0);
    // A dash after the code, as in "220-Welcome", opens a reply of several lines. It ends with a
    // line that has the same code without the dash, such as "220 Ready", and that line is what
    // text holds on return.
    if (text->size() < 4 || (*text)[3] != '-') return 0;
    const std::string prefix = text->substr(0, 3);
    for (;;) {
        if (int err = ReadHeadLine(L, c, kFtpLineMax, deadline, text, 1)) return err;
        if (text->compare(0, 3, prefix) != 0) return FtpError(1);
        if (text->size() < 4 || (*text)[3] != '-') return 0;
    }
}

void StartResponseBody(httptransferinfo *t) {
    t->received = 0;
    t->chunkstate = 0;
    // Chunked transfer takes precedence over a content length, as HTTP demands. The size then
    // starts at 0 and grows with the data received.
    if (t->head.chunked) {
        t->size = 0;
    } else if (t->head.contentlength >= 0) {
        t->size = t->head.contentlength;
    } else {
        // With neither given, the end of the connection marks the end of the body, and -1 stands
        // for an unknown size.
        t->size = -1;
        t->untilclose = true;
    }
    // A body of length zero is complete before any receive call. A chunked one also has size 0 at
    // this point and must be excluded, since its closing chunk is still to be read.
    t->bodydone = !t->head.chunked && t->size == 0;
}

// Moves body bytes until the body ends, the step's quota is reached or no data is ready. Returning
// 0 does not mean the body is finished; bodydone says that.
int ReceiveBody(vmstateinfo *L, httptransferinfo *t, connectioninfo *c, bool wait) {
    uint64_t moved = 0;
    std::string line;
    // The quota is tested between receives, so a step can exceed 4 MiB by less than one 256 KiB
    // piece.
    while (!t->bodydone && moved < kStepBytes) {
        // chunkstate 0 expects a size line, 1 data, 2 the line end after the data, 3 the trailers.
        // A chunk of 5 bytes goes 0, 1, 2 and back to 0; the size 0 then leads to 3, where an
        // empty line completes the body.
        if (t->head.chunked && t->chunkstate != 1) {
            // Size lines, the line end after each chunk and the trailers: each within the time-out.
            const int64_t deadline = NetDeadline();
            if (int err = ReadHeadLine(L, c, kHeaderLineMax, deadline, &line, 1001)) return err;
            if (t->chunkstate == 0) {
                if (int err = ParseChunkSize(line, &t->chunkleft)) return err;
                t->chunkstate = t->chunkleft ? 1 : 3;
            } else if (t->chunkstate == 2) {
                t->chunkstate = 0;
            } else if (line.empty()) {
                t->bodydone = true;
            }
            continue;
        }
        char buffer[kReceivePiece];
        // The request is cut to what remains of the chunk or of the announced length, so the
        // receive call takes nothing that belongs to the following chunk line.
        uint64_t want = sizeof buffer;
        if (t->head.chunked)
            want = std::min<uint64_t>(want, t->chunkleft);
        else if (!t->untilclose)
            want = std::min<uint64_t>(want, uint64_t(t->size) - t->received);
        size_t got = 0;
        const int r = ConnRecv(c, buffer, size_t(want), &got);
        if (r == 0) {
            if (int err = Deliver(t, buffer, got)) return err;
            t->received += got;
            moved += got;
            t->lastdata = NetNowMs();
            if (t->head.chunked) {
                t->size = int64_t(t->received);
                t->chunkleft -= got;
                if (!t->chunkleft) t->chunkstate = 2;
            } else if (t->untilclose) {
                t->size = int64_t(t->received);
            } else if (t->received == uint64_t(t->size)) {
                t->bodydone = true;
            }
            continue;
        }
        if (r == KSOS_SOCK_CLOSED) {
            // A close is the normal end only when no length was announced. Otherwise the body is
            // incomplete and the step fails.
            if (t->untilclose) {
                t->bodydone = true;
                break;
            }
            return ERR_RECVCLOSED;
        }
        if (r != KSOS_SOCK_WOULDBLOCK) return SocketError(r, false);
        const int timeout = GetNetworkTimeout();
        // The time-out measures silence since the last bytes arrived, not the whole transfer, so a
        // slow but steady body is not cut off. Zero or less switches it off.
        if (timeout > 0 && NetNowMs() - t->lastdata > timeout) return ERR_RECVTIMEOUT;
        // If something was moved, the step ends now so that progress is reported without further
        // delay. An asynchronous transfer does not wait here at all.
        if (!wait || moved) break;
        int64_t until = NetNowMs() + kStepWaitMs;
        // The extra millisecond matters because the check above uses a strict comparison. With a
        // time-out of 5000 and last data at 1000, the wait ends by 6001, where 5001 exceeds the
        // limit.
        if (timeout > 0) until = std::min<int64_t>(until, t->lastdata + timeout + 1);
        const int w = ConnWait(L, c, KSOS_SOCK_READ, until);
        if (w >= 1000) return w;
        if (w == 1) break; // the framework lets events run, then the next step waits again
    }
    if (moved) {
        // Without a known size the bytes received so far stand in as the total. An adapter that
        // has announced a total overrides either figure.
        uint64_t total = t->size >= 0 ? uint64_t(t->size) : t->received;
        if (c->adapter && t->where.kind == 'u') {
            const int64_t announced = AdapterDownloadTotal(c);
            if (announced >= 0) total = uint64_t(announced);
        }
        if (int err = CallProgressCallback(L, t->callback, t->userdata, t->action, t->received, total))
            return err;
    }
    return 0;
}

// ---- Transfers ----

int PrepareTransfer(vmstateinfo *L, httptransferinfo *t) {
    // Opens the connection and takes the transfer to the point where body bytes can move;
    // TransferStep does the rest. On an error, whatever was opened stays in t for FreeTransfer to
    // release.
    if (int err = Connect(L, t, &t->control)) return err;
    t->lastdata = NetNowMs();
    if (t->control->status) {
        // The adapter speaks the protocol: what it sends back is the body, at once. Form items went
        // with the request, so what remains of such an upload is its response.
        t->where.kind = 'u';
        if (!t->items.empty()) t->upload = false;
        // An upload without form items still has its raw data to send, which TransferStep does
        // over this same connection.
        if (t->upload) return 0;
        t->head = httpheadinfo{};
        StartResponseBody(t);
        t->responsephase = true;
        return 0;
    }
    if (t->where.kind == 'u') return ERR_UNKPROTOCOL; // the adapter took it but does not speak it
    if (t->where.kind == 'f') return FtpDialogue(L, t);
    if (int err = SendHttpRequest(L, t)) return err;
    // The server answers a multipart upload after the last part, so UploadPartsStep reads the
    // response instead.
    if (t->upload) return 0;
    if (int err = ReadResponse(L, t, NetDeadline(), true)) return err;
    StartResponseBody(t);
    t->responsephase = true;
    return 0;
}

// Call it repeatedly until *done is 1 or an error comes back. A return of 0 with *done still 0
// means there is more to do.
int TransferStep(vmstateinfo *L, httptransferinfo *t, int *done) {
    *done = 0;
    if (!t->started) {
        t->started = true;
        // The silence clock restarts here, so time between preparing and the first step does not
        // count towards the time-out.
        t->lastdata = NetNowMs();
        if (t->where.kind == 'f' && t->upload) {
            if (int err = CallProgressCallback(L, t->callback, t->userdata, 0, 0, t->uploadsize)) return err;
        } else if (t->where.kind == 'f') {
            // FTP marks the end of a file by closing the data connection. The fresh head makes
            // sure that ReceiveBody does not look for chunks.
            t->untilclose = true;
            t->head = httpheadinfo{};
        }
    }
    const bool ftp = t->where.kind == 'f', adapted = t->where.kind == 'u';
    if (t->upload && !t->responsephase) {
        // An HTTP upload goes out in parts. FTP and adapter uploads send the raw source, over the
        // data connection and the control connection respectively, and finish without returning
        // values.
        if (!ftp && !adapted) return UploadPartsStep(L, t);
        connectioninfo *c = ftp ? t->dataconn : t->control;
        if (t->itemsent < t->uploadsize)
            return SendBodyPiece(L, t, c, t->uploaddata, t->hasuploaddata ? nullptr : t->file, t->uploadsize,
                                 &t->itemsent);
        if (ftp)
            if (int err = FinishFtp(L, t)) return err;
        *done = 1;
        return 0;
    }
    if (!t->bodydone) {
        if (int err = ReceiveBody(L, t, ftp ? t->dataconn : t->control, !t->async)) return err;
        if (!t->bodydone) return 0;
    }
    // The final reply can still report a failure after all bytes have arrived, so it is checked
    // before any result is pushed.
    if (ftp)
        if (int err = FinishFtp(L, t)) return err;
    *done = 1;
    // The size is taken first because PushMemoryBody resets memorysize to 0. When the body went to
    // a file, the pushed string is empty and the size is the number of bytes received.
    const uint64_t size = t->file ? t->received : t->memorysize;
    if (int err = PushMemoryBody(L, t)) return err;
    vm_PushNumber(L, double(size));
    return 2;
}

// Releases everything the transfer holds, at whatever stage it stopped, but not t itself. Closed
// pointers are reset and references set to -1, so t keeps nothing stale.
void FreeTransfer(vmstateinfo *L, httptransferinfo *t) {
    for (formiteminfo &item : t->items)
        if (item.file) CloseFileStream(item.file);
    t->items.clear();
    if (t->file) CloseFileStream(t->file);
    t->file = nullptr;
    FreeConnectionRecord(nullptr, t->control);
    // An HTTP transfer has no data connection, so FreeConnectionRecord is called with null here
    // and must accept it.
    FreeConnectionRecord(nullptr, t->dataconn);
    t->control = t->dataconn = nullptr;
    // References live in the script state's registry, so without a state there is nothing to
    // release them from.
    if (L) {
        vm_ReleaseRef(L, VM_REGISTRYINDEX, t->callback);
        vm_ReleaseRef(L, VM_REGISTRYINDEX, t->userdata);
    }
    t->callback = t->userdata = -1;
    FreeMemoryBody(t);
}
