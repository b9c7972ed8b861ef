// The real player against hostile files and signals: special files in place of the applet and its
// configuration, applets made to stall the loader or to make it allocate far more than their size,
// and signals and a closed output pipe that end a run, which must still remove its private folder.
#include "core/applet/applet.h"
#include "core/applet/declarations.h"
#include "ksasm/ksapplet.h"
#include "platform/tempdir.h"

#include "run_command.h"
#include "support/child_run.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Chunk(const std::string &text) {
    std::vector<uint8_t> chunk;
    ksasm::Error error;
    EXPECT_TRUE(ksasm::Assemble(text, &chunk, &error)) << error.message;
    return chunk;
}

const char *const kReturn = ".function\n RETURN r0 1\n.end\n";

std::string Write(const TempDir &dir, const char *name, ksasm::AppletWriter &w, bool packed = false) {
    std::string path = dir / name, error;
    EXPECT_TRUE(w.WriteFile(path, packed, &error)) << error;
    return path;
}

bool FolderEmpty(const std::string &folder) {
    DIR *d = opendir(folder.c_str());
    if (!d) return false;
    bool empty = true;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) empty = false;
    closedir(d);
    return empty;
}

ChildRun RunPlayer(const std::vector<std::string> &args, const ChildOptions &options = {}) {
    std::vector<std::string> argv = {KS_PLAYER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv, options);
}

std::string CannotRead(const std::string &name) { return "\nError: Cannot read file " + name + " !\n"; }

} // namespace

// ---- Special files ----

// A FIFO, a device or a folder in place of the applet or its configuration file is refused at
// once with "cannot read"; nothing waits for a FIFO's writer or reads /dev/zero until memory runs
// out.
TEST(HostilePlayer, SpecialFilesNeverBlockTheStart) {
    TempDir dir;
    ksasm::AppletWriter w;
    w.Version(9, 1).Program(Chunk(kReturn));
    const std::string good = Write(dir, "good.ksa", w);

    ASSERT_EQ(mkfifo((dir / "fifo.ksa").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir / "folder.ksa").c_str(), 0755), 0);
    const std::string withFifoIni = Write(dir, "fifoini.ksa", w);
    ASSERT_EQ(mkfifo((dir / "fifoini.ini").c_str(), 0644), 0);
    const std::string withZeroIni = Write(dir, "zeroini.ksa", w);
    ASSERT_EQ(symlink("/dev/zero", (dir / "zeroini.ini").c_str()), 0);

    struct Case {
        std::string applet;
        std::string out;
    } cases[] = {
        {dir / "fifo.ksa", CannotRead("fifo.ksa")},
        {dir / "folder.ksa", CannotRead("folder.ksa")},
        {withFifoIni, CannotRead("fifoini.ini")},
        {withZeroIni, CannotRead("zeroini.ini")},
        {good, ""},
    };
    for (const Case &c : cases) {
        ChildOptions options;
        options.timeout = 30;
        ChildRun r = RunPlayer({c.applet, "-PRINTERROR", "-QUIET"}, options);
        EXPECT_FALSE(r.timedOut) << c.applet;
        EXPECT_EQ(r.out, c.out) << c.applet;
        EXPECT_EQ(r.status, c.out.empty() ? 0 : 1) << c.applet;
    }
}

// ---- Linear loading ----

