// The auxiliary library: argument checks with the runtime's error codes, optional arguments, the
// registry by string key, references, named metatables, recorded table sizes and the string builder;
// and the registration of command and constant tables. Everything here is built on the native stack
// API and is also offered to plugins, so the interface is C.
#pragma once

#include "vm/vm.h"

#include <cstddef>
#include <cstdint>

extern "C" {

// Argument checks: each raises its ERR_ code with the argument's index as the message's %d.
double vm_CheckNumber(vmstateinfo *L, int idx);
int vm_CheckInteger(vmstateinfo *L, int idx);
double vm_OptNumber(vmstateinfo *L, int idx, double def);
int vm_OptInteger(vmstateinfo *L, int idx, int def);
const char *vm_CheckString(vmstateinfo *L, int idx, size_t *len);
const char *vm_OptString(vmstateinfo *L, int idx, const char *def, size_t *len);
int vm_CheckTable(vmstateinfo *L, int idx);
int vm_CheckFunction(vmstateinfo *L, int idx);
void vm_CheckThread(vmstateinfo *L, int idx);
void *vm_CheckUserdata(vmstateinfo *L, int idx);
int vm_CheckType(vmstateinfo *L, int idx, int type);

// Field and callback checks of a value at idx: the field variants raise with the field's name as %s.
double vm_CheckFieldNumber(vmstateinfo *L, int idx, const char *field);
int vm_CheckFieldInteger(vmstateinfo *L, int idx, const char *field);
const char *vm_CheckFieldString(vmstateinfo *L, int idx, size_t *len, const char *field);
double vm_GetCallbackNumber(vmstateinfo *L, int idx, int *err);
const char *vm_GetCallbackString(vmstateinfo *L, int idx, size_t *len, int *err);

// The registry by string key; each leaves the stack as it found it.
void *vm_GetRegistryPointer(vmstateinfo *L, const char *key);
const char *vm_GetRegistryString(vmstateinfo *L, const char *key);
double vm_GetRegistryNumber(vmstateinfo *L, const char *key);
void vm_SetRegistryPointer(vmstateinfo *L, const char *key, void *p);
void vm_SetRegistryString(vmstateinfo *L, const char *key, const char *s);
void vm_SetRegistryNumber(vmstateinfo *L, const char *key, double n);

// References: integer keys of a table (usually the registry) that keep values alive.
int vm_CreateRef(vmstateinfo *L, int t);
void vm_ReleaseRef(vmstateinfo *L, int t, int ref);

// Named metatables.
int vm_NewMetatable(vmstateinfo *L, const char *name);
void vm_GetNamedMetatable(vmstateinfo *L, const char *name);
void *vm_CheckUserdataType(vmstateinfo *L, int idx, const char *name);
int vm_GetMetaField(vmstateinfo *L, int idx, const char *event);
int vm_CallMetaMethod(vmstateinfo *L, int idx, const char *event);

// Recorded table sizes (a weak-keyed table at registry[2]).
void vm_PushSizeTable(vmstateinfo *L);
void vm_SetTableSize(vmstateinfo *L, int t, int n);
int vm_GetRecordedTableSize(vmstateinfo *L, int t);
int vm_GetTableSize(vmstateinfo *L, int t);

// String builder. Plugins allocate the record themselves: its layout is fixed.
enum { VM_BUFFERSIZE = 1024 };
struct vmbufferinfo {
    char *p;     // write position in the inline area
    int32_t lvl; // finished pieces kept on the stack
    vmstateinfo *L;
    char buffer[VM_BUFFERSIZE];
};
char *vm_InitBuffer(vmstateinfo *L, vmbufferinfo *b);
char *vm_PrepareBuffer(vmbufferinfo *b);
void vm_AddBufferBytes(vmbufferinfo *b, const char *s, size_t len);
void vm_AddBufferString(vmbufferinfo *b, const char *s);
void vm_AddBufferValue(vmbufferinfo *b);
void vm_PushBufferResult(vmbufferinfo *b);

// The encoding in which names of constants and labels are folded to lower case: 1 = UTF-8 (the
// default), 0 = ISO-8859-1. The runtime sets it with its own string encoding.
void vm_SetNameEncoding(int utf8);

// Index of the first exact match of text in a NULL-terminated list, -1 when none.
int vm_FindStringInList(const char *text, const char *const *list);

// Library registration and the symbol registry.
int vm_RegisterLibrary(vmstateinfo *L, const char *libname, const commandinfo *table, int nup);
void vm_RegisterConstants(vmstateinfo *L, const constantinfo *table, int user);
// A table that lives as long as the state (a built-in library's): it is entered into the constants
// when they are first looked up, as if it had been registered with vm_RegisterConstants now.
void vm_RegisterStaticConstants(vmstateinfo *L, const constantinfo *table);
// The same for a table that a function makes (once, and keeps for the program's life): the function is
// called only when the constants are first looked up.
void vm_RegisterConstantSource(vmstateinfo *L, const constantinfo *(*source)(void));
int vm_FindConstant(vmstateinfo *L, const char *name, const char **string, double *number);
int vm_FindConstantIn(vmstateinfo *L, const char *name, const char **string, double *number,
                      const char *tablekey);
void vm_ClearUserConstants(vmstateinfo *L);
void vm_RemovePlatformConstants(vmstateinfo *L);
int vm_FindLabel(vmstateinfo *L, const char *name);

} // extern "C"

static_assert(offsetof(vmbufferinfo, p) == 0 && offsetof(vmbufferinfo, lvl) == 8 &&
                  offsetof(vmbufferinfo, L) == 16 && offsetof(vmbufferinfo, buffer) == 24 &&
                  sizeof(vmbufferinfo) == 1048,
              "the string builder's layout is part of the plugin interface");
