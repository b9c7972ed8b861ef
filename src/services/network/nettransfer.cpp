// The "network" library's DownloadFile and UploadFile: the options and form items read and checked
// (no text of the script may add a line to a request), the URL escaped and split, and the transfer
// run to its end inside the command or handed to the script as an asynchronous operation.
#include "core/args.h"
#include "core/errors/errors.h"
#include "core/events/eventloop.h"
#include "core/files/filestream.h"
#include "platform/os/ksos.h"
#include "services/dos/dosasync.h"
#include "services/network/nethttp.h"
#include "services/network/netlib.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// A text field of the table at t: 1 found (a string or a number), 0 absent, or ERR_STRINGEXPECTED.
int FieldText(vmstateinfo *L, int t, const char *name, std::string *out) {
    // Stores into out only when the field is a string or number, so a caller's preset default
    // survives an absent field. t must be counted from the bottom of the stack, as the push moves
    // the top.
    vm_PushString(L, name);
    vm_GetTable(L, t);
    int result = 0;
    const int type = vm_GetType(L, -1);
    if (type == VMT_STRING || type == VMT_NUMBER) {
        const char *text = vm_ToString(L, -1);
        // Copied with its length and before the value is popped, so an embedded NUL survives for
        // the header checks to find.
        out->assign(text, vm_GetStringLength(L, -1));
        result = 1;
    } else if (type != VMT_NIL) {
        SetErrorString(name);
        result = ERR_STRINGEXPECTED;
    }
    vm_SetTop(L, -2);
    return result;
}

int FieldFlag(vmstateinfo *L, int t, const char *name, bool def) {
    int value = def ? 1 : 0;
    GetFieldInt(L, t, name, &value, nullptr);
    return value != 0;
}

// Opens a file of the script for reading with its size: 0, ERR_READFILE or ERR_FILESIZE.
int OpenSource(const std::string &name, filestreaminfo **file, uint64_t *size) {
    *file = OpenFileStream(name.c_str(), FSMODE_READ | FSMODE_ADAPTERS, nullptr);
    if (!*file) {
        SetErrorString(name.c_str());
        return ERR_READFILE;
    }
    const int64_t n = GetFileStreamSize(*file);
    // The stream stays open in *file on this error, so the caller must keep hold of it.
    if (n < 0) return ERR_FILESIZE;
    *size = uint64_t(n);
    return 0;
}

