// The operations on file trees: DeleteFile, CopyFile and MoveFile as step-wise operations, and the
// wildcard matcher behind their filters and MatchPattern.
#include "services/dos/dostree.h"

#include "core/args.h"
#include "core/attrs.h"
#include "core/errors/errors.h"
#include "core/files/dirstream.h"
#include "core/files/vfile.h"
#include "services/dos/dosasync.h"
#include "services/dos/doslib.h"
#include "services/dos/dospath.h"
#include "vm/vm_aux.h"

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace {
constexpr size_t kPatternMax = 255;
constexpr int kDefaultBuffer = 16384;
constexpr uint32_t FILEATTR_WRITE_USR = 2, FILEATTR_NORMAL = 65536;
constexpr int DELETEFILE_STATUS = 0, DELETEFILE_UNPROTECT = 1, DELETEFILE_FAILED = 2;
constexpr int COPYFILE_STATUS = 0, COPYFILE_OVERWRITE = 1, COPYFILE_UNPROTECT = 2, COPYFILE_FAILED = 3;
constexpr int MOVEFILE_UNPROTECT = 0, MOVEFILE_COPY = 1, MOVEFILE_DELETE = 2, MOVEFILE_COPYFAILED = 3,
              MOVEFILE_DELETEFAILED = 4;

// ---- Wildcards ----

// Whether one pattern token (advanced past) matches the character c.
bool TokenMatches(const char **pattern, unsigned char c) {
    const char *p = *pattern;
    if (*p == '?') {
        *pattern = p + 1;
        return true;
    }
    if (*p == '#') {
        *pattern = p + 1;
        return c >= '0' && c <= '9';
    }
    if (*p == '[') {
        const char *q = p + 1;
        const bool negate = *q == '!';
        if (negate) q++;
        bool found = false;
        const char *start = q;
        while (*q && (*q != ']' || q == start)) {
            const auto lo = static_cast<unsigned char>(*q);
            if (q[1] == '-' && q[2] && q[2] != ']' && lo < static_cast<unsigned char>(q[2])) {
                found |= c >= lo && c <= static_cast<unsigned char>(q[2]);
                q += 3;
            } else {
                found |= c == lo;
                q++;
            }
        }
        if (*q == ']') {
            *pattern = q + 1;
            return found != negate;
        }
        // No closing bracket: the '[' is an ordinary character.
    }
    *pattern = p + 1;
    return static_cast<unsigned char>(*p) == c;
}

// ---- Callbacks ----

struct treecallbackinfo {
    int callback = -1;
    int userdata = -1;
};

void ReleaseCallback(vmstateinfo *L, treecallbackinfo *cb) {
    vm_ReleaseRef(L, VM_REGISTRYINDEX, cb->callback);
    vm_ReleaseRef(L, VM_REGISTRYINDEX, cb->userdata);
    cb->callback = cb->userdata = -1;
}

// Calls the callback with a message table that fill completes; *answer receives its numeric
// result (0 for anything else). 0, or the error raised in the callback.
int Ask(vmstateinfo *L, const treecallbackinfo &cb, int action, const std::function<void()> &fill,
        double *answer) {
    *answer = 0;
    if (!vm_EnsureStack(L, 4)) return ERR_STACK;
    vm_RawGetIndex(L, VM_REGISTRYINDEX, cb.callback);
    vm_NewTable(L);
    SetFieldInt(L, "action", action);
    fill();
    if (cb.userdata >= 0) {
        vm_PushString(L, "userdata");
        vm_RawGetIndex(L, VM_REGISTRYINDEX, cb.userdata);
        vm_RawSet(L, -3);
    }
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, GetRuntimeAttr(RTATTR_CALLBACKDEPTH) + 1);
    const int err = vm_ProtectedCall(L, 1, 1, 0);
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, GetRuntimeAttr(RTATTR_CALLBACKDEPTH) - 1);
    if (err) return err;
    if (vm_GetType(L, -1) == VMT_NUMBER)
        *answer = vm_ToNumber(L, -1);
    else if (vm_GetType(L, -1) == VMT_BOOLEAN)
        *answer = vm_ToBoolean(L, -1);
    vm_SetTop(L, -2);
    return 0;
}

