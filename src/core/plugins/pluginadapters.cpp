// Setting adapters from plugins: the phase and lock checks, and the IPC adapter's entry points as
// calls into the plugin (directly, or through the foreign-call gate where the plugin asks for it).
#include "core/plugins/pluginadapters.h"

#include "core/events/evtsources.h"
#include "core/events/ipcports.h"
#include "core/plugins/plugincall.h"
#include "vm/vm_errcodes.h"

namespace {

constexpr uint32_t kAdapterLocked = 1;

// The adapter phase and the plugins that are adapters now (main thread).
int g_phase = 0;
plugindescinfo *g_ipcPlugin = nullptr;
plugindescinfo *g_timerPlugin = nullptr;

using createportfn = void *(*)(const char *name, uint32_t flags);
using freeportfn = void (*)(void *port);
using sendmessagefn = int (*)(const char *port, char *text, uint32_t size, uint32_t flags);

void *CreatePortCall(const char *name) {
    return CallPluginEntry(g_ipcPlugin, SlotAs<createportfn>(g_ipcPlugin->CreateIPCPort), name, 0u);
}

void FreePortCall(void *port) {
    CallPluginEntry(g_ipcPlugin, SlotAs<freeportfn>(g_ipcPlugin->FreeIPCPort), port);
}

int SendMessageCall(const char *port, char *text, uint32_t size) {
    return CallPluginEntry(g_ipcPlugin, SlotAs<sendmessagefn>(g_ipcPlugin->SendIPCMessage), port, text, size,
                           0u);
}

const ipcadapterinfo kIPCCalls = {CreatePortCall, FreePortCall, SendMessageCall};

using registertimerfn = void *(*)(vmstateinfo *L, uint32_t milliseconds, uint32_t oneshot);
using freetimerfn = void (*)(void *timer);

void *RegisterTimerCall(vmstateinfo *L, uint32_t milliseconds, uint32_t oneshot) {
    return CallPluginEntry(g_timerPlugin, SlotAs<registertimerfn>(g_timerPlugin->RegisterTimer), L,
                           milliseconds, oneshot);
}

void FreeTimerCall(void *timer) {
    CallPluginEntry(g_timerPlugin, SlotAs<freetimerfn>(g_timerPlugin->FreeTimer), timer);
}

const timeradapterinfo kTimerCalls = {RegisterTimerCall, FreeTimerCall};

// The checks every adapter setter makes: 0, ERR_WRONGUSAGE or ERR_SETADAPTER.
int CheckAdapter(const plugindescinfo *plugin, uint32_t capability, const plugindescinfo *current,
                 uint32_t currentflags) {
    if (!plugin || !(plugin->capabilities & capability)) return ERR_WRONGUSAGE;
    if (!g_phase || (current && (currentflags & kAdapterLocked))) return ERR_SETADAPTER;
    return 0;
}

} // namespace

void SetAdapterPhase(int on) { g_phase = on; }

int IsAdapterPhase() { return g_phase; }

int SetIPCAdapter(plugindescinfo *plugin, uint32_t flags) {
    if (int error =
            CheckAdapter(plugin, PLUGINCAPS_IPCADAPTER, g_ipcPlugin, g_ipcPlugin ? g_ipcPlugin->ipcflags : 0))
        return error;
    SetIPCAdapterSlot(nullptr); // frees a port that the adapter before may have opened
    g_ipcPlugin = plugin;
    plugin->ipcflags = flags;
    SetIPCAdapterSlot(&kIPCCalls);
    return 0;
}

int SetTimerAdapter(plugindescinfo *plugin, uint32_t flags) {
    if (int error = CheckAdapter(plugin, PLUGINCAPS_TIMERADAPTER, g_timerPlugin,
                                 g_timerPlugin ? g_timerPlugin->timerflags : 0))
        return error;
    if (!plugin->RegisterTimer || !plugin->FreeTimer) return ERR_WRONGUSAGE;
    g_timerPlugin = plugin;
    plugin->timerflags = flags;
    SetTimerAdapterSlot(&kTimerCalls);
    return 0;
}

void ForgetPluginAdapter(const plugindescinfo *plugin) {
    if (!plugin) return;
    if (plugin == g_timerPlugin) {
        SetTimerAdapterSlot(nullptr);
        g_timerPlugin = nullptr;
    }
    if (plugin != g_ipcPlugin) return;
    SetIPCAdapterSlot(nullptr);
    g_ipcPlugin = nullptr;
}
