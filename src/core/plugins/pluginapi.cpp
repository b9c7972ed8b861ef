// The table of runtime functions that every plugin receives: constant data, the same for all
// plugins. Most slots point straight at runtime functions; the api_ wrappers here adapt arguments
// or convert the runtime's records into the records of the plugin interface. No slot is ever NULL:
// a slot of a subsystem that is not built yet, or whose layer has not filled it (the layers above
// core fill theirs at their init through the accessors of pluginapi.h and put the defaults back at
// their cleanup), points at a stub that answers failure the way the slot's function reports it.
#include "core/plugins/pluginapi.h"

#include "core/appletinfo.h"
#include "core/args.h"
#include "core/attrs.h"
#include "core/clargs.h"
#include "core/errors/catalog.h"
#include "core/errors/errors.h"
#include "core/errors/scriptpos.h"
#include "core/events/eventinput.h"
#include "core/events/eventloop.h"
#include "core/events/evtsources.h"
#include "core/files/dirstream.h"
#include "core/files/filestream.h"
#include "core/files/vfile.h"
#include "core/objects.h"
#include "core/plugins/pluginadapters.h"
#include "core/plugins/plugincall.h"
#include "core/plugins/pluginhooks.h"
#include "core/plugins/pluginmgr.h"
#include "core/services.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_links.h"

#include <unistd.h>
#include <zlib.h>
// libjpeg's header needs FILE and size_t first.
#include <cstdio>
#include <jpeglib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

template <typename F>
void *Fn(F *f) {
    return PluginSlot(f);
}

// ---- Failure stubs ----
//
// Plugins call a slot with the arguments of its function; a stub ignores them (the C calling
// convention leaves them to the caller) and answers what that function answers on failure.

intptr_t StubZero() { return 0; } // NULL, 0 or nothing
intptr_t StubMinusOne() { return -1; }
intptr_t StubUnimplemented() { return ERR_UNIMPLCMD; }
intptr_t StubFreeTypeError() { return 7; } // FreeType's "unimplemented feature"
// The error handler cannot be called: the code comes back unchanged.
int StubCallErrorHandler(vmstateinfo *, int code) { return code; }
void StubFormatCurrentDate(char *buffer, size_t size) {
    if (buffer && size) *buffer = 0;
}
// The case mappings of a character set that is not there leave the character as it is.
uint32_t StubSameChar(uint32_t c) { return c; }

template <typename F>
void *StubFn(F *f) {
    return Fn(f);
}

// ---- Standard library ----

FILE *api_FOpen(const char *name, const char *mode) { return ksos_FOpen(name, mode, 0); }

// The plugin table's console printer returns nothing.
void api_ConsoleVPrintf(const char *format, va_list args) { ksos_ConsoleVPrintf(format, args); }

int api_StrCaseCmp(const char *a, const char *b) { return CompareNoCase(a, b); }

int api_StrNCaseCmp(const char *a, const char *b, size_t n) { return CompareNoCaseN(a, b, n); }

// Bit 0 of the flags compares with case; without it case is ignored.
int api_CompareCollated(const char *a, const char *b, int flags) {
    return CompareCollatedText(a, b, flags & 1);
}

// The case mapping of the runtime's texts: ASCII letters, and the accented letters of ISO-8859-1
// (the same code points in both encodings).
int api_ToLower(int c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    return c;
}

int api_ToUpper(int c) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
    return c;
}

char *api_StrLower(char *text) {
    std::string lower = LowerCaseText(text);
    size_t n = strlen(text);
    if (lower.size() == n) memcpy(text, lower.data(), n);
    return text;
}

char *api_StrUpper(char *text) {
    const bool utf8 = ksos_GetStringEncoding() == KSOS_ENCODING_UTF8;
    for (auto *p = reinterpret_cast<unsigned char *>(text); *p; p++) {
        if (*p >= 'a' && *p <= 'z') {
            *p -= 32;
        } else if (utf8 && *p == 0xC3 && p[1]) {
            if (p[1] >= 0xA0 && p[1] <= 0xBE && p[1] != 0xB7) p[1] -= 32;
            p++;
        } else if (!utf8 && *p >= 0xE0 && *p <= 0xFE && *p != 0xF7) {
            *p -= 32;
        }
    }
    return text;
}

void FromTm(const struct tm &t, plugintimeinfo *r) {
    r->size = sizeof(plugintimeinfo);
    r->seconds = t.tm_sec;
    r->minutes = t.tm_min;
    r->hours = t.tm_hour;
    r->day = t.tm_mday;
    r->month = t.tm_mon;
    r->year = t.tm_year;
    r->weekday = t.tm_wday;
    r->yearday = t.tm_yday;
    r->dst = t.tm_isdst;
    r->gmtoffset = t.tm_gmtoff;
    r->zone = t.tm_zone;
}

struct tm ToTm(const plugintimeinfo *r) {
    struct tm t = {};
    t.tm_sec = r->seconds;
    t.tm_min = r->minutes;
    t.tm_hour = r->hours;
    t.tm_mday = r->day;
    t.tm_mon = r->month;
    t.tm_year = r->year;
    t.tm_wday = r->weekday;
    t.tm_yday = r->yearday;
    t.tm_isdst = r->dst;
    t.tm_gmtoff = long(r->gmtoffset);
    t.tm_zone = r->zone;
    return t;
}

plugintimeinfo g_localTime, g_utcTime;

plugintimeinfo *api_LocalTime(const time_t *t) {
    struct tm broken;
    if (!t || !localtime_r(t, &broken)) return nullptr;
    FromTm(broken, &g_localTime);
    return &g_localTime;
}