// Reads the callback and user data of the options table at t, or of the positional arguments.
void ReadCallbackField(vmstateinfo *L, int t, treecallbackinfo *cb) {
    GetFieldFuncRef(L, t, "callback", &cb->callback, nullptr);
    if (cb->callback >= 0) GetFieldRef(L, t, "userdata", &cb->userdata, nullptr);
}

void ReadCallbackArgs(vmstateinfo *L, int fn, treecallbackinfo *cb) {
    if (vm_GetTop(L) < fn || vm_GetType(L, fn) == VMT_NIL) return;
    vm_CheckFunction(L, fn);
    vm_PushValue(L, fn);
    cb->callback = vm_CreateRef(L, VM_REGISTRYINDEX);
    if (vm_GetTop(L) >= fn + 1 && vm_GetType(L, fn + 1) != VMT_NIL) {
        vm_PushValue(L, fn + 1);
        cb->userdata = vm_CreateRef(L, VM_REGISTRYINDEX);
    }
}

int ReadPatternField(vmstateinfo *L, int t, std::string *patterns, bool *have) {
    char buffer[kPatternMax + 1] = "";
    int found = 0;
    GetFieldStringBuf(L, t, "pattern", buffer, int(sizeof buffer), &found);
    *have = found != 0;
    *patterns = buffer;
    return 0;
}

// ---- Tree walking ----

// One folder of a walk, from the top folder to the one being read.
struct dirnodeinfo {
    std::string path;
    dirstreaminfo *stream = nullptr;
};

void CloseNodes(std::vector<dirnodeinfo> *stack) {
    for (dirnodeinfo &node : *stack)
        if (node.stream) CloseDirStream(node.stream);
    stack->clear();
}

// What a name is, examined without following a link.
enum class EntryKind { Missing, File, Directory, Link };

EntryKind KindOf(const std::string &path, fileexamineinfo *record) {
    uint32_t link = 0;
    if (!ksos_ExamineLink(path.c_str(), record, &link)) return EntryKind::Missing;
    if (link) return EntryKind::Link;
    return record->directory ? EntryKind::Directory : EntryKind::File;
}

// The next entry of the tail folder: 1 and its path and kind, 0 at the end, or an error.
int NextEntry(dirnodeinfo *node, std::string *path, EntryKind *kind, std::string *name) {
    if (!node->stream) {
        node->stream = OpenDirStream(node->path.c_str(), DSMODE_READ, nullptr);
        if (!node->stream) {
            SetErrorString(node->path.c_str());
            return ERR_LOCK2;
        }
        void *scan;
        if (int err = GetDirStreamLock(node->stream, &scan)) return err;
    }
    const char *entry;
    if (!NextDirStreamEntry(node->stream, nullptr, &entry, nullptr, nullptr)) return 0;
    *name = entry;
    *path = JoinPath(node->path, entry);
    if (path->size() > DOS_PATH_MAX) {
        SetErrorString(path->c_str());
        return ERR_WRONGUSAGE;
    }
    fileexamineinfo record;
    *kind = KindOf(*path, &record);
    return 1;
}

// ---- Deleting ----

struct deleteopinfo {
    std::string path;
    std::string patterns;
    bool haspatterns = false;
    bool isdirectory = false, contentsonly = false, matchdirectories = true, recursive = true;
    bool failonerror = true, force = false, movemode = false;
    treecallbackinfo cb;
    std::vector<dirnodeinfo> stack;
};

struct deletesettings {
    const std::string *patterns; // NULL: no filter
    bool failonerror, force, movemode;
    const treecallbackinfo *cb;
};

int AskAbortAware(vmstateinfo *L, const treecallbackinfo &cb, int action, const std::function<void()> &fill,
                  double *answer) {
    if (int err = Ask(L, cb, action, fill, answer)) return err;
    if (vm_GetUserAbort() && *answer != -1) return ERR_USERABORT;
    return 0;
}