// A megabyte of display sections over a long declaration list, and a configuration file of
// 100,000 unknown keys: each loads in time proportional to its size. (Loading used to walk the
// whole list for every section and every key: half a minute each. The bound is generous.)
TEST(HostilePlayer, AMegabyteOfSectionsAndAHundredThousandKeysLoadInLinearTime) {
    TempDir dir;
    ksasm::AppletWriter w;
    w.Version(9, 1);
    // Warnings do nothing under NODEBUG: 20,000 of them make a long declaration list.
    std::vector<ksasm::AppletDeclaration> warnings(20000);
    for (ksasm::AppletDeclaration &d : warnings) d.kind = DECL_WARNING;
    w.Declarations(warnings);
    for (int i = 0; i < 40000; i++) {
        w.Section(APPSEC_DISPLAYSIZE, {0x01, 0x00, 0x00, 0xC8});
        w.Section(APPSEC_DISPLAYCOLOR, {0x00, 0x11, 0x22, 0x33});
        w.Section(APPSEC_DISPLAYPOS, {0, 0, 0, 10, 0, 0, 0, 20});
    }
    w.Program(Chunk(kReturn));
    const std::string applet = Write(dir, "sections.ksa", w);
    struct stat st;
    ASSERT_EQ(stat(applet.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 1000000);

    ChildOptions options;
    options.timeout = 60;
    ChildRun r = RunPlayer({applet, "-PRINTERROR", "-QUIET", "-NODEBUG"}, options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(r.cpuSeconds, 20); // processor time: the wall time grows with the machine's load

    std::string ini;
    for (int i = 0; i < 100000; i++) ini += "key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    TempDir::Write(dir / "sections.ini", ini);
    r = RunPlayer({applet, "-PRINTERROR", "-QUIET", "-NODEBUG"}, options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(r.cpuSeconds, 20); // processor time: the wall time grows with the machine's load
}

// ---- Amplification ----

namespace {

// The player's peak memory for a trivial applet, measured once.
long BaselineRssKb() {
    static long baseline = [] {
        TempDir dir;
        ksasm::AppletWriter w;
        w.Version(9, 1).Program(Chunk(kReturn));
        return RunPlayer({Write(dir, "trivial.ksa", w), "-QUIET", "-NODEBUG"}).maxRssKb;
    }();
    return baseline;
}

// A packed applet whose stream unpacks to a skip section of zero bytes of that length.
void WritePackedBomb(const std::string &path, uint32_t length) {
    std::string packed("KSZ\0\0\0\0\0", 8);
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    std::vector<unsigned char> in(1 << 20, 0), out(1 << 16);
    const unsigned char head[9] = {'K',
                                   'S',
                                   'A',
                                   0,
                                   0,
                                   uint8_t(length >> 24),
                                   uint8_t(length >> 16),
                                   uint8_t(length >> 8),
                                   uint8_t(length)};
    auto pump = [&](const unsigned char *data, size_t size, int flush) {
        z.next_in = const_cast<unsigned char *>(data);
        z.avail_in = uInt(size);
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            packed.append(reinterpret_cast<char *>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    pump(head, sizeof head, Z_NO_FLUSH);
    for (uint64_t left = length; left > 0;) {
        size_t n = left < in.size() ? size_t(left) : in.size();
        left -= n;
        pump(in.data(), n, left ? Z_NO_FLUSH : Z_FINISH);
    }
    deflateEnd(&z);
    TempDir::Write(path, packed);
}

} // namespace

// Small files that used to make the loader take hundreds of times their size: 5-byte linked-file
// records, 13-byte include records, declarations that all name one large region, and a packed
// applet that unpacks a megabyte into a gigabyte. Each now costs memory in proportion to what it
// holds (the bound allows some 40 times the file's size over the player's own).
TEST(HostilePlayer, SmallFilesDoNotMakeTheLoaderTakeFarMoreThanTheirSize) {
    TempDir dir;
    struct Case {
        const char *name;
        std::string applet;
        int status;
    };
    std::vector<Case> cases;

    {
        ksasm::AppletWriter w;
        std::vector<ksasm::AppletLinkedFile> files(200000);
        w.Version(9, 1).LinkedFiles(files).Program(Chunk(kReturn));
        cases.push_back({"linked files", Write(dir, "linked.ksa", w), 0});
    }
    {
        ksasm::AppletWriter w;
        std::vector<ksasm::AppletInclude> includes(100000);
        w.Version(9, 1).Includes('A', includes).Program(Chunk(kReturn));
        cases.push_back({"includes", Write(dir, "includes.ksa", w), 0});
    }
    {
        ksasm::AppletWriter w;
        w.Version(9, 1);
        uint32_t region = w.AddData(std::vector<uint8_t>(1 << 20, 'x'));
        std::vector<ksasm::AppletDeclaration> warnings(2000);
        for (ksasm::AppletDeclaration &d : warnings) {
            d.kind = DECL_WARNING;
            d.nameoffset = region;
            d.namelength = 1 << 20;
        }
        w.Declarations(warnings).Program(Chunk(kReturn));
        cases.push_back({"one region named 2,000 times", Write(dir, "region.ksa", w), 0});
    }
    WritePackedBomb(dir / "bomb.ksa", 1u << 30);
    cases.push_back({"a packed gigabyte", dir / "bomb.ksa", 1});

    ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0755), 0);
    const long baseline = BaselineRssKb();
    for (const Case &c : cases) {
        struct stat st;
        ASSERT_EQ(stat(c.applet.c_str(), &st), 0);
        ASSERT_LT(st.st_size, 1500000) << c.name;
        ChildOptions options;
        options.timeout = 120;
        // The sanitizers keep freed blocks for a while; a short quarantine shows the live memory.
        options.env = {"ASAN_OPTIONS=quarantine_size_mb=8"};
#ifndef __SANITIZE_ADDRESS__
        // Without the sanitizers' shadow memory the address space can be bounded as well.
        options.addressSpace = rlim_t(1) << 30;
#endif
        ChildRun r =
            RunPlayer({c.applet, "-PRINTERROR", "-QUIET", "-NODEBUG", "-TEMPDIR", dir / "tmp"}, options);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out;
        EXPECT_LT(r.maxRssKb - baseline, 40 * long(st.st_size) / 1024 + 16384) << c.name;
        EXPECT_TRUE(FolderEmpty(dir / "tmp")) << c.name;
    }
}

// ---- Big files ----

// Millions of empty sections (a file of zeros behind the applet magic) are walked in memory, without
// a system call or an allocation per section, and a string constant is built in place: the first is
// refused in time proportional to its size at memory speed, the second costs its size once (it cost
// 2.2 times). bench/big_applets.sh measures both at 200 MB.
TEST(HostilePlayer, BigFilesAreReadInBoundedTimeAndMemory) {
    TempDir dir;
    constexpr size_t kSize = size_t(32) << 20;
    {
        std::string zeros("KSA\0", 4);
        zeros.resize(kSize, '\0');
        TempDir::Write(dir / "zeros.ksa", zeros);
    }
    ksasm::AppletWriter w;
    w.Version(9, 1).Program(
        Chunk(".function\n LOADCONST r0 \"" + std::string(kSize, 'x') + "\"\n RETURN r0 1\n.end\n"));
    const std::string constant = Write(dir, "constant.ksa", w);

    ChildOptions options;
    options.timeout = 120;
    options.env = {"ASAN_OPTIONS=quarantine_size_mb=8"};
    ChildRun r = RunPlayer({dir / "zeros.ksa", "-QUIET", "-PRINTERROR"}, options);
    EXPECT_EQ(r.status, 1) << r.out;
    // About 6.7 million sections: some 12 s of processor time when each cost a seek.
    EXPECT_LT(r.cpuSeconds, 3) << r.out;

    const long baseline = BaselineRssKb();
    r = RunPlayer({constant, "-QUIET", "-PRINTERROR"}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_LT(r.maxRssKb - baseline, long(kSize / 1024) * 12 / 10 + 8192);
}

// ---- Signals ----

namespace {

// A packed applet (so that the run has a private folder) that computes for ever, or prints for ever.
std::string EndlessApplet(const TempDir &dir, const char *name, bool print) {
    std::string body = print ? "loop:\n GETGLOBAL r0 \"consoleprint\"\n LOADCONST r1 \"line\"\n CALL r0 2 1\n"
                               " JUMP loop\n"
                             : "loop:\n JUMP loop\n";
    ksasm::AppletWriter w;
    w.Version(9, 1).Program(Chunk(".function\n" + body + " RETURN r0 1\n.end\n"));
    return Write(dir, name, w, true);
}

} // namespace

namespace {

// An applet that computes for ever.
ksasm::AppletWriter EndlessLoop() {
    ksasm::AppletWriter w;
    w.Version(9, 1).Program(Chunk(".function\nloop:\n JUMP loop\n RETURN r0 1\n.end\n"));
    return w;
}

// True when a private folder in tmp holds its marker.
bool HasMarkedFolder(const std::string &tmp) {
    bool marked = false;
    if (DIR *d = opendir(tmp.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.' && access((tmp + "/" + e->d_name + "/kestrelle.run").c_str(), F_OK) == 0)
                marked = true;
        closedir(d);
    }
    return marked;
}

// Waits until the run has its signal policy in place and, when it makes one, its marked private
// folder.
bool RunIsUnderWay(pid_t pid, const std::string &tmp, bool makesFolder) {
    const double end = MonotonicSeconds() + 60;
    while (!CatchesSignal(pid, SIGTERM) || (makesFolder && !HasMarkedFolder(tmp))) {
        if (MonotonicSeconds() > end) return false;
        usleep(2000);
    }
    return true;
}

// The three forms of one endless applet: plain, packed, and linked to a copy of the player with a
// plugin (so that the linked run has a private folder too). Each runs with its temporary folder
// in tmp.
struct AppletForm {
    const char *name;
    std::vector<std::string> argv;
    bool makesFolder;
};

std::vector<AppletForm> EndlessForms(const TempDir &dir, const std::string &tmp) {
    ksasm::AppletWriter w = EndlessLoop();
    const std::string plain = Write(dir, "plain.ksa", w);
    const std::string packed = Write(dir, "packed.ksa", w, true);
    TempDir::Write(dir / "gui.bin", std::string(3000, 'p'));
    const std::string link = std::string(KS_KSLINK_PATH) + " -player " + KS_PLAYER_PATH + " -o " +
                             (dir / "linked") + " -plugin gui " + (dir / "gui.bin") + " " + plain;
    EXPECT_EQ(system(link.c_str()), 0);
    return {
        {"plain", {KS_PLAYER_PATH, plain, "-QUIET", "-TEMPDIR", tmp}, false},
        {"packed", {KS_PLAYER_PATH, packed, "-QUIET", "-TEMPDIR", tmp}, true},
        {"linked", {dir / "linked", "-TEMPDIR", tmp}, true},
    };
}

} // namespace

// Every form of applet follows one signal policy: the console's interrupt and the terminate
// signals are a quit request (status 0), SIGPIPE is ignored (the run goes on until a terminate
// signal ends it), and no private folder is left.
TEST(HostilePlayer, EverySignalEndsEveryFormOfAppletAlikeAndLeavesNoPrivateFolder) {
    TempDir dir;
    const std::string tmp = dir / "tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    struct Case {
        int signal;
        bool ignored; // then SIGTERM ends the run
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGQUIT, false}, {SIGPIPE, true}};
    for (const AppletForm &form : EndlessForms(dir, tmp)) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(form.name) + ", " + strsignal(c.signal));
            ChildProcess child;
            ASSERT_TRUE(child.Start(form.argv));
            ASSERT_TRUE(RunIsUnderWay(child.pid, tmp, form.makesFolder));
            ASSERT_EQ(kill(child.pid, c.signal), 0);
            // An ignored signal that killed the run would be taken before SIGTERM (lower number).
            if (c.ignored) {
                ASSERT_EQ(kill(child.pid, SIGTERM), 0);
            }
            EXPECT_EQ(child.Finish(60), 0) << child.text;
            EXPECT_TRUE(FolderEmpty(tmp));
        }
    }
}