// The form items of an HTTP upload (formdata at index t).
int ReadFormItems(vmstateinfo *L, int t, httptransferinfo *x) {
    // Items run from index 0 to the first nil. An early return may leave values on the stack;
    // StartTransfer resets the top after Setup.
    for (int i = 0;; i++) {
        vm_RawGetIndex(L, t, i);
        if (vm_GetType(L, -1) == VMT_NIL) {
            vm_SetTop(L, -2);
            break;
        }
        if (vm_GetType(L, -1) != VMT_TABLE) {
            SetErrorString("formdata");
            return ERR_TABEXPECTED2;
        }
        // An absolute position, because FieldText pushes above the item.
        const int item = vm_GetTop(L);
        formiteminfo f;
        std::string file, data;
        int r = FieldText(L, item, "name", &f.name);
        if (r == 0) {
            SetErrorString("Name");
            return ERR_MISSINGFIELD;
        }
        if (r < 0 || r >= 1000) return r;
        int hasfile = FieldText(L, item, "file", &file);
        int hasdata = FieldText(L, item, "data", &data);
        const int hasmime = FieldText(L, item, "mimetype", &f.mimetype);
        const int hasalias = FieldText(L, item, "filealias", &f.alias);
        // 0 and 1 mean absent and found, so only codes from 1000 on are errors.
        for (int code : {hasfile, hasdata, hasmime, hasalias})
            if (code >= 1000) return code;
        if (f.name.empty()) return ERR_WRONGUSAGE;
        if (hasfile && hasdata) return ERR_WRONGUSAGE;
        if (hasfile) {
            if (int err = OpenSource(file, &f.file, &f.size)) {
                // Stored even on failure: after ERR_FILESIZE f.file is an open stream, and x must
                // hold it before the local copy goes away.
                x->items.push_back(f);
                return err;
            }
            x->items.push_back(f);
            formiteminfo &kept = x->items.back();
            if (kept.size == 0) return ERR_WRONGUSAGE;
            // The default alias is the name behind the last '/': "docs/a.txt" gives "a.txt".
            if (!hasalias) {
                const char *slash = std::strrchr(file.c_str(), '/');
                kept.alias = slash ? slash + 1 : file;
            }
            if (!hasmime) kept.mimetype = "application/octet-stream";
        } else if (hasdata) {
            if (data.empty()) return ERR_WRONGUSAGE;
            f.data = data;
            f.size = data.size();
            if (hasmime && f.mimetype.empty()) return ERR_WRONGUSAGE;
            // For a data item, type and alias come as a pair or not at all; a file item gets
            // defaults for both instead.
            if (hasalias && !hasmime) {
                SetErrorString("MIMEType");
                return ERR_MISSINGFIELD;
            }
            if (hasmime && !hasalias) {
                SetErrorString("FileAlias");
                return ERR_MISSINGFIELD;
            }
            x->items.push_back(f);
        } else {
            SetErrorString("Data");
            return ERR_MISSINGFIELD;
        }
        const formiteminfo &k = x->items.back();
        if (hasmime && k.mimetype.empty()) return ERR_WRONGUSAGE;
        // Names, aliases and types go between quotes into a part's header.
        if (!IsHeaderSafe(k.name, true) || !IsHeaderSafe(k.alias, true) || !IsHeaderSafe(k.mimetype, true))
            return ERR_WRONGUSAGE;
        vm_SetTop(L, -2);
    }
    if (x->items.empty()) return ERR_WRONGUSAGE;
    uint64_t size = 0;
    // With a boundary of B bytes, a single item named "a" with 10 bytes of data and no type counts
    // B + 47 + 1 + 10, and the closing adds B + 4, which makes 2B + 62.
    for (const formiteminfo &f : x->items) {
        size += x->boundary.size() + 47 + f.name.size() + f.size;
        if (!f.mimetype.empty()) size += 29 + f.mimetype.size() + f.alias.size();
    }
    x->uploadsize = size + x->boundary.size() + 4;
    // The stored boundary already carries the two dashes that open a delimiter line in a multipart
    // body; the header names it without them.
    x->posttype = "multipart/form-data; boundary=" + x->boundary.substr(2);
    return 0;
}

