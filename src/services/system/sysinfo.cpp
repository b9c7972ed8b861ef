// The system library's service commands: the script's message catalog, opening URLs, the beep and
// notifications, language and country, the system's folders and memory, the command line, program
// and applet information, the string encoding flag; the commands of other platforms; and the
// "arexx" library, whose commands this platform does not have.
#include "core/appletinfo.h"
#include "core/args.h"
#include "core/clargs.h"
#include "core/errors/catalog.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "core/services.h"
#include "platform/os/ksos.h"
#include "services/system/prefs.h"
#include "services/system/syscommands.h"
#include "services/system/system.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kMsgOpeningCatalog = 902;
// These mirror the script constants DURATION_LONG and DURATION_SHORT in kConstants. They are
// negative, so they can't be mistaken for a timeout given in milliseconds.
constexpr int kDurationLong = -2, kDurationShort = -1;
// The same values as PRGTYPE_SCRIPT, PRGTYPE_APPLET and PRGTYPE_PROGRAM in kConstants; scripts
// compare GetProgramInfo's first result with those, so both lists must change together.
constexpr int kPrgScript = 0, kPrgApplet = 1, kPrgProgram = 2;

kscatalog *g_catalog = nullptr; // main thread: the script's open catalog

// GetSystemInfo's fields of the platform's folders, in their order.
struct folderfield {
    const char *name;
    int kind;
};
// Holds just the folders that have no substitute when the platform names none. The preferences and
// application folders are left out because GetSystemInfo gives them a fallback of their own.
constexpr folderfield kFolderFields[] = {
    {"windows", KSOS_FOLDER_WINDOWS},
    {"programfiles", KSOS_FOLDER_PROGRAMFILES},
    {"appdata", KSOS_FOLDER_APPDATA},
    {"localappdata", KSOS_FOLDER_LOCALAPPDATA},
    {"commonappdata", KSOS_FOLDER_COMMONAPPDATA},
    {"mydocuments", KSOS_FOLDER_MYDOCUMENTS},
    {"userhome", KSOS_FOLDER_USERHOME},
    {"username", KSOS_FOLDER_USERNAME},
    {"sdcard", KSOS_FOLDER_SDCARD},
    {"externalstorage", KSOS_FOLDER_EXTERNALSTORAGE},
    {"internalstorage", KSOS_FOLDER_INTERNALSTORAGE},
    {"tempfiles", KSOS_FOLDER_TEMPFILES},
};

// The folder of the executable (the application bundle's place on this desktop).
std::string ExecutableFolder() {
    char path[KSOS_PATH_MAX] = "";
    ksos_GetExecutablePath(path, sizeof path, 0);
    std::string folder = path;
    const size_t slash = folder.rfind('/');
    // A slash at position 0 is kept, since cutting there would leave an empty path: "/player"
    // gives "/", while "/opt/app/player" gives "/opt/app". A path without a slash comes back
    // whole.
    return slash == std::string::npos ? folder : folder.substr(0, slash == 0 ? 1 : slash);
}

// Brings player text, which is UTF-8, into the encoding that scripts currently use. Text that
// Latin-1 can't hold becomes an empty string, which GetSystemPath then treats as having no folder.
std::string FromUtf8(const char *text) {
    if (ksos_GetStringEncoding() == KSOS_ENCODING_UTF8) return text;
    std::string out;
    return Utf8ToLatin1(text, &out) ? out : std::string();
}

} // namespace

// Asks the platform first and computes a folder itself for just two kinds, preferences and
// application bundle. Plugins reach this function too, through the slot that FillSystemPluginSlots
// sets, so its signature has to match that slot.
int GetSystemPath(int kind, char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    if (ksos_GetSystemFolder(kind, buffer, size)) return 1;
    std::string folder;
    if (kind == KSOS_FOLDER_PREFERENCES)
        folder = FromUtf8(PrefsFolderPath().c_str());
    else if (kind == KSOS_FOLDER_APPBUNDLE)
        folder = ExecutableFolder();
    // The terminator needs a byte as well, so a folder of 10 characters is refused for a buffer of
    // 10 and accepted for one of 11. Nothing is ever cut short.
    if (folder.empty() || folder.size() >= size) return 0;
    memcpy(buffer, folder.c_str(), folder.size() + 1);
    return 1;
}

