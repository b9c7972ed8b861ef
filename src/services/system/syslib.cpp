// The "system" script library's frame: the command table in its order, the constants, the
// registration at start-up and the cleanup at shutdown. The commands live in the files of their
// concern (errors, timers, dates, prefs, plugininfo, lists, values, objectdata).
#include "services/system/system.h"

#include "core/args.h"
#include "core/errors/errtable.h"
#include "core/plugins/pluginapi.h"
#include "core/shutdown.h"
#include "services/system/syscommands.h"
#include "vm/vm_aux.h"
#include "vm/vm_links.h"

#include <iterator>
#include <vector>

namespace {

// The library's 140 names in their order.
const commandinfo kCommands[] = {
    {"Wait", syslib::Wait},
    {"OpenCatalog", syslib::OpenCatalog},
    {"CloseCatalog", syslib::CloseCatalog},
    {"GetCatalogString", syslib::GetCatalogString},
    {"GetDate", syslib::GetDate},
    {"GetTime", syslib::GetTime},
    {"GetWeekday", syslib::GetWeekday},
    {"GetDateNum", syslib::GetDateNum},
    {"GetTimer", syslib::GetTimer},
    {"PauseTimer", syslib::PauseTimer},
    {"ResumeTimer", syslib::ResumeTimer},
    {"StartTimer", syslib::StartTimer},
    {"StopTimer", syslib::StopTimer},
    {"SystemRequest", syslib::SystemRequest},
    {"GetMemoryInfo", syslib::GetMemoryInfo},
    {"End", syslib::End},
    {"GetErrorName", syslib::GetErrorName},
    {"Sort", syslib::Sort},
    {"DebugStr", syslib::DebugPrint},
    {"DebugVal", syslib::DebugPrint},
    {"DebugPrint", syslib::DebugPrint},
    {"ExitOnError", syslib::ExitOnError},
    {"GetLastError", syslib::GetLastError},
    {"DebugOutput", syslib::DebugOutput},
    {"GetType", syslib::GetType},
    {"IIf", syslib::IIf},
    {"InsertItem", syslib::InsertItem},
    {"RemoveItem", syslib::RemoveItem},
    {"ListItems", syslib::ListItems},
    {"StringRequest", syslib::StringRequest},
    {"Unpack", syslib::Unpack},
    {"SetMetaTable", syslib::SetMetaTable},
    {"GetMetaTable", syslib::GetMetaTable},
    {"RawEqual", syslib::RawEqual},
    {"RawGet", syslib::RawGet},
    {"RawSet", syslib::RawSet},
    {"GCInfo", syslib::GCInfo},
    {"CollectGarbage", syslib::CollectGarbage},
    {"Error", syslib::Error},
    {"WaitTimer", syslib::WaitTimer},
    {"FileRequest", syslib::FileRequest},
    {"PathRequest", syslib::PathRequest},
    {"IPairs", syslib::IPairs},
    {"Pairs", syslib::Pairs},
    {"NextItem", syslib::NextItem},
    {"GetVersion", syslib::GetVersion},
    {"GetCommandLine", syslib::GetCommandLine},
    {"GetProgramInfo", syslib::GetProgramInfo},
    {"ResetTimer", syslib::ResetTimer},
    {"GetConstant", syslib::GetConstant},
    {"SetClipboard", syslib::SetClipboard},
    {"GetClipboard", syslib::GetClipboard},
    {"PeekClipboard", syslib::PeekClipboard},
    {"ClearClipboard", syslib::ClearClipboard},
    {"CompareDates", syslib::CompareDates},
    {"OpenURL", syslib::OpenURL},
    {"CopyTable", syslib::CopyTable},
    {"FontRequest", syslib::FontRequest},
    {"ListRequest", syslib::ListRequest},
    {"ColorRequest", syslib::ColorRequest},
    {"GetSystemLanguage", syslib::GetSystemLanguage},
    {"GetSystemCountry", syslib::GetSystemCountry},
    {"DebugPrompt", syslib::DebugPrompt},
    {"GetFileArgument", syslib::GetFileArgument},
    {"Assert", syslib::Assert},
    {"ForEach", syslib::ForEach},
    {"ForEachI", syslib::ForEachI},
    {"Concat", syslib::Concat},
    {"GetObjectType", syslib::GetObjectType},
    {"GetObjectData", syslib::GetObjectData},
    {"SetObjectData", syslib::SetObjectData},
    {"ClearObjectData", syslib::ClearObjectData},
    {"CopyObjectData", syslib::CopyObjectData},
    {"HaveObjectData", syslib::HaveObjectData},
    {"GetObjects", syslib::GetObjects},
    {"RaiseOnError", syslib::RaiseOnError},
    {"HaveObject", syslib::HaveObject},
    {"GetPlugins", syslib::GetPlugins},
    {"IsNil", syslib::IsNil},
    {"HaveItem", syslib::HaveItem},
    {"HasItem", syslib::HaveItem},
    {"DisablePlugin", syslib::DisablePlugin},
    {"EnablePlugin", syslib::EnablePlugin},
    {"LoadPlugin", syslib::LoadPlugin},
    {"HavePlugin", syslib::HavePlugin},
    {"GetSystemInfo", syslib::GetSystemInfo},
    {"LegacyControl", syslib::LegacyControl},
    {"DisableLineHook", syslib::DisableLineHook},
    {"EnableLineHook", syslib::EnableLineHook},
    {"IncreasePointer", syslib::IncreasePointer},
    {"DecreasePointer", syslib::DecreasePointer},
    {"GetApplicationInfo", syslib::GetApplicationInfo},
    {"DebugPrintNR", syslib::DebugPrintNR},
    {"TableItems", syslib::TableItems},
    {"IsTableEmpty", syslib::IsTableEmpty},
    {"LoadPrefs", syslib::LoadPrefs},
    {"SavePrefs", syslib::SavePrefs},
    {"DeletePrefs", syslib::DeletePrefs},
    {"IsUnicode", syslib::IsUnicode},
    {"GetTimestamp", syslib::GetTimestamp},
    {"GetCountryInfo", syslib::GetCountryInfo},
    {"GetLanguageInfo", syslib::GetLanguageInfo},
    {"GetTimeZone", syslib::GetTimeZone},
    {"TimestampToDate", syslib::TimestampToDate},
    {"DateToTimestamp", syslib::DateToTimestamp},
    {"ParseDate", syslib::ParseDate},
    {"MakeDate", syslib::MakeDate},
    {"DateToUTC", syslib::DateToUTC},
    {"UTCToDate", syslib::UTCToDate},
    {"ValidateDate", syslib::ValidateDate},
    {"Pack", syslib::Pack},
    {"ConsolePrint", syslib::ConsolePrint},
    {"ConsolePrintNR", syslib::ConsolePrintNR},
    {"ConsolePrompt", syslib::ConsolePrompt},
    {"Beep", syslib::Beep},
    {"ShowNotification", syslib::ShowNotification},
    {"OpenAmigaGuide", syslib::Unsupported},
    {"CloseAmigaGuide", syslib::Unsupported},
    {"ShowRinghioMessage", syslib::Unsupported},
    {"GetApplicationList", syslib::Unsupported},
    {"SendApplicationMessage", syslib::Unsupported},
    {"ReadRegistryKey", syslib::Unsupported},
    {"WriteRegistryKey", syslib::Unsupported},
    {"CreateShortcut", syslib::Unsupported},
    {"GetShortcutPath", syslib::Unsupported},
    {"ShowToast", syslib::Unsupported},
    {"PerformSelector", syslib::Unsupported},
    {"ImageRequest", syslib::Unsupported},
    {"PermissionRequest", syslib::Unsupported},
    {"Vibrate", syslib::Unsupported},
    {"CallJavaMethod", syslib::Unsupported},
    {"CreateList", syslib::CreateList},
    {"SetListItems", syslib::SetListItems},
    {"GetItem", syslib::GetItem},
    {"TimerElapsed", syslib::TimerElapsed},
    {"SetTimerElapse", syslib::SetTimerElapse},
    {"CreateCoroutine", syslib::CreateCoroutine},
    {"ResumeCoroutine", syslib::ResumeCoroutine},
    {"YieldCoroutine", syslib::YieldCoroutine},
    {"GetCoroutineStatus", syslib::GetCoroutineStatus},
    {nullptr, nullptr},
};

// The product constant: a 54-character field of the program's data, preset to "x" characters.
char g_productField[55] = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";

// Each row holds a name, an optional string and a number; the row that points to g_productField is
// the one with a string. Values are unique only within a group, and some names are aliases, such
// as LONG and INTEGER. The PLUGINCAPS_ values are single bits and can be combined: 1 + 4 means
// CONVERT and IMAGE. Several groups are repeated as plain numbers in code, for example SECONDS and
// TICKS in timers.cpp and PRGTYPE_ and DURATION_ in sysinfo.cpp, so change both places. There is
// no closing row here, because BuildConstantTable appends the error codes first.
const constantinfo kConstants[] = {
    {"SECONDS", nullptr, 0},
    {"MILLISECONDS", nullptr, 1},
    {"TICKS", nullptr, 2},
    {"DATEYEAR", nullptr, 0},
    {"DATEMONTH", nullptr, 1},
    {"DATEDAY", nullptr, 2},
    {"DATETIME", nullptr, 3},
    {"DATELOCALNATIVE", nullptr, 0},
    {"DATELOCAL", nullptr, 1},
    {"DATEUTC", nullptr, 2},
    {"CHIPMEMORY", nullptr, 0},
    {"FASTMEMORY", nullptr, 1},
    {"NIL", nullptr, 0},
    {"LONG", nullptr, 1},
    {"INTEGER", nullptr, 1},
    {"NUMBER", nullptr, 2},
    {"STRING", nullptr, 3},
    {"TABLE", nullptr, 4},
    {"FUNCTION", nullptr, 5},
    {"SHORT", nullptr, 6},
    {"WORD", nullptr, 6},
    {"BYTE", nullptr, 7},
    {"USERDATA", nullptr, 8},
    {"LIGHTUSERDATA", nullptr, 9},
    {"THREAD", nullptr, 10},
    {"FLOAT", nullptr, 11},
    {"DOUBLE", nullptr, 12},
    {"BOOLEAN", nullptr, 13},
    {"VOID", nullptr, 14},
    {"REQ_NORMAL", nullptr, 0},
    {"REQ_MULTISELECT", nullptr, 1},
    {"REQ_SAVEMODE", nullptr, 2},
    {"REQ_GALLERY", nullptr, 4},
    {"REQ_CAMERA", nullptr, 5},
    {"REQ_HIDEICONS", nullptr, 65536},
    {"PERMREQ_READEXTERNAL", nullptr, 1},
    {"PERMREQ_WRITEEXTERNAL", nullptr, 2},
    {"REQICON_NONE", nullptr, 0},
    {"REQICON_INFORMATION", nullptr, 1},
    {"REQICON_ERROR", nullptr, 2},
    {"REQICON_WARNING", nullptr, 3},
    {"REQICON_QUESTION", nullptr, 4},
    {"PRGTYPE_SCRIPT", nullptr, 0},
    {"PRGTYPE_APPLET", nullptr, 1},
    {"PRGTYPE_PROGRAM", nullptr, 2},
    {"CLIPBOARD_EMPTY", nullptr, 0},
    {"CLIPBOARD_TEXT", nullptr, 1},
    {"CLIPBOARD_IMAGE", nullptr, 2},
    {"CLIPBOARD_SOUND", nullptr, 3},
    {"CLIPBOARD_UNKNOWN", nullptr, 4},
    {"HKEY_CLASSES_ROOT", nullptr, 0},
    {"HKEY_CURRENT_CONFIG", nullptr, 1},
    {"HKEY_LOCAL_MACHINE", nullptr, 2},
    {"HKEY_USERS", nullptr, 3},
    {"HKEY_CURRENT_USER", nullptr, 4},
    {"KESTRELLE", g_productField, 0},
    {"KS_VERSION", nullptr, 9},
    {"KS_REVISION", nullptr, 1},
    {"KS_LINUX", nullptr, 1},
    {"KS_LITTLE_ENDIAN", nullptr, 1},
    {"KS_64BIT", nullptr, 1},
    {"PLUGINCAPS_CONVERT", nullptr, 1},
    {"PLUGINCAPS_LIBRARY", nullptr, 2},
    {"PLUGINCAPS_IMAGE", nullptr, 4},
    {"PLUGINCAPS_ANIM", nullptr, 8},
    {"PLUGINCAPS_SOUND", nullptr, 16},
    {"PLUGINCAPS_VECTOR", nullptr, 32},
    {"PLUGINCAPS_VIDEO", nullptr, 64},
    {"PLUGINCAPS_SAVEIMAGE", nullptr, 128},
    {"PLUGINCAPS_SAVEANIM", nullptr, 256},
    {"PLUGINCAPS_SAVESAMPLE", nullptr, 512},
    {"PLUGINCAPS_REQUIRE", nullptr, 1024},
    {"PLUGINCAPS_DISPLAYADAPTER", nullptr, 2048},
    {"PLUGINCAPS_TIMERADAPTER", nullptr, 4096},
    {"PLUGINCAPS_REQUESTERADAPTER", nullptr, 8192},
    {"PLUGINCAPS_FILEADAPTER", nullptr, 16384},
    {"PLUGINCAPS_DIRADAPTER", nullptr, 32768},
    {"PLUGINCAPS_AUDIOADAPTER", nullptr, 65536},
    {"PLUGINCAPS_EXTENSION", nullptr, 131072},
    {"PLUGINCAPS_NETWORKADAPTER", nullptr, 262144},
    {"PLUGINCAPS_SERIALIZE", nullptr, 524288},
    {"PLUGINCAPS_ICON", nullptr, 1048576},
    {"PLUGINCAPS_SAVEICON", nullptr, 2097152},
    {"PLUGINCAPS_IPCADAPTER", nullptr, 4194304},
    {"FILETYPE_IMAGE", nullptr, 0},
    {"FILETYPE_ANIM", nullptr, 1},
    {"FILETYPE_SOUND", nullptr, 2},
    {"FILETYPE_VIDEO", nullptr, 3},
    {"FILETYPE_ICON", nullptr, 4},
    {"FILETYPEFLAGS_SAVE", nullptr, 1},
    {"FILETYPEFLAGS_ALPHA", nullptr, 2},
    {"FILETYPEFLAGS_QUALITY", nullptr, 4},
    {"FILETYPEFLAGS_FPS", nullptr, 8},
    {"BEEPSYSTEM", nullptr, 0},
    {"BEEPERROR", nullptr, 1},
    {"BEEPWARNING", nullptr, 2},
    {"BEEPQUESTION", nullptr, 3},
    {"BEEPINFORMATION", nullptr, 4},
    {"DURATION_LONG", nullptr, -2},
    {"DURATION_SHORT", nullptr, -1},
    {"CR_RUNNING", nullptr, 0},
    {"CR_SUSPENDED", nullptr, 1},
    {"CR_DEAD", nullptr, 2},
    {"TIMESTAMP_START", nullptr, 0},
    {"TIMESTAMP_UNIX", nullptr, 1},
    {"TIMESTAMP_RAW", nullptr, 2},
};

// The fixed rows, then one row per named error code, ended by a NULL name.
std::vector<constantinfo> BuildConstantTable() {
    // Starts from a copy, because the error rows have to follow the fixed ones within one
    // continuous array.
    std::vector<constantinfo> table(std::begin(kConstants), std::end(kConstants));
    size_t count = 0;
    const errorcodeinfo *codes = GetErrorCodeTable(&count);
    // Codes without a name must be skipped: a null name marks the end of the table, so a reader
    // would stop there and miss the constants behind it. The rows take over the name pointers, not
    // the text, so the error table's names must stay in place as long as this table is used.
    for (size_t i = 0; i < count; i++)
        if (codes[i].name) table.push_back({codes[i].name, nullptr, double(codes[i].code)});
    // The closing row has to be pushed last. Readers get a bare pointer without a length, and this
    // null name is the only thing that tells them where to stop.
    table.push_back({nullptr, nullptr, 0});
    return table;
}
// The plugins' way to the script's error handler: its result when it may run now, else the code.
int PluginCallErrorHandler(vmstateinfo *L, int code) {
    // Three cases give the code straight back: a null state, the handler reference compared here,
    // and a callback in progress. The plugin then still holds its error and has to deal with it
    // itself.
    if (!L || vm_GetErrorHandlerRef() == 0xFFFFFFFFu || vm_GetCallbackNesting() > 0) return code;
    // A result of 0 tells the plugin that the script's handler ran and took care of the failure;
    // otherwise it is the handler's own error, which replaces the code passed in.
    return CallErrorHandler(L, code);
}

// The system library's slots of the plugins' function table (on), or the failure stubs back.
void FillSystemPluginSlots(bool on) {
    using S = pluginsysbase;
    // Each row pairs a member of the plugins' function table with the function that serves it. To
    // offer plugins another system function, add a row here; filling and restoring both read this
    // list.
    static const pluginslotfill<S> kFills[] = {
        {&S::FormatCurrentDate, PluginSlot(FormatCurrentDate)},
        {&S::api_CallErrorHandler, PluginSlot(PluginCallErrorHandler)},
        {&S::api_GetSystemPath, PluginSlot(GetSystemPath)},
    };
    // With on set, the functions above go into the live table; otherwise the same members get
    // their entries from the defaults back. Using one list for both directions means that no slot
    // filled at init can be forgotten at shutdown.
    FillPluginSlots(GetPluginSysBase(), GetPluginApiDefaults()->sysbase, kFills, on);
}
} // namespace

