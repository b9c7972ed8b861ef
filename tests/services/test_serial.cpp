// The serial library over real pseudo-terminals: its commands called as the interpreter calls them
// (the test holds the master side of each line and reads the settings back from the kernel), and
// applets run through the player with the line's path in their text.
#include "services/serial/seriallib.h"

#include "core/errors/errors.h"
#include "core/objecttypes.h"
#include "platform/tempdir.h"

#include "assemble_applet.h"
#include "support/child_run.h"
#include "support/pty_pair.h"
#include "support/test_files.h"
#include "vmlib_fixture.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// An argument of a call: a number, a text, Nil or an option table of numbers.
struct Arg {
    enum Kind { Number, Text, Nil, Table } kind;
    double number = 0;
    std::string text;
    std::vector<std::pair<std::string, double>> fields;
    Arg(int n) : kind(Number), number(n) {}
    Arg(const char *t) : kind(Text), text(t) {}
    Arg(std::string t) : kind(Text), text(std::move(t)) {}
    static Arg Options(std::vector<std::pair<std::string, double>> f) {
        Arg a(0);
        a.kind = Table;
        a.fields = std::move(f);
        return a;
    }
    static Arg None() {
        Arg a(0);
        a.kind = Nil;
        return a;
    }
};

// The requests the library made for the modem lines, in order.
std::vector<std::pair<unsigned long, int>> g_modemRequests;
int RecordModemRequest(int, unsigned long request, int lines) {
    g_modemRequests.emplace_back(request, lines);
    return 0;
}

bool SameSettings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && cfgetospeed(&a) == cfgetospeed(&b) && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

// A line as another program leaves it: cooked, echoing, at 19200 baud.
termios Cooked(const PtyPair &pty) {
    termios t = pty.Settings();
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ISIG;
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    pty.Apply(t);
    return pty.Settings();
}

std::string Message(int code) {
    char text[256];
    FormatErrorMessage(code, text, sizeof text);
    return text;
}

class SerialLibrary : public VmLibraryTest {
protected:
    void SetUp() override { OpenWith(InitSerialLibrary); }
    void TearDown() override {
        FreeAllSerialPorts(L);
        Close();
        ksos_SetSerialModemControl(nullptr);
    }
    int Do(const char *command, const std::vector<Arg> &args) {
        return Call(command, [&](vmstateinfo *S) {
            for (const Arg &a : args) {
                switch (a.kind) {
                case Arg::Number: vm_PushNumber(S, a.number); break;
                case Arg::Text: vm_PushStringLen(S, a.text.data(), a.text.size()); break;
                case Arg::Nil: vm_PushNil(S); break;
                case Arg::Table:
                    vm_NewTable(S);
                    for (const auto &f : a.fields) SetFieldNumber(S, f.first.c_str(), f.second);
                    break;
                }
            }
        });
    }
    double Number(const char *command, const std::vector<Arg> &args) {
        EXPECT_EQ(Do(command, args), 0) << command;
        return Result();
    }
    // ReadSerialData's three results as "data|count|timed-out".
    std::string Read(const std::vector<Arg> &args) {
        const int err = Do("ReadSerialData", args);
        if (err) return "error " + std::to_string(err);
        return ResultText(1) + "|" + std::to_string(int(Result(2))) + "|" + std::to_string(int(Result(3)));
    }
};

