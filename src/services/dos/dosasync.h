// Step-wise operations (copying, moving, deleting): run to their end inside a command, or published
// as an object whose handle the script advances with ContinueAsyncOperation.
#pragma once

#include "core/objects.h"
#include "vm/vm.h"

#include <cstdint>

struct asyncopinfo {
    objectheaderinfo header; // type 61, identified by its own address
    asyncopinfo *next;
    int32_t pause; // the synchronous loop sleeps 1 ms between steps
    // One step: the number of extra results pushed or an error code; *done = 1 when complete.
    // ERR_USERABORT means that the user or the operation's callback cancelled it.
    int (*step)(vmstateinfo *L, asyncopinfo *op, int *done);
    // Releases everything the operation holds (its data included), not the record.
    void (*free)(vmstateinfo *L, asyncopinfo *op);
    void *data;
};

// A new zeroed record with its hooks and data; NULL when out of memory (the data is then the
// caller's to free).
asyncopinfo *NewAsyncOperation(int (*step)(vmstateinfo *, asyncopinfo *, int *),
                               void (*free)(vmstateinfo *, asyncopinfo *), void *data);
// Registers the operation. With async it pushes the handle and returns 1; otherwise it runs the
// operation to its end (letting events run between steps), frees it and returns 0 or the error
// (ERR_USERABORT counts as success).
int AddAsyncOperation(vmstateinfo *L, asyncopinfo *op, int async);
// The published operation of that identifier: 0, ERR_FINDARRAY for an unknown handle, or
// ERR_FINDASYNCOBJ with the number as the error argument.
int FindAsyncOperation(ksidinfo id, asyncopinfo **out);
// Shutdown: frees every operation.
void FreeAllAsyncOperations(vmstateinfo *L);
void *DosAsyncListHead();

int ContinueAsyncOperation(vmstateinfo *L);
int CancelAsyncOperation(vmstateinfo *L);
