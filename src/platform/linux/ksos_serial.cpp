// Serial ports over termios: one record per port with its settings as codes, the device opened in raw
// mode, the settings applied through tcsetattr, and reads and writes that wait in poll().
//
// The descriptor stays non-blocking: every wait happens in poll(), on the port and on the quit
// descriptor of the signal policy, so that a read or write without time-out ends on Ctrl-C or
// SIGTERM instead of holding the player. A read moves what one read() gives once data are there, a
// write what one write() takes once the port accepts data. Closing drains the written output
// (bounded by the time the queued bytes need at the line speed) and discards only pending input,
// so that what a write reported as written is never thrown away.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/linux/ksos_linux.h"

struct serialportinfo {
    std::string device = "/dev/cua00";
    int fd = -1;
    termios saved{}; // the device's settings at open, restored at close
    uint32_t baud = 3;
    uint32_t databits = 3;
    uint32_t stopbits = 0;
    uint32_t flowcontrol = 0;
    uint32_t parity = 0;
    uint32_t open = 0;
    uint32_t dtr = 0, rts = 0;
    // The modem lines are changed only when a setter asked for it; otherwise they stay as found.
    bool dtrrequested = false, rtsrequested = false;
};

namespace {

const char *const kErrorTexts[] = {
    "no error",   "unknown error", "open error",   "close error",   "flush error", "get/set settings error",
    "read error", "write error",   "select error", "timeout error", "ioctl error", "port closed error"};
const char *const kBaudTexts[] = {"300",   "2400",   "4800",   "9600", "19200", "38400",
                                  "57600", "115200", "460800", "600",  "1200"};
const speed_t kSpeeds[] = {B300, B2400, B4800, B9600, B19200, B38400, B57600, B115200, B460800, B600, B1200};
const uint32_t kBitsPerSecond[] = {300, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 460800, 600, 1200};
const char *const kDataBitsTexts[] = {"5", "6", "7", "8"};
const tcflag_t kCharacterSizes[] = {CS5, CS6, CS7, CS8};
const char *const kParityTexts[] = {"none", "odd", "even"};
const char *const kStopBitsTexts[] = {"1", "2"};
const char *const kFlowTexts[] = {"off", "hardware", "xon/xoff"};
const char *const kLineTexts[] = {"off", "on"};

constexpr uint32_t kFlowHardware = 1, kFlowXonXoff = 2;
constexpr cc_t kDC1 = 0x11, kDC3 = 0x13;
// Closing waits this long beyond the time the queued output needs at the line speed.
constexpr int64_t kDrainSlackUs = 500000;

template <size_t N>
const char *TextOf(const char *const (&table)[N], uint32_t code) {
    return code < N ? table[code] : nullptr;
}

int ModemIoctl(int fd, unsigned long request, int lines) { return ioctl(fd, request, &lines); }

int WriteSettings(int fd, const termios *settings) { return tcsetattr(fd, TCSANOW, settings); }

// Main thread (tests replace them before they open a port).
ksos_serialmodemfunc g_modemControl = ModemIoctl;
ksos_serialsettingsfunc g_writeSettings = WriteSettings;

int64_t NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Microseconds that count bytes need on the line: a start bit, the data bits, the parity bit and
// the stop bits each.
int64_t LineTimeUs(const serialportinfo *port, int64_t count) {
    const int64_t bits = 1 + 5 + port->databits + (port->parity ? 1 : 0) + (port->stopbits ? 2 : 1);
    return count * bits * 1000000 / kBitsPerSecond[port->baud];
}

// ---- Settings ----

void EditSpeed(termios &t, uint32_t code) {
    cfsetispeed(&t, kSpeeds[code]);
    cfsetospeed(&t, kSpeeds[code]);
}

void EditDataBits(termios &t, uint32_t code) { t.c_cflag = (t.c_cflag & ~CSIZE) | kCharacterSizes[code]; }

void EditParity(termios &t, uint32_t code) {
    if (code == 0)
        t.c_cflag &= ~(PARENB | PARODD);
    else if (code == 1)
        t.c_cflag |= PARENB | PARODD;
    else
        t.c_cflag = (t.c_cflag | PARENB) & ~PARODD;
}

void EditStopBits(termios &t, uint32_t code) {
    if (code)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;
}

// Linux has one bit for both directions of hardware flow control. With xon/xoff the start and stop
// characters are DC1 and DC3; otherwise they are disabled, so that no data byte stops the output.
void EditFlowControl(termios &t, uint32_t code) {
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VSTART] = t.c_cc[VSTOP] = _POSIX_VDISABLE;
    if (code == kFlowHardware) t.c_cflag |= CRTSCTS;
    if (code == kFlowXonXoff) {
        t.c_iflag |= IXON | IXOFF | IXANY;
        t.c_cc[VSTART] = kDC1;
        t.c_cc[VSTOP] = kDC3;
    }
}

