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
// Deletes, copies and moves files and folder trees in small steps, so that an operation can run at
// once or in the background. DeleteFile, CopyFile and MoveFile check the arguments, fill a
// deleteopinfo or copyopinfo and pass it to StartOperation with a step and a free function.
// Folders are walked depth first over an explicit stack, whose last element is the folder being
// read. A copy handles one piece of a file per step and keeps its state in filecopyinfo; a move
// tries a rename first and otherwise copies and deletes the source. Callbacks go through Ask, and
// filters through MatchPatternList.
constexpr size_t kPatternMax = 255;
constexpr int kDefaultBuffer = 16384;
// The first is the bit tested to see whether an entry is write-protected, the second the
// protection set to lift that.
constexpr uint32_t FILEATTR_WRITE_USR = 2, FILEATTR_NORMAL = 65536;
// Numbers a script finds in the "action" field. They overlap between the commands: 1 is
// DELETEFILE_UNPROTECT but also MOVEFILE_COPY, so shared code looks at movemode to choose between
// them.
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
        // A ']' directly after '[' or '[!' is a member and not the end: "[]a]" matches ']' or 'a'.
        while (*q && (*q != ']' || q == start)) {
            const auto lo = static_cast<unsigned char>(*q);
            // A range needs an upper end greater than the lower one and other than ']'. So "[a-]"
            // matches 'a' or '-', and "[z-a]" matches just the three characters written.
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
            // The token is stepped over whether it matched or not; the caller drops the new
            // position on a mismatch.
            return found != negate;
        }
        // No closing bracket: the '[' is an ordinary character.
    }
    *pattern = p + 1;
    // Serves ordinary characters as well as an unclosed '[', so "[ab" matches the text "[ab".
    // Letters must agree in case.
    return static_cast<unsigned char>(*p) == c;
}

// ---- Callbacks ----

struct treecallbackinfo {
    // Both are registry references, with -1 for none. They are not released by a destructor, so
    // each way out has to call ReleaseCallback.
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
    // Room for the function, the message table and one key with its value.
    if (!vm_EnsureStack(L, 4)) return ERR_STACK;
    vm_RawGetIndex(L, VM_REGISTRYINDEX, cb.callback);
    vm_NewTable(L);
    SetFieldInt(L, "action", action);
    // Runs while the message table is on top of the stack, so fill must add fields and leave the
    // stack as it found it.
    fill();
    if (cb.userdata >= 0) {
        vm_PushString(L, "userdata");
        vm_RawGetIndex(L, VM_REGISTRYINDEX, cb.userdata);
        vm_RawSet(L, -3);
    }
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, GetRuntimeAttr(RTATTR_CALLBACKDEPTH) + 1);
    const int err = vm_ProtectedCall(L, 1, 1, 0);
    // The depth is lowered before the error is looked at, so a failing callback does not leave it
    // raised.
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, GetRuntimeAttr(RTATTR_CALLBACKDEPTH) - 1);
    if (err) return err;
    // true counts as 1 and false as 0. Nil or a string leaves the answer at 0, which has a
    // different meaning for each action.
    if (vm_GetType(L, -1) == VMT_NUMBER)
        *answer = vm_ToNumber(L, -1);
    else if (vm_GetType(L, -1) == VMT_BOOLEAN)
        *answer = vm_ToBoolean(L, -1);
    // Pops the callback's result, so repeated questions do not fill the stack.
    vm_SetTop(L, -2);
    return 0;
}

// Reads the callback and user data of the options table at t, or of the positional arguments.
void ReadCallbackField(vmstateinfo *L, int t, treecallbackinfo *cb) {
    GetFieldFuncRef(L, t, "callback", &cb->callback, nullptr);
    // User data without a callback has no use, so no reference is made that would need releasing.
    if (cb->callback >= 0) GetFieldRef(L, t, "userdata", &cb->userdata, nullptr);
}

// fn is the position of the callback argument; the user value is expected directly behind it.
void ReadCallbackArgs(vmstateinfo *L, int fn, treecallbackinfo *cb) {
    if (ArgIsNone(L, fn)) return;
    vm_CheckFunction(L, fn);
    vm_PushValue(L, fn);
    cb->callback = vm_CreateRef(L, VM_REGISTRYINDEX);
    if (!ArgIsNone(L, fn + 1)) {
        vm_PushValue(L, fn + 1);
        cb->userdata = vm_CreateRef(L, VM_REGISTRYINDEX);
    }
}

