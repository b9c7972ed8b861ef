// The termios back end of serial ports over real pseudo-terminals: the settings each setter makes,
// read back from the kernel; raw mode; the codes' texts and the description; time-outs; the modem
// lines through a recorder (pseudo-terminals have none); closing with the settings restored and the
// written bytes delivered; long device paths.
#include "platform/os/ksos.h"

#include "platform/tempdir.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct PortDeleter {
    void operator()(serialportinfo *port) const { ksos_SerialFree(port); }
};
using Port = std::unique_ptr<serialportinfo, PortDeleter>;

Port OpenPort(const std::string &path,
              const std::vector<std::pair<int (*)(serialportinfo *, uint32_t), uint32_t>> &settings = {}) {
    Port port(ksos_SerialAlloc());
    EXPECT_NE(port, nullptr);
    EXPECT_EQ(ksos_SerialSetDevice(port.get(), path.c_str()), KSOS_SERIAL_OK);
    for (const auto &s : settings) EXPECT_EQ(s.first(port.get(), s.second), KSOS_SERIAL_PORTCLOSED);
    EXPECT_EQ(ksos_SerialOpen(port.get()), KSOS_SERIAL_OK) << path;
    return port;
}

// The modem-control requests the back end made, in order.
std::vector<std::pair<unsigned long, int>> g_modemRequests;
int RecordModemRequest(int, unsigned long request, int lines) {
    g_modemRequests.emplace_back(request, lines);
    return 0;
}

TEST(SerialBackEnd, ANewRecordDescribesItsDefaults) {
    Port port(ksos_SerialAlloc());
    ASSERT_NE(port, nullptr);
    EXPECT_STREQ(
        ksos_SerialDescribe(port.get()),
        "device: /dev/cua00, baud: 9600, data bits: 8, parity: none, stop bits: 1, flow control: off");
    EXPECT_EQ(ksos_SerialDescribe(nullptr), nullptr);
    EXPECT_EQ(ksos_SerialIsOpen(port.get()), 0u);
    EXPECT_EQ(ksos_SerialGetFD(port.get()), -1);

    // An unknown code changes nothing; a known one on a closed port is kept for the next open.
    EXPECT_EQ(ksos_SerialSetBaud(port.get(), 11), KSOS_SERIAL_UNKNOWN);
    EXPECT_EQ(ksos_SerialGetBaud(port.get()), 3u);
    EXPECT_EQ(ksos_SerialSetBaud(port.get(), 4), KSOS_SERIAL_PORTCLOSED);
    EXPECT_EQ(ksos_SerialGetBaud(port.get()), 4u);

    // Everything that needs an open port says so.
    char buffer[4];
    uint32_t count = 7;
    EXPECT_EQ(ksos_SerialRead(port.get(), buffer, 4, &count), KSOS_SERIAL_PORTCLOSED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ksos_SerialWriteTimeout(port.get(), "x", 1, &count, 10), KSOS_SERIAL_PORTCLOSED);
    EXPECT_EQ(ksos_SerialReadFull(port.get(), buffer, 4, &count, 10), KSOS_SERIAL_PORTCLOSED);
    EXPECT_EQ(ksos_SerialPoll(port.get(), &count), KSOS_SERIAL_PORTCLOSED);
    EXPECT_EQ(ksos_SerialClearQueue(port.get()), KSOS_SERIAL_PORTCLOSED);
    EXPECT_EQ(ksos_SerialFlush(port.get()), KSOS_SERIAL_PORTCLOSED);
    EXPECT_EQ(ksos_SerialClose(port.get()), KSOS_SERIAL_PORTCLOSED);
}

