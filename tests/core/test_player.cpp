// The real executable, started as a user starts it: its console output and its exit status; with
// applets, packed applets and linked executables made by the tools.
#include "ksasm/ksapplet.h"
#include "platform/tempdir.h"

#include "run_command.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {
// The pieces are joined into one command line as they are. env stands directly before the program
// path, so it has to bring its own trailing space, as "LD_DEBUG=files " does, and nothing here
// quotes paths or arguments.
RunResult RunProgram(const std::string &program, const std::string &args, const std::string &env = "") {
    return RunCommand(env + program + " " + args);
}

RunResult RunPlayer(const std::string &args, const std::string &env = "") {
    return RunProgram(KS_PLAYER_PATH, args, env);
}

// The stream is a temporary that is destroyed at the end of its statement, so the contents are
// flushed and the file is closed before a program gets the path. The name is fixed, so a later run
// overwrites the file.
std::string TempFile(const char *name, const std::string &contents) {
    std::string path = std::string(KS_TEST_BINARY_DIR) + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}
} // namespace

TEST(Player, MissingAppletIsReportedOnTheConsoleAndExitsWith1) {
    // The whole output is compared, including the line break before "Error:", so -QUIET is needed
    // to keep the banner out of it.
    RunResult r = RunPlayer("missing.ksa -PRINTERROR -QUIET");
    EXPECT_EQ(r.out, "\nError: File missing.ksa does not exist!\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Player, TextFileIsNoApplet) {
    std::string path = TempFile("not_an_applet.txt", "Print(\"hello\")\n");
    RunResult r = RunPlayer(path + " -PRINTERROR -QUIET");
    EXPECT_EQ(r.out, "\nError: " + path + " is no Kestrelle applet!\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Player, FormatErrorGivesTheToolLine) {
    RunResult r = RunPlayer("missing.ksa -PRINTERROR -FORMATERROR -QUIET");
    EXPECT_EQ(r.out, "\n@_kserror0:\"\"*File missing.ksa does not exist!\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Player, BannerUnlessQuiet) {
    RunResult r = RunPlayer("missing.ksa -PRINTERROR");
    // rfind with start position 0 can match only at the very beginning, so this checks that the
    // banner is the first thing printed.
    EXPECT_EQ(r.out.rfind("KestrellePlayer 9.1 [Linux] [64-bit]", 0), 0u) << r.out;
    EXPECT_EQ(RunPlayer("missing.ksa -PRINTERROR -QUIET").out.find("KestrellePlayer"), std::string::npos);
}

TEST(Player, BadOptionsEndStartUp) {
    RunResult r = RunPlayer("a.ksa -ENCODING klingon -PRINTERROR -QUIET");
    EXPECT_NE(r.out.find("Error: "), std::string::npos);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(RunPlayer("a.ksa b.ksa -PRINTERROR -QUIET").status, 1);
}

// ---- Applets, packed applets and linked executables ----

namespace {

// The chunk is one function that returns at once, so a run that succeeds prints nothing of its
// own. The tested player is 9.1: the default version is accepted, while minor 2 makes an applet it
// has to refuse. The check is EXPECT_TRUE because gtest's ASSERT macros cannot be used in a
// function that returns a value.
ksasm::AppletWriter SmallApplet(uint8_t major = 9, uint8_t minor = 1) {
    std::vector<uint8_t> chunk;
    ksasm::Error error;
    EXPECT_TRUE(ksasm::Assemble(".function\nRETURN r0 1\n.end\n", &chunk, &error)) << error.message;
    ksasm::AppletWriter w;
    w.Version(major, minor).Text(11, "Player test").Labels({{"start", 0}}).Program(chunk);
    return w;
}

std::string WriteApplet(const TempDir &dir, const char *name, const ksasm::AppletWriter &w,
                        bool packed = false) {
    std::string path = dir / name, error;
    EXPECT_TRUE(w.WriteFile(path, packed, &error)) << error;
    return path;
}

// A folder that cannot be opened also gives an empty list. The tests therefore create the folder
// under ASSERT_EQ first, so that an empty result means nothing was left in it.
std::vector<std::string> Entries(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Folders created and deleted in a folder while something ran, as inotify saw them.
struct FolderEvents {
    std::vector<std::string> created, deleted;
};

// The watch is set before run starts, and the kernel queues the events until they are read
// afterwards. The descriptor is non-blocking, so once the queue is empty read returns -1 and ends
// the loop instead of waiting for another event.
FolderEvents WatchWhile(const std::string &folder, const std::function<void()> &run) {
    FolderEvents events;
    int fd = inotify_init1(IN_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_GE(inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_DELETE), 0);
    run();
    // The bytes are read through inotify_event pointers, so the buffer needs that type's
    // alignment. One read can return several events.
    alignas(inotify_event) char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        for (char *p = buffer; p < buffer + n;) {
            auto *e = reinterpret_cast<inotify_event *>(p);
            // Plain files that come and go are ignored; only folders count. An event with len 0
            // carries no name to record.
            if ((e->mask & IN_ISDIR) && e->len)
                (e->mask & IN_CREATE ? events.created : events.deleted).push_back(e->name);
            // Events vary in length: len counts the name with its zero padding. With a 16-byte
            // header and a name padded to 16 bytes, the next event starts 32 bytes on.
            p += sizeof(inotify_event) + e->len;
        }
    }
    close(fd);
    return events;
}

} // namespace

TEST(Player, RunsAnApplet) {
    TempDir dir;
    std::string path = WriteApplet(dir, "small.ksa", SmallApplet());
    RunResult r = RunPlayer(path + " -PRINTERROR -QUIET");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);

    r = RunPlayer(path + " -PRINTERROR");
    // The loading line shows the bare file name although the full path was given. It is searched
    // for, not compared, because the banner is printed too.
    EXPECT_NE(r.out.find("Loading applet small.ksa...done\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

// The window system's libraries (SDL and what it pulls in) are opened with the first window: an
// applet whose display is declared hidden runs without loading them, one that shows its display
// loads them. The dynamic loader reports every library it opens.
TEST(Player, AHiddenDisplayLoadsNoWindowSystem) {
    TempDir dir;
    const std::pair<const char *, bool> cases[] = {{".displayhidden\n", false}, {"", true}};
    for (const auto &[directive, loads] : cases) {
        ksasm::Function main;
        ksasm::AppletDescription desc;
        ksasm::Error error;
        const std::string text = std::string(".applet\n") + directive + ".function\n  RETURN r0 1\n.end\n";
        ASSERT_TRUE(ksasm::ParseApplet(text, &main, &desc, &error)) << error.message;
        std::vector<uint8_t> chunk;
        ASSERT_TRUE(ksasm::WriteChunk(main, &chunk, &error));
        ksasm::AppletWriter w;
        ASSERT_TRUE(ksasm::BuildApplet(desc, chunk, dir.path(), &w, &error)) << error.message;
        std::string path = WriteApplet(dir, "display.ksa", w);
        // LD_DEBUG=files makes the loader write its report to standard error, so the searches
        // below need that stream in r.out as well as standard output.
        RunResult r = RunPlayer(path + " -PRINTERROR -QUIET", "LD_DEBUG=files ");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("libSDL2") != std::string::npos, loads) << directive;
        EXPECT_EQ(r.out.find("libX11") != std::string::npos, loads) << directive;
    }
}

TEST(Player, APackedAppletRunsAndLeavesNoTemporaryCopy) {
    TempDir dir;
    std::string path = WriteApplet(dir, "packed.ksa", SmallApplet(), true);
    // A folder of its own starts out empty, so whatever is found in it after the run was left
    // there by the player.
    ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0755), 0);
    RunResult r = RunPlayer(path + " -PRINTERROR -QUIET -TEMPDIR " + (dir / "tmp"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Entries(dir / "tmp").empty());
}

TEST(Player, AppletsThatCannotRun) {
    TempDir dir;
    std::string newer = WriteApplet(dir, "newer.ksa", SmallApplet(9, 2));
    RunResult r = RunPlayer(newer + " -PRINTERROR -QUIET");
    EXPECT_EQ(r.out, "\nError: This applet requires at least Kestrelle 9.2!\n");
    EXPECT_EQ(r.status, 1);

    // The explicit length keeps the zero byte, which a string built from the literal alone would
    // lose. The file is these four bytes and nothing more. The message then names only.ksa without
    // its folder, unlike the one for a text file, which repeats the path as given.
    TempDir::Write(dir / "only.ksa", std::string("KSA\0", 4));
    r = RunPlayer((dir / "only.ksa") + " -PRINTERROR -QUIET");
    EXPECT_EQ(r.out, "\nError: only.ksa is no Kestrelle applet!\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Player, ALinkedExecutableRunsItsAppletAndUnpacksItsPluginPrivately) {
    TempDir dir;
    std::string applet = WriteApplet(dir, "game.ksa", SmallApplet());
    TempDir::Write(dir / "gui.bin", BytePattern(3000));
    std::string link = std::string(KS_KSLINK_PATH) + " -player " + KS_PLAYER_PATH + " -o " + (dir / "game") +
                       " -plugin gui " + (dir / "gui.bin") + " -pack " + applet;
    ASSERT_EQ(system(link.c_str()), 0);
    // The folder has to exist before WatchWhile can watch it, and its own creation is not among
    // the recorded events.
    ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0755), 0);

    RunResult r;
    FolderEvents events = WatchWhile(
        dir / "tmp", [&] { r = RunProgram(dir / "game", "-PRINTERROR -TEMPDIR " + (dir / "tmp")); });
    EXPECT_EQ(r.out, ""); // linked mode is quiet
    EXPECT_EQ(r.status, 0);
    // The private folder was made during the run and is gone afterwards.
    ASSERT_EQ(events.created.size(), 1u);
    EXPECT_EQ(events.created[0].rfind("kestrelle.", 0), 0u);
    // Together with the count above, this means the one folder that was created is the one that
    // was deleted, and no other folder came or went.
    EXPECT_EQ(events.deleted, events.created);
    EXPECT_TRUE(Entries(dir / "tmp").empty());

    // The applet that runs is the linked one.
    std::string newer = WriteApplet(dir, "newer.ksa", SmallApplet(9, 2));
    link =
        std::string(KS_KSLINK_PATH) + " -player " + KS_PLAYER_PATH + " -o " + (dir / "newer") + " " + newer;
    ASSERT_EQ(system(link.c_str()), 0);
    // No applet is named on the command line, so the version error can only come from the applet
    // linked into this executable.
    r = RunProgram(dir / "newer", "-PRINTERROR");
    EXPECT_EQ(r.out, "\nError: This applet requires at least Kestrelle 9.2!\n");

    // A linked executable is not linked again.
    link = std::string(KS_KSLINK_PATH) + " -player " + (dir / "game") + " -o " + (dir / "again") + " " +
           applet + " 2>/dev/null";
    // The player given here is the already linked game, so the linker has to end with a failure
    // status. Its message is discarded to keep the test output readable.
    EXPECT_NE(system(link.c_str()), 0);
}
