// Message ports: the IPC adapter slot, the open port handle and the message text that SendMessage
// hands to the adapter or the platform.
#include "core/events/ipcports.h"

#include "core/errors/errors.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <vector>

namespace {

const ipcadapterinfo *g_adapter = nullptr;
void *g_port = nullptr; // the adapter's handle of this program's open port

void FreeOpenPort() {
    if (g_port && g_adapter) g_adapter->freeport(g_port);
    g_port = nullptr;
}

} // namespace

void SetIPCAdapterSlot(const ipcadapterinfo *adapter) {
    FreeOpenPort();
    g_adapter = adapter;
}

const ipcadapterinfo *GetIPCAdapterSlot() { return g_adapter; }

int OpenMessagePort(const char *name) {
    if (!g_adapter) return ksos_CreatePort(name);
    FreeOpenPort();
    g_port = g_adapter->createport(name);
    return g_port ? 0 : ERR_CREATEPORT;
}

int SendPortMessage(const char *port, const std::string &command, const std::string *arguments, int count) {
    // The adapter gets a buffer of the command's length + 5 plus each argument's length + 4, which
    // holds the message and its terminating zero with room to spare.
    size_t size = command.size() + 5;
    std::string message = command;
    for (int i = 0; i < count; i++) {
        message += " \"" + arguments[i] + '"';
        size += arguments[i].size() + 4;
    }
    if (!g_adapter) {
        int result = ksos_SendPortMessage(port, message.c_str());
        if (result == ERR_FINDPORT) SetErrorString(port);
        return result;
    }
    if (size > UINT32_MAX) return ERR_MEM;
    std::vector<char> buffer(size, '\0');
    memcpy(buffer.data(), message.data(), message.size());
    return g_adapter->sendmessage(port, buffer.data(), uint32_t(size)) ? 0 : ERR_SENDMESSAGE;
}

void CloseMessagePort() { FreeOpenPort(); }
