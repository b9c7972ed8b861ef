// The "system" script library: registration and constants, the script's error handler and the
// commands around errors (RaiseOnError, ExitOnError, GetLastError, Error, Assert, GetErrorName, End)
// and console output (the debug and console print and prompt commands, DebugOutput).
#include "services/system.h"

#include "core/args.h"
#include "core/attrs.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/errors/errtable.h"
#include "core/errors/scriptpos.h"
#include "core/runtime.h"
#include "core/services.h"
#include "core/shutdown.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_links.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Stands for "no error handler set". ReleaseErrorHandler compares against it and stores it back,
// and RaiseOnError replaces it with a registry reference.
constexpr uint32_t kNoRef = 0xFFFFFFFFu;
// The most characters one console read takes, its line end included. The buffer has one more byte
// for the terminator. The rest of a longer line stays in standard input and is returned by the
// next prompt.
constexpr size_t kConsoleLine = 16384;
// Size of the stack buffers that GetErrorName and CallErrorHandler give to FormatErrorMessage.
constexpr size_t kMessageSize = 1024;

// ---- Helpers ----

bool NoDebug(vmstateinfo *L) {
    // Without an arguments record this answers false, so Assert and DebugPrompt stay active, while
    // DebugOutputOn also answers false and the debug prints stay silent.
    const clargsinfo *args = GetClArgsRecord(L);
    return args && args->nodebug;
}

// The debug print commands print only when DEBUGOUTPUT asked for it.
bool DebugOutputOn(vmstateinfo *L) {
    // Both options count: nodebug wins over debugoutput when both are set.
    const clargsinfo *args = GetClArgsRecord(L);
    return args && args->debugoutput && !args->nodebug;
}

// The text of a value as the string library's ToString gives it; used while the script has no
// global "tostring" function.
std::string ValueText(vmstateinfo *L, int idx) {
    char buf[64];
    switch (vm_GetType(L, idx)) {
    case VMT_NIL: return "Nil";
    case VMT_BOOLEAN: return vm_ToBoolean(L, idx) ? "true" : "false";
    case VMT_NUMBER: {
        // The conversion works on a pushed copy, so the argument's own slot stays a number
        // whatever vm_ToString does to the slot it reads.
        vm_PushValue(L, idx);
        std::string text = vm_ToString(L, -1);
        // Removes the copy again. The characters are already in the std::string, so nothing points
        // into the removed slot.
        vm_SetTop(L, -2);
        return text;
    }
    // The length is passed along, so a string with zero bytes inside is kept whole.
    case VMT_STRING: return std::string(vm_ToString(L, idx), vm_GetStringLength(L, idx));
    default: break;
    }
    // For the remaining types a __tostring metamethod goes first. It leaves its result on the
    // stack, which has to be popped below; a result that is no string counts as an empty text.
    if (vm_CallMetaMethod(L, idx, "__tostring")) {
        std::string text =
            vm_IsString(L, -1) ? std::string(vm_ToString(L, -1), vm_GetStringLength(L, -1)) : "";
        vm_SetTop(L, -2);
        return text;
    }
    const char *kind = "UserData";
    switch (vm_GetType(L, idx)) {
    case VMT_TABLE: kind = "Table"; break;
    case VMT_FUNCTION: kind = "Function"; break;
    case VMT_THREAD: kind = "Thread"; break;
    default: break;
    }
    // The fallback gives the kind and the address, in the form "Table: 0x...", so two different
    // live tables can be told apart in the output.
    snprintf(buf, sizeof buf, "%s: %p", kind, vm_ToPointer(L, idx));
    return buf;
}

