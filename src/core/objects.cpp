// The object registry and object data items. Registry walks visit the lists in registration order
// and each list from its head; the first match wins. Everything runs on the main thread.
#include "core/objects.h"

#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Keeps one linked list of registry nodes, each pointing at a library's own list of objects, and
// answers queries by type or identity by walking both levels. Plugin types are nodes with a name,
// a number and a handler, through which attribute calls are passed on. The second half manages
// named values attached to objects: the list nodes hold only reference numbers, while the values
// sit in the script registry. Code that drops a node must therefore also release its reference.
objecttyperegistry *g_registryHead = nullptr;
objecttyperegistry *g_registryTail = nullptr;
uint32_t g_nextPluginType = KS_FIRST_PLUGIN_TYPE;

// The node holds the address of the library's head variable, not the first record, so each walk
// sees the list as it is now. That variable must stay valid for as long as the node is registered.
objectrecordinfo *FirstRecord(const objecttyperegistry *node) {
    return *static_cast<objectrecordinfo **>(node->list);
}

// Nothing here sets next, name or typenumber. The walks need a NULL next at the end and built-in
// nodes need a NULL name, which rests on the 1 passed to the allocator.
objecttyperegistry *AppendNode(void *listhead) {
    auto *node = static_cast<objecttyperegistry *>(ksos_AllocMem(sizeof(objecttyperegistry), 1));
    if (!node) return nullptr;
    node->list = listhead;
    if (g_registryTail)
        g_registryTail->next = node;
    else
        g_registryHead = node;
    g_registryTail = node;
    return node;
}

// The name test skips built-in nodes, whose type number of 0 is no real plugin type.
const objecttyperegistry *FindPluginType(uint32_t typenumber, bool needHandler) {
    for (const objecttyperegistry *n = g_registryHead; n; n = n->next)
        if (n->name && n->typenumber == typenumber && (!needHandler || n->handler)) return n;
    return nullptr;
}

// ---- Value references ----
// Item values live in the registry under keys of their own ("ks.objectdata.<ref>"), so that
// pushing one is a single look-up. Released reference numbers are handed out again.

std::vector<int> g_freeRefs;
// Numbers are counted up before use, so the first reference handed out is 3.
int g_highestRef = 2;

void PushRefKey(vmstateinfo *L, int ref) {
    char key[32];
    snprintf(key, sizeof key, "ks.objectdata.%d", ref);
    vm_PushString(L, key);
}

// Turns an index counted from the top into one counted from the bottom, so that it still means the
// same value after further pushes: with 5 values on the stack, -1 becomes 5. Indexes from
// VM_REGISTRYINDEX downward are not stack positions and stay unchanged.
int AbsoluteIndex(vmstateinfo *L, int idx) {
    return (idx < 0 && idx > VM_REGISTRYINDEX) ? vm_GetTop(L) + idx + 1 : idx;
}

// A reference to the value at idx; -1 for nil.
int CreateRef(vmstateinfo *L, int idx) {
    // This must come before the key is pushed, or a negative index would then point one value too
    // high.
    idx = AbsoluteIndex(L, idx);
    if (vm_GetType(L, idx) == VMT_NIL) return -1;
    int ref;
    // The number released last is reused first, so releasing and creating in turn does not make
    // the numbers grow.
    if (!g_freeRefs.empty()) {
        ref = g_freeRefs.back();
        g_freeRefs.pop_back();
    } else {
        ref = ++g_highestRef;
    }
    PushRefKey(L, ref);
    vm_PushValue(L, idx);
    vm_RawSet(L, VM_REGISTRYINDEX);
    return ref;
}

// Storing nil removes the registry entry, so the value is no longer held by this reference. The
// number may go to another item straight away, so no node may keep using it.
void ReleaseRef(vmstateinfo *L, int ref) {
    if (ref < 0) return;
    PushRefKey(L, ref);
    vm_PushNil(L);
    vm_RawSet(L, VM_REGISTRYINDEX);
    try {
        g_freeRefs.push_back(ref);
    } catch (...) {
        // Without memory the number is simply not reused.
    }
}

void PushRef(vmstateinfo *L, int ref) {
    if (ref < 0) {
        vm_PushNil(L);
        return;
    }
    PushRefKey(L, ref);
    vm_RawGet(L, VM_REGISTRYINDEX);
}

