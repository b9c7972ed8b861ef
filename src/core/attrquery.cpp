// The table of GetAttribute's per-type handlers and the helpers that push their results.
#include "core/attrquery.h"

#include "core/args.h"

#include <map>

namespace {

// Main thread only.
std::map<int32_t, attributehandler> &Handlers() {
    // The map is built on the first call, so a handler registered from another file's static
    // initialiser finds it ready whatever order the files initialise in.
    static std::map<int32_t, attributehandler> handlers;
    return handlers;
}

} // namespace

void RegisterAttributeHandler(int32_t type, attributehandler handler) {
    // A null handler erases the entry instead of being stored, so the map holds no null and a null
    // from FindAttributeHandler means the type has no entry.
    if (handler)
        Handlers()[type] = handler;
    else
        Handlers().erase(type);
}

attributehandler FindAttributeHandler(int32_t type) {
    auto it = Handlers().find(type);
    return it == Handlers().end() ? nullptr : it->second;
}

void PushAttributeUnsigned(vmstateinfo *L, uint32_t value) { vm_PushNumber(L, static_cast<double>(value)); }

void PushAttributeObject(vmstateinfo *L, const ksidinfo *id) {
    if (!id)
        vm_PushNumber(L, -1);
    else
        PushObjectId(L, id);
}

void PushAttributePalette(vmstateinfo *L, const uint32_t *palette, int32_t depth) {
    vm_NewTable(L);
    if (!palette || depth < 1 || depth > 8) return;
    // Depth 8 reads 256 entries and depth 1 reads 2; the caller's array must hold that many.
    for (int i = 0; i < (1 << depth); i++) {
        vm_PushNumber(L, static_cast<double>(palette[i]));
        vm_RawSetIndex(L, -2, i);
    }
}

void PushAttributeCycleRange(vmstateinfo *L, int32_t index, uint32_t flags, int32_t rate, int32_t low,
                             int32_t high) {
    vm_NewTable(L);
    const struct {
        const char *name;
        int32_t value;
    } fields[] = {{"active", int32_t(flags & 1)},
                  {"reverse", int32_t((flags >> 1) & 1)},
                  {"rate", rate},
                  {"low", low},
                  {"high", high}};
    for (const auto &f : fields) {
        vm_PushString(L, f.name);
        vm_PushNumber(L, f.value);
        vm_SetTable(L, -3);
    }
    // The new table is on top here, so -2 is the caller's table, which is on top again afterwards
    // for the next range.
    vm_RawSetIndex(L, -2, index);
}