const commandinfo *GetSystemCommandTable() { return kCommands; }

// Hands out the fixed constants and the named error codes as one table. InitSystemLibrary
// registers this function as a source, so the VM can fetch the rows when it needs them.
const constantinfo *GetSystemConstantTable() {
    // Built once, on the first call, and kept until the process ends. The vector isn't changed
    // after that, so the pointer returned below stays valid for every caller.
    static const std::vector<constantinfo> table = BuildConstantTable();
    return table.data();
}

// Undoes what InitSystemLibrary set up and also frees what the script left behind: its timers, its
// open catalog and its error handler. It needs a VM state that is still alive, because timers may
// carry object data and the handler is released through that state.
void FreeSystemLibrary(vmstateinfo *L) {
    syslib::FreeAllTimers(L);
    // A script may end without calling CloseCatalog; this closes whatever is still open and does
    // nothing otherwise.
    syslib::CloseScriptCatalog();
    syslib::ReleaseErrorHandler(L);
    // After this the VM no longer holds pointers to CallErrorHandler and GetLastError, so a late
    // failure during shutdown can't enter a library that has already given up its state.
    vm_SetErrorHandlerLinks(nullptr, nullptr);
    // Plugins may outlast this library, so their slots go back to the default entries and no
    // longer lead to the functions of this library.
    FillSystemPluginSlots(false);
}

// The steps run in order and the first error ends the init with its code. Commands come first,
// then constants and timers; the links to the error handler, the plugin slots and the cleanup
// follow only when nothing before them has failed.
int InitSystemLibrary(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    // The VM knows the commands already; this files the same table under the library's name. An
    // error here leaves the constants and the timer list unregistered.
    if (int err = RegisterCommandTable(kCommands, "system")) return err;
    // Passes the function itself, not its result, so registering does not build the table yet.
    vm_RegisterConstantSource(L, GetSystemConstantTable);
    // Gives the address of the timer list to the object registry and installs the attribute
    // handler for timers. FreeAllTimers is its counterpart.
    if (int err = syslib::RegisterTimerList()) return err;
    // The VM gets the error handler's entry points as pointers here; FreeSystemLibrary sets both
    // back to null.
    vm_SetErrorHandlerLinks(CallErrorHandler, syslib::GetLastError);
    FillSystemPluginSlots(true);
    // Set last, so the cleanup is registered only for a library that came up completely.
    SetLibraryCleanup(CLEANUP_SYSTEM, FreeSystemLibrary);
    return 0;
}