int ReadPatternField(vmstateinfo *L, int t, std::string *patterns, bool *have) {
    char buffer[kPatternMax + 1] = "";
    // Tells an empty pattern from an absent one: the empty pattern matches nothing, while an
    // absent one filters nothing.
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
    // Opened by the first NextEntry. Until then it is null, which DirectoryStep takes as the sign
    // of a folder not yet begun.
    dirstreaminfo *stream = nullptr;
};

void CloseNodes(std::vector<dirnodeinfo> *stack) {
    for (dirnodeinfo &node : *stack)
        if (node.stream) CloseDirStream(node.stream);
    stack->clear();
}

// What a name is, examined without following a link.
enum class EntryKind { Missing, File, Directory, Link };

// The link test comes before the folder test, so a link to a folder counts as a link and the walk
// does not enter it.
EntryKind KindOf(const std::string &path, fileexamineinfo *record) {
    uint32_t link = 0;
    if (!ksos_ExamineLink(path.c_str(), record, &link)) return EntryKind::Missing;
    if (link) return EntryKind::Link;
    return record->directory ? EntryKind::Directory : EntryKind::File;
}

// The next entry of the tail folder: 1 and its path and kind, 0 at the end, or an error.
int NextEntry(dirnodeinfo *node, std::string *path, EntryKind *kind, std::string *name) {
    // Opening on first use means that only the folders between the top and the current one hold a
    // stream.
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
    // Reported as an error with the path, since a shortened path could name a different file.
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

// Lets DeleteTree serve both deleting and moving. It points into the operation, so it must not
// outlive it.
struct deletesettings {
    const std::string *patterns; // NULL: no filter
    bool failonerror, force, movemode;
    const treecallbackinfo *cb;
};

int AskAbortAware(vmstateinfo *L, const treecallbackinfo &cb, int action, const std::function<void()> &fill,
                  double *answer) {
    // An abort by the user during the callback ends the operation, except after the answer -1,
    // which the caller interprets itself.
    if (int err = Ask(L, cb, action, fill, answer)) return err;
    if (vm_GetUserAbort() && *answer != -1) return ERR_USERABORT;
    return 0;
}

// Deletes one entry (a file, a link or an empty folder).
int DeleteTree(vmstateinfo *L, const std::string &path, const deletesettings &s) {
    // Applies to folders too: one whose own name does not match stays, even when entries inside it
    // were deleted.
    if (s.patterns && !MatchPatternList(*s.patterns, FilePartOf(path.c_str()).c_str())) return 0;
    fileexamineinfo record;
    const EntryKind kind = KindOf(path, &record);
    // An entry that has gone in the meantime is an error with fail-on-error only; otherwise the
    // goal is already reached.
    if (kind == EntryKind::Missing) return s.failonerror ? ERR_DELETEFILE : 0;
    const bool hasCallback = s.cb && s.cb->callback >= 0;
    const auto fileField = [&] { SetFieldString(L, "file", path.c_str()); };
    double answer;
    if (kind != EntryKind::Link && !(record.protection & FILEATTR_WRITE_USR)) {
        // With neither force nor a callback, a protected entry is left in place and counts as no
        // error.
        if (!s.force && !hasCallback) return 0;
        if (!s.force) {
            const int action = s.movemode ? MOVEFILE_UNPROTECT : DELETEFILE_UNPROTECT;
            if (int err = AskAbortAware(L, *s.cb, action, fileField, &answer)) return err;
            // For this question -1 aborts, 0 keeps the entry and another number lifts the
            // protection.
            if (answer == -1) return ERR_USERABORT;
            if (answer == 0) return 0;
        }
        ksos_SetProtection(path.c_str(), FILEATTR_NORMAL);
    }
    if (hasCallback) {
        const int action = s.movemode ? MOVEFILE_DELETE : DELETEFILE_STATUS;
        if (int err = AskAbortAware(L, *s.cb, action, fileField, &answer)) return err;
        // The status question comes before the deletion, so answering 1 aborts with this entry
        // still there.
        if (answer == 1) return ERR_USERABORT;
    }
    // Goes round again only when the callback answers -1 for retry. 1 aborts, and other answers
    // leave the entry and go on.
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

// Handles one entry per call. A folder is pushed when met and deleted once its listing has run
// out, so its contents go first.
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
    // 0 and 1 are NextEntry's normal results, so only larger values are errors.
    if (next > 1) return next;
    if (next == 0) {
        const bool top = op->stack.size() == 1;
        if (node.stream) CloseDirStream(node.stream);
        // Copied because pop_back destroys the node that holds the path.
        const std::string folder = node.path;
        op->stack.pop_back();
        // The result is not passed on: a folder still holding entries that a filter or a missing
        // "recursive" left behind cannot be removed, and the walk continues with its parent.
        if (!(op->contentsonly && top)) DeleteTree(L, folder, SettingsOf(op, true));
        *done = op->stack.empty();
        return 0;
    }
    if (kind == EntryKind::Directory) {
        if (!op->recursive) return 0;
        // With matchdirectories off, folders are entered whatever their name, and the filter
        // decides about the entries inside.
        if (op->haspatterns && op->matchdirectories && !MatchPatternList(op->patterns, name.c_str()))
            return 0;
        // May move the stack's elements, so the node reference must not be used after this.
        op->stack.push_back({path, nullptr});
        return 0;
    }
    // The entry vanished between listing and examining, so there is nothing left to delete.
    if (kind == EntryKind::Missing) return 0;
    return DeleteTree(L, path, SettingsOf(op, true));
}

void AsyncDeleteFree(vmstateinfo *L, asyncopinfo *record) {
    auto *op = static_cast<deleteopinfo *>(record->data);
    // An operation that ends early can still have open folders on its stack.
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
        // The unique_ptr frees the data but not the references it holds, so they go first.
        ReleaseCallback(L, &op->cb);
        return ERR_MEM;
    }
    // From here the record's free function owns the data; keeping it in the unique_ptr as well
    // would free it twice.
    op.release();
    return AddAsyncOperation(L, record, async);
}