struct settinginfo {
    uint32_t serialportinfo::*field;
    uint32_t count;
    void (*edit)(termios &t, uint32_t code);
};
const settinginfo kBaud{&serialportinfo::baud, 11, EditSpeed};
const settinginfo kDataBits{&serialportinfo::databits, 4, EditDataBits};
const settinginfo kParity{&serialportinfo::parity, 3, EditParity};
const settinginfo kStopBits{&serialportinfo::stopbits, 2, EditStopBits};
const settinginfo kFlowControl{&serialportinfo::flowcontrol, 3, EditFlowControl};
const settinginfo *const kTermiosSettings[] = {&kBaud, &kDataBits, &kParity, &kStopBits, &kFlowControl};

int ApplySetting(serialportinfo *port, const settinginfo &s, uint32_t code) {
    termios t;
    if (tcgetattr(port->fd, &t) != 0) return KSOS_SERIAL_SETTINGS;
    s.edit(t, code);
    if (g_writeSettings(port->fd, &t) != 0) return KSOS_SERIAL_SETTINGS;
    return KSOS_SERIAL_OK;
}

int SetCode(serialportinfo *port, const settinginfo &s, uint32_t code) {
    if (!port || code >= s.count) return KSOS_SERIAL_UNKNOWN;
    if (!port->open) {
        port->*s.field = code; // applied at the next open
        return KSOS_SERIAL_PORTCLOSED;
    }
    if (int result = ApplySetting(port, s, code)) return result;
    port->*s.field = code;
    return KSOS_SERIAL_OK;
}

int ApplyLine(serialportinfo *port, int line, uint32_t on) {
    return g_modemControl(port->fd, on ? TIOCMBIS : TIOCMBIC, line) == 0 ? KSOS_SERIAL_OK : KSOS_SERIAL_IOCTL;
}

int SetLine(serialportinfo *port, uint32_t serialportinfo::*field, bool serialportinfo::*requested, int line,
            uint32_t code) {
    if (!port || code > 1) return KSOS_SERIAL_UNKNOWN;
    if (!port->open) {
        port->*field = code;
        port->*requested = true;
        return KSOS_SERIAL_PORTCLOSED;
    }
    if (int result = ApplyLine(port, line, code)) return result;
    port->*field = code;
    port->*requested = true;
    return KSOS_SERIAL_OK;
}

// Raw mode: no input processing but ignoring parity errors, no output processing, no canonical
// input, echo or signals; the receiver on, modem status ignored; every special character disabled;
// a read waits for one byte without a character timer.
void MakeRaw(termios &t) {
    t.c_iflag = IGNPAR;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag |= CLOCAL | CREAD;
    for (int c : {VEOF, VEOL, VERASE, VKILL, VINTR, VQUIT, VSUSP, VSTART, VSTOP}) t.c_cc[c] = _POSIX_VDISABLE;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// ---- Waiting ----

int PollTimeout(int64_t deadline) {
    if (deadline < 0) return -1;
    const int64_t left = deadline - NowUs();
    if (left <= 0) return 0;
    return int(std::min<int64_t>((left + 999) / 1000, INT_MAX));
}

int64_t DeadlineAfter(uint32_t milliseconds) { return NowUs() + int64_t(milliseconds) * 1000; }

// Waits until fd (or, with fd -1, nothing) is ready for events or the deadline (-1: none) has
// passed, or a quit request comes: OK, TIMEOUT, SELECT or INTERRUPTED.
int WaitFor(int fd, short events, int64_t deadline) {
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {kslinux::QuitRequestFd(), POLLIN, 0}};
        const int timeout = PollTimeout(deadline);
        const int n = poll(p, 2, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return KSOS_SERIAL_SELECT;
        }
        if (p[1].revents && kslinux::TakeQuitRequest()) return KSOS_SERIAL_INTERRUPTED;
        if (fd >= 0 && p[0].revents) return (p[0].revents & POLLNVAL) ? KSOS_SERIAL_SELECT : KSOS_SERIAL_OK;
        if (n == 0 && deadline >= 0 && NowUs() >= deadline) return KSOS_SERIAL_TIMEOUT;
    }
}

