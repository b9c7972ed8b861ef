// The table of GetAttribute's per-type handlers and the helpers that push their results.
#include "gfx/attrquery.h"

#include "core/args.h"
#include "gfx/picture/loadrequest.h"

#include <map>

namespace {

struct handlerrow {
    attributehandler handler;
    uint32_t flags;
};

// The map is built on first use, so a handler can be registered from another static initialiser
// whatever the order these run in.
std::map<int32_t, handlerrow> &Handlers() {
    static std::map<int32_t, handlerrow> handlers;
    return handlers;
}

} // namespace

// A second registration for a type replaces the first; a null handler removes the type.
void RegisterAttributeHandler(int32_t type, attributehandler handler, uint32_t flags) {
    if (handler)
        Handlers()[type] = {handler, flags};
    else
        Handlers().erase(type);
}

// *flags is written only when a handler is found.
attributehandler FindAttributeHandler(int32_t type, uint32_t *flags) {
    auto it = Handlers().find(type);
    if (it == Handlers().end()) return nullptr;
    if (flags) *flags = it->second.flags;
    return it->second.handler;
}

// A double holds each 32-bit value exactly, so 0xFFFFFFFF arrives as 4294967295 and not as -1.
void PushAttributeUnsigned(vmstateinfo *L, uint32_t value) { vm_PushNumber(L, static_cast<double>(value)); }

void PushAttributeObject(vmstateinfo *L, const ksidinfo *id) {
    if (!id)
        vm_PushNumber(L, -1);
    else
        PushObjectId(L, id);
}

void PushAttributePalette(vmstateinfo *L, const uint32_t *palette, int32_t depth) {
    vm_NewTable(L);
    // The empty table stays on the stack as the result. The bound also keeps the shift below at
    // 256 entries or fewer; depth 4 gives indices 0 to 15.
    if (!palette || depth < 1 || depth > 8) return;
    for (int i = 0; i < (1 << depth); i++) {
        vm_PushNumber(L, static_cast<double>(palette[i]));
        vm_RawSetIndex(L, -2, i);
    }
}

void PushAttributeCycleRanges(vmstateinfo *L, const cyclerangeinfo *ranges, int32_t count) {
    vm_NewTable(L);
    // A null array gives an empty table even when count is positive.
    for (int32_t i = 0; ranges && i < count; i++) {
        const cyclerangeinfo &r = ranges[i];
        vm_NewTable(L);
        const struct {
            const char *name;
            int value;
        } fields[] = {{"active", r.flags & 1},
                      {"reverse", (r.flags >> 1) & 1},
                      {"rate", r.rate},
                      {"low", r.low},
                      {"high", r.high}};
        // With key and value pushed, the inner table sits at -3.
        for (const auto &f : fields) {
            vm_PushString(L, f.name);
            vm_PushNumber(L, f.value);
            vm_SetTable(L, -3);
        }
        // Pops the finished range into the outer table, counted from 0.
        vm_RawSetIndex(L, -2, i);
    }
}