bool StripTrailingSeparator(std::string *path) {
    // A lone "/" is kept because removing it would leave an empty path; "dir//" becomes "dir".
    if (path->size() <= 1 || !IsPathSeparator(path->back())) return false;
    while (path->size() > 1 && IsPathSeparator(path->back())) path->pop_back();
    return true;
}

// ---- Copying and moving ----

struct copynodeinfo {
    // The folder being read together with the folder that receives its entries.
    dirnodeinfo source;
    std::string destination;
};

// The file being copied.
struct filecopyinfo {
    // True while both streams are open. Inactive after a step without error means copied, skipped
    // or given up.
    bool active = false;
    std::string source, destination;
    filestreaminfo *in = nullptr, *out = nullptr;
    // A size of -1 means that the length is unknown, as with a sequential source.
    int64_t copied = 0, size = 0;
    // The source's date and protection, taken at the start and given to the destination at the
    // end.
    fileexamineinfo record = {};
};

// State of one CopyFile or MoveFile call. movemode adds the rename attempt and the deletion of the
// source, and renametried keeps that attempt to one. file serves the single file as well as each
// file of a tree in turn.
struct copyopinfo {
    std::string source, destination, newname, patterns;
    bool haspatterns = false, isdirectory = false, islink = false, matchdirectories = true;
    bool failonerror = true, force = false, movemode = false, renametried = false;
    std::vector<uint8_t> buffer;
    treecallbackinfo cb;
    std::vector<copynodeinfo> stack;
    filecopyinfo file;
};

// Puts a folder on the walk: its entries are copied into destination.
void PushCopyFolder(copyopinfo *op, const std::string &source, const std::string &destination) {
    // May move the stack's elements, so source and destination must not refer to strings inside
    // the stack.
    copynodeinfo &node = op->stack.emplace_back();
    node.source.path = source;
    node.destination = destination;
}

void CloseFileCopy(filecopyinfo *file, bool deletePartial) {
    if (file->in) CloseFileStream(file->in);
    if (file->out) CloseFileStream(file->out);
    // The partial file goes only after its stream is closed, and only if this copy opened it: a
    // destination not yet touched stays.
    if (file->out && deletePartial) ksos_DeleteFile(file->destination.c_str());
    file->in = file->out = nullptr;
    file->active = false;
}

deletesettings MoveDeleteSettings(const copyopinfo *op) {
    // No patterns here, since the entry has already passed the filter. The set movemode makes
    // DeleteTree send the move's action numbers.
    return {nullptr, op->failonerror, op->force, true, &op->cb};
}

void CopyFields(vmstateinfo *L, const filecopyinfo &file, bool withSource) {
    if (withSource) SetFieldString(L, "source", file.source.c_str());
    SetFieldString(L, "destination", file.destination.c_str());
}

int StartFileCopy(vmstateinfo *L, copyopinfo *op);

// A failed file: an error with fail-on-error, skipped without a callback, else the callback
// decides (retry starts the file again).
int FileCopyFailed(vmstateinfo *L, copyopinfo *op, int err) {
    // An abort is no failure of the file, so it is passed on without asking.
    if (op->failonerror || op->cb.callback < 0 || err == ERR_USERABORT) return err;
    for (;;) {
        double answer;
        const int action = op->movemode ? MOVEFILE_COPYFAILED : COPYFILE_FAILED;
        if (int e = Ask(
                L, op->cb, action, [&] { CopyFields(L, op->file, true); }, &answer))
            return e;
        if (answer == 1) return ERR_USERABORT;
        if (answer != -1) return vm_GetUserAbort() ? ERR_USERABORT : 0;
        // A retry begins the file from the start. If it cannot be opened again, the callback is
        // asked once more; if it can, the following steps copy it.
        const int again = StartFileCopy(L, op);
        if (again == 0) return 0;
        if (again == ERR_USERABORT) return again;
    }
}