// Two terminate signals in a row: the run ends through its quit request (status 0) or, when the
// second comes first, by that signal; either way its private folder is gone.
TEST(HostilePlayer, ASecondTerminateSignalStillRemovesThePrivateFolder) {
    TempDir dir;
    const std::string tmp = dir / "tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    ksasm::AppletWriter loop = EndlessLoop();
    const std::string packed = Write(dir, "packed.ksa", loop, true);
    for (int round = 0; round < 5; round++) {
        ChildProcess child;
        ASSERT_TRUE(child.Start({KS_PLAYER_PATH, packed, "-QUIET", "-TEMPDIR", tmp}));
        ASSERT_TRUE(RunIsUnderWay(child.pid, tmp, true));
        ASSERT_EQ(kill(child.pid, SIGTERM), 0);
        ASSERT_EQ(kill(child.pid, SIGTERM), 0);
        int status = 0;
        const double end = MonotonicSeconds() + 60;
        while (waitpid(child.pid, &status, WNOHANG) == 0) {
            ASSERT_LT(MonotonicSeconds(), end) << "the run did not end";
            usleep(2000);
        }
        child.pid = -1;
        EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                    (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
            << status;
        EXPECT_TRUE(FolderEmpty(tmp));
    }
}

// A run that is killed leaves its private folder; the next start removes it, but never a folder of
// that naming without the marker, or one whose marker names a process that still runs.
TEST(HostilePlayer, TheNextStartRemovesThePrivateFolderOfAKilledRun) {
    TempDir dir;
    const std::string tmp = dir / "tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    ksasm::AppletWriter loop = EndlessLoop();
    const std::string packed = Write(dir, "packed.ksa", loop, true);
    {
        ChildProcess child;
        ASSERT_TRUE(child.Start({KS_PLAYER_PATH, packed, "-QUIET", "-TEMPDIR", tmp}));
        ASSERT_TRUE(RunIsUnderWay(child.pid, tmp, true));
        ASSERT_EQ(kill(child.pid, SIGKILL), 0);
        EXPECT_EQ(child.Finish(60), -1);
    }
    ASSERT_FALSE(FolderEmpty(tmp));

    // Folders that are not a killed run's.
    ASSERT_EQ(mkdir((tmp + "/kestrelle.nomark").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tmp + "/kestrelle.living").c_str(), 0700), 0);
    std::string stat;
    std::getline(std::ifstream("/proc/self/stat"), stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; i++) fields >> field; // the start time is field 22
    TempDir::Write(tmp + "/kestrelle.living/kestrelle.run", std::to_string(getpid()) + " " + field + "\n");

    ksasm::AppletWriter w;
    w.Version(9, 1).Program(Chunk(kReturn));
    ChildRun r = RunPlayer({Write(dir, "next.ksa", w), "-QUIET", "-TEMPDIR", tmp});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> left;
    DIR *d = opendir(tmp.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') left.push_back(e->d_name);
    closedir(d);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"kestrelle.living", "kestrelle.nomark"}));
}

