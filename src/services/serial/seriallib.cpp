// The "serial" script library: ports opened by device path with their line settings, reads and
// writes with optional time-outs, the input queue polled and cleared, the settings changed while a
// port is open. The terminal work is the platform's (ksos_Serial...); this file owns the objects,
// the commands and their error codes.
#include "services/serial/seriallib.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "core/shutdown.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstdint>

namespace {

// The port objects in creation order (main thread).
serialarrayinfo *g_ports = nullptr;

// Applets compiled before this version cannot use the library.
constexpr int kFirstVersion = 8;

void FreePortRecord(vmstateinfo *L, serialarrayinfo *p) {
    ksos_SerialFree(p->port);
    FreeObjectDataList(L, p->header.data);
    ksos_FreeMem(p);
}

void Unlink(serialarrayinfo *p) {
    for (serialarrayinfo **link = &g_ports; *link; link = &(*link)->next)
        if (*link == p) {
            *link = p->next;
            return;
        }
}

// The argument check of a command on a port and the port of its first argument: 0 or the error.
int BeginCommand(vmstateinfo *L, int min, int max, serialportinfo **port) {
    CheckArgs(L, min, max, 0, 0);
    serialarrayinfo *p = nullptr;
    const int err = FindSerialPort(CheckObjectId(L, 1), &p);
    *port = p ? p->port : nullptr;
    return err;
}

// The settings of the option table at idx into a closed record (defaults where a field is absent;
// codes outside their tables keep the defaults, like the other settings a device refuses).
void ReadOptions(vmstateinfo *L, int idx, serialportinfo *port) {
    struct optioninfo {
        const char *name;
        int (*set)(serialportinfo *, uint32_t);
    };
    static const optioninfo kOptions[] = {
        {"baudrate", ksos_SerialSetBaud},
        {"databits", ksos_SerialSetDataBits},
        {"parity", ksos_SerialSetParity},
        {"stopbits", ksos_SerialSetStopBits},
        {"flowcontrol", ksos_SerialSetFlowControl},
        {"dtr", ksos_SerialSetDTR},
        {"rts", ksos_SerialSetRTS},
    };
    if (vm_GetType(L, idx) != VMT_TABLE) return;
    for (const optioninfo &o : kOptions) {
        int value = 0;
        if (GetFieldInt(L, idx, o.name, &value, nullptr)) o.set(port, uint32_t(value));
    }
}

// The timed-out flag and the platform's result as the command's error (0 for success or time-out).
int TransferError(int result) {
    switch (result) {
    case KSOS_SERIAL_OK:
    case KSOS_SERIAL_TIMEOUT: return 0;
    case KSOS_SERIAL_INTERRUPTED: return ERR_USERABORT;
    default: return ERR_SERIALIO;
    }
}

} // namespace

// ---- Services ----

int FindSerialPort(ksidinfo id, serialarrayinfo **port) {
    for (serialarrayinfo *p = g_ports; p; p = p->next)
        if (SameObjectId(p->header.id, id)) {
            *port = p;
            return 0;
        }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDSERIAL;
}

void FreeAllSerialPorts(vmstateinfo *L) {
    while (serialarrayinfo *p = g_ports) {
        g_ports = p->next;
        FreePortRecord(L, p);
    }
}

// ---- Commands ----