// Asks about an existing destination: 0 go on, 1 skip, or an error.
int CheckExistingDestination(vmstateinfo *L, copyopinfo *op) {
    fileexamineinfo record;
    const EntryKind kind = KindOf(op->file.destination, &record);
    if (kind == EntryKind::Missing) return 0;
    double answer;
    // Without a callback an existing destination is overwritten without a question.
    if (op->cb.callback >= 0) {
        if (int err = AskAbortAware(
                L, op->cb, COPYFILE_OVERWRITE, [&] { CopyFields(L, op->file, true); }, &answer))
            return err;
        if (answer == -1) return ERR_USERABORT;
        // Here -1 aborts, 0 skips the file and another number overwrites.
        if (answer == 0) return 1;
    }
    // The link itself is removed, as writing through it would change the file it points to.
    if (kind == EntryKind::Link) return ksos_DeleteFile(op->file.destination.c_str()) ? 0 : ERR_WRITEFILE;
    if (record.protection & FILEATTR_WRITE_USR) return 0;
    if (!op->force && op->cb.callback >= 0) {
        if (int err = AskAbortAware(
                L, op->cb, COPYFILE_UNPROTECT, [&] { CopyFields(L, op->file, false); }, &answer))
            return err;
        if (answer == -1) return ERR_USERABORT;
        if (answer == 0) return 1;
        // Only 1 lifts the protection. After another answer the copy goes on and the attempt to
        // open the destination decides.
        if (answer != 1) return 0;
    } else if (!op->force) {
        return 0;
    }
    ksos_SetProtection(op->file.destination.c_str(), FILEATTR_NORMAL);
    return 0;
}

// Opens the current file's streams; 0 with file.active set (or clear when skipped), or an error.
int StartFileCopy(vmstateinfo *L, copyopinfo *op) {
    filecopyinfo &file = op->file;
    // Clears active, so the returns for a filtered or refused file below are read as "skipped" by
    // FileStep.
    CloseFileCopy(&file, false);
    if (op->haspatterns && !MatchPatternList(op->patterns, FilePartOf(file.source.c_str()).c_str())) return 0;
    // Asked before the streams open, because opening the destination for writing truncates it.
    const int existing = CheckExistingDestination(L, op);
    if (existing == 1) return 0;
    if (existing) return existing;
    // The source is opened first, so an unreadable one does not cost the existing destination its
    // contents.
    file.in = OpenFileStream(file.source.c_str(), FSMODE_READ | FSMODE_ADAPTERS, nullptr);
    if (!file.in) {
        SetErrorString(file.source.c_str());
        return ERR_READFILE;
    }
    file.out = OpenFileStream(file.destination.c_str(), FSMODE_WRITE, nullptr);
    if (!file.out) {
        CloseFileCopy(&file, false);
        SetErrorString(file.destination.c_str());
        return ERR_WRITEFILE;
    }
    dosstreaminfo probe;
    InitDosStream(&probe, file.in);
    ExamineFileStream(file.in, &file.record);
    // A sequential source cannot tell its length beforehand, so CopyChunk checks its end by the
    // end-of-file state.
    file.size = probe.sequential ? -1 : GetFileStreamSize(file.in);
    file.copied = 0;
    file.active = true;
    return 0;
}