// Past a file-size limit a write fails (SIGXFSZ is ignored): unpacking a packed applet ends with
// the error of a failed write, status 1, and no private folder.
TEST(HostilePlayer, AFileSizeLimitFailsTheUnpackingWithAnError) {
    TempDir dir;
    const std::string tmp = dir / "tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    ksasm::AppletWriter w;
    w.Version(9, 1);
    w.AddData(std::vector<uint8_t>(1 << 20, 0));
    w.Program(Chunk(kReturn));
    const std::string packed = Write(dir, "big.ksa", w, true);
    RunResult r = RunCommand("bash -c 'ulimit -f 100 && exec " + std::string(KS_PLAYER_PATH) + " " + packed +
                             " -QUIET -PRINTERROR -TEMPDIR " + tmp + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_TRUE(FolderEmpty(tmp));
}

// With its output piped into a reader that goes away, the run does not die of SIGPIPE: the
// refused write ends the script with an error, and shutdown removes the private folder.
TEST(HostilePlayer, AClosedOutputPipeEndsTheRunCleanly) {
    TempDir dir;
    const std::string applet = EndlessApplet(dir, "printer.ksa", true);
    const std::string tmp = dir / "tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    RunResult r = RunCommand("bash -c 'set -o pipefail; timeout 60 " + std::string(KS_PLAYER_PATH) + " " +
                             applet + " -QUIET -PRINTERROR -TEMPDIR " + tmp + " | head -1'");
    EXPECT_EQ(r.out, "line\n");
    EXPECT_EQ(r.status, 1); // the player's own status: a reported error, not 124 (timeout) or 141
    EXPECT_TRUE(FolderEmpty(tmp));
}
