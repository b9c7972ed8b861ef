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

// Lower-cases a name in the runtime's string encoding, cut to 127 bytes, into a 128-byte buffer:
// ASCII letters always; in ISO-8859-1 the accented capitals, in UTF-8 those of the two-byte range
// that follows ASCII.
void LowerName(const char *name, char out[kMaxName + 1]) {
    size_t n = strnlen(name, kMaxName);
    memcpy(out, name, n);
    out[n] = 0;
    const bool utf8 = g_namesUtf8 != 0;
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
    PushRegistryTable(L, user ? "userconstants" : "constants", true);
    char name[kMaxName + 1];
    for (const constantinfo *c = table; c->name; c++) {
        LowerName(c->name, name);
        vm_PushString(L, name);
        if (c->string)
            vm_PushString(L, c->string);
        else
            vm_PushNumber(L, c->value);
        vm_RawSet(L, -3);
    }
    vm_SetTop(L, -2);
}

int vm_FindConstantIn(vmstateinfo *L, const char *name, const char **string, double *number,
                      const char *tablekey) {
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
    if (!PushRegistryTable(L, "constants", false)) return;
    bool user = PushRegistryTable(L, "userconstants", false);
    int constants = user ? -2 : -1;
    char name[kMaxName + 1];
    for (const char *c : kPlatformConstants) {
        LowerName(c, name);
        vm_PushString(L, name);
        vm_PushNil(L);
        vm_RawSet(L, constants - 2);
        if (user) {
            vm_PushString(L, name);
            vm_PushNil(L);
            vm_RawSet(L, -3);
        }
    }
    vm_SetTop(L, user ? -3 : -2);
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