namespace syslib {

// Shared by OpenCatalog, CloseCatalog and FreeSystemLibrary. Clearing the pointer makes a second
// call do nothing and sends GetCatalogString back to its default texts.
void CloseScriptCatalog() {
    if (g_catalog) CloseCatalog(g_catalog);
    g_catalog = nullptr;
}

int OpenCatalog(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const std::string name = ArgString(L, 1);
    PrintStatus(CatalogText(kMsgOpeningCatalog), name.c_str(), 1);
    // The old catalog goes before the new one is tried, so after a failed open no catalog is
    // active. The failure shows in the status output alone; the command still returns 0.
    CloseScriptCatalog();
    // The leading :: is required: inside syslib the plain name finds the script command, and a
    // string argument brings in no other namespace to search.
    g_catalog = ::OpenCatalog(name.c_str());
    if (g_catalog)
        PrintStatusDone();
    else
        PrintStatusFailed();
    return 0;
}

int CloseCatalog(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    CloseScriptCatalog();
    return 0;
}

int GetCatalogString(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const uint32_t id = ArgUInt(L, 1);
    const char *def = ArgString(L, 2);
    // Without an open catalog the script gets its own default text back, so a script can run
    // untranslated without checking whether OpenCatalog succeeded.
    vm_PushString(L, g_catalog ? GetCatalogStr(g_catalog, id, def) : def);
    return 1;
}

int OpenURL(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // The platform's return value becomes the command's own result, and nothing is pushed for the
    // script.
    return ksos_OpenURL(ArgString(L, 1));
}

int Beep(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 8, 0);
    ksos_Beep();
    return 0;
}

int ShowNotification(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 8, 0);
    std::string title = ArgString(L, 1);
    const std::string text = ArgString(L, 2);
    int timeout = 0, nosound = 0;
    if (vm_GetTop(L) >= 3 && vm_GetType(L, 3) == VMT_TABLE) {
        GetFieldInt(L, 3, "timeout", &timeout, nullptr);
        GetFieldInt(L, 3, "nosound", &nosound, nullptr);
        // The two named durations turn into 3500 and 2000 milliseconds here; other values,
        // including the default 0, go to the platform unchanged.
        if (timeout == kDurationLong) timeout = 3500;
        if (timeout == kDurationShort) timeout = 2000;
    }
    // An empty title is replaced by the applet's title, and stays empty when there is no applet
    // record.
    if (title.empty()) {
        const appletinfo *applet = GetAppletRecord(L);
        title = applet ? applet->title : "";
    }
    ksos_ShowNotification(title.c_str(), text.c_str(), timeout, nosound);
    return 0;
}

int GetSystemLanguage(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, ksos_GetSystemLanguage());
    return 1;
}

int GetSystemCountry(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, ksos_GetSystemCountry());
    return 1;
}

