// Folder monitors: MonitorDirectory starts a platform watch under a directory object, and the
// "DirectoryChanged" events that its changes become carry the monitor's id, folder and user value.
#include "core/args.h"
#include "core/events/callbacks.h"
#include "services/dos/dosdir.h"
#include "services/dos/doslib.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// The fields of a "DirectoryChanged" event: the monitor's id, its folder and user value while it is
// still open, and for a change record the kind of change and the entry's name.
void PushMonitorFields(vmstateinfo *L, const callbackeventinfo *event, void *) {
    const auto *change =
        event->kind == CBK_DIRENTRY ? static_cast<const osdirchangeinfo *>(event->payload) : nullptr;
    const ksidinfo id = change ? change->monitor : event->id;
    SetFieldObjectId(L, "id", &id);
    directoryarrayinfo *d;
    if (FindDirHandle(id, &d) == 0 && d->monitor) {
        SetFieldString(L, "directory", d->path);
        if (d->userdataref >= 0) {
            vm_PushString(L, "monitoruserdata");
            vm_RawGetIndex(L, VM_REGISTRYINDEX, d->userdataref);
            vm_SetTable(L, -3);
        }
    }
    if (!change) return;
    SetFieldInt(L, "type", int(change->kind));
    SetFieldString(L, "name", change->name);
}

} // namespace

void ConnectDirectoryEvents() {
    callbacklinks links = GetCallbackLinks();
    links.pushmonitorfields = PushMonitorFields;
    SetCallbackLinks(&links);
}

int MonitorDirectory(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 8, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    size_t length;
    const char *path = ArgString(L, 2, &length);
    int all = 0, reportchanges = 0, userdataref = -1;
    if (!ArgIsNone(L, 3)) {
        vm_CheckTable(L, 3);
        GetFieldInt(L, 3, "all", &all, nullptr);
        GetFieldInt(L, 3, "reportchanges", &reportchanges, nullptr);
        GetFieldRef(L, 3, "userdata", &userdataref, nullptr);
    }
    if (!id.automatic) CloseNumberedDirectory(L, id.number);
    directoryarrayinfo *d = length < sizeof d->path ? NewDirectoryRecord(id) : nullptr;
    if (!d) {
        vm_ReleaseRef(L, VM_REGISTRYINDEX, userdataref);
        return length < sizeof d->path ? ERR_MEM : ERR_WRONGUSAGE;
    }
    d->userdataref = userdataref;
    std::memcpy(d->path, path, length + 1);
    d->monitor = ksos_StartDirMonitor(path, d->header.id, all, reportchanges);
    if (!d->monitor) {
        CloseDirectoryRecord(L, d);
        return ERR_MONITORDIR;
    }
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, d);
    return 1;
}
