// The event library started in a fresh virtual machine as the player starts it (platform, message
// queue, platform event queue, library init), and everything it set stopped again after the test.
// Call runs a global command as the interpreter calls it.
#pragma once

#include "core/args.h"
#include "core/events/buttons.h"
#include "core/events/callbacks.h"
#include "core/events/dispatch.h"
#include "core/events/eventlib.h"
#include "core/events/eventloop.h"
#include "core/events/eventqueue.h"
#include "core/events/evtsources.h"
#include "core/vmstate_fixture.h"
#include "platform/linux/ksos_linux.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cstdint>
#include <functional>
#include <vector>

// An assembled chunk handed to vm_Load in one piece.
struct chunkbytes {
    std::vector<uint8_t> bytes;
    bool done = false;
};

inline const char *ReadChunk(vmstateinfo *, void *data, size_t *size) {
    auto *c = static_cast<chunkbytes *>(data);
    *size = c->done ? 0 : c->bytes.size();
    c->done = true;
    return *size ? reinterpret_cast<const char *>(c->bytes.data()) : nullptr;
}

class EventLibraryTest : public VmStateTest {
protected:
    void SetUp() override {
        VmStateTest::SetUp();
        vm_SetUserAbort(0);
        ASSERT_EQ(ksos_InitPlatform(), 0);
        ASSERT_EQ(ksos_InitMessageQueue(), 0);
        ASSERT_EQ(InitEventQueue(), 0);
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitEventLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
    }

    void TearDown() override {
        FreeEventLibrary(L);
        SetEventLoopLinks(nullptr);
        SetTimerAdapterSlot(nullptr);
        SetAdapterEventLinks(nullptr);
        SetButtonLinks(nullptr);
        SetDispatchLinks(nullptr);
        SetCallbackLinks(nullptr);
        CloseEventQueue(L);
        ksos_FreeMessageQueue();
        ksos_CleanupCocoa();
        FreeCommandTables();
        FreeObjectTypeRegistry();
        vm_SetUserAbort(0);
        VmStateTest::TearDown();
    }

public:
    // Calls a global command (its lower-case name) with the arguments push pushes; its results stay
    // on the stack and their number goes to results. The command's error code, 0 on success.
    int Call(const char *name, const std::function<void(vmstateinfo *)> &push = nullptr) {
        int code = -999;
        int status = Run([&](vmstateinfo *S) {
            vm_SetTop(S, 0);
            vm_PushString(S, name);
            vm_GetTable(S, VM_GLOBALSINDEX);
            if (push) push(S);
            code = vm_Call(S, vm_GetTop(S) - 1, -1);
            results = vm_GetTop(S);
        });
        return status != 0 ? status : code;
    }

    int results = 0;
};
