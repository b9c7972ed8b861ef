// The system library's object data and object look-up commands: named script values attached to
// any runtime object (found by type and identifier through the object registry), and the questions
// which objects of a type exist and which type a handle belongs to.
#include "core/args.h"
#include "core/errors/errors.h"
#include "core/objects.h"
#include "services/system/syscommands.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

namespace {

// The data list of the object that the arguments at idx (type) and idx + 1 (identifier) name, or
// nullptr with *err set. Layers keep their data in the display library, which is not part of this
// build: with no display there are no layers.
objectdatainfo **FindDataList(vmstateinfo *L, int idx, int *err) {
    const int32_t type = ArgInt(L, idx);
    const ksidinfo id = CheckObjectId(L, idx + 1);
    if (type == KS_TYPE_LAYER) {
        *err = ERR_NOLAYERS;
        return nullptr;
    }
    objectrecordinfo *object = FindObjectById(type, id);
    if (!object) {
        *err = ERR_FINDARRAY;
        return nullptr;
    }
    return &object->header.data;
}

// The item name at idx; nullptr when it is empty.
const char *CheckItemName(vmstateinfo *L, int idx) {
    size_t len = 0;
    const char *name = ArgString(L, idx, &len);
    return len ? name : nullptr;
}

} // namespace

namespace syslib {

int GetObjectType(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int type = vm_GetType(L, 1);
    if (type != VMT_USERDATA && type != VMT_LIGHTUSERDATA) vm_CheckUserdata(L, 1);
    vm_PushNumber(L, GetObjectTypeByHandle(vm_ToUserdata(L, 1)));
    return 1;
}

int GetObjectData(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    const char *name = CheckItemName(L, 3);
    if (!name) return ERR_WRONGUSAGE;
    int err = 0;
    objectdatainfo **list = FindDataList(L, 1, &err);
    if (!list) return err;
    const objectdatainfo *item = FindObjectDataItem(*list, name);
    if (!item) {
        SetErrorString(name);
        return ERR_FINDOBJECTDATA;
    }
    PushObjectDataValue(L, item);
    return 1;
}

int SetObjectData(vmstateinfo *L) {
    CheckArgs(L, 4, 4, 0, 0);
    const char *name = CheckItemName(L, 3);
    if (!name) return ERR_WRONGUSAGE;
    int err = 0;
    objectdatainfo **list = FindDataList(L, 1, &err);
    if (!list) return err;
    return SetObjectDataItem(L, name, 4, list);
}

int ClearObjectData(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const bool named = vm_GetTop(L) >= 3;
    const char *name = named ? CheckItemName(L, 3) : nullptr;
    if (named && !name) return ERR_WRONGUSAGE;
    int err = 0;
    objectdatainfo **list = FindDataList(L, 1, &err);
    if (!list) return err;
    if (!named) {
        FreeObjectDataList(L, *list);
        *list = nullptr;
        return 0;
    }
    if (!RemoveObjectDataItem(L, list, name)) {
        SetErrorString(name);
        return ERR_FINDOBJECTDATA;
    }
    return 0;
}

int CopyObjectData(vmstateinfo *L) {
    CheckArgs(L, 4, 5, 0, 0);
    int err = 0;
    objectdatainfo **source = FindDataList(L, 1, &err);
    if (!source) return err;
    objectdatainfo **target = FindDataList(L, 3, &err);
    if (!target) return err;
    const bool overwrite = OptArgFlag(L, 5, true);
    for (const objectdatainfo *item = *source; item; item = item->next) {
        if (!overwrite && FindObjectDataItem(*target, item->name)) continue;
        PushObjectDataValue(L, item);
        err = SetObjectDataItem(L, item->name, -1, target);
        vm_SetTop(L, -2);
        if (err) return err;
    }
    return 0;
}

int HaveObjectData(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    int err = 0;
    objectdatainfo **list = FindDataList(L, 1, &err);
    if (!list) return err;
    const char *name = CheckItemName(L, 3);
    if (!name) return ERR_WRONGUSAGE;
    vm_PushNumber(L, FindObjectDataItem(*list, name) != nullptr);
    return 1;
}

int GetObjects(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int32_t type = ArgInt(L, 1);
    vm_NewTable(L);
    vm_PushNumber(L, ListObjectsOfType(L, type));
    return 2;
}

int HaveObject(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const int32_t type = ArgInt(L, 1);
    const ksidinfo id = CheckObjectId(L, 2);
    vm_PushNumber(L, FindObjectById(type, id) != nullptr);
    return 1;
}

} // namespace syslib
