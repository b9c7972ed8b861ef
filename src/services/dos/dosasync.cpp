// Step-wise operations: the list of published operations, the synchronous run loop and the two
// commands that advance and cancel them.
#include "services/dos/dosasync.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "core/events/eventloop.h"
#include "services/dos/dos.h"
#include "vm/vm_aux.h"

namespace {
// Holds the operations in one linked list and advances them through their step hook.
// AddAsyncOperation puts an operation in the list and either steps it to its end with RunToEnd or
// leaves it for ContinueAsyncOperation. FreeOperation takes it out again and releases it.
asyncopinfo *g_operations = nullptr;

void Unlink(asyncopinfo *op) {
    for (asyncopinfo **p = &g_operations; *p; p = &(*p)->next) {
        if (*p == op) {
            *p = op->next;
            return;
        }
    }
}

// The hook still needs the record, so the record's own memory goes last.
void FreeOperation(vmstateinfo *L, asyncopinfo *op) {
    Unlink(op);
    op->free(L, op);
    FreeObjectDataList(L, op->header.data);
    ksos_FreeMem(op);
}

int RunToEnd(vmstateinfo *L, asyncopinfo *op) {
    for (;;) {
        int done = 0;
        const int result = op->step(L, op, &done);
        // Results below 1000 count pushed values; from 1000 on they are error codes.
        if (result >= 1000) return result;
        // A synchronous run has no taker for the step's results. They are popped so that the stack
        // does not grow with each step.
        vm_SetTop(L, vm_GetTop(L) - result);
        if (done) return 0;
        int code = 0;
        if (PollEvents(L, EVREASON_BLOCKING, &code)) return code ? code : ERR_USERABORT;
        if (op->pause) ksos_Delay(1);
    }
}
} // namespace

int FindAsyncOperation(ksidinfo id, asyncopinfo **out) {
    for (asyncopinfo *op = g_operations; op; op = op->next) {
        if (SameObjectId(op->header.id, id)) {
            *out = op;
            return 0;
        }
    }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDASYNCOBJ;
}

asyncopinfo *NewAsyncOperation(int (*step)(vmstateinfo *, asyncopinfo *, int *),
                               void (*free)(vmstateinfo *, asyncopinfo *), void *data) {
    auto *op = static_cast<asyncopinfo *>(ksos_AllocMem(sizeof(asyncopinfo), 1));
    if (!op) return nullptr;
    op->header.type = KS_TYPE_ASYNCOBJ;
    op->header.id = {0, op};
    op->step = step;
    op->free = free;
    op->data = data;
    return op;
}

int AddAsyncOperation(vmstateinfo *L, asyncopinfo *op, int async) {
    asyncopinfo **tail = &g_operations;
    while (*tail) tail = &(*tail)->next;
    *tail = op;
    if (async) {
        vm_PushLightUserdata(L, op);
        return 1;
    }
    int result = RunToEnd(L, op);
    if (result == ERR_USERABORT) result = 0;
    FreeOperation(L, op);
    return result;
}

void FreeAllAsyncOperations(vmstateinfo *L) {
    while (g_operations) FreeOperation(L, g_operations);
}

void *DosAsyncListHead() { return &g_operations; }

int ContinueAsyncOperation(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    asyncopinfo *op;
    if (int err = FindAsyncOperation(CheckObjectId(L, 1), &op)) return err;
    int done = 0;
    int results = op->step(L, op, &done);
    // A cancelled operation looks finished to the script: done is 1 and no results follow. Other
    // errors return below without freeing the operation, so its handle stays valid.
    if (results == ERR_USERABORT) {
        done = 1;
        results = 0;
    } else if (results >= 1000) {
        return results;
    }
    if (done) FreeOperation(L, op);
    vm_PushNumber(L, done);
    // Moves the done flag below the step's results. With results at 2 and 3 the flag is pushed at
    // 4 and goes to 4 - 2 = 2, so the script receives it first.
    vm_Insert(L, vm_GetTop(L) - results);
    return results + 1;
}

int CancelAsyncOperation(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    asyncopinfo *op;
    if (int err = FindAsyncOperation(CheckObjectId(L, 1), &op)) return err;
    FreeOperation(L, op);
    return 0;
}
