// The error exit, the machine's error hooks and the report of a fatal error.
#include "core/errors/errorexit.h"

#include "core/attrs.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/errors/scriptpos.h"
#include "vm/vm_aux.h"
#include "vm/vm_links.h"

#include <string>

namespace {
// vm_RaiseError stored the line of the raising script frame (-1 when a command raised).
void RecordRaisedPosition(vmstateinfo *L) {
    const int line = vm_GetErrorLine();
    if (line != -1) CurrentScriptPosition().line = line;
    UpdateCurrentFunctionName(L);
}

void PrintTrace(const char *text) { ConsoleWrite(text); }

void ForgetCaughtPosition(vmstateinfo *) { ResetCurrentFunctionName(); }
} // namespace

int RaiseExecError(vmstateinfo *L, int code) {
    vm_SetLastError(code);
    const bool inCallback = GetRuntimeAttr(RTATTR_CALLBACKDEPTH) > 0;
    if (!GetRuntimeAttr(RTATTR_EXITONERROR)) {
        if (!inCallback) ResetCurrentFunctionName();
        return 0;
    }
    // The code goes to the innermost protected call, whose owner hands it on as a code: the main
    // chunk's call ends the run with it, a coroutine's resume returns it to the resumer, where a
    // caught call sees it and the script goes on. The error is never turned into a quit request,
    // which would end the run as a success.
    UpdateCurrentFunctionName(L);
    vm_Throw(L, code);
}

void ConnectErrorReporting() {
    ConnectErrorArguments();
    vmruntimelinks links = {};
    links.updatefunctionname = RecordRaisedPosition;
    links.raiseexecerror = RaiseExecError;
    links.print = PrintTrace;
    links.errorcaught = ForgetCaughtPosition;
    vm_SetRuntimeLinks(&links);
}

void DisconnectErrorReporting() {
    vm_SetRuntimeLinks(nullptr);
    vm_SetErrorArgumentLinks(nullptr, nullptr);
}

void GetErrorReport(vmstateinfo *L, int code, char *buf, size_t size, const char **file, int *line) {
    FormatErrorMessage(code, buf, size);
    if (GetRuntimeAttr(RTATTR_ERRORPOSITION)) {
        *file = GetScriptFileName(L);
        *line = GetScriptLine(L);
    } else {
        *file = nullptr;
        *line = 0;
    }
}

void ShowErrorRequester(vmstateinfo *L, const char *message, int plain, int /*buttonKind*/) {
    const char *file = nullptr;
    int line = 0;
    if (!plain && GetRuntimeAttr(RTATTR_ERRORPOSITION)) {
        file = GetScriptFileName(L);
        line = GetScriptLine(L);
    }
    std::string text = FormatRequesterText(message, file, line, CurrentScriptPosition().function);
    if (text.size() > 1023) text.resize(1023);
    ConsoleWrite("KestrellePlayer: " + text + "\n");
}
