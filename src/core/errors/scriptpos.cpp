// The script position of errors.
#include "core/errors/scriptpos.h"

#include "core/appletinfo.h"
#include "core/args.h"
#include "core/attrs.h"
#include "core/services.h"
#include "vm/vm_debuginfo.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
constexpr const char *kNoFunction = "----";
scriptpositioninfo g_position = {-1, "?", "----"};

void CopyCut(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

// The name a frame's function gets in messages; NULL when this level gives none.
const char *FunctionNameOf(const vmdebuginfo *ar) {
    const bool named = ar->namewhat && *ar->namewhat;
    if (strcmp(ar->what, "C") == 0) {
        if (!named || !ar->name) return nullptr;
        // A command is shown by its name as registered when a command table holds it.
        const char *registered = FindRegisteredCommandName(ar->name);
        return registered ? registered : ar->name;
    }
    if (strcmp(ar->what, "tail") == 0) return nullptr;
    if (named) return ar->name ? ar->name : "anonymous";
    return "<<unnamed>>";
}

const includerangeinfo *CurrentInclude(vmstateinfo *L) {
    const scriptpositioninfo &pos = CurrentScriptPosition();
    const appletinfo *applet = GetAppletRecord(L);
    if (!applet) return nullptr;
    const char *source = strcmp(pos.source, "?") == 0 ? "" : pos.source;
    const int64_t line = pos.line;
    for (const includerangeinfo *e = applet->includes; e; e = e->next)
        if (strcmp(e->sourcename, source) == 0 && line >= int64_t(e->firstline) &&
            line <= int64_t(e->lastline))
            return e;
    return nullptr;
}

} // namespace

scriptpositioninfo &CurrentScriptPosition() { return g_position; }

void ResetCurrentFunctionName() {
    strcpy(g_position.function, "----");
    g_position.line = -1;
}

void UpdateCurrentFunctionName(vmstateinfo *L) {
    scriptpositioninfo &pos = CurrentScriptPosition();
    bool sourceFound = false;
    vmdebuginfo ar;
    // A position recorded already belongs to the error in flight, where it was raised: an error of
    // a coroutine that its resumer raises again keeps the coroutine's source, function and line.
    const bool recorded = strcmp(pos.function, kNoFunction) != 0;
    for (int level = 0; !recorded && vm_GetStack(L, level, &ar); level++) {
        if (!vm_GetInfo(L, "Sn", &ar)) break;
        if (!sourceFound && ar.source) {
            if (!*ar.source) {
                pos.source[0] = 0;
                sourceFound = true;
            } else if (ar.source[0] != '=' && ar.source[0] != '?') {
                CopyCut(pos.source, sizeof pos.source, ar.source);
                sourceFound = true;
            }
        }
        if (strcmp(pos.function, kNoFunction) == 0)
            if (const char *name = FunctionNameOf(&ar)) CopyCut(pos.function, sizeof pos.function, name);
        if (sourceFound && strcmp(pos.function, kNoFunction) != 0) break;
    }
    if (pos.line == -1 && vm_GetStack(L, 1, &ar) && vm_GetInfo(L, "l", &ar)) pos.line = ar.currentline;
}

const char *GetScriptFileName(vmstateinfo *L) {
    const includerangeinfo *e = CurrentInclude(L);
    return e ? e->includename : "---";
}

int GetScriptLine(vmstateinfo *L) {
    const includerangeinfo *e = CurrentInclude(L);
    if (!e) return -1;
    return int(int64_t(CurrentScriptPosition().line) - int64_t(e->firstline) + 1 + int64_t(e->linebase));
}