// Reads the options and arguments into the transfer and prepares it.
int Setup(vmstateinfo *L, bool upload, httptransferinfo *x) {
    // Fills x step by step and returns at the first error without undoing anything; StartTransfer
    // owns x and frees it. The defaults come first, so that fields of the table can overwrite
    // them.
    x->upload = upload;
    x->protocol = GetNetworkProtocol();
    x->posttype = "application/x-www-form-urlencoded";
    x->useragent = "Kestrelle 9.1";
    int64_t seconds = 0, micros = 0;
    ksos_GetSysTime(&seconds, &micros);
    char boundary[64];
    snprintf(boundary, sizeof boundary, "-----------Kestrelle%.8x%.8x", unsigned(seconds), unsigned(micros));
    x->boundary = boundary;
    const std::string url = ArgString(L, 1);
    const int t = 2;
    const bool hasTable = vm_GetType(L, t) == VMT_TABLE;
    if (upload && !hasTable) vm_CheckTable(L, t);
    std::string adapter, filename;
    bool encoded = false, ssl = false;
    if (hasTable) {
        int mode = 'i';
        GetFieldInt(L, t, "transfermode", &mode, nullptr);
        if (mode != 'a' && mode != 'i') return ERR_WRONGUSAGE;
        x->transfermode = mode;
        // An absent field leaves its string empty, and the code below tests for just that, so an
        // option given as "" counts as absent.
        for (auto [name, out] :
             {std::pair{"file", &filename}, std::pair{"adapter", &adapter}, std::pair{"proxy", &x->proxy},
              std::pair{"customheaders", &x->customheaders}})
            if (int r = FieldText(L, t, name, out); r >= 1000) return r;
        encoded = FieldFlag(L, t, "encoded", false);
        GetFieldInt(L, t, "protocol", &x->protocol, nullptr);
        ssl = FieldFlag(L, t, "ssl", false);
        x->async = FieldFlag(L, t, "async", false);
        x->silentfail = FieldFlag(L, t, "silentfail", false);
        x->verbose = FieldFlag(L, t, "verbose", false);
        if (filename.size() > 1023 || adapter.size() > 255 || x->proxy.size() > 255) return ERR_WRONGUSAGE;
        if (!x->customheaders.empty() && !AreHeaderLines(x->customheaders)) return ERR_WRONGUSAGE;
        if (!upload) {
            x->fail404 = FieldFlag(L, t, "fail404", false);
            x->redirect = FieldFlag(L, t, "redirect", true);
            int r = FieldText(L, t, "post", &x->post);
            if (r >= 1000) return r;
            // Kept apart from the text, so that an empty post given by the script is refused
            // instead of passing for no post.
            x->haspost = r == 1;
            if (x->haspost && x->post.empty()) return ERR_WRONGUSAGE;
            if ((r = FieldText(L, t, "posttype", &x->posttype)) >= 1000) return r;
            if ((r = FieldText(L, t, "useragent", &x->useragent)) >= 1000) return r;
            x->hasuseragent = r == 1;
            // Quotes are allowed in these two, but a line end or a NUL is not.
            if (!IsHeaderSafe(x->posttype, false) || !IsHeaderSafe(x->useragent, false))
                return ERR_WRONGUSAGE;
        } else {
            const int r = FieldText(L, t, "data", &x->uploaddata);
            if (r >= 1000) return r;
            x->hasuploaddata = r == 1;
            if (x->hasuploaddata && !filename.empty()) return ERR_WRONGUSAGE;
            if (x->hasuploaddata && x->uploaddata.empty()) return ERR_WRONGUSAGE;
        }
    }
    if (!ArgIsNone(L, 3)) {
        vm_CheckFunction(L, 3);
        // The registry references keep the function and its user data reachable after the command
        // has returned, which an asynchronous transfer needs. User data is read only together with
        // a callback.
        vm_PushValue(L, 3);
        x->callback = vm_CreateRef(L, VM_REGISTRYINDEX);
        if (!ArgIsNone(L, 4)) {
            vm_PushValue(L, 4);
            x->userdata = vm_CreateRef(L, VM_REGISTRYINDEX);
        }
    }
    if (int err = StartSocketLayer()) return err;
    // Escaping comes before splitting, as ParseUrl expects the escaped text.
    if (int err = EncodeUrl(url, encoded, &x->url)) return err;
    x->adapter = adapter;
    x->encoded = encoded;
    x->pluginadapter = AdapterListNamesPlugin(adapter.c_str());
    // With a plugin adapter named, any scheme may be the adapter's, and the proxy is the adapter's
    // to use.
    if (int err = ParseUrl(x->url, x->pluginadapter ? std::string() : x->proxy, &x->where, x->pluginadapter))
        return err;
    // No TLS is linked in: https and ftps (and ssl) are only for an adapter, never spoken in clear.
    x->ssl = ssl || x->where.ssl;
    if (x->ssl && !x->pluginadapter) return ERR_UNKPROTOCOL;
    // A ";type=" in the URL wins over the transfermode option.
    if (x->where.transfermode) x->transfermode = x->where.transfermode;
    if (upload) {
        // A plain HTTP upload must have form items. With a plugin adapter they are used only if
        // the table has the field, and for other kinds of URL the field is not looked at.
        bool formdata = x->where.kind == 'h' && !x->pluginadapter;
        if (x->where.kind == 'h' && !formdata) {
            vm_PushString(L, "formdata");
            vm_GetTable(L, t);
            formdata = vm_GetType(L, -1) != VMT_NIL;
            vm_SetTop(L, -2);
        }
        if (formdata) {
            // The body is made of the form items; a file option would be read and then written over.
            if (!filename.empty()) return ERR_WRONGUSAGE;
            vm_PushString(L, "formdata");
            vm_GetTable(L, t);
            const int items = vm_GetTop(L);
            // An absent formdata ends here as well, being nil and no table.
            if (vm_GetType(L, items) != VMT_TABLE) return ERR_WRONGUSAGE;
            if (int err = ReadFormItems(L, items, x)) return err;
            vm_SetTop(L, items - 1);
        } else if (x->hasuploaddata) {
            x->uploadsize = x->uploaddata.size();
        } else if (!filename.empty()) {
            if (int err = OpenSource(filename, &x->file, &x->uploadsize)) return err;
        } else {
            return ERR_WRONGUSAGE;
        }
    } else if (!filename.empty()) {
        // Opened late, so that a call refused for its options or its URL does not touch the file.
        x->file = OpenFileStream(filename.c_str(), FSMODE_WRITE, nullptr);
        if (!x->file) {
            SetErrorString(filename.c_str());
            return ERR_WRITEFILE;
        }
    }
    return PrepareTransfer(L, x);
}