TEST_F(SerialLibrary, ReopeningAnIdGivesTheOldLineItsSettingsBackFirst) {
    PtyPair a, b;
    const termios cookedA = Cooked(a), cookedB = Cooked(b);
    ASSERT_EQ(Do("OpenSerialPort", {1, a.path}), 0);
    EXPECT_FALSE(SameSettings(a.Settings(), cookedA));
    // The same line again under the same number: had the first port still been open, the second
    // would have saved its raw settings and given those back at the end.
    ASSERT_EQ(Do("OpenSerialPort", {1, a.path, Arg::Options({{"baudrate", 9}})}), 0);
    termios t = a.Settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B600));
    ASSERT_EQ(Do("CloseSerialPort", {1}), 0);
    EXPECT_TRUE(SameSettings(a.Settings(), cookedA));
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_SERIAL), 0);

    ASSERT_EQ(Do("OpenSerialPort", {1, a.path}), 0);
    ASSERT_EQ(Do("OpenSerialPort", {1, b.path}), 0);
    EXPECT_TRUE(SameSettings(a.Settings(), cookedA));
    EXPECT_FALSE(SameSettings(b.Settings(), cookedB));
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_SERIAL), 1);
    ASSERT_EQ(Do("OpenSerialPort", {2, a.path}), 0);
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_SERIAL), 2);
    ASSERT_EQ(Do("CloseSerialPort", {1}), 0);
    EXPECT_TRUE(SameSettings(b.Settings(), cookedB));
    // Shutdown closes what is left the same way.
    FreeAllSerialPorts(L);
    EXPECT_TRUE(SameSettings(a.Settings(), cookedA));
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_SERIAL), 0);
}

TEST_F(SerialLibrary, CommandsAnswerWithTheirCodes) {
    PtyPair pty;
    ASSERT_EQ(Do("OpenSerialPort", {1, pty.path}), 0);
    struct Case {
        const char *command;
        std::vector<Arg> args;
        int error;
    } cases[] = {
        {"ReadSerialData", {1, 0}, ERR_WRONGUSAGE},
        {"ReadSerialData", {1, -3}, ERR_WRONGUSAGE},
        {"ReadSerialData", {1, 4, -1}, ERR_WRONGUSAGE},
        {"WriteSerialData", {1, ""}, ERR_WRONGUSAGE},
        {"SetBaudRate", {1, 11}, ERR_WRONGUSAGE},
        {"SetBaudRate", {1, -1}, ERR_WRONGUSAGE},
        {"SetParity", {1, 3}, ERR_WRONGUSAGE},
        {"SetStopBits", {1, 2}, ERR_WRONGUSAGE},
        {"SetFlowControl", {1, 3}, ERR_WRONGUSAGE},
        {"SetDTR", {1, 1}, ERR_WRONGUSAGE}, // a pseudo-terminal has no modem lines
        {"SetRTS", {1, 0}, ERR_WRONGUSAGE},
        {"SetDataBits", {1, 2}, ERR_WRONGUSAGE}, // nor other character sizes than 8 bits
        {"SetStopBits", {1, 1}, 0},
        {"FlushSerialPort", {1}, 0},
        {"GetBaudRate", {2}, ERR_FINDSERIAL},
        {"CloseSerialPort", {5}, ERR_FINDSERIAL},
        {"OpenSerialPort", {3, pty.path, 0, 0}, ERR_TOOMANYARGS},
    };
    for (const Case &c : cases) EXPECT_EQ(Do(c.command, c.args), c.error) << c.command;

    // A refused speed leaves the line and the stored code as they were.
    EXPECT_EQ(Number("GetBaudRate", {1}), 3);
    termios t = pty.Settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    ASSERT_EQ(Do("SetBaudRate", {1, 9}), 0);
    EXPECT_EQ(Number("GetBaudRate", {1}), 9);
    t = pty.Settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B600));
    EXPECT_EQ(Number("GetStopBits", {1}), 1);
    EXPECT_EQ(Number("GetDTR", {1}), 0);

    // The messages name the number and the device.
    EXPECT_EQ(Do("PollSerialQueue", {5}), ERR_FINDSERIAL);
    EXPECT_EQ(Message(ERR_FINDSERIAL), "Could not find serial connection 5!");
    EXPECT_EQ(Do("OpenSerialPort", {2, "/dev/nonexistent"}), ERR_OPENSERIAL);
    EXPECT_EQ(Message(ERR_OPENSERIAL), "Error opening serial port /dev/nonexistent!");
    TempDir dir;
    TempDir::Write(dir / "plain", "not a terminal");
    EXPECT_EQ(Do("OpenSerialPort", {2, dir / "plain"}), ERR_OPENSERIAL);
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_SERIAL), 1);
    int handle = 0;
    EXPECT_EQ(Call("GetBaudRate", [&](vmstateinfo *S) { vm_PushLightUserdata(S, &handle); }), ERR_FINDARRAY);
}