// Copies one piece of the current file; at its end finishes the file.
int CopyChunk(vmstateinfo *L, copyopinfo *op) {
    filecopyinfo &file = op->file;
    const int64_t n = ReadFileStreamRaw(file.in, op->buffer.data(), int64_t(op->buffer.size()));
    if (n > 0) {
        // A short write counts as a failure, for example on a full disk, and the incomplete
        // destination is removed.
        if (WriteFileStreamRaw(file.out, op->buffer.data(), n) != n) {
            CloseFileCopy(&file, true);
            return ERR_WRITE;
        }
        file.copied += n;
        // The callback hears of each piece once it is written, so "copied" includes it. Answering
        // 1 aborts and removes the partial file.
        if (op->cb.callback < 0) return 0;
        double answer;
        const int action = op->movemode ? MOVEFILE_COPY : COPYFILE_STATUS;
        int err = AskAbortAware(
            L, op->cb, action,
            [&] {
                CopyFields(L, file, true);
                SetFieldNumber(L, "copied", double(file.copied));
                SetFieldNumber(L, "filesize", double(file.size));
            },
            &answer);
        if (!err && answer == 1) err = ERR_USERABORT;
        if (err) CloseFileCopy(&file, true);
        return err;
    }
    // Reached when a read delivers nothing, which may be the end or an error. With 40000 bytes and
    // a buffer of 16384 the pieces are 16384, 16384 and 7232; the next read gives nothing, and
    // copied equals size. A smaller sum means the source broke off.
    if (file.size >= 0 ? file.copied != file.size : !IsFileStreamEof(file.in)) {
        CloseFileCopy(&file, false);
        return ERR_READ;
    }
    CloseFileCopy(&file, false);
    const int64_t times[2] = {file.record.times[0], file.record.times[1]};
    // Set after both streams are closed, as writing would change the date again.
    ksos_SetFileDate(file.destination.c_str(), times);
    ksos_SetProtection(file.destination.c_str(), file.record.protection);
    // The source is deleted only once the whole copy is in place.
    if (op->movemode) return DeleteTree(L, file.source, MoveDeleteSettings(op));
    return 0;
}

// A link is copied as a link.
int CopyLinkEntry(vmstateinfo *L, copyopinfo *op, const std::string &source, const std::string &destination) {
    if (op->haspatterns && !MatchPatternList(op->patterns, FilePartOf(source.c_str()).c_str())) return 0;
    // A link that cannot be copied is skipped without a question when fail-on-error is off.
    if (!ksos_CopyLink(source.c_str(), destination.c_str())) {
        SetErrorString(destination.c_str());
        return op->failonerror ? ERR_WRITEFILE : 0;
    }
    return op->movemode ? DeleteTree(L, source, MoveDeleteSettings(op)) : 0;
}

// Runs one file-copy step: start, one piece, or the error handling; *finished when the file is
// done, skipped or given up.
int FileStep(vmstateinfo *L, copyopinfo *op, bool *finished) {
    *finished = false;
    // An inactive file is only opened in this step; its first piece follows in the next one.
    int err = op->file.active ? CopyChunk(L, op) : StartFileCopy(L, op);
    // A successful retry leaves the file active, so the caller sees it as unfinished and carries
    // on with it.
    if (err) err = FileCopyFailed(L, op, err);
    if (err) return err;
    *finished = !op->file.active;
    return 0;
}

int DirectoryStep(vmstateinfo *L, copyopinfo *op, int *done) {
    copynodeinfo &node = op->stack.back();
    // A null stream marks the first visit, so the destination folder is made once and before any
    // of its entries. Empty folders are thus copied as well.
    if (!node.source.stream)
        if (int err = MakeDirectoryTree(node.destination.c_str())) return err;
    std::string path, name;
    EntryKind kind;
    const int next = NextEntry(&node.source, &path, &kind, &name);
    if (next > 1) return next;
    if (next == 0) {
        fileexamineinfo record;
        // Date and protection wait until the folder is complete: adding entries would change the
        // date, and a protected folder could refuse them.
        if (KindOf(node.source.path, &record) == EntryKind::Directory) {
            const int64_t times[2] = {record.times[0], record.times[1]};
            ksos_SetFileDate(node.destination.c_str(), times);
            ksos_SetProtection(node.destination.c_str(), record.protection);
        }
        if (node.source.stream) CloseDirStream(node.source.stream);
        // Copied because pop_back destroys the node.
        const std::string folder = node.source.path;
        op->stack.pop_back();
        // The result is not passed on: a source folder that still holds skipped entries cannot be
        // removed and stays.
        if (op->movemode) DeleteTree(L, folder, MoveDeleteSettings(op));
        *done = op->stack.empty();
        return 0;
    }
    const std::string destination = JoinPath(node.destination, name.c_str());
    if (destination.size() > DOS_PATH_MAX) return ERR_WRONGUSAGE;
    switch (kind) {
    case EntryKind::Directory:
        if (op->haspatterns && op->matchdirectories && !MatchPatternList(op->patterns, name.c_str()))
            return 0;
        PushCopyFolder(op, path, destination);
        return 0;
    case EntryKind::Link: return CopyLinkEntry(L, op, path, destination);
    case EntryKind::File:
        // Only begins the file. While it is active, AsyncCopyStep goes to FileStep directly and
        // returns to this folder when the file is finished.
        op->file.source = path;
        op->file.destination = destination;
        bool finished;
        return FileStep(L, op, &finished);
    default: return 0;
    }
}

