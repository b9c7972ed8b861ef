// The commands that work on names rather than open files: paths, existence, sizes, attributes and
// dates, folders, temporary files, the environment, whole files, packing and patching.
#include "core/args.h"
#include "core/attrs.h"
#include "core/clargs.h"
#include "core/errors/errors.h"
#include "core/events/eventloop.h"
#include "core/files/dirstream.h"
#include "core/files/packed.h"
#include "core/files/vfile.h"
#include "core/services.h"
#include "services/dos/doslib.h"
#include "services/dos/dospath.h"
#include "vm/vm_aux.h"

#include <cstring>
#include <memory>
#include <string>

namespace {
// Answers script questions about names and handles whole files, partly through the file layer with
// its adapters and partly through direct ksos_ calls. A command checks its arguments, does its
// work and returns either the number of values it pushed or an error code, often after storing the
// name with SetErrorString for the message. Names can first pass through the linked-file look-up,
// which may turn them into chunk names; several commands that treat their argument as a real path
// refuse such names. ApplyPatch and FileAttributes differ in that they take identifiers of files
// that are already open.
constexpr int64_t kWholeFilePiece = 16384;

// A name argument that the applet's linked files may stand for.
std::string LinkedNameArg(vmstateinfo *L, int idx) {
    // The result may be a chunk name instead of a path, which is why GetFileAttributes tests it
    // with IsChunkName before reporting a path.
    return FindLinkedFile(L, ArgString(L, idx), 0, nullptr);
}

// Passes the length explicitly, so file contents with zero bytes stay whole. The 1 is the
// command's count of results, which lets a command end with a plain return of this call.
int PushText(vmstateinfo *L, const std::string &text) {
    vm_PushStringLen(L, text.data(), text.size());
    return 1;
}

// Like PushText, returns the result count 1 for the command to pass on.
int PushNumber(vmstateinfo *L, double n) {
    vm_PushNumber(L, n);
    return 1;
}

// Examines a name through the file layer (adapters and linked files included).
bool Examine(const char *name, nameexamineinfo *record) { return *name && ExamineByName(name, record, 1); }

// 1 when the name argument (a linked file's name included) can be examined, else 0.
int PushExamined(vmstateinfo *L) {
    // Shared body of Exists and HaveVolume. A name that is empty after the look-up gives 0 without
    // asking the file layer.
    CheckArgs(L, 1, 1, 0, 0);
    nameexamineinfo record;
    return PushNumber(L, Examine(LinkedNameArg(L, 1).c_str(), &record) ? 1 : 0);
}

// Reads a whole file in pieces; 0, ERR_READFILE (argument: the name), ERR_READ or ERR_MEM.
int ReadWholeFile(const char *name, std::string *out) {
    filestreaminfo *stream = OpenFileStream(name, FSMODE_READ | FSMODE_ADAPTERS, nullptr);
    if (!stream) {
        SetErrorString(name);
        return ERR_READFILE;
    }
    int err = 0;
    try {
        for (;;) {
            const size_t had = out->size();
            // The string grows by a full piece before the read and is cut to what arrived
            // afterwards. A file of 20000 bytes takes 16384 in the first pass, grows to 32768,
            // receives 3616 more and is cut to 20000; that short piece ends the loop. A file of
            // exactly 16384 bytes needs a second pass that reads nothing.
            out->resize(had + kWholeFilePiece);
            const int64_t n = ReadFileStream(stream, out->data() + had, kWholeFilePiece);
            out->resize(had + size_t(n > 0 ? n : 0));
            if (n < kWholeFilePiece) break;
        }
    } catch (const std::bad_alloc &) {
        // Growing the string can throw. Turning that into a code here lets control reach the close
        // below, so the stream does not leak.
        err = ERR_MEM;
    }
    CloseFileStream(stream);
    return err;
}

// Calls the patch callback with {"progress" = percent} in protected mode.
int CallProgress(vmstateinfo *L, int callback, int percent) {
    if (!vm_EnsureStack(L, 3)) return ERR_STACK;
    // Calls a copy of the function, because the protected call consumes what it is given and the
    // original argument is needed again for the next percentage.
    vm_PushValue(L, callback);
    vm_NewTable(L);
    SetFieldInt(L, "progress", percent);
    // The depth is raised only around the call. Since the call is protected, a script error comes
    // back as a code and the depth is still lowered again.
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, GetRuntimeAttr(RTATTR_CALLBACKDEPTH) + 1);
    const int err = vm_ProtectedCall(L, 1, 0, 0);
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, GetRuntimeAttr(RTATTR_CALLBACKDEPTH) - 1);
    return err;
}

