// The runtime's main routine: start-up, the check of the applet file, and the run of the applet.
#include "core/runtime.h"

#include "core/applet/applet.h"
#include "core/applet/linked.h"
#include "core/applet/preprocessor.h"
#include "core/appletinfo.h"
#include "core/args.h"
#include "core/attrs.h"
#include "core/clargs.h"
#include "core/errors/catalog.h"
#include "core/errors/console.h"
#include "core/errors/errorexit.h"
#include "core/errors/errors.h"
#include "core/errors/scriptpos.h"
#include "core/events/eventloop.h"
#include "core/events/eventqueue.h"
#include "core/files/dirstream.h"
#include "core/files/filestream.h"
#include "core/options.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginhooks.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "core/services.h"
#include "core/shutdown.h"
#include "platform/os/ksos.h"
#include "platform/os/ksos_requesters.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_links.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
int g_exitCode = 0; // set by the script's End command
startupdisplayhook g_startupDisplays = nullptr;
mainchunkhook g_mainChunkHook = nullptr;

void CopyPath(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

// Absolute form of a path given relative to the start directory.
void MakeAbsolute(char *dst, size_t size, const char *path) {
    char start[1024];
    CopyStartDirectory(start, sizeof start);
    // A joined path that would not fit stays relative: it names the same file from the start directory.
    std::string joined = std::string(start) + "/" + path;
    CopyPath(dst, size, (path[0] == '/' || !start[0] || joined.size() >= size) ? path : joined.c_str());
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

// Without an applet on the command line the user picks one in a file requester titled "Select
// Kestrelle applet to run" that shows applets or every file; cancelling ends the run as the user's
// abort. Without a screen or the dialog program the run ends as if none was named.
int AskForAppletPath(std::string *path) {
    constexpr uint32_t kMsgSelectApplet = 781;
    static const ksos_filefilterinfo kFilters[] = {{"Kestrelle applets", "ksa"}, {"All files", "*"}};
    ksos_filerequestinfo chosen{};
    const int err = ksos_FileRequestWithFilters(nullptr, nullptr, CatalogText(kMsgSelectApplet), kFilters, 2,
                                                0, "", "", &chosen);
    if (err) return err == ERR_UNSUPPORTEDFEAT ? ERR_APPLET : err;
    if (chosen.chosen && chosen.directory && chosen.names)
        *path = std::string(chosen.directory) + chosen.names;
    ksos_FreeMem(chosen.directory);
    ksos_FreeMem(chosen.names);
    return path->empty() ? ERR_USERABORT : 0;
}

// The applet path of the command line into the start-up record, as given and in absolute form.
int TakeAppletPath(const char *path, clargsinfo *args) {
    if (strlen(path) >= sizeof args->appletpath) {
        SetErrorString(path);
        return ERR_FILEEXIST;
    }
    CopyPath(args->appletgiven, sizeof args->appletgiven, path);
    MakeAbsolute(args->appletfullpath, sizeof args->appletfullpath, path);
    CopyPath(args->appletpath, sizeof args->appletpath, path);
    return 0;
}

// Command line, applet path and configuration file.
int ReadOptions(int argc, char **argv, optionvalues *values, clargsinfo *args, bool linked) {
    if (int err = ParseCommandLine(argc, argv, values, args)) return err;
    // In linked mode the own executable is the applet.
    if (linked) values->value[0] = args->executablepath;
    std::string chosen;
    const char *path = values->value[0];
    if (!path) {
        if (int err = AskForAppletPath(&chosen)) return err;
        path = chosen.c_str();
    }
    if (int err = TakeAppletPath(path, args)) return err;
    std::string config = ConfigFilePath(args->appletfullpath, args->executablepath, linked);
    return ReadConfigFile(config.c_str(), values, args);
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
    // The platform constants say where the script runs: only this platform's stay defined.
    constantinfo platform[4] = {{"KS_LINUX", nullptr, 1}};
    int n = 1;
    if (std::endian::native == std::endian::little) platform[n++] = {"KS_LITTLE_ENDIAN", nullptr, 1};
    if (sizeof(void *) == 8) platform[n++] = {"KS_64BIT", nullptr, 1};
    platform[n] = {nullptr, nullptr, 0};
    vm_RemovePlatformConstants(L);
    vm_RegisterConstants(L, platform, 1);
    vm_RegisterStaticConstants(L, PluginCapsConstants);
}

// The constants table is made when it is first needed, at the size of the built-in libraries'
// tables (see vm_RegisterStaticConstants).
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

// Opens the applet file and checks its magic: "KSA" or "KSZ", each followed by a zero byte. Only a
// regular file is an applet: a FIFO or a device would make the start wait for ever.
int CheckAppletFile(const clargsinfo *args) {
    FILE *f = ksos_FOpenRegular(args->appletpath, 0);
    if (!f) {
        SetErrorString(args->appletgiven);
        return errno == ENOENT ? ERR_FILEEXIST : ERR_READFILE;
    }
    unsigned char magic[4];
    size_t n = fread(magic, 1, sizeof magic, f);
    fclose(f);
    if (n < sizeof magic) return ERR_READ;
    if (memcmp(magic, "KSA", 4) == 0 || memcmp(magic, "KSZ", 4) == 0) return 0;
    SetErrorString(args->appletgiven);
    return ERR_NOAPPLET;
}

// Before plugins load: in linked mode the linked plugins are unpacked; otherwise the applet file
// is checked and, unless the run is quiet, its header texts are read.
int PrepareApplet(vmstateinfo *L, clargsinfo *args, appletinfo *applet) {
    if (IsLinkedMode()) {
        if (int err = ExtractLinkedPlugins(args->executablepath)) return err;
        return LoadStartupPlugins(L, args, 0);
    }
    if (int err = CheckAppletFile(args)) return err;
    if (!args->quiet) PrescanAppletFile(args->appletpath, 0, applet);
    // A quiet run skips the counting pass of the plugin folders (it only sizes the progress).
    return LoadStartupPlugins(L, args, !args->quiet);
}

// After the program is loaded: an applet whose option word asks for it returns to the directory
// that was current before loading.
int RestoreDirectory(const clargsinfo *args, const appletinfo *applet) {
    if (args->nochdir || !(applet->optionword & KS_APPLETOPT_KEEPDIR) || !applet->previousdir) return 0;
    return ksos_ChangeDir(applet->previousdir, nullptr);
}

// Everything between the loaded applet and its main chunk: constants of the command line, the
// string encoding, the program, the directory, the debug switch and the display overrides.
int LoadAndPrepareProgram(vmstateinfo *L, clargsinfo *args, appletinfo *applet) {
    if (int err = LoadApplet(L, args, applet)) return err;
    if (int err = DefineStartupConstants(L, args)) return err;
    if (args->encoding == KSOS_ENCODING_ISO8859_1) ConvertStartupPaths(L, args, applet);
    // Plugins that watch the start see the paths in the script's encoding.
    RunPluginHooks(L, 3, nullptr, 0);
    SetRuntimeAttr(L, RTATTR_ERRORPOSITION, 1);
    if (int err = LoadAppletProgram(L, applet)) return err;
    if (int err = RestoreDirectory(args, applet)) return err;
    if (applet->optionword & KS_APPLETOPT_NODEBUG) args->nodebug = 1;
    SetRuntimeAttr(L, RTATTR_ERRORPOSITION, 0);
    // The application icon, the line hook, the declarations and the start-up displays follow
    // here, each with its own library.
    return ApplyAppletDisplayOverrides(applet);
}
} // namespace

// The process keeps only the low 8 bits of its status: a code outside 0..255 becomes 255, so that
// End(256) can never read as success.
void SetPlayerExitCode(int code) { g_exitCode = code >= 0 && code <= 255 ? code : 255; }

void SetStartupDisplayHook(startupdisplayhook hook) { g_startupDisplays = hook; }

void SetMainChunkHook(mainchunkhook hook) { g_mainChunkHook = hook; }

namespace {
int CallMainChunk(vmstateinfo *L) { return vm_ProtectedCall(L, 0, 0, 0); }
} // namespace

int RunMainChunk(vmstateinfo *L) {
    int err = g_mainChunkHook ? g_mainChunkHook(L, CallMainChunk) : CallMainChunk(L);
    // The script's End and a quit request stop the interpreter between two instructions.
    if (err == 0 && vm_GetUserAbort()) err = ERR_USERABORT;
    return err;
}

int RunAppletProgram(vmstateinfo *L, clargsinfo *args, appletinfo *applet) {
    // The application icon (icon library) is loaded here.
    // The event poll keeps windows serviced and honours a user abort while the script computes.
    InstallEventPoll();
    vm_SetNoDebug(static_cast<int>(args->nodebug));
    if (int err = RunPreprocessorCommands(L, args, applet)) return err;
    if (g_startupDisplays) {
        if (int err = g_startupDisplays(L, args)) return err;
    }
    SetRuntimeAttr(L, RTATTR_ERRORPOSITION, 1);
    return ksos_RunMainLoop(L, RunMainChunk);
}

int ParseStartup(vmstateinfo *L, clargsinfo *args, appletinfo *applet, int argc, char **argv,
                 const libinitinfo *libraries) {
    if (int err = ksos_InitCocoa()) return err;
    if (int err = ksos_InitMessageQueue()) return err;
    InitFileLayer();
    ksos_GetExecutablePath(args->executablepath, sizeof args->executablepath, 0);
    InitStartDirectory();

    ResetAppletOptions(applet);
    OpenRuntimeCatalog();
    SetOptionDefaults(args, applet);
    ReadPatchBlock();
    const bool linked = IsLinkedMode();

    optionvalues values = {};
    int parsed = ReadOptions(argc, argv, &values, args, linked);
    TakeReportOptions(values, args);
    if (parsed) return parsed;
    if (int err = EvaluateOptions(values, args, applet)) return err;
    // The temporary folder is known now: private folders of runs that were killed go.
    ksos_RemoveStalePrivateDirs();
    if (!linked) {
        // "PROGDIR:" is the applet's folder when it runs from disk.
        std::string folder = args->appletfullpath;
        folder.resize(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
        ksos_SetResourcesDir(folder.empty() ? "/" : folder.c_str());
    }

    if (linked)
        args->quiet = 1;
    else if (!values.given(OPT_QUIET))
        args->quiet = AppletQuietFlag(args->appletpath);
    SetRuntimeAttr(L, RTATTR_QUIET, static_cast<int>(args->quiet));
    if (!args->quiet) {
        if (int err = ksos_PrepareConsole()) return err;
        PrintBanner();
    }

    // The event queue records the start-up date here; adapters' file records are prefilled with it.
    RecordStartupDate();
    if (int err = InitEventQueue()) return err;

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

int RunPlayer(int argc, char **argv, const libinitinfo *libraries) {
    ksos_InstallSignalPolicy();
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
    ConnectErrorReporting();
    SetPluginApiTable(GetPluginApi());

    int err = ParseStartup(L, args, applet, argc, argv, libraries);
    if (!err) err = PrepareApplet(L, args, applet);
    if (!err) err = LoadAndPrepareProgram(L, args, applet);
    if (!err) err = RunAppletProgram(L, args, applet);

    if (err == ERR_USERABORT) {
        CleanupAndExit(0, L, args, applet);
        return g_exitCode;
    }
    return CleanupAndExit(err, L, args, applet);
}