int AsyncCopyStep(vmstateinfo *L, asyncopinfo *record, int *done) {
    auto *op = static_cast<copyopinfo *>(record->data);
    if (op->movemode && !op->renametried) {
        // Set before the attempt, so later steps of the same move go straight to copying.
        op->renametried = true;
        const int moved = ksos_MoveFile(op->source.c_str(), op->destination.c_str());
        if (moved == 0) {
            *done = 1;
            return 0;
        }
        // ERR_WRONGUSAGE from the rename is the one result that leads to copying; other errors end
        // the move.
        if (moved != ERR_WRONGUSAGE) {
            SetErrorString(op->source.c_str());
            return moved;
        }
        // Another file system: copy, then delete the source.
    }
    if (op->islink) {
        *done = 1;
        return CopyLinkEntry(L, op, op->source, op->file.destination);
    }
    // An open file has precedence over the walk, which would otherwise overwrite its state with
    // the next entry.
    if (op->isdirectory && !op->file.active) return DirectoryStep(L, op, done);
    bool finished;
    const int err = FileStep(L, op, &finished);
    // Only a single file ends the operation here; for a folder DirectoryStep reports the end when
    // its stack is empty.
    if (!err && finished && !op->isdirectory) *done = 1;
    return err;
}

void AsyncCopyFree(vmstateinfo *L, asyncopinfo *record) {
    auto *op = static_cast<copyopinfo *>(record->data);
    // A copy that stops midway can still have both streams open, and folders on the stack too.
    CloseFileCopy(&op->file, false);
    for (copynodeinfo &node : op->stack)
        if (node.source.stream) CloseDirStream(node.source.stream);
    ReleaseCallback(L, &op->cb);
    delete op;
}

// The source's kind, with the file layer's names (linked files) as files; ERR_READFILE when
// nothing can be read under the name.
int ClassifySource(vmstateinfo *L, copyopinfo *op) {
    fileexamineinfo record;
    const EntryKind kind = KindOf(op->source, &record);
    op->isdirectory = kind == EntryKind::Directory;
    op->islink = kind == EntryKind::Link;
    if (kind != EntryKind::Missing) return 0;
    // Nothing on disk has the name, so it may be a linked file. The source becomes the name the
    // lookup returns, and both kind flags stay false, so it is copied as a plain file.
    op->source = FindLinkedFile(L, op->source.c_str(), 0, nullptr);
    if (!FileCanBeOpened(op->source.c_str(), nullptr)) {
        SetErrorString(op->source.c_str());
        return ERR_READFILE;
    }
    return 0;
}

// The limits are 1 byte, since an empty buffer would make no progress, and 1073741824 bytes.
int BufferSizeOk(int size) { return size >= 1 && size <= (1 << 30); }

// Whether the full path names the folder itself or something inside it.
bool IsSameOrInside(const std::string &path, const std::string &folder) {
    if (path.compare(0, folder.size(), folder) != 0) return false;
    // The character behind the prefix must be a separator: "/a/bc" begins with "/a/b" but does not
    // lie inside it, while "/a/b/c" does. The root already ends in its separator and contains each
    // full path.
    return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

// A copy must never write into what it reads: a folder copied into itself (or below itself) would
// recurse without end, and a file copied onto itself would be truncated before it is read.
int CheckCopyIntoItself(const copyopinfo &op) {
    // Full paths are compared, so that different spellings of one place are recognised. An empty
    // one means that the source is not on disk, and then it cannot be the destination.
    const std::string source = LockedFullPath(op.source.c_str());
    if (source.empty() || op.islink) return 0;
    // For a file the destination may not exist yet; its path is then empty and differs from the
    // source.
    const bool inside = op.isdirectory ? IsSameOrInside(op.destination, source)
                                       : LockedFullPath(op.file.destination.c_str()) == source;
    if (!inside) return 0;
    SetErrorString(op.source.c_str());
    return ERR_WRONGUSAGE;
}
} // namespace

// Remembers only the last '*' and lets it take one more character after a mismatch; earlier stars
// need no second try. With "*.txt" and "a.txt.txt", the first ".txt" matches but text remains, so
// the star grows until the second ".txt" fits the end. The whole text must match.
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
        // The pattern's end is tested first, as TokenMatches would otherwise step over the
        // terminating zero.
        if (*p && TokenMatches(&next, static_cast<unsigned char>(*t))) {
            p = next;
            t++;
            continue;
        }
        // Without a '*' before it a mismatch is final.
        if (!star) return false;
        p = star;
        t = ++starText;
    }
    while (*p == '*') p++;
    // At the end of the text only stars may be left in the pattern, since they can match nothing.
    return *p == 0;
}