TEST(SerialBackEnd, CodesHaveTheirTexts) {
    struct Case {
        const char *(*text)(uint32_t);
        uint32_t code;
        const char *expected;
    } cases[] = {
        {ksos_SerialBaudText, 0, "300"},       {ksos_SerialBaudText, 8, "460800"},
        {ksos_SerialBaudText, 9, "600"},       {ksos_SerialBaudText, 10, "1200"},
        {ksos_SerialBaudText, 11, nullptr},    {ksos_SerialDataBitsText, 0, "5"},
        {ksos_SerialDataBitsText, 4, nullptr}, {ksos_SerialParityText, 2, "even"},
        {ksos_SerialParityText, 3, nullptr},   {ksos_SerialStopBitsText, 1, "2"},
        {ksos_SerialFlowText, 2, "xon/xoff"},  {ksos_SerialFlowText, 3, nullptr},
        {ksos_SerialDTRText, 1, "on"},         {ksos_SerialRTSText, 2, nullptr},
    };
    for (const Case &c : cases) {
        const char *text = c.text(c.code);
        EXPECT_EQ(text ? std::string(text) : "NULL", c.expected ? std::string(c.expected) : "NULL") << c.code;
    }
    EXPECT_STREQ(ksos_SerialErrorText(0), "no error");
    EXPECT_STREQ(ksos_SerialErrorText(9), "timeout error");
    EXPECT_STREQ(ksos_SerialErrorText(11), "port closed error");
    for (int code : {12, -1, KSOS_SERIAL_INTERRUPTED}) EXPECT_EQ(ksos_SerialErrorText(code), nullptr) << code;
}

TEST(SerialBackEnd, OpeningMakesRawModeAndAppliesTheRecordedSettings) {
    PtyPair pty;
    ASSERT_FALSE(pty.path.empty());
    // A line left cooked by another program, reading without a byte count.
    termios cooked = pty.Settings();
    cooked.c_iflag |= ICRNL | IXON | ISTRIP;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_cc[VMIN] = 0;
    cooked.c_cc[VTIME] = 5;
    pty.Apply(cooked);

    Port port = OpenPort(pty.path, {{ksos_SerialSetBaud, 7}, {ksos_SerialSetFlowControl, 2}});
    termios t = pty.Settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
    EXPECT_EQ(cfgetispeed(&t), speed_t(B115200));
    EXPECT_EQ(t.c_iflag, tcflag_t(IGNPAR | IXON | IXOFF | IXANY));
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    for (int c : {VEOF, VEOL, VERASE, VKILL, VINTR, VQUIT, VSUSP}) EXPECT_EQ(t.c_cc[c], 0) << c;

    // Without flow control the input flags are IGNPAR alone and nothing starts or stops the output.
    EXPECT_EQ(ksos_SerialSetFlowControl(port.get(), 0), KSOS_SERIAL_OK);
    t = pty.Settings();
    EXPECT_EQ(t.c_iflag, tcflag_t(IGNPAR));
    EXPECT_EQ(t.c_cc[VSTART], 0);
    EXPECT_EQ(t.c_cc[VSTOP], 0);

    // The descriptor: no controlling terminal taken, not passed on to programs started later.
    const int fd = ksos_SerialGetFD(port.get());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_STREQ(ksos_SerialDescribe(port.get()),
                 ("device: " + pty.path +
                  ", baud: 115200, data bits: 8, parity: none, stop bits: 1, flow control: off")
                     .c_str());

    // Closing gives the line the settings it had.
    EXPECT_EQ(ksos_SerialClose(port.get()), KSOS_SERIAL_OK);
    t = pty.Settings();
    EXPECT_EQ(t.c_iflag, cooked.c_iflag);
    EXPECT_EQ(t.c_oflag, cooked.c_oflag);
    EXPECT_EQ(t.c_lflag, cooked.c_lflag);
    EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&cooked));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 5);
    EXPECT_EQ(ksos_SerialGetFD(port.get()), -1);
}

// The settings the back end wrote last, passed on to the line. A pseudo-terminal forces 8 data
// bits without parity (and refuses 6 and 7 bits), so those fields are checked in what was written;
// the others in what the kernel holds as well.
termios g_written{};
int RecordSettings(int fd, const termios *settings) {
    g_written = *settings;
    tcsetattr(fd, TCSANOW, settings);
    return 0;
}

