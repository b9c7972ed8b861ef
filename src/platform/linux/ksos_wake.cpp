// The main-loop wake-up: the one user-interface operation that other threads call. The event pump
// installs how its waiting main loop is woken; while a display adapter is active, the display code
// installs the adapter's own wake-up, which replaces it.
#include <atomic>
#include <mutex>

#include "platform/os/ksos.h"

namespace {
std::atomic<ksos_wakefunc> g_wake{nullptr};

// The adapter's link is called under this lock, so that removing it (before the adapter's library
// goes) waits for a call that another thread has begun.
std::mutex g_adapterMutex;
std::atomic<ksos_adapterwakefunc> g_adapterWake{nullptr};

// Set while this thread is inside the adapter's link: an adapter that posts an event from its
// wake-up wakes the main loop again, which must not call the adapter (or take the lock) twice.
thread_local bool t_inAdapterWake = false;

// True when the adapter took the wake-up (or this thread is already inside it).
bool WakeAdapter() {
    if (!g_adapterWake.load(std::memory_order_acquire)) return false;
    if (t_inAdapterWake) return true;
    std::lock_guard<std::mutex> lock(g_adapterMutex);
    ksos_adapterwakefunc link = g_adapterWake.load(std::memory_order_relaxed);
    if (!link) return false;
    t_inAdapterWake = true;
    const bool taken = link() != 0;
    t_inAdapterWake = false;
    return taken;
}
} // namespace

void ksos_SetWakeMainLoopHandler(ksos_wakefunc handler) { g_wake = handler; }

void ksos_SetAdapterWakeLink(ksos_adapterwakefunc link) {
    std::lock_guard<std::mutex> lock(g_adapterMutex);
    g_adapterWake.store(link, std::memory_order_release);
}

void ksos_WakeMainLoop(void) {
    if (WakeAdapter()) return;
    if (ksos_wakefunc wake = g_wake.load()) wake();
}