// Deletes one entry (a file, a link or an empty folder).
int DeleteTree(vmstateinfo *L, const std::string &path, const deletesettings &s) {
    if (s.patterns && !MatchPatternList(*s.patterns, FilePartOf(path.c_str()).c_str())) return 0;
    fileexamineinfo record;
    const EntryKind kind = KindOf(path, &record);
    if (kind == EntryKind::Missing) return s.failonerror ? ERR_DELETEFILE : 0;
    const bool hasCallback = s.cb && s.cb->callback >= 0;
    const auto fileField = [&] { SetFieldString(L, "file", path.c_str()); };
    double answer;
    if (kind != EntryKind::Link && !(record.protection & FILEATTR_WRITE_USR)) {
        if (!s.force && !hasCallback) return 0;
        if (!s.force) {
            const int action = s.movemode ? MOVEFILE_UNPROTECT : DELETEFILE_UNPROTECT;
            if (int err = AskAbortAware(L, *s.cb, action, fileField, &answer)) return err;
            if (answer == -1) return ERR_USERABORT;
            if (answer == 0) return 0;
        }
        ksos_SetProtection(path.c_str(), FILEATTR_NORMAL);
    }
    if (hasCallback) {
        const int action = s.movemode ? MOVEFILE_DELETE : DELETEFILE_STATUS;
        if (int err = AskAbortAware(L, *s.cb, action, fileField, &answer)) return err;
        if (answer == 1) return ERR_USERABORT;
    }
    for (;;) {
        if (ksos_DeleteFile(path.c_str())) return 0;
        if (s.failonerror) {
            SetErrorString(path.c_str());
            return ERR_DELETEFILE;
        }
        if (!hasCallback) return 0;
        const int action = s.movemode ? MOVEFILE_DELETEFAILED : DELETEFILE_FAILED;
        if (int err = Ask(L, *s.cb, action, fileField, &answer)) return err;
        if (answer == 1) return ERR_USERABORT;
        if (answer != -1) return vm_GetUserAbort() ? ERR_USERABORT : 0;
    }
}

deletesettings SettingsOf(const deleteopinfo *op, bool withPatterns) {
    return {withPatterns && op->haspatterns ? &op->patterns : nullptr, op->failonerror, op->force,
            op->movemode, &op->cb};
}

int AsyncDeleteStep(vmstateinfo *L, asyncopinfo *record, int *done) {
    auto *op = static_cast<deleteopinfo *>(record->data);
    if (!op->isdirectory) {
        *done = 1;
        return DeleteTree(L, op->path, SettingsOf(op, true));
    }
    dirnodeinfo &node = op->stack.back();
    std::string path, name;
    EntryKind kind;
    const int next = NextEntry(&node, &path, &kind, &name);
    if (next > 1) return next;
    if (next == 0) {
        const bool top = op->stack.size() == 1;
        if (node.stream) CloseDirStream(node.stream);
        const std::string folder = node.path;
        op->stack.pop_back();
        if (!(op->contentsonly && top)) DeleteTree(L, folder, SettingsOf(op, true));
        *done = op->stack.empty();
        return 0;
    }
    if (kind == EntryKind::Directory) {
        if (!op->recursive) return 0;
        if (op->haspatterns && op->matchdirectories && !MatchPatternList(op->patterns, name.c_str()))
            return 0;
        op->stack.push_back({path, nullptr});
        return 0;
    }
    if (kind == EntryKind::Missing) return 0;
    return DeleteTree(L, path, SettingsOf(op, true));
}

void AsyncDeleteFree(vmstateinfo *L, asyncopinfo *record) {
    auto *op = static_cast<deleteopinfo *>(record->data);
    CloseNodes(&op->stack);
    ReleaseCallback(L, &op->cb);
    delete op;
}

// Publishes or runs an operation whose data the caller allocated; frees the data on failure.
template <typename T>
int StartOperation(vmstateinfo *L, std::unique_ptr<T> op, int (*step)(vmstateinfo *, asyncopinfo *, int *),
                   void (*free)(vmstateinfo *, asyncopinfo *), int async) {
    asyncopinfo *record = NewAsyncOperation(step, free, op.get());
    if (!record) {
        ReleaseCallback(L, &op->cb);
        return ERR_MEM;
    }
    op.release();
    return AddAsyncOperation(L, record, async);
}

