// Registration of command and constant tables, and the look-up of constants and labels by name.
// Commands become global functions; constants and labels live in registry tables keyed by their
// lower-cased names, so that the script language is case-insensitive for all three.
#include "vm/vm_aux.h"

#include "vm/internal/object.h"
#include "vm/internal/value.h"

#include <cstring>

namespace {

constexpr size_t kMaxName = 127;

int g_namesUtf8 = 1;

// Lower-cases a name in a string encoding (the runtime's unless given), cut to 127 bytes, into a
// 128-byte buffer: ASCII letters always; in ISO-8859-1 the accented capitals, in UTF-8 those of the
// two-byte range that follows ASCII.
void LowerName(const char *name, char out[kMaxName + 1], bool utf8 = g_namesUtf8 != 0) {
    size_t n = strnlen(name, kMaxName);
    memcpy(out, name, n);
    out[n] = 0;
    for (size_t i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c + 32);
        } else if (!utf8 && c >= 0xC0 && c <= 0xDE && c != 0xD7) {
            out[i] = static_cast<char>(c + 32);
        } else if (utf8 && c == 0xC3 && i + 1 < n) {
            auto d = static_cast<unsigned char>(out[i + 1]);
            if (d >= 0x80 && d <= 0x9E && d != 0x97) out[i + 1] = static_cast<char>(d + 32);
            i++;
        }
    }
}

// Pushes registry[key], creating it as a new table when create is set; answers whether a table is
// on the top (nothing is pushed when there is none and create is off).
bool PushRegistryTable(vmstateinfo *L, const char *key, bool create) {
    vm_PushString(L, key);
    vm_RawGet(L, VM_REGISTRYINDEX);
    if (vm_GetType(L, -1) == VMT_TABLE) return true;
    vm_SetTop(L, -2);
    if (!create) return false;
    vm_NewTable(L);
    vm_PushString(L, key);
    vm_PushValue(L, -2);
    vm_RawSet(L, VM_REGISTRYINDEX);
    return true;
}

const char *const kPlatformConstants[] = {
    "KS_AMIGA", "KS_MACOS",    "KS_LINUX",   "KS_WINDOWS", "KS_ANDROID", "KS_IOS",      "KS_LITTLE_ENDIAN",
    "KS_64BIT", "KS_AMIGAOS4", "KS_MORPHOS", "KS_AROS",    "KS_WARPOS",  "KS_AMIGAOS3",
};

// Enters every constant of a table into the table on the top of the stack, with names folded to lower
// case in the given encoding.
void EnterConstants(vmstateinfo *L, const constantinfo *table, bool utf8) {
    char name[kMaxName + 1];
    for (const constantinfo *c = table; c->name; c++) {
        LowerName(c->name, name, utf8);
        vm_PushString(L, name);
        if (c->string)
            vm_PushString(L, c->string);
        else
            vm_PushNumber(L, c->value);
        vm_RawSet(L, -3);
    }
}

// Removes the platform constants from the registry table of that key, if there is one.
void RemovePlatformConstantsFrom(vmstateinfo *L, const char *key, bool utf8) {
    if (!PushRegistryTable(L, key, false)) return;
    char name[kMaxName + 1];
    for (const char *c : kPlatformConstants) {
        LowerName(c, name, utf8);
        vm_PushString(L, name);
        vm_PushNil(L);
        vm_RawSet(L, -3);
    }
    vm_SetTop(L, -2);
}

// The built-in libraries register over a thousand constants that few applets ever look up by name.
// Their tables are static, so they are kept by address at first and entered into the "constants"
// table when it is first read or written directly, in the order of registration (a removal of the
// platform constants is kept in that order too, as an entry without a table). Each entry keeps the
// name encoding of its registration, which decides how its names fold to lower case.
constexpr int kMaxPending = 32;
struct pendingconstants {
    int count;
    struct {
        const constantinfo *table;           // nullptr, with source nullptr too: the platform
        const constantinfo *(*source)(void); // constants are removed here
        int utf8;
    } entries[kMaxPending];
};
constexpr const char *kPendingKey = "pendingconstants";

// Pushes the record of pending tables and answers it; with create, a new one is made when there is
// none. Without one (and without create) nothing is pushed and the answer is nullptr.
pendingconstants *PushPendingConstants(vmstateinfo *L, bool create) {
    vm_PushString(L, kPendingKey);
    vm_RawGet(L, VM_REGISTRYINDEX);
    if (vm_GetType(L, -1) == VMT_USERDATA) return static_cast<pendingconstants *>(vm_ToUserdata(L, -1));
    vm_SetTop(L, -2);
    if (!create) return nullptr;
    auto *pending = static_cast<pendingconstants *>(vm_NewUserdata(L, sizeof(pendingconstants)));
    pending->count = 0;
    vm_PushString(L, kPendingKey);
    vm_PushValue(L, -2);
    vm_RawSet(L, VM_REGISTRYINDEX);
    return pending;
}

// Enters the pending tables into "constants" (created at the size they need) and forgets them.
void EnterPendingConstants(vmstateinfo *L) {
    pendingconstants *pending = PushPendingConstants(L, false);
    if (!pending) return;
    int total = 0;
    for (int i = 0; i < pending->count; i++) {
        auto &entry = pending->entries[i];
        if (entry.source) {
            entry.table = entry.source();
            entry.source = nullptr;
        }
        for (const constantinfo *c = entry.table; c && c->name; c++) total++;
    }
    if (!PushRegistryTable(L, "constants", false)) {
        vm_NewTableSized(L, 0, total);
        vm_PushString(L, "constants");
        vm_PushValue(L, -2);
        vm_RawSet(L, VM_REGISTRYINDEX);
    }
    for (int i = 0; i < pending->count; i++) {
        const bool utf8 = pending->entries[i].utf8 != 0;
        if (pending->entries[i].table) {
            EnterConstants(L, pending->entries[i].table, utf8);
        } else {
            vm_SetTop(L, -2);
            RemovePlatformConstantsFrom(L, "constants", utf8);
            PushRegistryTable(L, "constants", false);
        }
    }
    // The record goes only now: should entering raise (out of memory), the next look-up enters the
    // same tables in the same order again, which nothing in between can have overtaken.
    vm_PushString(L, kPendingKey);
    vm_PushNil(L);
    vm_RawSet(L, VM_REGISTRYINDEX);
    vm_SetTop(L, -3);
}

} // namespace

