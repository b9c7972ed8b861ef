// Debug interface: which function runs at which line, how a called value was named, short source
// names for messages.
#include "vm/internal/call.h"
#include "vm/internal/opcodes.h"
#include "vm/vm_errcodes.h"

#include <cstdio>
#include <cstring>

namespace {

// Answers questions about running functions. vm_GetStack turns a level into a frame index in
// ar->i_ci, and vm_GetInfo later reads that index to fill the fields its option letters ask for.
// Index 0 stands for a call lost to a tail call, since the base frame itself is not reported.
// Names are worked out on demand, from the caller's current instruction or else by a search of the
// globals.
const vmprotoinfo *FrameProto(const vmframeinfo *ci) {
    if (ci->state & VM_CI_NATIVE) return nullptr;
    const vmvalueinfo *func = ci->base - 1;
    if (!ttisfunction(func) || clvalue(func)->h.isnative) return nullptr;
    return clvalue(func)->l.p;
}

void FillSource(vmdebuginfo *ar, const vmvalueinfo *func) {
    if (!ttisfunction(func) || clvalue(func)->h.isnative) {
        ar->source = "=[C]";
        ar->linedefined = -1;
        ar->what = "C";
    } else {
        const vmprotoinfo *p = clvalue(func)->l.p;
        ar->source = p->source ? p->source->data() : "=?";
        ar->linedefined = p->linedefined;
        ar->what = p->linedefined == 0 ? "main" : "Kestrelle";
    }
    vm_MakeChunkId(ar->short_src, ar->source, sizeof ar->short_src);
}

void FillTailCall(vmdebuginfo *ar) {
    ar->name = nullptr;
    ar->namewhat = "";
    ar->what = "tail";
    ar->source = "=(tail call)";
    ar->linedefined = -1;
    ar->currentline = -1;
    ar->nups = 0;
    vm_MakeChunkId(ar->short_src, ar->source, sizeof ar->short_src);
}

} // namespace

const char *vm_GetFunctionName(vmstateinfo *L, vmframeinfo *ci, const char **name) {
    *name = nullptr;
    // The caller's current instruction names this function only if no tail call has replaced it;
    // after one, that instruction names the function first called, so just the globals are
    // searched.
    if (ci > L->base_ci && ((ci->state & VM_CI_NATIVE) || ci->tailcalls == 0)) {
        vmframeinfo *caller = ci - 1;
        const vmprotoinfo *p = FrameProto(caller);
        const int pc = p ? vm_CurrentPc(L, caller) : -1;
        if (pc >= 0) {
            const vminstruction i = p->code[pc];
            const int op = vm_FileOpcode(p, i);
            if (op == OP_CALL || op == OP_TAILCALL || op == OP_CALLCATCH || op == OP_TAILCALLCATCH)
                if (const char *kind = vm_GetObjectName(L, caller, GETARG_A(i), name)) return kind;
        }
    }
    return vm_GetGlobalName(L, ci->base - 1, name);
}

const char *vm_GetGlobalName(vmstateinfo *L, const vmvalueinfo *func, const char **name) {
    *name = nullptr;
    if (!ttistable(&L->globals)) return "";
    const vmtableinfo *g = hvalue(&L->globals);
    // The mask is the node count less one, so the walk covers every node. A function held under
    // two global names gets the one in the higher slot. Raw equality keeps metamethods from
    // running.
    for (int n = int(g->nodemask); n >= 0; n--) {
        const vmnodeinfo *node = &g->node[n];
        if (ttisstring(&node->key) && vm_RawEqualValues(&node->val, func)) {
            *name = tsvalue(&node->key)->data();
            return "global";
        }
    }
    return "";
}

extern "C" {

int vm_GetStack(vmstateinfo *L, int level, vmdebuginfo *ar) {
    vmframeinfo *ci = L->ci;
    for (; level > 0 && ci > L->base_ci; ci--) {
        level--;
        // Each lost tail call takes up a level of its own. With one on the top frame, level 1
        // drops to 0 and then -1, which means lost, while level 2 ends at 0 on the caller.
        if (!(ci->state & VM_CI_NATIVE)) level -= ci->tailcalls;
    }
    // A level among the lost tail calls of the bottom script frame exists even though the walk has
    // reached the base frame.
    if (level > 0 || (level == 0 && ci == L->base_ci)) return 0;
    ar->i_ci = level < 0 ? 0 : static_cast<int32_t>(ci - L->base_ci);
    return 1;
}

int vm_GetInfo(vmstateinfo *L, const char *what, vmdebuginfo *ar) {
    vmframeinfo *ci = nullptr;
    vmvalueinfo func;
    setnilvalue(&func);
    if (*what == '>') {
        if (L->top <= L->base || !ttisfunction(L->top - 1)) {
            if (vm_Runtime.seterrornumber) vm_Runtime.seterrornumber(1);
            vm_RaiseError(L, ERR_FUNCEXPECTED);
        }
        func = *(L->top - 1);
        // The function was copied first, so the slot can be given up before the options run.
        L->top--;
        what++;
    } else if (ar->i_ci != 0) {
        ci = L->base_ci + ar->i_ci;
        func = *(ci->base - 1);
    }
    // Without a frame or a function, ar came from a level that fell among lost tail calls.
    bool tail = !ci && ttisnil(&func);
    int status = 1;
    for (; *what; what++) {
        switch (*what) {
        case 'S':
            if (tail)
                FillTailCall(ar);
            else
                FillSource(ar, &func);
            break;
        case 'l': {
            const vmprotoinfo *p = ci ? FrameProto(ci) : nullptr;
            int pc = p ? vm_CurrentPc(L, ci) : -1;
            ar->currentline = pc < 0 ? -1 : vm_GetLine(p, pc);
            break;
        }
        case 'u': ar->nups = ttisfunction(&func) ? clvalue(&func)->h.nupvalues : 0; break;
        case 'n':
            ar->namewhat = ci     ? vm_GetFunctionName(L, ci, &ar->name)
                           : tail ? ""
                                  : vm_GetGlobalName(L, &func, &ar->name);
            if (!ar->name) ar->namewhat = "";
            break;
        case 'f': vm_PushValueCopy(L, &func); break;
        // An unknown letter only turns the result to 0; the letters after it are still handled.
        default: status = 0;
        }
    }
    return status;
}

void vm_MakeChunkId(char *out, const char *source, size_t size) {
    if (size == 0) return;
    if (*source == '=') {
        snprintf(out, size, "%s", source + 1);
    } else if (*source == '@') {
        const char *file = source + 1;
        size_t len = strlen(file);
        // The end of a long path is kept. With size 60, "..." and the last 52 characters make 55,
        // plus the terminator.
        size_t keep = size > 8 ? size - 8 : 0;
        if (len > keep)
            snprintf(out, size, "...%s", file + (len - keep));
        else
            snprintf(out, size, "%s", file);
    } else {
        // The wrapper, the dots and the terminator need 15 bytes, so 17 leaves two spare.
        size_t max = size > 17 ? size - 17 : 0;
        size_t len = strcspn(source, "\n\r");
        // Further lines count as cut text too: "a\nb" gives [string "a..."].
        bool cut = len > max || source[len] != '\0';
        if (len > max) len = max;
        snprintf(out, size, "[string \"%.*s%s\"]", static_cast<int>(len), source, cut ? "..." : "");
    }
}

} // extern "C"
