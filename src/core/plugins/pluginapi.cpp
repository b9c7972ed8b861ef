// The table of runtime functions that every plugin receives: constant data, the same for all
// plugins. Most slots point straight at runtime functions; the api_ wrappers here adapt arguments
// or convert the runtime's records into the records of the plugin interface. Slots of subsystems
// that are not built yet stay NULL (see core/pluginabi.h).
#include "core/plugins/pluginapi.h"

#include "core/appletinfo.h"
#include "core/args.h"
#include "core/attrs.h"
#include "core/clargs.h"
#include "core/errors/catalog.h"
#include "core/errors/errors.h"
#include "core/events/eventinput.h"
#include "core/events/eventloop.h"
#include "core/files/dirstream.h"
#include "core/files/filestream.h"
#include "core/files/vfile.h"
#include "core/objects.h"
#include "core/plugins/pluginadapters.h"
#include "core/plugins/plugincall.h"
#include "core/plugins/pluginmgr.h"
#include "core/services.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// ---- Standard library ----

FILE *api_FOpen(const char *name, const char *mode) { return ksos_FOpen(name, mode, 0); }

// The plugin table's console printer returns nothing.
void api_ConsoleVPrintf(const char *format, va_list args) { ksos_ConsoleVPrintf(format, args); }

int api_StrCaseCmp(const char *a, const char *b) { return CompareNoCase(a, b); }

int api_StrNCaseCmp(const char *a, const char *b, size_t n) { return CompareNoCaseN(a, b, n); }

// Bit 0 of the flags asks to ignore case.
int api_CompareCollated(const char *a, const char *b, int flags) {
    return CompareCollatedText(a, b, !(flags & 1));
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
    default: return false; // the frame-rate limit (35) and the backing scale (46) are not reachable here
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
    nullptr, // FormatCurrentDate
    api_AllocMem,
    api_FreeMem,
    nullptr, // api_AddHook (plugin hooks)
    nullptr, // api_RegisterEventType (custom event types)
    nullptr, // PostAdapterEventMain
    nullptr, // PostSatelliteInput
    api_RegisterObjectType,
    api_FreeObjectData,
    AddPluginFileType,
    nullptr, // api_ServiceEvents
    nullptr, // api_AddCallHook
    nullptr, // api_RemoveCallHook
    nullptr, // api_WatchCallHookFunction
    nullptr, // api_SetCallHookErrorFunc
    nullptr, // api_GetCallHookErrorFunc
    nullptr, // api_SetCallHookDisabled
    nullptr, // PostAdapterEvent
    nullptr, // api_CheckEvents
    nullptr, // api_WaitEvents
    ksos_AllocMutex,
    ksos_FreeMutex,
    ksos_LockMutex,
    ksos_UnlockMutex,
    nullptr, // EnablePluginHook
    nullptr, // RemovePluginHook
    nullptr, // api_RegisterEventTypeTags
    api_ConsoleVPrintf,
    nullptr, // TimerFired
    nullptr, // SetTimerAdapter
    GetCurrentDate,
    nullptr, // ConvertStringEncoding
    nullptr, // FreeConvertedString
    AddLoaderPlugin,
    RemoveLoaderPlugin,
    SetLoaderFlags,
    nullptr, // PostUserEvent
    nullptr, // api_GetScriptPosition
    nullptr, // FindEventType
    api_GetCharsetInfo,
    nullptr, // api_CallErrorHandler
    reinterpret_cast<void *>(api_CompareCollated),
    api_GetRandomBytes,
    nullptr, // api_GetSystemPath
    api_ObjectExists,
    nullptr, // RemoveEventType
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

const plugindosbase kDosBase = {
    api_OpenFile,
    CloseFileStream,
    nullptr, // api_SeekFile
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
    nullptr, // PathFilePart
    ChunkDisplayName,
    nullptr, // api_ParseChunkName
    api_ExamineByName,
    SeekFileStream,
    GetFileStreamFlags,
    api_ExamineFile,
    nullptr, // api_SaveMemoryFile
    nullptr, // api_ParseChunkNameEx
    FlushFileStream,
    api_GetTempFileName,
    api_OpenFileTags,
    api_AddTempFile,
    nullptr, // api_MakeVirtualFileName
    api_GetTempFileNameTags,
    nullptr, // api_CreateVirtualFile
    nullptr, // api_GetVirtualFileData
    nullptr, // api_FreeVirtualFile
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

template <typename F>
void *Fn(F *f) {
    void *p;
    memcpy(&p, &f, sizeof p);
    return p;
}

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

const pluginutilitybase kUtilityBase = {nullptr, nullptr, api_Crc32, nullptr};

void *api_OpenCatalog(const char *name) { return OpenCatalog(name); }
void api_CloseCatalog(void *catalog) {
    if (catalog) CloseCatalog(static_cast<kscatalog *>(catalog));
}
const char *api_GetCatalogStr(void *catalog, uint32_t id, const char *def) {
    if (catalog) return GetCatalogStr(static_cast<kscatalog *>(catalog), id, def);
    return CatalogLookupHook ? CatalogLookupHook(id, def) : def;
}

const pluginlocalebase kLocaleBase = {
    ksos_GetSystemLanguage, ksos_GetSystemCountry, nullptr,
    api_OpenCatalog,        api_CloseCatalog,      api_GetCatalogStr,
};

// The graphics sub-table: the layers above fill their slots at their init (GetPluginGfxBase).
plugingfxbase g_gfxBase = {};

// ---- Sub-tables of subsystems that are not built yet: every slot NULL ----

const pluginaudiobase kAudioBase = {};
const pluginrequesterbase kRequesterBase = {};
const pluginfontbase kFontBase = {};
const pluginfreetypebase kFreeTypeBase = {};
const plugindefaultfontbase kDefaultFontBase = {};
const pluginjpegbase kJpegBase = {};
const pluginunicodebase kUnicodeBase = {};

const pluginapiinfo kPluginApi = {
    KS_PLUGIN_RUNTIME_VERSION,
    KS_PLUGIN_RUNTIME_REVISION,
    &kCrtBase,
    &kSysBase,
    &kDosBase,
    &g_gfxBase,
    &kAudioBase,
    &kRequesterBase,
    &kFontBase,
    &kFreeTypeBase,
    &kVmBase,
    &kDefaultFontBase,
    &kZlibBase,
    &kJpegBase,
    &kPluginBase,
    &kUtilityBase,
    &kUnicodeBase,
    &kLocaleBase,
};

} // namespace

const pluginapiinfo *GetPluginApi() { return &kPluginApi; }

plugingfxbase *GetPluginGfxBase() { return &g_gfxBase; }