extern "C" {

void vm_SetNameEncoding(int utf8) { g_namesUtf8 = utf8 ? 1 : 0; }

int vm_RegisterLibrary(vmstateinfo *L, const char *libname, const commandinfo *table, int nup) {
    bool any = false;
    for (const commandinfo *c = table; c && c->name; c++)
        if (c->fn) any = true;
    if (!any) return 0;
    if (libname) {
        vm_PushString(L, libname);
        vm_GetTable(L, VM_GLOBALSINDEX);
        if (vm_GetType(L, -1) == VMT_NIL) {
            vm_SetTop(L, -2);
            vm_NewTable(L);
            vm_PushString(L, libname);
            vm_PushValue(L, -2);
            vm_SetTable(L, VM_GLOBALSINDEX);
        }
        vm_Insert(L, -(nup + 1));
    }
    char name[kMaxName + 1];
    for (const commandinfo *c = table; c->name; c++) {
        if (!c->fn) continue;
        LowerName(c->name, name);
        vm_PushString(L, name);
        for (int i = 0; i < nup; i++) vm_PushValue(L, -(nup + 1));
        vm_PushNativeClosure(L, c->fn, nup);
        vm_SetTable(L, -(nup + 3));
    }
    vm_SetTop(L, -(nup + 1));
    return 1;
}

void vm_RegisterConstants(vmstateinfo *L, const constantinfo *table, int user) {
    if (!user) EnterPendingConstants(L);
    PushRegistryTable(L, user ? "userconstants" : "constants", true);
    EnterConstants(L, table, g_namesUtf8 != 0);
    vm_SetTop(L, -2);
}

void vm_RegisterStaticConstants(vmstateinfo *L, const constantinfo *table) {
    pendingconstants *pending = PushPendingConstants(L, true);
    if (pending->count == kMaxPending) {
        vm_SetTop(L, -2);
        vm_RegisterConstants(L, table, 0);
        return;
    }
    pending->entries[pending->count++] = {table, nullptr, g_namesUtf8};
    vm_SetTop(L, -2);
}

void vm_RegisterConstantSource(vmstateinfo *L, const constantinfo *(*source)(void)) {
    pendingconstants *pending = PushPendingConstants(L, true);
    if (pending->count == kMaxPending) {
        vm_SetTop(L, -2);
        vm_RegisterConstants(L, source(), 0);
        return;
    }
    pending->entries[pending->count++] = {nullptr, source, g_namesUtf8};
    vm_SetTop(L, -2);
}

int vm_FindConstantIn(vmstateinfo *L, const char *name, const char **string, double *number,
                      const char *tablekey) {
    if (strcmp(tablekey, "constants") == 0) EnterPendingConstants(L);
    if (!PushRegistryTable(L, tablekey, false)) return 0;
    char lower[kMaxName + 1];
    LowerName(name, lower);
    vm_PushString(L, lower);
    vm_RawGet(L, -2);
    int found = 1;
    switch (vm_GetType(L, -1)) {
    case VMT_NIL: found = 0; break;
    case VMT_STRING:
        // The text stays alive in the constants table.
        if (string) *string = vm_ToString(L, -1);
        break;
    case VMT_NUMBER:
        if (string) *string = nullptr;
        if (number) *number = vm_ToNumber(L, -1);
        break;
    default: break;
    }
    vm_SetTop(L, -3);
    return found;
}

int vm_FindConstant(vmstateinfo *L, const char *name, const char **string, double *number) {
    return vm_FindConstantIn(L, name, string, number, "constants") ||
           vm_FindConstantIn(L, name, string, number, "userconstants");
}

void vm_ClearUserConstants(vmstateinfo *L) {
    vm_PushString(L, "userconstants");
    vm_PushNil(L);
    vm_RawSet(L, VM_REGISTRYINDEX);
}

void vm_RemovePlatformConstants(vmstateinfo *L) {
    // While tables wait to be entered, the removal waits with them, so that it applies to them and
    // to nothing registered after it.
    if (pendingconstants *pending = PushPendingConstants(L, false)) {
        if (pending->count == kMaxPending) {
            vm_SetTop(L, -2);
            EnterPendingConstants(L);
        } else {
            if (pending->count > 0) pending->entries[pending->count++] = {nullptr, nullptr, g_namesUtf8};
            vm_SetTop(L, -2);
        }
    }
    RemovePlatformConstantsFrom(L, "constants", g_namesUtf8 != 0);
    RemovePlatformConstantsFrom(L, "userconstants", g_namesUtf8 != 0);
}

int vm_FindLabel(vmstateinfo *L, const char *name) {
    if (!PushRegistryTable(L, "labels", false)) return -1;
    char lower[kMaxName + 1];
    LowerName(name, lower);
    vm_PushString(L, lower);
    vm_RawGet(L, -2);
    int pc = vm_GetType(L, -1) == VMT_NUMBER ? vm_NumberToInt32(vm_ToNumber(L, -1)) : -1;
    vm_SetTop(L, -3);
    return pc;
}

} // extern "C"
