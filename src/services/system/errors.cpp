// The system library's part in error handling: the script's error handler and the commands around
// errors (RaiseOnError, ExitOnError, GetLastError, Error, Assert, GetErrorName, End), and console
// output (the debug and console print and prompt commands, DebugOutput).
#include "services/system/syscommands.h"
#include "services/system/system.h"

#include "core/args.h"
#include "core/attrs.h"
#include "core/clargs.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/errors/scriptpos.h"
#include "core/runtime.h"
#include "core/services.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_links.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr uint32_t kNoRef = 0xFFFFFFFFu;
constexpr size_t kConsoleLine = 16384;
constexpr size_t kMessageSize = 1024;

// ---- Helpers ----

bool NoDebug(vmstateinfo *L) {
    // Without an arguments record the answer is no, so Assert and DebugPrompt then behave as in a
    // debugging run.
    const clargsinfo *args = GetClArgsRecord(L);
    return args && args->nodebug;
}

// The debug print commands print only when DEBUGOUTPUT asked for it.
bool DebugOutputOn(vmstateinfo *L) {
    // nodebug wins when both switches are set, and a missing record means silence, the opposite
    // default to NoDebug.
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
        // The conversion works on a pushed copy, so the caller's slot keeps its number whatever
        // vm_ToString does to the slot it reads.
        vm_PushValue(L, idx);
        std::string text = vm_ToString(L, -1);
        vm_SetTop(L, -2);
        return text;
    }
    // The explicit length keeps strings with embedded zero bytes whole.
    case VMT_STRING: return std::string(vm_ToString(L, idx), vm_GetStringLength(L, idx));
    default: break;
    }
    // A metamethod takes precedence over the address form below; if its result is not a string,
    // the text is empty.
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
    snprintf(buf, sizeof buf, "%s: %p", kind, vm_ToPointer(L, idx));
    return buf;
}

} // namespace

// Appends all arguments to out with single spaces between them. When an error is returned, the
// pushed values stay on the stack and out keeps the part joined so far, so callers should pass the
// error straight on.
int JoinPrintArgs(vmstateinfo *L, std::string *out) {
    const int n = vm_GetTop(L);
    if (!vm_EnsureStack(L, 4)) return ERR_STACK;
    vm_PushString(L, "tostring");
    vm_GetTable(L, VM_GLOBALSINDEX);
    const bool haveToString = vm_GetType(L, -1) == VMT_FUNCTION;
    for (int i = 1; i <= n; i++) {
        if (i > 1) *out += ' ';
        if (!haveToString) {
            *out += ValueText(L, i);
            continue;
        }
        // The looked-up function stays at n + 1 for the whole loop. With 3 arguments it sits at 4,
        // its copy goes to 5 and the argument to 6; the call leaves one result at 5, which is read
        // and popped. The result passes through ValueText because a script's own tostring may
        // return something other than a string.
        vm_PushValue(L, n + 1);
        vm_PushValue(L, i);
        if (int err = vm_Call(L, 1, 1)) return err;
        *out += ValueText(L, -1);
        vm_SetTop(L, -2);
    }
    vm_SetTop(L, n);
    return 0;
}

namespace {

int PrintArgs(vmstateinfo *L, bool lineEnd) {
    CheckArgs(L, 1, -1, 0, 0);
    std::string text;
    if (int err = JoinPrintArgs(L, &text)) return err;
    if (lineEnd) text += '\n';
    // A console that refuses the text (its reader went away) ends the script with the error,
    // instead of letting it print into nothing for ever.
    int err = ConsoleWrite(text);
    // Text without a line end could linger in the stdout buffer, so it is flushed here, and a
    // failed flush replaces ConsoleWrite's result.
    if (!lineEnd && fflush(stdout) != 0) err = ERR_WRITE;
    return err;
}

// Prints the prompt (when not empty) and reads one line from standard input, without its line end.
int ReadConsoleLine(vmstateinfo *L, const char *prompt) {
    // The buffer must be freed on every path out. fgets stores at most 16384 characters plus the
    // zero; the rest of a longer line stays in stdin for the next prompt.
    auto *line = static_cast<char *>(ksos_AllocMem(kConsoleLine + 1, 0));
    if (!line) return ERR_MEM;
    if (*prompt) {
        ConsoleWrite(prompt);
        fflush(stdout);
    }
    // At the end of the input the line is empty.
    if (!fgets(line, int(kConsoleLine + 1), stdin)) line[0] = 0;
    // All trailing line end characters go, so "abc\r\n" shrinks from 5 to 3.
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) n--;
    line[n] = 0;
    // Console input is taken as UTF-8 and has to be converted when the runtime works in Latin-1.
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
    ksos_FreeMem(line);
    return 1;
}

} // namespace