int GetLanguageInfo(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *code = nullptr, *name = nullptr;
    std::string lower = "unknown";
    if (!ksos_GetLanguageCodes(ArgUInt(L, 1), &code, &name) || !code || !name) {
        code = "??";
    } else {
        lower = name;
        // The cast matters because tolower is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    vm_NewTable(L);
    SetFieldString(L, "code", code);
    SetFieldString(L, "name", lower.c_str());
    return 1;
}

int GetCountryInfo(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *alpha2 = nullptr, *alpha3 = nullptr;
    // Both codes are replaced together, so the script never sees one real code beside a
    // placeholder.
    if (!ksos_GetCountryCodes(ArgUInt(L, 1), &alpha2, &alpha3) || !alpha2 || !alpha3)
        alpha2 = "??", alpha3 = "???";
    vm_NewTable(L);
    SetFieldString(L, "alpha2", alpha2);
    SetFieldString(L, "alpha3", alpha3);
    return 1;
}

int GetSystemInfo(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    vm_NewTable(L);
    char folder[KSOS_PATH_MAX];
    // A folder the platform doesn't know leaves its field out of the table, so the script reads
    // Nil there instead of an empty string.
    for (const folderfield &f : kFolderFields)
        if (ksos_GetSystemFolder(f.kind, folder, sizeof folder)) SetFieldString(L, f.name, folder);
    // This field and "appbundle" are set in either case, with the same fallbacks as GetSystemPath.
    // The buffer is read only after a successful call.
    if (!ksos_GetSystemFolder(KSOS_FOLDER_PREFERENCES, folder, sizeof folder))
        SetFieldString(L, "preferences", FromUtf8(PrefsFolderPath().c_str()).c_str());
    else
        SetFieldString(L, "preferences", folder);
    if (!ksos_GetSystemFolder(KSOS_FOLDER_APPBUNDLE, folder, sizeof folder))
        SetFieldString(L, "appbundle", ExecutableFolder().c_str());
    else
        SetFieldString(L, "appbundle", folder);
    return 1;
}

int GetMemoryInfo(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int type = ArgInt(L, 1);
    // The two accepted values are CHIPMEMORY and FASTMEMORY from kConstants. Both get the same
    // answer, the physical memory.
    if (type != 0 && type != 1) return ERR_WRONGUSAGE;
    vm_PushNumber(L, double(ksos_GetPhysicalMemory()));
    return 1;
}

// Returns three values: a table of arguments indexed from 0, their count, and the number 1. Two
// arguments fill entries 0 and 1 and give a count of 2; without an argument record the table is
// empty and the count 0.
int GetCommandLine(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    const clargsinfo *args = GetClArgsRecord(L);
    const bool latin1 = ksos_GetStringEncoding() != KSOS_ENCODING_UTF8;
    vm_NewTable(L);
    int count = 0;
    for (const scriptarginfo *a = args ? args->scriptargs : nullptr; a; a = a->next, count++) {
        std::string arg = a->name ? a->name : "", param = a->value ? a->value : "";
        if (latin1 && (!Utf8ToLatin1(arg.c_str(), &arg) || !Utf8ToLatin1(param.c_str(), &param))) {
            // Takes the unfinished result table off the stack again, so that the error leaves no
            // result behind.
            vm_SetTop(L, vm_GetTop(L) - 1);
            return ERR_MEM;
        }
        vm_NewTable(L);
        SetFieldString(L, "arg", arg.c_str());
        SetFieldString(L, "param", param.c_str());
        // The new entry is on top of the stack and the result table just below it, hence -2. The
        // count is raised only after the entry is stored, which makes the first index 0.
        vm_RawSetIndex(L, -2, count);
    }
    vm_PushNumber(L, count);
    // Programs on this desktop are started from a shell or by a launcher that runs one; no marker
    // tells a desktop start apart.
    vm_PushNumber(L, 1);
    return 3;
}

int GetProgramInfo(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    const clargsinfo *args = GetClArgsRecord(L);
    char executable[KSOS_PATH_MAX] = "";
    ksos_GetExecutablePath(executable, sizeof executable, 0);
    // Linked data decides first, so a program is reported as such even when the applet flag is
    // set. The number of results depends on this choice: two for a program, three otherwise, with
    // the applet's path in the middle.
    const int kind = GetLinkedDataBase() ? kPrgProgram : (args && args->appletflag) ? kPrgApplet : kPrgScript;
    vm_PushNumber(L, kind);
    if (kind == kPrgProgram) {
        vm_PushString(L, executable);
        return 2;
    }
    vm_PushString(L, args ? args->appletpath : "");
    vm_PushString(L, executable);
    return 3;
}

int GetApplicationInfo(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    const appletinfo *applet = GetAppletRecord(L);
    vm_NewTable(L);
    SetFieldString(L, "title", applet ? applet->title : "");
    SetFieldString(L, "version", applet ? applet->version : "");
    SetFieldString(L, "copyright", applet ? applet->copyright : "");
    SetFieldString(L, "author", applet ? applet->author : "");
    SetFieldString(L, "description", applet ? applet->description : "");
    SetFieldString(L, "identifier", applet ? applet->identifier : "");
    return 1;
}

int GetFileArgument(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    const clargsinfo *args = GetClArgsRecord(L);
    const bool full = OptArgInt(L, 1, 0) != 0;
    // A nonzero argument selects the full path, otherwise the path as recorded in appletgiven is
    // returned. Without an argument record the result is an empty string.
    vm_PushString(L, !args ? "" : full ? args->appletfullpath : args->appletgiven);
    return 1;
}

int IsUnicode(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, ksos_GetStringEncoding() == KSOS_ENCODING_UTF8 ? 1 : 0);
    return 1;
}

// Fills the table rows of commands this platform lacks, here and in kCommands. Their names stay
// registered, so a script that calls one gets a proper error code.
int Unsupported(vmstateinfo *) { return ERR_UNSUPPORTEDFEAT; }

} // namespace syslib

namespace {

const commandinfo kArexxCommands[] = {
    {"SendRexxCommand", syslib::Unsupported},
    {"RunRexxScript", syslib::Unsupported},
    {"CreateRexxPort", syslib::Unsupported},
    {nullptr, nullptr},
};

} // namespace

int InitArexxLibrary(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kArexxCommands, 0);
    // The table was given to the VM just before; this second registration files the same rows
    // under the library's name, and its result decides whether the init succeeds.
    return RegisterCommandTable(kArexxCommands, "arexx");
}