TEST(SerialBackEnd, EverySetterChangesItsTermiosField) {
    PtyPair pty;
    ksos_SetSerialSettingsWriter(RecordSettings);
    Port port = OpenPort(pty.path);
    const speed_t speeds[] = {B300,   B2400,   B4800,   B9600, B19200, B38400,
                              B57600, B115200, B460800, B600,  B1200};
    for (uint32_t code = 0; code < 11; code++) {
        ASSERT_EQ(ksos_SerialSetBaud(port.get(), code), KSOS_SERIAL_OK) << code;
        const termios t = pty.Settings();
        EXPECT_EQ(cfgetospeed(&t), speeds[code]) << code;
        EXPECT_EQ(cfgetispeed(&t), speeds[code]) << code;
        EXPECT_EQ(ksos_SerialGetBaud(port.get()), code);
    }
    struct Case {
        int (*set)(serialportinfo *, uint32_t);
        uint32_t (*get)(const serialportinfo *);
        uint32_t code;
        tcflag_t termios::*flags;
        tcflag_t mask, expected;
        bool kernelKeeps;
    } cases[] = {
        {ksos_SerialSetDataBits, ksos_SerialGetDataBits, 0, &termios::c_cflag, CSIZE, CS5, false},
        {ksos_SerialSetDataBits, ksos_SerialGetDataBits, 1, &termios::c_cflag, CSIZE, CS6, false},
        {ksos_SerialSetDataBits, ksos_SerialGetDataBits, 2, &termios::c_cflag, CSIZE, CS7, false},
        {ksos_SerialSetDataBits, ksos_SerialGetDataBits, 3, &termios::c_cflag, CSIZE, CS8, true},
        {ksos_SerialSetParity, ksos_SerialGetParity, 1, &termios::c_cflag, PARENB | PARODD, PARENB | PARODD,
         false},
        {ksos_SerialSetParity, ksos_SerialGetParity, 2, &termios::c_cflag, PARENB | PARODD, PARENB, false},
        {ksos_SerialSetParity, ksos_SerialGetParity, 0, &termios::c_cflag, PARENB | PARODD, 0, true},
        {ksos_SerialSetStopBits, ksos_SerialGetStopBits, 1, &termios::c_cflag, CSTOPB, CSTOPB, true},
        {ksos_SerialSetStopBits, ksos_SerialGetStopBits, 0, &termios::c_cflag, CSTOPB, 0, true},
        {ksos_SerialSetFlowControl, ksos_SerialGetFlowControl, 1, &termios::c_cflag, CRTSCTS, CRTSCTS, true},
        {ksos_SerialSetFlowControl, ksos_SerialGetFlowControl, 1, &termios::c_iflag, IXON | IXOFF | IXANY, 0,
         true},
        {ksos_SerialSetFlowControl, ksos_SerialGetFlowControl, 2, &termios::c_cflag, CRTSCTS, 0, true},
        {ksos_SerialSetFlowControl, ksos_SerialGetFlowControl, 2, &termios::c_iflag, IXON | IXOFF | IXANY,
         IXON | IXOFF | IXANY, true},
        {ksos_SerialSetFlowControl, ksos_SerialGetFlowControl, 0, &termios::c_cflag, CRTSCTS, 0, true},
        {ksos_SerialSetFlowControl, ksos_SerialGetFlowControl, 0, &termios::c_iflag, IXON | IXOFF | IXANY, 0,
         true},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.set(port.get(), c.code), KSOS_SERIAL_OK) << c.code;
        EXPECT_EQ(g_written.*c.flags & c.mask, c.expected) << c.code << " mask " << c.mask;
        if (c.kernelKeeps) {
            EXPECT_EQ(pty.Settings().*c.flags & c.mask, c.expected) << c.code << " mask " << c.mask;
        }
        EXPECT_EQ(c.get(port.get()), c.code);
        // A code past the table fails and writes nothing.
        g_written = termios{};
        EXPECT_EQ(c.set(port.get(), 4), KSOS_SERIAL_UNKNOWN);
        EXPECT_EQ(c.get(port.get()), c.code);
        EXPECT_EQ(g_written.c_cflag, 0u);
    }
    EXPECT_EQ(ksos_SerialSetBaud(port.get(), 11), KSOS_SERIAL_UNKNOWN);
    const termios last = pty.Settings();
    EXPECT_EQ(cfgetospeed(&last), speed_t(B1200));
    port.reset();
    ksos_SetSerialSettingsWriter(nullptr);

    // Without the recorder the line refuses what it cannot do, and the code stays.
    port = OpenPort(pty.path);
    EXPECT_EQ(ksos_SerialSetDataBits(port.get(), 2), KSOS_SERIAL_SETTINGS);
    EXPECT_EQ(ksos_SerialGetDataBits(port.get()), 3u);
}