// Every argument converted by the script's global "tostring", joined with one blank. 0 or the
// error of the conversion.
int JoinPrintArgs(vmstateinfo *L, std::string *out) {
    // Taken before anything is pushed: the arguments are 1 to n, and the "tostring" value fetched
    // below lands at n + 1, where the loop finds it.
    const int n = vm_GetTop(L);
    // Besides the fetched function, each round holds a copy of it and one argument, so room is
    // asked for once, before the loop.
    if (!vm_EnsureStack(L, 4)) return ERR_STACK;
    vm_PushString(L, "tostring");
    vm_GetTable(L, VM_GLOBALSINDEX);
    // A script may have removed or replaced the global. Anything that is not a function is
    // ignored, and ValueText converts the arguments instead.
    const bool haveToString = vm_GetType(L, -1) == VMT_FUNCTION;
    for (int i = 1; i <= n; i++) {
        if (i > 1) *out += ' ';
        if (!haveToString) {
            *out += ValueText(L, i);
            continue;
        }
        // The call uses up the function it is given, so each round pushes a copy and keeps the
        // original at n + 1 for the next argument.
        vm_PushValue(L, n + 1);
        vm_PushValue(L, i);
        // A failing conversion ends the loop at once. PrintArgs passes the code on, and since it
        // writes after joining, none of the arguments appear.
        if (int err = vm_Call(L, 1, 1)) return err;
        *out += ValueText(L, -1);
        // Pops the converted text, so the stack is as high at the start of every round.
        vm_SetTop(L, -2);
    }
    // Drops the fetched function too and leaves just the caller's arguments.
    vm_SetTop(L, n);
    return 0;
}

// Shared by the four print commands. The whole text is built before it is written, so the output
// is either complete or absent. A result of 0 means success with no values for the script.
int PrintArgs(vmstateinfo *L, bool lineEnd) {
    CheckArgs(L, 1, -1, 0, 0);
    std::string text;
    if (int err = JoinPrintArgs(L, &text)) return err;
    if (lineEnd) {
        text += '\n';
        ConsoleWrite(text);
    } else {
        ConsoleWrite(text);
        // Text without a line end may wait in a line-buffered stdout, so it is pushed out here.
        // Otherwise a progress text could show up long after the command ran.
        fflush(stdout);
    }
    return 0;
}

// Prints the prompt (when not empty) and reads one line from standard input, without its line end.
int ReadConsoleLine(vmstateinfo *L, const char *prompt) {
    // Owned by this function: each way out after this point has to free it.
    auto *line = static_cast<char *>(ksos_AllocMem(kConsoleLine + 1, 0));
    if (!line) return ERR_MEM;
    if (*prompt) {
        ConsoleWrite(prompt);
        fflush(stdout);
    }
    // At the end of the input the line is empty.
    if (!fgets(line, int(kConsoleLine + 1), stdin)) line[0] = 0;
    // Trailing line feeds and carriage returns are all cut: "abc\r\n" has length 5 and ends with n
    // = 3. An empty line, like the end of the input, gives an empty string.
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) n--;
    line[n] = 0;
    // In Latin-1 mode the typed line, taken as UTF-8, is converted to the encoding of the script's
    // strings. A line that cannot be converted fails with ERR_TEXTCONVERT rather than being
    // returned damaged.
    if (ksos_GetStringEncoding() == KSOS_ENCODING_ISO8859_1) {
        std::string latin;
        if (!Utf8ToLatin1(line, &latin)) {
            ksos_FreeMem(line);
            return ERR_TEXTCONVERT;
        }
        vm_PushStringLen(L, latin.data(), latin.size());
    } else {
        vm_PushStringLen(L, line, n);
    }
    // Freed after the push, because in the other mode the push reads straight from this buffer.
    ksos_FreeMem(line);
    return 1;
}

// May be called when no handler is set; it then does nothing. RaiseOnError uses it before setting
// a new handler, FreeSystemLibrary at the end.
void ReleaseErrorHandler(vmstateinfo *L) {
    const uint32_t ref = vm_GetErrorHandlerRef();
    if (ref == kNoRef) return;
    vm_ReleaseRef(L, VM_REGISTRYINDEX, int(ref));
    // Marks the reference as gone. Without this the next call would release the same registry slot
    // again, which may belong to another value by then.
    vm_SetErrorHandlerRef(kNoRef);
}

// ---- Commands ----