// Lets the event machinery run during a long command; 0 or the code that ends the command.
int LetEventsRun(vmstateinfo *L) {
    int code = 0;
    if (!PollEvents(L, EVREASON_BLOCKING, &code)) return 0;
    // The poll can ask for an end without giving a code; ERR_USERABORT then stands in, so that 0
    // keeps its meaning of carrying on.
    return code ? code : ERR_USERABORT;
}

// Makes a full path even for a name that does not exist yet: it resolves the longest leading
// folder that can be locked and appends the rest as written. The result uses forward slashes only.
std::string CanonicalPath(const char *path) {
    std::string full = LockedFullPath(path);
    if (full.empty()) {
        const std::string directory = PathPartOf(path);
        if (directory.empty()) {
            full = JoinPath(CurrentDirPath(), path);
        } else {
            // From here on d and f together spell the given path: d is the part still to be tried,
            // f the part already given up on.
            std::string d = directory, f = FilePartOf(path);
            std::string locked;
            // Each round drops one component, so the loop ends. For "/a/b/c.txt" with only "/a"
            // present, "/a/b" fails, "b" moves over and f becomes "b/c.txt"; then "/a/" can be
            // locked and the join gives "/a/b/c.txt".
            while (!d.empty()) {
                locked = LockedFullPath(d.c_str());
                if (!locked.empty()) break;
                while (!d.empty() && IsPathSeparator(d.back())) d.pop_back();
                const std::string::size_type cut = d.find_last_of("/\\");
                // No separator is left, so d was the first component of a relative path and there
                // is no parent to try; the current directory serves as the base below.
                if (cut == std::string::npos) {
                    d.clear();
                    break;
                }
                f = JoinPath(d.substr(cut + 1), f.c_str());
                // Keeps the separator, so "/b" shrinks to "/" and the root is still tried instead
                // of ending as an empty string.
                d.resize(cut + 1);
            }
            if (!locked.empty())
                full = JoinPath(locked, f.c_str());
            else
                full = path[0] == '/' ? std::string(path) : JoinPath(CurrentDirPath(), path);
        }
    }
    // Done last, so it covers the result of every branch above.
    for (char &c : full)
        if (c == '\\') c = '/';
    return full;
}
} // namespace

// ---- Commands, in table order ----

int Exists(vmstateinfo *L) { return PushExamined(L); }

// A name that cannot be examined and a directory (type 1) both give -1 as an ordinary result, not
// an error.
int FileSize(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    nameexamineinfo record;
    if (!Examine(ArgString(L, 1), &record) || record.type == 1) return PushNumber(L, -1);
    return PushNumber(L, double(record.size));
}

int PathPart(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *path = ArgString(L, 1);
    if (IsChunkName(path)) return ERR_WRONGUSAGE;
    return PushText(L, PathPartOf(path));
}

int FilePart(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return PushText(L, FilePartOf(ArgString(L, 1)));
}

int MakeDirectory(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *path = ArgString(L, 1);
    if (!*path) return ERR_WRONGUSAGE;
    return MakeDirectoryTree(path);
}

int GetVolumeInfo(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const char *volume = ArgString(L, 1);
    const int kind = ArgInt(L, 2);
    if (!*volume) return ERR_WRONGUSAGE;
    uint64_t free = 0, used = 0;
    if (int err = ksos_GetVolumeInfo(volume, &free, &used)) return err;
    // Any non-zero kind selects the free space, zero the used space.
    return PushNumber(L, double(kind ? free : used));
}