namespace {

int OpenSerialPort(vmstateinfo *L) {
    CheckArgs(L, 2, 3, kFirstVersion, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const char *device = ArgString(L, 2);
    // The old port of that number goes first, so that its device has its settings back before the
    // new one opens (which may be the same device).
    if (!id.automatic) {
        serialarrayinfo *old = nullptr;
        if (FindSerialPort(ksidinfo{id.number, nullptr}, &old) == 0) {
            Unlink(old);
            FreePortRecord(L, old);
        }
    }
    serialportinfo *port = ksos_SerialAlloc();
    if (!port) return ERR_INITSERIAL;
    ReadOptions(L, 3, port);
    if (ksos_SerialSetDevice(port, device) != KSOS_SERIAL_OK || ksos_SerialOpen(port) != KSOS_SERIAL_OK) {
        ksos_SerialFree(port);
        SetErrorString(device);
        return ERR_OPENSERIAL;
    }
    auto *p = static_cast<serialarrayinfo *>(ksos_AllocMem(sizeof(serialarrayinfo), 1));
    if (!p) {
        ksos_SerialFree(port);
        return ERR_MEM;
    }
    p->header.type = KS_TYPE_SERIAL;
    p->header.id = id.automatic ? ksidinfo{0, p} : ksidinfo{id.number, nullptr};
    p->port = port;
    serialarrayinfo **tail = &g_ports;
    while (*tail) tail = &(*tail)->next;
    *tail = p;
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, p);
    return 1;
}

int CloseSerialPort(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    serialarrayinfo *p = nullptr;
    if (int err = FindSerialPort(CheckObjectId(L, 1), &p)) return err;
    Unlink(p);
    FreePortRecord(L, p);
    return 0;
}

int ReadSerialData(vmstateinfo *L) {
    serialportinfo *port = nullptr;
    if (int err = BeginCommand(L, 2, 3, &port)) return err;
    const int count = ArgInt(L, 2);
    const int timeout = OptArgInt(L, 3, 0);
    if (count < 1 || timeout < 0) return ERR_WRONGUSAGE;
    auto *buffer = static_cast<char *>(ksos_AllocMem(size_t(count), 0));
    if (!buffer) return ERR_MEM;
    uint32_t got = 0;
    const int result = timeout == 0
                           ? ksos_SerialRead(port, buffer, uint32_t(count), &got)
                           : ksos_SerialReadTimeout(port, buffer, uint32_t(count), &got, uint32_t(timeout));
    if (int code = TransferError(result)) {
        ksos_FreeMem(buffer);
        return code;
    }
    vm_PushStringLen(L, buffer, got);
    ksos_FreeMem(buffer);
    vm_PushNumber(L, got);
    vm_PushNumber(L, timeout != 0 && result == KSOS_SERIAL_TIMEOUT ? 1 : 0);
    return 3;
}

int WriteSerialData(vmstateinfo *L) {
    serialportinfo *port = nullptr;
    if (int err = BeginCommand(L, 2, 3, &port)) return err;
    size_t length = 0;
    const char *data = ArgString(L, 2, &length);
    const int timeout = OptArgInt(L, 3, 0);
    if (length == 0 || timeout < 0) return ERR_WRONGUSAGE;
    // One write moves at most what one system call takes; larger strings report what it took.
    const uint32_t asked = uint32_t(std::min<size_t>(length, UINT32_MAX));
    uint32_t put = 0;
    const int result = timeout == 0 ? ksos_SerialWrite(port, data, asked, &put)
                                    : ksos_SerialWriteTimeout(port, data, asked, &put, uint32_t(timeout));
    if (int code = TransferError(result)) return code;
    vm_PushNumber(L, put);
    vm_PushNumber(L, timeout != 0 && result == KSOS_SERIAL_TIMEOUT ? 1 : 0);
    return 2;
}

int FlushSerialPort(vmstateinfo *L) {
    serialportinfo *port = nullptr;
    if (int err = BeginCommand(L, 1, 1, &port)) return err;
    return ksos_SerialFlush(port) == KSOS_SERIAL_OK ? 0 : ERR_SERIALIO;
}

// The setters and getters of one setting each, by the order of the table below.
struct settingcommandinfo {
    int (*set)(serialportinfo *, uint32_t);
    uint32_t (*get)(const serialportinfo *);
};
const settingcommandinfo kSettings[] = {
    {ksos_SerialSetBaud, ksos_SerialGetBaud},
    {ksos_SerialSetDataBits, ksos_SerialGetDataBits},
    {ksos_SerialSetParity, ksos_SerialGetParity},
    {ksos_SerialSetStopBits, ksos_SerialGetStopBits},
    {ksos_SerialSetFlowControl, ksos_SerialGetFlowControl},
    {ksos_SerialSetDTR, ksos_SerialGetDTR},
    {ksos_SerialSetRTS, ksos_SerialGetRTS},
};

int SetSetting(vmstateinfo *L, const settingcommandinfo &s) {
    serialportinfo *port = nullptr;
    if (int err = BeginCommand(L, 2, 2, &port)) return err;
    // Any failure (an unknown code, a device that refuses it) leaves the setting as it was.
    return s.set(port, uint32_t(ArgInt(L, 2))) == KSOS_SERIAL_OK ? 0 : ERR_WRONGUSAGE;
}

int GetSetting(vmstateinfo *L, const settingcommandinfo &s) {
    serialportinfo *port = nullptr;
    if (int err = BeginCommand(L, 1, 1, &port)) return err;
    vm_PushNumber(L, s.get(port));
    return 1;
}

template <int I>
int SetCommand(vmstateinfo *L) {
    return SetSetting(L, kSettings[I]);
}
template <int I>
int GetCommand(vmstateinfo *L) {
    return GetSetting(L, kSettings[I]);
}

int PollSerialQueue(vmstateinfo *L) {
    serialportinfo *port = nullptr;
    if (int err = BeginCommand(L, 1, 1, &port)) return err;
    uint32_t count = 0;
    if (ksos_SerialPoll(port, &count) != KSOS_SERIAL_OK) return ERR_SERIALIO;
    vm_PushNumber(L, count);
    return 1;
}

int ClearSerialQueue(vmstateinfo *L) {
    serialportinfo *port = nullptr;
    if (int err = BeginCommand(L, 1, 1, &port)) return err;
    return ksos_SerialClearQueue(port) == KSOS_SERIAL_OK ? 0 : ERR_SERIALIO;
}

const commandinfo kCommands[] = {
    {"OpenSerialPort", OpenSerialPort},
    {"CloseSerialPort", CloseSerialPort},
    {"ReadSerialData", ReadSerialData},
    {"WriteSerialData", WriteSerialData},
    {"FlushSerialPort", FlushSerialPort},
    {"SetBaudRate", SetCommand<0>},
    {"SetDataBits", SetCommand<1>},
    {"SetParity", SetCommand<2>},
    {"SetStopBits", SetCommand<3>},
    {"SetFlowControl", SetCommand<4>},
    {"SetDTR", SetCommand<5>},
    {"SetRTS", SetCommand<6>},
    {"GetBaudRate", GetCommand<0>},
    {"GetDataBits", GetCommand<1>},
    {"GetParity", GetCommand<2>},
    {"GetStopBits", GetCommand<3>},
    {"GetFlowControl", GetCommand<4>},
    {"GetDTR", GetCommand<5>},
    {"GetRTS", GetCommand<6>},
    {"PollSerialQueue", PollSerialQueue},
    {"ClearSerialQueue", ClearSerialQueue},
    {nullptr, nullptr},
};

const constantinfo kConstants[] = {
    {"BAUD_300", nullptr, 0},      {"BAUD_2400", nullptr, 1},     {"BAUD_4800", nullptr, 2},
    {"BAUD_9600", nullptr, 3},     {"BAUD_19200", nullptr, 4},    {"BAUD_38400", nullptr, 5},
    {"BAUD_57600", nullptr, 6},    {"BAUD_115200", nullptr, 7},   {"BAUD_460800", nullptr, 8},
    {"BAUD_600", nullptr, 9},      {"BAUD_1200", nullptr, 10},    {"DATA_5", nullptr, 0},
    {"DATA_6", nullptr, 1},        {"DATA_7", nullptr, 2},        {"DATA_8", nullptr, 3},
    {"PARITY_NONE", nullptr, 0},   {"PARITY_ODD", nullptr, 1},    {"PARITY_EVEN", nullptr, 2},
    {"STOP_1", nullptr, 0},        {"STOP_2", nullptr, 1},        {"FLOW_OFF", nullptr, 0},
    {"FLOW_HARDWARE", nullptr, 1}, {"FLOW_XON_XOFF", nullptr, 2}, {"DTR_OFF", nullptr, 0},
    {"DTR_ON", nullptr, 1},        {"RTS_OFF", nullptr, 0},       {"RTS_ON", nullptr, 1},
    {nullptr, nullptr, 0},
};

} // namespace

int InitSerialLibrary(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int err = RegisterCommandTable(kCommands, "serial")) return err;
    vm_RegisterStaticConstants(L, kConstants);
    if (int err = RegisterObjectList(&g_ports)) return err;
    SetLibraryCleanup(CLEANUP_SERIAL, FreeAllSerialPorts);
    return 0;
}
