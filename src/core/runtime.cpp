// The runtime's main routine: start-up, the check of the applet file, and shutdown.
#include "core/runtime.h"

#include "core/attrs.h"
#include "core/console.h"
#include "core/errors.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {
int g_exitCode = 0;          // set by the script's End command
char g_startDirectory[1024]; // the current directory at start-up

void CopyPath(char *dst, size_t size, const char *src) {
    snprintf(dst, size, "%s", src);
}

// Absolute form of a path given relative to the start directory.
void MakeAbsolute(char *dst, size_t size, const char *path) {
    if (path[0] == '/' || !g_startDirectory[0])
        CopyPath(dst, size, path);
    else
        snprintf(dst, size, "%s/%s", g_startDirectory, path);
}

void PrintBanner() {
    ConsolePrintf("KestrellePlayer %d.%d [Linux] [64-bit] - runs Kestrelle applets\n", KS_VERSION_MAJOR,
                  KS_VERSION_MINOR);
    ConsolePrintf("Multimedia applets with windows, sound, video and network.\n");
    ConsolePrintf(" \n");
}

// Evaluates the options that start-up needs before anything else reads them.
// How a start-up error is reported depends on options too: these are taken even from a command
// line that failed to parse.
void TakeReportOptions(const optionvalues &v, clargsinfo *args) {
    args->debugdevice = v.given(OPT_DEBUGDEVICE);
    args->printerror = v.given(OPT_PRINTERROR);
    args->formaterror = v.given(OPT_FORMATERROR);
    args->forceflush = v.given(OPT_FORCEFLUSH);
    ksos_SetConsoleForceFlush(args->forceflush);
}

int EvaluateOptions(const optionvalues &v, clargsinfo *args) {
    if (v.given(OPT_ENCODING)) {
        const char *e = v.value[OPT_ENCODING];
        if (strcasecmp(e, "utf8") == 0)
            ksos_SetStringEncoding(1);
        else if (strcasecmp(e, "iso8859_1") == 0)
            ksos_SetStringEncoding(0);
        else
            return ERR_BADENCODING;
    }
    args->quiet = v.given(OPT_QUIET);
    args->nosound = v.given(OPT_NOSOUND);
    args->forcesound = v.given(OPT_FORCESOUND);
    return 0;
}

struct libraryrun {
    const libinitinfo *libraries;
    int result;
};

// Registry entries of the start-up records, then every library's init with the globals pushed.
void RegisterLibraries(vmstateinfo *L, void *data) {
    auto *run = static_cast<libraryrun *>(data);
    for (const libinitinfo *lib = run->libraries; lib->name; lib++) {
        vm_PushValue(L, VM_GLOBALSINDEX);
        int err = lib->init(L);
        vm_SetTop(L, 0);
        if (err) {
            run->result = err;
            return;
        }
    }
}

void FillRegistry(vmstateinfo *L, void *data) {
    auto **records = static_cast<void **>(data);
    vm_PushString(L, "applet");
    vm_PushLightUserdata(L, records[1]);
    vm_RawSet(L, VM_REGISTRYINDEX);
    vm_PushString(L, "clargs");
    vm_PushLightUserdata(L, records[0]);
    vm_RawSet(L, VM_REGISTRYINDEX);
    vm_PushString(L, "inclevels");
    vm_NewTable(L);
    vm_PushString(L, "count");
    vm_PushNumber(L, 0);
    vm_RawSet(L, -3);
    vm_RawSet(L, VM_REGISTRYINDEX);
    vm_PushString(L, "_g");
    vm_PushValue(L, VM_GLOBALSINDEX);
    vm_RawSet(L, VM_GLOBALSINDEX);
}

// Opens the applet file and checks its magic: "KSA" or "KSZ", each followed by a zero byte.
int CheckAppletFile(const clargsinfo *args) {
    FILE *f = fopen(args->appletpath, "rb");
    if (!f) {
        SetErrorString(args->appletgiven);
        return ERR_FILEEXIST;
    }
    unsigned char magic[4];
    size_t n = fread(magic, 1, sizeof magic, f);
    fclose(f);
    if (n < sizeof magic) return ERR_READ;
    if (memcmp(magic, "KSA", 4) == 0 || memcmp(magic, "KSZ", 4) == 0) return 0;
    SetErrorString(args->appletgiven);
    return ERR_NOAPPLET;
}
} // namespace