int ChangeDirectory(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *path = ArgString(L, 1);
    // Stored before the call because its code is returned directly, leaving no later place to add
    // the name.
    SetErrorString(path);
    return ksos_ChangeDir(path, nullptr);
}

int GetVolumeName(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *volume = ArgString(L, 1);
    if (!*volume) return ERR_WRONGUSAGE;
    char name[KSOS_PATH_MAX] = "";
    if (int err = ksos_GetVolumeName(volume, name)) return err;
    // Limits the reported name to 255 bytes.
    name[255] = 0;
    vm_PushString(L, name);
    return 1;
}

int FullPath(vmstateinfo *L) {
    CheckArgs(L, 2, -1, 0, 0);
    std::string path;
    // Folds the arguments from left to right, each joined to the path so far, starting from an
    // empty one.
    for (int i = 1; i <= vm_GetTop(L); i++) path = JoinPath(path, ArgString(L, i));
    if (path.size() > DOS_PATH_MAX) return ERR_MEM;
    return PushText(L, path);
}

int Rename(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const char *from = ArgString(L, 1), *to = ArgString(L, 2);
    if (!*from || !*to || IsChunkName(from) || IsChunkName(to)) return ERR_WRONGUSAGE;
    // Only the file part of the new name counts, and it lands in the old name's folder:
    // "data/a.txt" with "other/b.txt" becomes "data/b.txt". Renaming therefore cannot move a file
    // to another folder.
    const std::string target = JoinPath(PathPartOf(from), FilePartOf(to).c_str());
    SetErrorString(from);
    if (target.size() > DOS_PATH_MAX || !ksos_Rename(from, target.c_str())) return ERR_RENAME;
    return 0;
}

int IsDirectory(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *name = ArgString(L, 1);
    nameexamineinfo record;
    // Unlike Exists, a name that cannot be examined is an error here, so a result of 0 means an
    // entry that is there but is no directory.
    if (!Examine(name, &record)) {
        SetErrorString(name);
        return ERR_STAT;
    }
    return PushNumber(L, record.type == 1 ? 1 : 0);
}

int GetFileAttributes(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const char *given = ArgString(L, 1);
    const std::string name = FindLinkedFile(L, given, 0, nullptr);
    const char *loaders = OptArgString(L, 2, "", nullptr);
    const bool linked = IsChunkName(name.c_str());
    fileexamineinfo record;
    std::string path;
    // Tries the name as a directory first; only when no directory stream opens is it opened as a
    // file.
    if (dirstreaminfo *stream = OpenDirStream(name.c_str(), DSMODE_READ | DSMODE_ADAPTERS, loaders)) {
        const int err = ExamineDirStream(stream, &record);
        char full[KSOS_PATH_MAX] = "";
        // The path must be fetched while the stream is open, and the stream is closed before the
        // error test so that both outcomes release it.
        GetDirStreamPath(stream, full, sizeof full);
        CloseDirStream(stream);
        if (err) return err;
        path = full;
    } else {
        filestreaminfo *file = OpenFileStream(name.c_str(), FSMODE_READ | FSMODE_ADAPTERS, loaders);
        SetErrorString(given);
        if (!file) return ERR_READFILE;
        const bool examined = ExamineFileStream(file, &record);
        // The record holds a bare pointer, so the text is copied before the stream closes.
        if (examined && record.path) path = record.path;
        CloseFileStream(file);
        if (!examined) return ERR_EXAMINE;
    }
    PushFileAttributes(L, record);
    // For a linked file the caller sees the name it passed in, not the internal chunk name.
    SetFieldString(L, "path", linked ? given : path.c_str());
    SetFieldInt(L, "virtual", linked ? 1 : 0);
    return 1;
}

