// The real executable, started as a user starts it: its console output and its exit status.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {
struct RunResult {
    std::string out;
    int status;
};

RunResult RunPlayer(const std::string &args) {
    std::string cmd = std::string(KS_PLAYER_PATH) + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    RunResult r{"", -1};
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string TempFile(const char *name, const std::string &contents) {
    std::string path = std::string(KS_TEST_BINARY_DIR) + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}
} // namespace

TEST(Player, MissingAppletIsReportedOnTheConsoleAndExitsWith1) {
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
    EXPECT_EQ(r.out.rfind("KestrellePlayer 9.1 [Linux] [64-bit]", 0), 0u) << r.out;
    EXPECT_EQ(RunPlayer("missing.ksa -PRINTERROR -QUIET").out.find("KestrellePlayer"), std::string::npos);
}

TEST(Player, BadOptionsEndStartUp) {
    RunResult r = RunPlayer("a.ksa -ENCODING klingon -PRINTERROR -QUIET");
    EXPECT_NE(r.out.find("Error: "), std::string::npos);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(RunPlayer("a.ksa b.ksa -PRINTERROR -QUIET").status, 1);
}