void SetPlayerExitCode(int code) { g_exitCode = code; }

int ParseStartup(vmstateinfo *L, clargsinfo *args, appletinfo *applet, int argc, char **argv,
                 const libinitinfo *libraries) {
    ssize_t n = readlink("/proc/self/exe", args->executablepath, sizeof args->executablepath - 1);
    args->executablepath[n > 0 ? n : 0] = 0;
    if (!getcwd(g_startDirectory, sizeof g_startDirectory)) g_startDirectory[0] = 0;

    args->audiovalue = KS_AUDIO_VALUE_DEFAULT;

    optionvalues values = {};
    int parsed = ParseCommandLine(argc, argv, &values, args);
    TakeReportOptions(values, args);
    if (parsed) return parsed;
    if (!values.value[0]) return ERR_ARGS; // no applet named, and no requester to ask for one
    if (strlen(values.value[0]) >= sizeof args->appletpath) {
        SetErrorString(values.value[0]);
        return ERR_FILEEXIST;
    }
    CopyPath(args->appletgiven, sizeof args->appletgiven, values.value[0]);
    MakeAbsolute(args->appletfullpath, sizeof args->appletfullpath, values.value[0]);
    CopyPath(args->appletpath, sizeof args->appletpath, values.value[0]);

    if (int err = EvaluateOptions(values, args)) return err;
    SetRuntimeAttr(L, RTATTR_QUIET, static_cast<int>(args->quiet));
    if (!args->quiet) {
        if (int err = ksos_PrepareConsole()) return err;
        PrintBanner();
    }

    void *records[2] = {args, applet};
    if (int err = vm_RunProtected(L, FillRegistry, records)) return err;
    libraryrun run = {libraries, 0};
    if (int err = vm_RunProtected(L, RegisterLibraries, &run)) return err;
    if (run.result) return run.result;

    rtattrpair attrs[] = {{RTATTR_NOSOUND, static_cast<int>(args->nosound)},
                          {RTATTR_FORCESOUND, static_cast<int>(args->forcesound)},
                          {RTATTR_AUDIOVALUE, static_cast<int>(args->audiovalue)},
                          {0, 0}};
    SetRuntimeAttrs(L, attrs);
    return 0;
}

int CleanupAndExit(int code, vmstateinfo *L, clargsinfo *args, appletinfo *applet) {
    SetRuntimeAttr(L, RTATTR_DECLARATIONS, 0);
    ksos_ConsoleHook();

    bool reported = false;
    if (code > 0 && code != ERR_USERABORT) {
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
        reported = true;
    }

    FreeAttrHandlers();
    FreeCustomErrors();
    if (args) FreeScriptArguments(args);
    if (L) vm_CloseState(L);
    vm_SetCurrentState(nullptr);
    ksos_FreeMem(applet);
    ksos_FreeMem(args);
    fflush(stdout);
    return reported ? 1 : 0;
}

int RunPlayer(int argc, char **argv, const libinitinfo *libraries) {
    auto *args = static_cast<clargsinfo *>(ksos_AllocMem(sizeof(clargsinfo), 1));
    auto *applet = static_cast<appletinfo *>(ksos_AllocMem(sizeof(appletinfo), 1));
    if (!args || !applet) {
        ksos_FreeMem(args);
        ksos_FreeMem(applet);
        printf("Not enough memory.\n");
        return 1;
    }
    applet->compilerversion = KS_VERSION_MAJOR;
    applet->compilerrevision = KS_VERSION_MINOR;

    vmstateinfo *L = vm_OpenState();
    if (!L) {
        printf("Not enough memory.\n");
        ksos_FreeMem(args);
        ksos_FreeMem(applet);
        return 1;
    }
    vm_SetCurrentState(L);

    int err = ParseStartup(L, args, applet, argc, argv, libraries);
    if (!err) err = CheckAppletFile(args);
    // Loading and running the applet's program follows here once the applet loader exists.
    if (!err) err = ERR_UNIMPLCMD;

    if (err == ERR_USERABORT) {
        CleanupAndExit(0, L, args, applet);
        return g_exitCode;
    }
    return CleanupAndExit(err, L, args, applet);
}
