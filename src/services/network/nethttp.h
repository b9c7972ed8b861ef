// The HTTP and FTP transfer client's engine: one transfer from its URL to its last byte. The
// preparation connects and speaks the request (or the FTP dialogue) up to the body; each step then
// moves the body as far as the socket allows. Servers are not trusted: a head or reply must be
// complete within the network time-out, memory gathering stops at the library's limit, buffers
// grow only as bytes arrive, and no text from the script or the server can add a line to a request.
#pragma once

#include "services/network/netparse.h"
#include "services/network/nettransport.h"
#include "vm/vm.h"

#include <cstdint>
#include <string>
#include <vector>

struct filestreaminfo;

// One multipart item of an HTTP upload.
struct formiteminfo {
    std::string name, mimetype, alias, data;
    filestreaminfo *file = nullptr; // the item's source when it is a file
    uint64_t size = 0;
};

struct httptransferinfo {
    // What the script asked for.
    bool upload = false, redirect = true, fail404 = false, silentfail = false, async = false;
    bool ssl = false, verbose = false, encoded = false, hasuseragent = false;
    std::string adapter;        // the adapter list
    bool pluginadapter = false; // the list names a plugin
    int protocol = NETPROTO_IPV4;
    int transfermode = 'i';
    std::string url; // escaped
    std::string proxy, useragent, posttype, customheaders;
    std::string post; // DownloadFile's post data
    bool haspost = false;
    std::string filename;
    filestreaminfo *file = nullptr; // download destination or upload source
    std::string uploaddata;         // UploadFile's data
    bool hasuploaddata = false;
    std::vector<formiteminfo> items;
    std::string boundary;
    uint64_t uploadsize = 0;
    int callback = -1, userdata = -1; // registry references
    // Where it goes.
    urlinfo where;
    connectioninfo *control = nullptr, *dataconn = nullptr;
    int redirects = 0;
    // The body.
    httpheadinfo head;
    bool untilclose = false, bodydone = false, started = false, responsephase = false;
    int64_t size = -1; // announced or counted length; -1 unknown
    uint64_t received = 0, sent = 0;
    uint64_t chunkleft = 0;
    int chunkstate = 0; // 0 size line, 1 data, 2 line end after the data, 3 trailers
    size_t item = 0;    // multipart item being sent
    int itemstate = 0;  // 0 its header, 1 its body, 2 the line end after it
    uint64_t itemsent = 0;
    // The body gathered in memory, in pieces that never move: growing never holds a body twice.
    std::vector<std::string> memory;
    uint64_t memorysize = 0;
    int ftpreply = 0; // the code of the RETR or STOR reply
    int64_t lastdata = 0;
    uint32_t action = 0;
};

// Connects and sends the request (or runs the FTP dialogue) up to the body phase. 0 or an error.
int PrepareTransfer(vmstateinfo *L, httptransferinfo *t);
// One step: moves what it can; with *done set pushes the results (data and size, or nothing for
// FTP uploads) and returns their count; else 0 or an error.
int TransferStep(vmstateinfo *L, httptransferinfo *t, int *done);
// Closes files and connections and releases the references.
void FreeTransfer(vmstateinfo *L, httptransferinfo *t);

// Reads one line (its CR LF or LF removed) of at most maxlength bytes before the deadline: 0,
// ERR_RECVTIMEOUT, ERR_RECVCLOSED, overlong (ERR_HTTPERROR 1001 or the given code), or an event
// error.
int ReadHeadLine(vmstateinfo *L, connectioninfo *c, size_t maxlength, int64_t deadline, std::string *line,
                 int overlong);
// Reads a response head: status line (100 skipped) and header lines up to the empty line.
int ReadHttpHead(vmstateinfo *L, connectioninfo *c, int64_t deadline, httpheadinfo *head);
// Reads one FTP reply (multi-line included): 0 with its code and last line, or an error.
int ReadFtpReply(vmstateinfo *L, connectioninfo *c, int64_t deadline, int *code, std::string *text);
// Sets up the body phase of a response whose head is read (t->head).
void StartResponseBody(httptransferinfo *t);
// Moves body bytes from the connection into the file or memory; with wait, waits a short moment
// for bytes when none are there. 0 (t->bodydone tells the end) or an error.
int ReceiveBody(vmstateinfo *L, httptransferinfo *t, connectioninfo *c, bool wait);