int SetFileAttributes(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const char *name = ArgString(L, 1);
    vm_CheckTable(L, 2);
    if (IsChunkName(name)) return ERR_WRONGUSAGE;
    SetErrorString(name);
    // The lock serves only to read the present dates and is released before anything is changed.
    oslockinfo *lock = ksos_Lock(name, KSOS_LOCK_READ);
    if (!lock) return ERR_LOCK2;
    fileexamineinfo record;
    ksos_ExamineLock(lock, &record);
    ksos_UnLock(lock);
    unsigned flags = 0;
    int found = 0;
    GetFieldUInt(L, 2, "flags", &flags, &found);
    if (found && !ksos_SetProtection(name, flags)) return ERR_SETFILEATTR;
    // Starts from the stored dates, since both are written together: a table with only "time"
    // keeps the old access date.
    int64_t times[2] = {record.times[0], record.times[1]}; // access, modification
    bool dated = false;
    const char *fields[2] = {"lastaccesstime", "time"};
    for (int i = 0; i < 2; i++) {
        char text[64] = "";
        // Reset for each field, because the variable still holds the answer of the previous
        // look-up.
        found = 0;
        GetFieldStringBuf(L, 2, fields[i], text, int(sizeof text), &found);
        if (!found) continue;
        ksdateinfo date;
        // The index i picks the field and the slot of times alike: 0 for access, 1 for
        // modification. A bad date returns before either date is written.
        if (!ParseDateString(text, &date) || !ksos_MakeTime(&date, times, i)) return ERR_INVALIDDATE;
        dated = true;
    }
    if (dated && !ksos_SetFileDate(name, times)) return ERR_SETFILEDATE;
    return 0;
}

int GetTempFileName(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    std::string path;
    if (int err = MakeTempFileName(nullptr, &path)) return err;
    return PushText(L, path);
}

int CompressFile(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    int64_t written = 0;
    if (int err = CompressPackedFile(PACKTAG_FILE, ArgString(L, 1), ArgString(L, 2), nullptr, &written))
        return err;
    return PushNumber(L, double(written));
}

int DecompressFile(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    int64_t unpacked = 0, packed = 0;
    if (int err = DecompressPackedFile(PACKTAG_FILE, ArgString(L, 1), 0, nullptr, ArgString(L, 2), nullptr, 0,
                                       &unpacked, &packed))
        return err;
    return PushNumber(L, double(unpacked));
}

int GetCurrentDirectory(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return PushText(L, CurrentDirPath());
}

// Combines source and patch byte by byte with exclusive or and writes as many bytes as the source
// has; patch bytes beyond that are ignored.
int ApplyPatch(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    filearrayinfo *source, *patch, *destination;
    if (int err = GetFileArg(L, 1, DOS_STREAM_READ, &source)) return err;
    if (int err = GetFileArg(L, 2, DOS_STREAM_READ, &patch)) return err;
    if (int err = GetFileArg(L, 3, DOS_STREAM_WRITE, &destination)) return err;
    const bool progress = !ArgIsNone(L, 4);
    if (progress) vm_CheckFunction(L, 4);
    const int64_t sourceSize = GetFileStreamSize(source->io.stream);
    const int64_t patchSize = GetFileStreamSize(patch->io.stream);
    int shown = 0;
    // Counts over the full size without seeking, so a source that has already been partly read
    // runs out early and gives ERR_READ.
    for (int64_t i = 0; i < sourceSize; i++) {
        const int b = ReadFileStreamByte(source->io.stream);
        if (b < 0) return ERR_READ;
        // Past the end of the patch this value stays and inverts the source byte: 0x41 becomes
        // 0xBE, whereas a patch byte of 0x0F would give 0x4E.
        int p = 0xFF;
        if (i < patchSize && (p = ReadFileStreamByte(patch->io.stream)) < 0) return ERR_READ;
        if (!WriteFileStreamByte(destination->io.stream, b ^ p)) return ERR_WRITE;
        const int percent = int((i + 1) * 100 / sourceSize);
        // Limits the callback to changes of the whole percentage, at most 100 calls. A source of 3
        // bytes reports 33, 66 and 100; 0 is not reported because shown starts there.
        if (percent != shown) {
            shown = percent;
            if (progress)
                if (int err = CallProgress(L, 4, percent)) return err;
        }
        // Events get their turn after each byte. A code from here ends the command with the
        // destination only partly written.
        if (int err = LetEventsRun(L)) return err;
    }
    return 0;
}

int FileToString(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    std::string data;
    if (int err = ReadWholeFile(ArgString(L, 1), &data)) return err;
    PushText(L, data);
    vm_PushNumber(L, double(data.size()));
    return 2;
}