TEST(SerialBackEnd, ModemLinesGoThroughTheReplaceableRequest) {
    PtyPair pty;
    // A pseudo-terminal has no modem lines: the request fails and the stored state stays.
    {
        Port port = OpenPort(pty.path);
        EXPECT_EQ(ksos_SerialSetDTR(port.get(), 1), KSOS_SERIAL_IOCTL);
        EXPECT_EQ(ksos_SerialGetDTR(port.get()), 0u);
        EXPECT_EQ(ksos_SerialSetRTS(port.get(), 2), KSOS_SERIAL_UNKNOWN);
    }
    g_modemRequests.clear();
    ksos_SetSerialModemControl(RecordModemRequest);
    {
        // Lines asked for before the open are set after it; lines never asked for are left alone.
        Port port = OpenPort(pty.path, {{ksos_SerialSetDTR, 1}});
        EXPECT_EQ(g_modemRequests, (std::vector<std::pair<unsigned long, int>>{{TIOCMBIS, TIOCM_DTR}}));
        EXPECT_EQ(ksos_SerialSetRTS(port.get(), 0), KSOS_SERIAL_OK);
        EXPECT_EQ(ksos_SerialSetDTR(port.get(), 0), KSOS_SERIAL_OK);
        EXPECT_EQ(ksos_SerialGetRTS(port.get()), 0u);
        EXPECT_EQ(ksos_SerialGetDTR(port.get()), 0u);
    }
    ksos_SetSerialModemControl(nullptr);
    EXPECT_EQ(g_modemRequests, (std::vector<std::pair<unsigned long, int>>{
                                   {TIOCMBIS, TIOCM_DTR}, {TIOCMBIC, TIOCM_RTS}, {TIOCMBIC, TIOCM_DTR}}));
}

TEST(SerialBackEnd, ReadsWaitForDataOrTheirTime) {
    PtyPair pty;
    Port port = OpenPort(pty.path);
    char buffer[64];
    uint32_t count = 99;
    // A silent line: the time-out, no bytes, after at least the time given.
    for (uint32_t ms : {100u, 20u}) {
        const double start = PtyPair::Now();
        EXPECT_EQ(ksos_SerialReadTimeout(port.get(), buffer, sizeof buffer, &count, ms), KSOS_SERIAL_TIMEOUT);
        EXPECT_GE(PtyPair::Now() - start, ms / 1000.0);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(ksos_SerialReadFull(port.get(), buffer, 8, &count, ms), KSOS_SERIAL_TIMEOUT);
        EXPECT_EQ(count, 0u);
    }

    // The full read waits for all bytes asked for while they arrive in parts.
    std::thread sender([&] {
        pty.Send("abc");
        pty.QueuedAtSlave(3);
        pty.Send("defgh");
    });
    EXPECT_EQ(ksos_SerialReadFull(port.get(), buffer, 8, &count, 10000), KSOS_SERIAL_OK);
    sender.join();
    EXPECT_EQ(std::string(buffer, count), "abcdefgh");

    // Waiting bytes: counted, then cleared; a plain read takes what is there.
    ASSERT_TRUE(pty.Send(std::string(37, 'q')));
    ASSERT_EQ(pty.QueuedAtSlave(37), 37);
    EXPECT_EQ(ksos_SerialPoll(port.get(), &count), KSOS_SERIAL_OK);
    EXPECT_EQ(count, 37u);
    EXPECT_EQ(ksos_SerialClearQueue(port.get()), KSOS_SERIAL_OK);
    EXPECT_EQ(ksos_SerialPoll(port.get(), &count), KSOS_SERIAL_OK);
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(pty.Send("xyz"));
    ASSERT_EQ(pty.QueuedAtSlave(3), 3);
    EXPECT_EQ(ksos_SerialRead(port.get(), buffer, sizeof buffer, &count), KSOS_SERIAL_OK);
    EXPECT_EQ(std::string(buffer, count), "xyz");
}