TEST_F(SerialLibrary, ReadsWritesAndTheQueue) {
    PtyPair pty;
    ASSERT_EQ(Do("OpenSerialPort", {Arg::None(), pty.path}), 0);
    ASSERT_EQ(results, 1);
    ASSERT_EQ(vm_GetType(L, 1), VMT_LIGHTUSERDATA);
    void *handle = vm_ToUserdata(L, 1);
    auto withHandle = [&](const char *command, std::vector<Arg> rest) {
        return Call(command, [&](vmstateinfo *S) {
            vm_PushLightUserdata(S, handle);
            for (const Arg &a : rest) {
                if (a.kind == Arg::Number)
                    vm_PushNumber(S, a.number);
                else
                    vm_PushStringLen(S, a.text.data(), a.text.size());
            }
        });
    };

    // A silent line: nothing, and the time-out flag, after the time given.
    const double start = PtyPair::Now();
    ASSERT_EQ(withHandle("ReadSerialData", {16, 100}), 0);
    EXPECT_GE(PtyPair::Now() - start, 0.1);
    EXPECT_EQ(ResultText(1), "");
    EXPECT_EQ(Result(2), 0);
    EXPECT_EQ(Result(3), 1);

    // Every byte value passes unchanged both ways.
    const std::string bytes = AllByteValues();
    ASSERT_EQ(withHandle("WriteSerialData", {bytes}), 0);
    EXPECT_EQ(Result(1), 256);
    EXPECT_EQ(Result(2), 0);
    EXPECT_EQ(pty.Receive(256), bytes);
    ASSERT_TRUE(pty.Send(bytes));
    std::string got;
    while (got.size() < bytes.size()) {
        ASSERT_EQ(withHandle("ReadSerialData", {300, 10000}), 0);
        ASSERT_EQ(Result(3), 0);
        got += ResultText(1);
    }
    EXPECT_EQ(got, bytes);

    // Waiting bytes are counted and cleared.
    ASSERT_TRUE(pty.Send(std::string(37, 'w')));
    ASSERT_EQ(pty.QueuedAtSlave(37), 37);
    ASSERT_EQ(withHandle("PollSerialQueue", {}), 0);
    EXPECT_EQ(Result(), 37);
    ASSERT_EQ(withHandle("ClearSerialQueue", {}), 0);
    ASSERT_EQ(withHandle("PollSerialQueue", {}), 0);
    EXPECT_EQ(Result(), 0);

    // What was written reaches the other side although the port closes at once.
    const std::string thousand(1000, 'z');
    ASSERT_EQ(withHandle("WriteSerialData", {thousand}), 0);
    ASSERT_EQ(Result(1), 1000);
    ASSERT_EQ(withHandle("CloseSerialPort", {}), 0);
    EXPECT_EQ(pty.Receive(1000), thousand);
    EXPECT_EQ(withHandle("PollSerialQueue", {}), ERR_FINDARRAY);
}

// The scheduling state of a thread of this process ('S' while it sleeps in a wait).
char ThreadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() ? text[name + 2] : '?';
}

TEST_F(SerialLibrary, AReadWithoutTimeOutWaitsForAByteOnALineLeftNonBlocking) {
    PtyPair pty;
    termios t = pty.Settings();
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    pty.Apply(t);
    ASSERT_EQ(Do("OpenSerialPort", {1, pty.path}), 0);
    const pid_t reader = gettid();
    std::thread writer([&] {
        // Once the reading thread sleeps (in its wait, with nothing to read) one byte comes.
        const double end = PtyPair::Now() + 10;
        while (ThreadState(reader) != 'S' && PtyPair::Now() < end) std::this_thread::yield();
        pty.Send("!");
    });
    EXPECT_EQ(Read({1, 16}), "!|1|0");
    writer.join();
}