int End(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    // The exit code is stored before the abort is signalled; without an argument it is 0.
    SetPlayerExitCode(vm_OptInteger(L, 1, 0));
    vm_SetUserAbort(1);
    // The command stops the script by failing: the abort flag is set and the code is returned like
    // any other command error, so this function does not leave the process itself.
    return ERR_USERABORT;
}

int GetErrorName(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    char message[kMessageSize];
    // The same formatter serves CallErrorHandler, so a script gets the text for a code in the way
    // its error handler would.
    FormatErrorMessage(vm_CheckInteger(L, 1), message, sizeof message);
    vm_PushString(L, message);
    return 1;
}

int DebugPrint(vmstateinfo *L) {
    // Tested before the arguments are counted or converted, so with debug output off no "tostring"
    // or __tostring of the script runs.
    if (!DebugOutputOn(L)) return 0;
    return PrintArgs(L, true);
}

int ExitOnError(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // The setting is kept as a runtime attribute of this state, not in a variable of the library.
    SetRuntimeAttr(L, RTATTR_EXITONERROR, vm_CheckInteger(L, 1));
    return 0;
}

// Serves twice: as a script command and, through InitSystemLibrary, as one of the two functions
// linked into the VM.
int GetLastError(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, vm_GetLastError());
    return 1;
}

int DebugOutput(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // Switches the VM's call trace. The DebugPrint commands do not look at this; they follow the
    // start options read by DebugOutputOn.
    vm_SetCallTrace(vm_CheckInteger(L, 1));
    return 0;
}

int Error(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // The return value can carry just the fixed code, so the script's own text travels separately
    // through SetErrorString and must be set before returning.
    SetErrorString(vm_CheckString(L, 1, nullptr));
    return ERR_ERRORCALLED;
}

int DebugPrompt(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // Read before the debug test, so a wrong argument is noticed with debugging switched off as
    // well.
    const char *prompt = vm_CheckString(L, 1, nullptr);
    if (NoDebug(L)) {
        // With debugging off the script still gets a string and goes on without waiting for input.
        vm_PushString(L, "");
        return 1;
    }
    return ReadConsoleLine(L, prompt);
}

int Assert(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // With debugging off there is no check and no result, although the argument was already
    // evaluated by the caller.
    if (NoDebug(L)) return 0;
    const int type = vm_GetType(L, 1);
    // Nil and the number 0 fail the assertion. A passing value is pushed back as the result, so
    // Assert can be wrapped around an expression.
    if (type == VMT_NIL || (type == VMT_NUMBER && vm_ToNumber(L, 1) == 0)) return ERR_ASSERTFAILED;
    vm_PushValue(L, 1);
    return 1;
}

int RaiseOnError(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // The old handler goes first, whatever the new argument is. Passing something that is no
    // function, such as nil, therefore just switches the handler off.
    ReleaseErrorHandler(L);
    if (vm_GetType(L, 1) == VMT_FUNCTION) {
        vm_PushValue(L, 1);
        // The registry reference keeps the function reachable after this command has returned and
        // its arguments have left the stack. ReleaseErrorHandler gives it back.
        vm_SetErrorHandlerRef(uint32_t(vm_CreateRef(L, VM_REGISTRYINDEX)));
    }
    return 0;
}

int DebugPrintNR(vmstateinfo *L) {
    if (!DebugOutputOn(L)) return 0;
    return PrintArgs(L, false);
}

// The console commands skip the DebugOutputOn test, so they print whatever the debug options say.
int ConsolePrint(vmstateinfo *L) { return PrintArgs(L, true); }
int ConsolePrintNR(vmstateinfo *L) { return PrintArgs(L, false); }

int ConsolePrompt(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return ReadConsoleLine(L, vm_CheckString(L, 1, nullptr));
}

