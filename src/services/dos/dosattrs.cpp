// GetAttribute's rows of the file library's objects: open files (open mode, text encoding, the
// adapter that serves them), directories (their adapter) and step-wise operations (counted only).
#include "core/args.h"
#include "core/attrquery.h"
#include "core/files/dirstream.h"
#include "core/files/filestream.h"
#include "services/dos/dosasync.h"
#include "services/dos/dosdir.h"
#include "services/dos/doslib.h"
#include "vm/vm_errcodes.h"

namespace {

// An adapter's name, or "inbuilt" when the runtime serves the object itself.
int PushAdapterName(vmstateinfo *L, const char *name) {
    vm_PushString(L, name ? name : "inbuilt");
    return 1;
}

int FileRows(vmstateinfo *L, int32_t, int32_t attribute) {
    filearrayinfo *file = nullptr;
    if (int err = FindFileHandle(CheckObjectId(L, 2), &file)) return err;
    switch (attribute) {
    case ATTRMODE: vm_PushNumber(L, file->openmode); return 1;
    case ATTRENCODING: vm_PushNumber(L, file->encoding); return 1; // -1 while none is set
    case ATTRADAPTER:
        return PushAdapterName(L, file->io.stream ? GetFileStreamAdapterName(file->io.stream) : nullptr);
    default: return ERR_UNKNOWNATTR;
    }
}

// A directory listed from a tree of entries that the applet carries (or an empty one of that kind)
// has no adapter at all.
int DirectoryRows(vmstateinfo *L, int32_t, int32_t attribute) {
    directoryarrayinfo *d = nullptr;
    if (int err = FindDirHandle(CheckObjectId(L, 2), &d)) return err;
    if (attribute != ATTRADAPTER) return ERR_UNKNOWNATTR;
    if (d->tree || d->synthetic) return ERR_WRONGUSAGE;
    return PushAdapterName(L, d->stream ? GetDirStreamAdapterName(d->stream) : nullptr);
}

int AsyncOperationRows(vmstateinfo *L, int32_t, int32_t) {
    asyncopinfo *op = nullptr;
    if (int err = FindAsyncOperation(CheckObjectId(L, 2), &op)) return err;
    return ERR_UNKNOWNATTR;
}

} // namespace

void RegisterDosAttributeRows(bool on) {
    RegisterAttributeHandler(KS_TYPE_FILE, on ? FileRows : nullptr);
    RegisterAttributeHandler(KS_TYPE_DIRECTORY, on ? DirectoryRows : nullptr);
    RegisterAttributeHandler(KS_TYPE_ASYNCOBJ, on ? AsyncOperationRows : nullptr);
}
