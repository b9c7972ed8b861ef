// The main-loop wake-up: the one user-interface operation that other threads call. The event pump
// installs how its waiting main loop is woken.
#include <atomic>

#include "platform/os/ksos.h"

namespace {
std::atomic<ksos_wakefunc> g_wake{nullptr};
}

void ksos_SetWakeMainLoopHandler(ksos_wakefunc handler) { g_wake = handler; }

void ksos_WakeMainLoop(void) {
    if (ksos_wakefunc wake = g_wake.load()) wake();
}
