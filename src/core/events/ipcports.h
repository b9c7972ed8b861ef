// Message ports between programs: CreatePort and SendMessage go through the IPC adapter when a
// plugin provides one, else through the platform, which has no ports on this desktop.
#pragma once

#include <cstdint>
#include <string>

// The entry points of the IPC adapter.
struct ipcadapterinfo {
    void *(*createport)(const char *name); // a port handle, or NULL when it cannot be made
    void (*freeport)(void *port);
    // Sends the zero-ended text, held in a buffer of size bytes, to the named port: non-zero when sent.
    int (*sendmessage)(const char *port, char *text, uint32_t size);
};

// The plugin manager sets the adapter while plugins initialise at start-up; NULL: the platform's ports.
void SetIPCAdapterSlot(const ipcadapterinfo *adapter);
const ipcadapterinfo *GetIPCAdapterSlot();

// Opens this program's port under the name (a port open before is freed first). 0 or
// ERR_CREATEPORT.
int OpenMessagePort(const char *name);
// Sends the command with its arguments, each in double quotes after a blank, to the named port.
// 0, ERR_SENDMESSAGE (the adapter could not send it), ERR_FINDPORT (no such port, with its name) or
// ERR_MEM.
int SendPortMessage(const char *port, const std::string &command, const std::string *arguments, int count);
// Shutdown: frees the open port through the adapter.
void CloseMessagePort();