// The operation around a transfer.
int StepHook(vmstateinfo *L, asyncopinfo *op, int *done) {
    return TransferStep(L, static_cast<httptransferinfo *>(op->data), done);
}
void FreeHook(vmstateinfo *L, asyncopinfo *op) {
    // The operation owns the transfer, so this does the cleanup that StartTransfer does itself in
    // a blocking run. Clearing data leaves no stale pointer in the operation.
    auto *x = static_cast<httptransferinfo *>(op->data);
    FreeTransfer(L, x);
    delete x;
    op->data = nullptr;
}

// The error as the two results of silentfail: its message and -1.
int SilentFailure(vmstateinfo *L, int code) {
    char text[2048];
    FormatErrorMessage(code, text, sizeof text);
    vm_PushString(L, text);
    vm_PushNumber(L, -1);
    return 2;
}

// Results below 1000 count the values left on the stack; those from 1000 on are error codes. The
// transfer has one owner at a time: this function, or the operation once it has been created.
int StartTransfer(vmstateinfo *L, bool upload) {
    CheckArgs(L, 1, 4, 0, 0);
    auto *x = new (std::nothrow) httptransferinfo;
    if (!x) return ERR_MEM;
    const int base = vm_GetTop(L);
    int err = Setup(L, upload, x);
    // Setup may return with table values still pushed; the reset keeps them from being taken for
    // results.
    vm_SetTop(L, base);
    if (err == 0 && x->async) {
        // Once the operation exists, FreeHook is what frees x; if none was created, x is still
        // freed here.
        asyncopinfo *op = NewAsyncOperation(StepHook, FreeHook, x);
        if (!op) {
            FreeTransfer(L, x);
            delete x;
            return ERR_MEM;
        }
        return AddAsyncOperation(L, op, 1);
    }
    int results = 0;
    while (err == 0) {
        int done = 0;
        // r has two meanings: an error code from 1000 on or, with done set, the number of results.
        const int r = TransferStep(L, x, &done);
        if (r >= 1000) {
            err = r;
            break;
        }
        if (done) {
            results = r;
            break;
        }
        int code = 0;
        // Events run between the steps; a stop without a code of its own counts as a user abort.
        if (PollEvents(L, EVREASON_BLOCKING, &code)) err = code ? code : ERR_USERABORT;
    }
    // Read before x is deleted, since the choice below still needs it.
    const bool silent = x->silentfail;
    FreeTransfer(L, x);
    delete x;
    if (err == ERR_USERABORT) return 0; // cancelled by the callback or the user: no results
    if (err && silent) return SilentFailure(L, err);
    if (err) return err;
    return results;
}

} // namespace

int DownloadFile(vmstateinfo *L) { return StartTransfer(L, false); }
int UploadFile(vmstateinfo *L) { return StartTransfer(L, true); }