plugintimeinfo *api_GmTime(const time_t *t) {
    struct tm broken;
    if (!t || !gmtime_r(t, &broken)) return nullptr;
    FromTm(broken, &g_utcTime);
    return &g_utcTime;
}

char *api_AscTime(const plugintimeinfo *record) {
    static char text[64];
    if (!record) return nullptr;
    struct tm t = ToTm(record);
    strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &t);
    return text;
}

time_t api_MkTime(plugintimeinfo *record) {
    if (!record) return -1;
    struct tm t = ToTm(record);
    time_t result = mktime(&t);
    FromTm(t, record);
    return result;
}

size_t api_StrFTime(char *buffer, size_t size, const char *format, const plugintimeinfo *record) {
    if (!record || !buffer || !format) return 0;
    struct tm t = ToTm(record);
    return strftime(buffer, size, format, &t);
}

void api_DiffTime(time_t t1, time_t t0, double *result) {
    if (result) *result = difftime(t1, t0);
}

void api_ClearErr(FILE *f) { clearerr(f); }
int api_FileNo(FILE *f) { return fileno(f); }

// The platform's protection bits are the plugin interface's.
static_assert(
    KSOS_PROT_OWNER_READ == PLUGINPROT_OWNER_READ && KSOS_PROT_OWNER_WRITE == PLUGINPROT_OWNER_WRITE &&
    KSOS_PROT_OWNER_EXEC == PLUGINPROT_OWNER_EXEC && KSOS_PROT_GROUP_READ == PLUGINPROT_GROUP_READ &&
    KSOS_PROT_GROUP_WRITE == PLUGINPROT_GROUP_WRITE && KSOS_PROT_GROUP_EXEC == PLUGINPROT_GROUP_EXEC &&
    KSOS_PROT_OTHER_READ == PLUGINPROT_OTHER_READ && KSOS_PROT_OTHER_WRITE == PLUGINPROT_OTHER_WRITE &&
    KSOS_PROT_OTHER_EXEC == PLUGINPROT_OTHER_EXEC);

int FillStat(int result, const fileexamineinfo &found, pluginstatinfo *record) {
    if (result != 0) return result;
    record->protection = found.protection | (found.directory ? PLUGINPROT_DIRECTORY : 0);
    record->size = found.size;
    record->accesstime = found.times[0];
    record->modifytime = found.times[1];
    record->changetime = found.times[2];
    return 0;
}

int api_FStat(int fd, pluginstatinfo *record) {
    if (!record) return -1;
    fileexamineinfo found;
    return FillStat(ksos_ExamineDescriptor(fd, &found), found, record);
}

