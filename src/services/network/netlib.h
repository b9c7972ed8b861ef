// The "network" script library: TCP connections and servers with their events, UDP objects, name
// and address queries, and the HTTP and FTP transfer client (DownloadFile, UploadFile).
#pragma once

#include "core/events/callbacks.h"
#include "core/objects.h"
#include "services/network/nettransport.h"
#include "vm/vm.h"

#include <cstdint>

// One connection of the script (object type CLIENT).
struct clientarrayinfo {
    objectheaderinfo header;
    clientarrayinfo *next;
    connectioninfo *conn;
    uint32_t dataready; // OnReceiveData fired and ReceiveData has not been called since
    uint32_t closed;    // OnDisconnect fired
};

// One listening socket (object type SERVER).
struct serverarrayinfo {
    objectheaderinfo header;
    serverarrayinfo *next;
    int32_t fd;
    int family;
    uint32_t watchready;
    bool watched;
};

// UDP roles.
enum : int { UDPROLE_SERVER = 0, UDPROLE_CLIENT = 1, UDPROLE_NONE = 2 };

// One UDP object (object type UDPOBJECT).
struct udpobjectarrayinfo {
    objectheaderinfo header;
    udpobjectarrayinfo *next;
    int32_t fd;
    int family;
    uint32_t dataready;
    int role;
    uint32_t watchready;
    bool watched;
};

// Init of the library table's "network" row (the globals table is pushed). 0 or an error code.
int InitNetworkLibrary(vmstateinfo *L);
// Shutdown: closes every connection, server and UDP object and ends the socket layer.
void FreeNetworkLibrary(vmstateinfo *L);

// Look-ups: 0, ERR_FINDARRAY for an unknown handle, or the kind's error with the number.
int FindClient(ksidinfo id, clientarrayinfo **out);
int FindServer(ksidinfo id, serverarrayinfo **out);
int FindUdpObject(ksidinfo id, udpobjectarrayinfo **out);
// Writes "inbuilt" or the adapter plugin's name for the connection (GetAttribute's ATTRADAPTER): 0 or the look-up's error.
int GetConnectionAdapterName(ksidinfo id, char *buffer, size_t size);

// One network stage of the event dispatcher (NETPOLL_ stages): appends its events. 0 or ERR_MEM.
int PollNetworkStage(vmstateinfo *L, int stage, const evtfuncinfo *slot);

// The command halves in the other files of the library.
int CreateUDPObject(vmstateinfo *L);
int CloseUDPObject(vmstateinfo *L);
int SendUDPData(vmstateinfo *L);
int ReceiveUDPData(vmstateinfo *L);
int GetConnectionIP(vmstateinfo *L);
int GetConnectionPort(vmstateinfo *L);
int GetConnectionProtocol(vmstateinfo *L);
int GetLocalIP(vmstateinfo *L);
int GetLocalPort(vmstateinfo *L);
int GetLocalProtocol(vmstateinfo *L);
int GetHostName(vmstateinfo *L);
int ToIP(vmstateinfo *L);
int ToHostName(vmstateinfo *L);
int ResolveHostName(vmstateinfo *L);
int GetLocalInterfaces(vmstateinfo *L);
int GetMACAddress(vmstateinfo *L);
int IsOnline(vmstateinfo *L);
int DownloadFile(vmstateinfo *L);
int UploadFile(vmstateinfo *L);
// UDP objects for the poller and the shutdown (netaddr.cpp).
udpobjectarrayinfo **UdpListHead();
void FreeUdpRecord(vmstateinfo *L, udpobjectarrayinfo *u, bool purge);
