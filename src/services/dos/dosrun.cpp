// Running programs: Execute waits for a program, Run starts one and, when the script handles
// "runfinished" or "runoutput", keeps a record that the platform's watcher reports on. A program
// linked into the applet is extracted to a temporary file once and started from there.
#include "core/args.h"
#include "core/errors/errors.h"
#include "core/events/callbacks.h"
#include "core/events/dispatch.h"
#include "core/events/eventinput.h"
#include "core/files/dirstream.h"
#include "core/files/vfile.h"
#include "services/dos/doslib.h"
#include "services/dos/dospath.h"
#include "text/charset.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <map>
#include <new>
#include <string>
#include <strings.h>

namespace {
// ReadRequest turns the script's arguments into a runrequestinfo, and RunProcess splits the
// program text, swaps a linked program for its temporary copy and picks the way to start it.
// Without a listener it calls ksos_Execute directly; otherwise a runprocessinfo goes into the
// g_runs list and its address to the platform's watcher. Later events carry that address back, and
// FindRun checks it against the list before PushRunFields, RunWantsFinishEvent or FreeRunProcess
// use the record. ConnectRunEvents has to install these three functions before events can reach
// them.
constexpr uint32_t kRunAsync = 1, kRunForceExe = 2, kRunReturnCode = 4, kRunRawMode = 8;
constexpr size_t kDirectoryMax = 1023, kListMax = 255;

struct runprocessinfo {
    // Records form a singly linked list in the order in which the programs were started.
    runprocessinfo *next = nullptr;
    osrunwatchinfo *watch = nullptr;
    std::string program, arguments;
    // A registry reference that the record owns and FreeRunProcess releases; -1 means no user
    // value.
    int32_t userdataref = -1;
    uint32_t flags = 0;
    // Set when the record was kept for output events alone, so the end of the program is not
    // reported to the script.
    bool nofinish = false;
};

runprocessinfo *g_runs = nullptr;
// An entry is added only after a complete copy. FreeAllRunProcesses forgets the entries, while the
// files themselves are left to DeleteDosTempFiles.
std::map<std::string, std::string> g_extracted; // linked program's chunk name -> its temporary copy

bool HasHandler(int slot) { return GlobalEventSlots[slot].handler != KS_NOREF; }

// Compares addresses without reading through the pointer, so an event whose record has already
// been freed yields null.
runprocessinfo *FindRun(const void *record) {
    for (runprocessinfo *r = g_runs; r; r = r->next)
        if (r == record) return r;
    return nullptr;
}

struct runrequestinfo {
    std::string program, arguments, directory, ignore;
    bool hasarguments = false;
    bool async = false, resetkeys = true, rawmode = false, forceexe = false, returncode = false;
    // The request owns this reference until RunProcess hands it to a record and sets it back to
    // -1.
    int userdataref = -1;
};

// Without an arguments string the program text holds both: a quoted program name, or the text up
// to the first space.
int SplitProgram(runrequestinfo *r) {
    std::string &text = r->program;
    std::string rest;
    if (!text.empty() && text[0] == '"') {
        const size_t close = text.find('"', 1);
        if (close == std::string::npos) return ERR_WRONGUSAGE;
        // The rest is saved before the next line overwrites the program text through the
        // reference. With "my app" in quotes followed by -x, the closing quote is at 7, the rest
        // is " -x" and the program becomes the six characters between the quotes.
        rest = text.substr(close + 1);
        text = text.substr(1, close - 1);
    } else {
        const size_t space = text.find(' ');
        if (space != std::string::npos) {
            rest = text.substr(space);
            text.resize(space);
        }
    }
    // Drops the spaces between program and arguments; a rest of spaces alone counts as no
    // arguments.
    const size_t start = rest.find_first_not_of(' ');
    r->arguments = start == std::string::npos ? "" : rest.substr(start);
    return 0;
}

// The temporary copy of a linked program (made once, executable by its owner only).
int ExtractLinkedProgram(vmstateinfo *L, std::string *program) {
    const std::string chunk = FindLinkedFile(L, program->c_str(), 0, nullptr);
    // A name that does not lead to a linked file stays as it is and is run under that name.
    if (!IsChunkName(chunk.c_str())) return 0;
    auto known = g_extracted.find(chunk);
    if (known != g_extracted.end()) {
        *program = known->second;
        return 0;
    }
    std::string path;
    // Passing the chunk name lets the temporary file keep the program's extension.
    if (int err = MakeTempFileName(chunk.c_str(), &path)) return err;
    if (int err = CopyFileByName(chunk.c_str(), nullptr, path.c_str(), nullptr)) {
        SetErrorString(chunk.c_str());
        return err;
    }
    // The copy needs the execute right before it can be started.
    ksos_SetProtection(path.c_str(), KSOS_PROT_OWNER_READ | KSOS_PROT_OWNER_WRITE | KSOS_PROT_OWNER_EXEC);
    g_extracted[chunk] = path;
    *program = path;
    return 0;
}

// Compares the items between '|' without regard to case and only ever sets the two flags. Spaces
// are not trimmed, so "runfinished| runoutput" ignores the first event alone.
void IgnoredEvents(const std::string &list, bool *finished, bool *output) {
    size_t start = 0;
    for (;;) {
        const size_t end = list.find('|', start);
        const std::string item =
            list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (strcasecmp(item.c_str(), "runfinished") == 0) *finished = true;
        if (strcasecmp(item.c_str(), "runoutput") == 0) *output = true;
        if (end == std::string::npos) return;
        start = end + 1;
    }
}

int RunProcess(vmstateinfo *L, runrequestinfo *r) {
    bool ignorefinished = false, ignoreoutput = false;
    IgnoredEvents(r->ignore, &ignorefinished, &ignoreoutput);
    const bool finishevent = HasHandler(GSLOT_RUNFINISHED) && !ignorefinished;
    const bool outputevent = HasHandler(GSLOT_RUNOUTPUT) && !ignoreoutput;
    uint32_t flags =
        (r->async ? kRunAsync : 0) | (r->forceexe ? kRunForceExe : 0) | (r->rawmode ? kRunRawMode : 0);
    // The exit code is reported in the finish event only, so without that event the wish has no
    // effect.
    if (r->returncode && finishevent) flags |= kRunReturnCode;
    if (r->program.empty()) return ERR_WRONGUSAGE;
    // Checked before anything is extracted or started, so that a bad directory gets its own error
    // with the directory's name.
    if (!r->directory.empty() && LockedFullPath(r->directory.c_str()).empty()) {
        SetErrorString(r->directory.c_str());
        return ERR_LOCK2;
    }
    if (!r->hasarguments)
        if (int err = SplitProgram(r)) return err;
    // Splitting can leave an empty program: a text that starts with a space, or one that starts
    // with an empty pair of quotes.
    if (r->program.empty()) return ERR_WRONGUSAGE;
    if (int err = ExtractLinkedProgram(L, &r->program)) return err;
    const char *arguments = r->arguments.empty() ? nullptr : r->arguments.c_str();
    const uint32_t osflags = (r->forceexe ? KSOS_RUN_FORCEEXE : 0) | (r->async ? KSOS_RUN_ASYNC : 0);
    // Execute comes this way each time, and Run does when nobody listens for either event, because
    // a record would then serve no one.
    if (!r->async || (!finishevent && !outputevent)) {
        const int err = ksos_Execute(r->program.c_str(), arguments, r->directory.c_str(), osflags);
        if (!err) {
            vm_ReleaseRef(L, VM_REGISTRYINDEX, r->userdataref);
            // Cleared so that the release at the end of Run does not free the same reference
            // twice.
            r->userdataref = -1;
        }
        // Keys and buttons held when the program took over would otherwise stay pressed.
        if (r->resetkeys) ResetDisplayInput(CurrentEventDisplay());
        return err;
    }
    auto *record = new (std::nothrow) runprocessinfo;
    if (!record) return ERR_MEM;
    record->program = r->program;
    record->arguments = r->arguments;
    record->flags = flags;
    record->nofinish = !finishevent;
    if (int err = ksos_StartRunThread(r->program.c_str(), arguments, r->directory.c_str(), osflags,
                                      outputevent, record, &record->watch)) {
        // The record is not in the list yet, so a failed start can simply delete it. The user
        // value still belongs to the request, and Run releases it.
        delete record;
        return err;
    }
    // Ownership of the user value passes to the record; the -1 keeps Run from releasing it.
    record->userdataref = r->userdataref;
    r->userdataref = -1;
    runprocessinfo **tail = &g_runs;
    while (*tail) tail = &(*tail)->next;
    *tail = record;
    if (r->resetkeys) ResetDisplayInput(CurrentEventDisplay());
    return 0;
}

// Arguments 2 and 3: an arguments string and an options table, or the reset-keys number (and, for
// Run, the user value).
void ReadRequest(vmstateinfo *L, bool run, runrequestinfo *r) {
    r->program = ArgString(L, 1);
    r->async = run;
    // In this form no arguments string exists, so hasarguments stays false and RunProcess splits
    // the program text.
    if (vm_GetType(L, 2) == VMT_NUMBER) {
        r->resetkeys = ArgFlag(L, 2);
        if (run && vm_GetTop(L) >= 3) {
            vm_PushValue(L, 3);
            r->userdataref = vm_CreateRef(L, VM_REGISTRYINDEX);
        }
        return;
    }
    if (!ArgIsNone(L, 2)) {
        r->arguments = ArgString(L, 2);
        // Set for an empty string too: passing "" as arguments keeps a program name with spaces
        // whole.
        r->hasarguments = true;
    }
    if (ArgIsNone(L, 3)) return;
    vm_CheckTable(L, 3);
    // Defaults for options the table does not give: only resetkeys is on.
    int resetkeys = 1, rawmode = 0, forceexe = 0, returncode = 0;
    char directory[kDirectoryMax + 1] = "", ignore[kListMax + 1] = "", verb[kListMax + 1] = "";
    GetFieldInt(L, 3, "resetkeys", &resetkeys, nullptr);
    GetFieldInt(L, 3, "forceexe", &forceexe, nullptr);
    GetFieldStringBuf(L, 3, "directory", directory, int(sizeof directory), nullptr);
    GetFieldStringBuf(L, 3, "verb", verb, int(sizeof verb), nullptr);
    // These options concern events and their record, which Execute does not have because it waits
    // for the program.
    if (run) {
        GetFieldInt(L, 3, "rawmode", &rawmode, nullptr);
        GetFieldInt(L, 3, "returncode", &returncode, nullptr);
        GetFieldStringBuf(L, 3, "ignorehandlers", ignore, int(sizeof ignore), nullptr);
        GetFieldRef(L, 3, "userdata", &r->userdataref, nullptr);
    }
    r->resetkeys = resetkeys, r->rawmode = rawmode, r->forceexe = forceexe, r->returncode = returncode;
    r->directory = directory;
    r->ignore = ignore;
}

// ---- Events ----

void FreeRunProcess(vmstateinfo *L, void *record) {
    // A record that is no longer in the list is left alone, so freeing it a second time does
    // nothing.
    runprocessinfo *run = FindRun(record);
    if (!run) return;
    for (runprocessinfo **p = &g_runs; *p; p = &(*p)->next) {
        if (*p == run) {
            *p = run->next;
            break;
        }
    }
    // The watch was started with the record's address, so it has to end before the record is
    // deleted.
    ksos_EndRunThread(run->watch);
    vm_ReleaseRef(L, VM_REGISTRYINDEX, run->userdataref);
    delete run;
}

int RunWantsFinishEvent(void *record) {
    const runprocessinfo *run = FindRun(record);
    return run && !run->nofinish;
}

// "program", "args" and "runuserdata" while the record lives; "returncode" of a finished program
// that asked for it; "output" of an output event.
void PushRunFields(vmstateinfo *L, const callbackeventinfo *event) {
    const auto *output =
        event->kind == CBK_RUNOUTPUT ? static_cast<const osrunoutputinfo *>(event->payload) : nullptr;
    // An output event names its record in the payload, a finish event in the event's handle.
    const runprocessinfo *run = FindRun(output ? output->owner : event->id.handle);
    if (run) {
        SetFieldString(L, "program", run->program.c_str());
        SetFieldString(L, "args", run->arguments.c_str());
        // The code is read from the watch, so the event must be filled before FreeRunProcess ends
        // it.
        if (!output && (run->flags & kRunReturnCode))
            SetFieldUInt(L, "returncode", ksos_GetRunExitCode(run->watch));
        if (run->userdataref >= 0) {
            vm_PushString(L, "runuserdata");
            vm_RawGetIndex(L, VM_REGISTRYINDEX, run->userdataref);
            vm_SetTable(L, -3);
        }
    }
    if (!output) return;
    std::string text(output->text, output->length);
    const bool raw = run && (run->flags & kRunRawMode);
    std::string converted;
    // Output that is already valid UTF-8 stays unchanged, as does output in raw mode. Other bytes
    // are converted from encoding 0 to 1, and if that fails the script gets them as they came.
    if (!raw && StringEncoding() == 1 && !ValidateUtf8(text.data(), text.size(), nullptr) &&
        ConvertStringEncoding(text.data(), text.size(), 0, 1, &converted))
        text = converted;
    vm_PushString(L, "output");
    vm_PushStringLen(L, text.data(), text.size());
    vm_SetTable(L, -3);
}
} // namespace