// In the order of the library's command table; DebugStr, DebugVal and DebugPrint share a function.
const commandinfo kCommands[] = {
    {"End", End},
    {"GetErrorName", GetErrorName},
    {"DebugStr", DebugPrint},
    {"DebugVal", DebugPrint},
    {"DebugPrint", DebugPrint},
    {"ExitOnError", ExitOnError},
    {"GetLastError", GetLastError},
    {"DebugOutput", DebugOutput},
    {"Error", Error},
    {"DebugPrompt", DebugPrompt},
    {"Assert", Assert},
    {"RaiseOnError", RaiseOnError},
    {"DebugPrintNR", DebugPrintNR},
    {"ConsolePrint", ConsolePrint},
    {"ConsolePrintNR", ConsolePrintNR},
    {"ConsolePrompt", ConsolePrompt},
    {nullptr, nullptr},
};

// The product constant: a 54-character field of the program's data, preset to "x" characters.
char g_productField[55] = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";

// Each row holds a name, a text and a number. The PLUGINCAPS_ values are single bits and can be
// added up: 1 + 4 stands for convert and image. The CLIPBOARD_, DATE and TIMESTAMP_ values are
// repeated as constants in the clipboard and date commands, so both places must change together.
// There is no end row here; BuildConstantTable appends it.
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
    {"KS_MACOS", nullptr, 1},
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
    std::vector<constantinfo> table(std::begin(kConstants), std::end(kConstants));
    size_t count = 0;
    // Error codes come from the shared error table, so a code named there becomes a script
    // constant without a row above. Entries without a name are skipped, as a NULL name would end
    // the list early.
    const errorcodeinfo *codes = GetErrorCodeTable(&count);
    for (size_t i = 0; i < count; i++)
        if (codes[i].name) table.push_back({codes[i].name, nullptr, double(codes[i].code)});
    table.push_back({nullptr, nullptr, 0});
    return table;
}
} // namespace

const commandinfo *GetSystemCommandTable() { return kCommands; }

const constantinfo *GetSystemConstantTable() {
    // Built on the first call and kept until the program ends, so the returned pointer stays
    // valid. The vector must not grow afterwards, because that could move its rows.
    static const std::vector<constantinfo> table = BuildConstantTable();
    return table.data();
}

// Expects a handler to be set, since the stored reference is used as it is.
int CallErrorHandler(vmstateinfo *L, int code) {
    // The name is refreshed first, pushed for the handler below and reset before the handler
    // starts, so the handler's own commands begin without it.
    UpdateCurrentFunctionName(L);
    char message[kMessageSize];
    FormatErrorMessage(code, message, sizeof message);
    // The handler and its four arguments take five slots, which leaves one spare.
    if (!vm_EnsureStack(L, 6)) return ERR_STACK;
    // The call needs this order: the function, then code, message, function name and line. The
    // count of 4 given to vm_ProtectedCall must match the pushes.
    vm_RawGetIndex(L, VM_REGISTRYINDEX, int(vm_GetErrorHandlerRef()));
    vm_PushNumber(L, code);
    vm_PushString(L, message);
    vm_PushString(L, CurrentScriptPosition().function);
    vm_PushNumber(L, GetScriptLine(L));
    ResetCurrentFunctionName();
    // The attribute is 1 while the handler runs. The call is protected, so an error inside the
    // handler comes back as a result and the attribute is reset in that case too.
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, 1);
    const int result = vm_ProtectedCall(L, 4, 0, 0);
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, 0);
    return result;
}

void FreeSystemLibrary(vmstateinfo *L) {
    // The handler is released while the state can still be used; after that the links are cleared,
    // so the VM no longer holds pointers to this library's functions.
    ReleaseErrorHandler(L);
    vm_SetErrorHandlerLinks(nullptr, nullptr);
}

int InitSystemLibrary(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    // If this fails, the function returns before the constants, the VM links and the cleanup are
    // set up.
    if (int err = RegisterCommandTable(kCommands, "system")) return err;
    vm_RegisterConstants(L, GetSystemConstantTable(), 0);
    vm_SetErrorHandlerLinks(CallErrorHandler, GetLastError);
    // Registered last, after the steps that can fail, so the cleanup belongs to a library that was
    // set up completely.
    SetLibraryCleanup(CLEANUP_SYSTEM, FreeSystemLibrary);
    return 0;
}