TEST_F(SerialLibrary, ModemLinesFollowTheOptionsAndTheSetters) {
    PtyPair pty;
    ksos_SetSerialModemControl(RecordModemRequest);
    g_modemRequests.clear();
    ASSERT_EQ(Do("OpenSerialPort", {1, pty.path, Arg::Options({{"dtr", 1}, {"rts", 0}})}), 0);
    using Requests = std::vector<std::pair<unsigned long, int>>;
    EXPECT_EQ(g_modemRequests, (Requests{{TIOCMBIS, TIOCM_DTR}, {TIOCMBIC, TIOCM_RTS}}));
    EXPECT_EQ(Number("GetDTR", {1}), 1);
    ASSERT_EQ(Do("SetRTS", {1, 1}), 0);
    EXPECT_EQ(Number("GetRTS", {1}), 1);
    EXPECT_EQ(g_modemRequests.back(), (std::pair<unsigned long, int>{TIOCMBIS, TIOCM_RTS}));
    // Without the options the lines are left as they are.
    g_modemRequests.clear();
    ASSERT_EQ(Do("OpenSerialPort", {2, pty.path, Arg::Options({{"baudrate", 7}})}), 0);
    EXPECT_TRUE(g_modemRequests.empty());
}

// ---- Through the player ----

std::string CallLine(const std::string &command, const std::vector<std::string> &args) {
    std::string text = "  GETGLOBAL r0 \"" + command + "\"\n";
    for (size_t i = 0; i < args.size(); i++)
        text += "  LOADCONST r" + std::to_string(i + 1) + " " + args[i] + "\n";
    return text + "  CALL r0 " + std::to_string(args.size() + 1) + " 1\n";
}

TEST(SerialPlayer, AnAppletTalksOverTheLineAndAQuitRequestEndsItsWait) {
    // The console's interrupt (CtrlCQuit is on) and a terminate signal both end a read that waits
    // without time-out; the run ends normally and the line has its settings back.
    for (int signal : {SIGTERM, SIGINT}) {
        PtyPair pty;
        const termios cooked = Cooked(pty);
        TempDir dir;
        // Writes a greeting, prints the three bytes that come back, then waits for more without end.
        const std::string path = "\"" + pty.path + "\"";
        const std::string applet = AssembleApplet(
            dir, "serial.ksa",
            ".function main\n" + CallLine("openserialport", {"1", path}) +
                CallLine("writeserialdata", {"1", "\"hello\""}) +
                "  GETGLOBAL r0 \"consoleprint\"\n  GETGLOBAL r1 \"readserialdata\"\n  LOADCONST r2 1\n"
                "  LOADCONST r3 3\n  LOADCONST r4 10000\n  CALL r1 4 2\n  CALL r0 2 1\n" +
                CallLine("readserialdata", {"1", "16"}) + CallLine("consoleprint", {"\"not reached\""}) +
                "  RETURN r0 1\n.end\n");
        ChildProcess child;
        // Each console line leaves at once (the pipe would hold it back).
        ASSERT_TRUE(child.Start({testfiles::Player(), applet, "-QUIET", "-PRINTERROR", "-FORCEFLUSH"}));
        ASSERT_EQ(pty.Receive(5), "hello");
        ASSERT_TRUE(pty.Send("abc"));
        ASSERT_TRUE(child.ReadUntil("abc\n", 30)) << child.text;
        EXPECT_EQ(child.Stop(signal, 30), 0) << signal << " " << child.text;
        EXPECT_EQ(child.text, "abc\n") << signal;
        EXPECT_TRUE(SameSettings(pty.Settings(), cooked)) << signal;
    }
}

TEST(SerialPlayer, AppletsOfOlderVersionsCannotOpenPorts) {
    PtyPair pty;
    TempDir dir;
    const std::string applet = AssembleApplet(dir, "old.ksa",
                                              ".version 7 0\n.function main\n" +
                                                  CallLine("openserialport", {"1", "\"" + pty.path + "\""}) +
                                                  "  RETURN r0 1\n.end\n");
    const ChildRun run = RunChild({testfiles::Player(), applet, "-QUIET", "-PRINTERROR"});
    EXPECT_EQ(run.status, 1);
    SetErrorString("8.0");
    EXPECT_NE(run.out.find(Message(ERR_OLDAPPLET)), std::string::npos) << run.out;
}

} // namespace