// Nodes come from ksos_AllocMem and must go back through ksos_FreeMem, not delete. The pointer
// owns a node only until it is linked into a list; release() then hands it over.
struct MemDeleter {
    void operator()(void *p) const { ksos_FreeMem(p); }
};
using NodePtr = std::unique_ptr<objectdatainfo, MemDeleter>;

// One allocation holds the node, the text and its final zero: a name of 3 characters adds 4 bytes.
// Freeing the node thus frees the name too, and the name must never be freed alone or replaced by
// a longer one in place.
NodePtr NewDataNode(const char *name) {
    size_t length = strlen(name);
    auto *node = static_cast<objectdatainfo *>(ksos_AllocMem(sizeof(objectdatainfo) + length + 1, 1));
    if (!node) return NodePtr();
    node->name = reinterpret_cast<char *>(node + 1);
    memcpy(node->name, name, length + 1);
    node->ref = -1;
    return NodePtr(node);
}

} // namespace

// ---- Registry ----

int RegisterObjectList(void *listhead) { return AppendNode(listhead) ? 0 : ERR_MEM; }

int RegisterObjectType(void *listhead, const char *name, objecttypehandler handler, uint32_t *typenumber,
                       uint32_t foreigncall) {
    if (!name) return RegisterObjectList(listhead);
    objecttyperegistry *node = AppendNode(listhead);
    if (!node) return ERR_MEM;
    size_t length = strlen(name);
    node->name = static_cast<char *>(ksos_AllocMem(length + 1, 0));
    if (!node->name) return ERR_MEM;
    memcpy(node->name, name, length + 1);
    // The number is taken only after both allocations have succeeded, so a failed registration
    // uses none up.
    node->typenumber = g_nextPluginType++;
    node->handler = handler;
    node->foreigncall = foreigncall;
    if (typenumber) *typenumber = node->typenumber;
    return 0;
}

// With numbers starting at 63, two registered types leave the next number at 65 and give 2.
uint32_t CountPluginObjectTypes() { return g_nextPluginType - KS_FIRST_PLUGIN_TYPE; }

const char *GetObjectTypeName(uint32_t typenumber) {
    const objecttyperegistry *node = FindPluginType(typenumber, false);
    return node ? node->name : nullptr;
}

// A type that was registered without a handler is treated like an unknown number.
int CallObjectTypeHandler(vmstateinfo *L, uint32_t typenumber, int attribute, void *argument) {
    const objecttyperegistry *node = FindPluginType(typenumber, true);
    if (!node) return ERR_WRONGUSAGE;
    // The flag must match how the plugin's handler was compiled, since it selects the way the
    // three arguments are passed.
    if (node->foreigncall)
        return static_cast<int>(
            ksos_CallForeignFunc(reinterpret_cast<void *>(node->handler), 3, L, attribute, argument));
    return node->handler(L, attribute, argument);
}

// Both parts of the identity must agree, number and handle, so a record with the right handle but
// another number is passed over.
objectrecordinfo *FindObjectById(int32_t type, ksidinfo id) {
    for (const objecttyperegistry *n = g_registryHead; n; n = n->next)
        for (objectrecordinfo *r = FirstRecord(n); r; r = r->next)
            if (r->header.type == type && SameObjectId(r->header.id, id)) return r;
    return nullptr;
}

int CountObjectsOfType(int32_t type) {
    int count = 0;
    for (const objecttyperegistry *n = g_registryHead; n; n = n->next)
        for (const objectrecordinfo *r = FirstRecord(n); r; r = r->next)
            if (r->header.type == type) count++;
    return count;
}

int ListObjectsOfType(vmstateinfo *L, int32_t type) {
    int count = 0;
    for (const objecttyperegistry *n = g_registryHead; n; n = n->next) {
        for (const objectrecordinfo *r = FirstRecord(n); r; r = r->next) {
            if (r->header.type != type) continue;
            vm_PushNumber(L, count);
            // Records identified by number have a NULL handle, which is why the handle is tested
            // first. A script can tell the two kinds apart by the type of the value.
            if (r->header.id.handle)
                vm_PushLightUserdata(L, r->header.id.handle);
            else
                vm_PushNumber(L, r->header.id.number);
            // Key and value lie above the table, which is therefore at -3. The store takes both
            // off again, so the table is back on top for the next record.
            vm_RawSet(L, -3);
            count++;
        }
    }
    return count;
}