int StringToFile(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    size_t length;
    const char *data = ArgString(L, 1, &length);
    const char *name = ArgString(L, 2);
    filestreaminfo *stream = OpenFileStream(name, FSMODE_WRITE | FSMODE_ADAPTERS, nullptr);
    if (!stream) {
        SetErrorString(name);
        return ERR_WRITEFILE;
    }
    // An empty string counts as success without a write. The outcome is kept so that the stream is
    // closed before it is reported.
    const bool ok = length == 0 || WriteFileStream(stream, data, int64_t(length)) == int64_t(length);
    CloseFileStream(stream);
    return ok ? 0 : ERR_WRITE;
}

int GetEnv(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    char *value = ksos_GetEnv(ArgString(L, 1));
    vm_PushString(L, value ? value : "");
    // The second result tells an unset variable (0) from one that is set but empty (1), as both
    // give an empty string.
    vm_PushNumber(L, value ? 1 : 0);
    // The text belongs to this command and may be released only after it has been pushed.
    ksos_FreeMem(value);
    return 2;
}

int SetEnv(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    return ksos_SetEnv(ArgString(L, 1), ArgString(L, 2));
}

int UnsetEnv(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return ksos_UnsetEnv(ArgString(L, 1));
}

int FileAttributes(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    filearrayinfo *file;
    // Direction 0 asks for neither reading nor writing, so the file is accepted whichever way it
    // was opened.
    if (int err = GetFileArg(L, 1, 0, &file)) return err;
    fileexamineinfo record;
    if (!ExamineFileStream(file->io.stream, &record)) return ERR_STAT;
    PushFileAttributes(L, record);
    SetFieldString(L, "path", record.path ? record.path : "");
    const uint32_t status = GetFileStreamFlags(file->io.stream);
    SetFieldInt(L, "streaming", (status & FSSTATUS_STREAMING) ? 1 : 0);
    SetFieldInt(L, "noseek", (status & FSSTATUS_NOSEEK) ? 1 : 0);
    return 1;
}

int GetAsset(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // Hands the argument back as it is. The result of ArgString is dropped; the call remains only
    // as the check of the argument.
    vm_PushValue(L, 1);
    ArgString(L, 1);
    return 1;
}

int HaveVolume(vmstateinfo *L) { return PushExamined(L); }

int MakeHostPath(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    std::string path = ArgString(L, 1);
    if (IsChunkName(path.c_str()) || path.size() > DOS_PATH_MAX) return ERR_WRONGUSAGE;
    for (char &c : path)
        if (c == '\\') c = '/';
    return PushText(L, path);
}

int CanonizePath(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *path = ArgString(L, 1);
    if (!*path || IsChunkName(path)) return ERR_WRONGUSAGE;
    const std::string full = CanonicalPath(path);
    // Tested after resolving, because joining a short relative name to a folder can make it longer
    // than the argument was.
    if (full.size() > DOS_PATH_MAX) return ERR_WRONGUSAGE;
    return PushText(L, full);
}

int IsAbsolutePath(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *path = ArgString(L, 1);
    if (!*path || IsChunkName(path)) return ERR_WRONGUSAGE;
    // Only a leading forward slash counts: "/a" gives 1, while "a/b" and "\a" give 0.
    return PushNumber(L, path[0] == '/' ? 1 : 0);
}

int GetStartDirectory(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    char path[KSOS_PATH_MAX];
    CopyStartDirectory(path, sizeof path);
    vm_PushString(L, path);
    return 1;
}

int GetProgramDirectory(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    // The command-line record supplies the program's path when there is one, otherwise the system
    // is asked. Either way the buffer is then cut in place after the folder part, which drops the
    // program's file name.
    const clargsinfo *args = GetClArgsRecord(L);
    char path[KSOS_PATH_MAX] = "";
    if (args)
        snprintf(path, sizeof path, "%s", args->executablepath);
    else
        ksos_GetExecutablePath(path, sizeof path, 0);
    *FindPathPartEnd(path) = 0;
    vm_PushString(L, path);
    return 1;
}
