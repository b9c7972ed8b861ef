// Setting adapters from plugins: the phase and lock checks, and the IPC adapter's entry points as
// calls into the plugin (directly, or through the foreign-call gate where the plugin asks for it).
#include "core/plugins/pluginadapters.h"

#include "core/events/ipcports.h"
#include "core/plugins/plugincall.h"
#include "vm/vm_errcodes.h"

namespace {

constexpr uint32_t kAdapterLocked = 1;

int g_phase = 0;
plugindescinfo *g_ipcPlugin = nullptr;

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

} // namespace

void SetAdapterPhase(int on) { g_phase = on; }

int SetIPCAdapter(plugindescinfo *plugin, uint32_t flags) {
    if (!plugin || !(plugin->capabilities & PLUGINCAPS_IPCADAPTER)) return ERR_WRONGUSAGE;
    if (!g_phase || (g_ipcPlugin && (g_ipcPlugin->ipcflags & kAdapterLocked))) return ERR_SETADAPTER;
    SetIPCAdapterSlot(nullptr); // frees a port that the adapter before may have opened
    g_ipcPlugin = plugin;
    plugin->ipcflags = flags;
    SetIPCAdapterSlot(&kIPCCalls);
    return 0;
}

void ForgetPluginAdapter(const plugindescinfo *plugin) {
    if (!plugin || plugin != g_ipcPlugin) return;
    SetIPCAdapterSlot(nullptr);
    g_ipcPlugin = nullptr;
}