namespace syslib {

// Does nothing when no handler is set. Resetting the reference afterwards keeps a second call from
// releasing the same registry slot again.
void ReleaseErrorHandler(vmstateinfo *L) {
    const uint32_t ref = vm_GetErrorHandlerRef();
    if (ref == kNoRef) return;
    vm_ReleaseRef(L, VM_REGISTRYINDEX, int(ref));
    vm_SetErrorHandlerRef(kNoRef);
}

int End(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    SetPlayerExitCode(OptArgInt(L, 1, 0));
    // The exit code is stored before the abort is signalled, both by the flag and by the returned
    // error code.
    vm_SetUserAbort(1);
    return ERR_USERABORT;
}

int GetErrorName(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    char message[kMessageSize];
    FormatErrorMessage(ArgInt(L, 1), message, sizeof message);
    vm_PushString(L, message);
    return 1;
}

int DebugPrint(vmstateinfo *L) {
    // This test precedes the argument check in PrintArgs, so a silent run accepts even a call
    // without arguments.
    if (!DebugOutputOn(L)) return 0;
    return PrintArgs(L, true);
}

int ExitOnError(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    SetRuntimeAttr(L, RTATTR_EXITONERROR, ArgFlag(L, 1) ? 1 : 0);
    return 0;
}

int GetLastError(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, vm_GetLastError());
    return 1;
}

int DebugOutput(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // Sets the call trace only; the switch that DebugOutputOn reads is not changed here.
    vm_SetCallTrace(ArgInt(L, 1));
    return 0;
}

int Error(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    SetErrorString(ArgString(L, 1));
    return ERR_ERRORCALLED;
}

int DebugPrompt(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *prompt = ArgString(L, 1);
    // With debugging off the prompt is not shown and standard input is left unread; the script
    // receives an empty string.
    if (NoDebug(L)) {
        vm_PushString(L, "");
        return 1;
    }
    return ReadConsoleLine(L, prompt);
}

int Assert(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    if (NoDebug(L)) return 0;
    const int type = vm_GetType(L, 1);
    // Only Nil and the number 0 fail. Other values, the string "0" included, pass and are handed
    // back as the result.
    if (type == VMT_NIL || (type == VMT_NUMBER && vm_ToNumber(L, 1) == 0)) return ERR_ASSERTFAILED;
    vm_PushValue(L, 1);
    return 1;
}

int RaiseOnError(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // The old handler goes first, so its registry slot is not leaked. Any argument that is not a
    // function then simply leaves the script without a handler.
    ReleaseErrorHandler(L);
    if (vm_GetType(L, 1) == VMT_FUNCTION) {
        vm_PushValue(L, 1);
        vm_SetErrorHandlerRef(uint32_t(vm_CreateRef(L, VM_REGISTRYINDEX)));
    }
    return 0;
}

int DebugPrintNR(vmstateinfo *L) {
    if (!DebugOutputOn(L)) return 0;
    return PrintArgs(L, false);
}

int ConsolePrint(vmstateinfo *L) { return PrintArgs(L, true); }
int ConsolePrintNR(vmstateinfo *L) { return PrintArgs(L, false); }

int ConsolePrompt(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return ReadConsoleLine(L, ArgString(L, 1));
}

} // namespace syslib

// Expects a handler to be set. It receives four arguments: code, message, function name and line;
// its own failure comes back as the result.
int CallErrorHandler(vmstateinfo *L, int code) {
    UpdateCurrentFunctionName(L);
    char message[kMessageSize];
    FormatErrorMessage(code, message, sizeof message);
    if (!vm_EnsureStack(L, 6)) return ERR_STACK;
    vm_RawGetIndex(L, VM_REGISTRYINDEX, int(vm_GetErrorHandlerRef()));
    vm_PushNumber(L, code);
    vm_PushString(L, message);
    // The name must be pushed between UpdateCurrentFunctionName and ResetCurrentFunctionName,
    // while it still describes the failing call.
    vm_PushString(L, CurrentScriptPosition().function);
    vm_PushNumber(L, GetScriptLine(L));
    ResetCurrentFunctionName();
    // The raised depth keeps an error inside the handler from calling the handler again.
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, 1);
    const int result = vm_ProtectedCall(L, 4, 0, 0);
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, 0);
    return result;
}