TEST(SerialBackEnd, AllBytesPassBothWaysAndClosingDeliversWhatWasWritten) {
    PtyPair pty;
    Port port = OpenPort(pty.path);
    const std::string bytes = AllByteValues();
    uint32_t count = 0;
    ASSERT_EQ(ksos_SerialWrite(port.get(), bytes.data(), uint32_t(bytes.size()), &count), KSOS_SERIAL_OK);
    EXPECT_EQ(count, bytes.size());
    EXPECT_EQ(pty.Receive(bytes.size()), bytes);

    ASSERT_TRUE(pty.Send(bytes));
    std::string got;
    char buffer[300];
    while (got.size() < bytes.size()) {
        ASSERT_EQ(ksos_SerialReadTimeout(port.get(), buffer, sizeof buffer, &count, 10000), KSOS_SERIAL_OK);
        got.append(buffer, count);
    }
    EXPECT_EQ(got, bytes);

    // Bytes the peer has not read yet survive the close.
    const std::string thousand(1000, 'k');
    ASSERT_EQ(ksos_SerialWrite(port.get(), thousand.data(), 1000, &count), KSOS_SERIAL_OK);
    ASSERT_EQ(count, 1000u);
    EXPECT_EQ(ksos_SerialClose(port.get()), KSOS_SERIAL_OK);
    EXPECT_EQ(pty.Receive(1000), thousand);
}

TEST(SerialBackEnd, DevicePathsAreNeverCut) {
    PtyPair pty;
    // A link of 60 characters to the slave opens the same line.
    TempDir dir;
    std::string link = dir / "line-";
    ASSERT_LT(link.size(), 60u);
    link += std::string(60 - link.size(), 'x');
    ASSERT_EQ(symlink(pty.path.c_str(), link.c_str()), 0);
    {
        Port port = OpenPort(link);
        EXPECT_EQ(ksos_SerialGetDevice(port.get()), link);
        uint32_t count = 0;
        ASSERT_EQ(ksos_SerialWrite(port.get(), "via link", 8, &count), KSOS_SERIAL_OK);
        EXPECT_EQ(pty.Receive(8), "via link");
    }

    // The longest path is kept whole; its description still fits its buffer; a longer one is refused.
    Port port(ksos_SerialAlloc());
    const std::string longest = "/" + std::string(KSOS_SERIAL_DEVICE_MAX - 1, 'd');
    EXPECT_EQ(ksos_SerialSetDevice(port.get(), longest.c_str()), KSOS_SERIAL_OK);
    EXPECT_EQ(ksos_SerialGetDevice(port.get()), longest);
    const std::string description = ksos_SerialDescribe(port.get());
    EXPECT_EQ(description.size(), 511u);
    const std::string end = ", stop bits: 1, flow control: off";
    EXPECT_EQ(description.substr(description.size() - end.size()), end);
    EXPECT_EQ(ksos_SerialSetDevice(port.get(), (longest + "d").c_str()), KSOS_SERIAL_UNKNOWN);
    EXPECT_EQ(ksos_SerialGetDevice(port.get()), longest);
    EXPECT_EQ(ksos_SerialOpen(port.get()), KSOS_SERIAL_OPEN);

    // A file that is no terminal opens but has no line settings.
    TempDir::Write(dir / "plain", "no terminal");
    EXPECT_EQ(ksos_SerialSetDevice(port.get(), (dir / "plain").c_str()), KSOS_SERIAL_OK);
    EXPECT_EQ(ksos_SerialOpen(port.get()), KSOS_SERIAL_SETTINGS);
    EXPECT_EQ(ksos_SerialIsOpen(port.get()), 0u);
}

} // namespace