int32_t GetObjectTypeByHandle(const void *handle) {
    // Records identified by number have no handle, so without this test NULL would match the first
    // of them.
    if (!handle) return -1;
    for (const objecttyperegistry *n = g_registryHead; n; n = n->next)
        for (const objectrecordinfo *r = FirstRecord(n); r; r = r->next)
            if (r->header.id.handle == handle) return r->header.type;
    return -1;
}

// Only the nodes and their names are freed; the libraries' objects are left alone. The next
// pointer is read before its node goes, and head, tail and counter are reset so that registration
// can start afresh.
void FreeObjectTypeRegistry() {
    objecttyperegistry *n = g_registryHead;
    while (n) {
        objecttyperegistry *next = n->next;
        ksos_FreeMem(n->name);
        ksos_FreeMem(n);
        n = next;
    }
    g_registryHead = g_registryTail = nullptr;
    g_nextPluginType = KS_FIRST_PLUGIN_TYPE;
}

// ---- Object data ----

int SetObjectDataItem(vmstateinfo *L, const char *name, int idx, objectdatainfo **list) {
    // Made absolute once, because the reference calls below push values of their own.
    idx = AbsoluteIndex(L, idx);
    objectdatainfo **link = list;
    for (; *link; link = &(*link)->next) {
        if (CompareNoCase((*link)->name, name) == 0) {
            // Releasing first lets CreateRef take the same number again. In between the item's
            // reference is -1, so it never names a released entry. A nil value leaves the item in
            // the list without a reference.
            ReleaseRef(L, (*link)->ref);
            (*link)->ref = -1;
            (*link)->ref = CreateRef(L, idx);
            return 0;
        }
    }
    // The walk ended with link at the last next field, or at the list head if the list was empty,
    // so the new item goes to the end in either case.
    NodePtr node = NewDataNode(name);
    if (!node) return ERR_MEM;
    node->ref = CreateRef(L, idx);
    *link = node.release();
    return 0;
}

objectdatainfo *FindObjectDataItem(objectdatainfo *list, const char *name) {
    for (; list; list = list->next)
        if (CompareNoCase(list->name, name) == 0) return list;
    return nullptr;
}

// Walking by the address of each link lets the first item be unlinked like any other, with the
// list head updated through the same assignment.
int RemoveObjectDataItem(vmstateinfo *L, objectdatainfo **list, const char *name) {
    for (objectdatainfo **link = list; *link; link = &(*link)->next) {
        objectdatainfo *node = *link;
        if (CompareNoCase(node->name, name) != 0) continue;
        *link = node->next;
        // Copied out because the node is gone by the time the reference is released.
        int ref = node->ref;
        ksos_FreeMem(node);
        ReleaseRef(L, ref);
        return 1;
    }
    return 0;
}

// Each copy gets a reference of its own to the same value, so either list can be freed or changed
// without disturbing the other. Tables are shared, not duplicated.
int CopyObjectDataList(vmstateinfo *L, objectdatainfo *source, objectdatainfo **out) {
    objectdatainfo *head = nullptr;
    objectdatainfo **tail = &head;
    for (; source; source = source->next) {
        NodePtr node = NewDataNode(source->name);
        if (!node) {
            // Gives back the items copied so far together with their references.
            FreeObjectDataList(L, head);
            return ERR_MEM;
        }
        PushRef(L, source->ref);
        // An item without a value pushes nil, for which CreateRef returns -1, so the copy has none
        // either. The pushed value is then dropped to keep the stack level.
        node->ref = CreateRef(L, -1);
        vm_SetTop(L, -2);
        *tail = node.release();
        tail = &(*tail)->next;
    }
    *out = head;
    return 0;
}

// Accepts an empty list. The caller's own pointer is not cleared and must not be used afterwards.
void FreeObjectDataList(vmstateinfo *L, objectdatainfo *list) {
    while (list) {
        objectdatainfo *next = list->next;
        int ref = list->ref;
        ksos_FreeMem(list);
        ReleaseRef(L, ref);
        list = next;
    }
}

// A NULL item pushes nil, so a result of FindObjectDataItem can be passed on untested, and exactly
// one value is pushed either way.
void PushObjectDataValue(vmstateinfo *L, const objectdatainfo *item) { PushRef(L, item ? item->ref : -1); }
