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

#include <cstring>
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
    EXPECT_LT(r.wallSeconds, 20);

    std::string ini;
    for (int i = 0; i < 100000; i++) ini += "key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    TempDir::Write(dir / "sections.ini", ini);
    r = RunPlayer({applet, "-PRINTERROR", "-QUIET", "-NODEBUG"}, options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(r.wallSeconds, 20);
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

// A terminate signal or the console's interrupt ends the run through the quit request: shutdown
// runs and the private folder (here holding the unpacked applet) is gone.
TEST(HostilePlayer, SignalsEndTheRunAndLeaveNoPrivateFolder) {
    TempDir dir;
    const std::string applet = EndlessApplet(dir, "endless.ksa", false);
    const std::string tmp = dir / "tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    for (int number : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
        SCOPED_TRACE(strsignal(number));
        ChildOptions options;
        options.timeout = 60;
        options.signal = number;
        options.ready = [&] { return !FolderEmpty(tmp); }; // the run is under way
        ChildRun r = RunPlayer({applet, "-PRINTERROR", "-QUIET", "-TEMPDIR", tmp}, options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(FolderEmpty(tmp));
    }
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