bool StripTrailingSeparator(std::string *path) {
    if (path->size() <= 1 || !IsPathSeparator(path->back())) return false;
    while (path->size() > 1 && IsPathSeparator(path->back())) path->pop_back();
    return true;
}
} // namespace

bool WildcardMatch(const char *pattern, const char *text) {
    const char *p = pattern, *t = text;
    const char *star = nullptr, *starText = nullptr;
    while (*t) {
        if (*p == '*') {
            while (*p == '*') p++;
            star = p;
            starText = t;
            continue;
        }
        const char *next = p;
        if (*p && TokenMatches(&next, static_cast<unsigned char>(*t))) {
            p = next;
            t++;
            continue;
        }
        if (!star) return false;
        p = star;
        t = ++starText;
    }
    while (*p == '*') p++;
    return *p == 0;
}

bool MatchPatternList(const std::string &patterns, const char *text) {
    if (patterns.empty()) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = patterns.find(';', start);
        const std::string one =
            patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (WildcardMatch(one.c_str(), text)) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// ---- Commands, in table order ----

int DeleteFile(vmstateinfo *L) {
    CheckArgs(L, 1, 5, 0, 0);
    std::unique_ptr<deleteopinfo> op(new (std::nothrow) deleteopinfo);
    if (!op) return ERR_MEM;
    op->path = vm_CheckString(L, 1, nullptr);
    int async = 0, mustexist = 0;
    if (vm_GetType(L, 2) == VMT_TABLE) {
        if (vm_GetTop(L) > 2) return ERR_TOOMANYARGS;
        int matchdir = 1, recursive = 1, failonerror = 1, force = 0;
        GetFieldInt(L, 2, "matchdir", &matchdir, nullptr);
        GetFieldInt(L, 2, "recursive", &recursive, nullptr);
        GetFieldInt(L, 2, "failonerror", &failonerror, nullptr);
        GetFieldInt(L, 2, "mustexist", &mustexist, nullptr);
        GetFieldInt(L, 2, "async", &async, nullptr);
        GetFieldInt(L, 2, "force", &force, nullptr);
        ReadPatternField(L, 2, &op->patterns, &op->haspatterns);
        op->matchdirectories = matchdir, op->recursive = recursive, op->failonerror = failonerror;
        op->force = force;
        ReadCallbackField(L, 2, &op->cb);
    } else {
        if (vm_GetTop(L) >= 4 && vm_GetType(L, 4) != VMT_NIL) {
            op->patterns = vm_CheckString(L, 4, nullptr);
            op->haspatterns = true;
        }
        op->matchdirectories = vm_OptInteger(L, 5, 1) != 0;
        ReadCallbackArgs(L, 2, &op->cb);
    }
    const auto fail = [&](int err) {
        ReleaseCallback(L, &op->cb);
        return err;
    };
    if (op->path.empty() || IsChunkName(op->path.c_str()) || op->path.size() > DOS_PATH_MAX)
        return fail(ERR_WRONGUSAGE);
    const bool stripped = StripTrailingSeparator(&op->path);
    op->contentsonly = op->haspatterns || stripped;
    fileexamineinfo record;
    const EntryKind kind = KindOf(op->path, &record);
    if (kind == EntryKind::Missing) {
        SetErrorString(op->path.c_str());
        return fail(mustexist ? ERR_LOCK2 : 0);
    }
    op->isdirectory = kind == EntryKind::Directory;
    if (op->haspatterns && !op->isdirectory) return fail(ERR_NODIRPATTERN);
    if (op->isdirectory) op->stack.push_back({op->path, nullptr});
    return StartOperation(L, std::move(op), AsyncDeleteStep, AsyncDeleteFree, async);
}

int MatchPattern(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const char *text = vm_CheckString(L, 1, nullptr);
    size_t length;
    const char *patterns = vm_CheckString(L, 2, &length);
    if (length > 1023) return ERR_WRONGUSAGE;
    vm_PushNumber(L, MatchPatternList(patterns, text) ? 1 : 0);
    return 1;
}