int api_Stat(const char *name, pluginstatinfo *record) {
    if (!record) return -1;
    char native[KSOS_PATH_MAX];
    if (!ksos_NativePath(name, native, sizeof native, 1)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    fileexamineinfo found;
    return FillStat(ksos_ExamineName(native, &found), found, record);
}

int api_Rename(const char *oldname, const char *newname) {
    char a[KSOS_PATH_MAX], b[KSOS_PATH_MAX];
    if (!ksos_NativePath(oldname, a, sizeof a, 1) || !ksos_NativePath(newname, b, sizeof b, 1)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return rename(a, b);
}

int api_Remove(const char *name) {
    char native[KSOS_PATH_MAX];
    if (!ksos_NativePath(name, native, sizeof native, 1)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return remove(native);
}

int api_GetErrno() { return errno; }
void api_SetErrno(int value) { errno = value; }
int *api_ErrnoPtr() { return &errno; }
FILE *api_GetStdIn() { return stdin; }
FILE *api_GetStdOut() { return stdout; }
FILE *api_GetStdErr() { return stderr; }
void api_FormatDouble(char *buffer, double value) { snprintf(buffer, 64, "%.17g", value); }

// gettimeofday's second parameter is declared differently across C libraries.
int api_GetTimeOfDay(struct timeval *tv, void *) { return gettimeofday(tv, nullptr); }
char *api_StrDup(const char *text) { return strdup(text); }

const plugincrtbase kCrtBase = {
    malloc,
    calloc,
    realloc,
    free,
    api_StrDup,
    api_FOpen,
    fclose,
    fseek,
    ftell,
    fread,
    fwrite,
    fgetc,
    fputc,
    ferror,
    feof,
    vfprintf,
    vsnprintf,
    vprintf,
    qsort,
    vsscanf,
    strtod,
    strtol,
    strtoul,
    api_StrCaseCmp,
    api_StrNCaseCmp,
    api_ToLower,
    api_ToUpper,
    api_StrLower,
    api_StrUpper,
    api_GetTimeOfDay,
    time,
    lrint,
    api_LocalTime,
    api_GmTime,
    api_AscTime,
    ctime,
    api_MkTime,
    api_StrFTime,
    clock,
    api_DiffTime,
    api_ClearErr,
    api_FileNo,
    fflush,
    api_FStat,
    api_Stat,
    vfscanf,
    ungetc,
    api_Rename,
    api_Remove,
    api_GetErrno,
    api_SetErrno,
    strerror,
    api_GetStdIn,
    api_GetStdOut,
    api_GetStdErr,
    api_ErrnoPtr,
    fputs,
    fgets,
    api_FormatDouble,
};

// ---- Runtime services ----

void *api_AllocMem(size_t size, uint32_t flags) { return ksos_AllocMem(size, flags & 1); }
void api_FreeMem(void *mem) { ksos_FreeMem(mem); }

uint32_t api_RegisterObjectType(void *, const char *name, void *listhead, void *handler) {
    uint32_t number = 0;
    objecttypehandler fn;
    memcpy(&fn, &handler, sizeof fn);
    if (RegisterObjectType(listhead, name, fn, &number, 0)) return 0;
    return number;
}

void api_FreeObjectData(vmstateinfo *L, void *object) {
    if (!object) return;
    auto *header = static_cast<objectheaderinfo *>(object);
    FreeObjectDataList(L, header->data);
    header->data = nullptr;
}

void GetCurrentDate(ksdateinfo *date) {
    int64_t now = int64_t(time(nullptr));
    ksos_LocalTime(&now, date, 0);
}

int api_GetCharsetInfo(plugintaginfo *tags) {
    const int utf8 = ksos_GetStringEncoding() == KSOS_ENCODING_UTF8;
    for (plugintaginfo *t = tags; t && t->tag; t++) {
        if (t->tag != 1 || !t->value) continue;
        const clargsinfo *args = GetClArgsRecord(nullptr);
        *reinterpret_cast<uint32_t *>(uintptr_t(t->value)) = args ? uint32_t(args->encoding) : uint32_t(utf8);
    }
    return utf8;
}

int api_GetRandomBytes(void *buffer, size_t count) { return ksos_GetRandomBytes(buffer, count); }

int api_ObjectExists(uint32_t type, const ksidinfo *id) {
    return id && FindObjectById(int32_t(type), *id) != nullptr ? 1 : 0;
}

// The graphics library's frame-rate limit, lent at its init (main thread).
uint32_t (*g_frameLimitReader)(void) = nullptr;

// One item of api_RuntimeTags: true when the tag was handled. Values that point somewhere receive
// the answer; a NULL pointer leaves the tag unhandled.
bool RuntimeTag(plugintaginfo *t) {
    void *where = reinterpret_cast<void *>(uintptr_t(t->value));
    const appletinfo *applet = GetAppletRecord(nullptr);
    const char *text = nullptr;
    switch (t->tag) {
    case 25: t->value = 0; return true;
    case 31: SetRuntimeAttr(vm_GetCurrentState(), RTATTR_CALLBACKDEPTH, t->value != 0); return true;
    case 33: SetLineHookDisabled(t->value != 0); return true;
    case 48: SetModalForbidden(t->value != 0); return true;
    case 38: vm_SetUserAbort(1); return true;
    case 39: SetNoEventLoop(t->value != 0); return true;
    case 40:
        ResetCurrentFunctionName();
        vm_SetUserAbort(0);
        return true;
    case 43: vm_SetErrorHandlerSuppressed(t->value != 0); return true;
    case 35:
        if (!where || !g_frameLimitReader) return false;
        *static_cast<uint32_t *>(where) = g_frameLimitReader();
        return true;
    case 46:
        if (!where) return false;
        ksos_GetBackingScale(static_cast<double *>(where));
        return true;
    case 44:
        if (!where) return false;
        *static_cast<uint32_t *>(where) = uint32_t(GetRuntimeAttr(RTATTR_EXITONERROR));
        return true;
    case 45:
        if (!where) return false;
        *static_cast<vmstateinfo **>(where) = vm_GetCurrentState();
        return true;
    case 26: text = applet ? applet->title : nullptr; break;
    case 27: text = applet ? applet->version : nullptr; break;
    case 28: text = applet ? applet->copyright : nullptr; break;
    case 29: text = applet ? applet->author : nullptr; break;
    case 30: text = applet ? applet->description : nullptr; break;
    case 37: text = applet ? applet->identifier : nullptr; break;
    default: return false;
    }
    if (!where || !text) return false;
    *static_cast<const char **>(where) = text;
    return true;
}

// The runtime settings that plugins read and set: the number of tags handled.
int api_RuntimeTags(plugintaginfo *tags) {
    int handled = 0;
    for (plugintaginfo *t = tags; t && t->tag; t++) handled += RuntimeTag(t) ? 1 : 0;
    return handled;
}

void *api_RegisterEventType(const char *name, void *callback) {
    return reinterpret_cast<void *>(uintptr_t(RegisterEventType(name, 0, callback)));
}

// Flag bit 0: tag 1 points at the type's push, finish and free callbacks; else at its fill
// callback.
uint32_t api_RegisterEventTypeTags(const char *name, uint32_t flags, const plugintaginfo *tags) {
    const void *callbacks = nullptr;
    for (const plugintaginfo *t = tags; t && t->tag; t++)
        if (t->tag == 1) callbacks = reinterpret_cast<const void *>(uintptr_t(t->value));
    return RegisterEventType(name, flags & 1, callbacks);
}

int api_ServiceEvents(vmstateinfo *L, uint32_t flags) {
    if (IsEventSourcesShutdown() || !(flags & 1)) return 0;
    int code = 0;
    PollEvents(L, EVREASON_BLOCKING, &code);
    return code;
}

int api_CheckEvents(vmstateinfo *L, uint32_t flags, int *result) {
    if (IsEventSourcesShutdown()) {
        if (result) *result = 0;
        return 0;
    }
    int code = 0;
    int handled = PollEvents(L, EVREASON_CHECKEVENT, &code);
    if (result) *result = handled;
    if (code == 0 && !handled && (flags & 16)) PollEvents(L, EVREASON_EVENTLOOP, &code);
    return code;
}

int api_WaitEvents(vmstateinfo *L, uint32_t) {
    return IsEventSourcesShutdown() ? 0 : WaitForEvents(L, EVREASON_BLOCKING);
}

// The script position of the calling command: the error position's walk, run on a copy so that an
// error in flight keeps its own.
char g_positionFunction[128]; // main thread
char g_positionFile[1024];    // main thread

void api_GetScriptPosition(vmstateinfo *L, pluginscriptposinfo *record) {
    if (!record) return;
    scriptpositioninfo &position = CurrentScriptPosition();
    const scriptpositioninfo saved = position;
    ResetCurrentFunctionName();
    if (L) UpdateCurrentFunctionName(L);
    // The include file and its own line where an include entry covers the position, else the
    // program's source and line.
    const char *file = L ? GetScriptFileName(L) : "---";
    const bool included = strcmp(file, "---") != 0;
    const int line = included ? GetScriptLine(L) : position.line;
    StrLCopy(g_positionFunction, sizeof g_positionFunction, position.function);
    StrLCopy(g_positionFile, sizeof g_positionFile, included ? file : position.source);
    position = saved;
    record->line = line < 0 ? 0 : uint32_t(line);
    record->function = g_positionFunction;
    record->file = g_positionFile;
}

const pluginsysbase kSysBase = {
    api_RuntimeTags,
    AddCustomError,
    SetErrorString,
    SetErrorNumber,
    FormatErrorMessage,
    ksos_GetTime,
    ksos_SubTime,
    ksos_AddTime,
    ksos_CmpTime,
    ksos_Delay,
    StubFn(StubFormatCurrentDate), // FormatCurrentDate: the system library fills it
    api_AllocMem,
    api_FreeMem,
    Fn(api_AddHook),
    Fn(api_RegisterEventType),
    Fn(PostAdapterEventMain),
    StubFn(StubUnimplemented), // PostSatelliteInput: the display library fills it
    api_RegisterObjectType,
    api_FreeObjectData,
    AddPluginFileType,
    Fn(api_ServiceEvents),
    Fn(api_AddCallHook),
    Fn(api_RemoveCallHook),
    Fn(api_WatchCallHookFunction),
    Fn(api_SetCallHookErrorFunc),
    Fn(api_GetCallHookErrorFunc),
    Fn(api_SetCallHookDisabled),
    Fn(PostAdapterEvent),
    Fn(api_CheckEvents),
    Fn(api_WaitEvents),
    ksos_AllocMutex,
    ksos_FreeMutex,
    ksos_LockMutex,
    ksos_UnlockMutex,
    Fn(EnablePluginHook),
    Fn(RemovePluginHook),
    Fn(api_RegisterEventTypeTags),
    api_ConsoleVPrintf,
    Fn(TimerFired),
    Fn(SetTimerAdapter),
    GetCurrentDate,
    StubFn(StubZero), // ConvertStringEncoding: the text layer fills it
    StubFn(StubZero), // FreeConvertedString: the text layer fills it
    AddLoaderPlugin,
    RemoveLoaderPlugin,
    SetLoaderFlags,
    Fn(PostUserEvent),
    api_GetScriptPosition,
    Fn(FindEventType),
    api_GetCharsetInfo,
    StubFn(StubCallErrorHandler), // the system library fills it
    Fn(api_CompareCollated),
    api_GetRandomBytes,
    StubFn(StubZero), // api_GetSystemPath: the system paths are not built yet
    api_ObjectExists,
    Fn(RemoveEventType),
    SetIPCAdapter,
};

// ---- Files ----

// API open modes to file-layer modes: bit 0 write, else bit 1 update, else read; bits 3 to 5 pass
// on with bit 3 inverted, so that a mode without it lets file adapters serve the name.
uint32_t FileLayerMode(uint32_t mode) {
    uint32_t m = (mode & 1) ? FSMODE_WRITE : (mode & 2) ? FSMODE_UPDATE : FSMODE_READ;
    return m | ((mode & 0x38) ^ FSMODE_ADAPTERS);
}

filestreaminfo *api_OpenFile(const char *name, uint32_t mode) {
    return OpenFileStream(name, FileLayerMode(mode), nullptr);
}

filestreaminfo *api_OpenFileTags(const char *name, uint32_t mode, const plugintaginfo *tags) {
    const char *loaders = nullptr;
    for (const plugintaginfo *t = tags; t && t->tag; t++)
        if (t->tag == 1) loaders = reinterpret_cast<const char *>(uintptr_t(t->value));
    return OpenFileStream(name, FileLayerMode(mode), loaders);
}

dirstreaminfo *api_OpenDir(const char *name, uint32_t flags) {
    return OpenDirStream(name, ((flags & 5) + 1) ^ 4, nullptr);
}

void FillDirEntry(const fileexamineinfo &info, uint32_t isdirectory, plugindirentryinfo *record) {
    record->directory = isdirectory;
    record->size = info.size < 0 ? 0 : info.size > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(info.size);
    record->protection = info.protection | (isdirectory ? PLUGINPROT_DIRECTORY : 0);
}

int api_ExamineDir(dirstreaminfo *stream, plugindirentryinfo *record) {
    fileexamineinfo info = {};
    ExamineDirStream(stream, &info);
    record->name = nullptr;
    FillDirEntry(info, info.directory, record);
    return 1;
}

int api_NextDirEntry(dirstreaminfo *stream, uint32_t, plugindirentryinfo *record) {
    fileexamineinfo info = {};
    const char *name = nullptr;
    uint32_t isdirectory = 0;
    if (!NextDirStreamEntry(stream, nullptr, &name, &isdirectory, &info)) return 0;
    record->name = name;
    FillDirEntry(info, isdirectory, record);
    return 1;
}

int api_GetCurrentDir(char *buffer, size_t size) { return ksos_GetFullPath(".", buffer, size); }
int api_GetTempFileName(char *buffer) { return ksos_GetTempFileName(buffer, KSOS_PATH_MAX); }
int api_GetTempFileNameTags(char *buffer, size_t size, const plugintaginfo *) {
    return ksos_GetTempFileName(buffer, size);
}

// Path and comment of an examined file: static buffers that the next call overwrites, or new
// allocations that the plugin frees.
char g_examinePath[1024];
char g_examineComment[256];

int SetExamineTexts(const char *path, const char *comment, uint32_t flags, pluginfileinfo *record) {
    if (flags & PLUGINEXAMINE_ALLOCATE) {
        size_t np = strlen(path) + 1, nc = strlen(comment) + 1;
        record->path = static_cast<char *>(ksos_AllocMem(np, 0));
        record->comment = static_cast<char *>(ksos_AllocMem(nc, 0));
        if (!record->path || !record->comment) {
            ksos_FreeMem(record->path);
            ksos_FreeMem(record->comment);
            record->path = record->comment = nullptr;
            return 0;
        }
        memcpy(record->path, path, np);
        memcpy(record->comment, comment, nc);
        return 1;
    }
    StrLCopy(g_examinePath, sizeof g_examinePath, path);
    StrLCopy(g_examineComment, sizeof g_examineComment, comment);
    record->path = g_examinePath;
    record->comment = g_examineComment;
    return 1;
}

int api_ExamineByName(const char *name, uint32_t flags, pluginfileinfo *record) {
    nameexamineinfo info = {};
    if (!ExamineByName(name, &info, (flags & PLUGINEXAMINE_NOADAPTERS) ? 0 : 1)) return 0;
    record->type = info.type;
    record->size = info.size;
    record->protection = info.flags | (info.type == 1 ? PLUGINPROT_DIRECTORY : 0);
    memcpy(record->dates, info.dates, sizeof record->dates);
    return SetExamineTexts(info.fullpath, info.comment, flags, record);
}

int api_ExamineFile(filestreaminfo *stream, uint32_t flags, pluginfileinfo *record) {
    fileexamineinfo info = {};
    if (!ExamineFileStream(stream, &info)) return 0;
    record->type = info.directory ? 1 : 0;
    record->size = info.size;
    record->protection = info.protection | (info.directory ? PLUGINPROT_DIRECTORY : 0);
    ksos_LocalTime(info.times, &record->dates[0], 1);
    ksos_LocalTime(info.times, &record->dates[1], 0);
    record->dates[2] = record->dates[0];
    char path[KSOS_PATH_MAX] = "";
    GetFileStreamPath(stream, path, sizeof path);
    return SetExamineTexts(path, info.comment, flags, record);
}

int api_AddTempFile(const char *name) { return AddTempFile(name); }

// The part after the last '/' or '\\', else after the last ':', else the whole path.
const char *PathFilePart(const char *path) {
    if (!path) return nullptr;
    const char *slash = strrchr(path, '/'), *back = strrchr(path, '\\');
    const char *sep = slash > back ? slash : back;
    if (!sep) sep = strrchr(path, ':');
    return sep ? sep + 1 : path;
}

// A name that is no virtual name: offset and length -1, the name copied; a virtual name: its offset,
// length and container. 0 when the buffer is too small or the name is malformed.
int api_ParseChunkName(const char *name, char *buffer, size_t size, int *offset, int *length) {
    if (!name || !buffer || !size) return 0;
    if (!IsChunkName(name)) {
        if (strlen(name) >= size) return 0;
        StrLCopy(buffer, size, name);
        if (offset) *offset = -1;
        if (length) *length = -1;
        return 1;
    }
    uint64_t at = 0, count = 0;
    if (!ParseChunkName(name, &at, &count, nullptr, 0, buffer, size, nullptr, 0, nullptr)) return 0;
    if (at > uint64_t(INT32_MAX) || count > uint64_t(INT32_MAX)) return 0;
    if (offset) *offset = int(at);
    if (length) *length = int(count);
    return 1;
}

// Exactly one of container and data, and an extension: a chunk name over the container's bytes
// (display name "foo." and the extension), or a memory name over the data.
int api_MakeVirtualFileName(char *buffer, size_t size, const pluginvirtualnameinfo *record) {
    if (!buffer || !record || !record->extension || !*record->extension) return 0;
    if ((record->container != nullptr) == (record->data != nullptr)) return 0;
    if (record->data) {
        if (size < sizeof(memorynameinfo) || record->length > UINT32_MAX) return 0;
        memorynameinfo memory;
        MakeMemoryName(&memory, record->data, uint32_t(record->length));
        memcpy(buffer, &memory, sizeof memory);
        return 1;
    }
    if (record->offset > uint64_t(INT64_MAX)) return 0;
    std::string display = std::string("foo.") + record->extension;
    return MakeChunkName(display.c_str(), buffer, size, int64_t(record->offset), record->length, 0,
                         record->container);
}

const plugindosbase kDosBase = {
    api_OpenFile,
    CloseFileStream,
    Fn(SeekFileStream), // api_SeekFile: the same seek as SeekFileStream
    ReadFileStream,
    WriteFileStream,
    ReadFileStreamByte,
    WriteFileStreamByte,
    IsFileStreamEof,
    ksos_DeleteFile,
    api_OpenDir,
    CloseDirStream,
    GetDirStreamPath,
    api_ExamineDir,
    GetDirStreamLock,
    ksos_FreeDirScan,
    api_NextDirEntry,
    ksos_MakeDir,
    ksos_Rename,
    api_GetCurrentDir,
    api_GetTempFileName,
    PathAddPart,
    Fn(PathFilePart),
    ChunkDisplayName,
    Fn(api_ParseChunkName),
    api_ExamineByName,
    SeekFileStream,
    GetFileStreamFlags,
    api_ExamineFile,
    StubFn(StubUnimplemented), // api_SaveMemoryFile: the dos library fills it
    StubFn(StubZero),          // api_ParseChunkNameEx: its record is not part of this interface
    FlushFileStream,
    api_GetTempFileName,
    api_OpenFileTags,
    api_AddTempFile,
    Fn(api_MakeVirtualFileName),
    api_GetTempFileNameTags,
    StubFn(StubZero), // api_CreateVirtualFile: the dos library fills it
    StubFn(StubZero), // api_GetVirtualFileData: the dos library fills it
    StubFn(StubZero), // api_FreeVirtualFile: the dos library fills it
};

// ---- The virtual machine ----

void api_RaiseError(vmstateinfo *L, int code) { vm_RaiseError(L, code); }

void api_CheckObjectId(vmstateinfo *L, int idx, ksidinfo *out) { *out = CheckObjectId(L, idx); }

// The two words of the check: the number, and whether the script asked for an automatic handle.
void api_CheckNewObjectId(vmstateinfo *L, int idx, ksidinfo *out) {
    newobjectidinfo id = CheckNewObjectId(L, idx);
    out->number = id.number;
    out->handle = reinterpret_cast<void *>(uintptr_t(id.automatic));
}

const char *api_CheckLinkedFileArg(vmstateinfo *L, int idx) {
    return FindLinkedFile(L, vm_CheckString(L, idx, nullptr), 0, nullptr);
}

int api_ParseConstantRef(vmstateinfo *L, const char *text, double *number, char **string) {
    int consumed = 0;
    const char *s = nullptr;
    double n = 0;
    if (ParseConstantRef(L, text, &consumed, &s, &n)) return 0;
    if (number) *number = n;
    if (string) *string = const_cast<char *>(s);
    return 1;
}

const pluginvmbase kVmBase = {
    vm_GetTop,
    vm_SetTop,
    vm_PushValue,
    vm_Remove,
    vm_Insert,
    vm_Replace,
    vm_IsNativeFunction,
    vm_IsNumber,
    vm_IsString,
    vm_IsUserdata,
    vm_GetType,
    vm_Equal,
    vm_RawEqual,
    vm_LessThan,
    vm_ToNumber,
    vm_ToString,
    vm_GetStringLength,
    vm_ToNativeFunction,
    vm_ToUserdata,
    vm_ToPointer,
    vm_PushNil,
    vm_PushNumber,
    vm_PushStringLen,
    vm_PushString,
    vm_PushLightUserdata,
    vm_PushNativeClosure,
    vm_GetTable,
    vm_RawGet,
    vm_RawGetIndex,
    vm_NewTable,
    vm_GetEnvironment,
    vm_SetTable,
    vm_RawSet,
    vm_RawSetIndex,
    vm_SetEnvironment,
    vm_ProtectedCall,
    vm_Next,
    vm_Concat,
    vm_PushUpvalues,
    vm_GetUpvalue,
    vm_SetUpvalue,
    vm_NewUserdata,
    vm_SetMetatable,
    vm_GetMetatable,
    api_RaiseError,
    vm_CheckString,
    vm_OptString,
    vm_CheckNumber,
    vm_OptNumber,
    vm_CheckInteger,
    vm_OptInteger,
    vm_CheckTable,
    vm_CheckFunction,
    vm_CheckType,
    vm_CreateRef,
    vm_ReleaseRef,
    api_CheckObjectId,
    vm_NewMetatable,
    vm_GetNamedMetatable,
    vm_CheckUserdataType,
    vm_InitBuffer,
    vm_PrepareBuffer,
    vm_AddBufferBytes,
    vm_AddBufferString,
    vm_AddBufferValue,
    vm_PushBufferResult,
    vm_FindStringInList,
    vm_EnsureStack,
    api_CheckLinkedFileArg,
    api_CheckNewObjectId,
    vm_PushBoolean,
    vm_ToBoolean,
    vm_NewTableSized,
    vm_GetTypeName,
    vm_Call,
    vm_GetGCThreshold,
    vm_GetGCCount,
    vm_SetGCThreshold,
    api_ParseConstantRef,
};

// ---- zlib ----

const pluginzlibbase kZlibBase = {
    Fn(inflateInit_),  Fn(inflate),       Fn(inflateEnd),    Fn(deflateInit_), Fn(deflate),
    Fn(deflateEnd),    Fn(deflateReset),  Fn(deflateParams), Fn(inflateReset), Fn(inflateSync),
    Fn(inflateInit2_), Fn(deflateInit2_), Fn(crc32),         Fn(compress),     Fn(uncompress),
};

// ---- Plugins, utilities, locale ----

const pluginpluginbase kPluginBase = {
    GetPluginList, FreePluginList, SetPluginDisabled, SetPluginUserValue, GetPluginUserValue,
};

uint32_t api_Crc32(const void *data, int64_t length) {
    if (length < 1) return 0xFFFFFFFFu;
    return ComputeCrc32(data, length);
}

const pluginutilitybase kUtilityBase = {
    StubFn(StubZero), // api_Base64Encode: the dos library fills it
    StubFn(StubZero), // api_Base64Decode: the dos library fills it
    api_Crc32,
    StubFn(StubZero), // api_MD5Hex: the dos library fills it
};

void *api_OpenCatalog(const char *name) { return OpenCatalog(name); }
void api_CloseCatalog(void *catalog) {
    if (catalog) CloseCatalog(static_cast<kscatalog *>(catalog));
}
const char *api_GetCatalogStr(void *catalog, uint32_t id, const char *def) {
    if (catalog) return GetCatalogStr(static_cast<kscatalog *>(catalog), id, def);
    return CatalogLookupHook ? CatalogLookupHook(id, def) : def;
}

// Minutes west of UTC now, and whether daylight-saving time is in force.
int api_GetTimeZone(int *daylight) {
    time_t now = time(nullptr);
    struct tm broken = {};
    localtime_r(&now, &broken);
    if (daylight) *daylight = broken.tm_isdst > 0 ? 1 : 0;
    return int(-(broken.tm_gmtoff / 60));
}

const pluginlocalebase kLocaleBase = {
    ksos_GetSystemLanguage, ksos_GetSystemCountry, Fn(api_GetTimeZone),
    api_OpenCatalog,        api_CloseCatalog,      api_GetCatalogStr,
};

// The linked libjpeg, in the order of its 6b interface.
const pluginjpegbase kJpegBase = {{
    Fn(jpeg_CreateDecompress),
    Fn(jpeg_finish_decompress),
    Fn(jpeg_destroy_decompress),
    Fn(jpeg_std_error),
    Fn(jpeg_read_header),
    Fn(jpeg_read_scanlines),
    Fn(jpeg_start_decompress),
    Fn(jpeg_resync_to_restart),
    Fn(jpeg_CreateCompress),
    Fn(jpeg_finish_compress),
    Fn(jpeg_destroy_compress),
    Fn(jpeg_start_compress),
    Fn(jpeg_set_defaults),
    Fn(jpeg_write_scanlines),
    Fn(jpeg_set_quality),
    Fn(jpeg_set_colorspace),
    Fn(jpeg_default_colorspace),
    Fn(jpeg_destroy),
    Fn(jpeg_abort),
    Fn(jpeg_suppress_tables),
    Fn(jpeg_write_raw_data),
    Fn(jpeg_write_tables),
    Fn(jpeg_read_raw_data),
    Fn(jpeg_save_markers),
    Fn(jpeg_calc_output_dimensions),
}};

// ---- Defaults of the slots that the layers above fill ----

// Pictures, brushes, displays and pixels: every slot fails until its layer fills it.
const plugingfxbase kGfxStubs = {
    StubFn(StubZero),          // api_GetImageInfo
    StubFn(StubZero),          // api_LoadImage
    nullptr,                   // api_GetPicturePixels (typed, set below)
    nullptr,                   // api_FreePicture (typed, set below)
    StubFn(StubZero),          // api_LockBrush
    StubFn(StubZero),          // api_UnLockBrush
    StubFn(StubZero),          // api_GetBrushARGB
    StubFn(StubZero),          // api_FreeARGB
    StubFn(StubUnimplemented), // api_AttachDisplaySatellite
    StubFn(StubUnimplemented), // DetachDisplaySatellite
    StubFn(StubUnimplemented), // RefreshDisplaySatellite
    StubFn(StubUnimplemented), // ResizeSatelliteDisplay
    nullptr,                   // api_CreateBrushFromData (typed, set below)
    StubFn(StubUnimplemented), // SetDisplayAdapter
    StubFn(StubZero),          // GetApplicationIconImages
    StubFn(StubZero),          // FreeIconImageList
    StubFn(StubZero),          // api_LockBitmap
    StubFn(StubZero),          // api_UnLockBitmap
    StubFn(StubZero),          // GetDisplayAttrsForPlugin
    StubFn(StubUnimplemented), // RefreshDisplayByHandle
    StubFn(StubZero),          // api_GetDisplayHandle
    StubFn(StubZero),          // api_BlitPixels
    StubFn(StubZero),          // api_FillPixels
    StubFn(StubZero),          // api_FillPixels2
    StubFn(StubZero),          // api_DrawLine
    StubFn(StubZero),          // api_GetBitmapARGB
    StubFn(StubZero),          // api_GetBitmapSize
    StubFn(StubZero),          // api_ColorToPixel
    StubFn(StubZero),          // api_PixelToColor
    nullptr,                   // api_FreeBrush (typed, set below)
    StubFn(StubZero),          // api_GetBrushAdapterBitmap
    StubFn(StubZero),          // api_DrawPolygon: no shape compositor yet
    StubFn(StubZero),          // GetIconImagesById
    StubFn(StubZero),          // CreateIconImageFromObject
    StubFn(StubZero),          // FreeIconImageRecord
    StubFn(StubZero),          // api_ScalePixels
    StubFn(StubZero),          // api_SaveImage
    StubFn(StubZero),          // api_QuantizeImage
    StubFn(StubZero),          // api_ResolvePosition
};

uint32_t *StubPicturePixels(pictureinfo *) { return nullptr; }
void StubFreePicture(pictureinfo *) {}
int StubCreateBrush(vmstateinfo *, ksidinfo *, int32_t, int32_t, const brushimagedatainfo *) {
    return ERR_UNIMPLCMD;
}
int StubFreeBrush(vmstateinfo *, const ksidinfo *) { return ERR_UNIMPLCMD; }

plugingfxbase GfxStubs() {
    plugingfxbase g = kGfxStubs;
    g.api_GetPicturePixels = StubPicturePixels;
    g.api_FreePicture = StubFreePicture;
    g.api_CreateBrushFromData = StubCreateBrush;
    g.api_FreeBrush = StubFreeBrush;
    return g;
}

// Sound: no sample is reachable, no audio adapter can be set.
const pluginaudiobase kAudioStubs = {{StubFn(StubZero), StubFn(StubZero), StubFn(StubUnimplemented)}};
// Requesters: no button was pressed, nothing was chosen, no requester adapter can be set.
const pluginrequesterbase kRequesterStubs = {
    {StubFn(StubZero), StubFn(StubZero), StubFn(StubZero), StubFn(StubUnimplemented)}};
const pluginfontbase kFontStubs = {{StubFn(StubZero)}};

// FreeType: the functions that return an error code answer FreeType's "unimplemented feature";
// the others (values, handles, nothing) answer 0.
pluginfreetypebase FreeTypeStubs() {
    // Slots whose function returns an error code (FT_Error).
    static const int kErrorSlots[] = {0,  1,  2,  3,  4,  5,  6,  10, 12, 13, 18,
                                      19, 20, 23, 25, 28, 29, 30, 32, 33, 36, 37};
    pluginfreetypebase t;
    for (void *&slot : t.slot) slot = StubFn(StubZero);
    for (int i : kErrorSlots) t.slot[i] = StubFn(StubFreeTypeError);
    return t;
}

// Unicode text: invalid everywhere (counts and offsets -1, tests 0), case mappings leave the
// character as it is.
pluginunicodebase UnicodeStubs() {
    pluginunicodebase t;
    for (void *&slot : t.slot) slot = StubFn(StubZero);
    t.slot[0] = t.slot[17] = t.slot[18] = StubFn(StubMinusOne); // counts, byte offsets, indexes
    t.slot[3] = t.slot[4] = StubFn(StubSameChar);               // ToLower, ToUpper
    return t;
}

// The built-in fonts: none until the font layer provides them (sizes 0).
const plugindefaultfontbase kDefaultFontStubs = {{nullptr, nullptr, nullptr}, {0, 0, 0}};

// The tables as plugins see them: the defaults, then what the layers fill (main thread, at the
// layers' init and cleanup).
pluginsysbase g_sysBase = kSysBase;
plugindosbase g_dosBase = kDosBase;
plugingfxbase g_gfxBase = GfxStubs();
pluginaudiobase g_audioBase = kAudioStubs;
pluginrequesterbase g_requesterBase = kRequesterStubs;
pluginfontbase g_fontBase = kFontStubs;
pluginfreetypebase g_freeTypeBase = FreeTypeStubs();
plugindefaultfontbase g_defaultFontBase = kDefaultFontStubs;
pluginutilitybase g_utilityBase = kUtilityBase;
pluginunicodebase g_unicodeBase = UnicodeStubs();
pluginlocalebase g_localeBase = kLocaleBase;

const plugingfxbase kGfxDefaults = GfxStubs();
const pluginfreetypebase kFreeTypeDefaults = FreeTypeStubs();
const pluginunicodebase kUnicodeDefaults = UnicodeStubs();

const pluginapiinfo kPluginApi = {
    KS_PLUGIN_RUNTIME_VERSION,
    KS_PLUGIN_RUNTIME_REVISION,
    &kCrtBase,
    &g_sysBase,
    &g_dosBase,
    &g_gfxBase,
    &g_audioBase,
    &g_requesterBase,
    &g_fontBase,
    &g_freeTypeBase,
    &kVmBase,
    &g_defaultFontBase,
    &kZlibBase,
    &kJpegBase,
    &kPluginBase,
    &g_utilityBase,
    &g_unicodeBase,
    &g_localeBase,
};

const pluginapiinfo kPluginApiDefaults = {
    KS_PLUGIN_RUNTIME_VERSION,
    KS_PLUGIN_RUNTIME_REVISION,
    &kCrtBase,
    &kSysBase,
    &kDosBase,
    &kGfxDefaults,
    &kAudioStubs,
    &kRequesterStubs,
    &kFontStubs,
    &kFreeTypeDefaults,
    &kVmBase,
    &kDefaultFontStubs,
    &kZlibBase,
    &kJpegBase,
    &kPluginBase,
    &kUtilityBase,
    &kUnicodeDefaults,
    &kLocaleBase,
};

} // namespace

void SetPluginFrameLimitReader(uint32_t (*reader)(void)) { g_frameLimitReader = reader; }

const pluginapiinfo *GetPluginApi() { return &kPluginApi; }
const pluginapiinfo *GetPluginApiDefaults() { return &kPluginApiDefaults; }

pluginsysbase *GetPluginSysBase() { return &g_sysBase; }
plugindosbase *GetPluginDosBase() { return &g_dosBase; }
plugingfxbase *GetPluginGfxBase() { return &g_gfxBase; }
pluginaudiobase *GetPluginAudioBase() { return &g_audioBase; }
pluginrequesterbase *GetPluginRequesterBase() { return &g_requesterBase; }
pluginfontbase *GetPluginFontBase() { return &g_fontBase; }
pluginfreetypebase *GetPluginFreeTypeBase() { return &g_freeTypeBase; }
plugindefaultfontbase *GetPluginDefaultFontBase() { return &g_defaultFontBase; }
pluginutilitybase *GetPluginUtilityBase() { return &g_utilityBase; }
pluginunicodebase *GetPluginUnicodeBase() { return &g_unicodeBase; }
pluginlocalebase *GetPluginLocaleBase() { return &g_localeBase; }