void ConnectRunEvents() {
    // The current links are fetched first, so that the ones other modules have set survive the
    // call to SetCallbackLinks.
    callbacklinks callbacks = GetCallbackLinks();
    callbacks.pushrunfields = PushRunFields;
    callbacks.freerunprocess = FreeRunProcess;
    SetCallbackLinks(&callbacks);
    dispatchlinks dispatch = GetDispatchLinks();
    dispatch.runwantsfinishevent = RunWantsFinishEvent;
    SetDispatchLinks(&dispatch);
}

// FreeRunProcess unlinks the head each time, which is what ends the loop.
void FreeAllRunProcesses(vmstateinfo *L) {
    while (g_runs) FreeRunProcess(L, g_runs);
    g_extracted.clear();
}

int CountRunProcesses() {
    int n = 0;
    for (const runprocessinfo *r = g_runs; r; r = r->next) n++;
    return n;
}

// ---- Commands, in table order ----

int Execute(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    runrequestinfo request;
    ReadRequest(L, false, &request);
    return RunProcess(L, &request);
}

int Run(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    runrequestinfo request;
    ReadRequest(L, true, &request);
    const int err = RunProcess(L, &request);
    // Releases the user value after an error; once a record has taken it over the reference is -1.
    vm_ReleaseRef(L, VM_REGISTRYINDEX, request.userdataref);
    return err;
}
