// Shutdown: every run ends here, successful or not. The libraries are freed in a fixed order, the
// fatal error is reported once (after the libraries are gone but while the machine still exists, so
// that the script position can be asked), then the runtime core, the applet, the machine and the
// temporary files and folders go.
#include "core/shutdown.h"

#include "core/applet/applet.h"
#include "core/applet/linked.h"
#include "core/appletinfo.h"
#include "core/args.h"
#include "core/attrs.h"
#include "core/clargs.h"
#include "core/errors/catalog.h"
#include "core/errors/console.h"
#include "core/errors/errorexit.h"
#include "core/errors/errors.h"
#include "core/errors/scriptpos.h"
#include "core/events/eventqueue.h"
#include "core/objects.h"
#include "core/options.h"
#include "core/plugins/pluginmgr.h"
#include "core/services.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstdio>

namespace {
libcleanupfunc g_cleanups[KS_NUM_CLEANUP_STEPS];

// Step 5: the libraries' cleanups, in step order.
void FreeLibraries(vmstateinfo *L) {
    for (int step = 0; step < KS_NUM_CLEANUP_STEPS; step++)
        if (libcleanupfunc cleanup = g_cleanups[step]) cleanup(L);
    for (libcleanupfunc &cleanup : g_cleanups) cleanup = nullptr;
}

// Step 7: the fatal error, as a console line or in the requester. True when one was reported.
bool ReportError(int code, vmstateinfo *L, clargsinfo *args) {
    if (code <= 0 || code == ERR_USERABORT) return false;
    char localtext[2048];
    char *text = args ? args->errortext : localtext;
    size_t size = args ? sizeof args->errortext : sizeof localtext;
    const char *file = nullptr;
    int line = 0;
    GetErrorReport(L, code, text, size, &file, &line);
    if (args && (args->debugdevice || args->printerror))
        ConsoleWrite(FormatConsoleError(args->formaterror, file, line, text));
    else
        ShowErrorRequester(L, text, 0, 2);
    return true;
}
} // namespace

void SetLibraryCleanup(int step, libcleanupfunc cleanup) {
    if (step >= 0 && step < KS_NUM_CLEANUP_STEPS) g_cleanups[step] = cleanup;
}

void FreeRuntimeCore(vmstateinfo *L) {
    FreeAttrHandlers();
    FreeCommandTables();
    FreeCustomErrors();
    FreeObjectTypeRegistry();
    CloseEventQueue(L);
}

int CleanupAndExit(int code, vmstateinfo *L, clargsinfo *args, appletinfo *applet) {
    // From here on nothing posts events any longer.
    CloseEventQueue(L);
    if (applet)
        for (appiconinfo &icon : applet->icons) {
            ksos_FreeMem(icon.name);
            icon.name = nullptr;
        }
    SetRuntimeAttr(L, RTATTR_DECLARATIONS, 0);
    SetRuntimeAttr(L, RTATTR_QUIET, args ? static_cast<int>(args->quiet) : 0);
    ksos_ConsoleHook();

    if (L) FreeLibraries(L);

    if (args) {
        FreeScriptArguments(args);
        FreeOptionTexts(args);
    }

    const bool reported = ReportError(code, L, args);

    FreeRuntimeCore(L);
    FreeAppletRecord(applet);
    ksos_FreeMem(applet);

    // Plugins' libraries are freed while the machine still exists; the plugins themselves go
    // after it, since finalisers of their objects may still call into them.
    FreePluginLibraries(L);
    if (L) vm_CloseState(L);
    vm_SetCurrentState(nullptr);
    FreeLoaderChains();
    DisconnectErrorReporting();

    // The private folder holds unpacked linked plugins and packed applets.
    DeletePrivateTempDir();
    ksos_FreeMem(args);
    CloseRuntimeCatalog();
    DeleteTempFiles();
    // Last, the platform: the message queue and the application object with the event pump.
    ksos_FreeMessageQueue();
    ksos_CleanupCocoa();
    fflush(stdout);
    // A reported error ends the process with status 1, so that a failed run never looks like a
    // successful one.
    return reported ? 1 : 0;
}