bool MatchPatternList(const std::string &patterns, const char *text) {
    // An empty list matches no name at all, not even an empty one.
    if (patterns.empty()) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = patterns.find(';', start);
        const std::string one =
            patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // One matching item is enough: "a.md" fails "*.txt" but fits the second part of
        // "*.txt;*.md". Spaces around ';' are part of the pattern.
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
    op->path = ArgString(L, 1);
    int async = 0, mustexist = 0;
    if (vm_GetType(L, 2) == VMT_TABLE) {
        // The options table replaces the positional arguments, so anything behind it is an error.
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
        // Positional order: callback 2, user value 3, pattern 4, folder matching 5.
        if (!ArgIsNone(L, 4)) {
            op->patterns = ArgString(L, 4);
            op->haspatterns = true;
        }
        op->matchdirectories = OptArgFlag(L, 5, true);
        ReadCallbackArgs(L, 2, &op->cb);
    }
    // From here on the callback references exist, so each early return has to pass through this
    // function.
    const auto fail = [&](int err) {
        ReleaseCallback(L, &op->cb);
        return err;
    };
    if (op->path.empty() || IsChunkName(op->path.c_str()) || op->path.size() > DOS_PATH_MAX)
        return fail(ERR_WRONGUSAGE);
    // Kept apart from the next line, where || would skip the stripping when a pattern is given.
    const bool stripped = StripTrailingSeparator(&op->path);
    // "dir/" and a pattern both empty the folder and keep it; "dir" alone removes it as well.
    op->contentsonly = op->haspatterns || stripped;
    fileexamineinfo record;
    const EntryKind kind = KindOf(op->path, &record);
    if (kind == EntryKind::Missing) {
        SetErrorString(op->path.c_str());
        // A missing name is a success unless the script set "mustexist"; the callback is released
        // either way.
        return fail(mustexist ? ERR_LOCK2 : 0);
    }
    op->isdirectory = kind == EntryKind::Directory;
    if (op->haspatterns && !op->isdirectory) return fail(ERR_NODIRPATTERN);
    // The walk starts with the top folder on the stack; AsyncDeleteStep relies on it not being
    // empty.
    if (op->isdirectory) op->stack.push_back({op->path, nullptr});
    return StartOperation(L, std::move(op), AsyncDeleteStep, AsyncDeleteFree, async);
}

int MatchPattern(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const char *text = ArgString(L, 1);
    size_t length;
    const char *patterns = ArgString(L, 2, &length);
    if (length > 1023) return ERR_WRONGUSAGE;
    vm_PushNumber(L, MatchPatternList(patterns, text) ? 1 : 0);
    return 1;
}

int CopyFile(vmstateinfo *L) {
    CheckArgs(L, 2, 7, 0, 0);
    std::unique_ptr<copyopinfo> op(new (std::nothrow) copyopinfo);
    if (!op) return ERR_MEM;
    op->source = ArgString(L, 1);
    op->destination = ArgString(L, 2);
    int async = 0, buffersize = kDefaultBuffer;
    if (vm_GetType(L, 3) == VMT_TABLE) {
        if (vm_GetTop(L) > 3) return ERR_TOOMANYARGS;
        int matchdir = 1, failonerror = 1, force = 0;
        char newname[256] = "";
        GetFieldInt(L, 3, "matchdir", &matchdir, nullptr);
        GetFieldInt(L, 3, "buffersize", &buffersize, nullptr);
        GetFieldInt(L, 3, "failonerror", &failonerror, nullptr);
        GetFieldInt(L, 3, "async", &async, nullptr);
        GetFieldInt(L, 3, "force", &force, nullptr);
        GetFieldStringBuf(L, 3, "newname", newname, int(sizeof newname), nullptr);
        ReadPatternField(L, 3, &op->patterns, &op->haspatterns);
        op->matchdirectories = matchdir, op->failonerror = failonerror, op->force = force;
        op->newname = newname;
        ReadCallbackField(L, 3, &op->cb);
    } else {
        // Positional order: new name 3, callback 4, user value 5, pattern 6, folder matching 7.
        op->newname = OptArgString(L, 3, "", nullptr);
        if (!ArgIsNone(L, 6)) {
            op->patterns = ArgString(L, 6);
            op->haspatterns = true;
        }
        op->matchdirectories = OptArgFlag(L, 7, true);
        ReadCallbackArgs(L, 4, &op->cb);
    }
    const auto fail = [&](int err) {
        ReleaseCallback(L, &op->cb);
        return err;
    };
    if (op->source.empty() || op->destination.empty() || !BufferSizeOk(buffersize) ||
        op->source.size() > DOS_PATH_MAX || op->destination.size() > DOS_PATH_MAX)
        return fail(ERR_WRONGUSAGE);
    if (op->haspatterns) StripTrailingSeparator(&op->source);
    // The destination is the folder that receives the copy. It has to exist before its full path
    // can be asked for below.
    if (LockedFullPath(op->destination.c_str()).empty())
        if (int err = MakeDirectoryTree(op->destination.c_str())) return fail(err);
    if (int err = ClassifySource(L, op.get())) return fail(err);
    // A new name applies to a single file only, because a folder's entries keep their own names.
    if (op->isdirectory && !op->newname.empty()) return fail(ERR_WRONGUSAGE);
    if (op->haspatterns && !op->isdirectory) return fail(ERR_NODIRPATTERN);
    const std::string destination = LockedFullPath(op->destination.c_str());
    if (destination.empty()) {
        SetErrorString(op->destination.c_str());
        return fail(ERR_LOCK2);
    }
    // The full path is needed for the comparison in CheckCopyIntoItself.
    op->destination = destination;
    op->buffer.resize(size_t(buffersize));
    const std::string name = op->newname.empty() ? FilePartOf(op->source.c_str()) : op->newname;
    op->file.source = op->source;
    op->file.destination = JoinPath(destination, name.c_str());
    if (int err = CheckCopyIntoItself(*op)) return fail(err);
    // The contents go directly into the destination: copying "src" to "out" puts "src/a" at
    // "out/a", not at "out/src/a".
    if (op->isdirectory) PushCopyFolder(op.get(), op->source, destination);
    return StartOperation(L, std::move(op), AsyncCopyStep, AsyncCopyFree, async);
}

