// The object registry: every library's object list, found by type and identity; the named data
// items that scripts attach to objects; object type numbers for plugins.
#pragma once

#include "core/objecttypes.h"
#include "platform/os/ksos.h"
#include "vm/vm.h"

#include <cstddef>
#include <cstdint>

struct objectdatainfo;

inline bool SameObjectId(const ksidinfo &a, const ksidinfo &b) {
    return a.number == b.number && a.handle == b.handle;
}

// The first fields of every object record.
struct objectheaderinfo {
    int32_t type;
    ksidinfo id;
    objectdatainfo *data; // NULL when the object has no data items
};

// Every object record: the header, directly followed by the next record of its library's list.
// A library's list is one pointer variable holding its first record.
struct objectrecordinfo {
    objectheaderinfo header;
    objectrecordinfo *next;
};
static_assert(offsetof(objectrecordinfo, next) == sizeof(objectheaderinfo));

// A type's attribute handler.
typedef int (*objecttypehandler)(vmstateinfo *L, int attribute, void *argument);

// One registered object list, in registration order.
struct objecttyperegistry {
    objecttyperegistry *next;
    char *name;           // NULL for built-in lists
    uint32_t typenumber;  // 0 for built-in lists
    uint32_t foreigncall; // the registering plugin uses the foreign calling convention
    objecttypehandler handler;
    void *list; // address of the library's list-head variable
};

// Appends a built-in node for a list-head variable (address of a record pointer). 0 or ERR_MEM.
int RegisterObjectList(void *listhead);
// Appends a node for a plugin type; with a NULL name the same as RegisterObjectList. The new type
// number (from 63 upward, never reused) goes to *typenumber. 0 or ERR_MEM.
int RegisterObjectType(void *listhead, const char *name, objecttypehandler handler, uint32_t *typenumber,
                       uint32_t foreigncall);
uint32_t CountPluginObjectTypes();
const char *GetObjectTypeName(uint32_t typenumber); // NULL when no plugin type has that number
// The handler's result, or ERR_WRONGUSAGE when no plugin type with a handler has that number.
int CallObjectTypeHandler(vmstateinfo *L, uint32_t typenumber, int attribute, void *argument);
// The first record of that type and identity, in registry and list order; NULL when none.
objectrecordinfo *FindObjectById(int32_t type, ksidinfo id);
int CountObjectsOfType(int32_t type);
// Stores the identifiers of every record of that type into the table on top of the stack, under
// the keys 0, 1, 2 ... (a handle as light userdata, else the number). Returns the count.
int ListObjectsOfType(vmstateinfo *L, int32_t type);
// Type of the first record whose handle is the pointer; -1 for NULL or when none.
int32_t GetObjectTypeByHandle(const void *handle);
// Frees every node at shutdown; type numbers start again at 63.
void FreeObjectTypeRegistry();

// A named data item of an object. The name lives in the same allocation, right behind the node.
struct objectdatainfo {
    objectdatainfo *next;
    char *name;
    int32_t ref; // reference of the value, -1 for none
};

// Sets the item of that name (compared case-insensitively; an existing item keeps its spelling)
// to the value at the stack index. 0 or ERR_MEM.
int SetObjectDataItem(vmstateinfo *L, const char *name, int idx, objectdatainfo **list);
objectdatainfo *FindObjectDataItem(objectdatainfo *list, const char *name);
// 1 when an item was found and removed, else 0.
int RemoveObjectDataItem(vmstateinfo *L, objectdatainfo **list, const char *name);
// A new list with the same names in the same order, sharing the values. An empty source gives
// NULL. ERR_MEM leaves *out unchanged.
int CopyObjectDataList(vmstateinfo *L, objectdatainfo *source, objectdatainfo **out);
void FreeObjectDataList(vmstateinfo *L, objectdatainfo *list);
// Pushes an item's value (nil for an item without one).
void PushObjectDataValue(vmstateinfo *L, const objectdatainfo *item);