// One read or write once the port is ready, waiting until the deadline (-1: none).
int Transfer(serialportinfo *port, void *buffer, uint32_t length, uint32_t *count, int64_t deadline,
             bool write) {
    if (count) *count = 0;
    if (!port || !port->open) return KSOS_SERIAL_PORTCLOSED;
    const int failure = write ? KSOS_SERIAL_WRITE : KSOS_SERIAL_READ;
    if (!count || (!buffer && length)) return failure;
    if (length == 0) return KSOS_SERIAL_OK;
    // The call is tried first: a port that has data (or room) needs no wait, and a quit request
    // matters only to a call that would wait.
    for (;;) {
        const ssize_t n = write ? ::write(port->fd, buffer, length) : ::read(port->fd, buffer, length);
        if (n > 0) {
            *count = uint32_t(n);
            return KSOS_SERIAL_OK;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return failure; // an error, or the other side hung up
        if (int result = WaitFor(port->fd, write ? POLLOUT : POLLIN, deadline)) return result;
    }
}

int QueuedInput(const serialportinfo *port, uint32_t *count) {
    int queued = 0;
    if (ioctl(port->fd, FIONREAD, &queued) != 0 || queued < 0) return KSOS_SERIAL_IOCTL;
    *count = uint32_t(queued);
    return KSOS_SERIAL_OK;
}

// Waits for the written output to leave, at most the time it needs at the line speed plus a slack.
void DrainOutput(const serialportinfo *port) {
    int queued = 0;
    if (ioctl(port->fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    const int64_t deadline = NowUs() + LineTimeUs(port, queued) + kDrainSlackUs;
    while (ioctl(port->fd, TIOCOUTQ, &queued) == 0 && queued > 0 && NowUs() < deadline) {
        const int64_t step = std::clamp<int64_t>(LineTimeUs(port, queued), 1000, deadline - NowUs());
        if (WaitFor(-1, 0, NowUs() + step) == KSOS_SERIAL_INTERRUPTED) return;
    }
}

} // namespace

extern "C" {

serialportinfo *ksos_SerialAlloc(void) { return new (std::nothrow) serialportinfo; }

void ksos_SerialFree(serialportinfo *port) {
    if (!port) return;
    if (port->open) ksos_SerialClose(port);
    delete port;
}

int ksos_SerialSetDevice(serialportinfo *port, const char *name) {
    if (!port || !name || strlen(name) > KSOS_SERIAL_DEVICE_MAX) return KSOS_SERIAL_UNKNOWN;
    port->device = name;
    return KSOS_SERIAL_OK;
}

int ksos_SerialOpen(serialportinfo *port) {
    if (!port || port->open) return KSOS_SERIAL_OPEN;
    const int fd = open(port->device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return KSOS_SERIAL_OPEN;
    termios t;
    if (tcflush(fd, TCIOFLUSH) != 0 || tcgetattr(fd, &port->saved) != 0 || tcgetattr(fd, &t) != 0) {
        close(fd);
        return KSOS_SERIAL_SETTINGS;
    }
    MakeRaw(t);
    if (g_writeSettings(fd, &t) != 0) {
        close(fd);
        return KSOS_SERIAL_SETTINGS;
    }
    port->fd = fd;
    port->open = 1;
    // The recorded settings; a device that refuses one keeps its own.
    for (const settinginfo *s : kTermiosSettings) ApplySetting(port, *s, port->*s->field);
    if (port->dtrrequested) ApplyLine(port, TIOCM_DTR, port->dtr);
    if (port->rtsrequested) ApplyLine(port, TIOCM_RTS, port->rts);
    return KSOS_SERIAL_OK;
}

int ksos_SerialClose(serialportinfo *port) {
    if (!port || !port->open) return KSOS_SERIAL_PORTCLOSED;
    DrainOutput(port);
    tcflush(port->fd, TCIFLUSH);
    g_writeSettings(port->fd, &port->saved);
    const int closed = close(port->fd);
    port->fd = -1;
    port->open = 0;
    return closed == 0 ? KSOS_SERIAL_OK : KSOS_SERIAL_CLOSE;
}

int ksos_SerialFlush(serialportinfo *port) {
    if (!port || !port->open) return KSOS_SERIAL_PORTCLOSED;
    return tcflush(port->fd, TCIOFLUSH) == 0 ? KSOS_SERIAL_OK : KSOS_SERIAL_FLUSH;
}

int ksos_SerialPoll(serialportinfo *port, uint32_t *count) {
    if (count) *count = 0;
    if (!port || !port->open) return KSOS_SERIAL_PORTCLOSED;
    if (!count) return KSOS_SERIAL_IOCTL;
    return QueuedInput(port, count);
}

int ksos_SerialClearQueue(serialportinfo *port) {
    if (!port || !port->open) return KSOS_SERIAL_PORTCLOSED;
    uint32_t queued = 0;
    if (int result = QueuedInput(port, &queued)) return result;
    char scratch[4096];
    while (queued > 0) {
        const ssize_t n = read(port->fd, scratch, std::min<size_t>(queued, sizeof scratch));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break; // someone else took them
        if (n <= 0) return KSOS_SERIAL_READ;
        queued -= uint32_t(n);
    }
    return KSOS_SERIAL_OK;
}

int ksos_SerialRead(serialportinfo *port, void *buffer, uint32_t length, uint32_t *count) {
    return Transfer(port, buffer, length, count, -1, false);
}

int ksos_SerialReadTimeout(serialportinfo *port, void *buffer, uint32_t length, uint32_t *count,
                           uint32_t milliseconds) {
    return Transfer(port, buffer, length, count, DeadlineAfter(milliseconds), false);
}

int ksos_SerialReadFull(serialportinfo *port, void *buffer, uint32_t length, uint32_t *count,
                        uint32_t milliseconds) {
    if (count) *count = 0;
    if (!port || !port->open) return KSOS_SERIAL_PORTCLOSED;
    if (!count || !buffer) return KSOS_SERIAL_READ;
    const int64_t deadline = milliseconds ? DeadlineAfter(milliseconds) : -1;
    uint32_t queued = 0;
    for (;;) {
        if (QueuedInput(port, &queued)) return KSOS_SERIAL_READ;
        if (queued >= length || (deadline >= 0 && NowUs() >= deadline)) break;
        // Nothing there: wait for the first byte. Some bytes there: wait the time the missing ones
        // need on the line, at least a millisecond, then look again.
        int result;
        if (queued == 0) {
            result = WaitFor(port->fd, POLLIN, deadline);
        } else {
            int64_t until = NowUs() + std::max<int64_t>(LineTimeUs(port, length - queued), 1000);
            if (deadline >= 0) until = std::min(until, deadline);
            result = WaitFor(-1, 0, until);
        }
        // A time-out here ends only a look; the limit is checked above.
        if (result != KSOS_SERIAL_OK && result != KSOS_SERIAL_TIMEOUT) return result;
    }
    if (queued == 0) return KSOS_SERIAL_TIMEOUT;
    return Transfer(port, buffer, std::min(length, queued), count, -1, false);
}

int ksos_SerialWrite(serialportinfo *port, const void *data, uint32_t length, uint32_t *count) {
    return Transfer(port, const_cast<void *>(data), length, count, -1, true);
}

int ksos_SerialWriteTimeout(serialportinfo *port, const void *data, uint32_t length, uint32_t *count,
                            uint32_t milliseconds) {
    return Transfer(port, const_cast<void *>(data), length, count, DeadlineAfter(milliseconds), true);
}

int ksos_SerialSetBaud(serialportinfo *port, uint32_t code) { return SetCode(port, kBaud, code); }
int ksos_SerialSetDataBits(serialportinfo *port, uint32_t code) { return SetCode(port, kDataBits, code); }
int ksos_SerialSetParity(serialportinfo *port, uint32_t code) { return SetCode(port, kParity, code); }
int ksos_SerialSetStopBits(serialportinfo *port, uint32_t code) { return SetCode(port, kStopBits, code); }
int ksos_SerialSetFlowControl(serialportinfo *port, uint32_t code) {
    return SetCode(port, kFlowControl, code);
}
int ksos_SerialSetDTR(serialportinfo *port, uint32_t code) {
    return SetLine(port, &serialportinfo::dtr, &serialportinfo::dtrrequested, TIOCM_DTR, code);
}
int ksos_SerialSetRTS(serialportinfo *port, uint32_t code) {
    return SetLine(port, &serialportinfo::rts, &serialportinfo::rtsrequested, TIOCM_RTS, code);
}

const char *ksos_SerialGetDevice(const serialportinfo *port) { return port ? port->device.c_str() : nullptr; }
uint32_t ksos_SerialGetBaud(const serialportinfo *port) { return port ? port->baud : 0; }
uint32_t ksos_SerialGetDataBits(const serialportinfo *port) { return port ? port->databits : 0; }
uint32_t ksos_SerialGetParity(const serialportinfo *port) { return port ? port->parity : 0; }
uint32_t ksos_SerialGetStopBits(const serialportinfo *port) { return port ? port->stopbits : 0; }
uint32_t ksos_SerialGetFlowControl(const serialportinfo *port) { return port ? port->flowcontrol : 0; }
uint32_t ksos_SerialGetDTR(const serialportinfo *port) { return port ? port->dtr : 0; }
uint32_t ksos_SerialGetRTS(const serialportinfo *port) { return port ? port->rts : 0; }
uint32_t ksos_SerialIsOpen(const serialportinfo *port) { return port ? port->open : 0; }
int ksos_SerialGetFD(const serialportinfo *port) { return port ? port->fd : -1; }

const char *ksos_SerialErrorText(int code) {
    return code < 0 ? nullptr : TextOf(kErrorTexts, uint32_t(code));
}
const char *ksos_SerialBaudText(uint32_t code) { return TextOf(kBaudTexts, code); }
const char *ksos_SerialDataBitsText(uint32_t code) { return TextOf(kDataBitsTexts, code); }
const char *ksos_SerialParityText(uint32_t code) { return TextOf(kParityTexts, code); }
const char *ksos_SerialStopBitsText(uint32_t code) { return TextOf(kStopBitsTexts, code); }
const char *ksos_SerialFlowText(uint32_t code) { return TextOf(kFlowTexts, code); }
const char *ksos_SerialDTRText(uint32_t code) { return TextOf(kLineTexts, code); }
const char *ksos_SerialRTSText(uint32_t code) { return TextOf(kLineTexts, code); }

const char *ksos_SerialDescribe(const serialportinfo *port) {
    static char description[512];
    if (!port) return nullptr;
    char settings[256];
    snprintf(settings, sizeof settings,
             ", baud: %s, data bits: %s, parity: %s, stop bits: %s, flow control: %s",
             ksos_SerialBaudText(port->baud), ksos_SerialDataBitsText(port->databits),
             ksos_SerialParityText(port->parity), ksos_SerialStopBitsText(port->stopbits),
             ksos_SerialFlowText(port->flowcontrol));
    // The settings always fit; a device path too long for the rest is shortened.
    const int room = int(sizeof description) - 1 - int(strlen("device: ")) - int(strlen(settings));
    snprintf(description, sizeof description, "device: %.*s%s", room, port->device.c_str(), settings);
    return description;
}

void ksos_SetSerialModemControl(ksos_serialmodemfunc control) {
    g_modemControl = control ? control : ModemIoctl;
}

void ksos_SetSerialSettingsWriter(ksos_serialsettingsfunc write) {
    g_writeSettings = write ? write : WriteSettings;
}

} // extern "C"