int MoveFile(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    std::unique_ptr<copyopinfo> op(new (std::nothrow) copyopinfo);
    if (!op) return ERR_MEM;
    op->source = ArgString(L, 1);
    const std::string destination = ArgString(L, 2);
    int async = 0, buffersize = kDefaultBuffer;
    if (vm_GetType(L, 3) == VMT_TABLE) {
        if (vm_GetTop(L) > 3) return ERR_TOOMANYARGS;
        int failonerror = 1, force = 0;
        GetFieldInt(L, 3, "failonerror", &failonerror, nullptr);
        GetFieldInt(L, 3, "buffersize", &buffersize, nullptr);
        GetFieldInt(L, 3, "async", &async, nullptr);
        GetFieldInt(L, 3, "force", &force, nullptr);
        op->failonerror = failonerror, op->force = force;
        ReadCallbackField(L, 3, &op->cb);
    } else {
        ReadCallbackArgs(L, 3, &op->cb);
    }
    const auto fail = [&](int err) {
        ReleaseCallback(L, &op->cb);
        return err;
    };
    fileexamineinfo record;
    // The destination is the new name itself and must not exist yet, so a move does not overwrite
    // and needs no overwrite option.
    if (op->source.empty() || destination.empty() || !BufferSizeOk(buffersize) ||
        op->source.size() > DOS_PATH_MAX || KindOf(destination, &record) != EntryKind::Missing)
        return fail(ERR_WRONGUSAGE);
    // Looks on disk alone, so a linked file, which could not be deleted afterwards, is reported as
    // unreadable.
    const EntryKind kind = KindOf(op->source, &record);
    if (kind == EntryKind::Missing) {
        SetErrorString(op->source.c_str());
        return fail(ERR_READFILE);
    }
    if (ksos_IsVolumeRoot(op->source.c_str())) return fail(ERR_WRONGUSAGE);
    // The target does not exist, so only its parent can be resolved. For "b.txt" the directory
    // part is empty and the current folder takes its place; with "/home" as that folder the target
    // is "/home/b.txt".
    const std::string parent = PathPartOf(destination.c_str());
    const std::string folder = LockedFullPath(parent.empty() ? "." : parent.c_str());
    if (folder.empty()) {
        SetErrorString(destination.c_str());
        return fail(ERR_LOCK2);
    }
    const std::string target = JoinPath(folder, FilePartOf(destination.c_str()).c_str());
    if (target.size() > DOS_PATH_MAX) return fail(ERR_WRONGUSAGE);
    op->movemode = true;
    op->isdirectory = kind == EntryKind::Directory;
    op->islink = kind == EntryKind::Link;
    op->destination = target;
    op->buffer.resize(size_t(buffersize));
    // Prepared for the case that the rename fails between file systems; after a successful rename
    // these fields, the buffer and the stack go unused.
    op->file.source = op->source;
    op->file.destination = target;
    if (op->isdirectory) PushCopyFolder(op.get(), op->source, target);
    return StartOperation(L, std::move(op), AsyncCopyStep, AsyncCopyFree, async);
}
