// The table of GetAttribute's per-type handlers and the helpers that push their results.
#include "gfx/attrquery.h"

#include "core/args.h"

#include <map>

namespace {

struct handlerrow {
    attributehandler handler;
    uint32_t flags;
};

std::map<int32_t, handlerrow> &Handlers() {
    static std::map<int32_t, handlerrow> handlers;
    return handlers;
}

} // namespace

void RegisterAttributeHandler(int32_t type, attributehandler handler, uint32_t flags) {
    if (handler)
        Handlers()[type] = {handler, flags};
    else
        Handlers().erase(type);
}

attributehandler FindAttributeHandler(int32_t type, uint32_t *flags) {
    auto it = Handlers().find(type);
    if (it == Handlers().end()) return nullptr;
    if (flags) *flags = it->second.flags;
    return it->second.handler;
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
    for (int i = 0; i < (1 << depth); i++) {
        vm_PushNumber(L, static_cast<double>(palette[i]));
        vm_RawSetIndex(L, -2, i);
    }
}
