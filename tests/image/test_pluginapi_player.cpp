// The plugins' function table as a plugin sees it in the real player: tests/plugins/kspapi.c calls
// slots from its commands and prints what it got; applets assembled here call those commands with
// real picture files, brushes and folders.
#include "../gfx/picture_files.h"
#include "assemble_applet.h"
#include "platform/tempdir.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace picturefiles;

void CopyExecutable(const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream(to, std::ios::binary) << in.rdbuf();
    chmod(to.c_str(), 0755);
}

// Commands are global names in lower case.
std::string Lower(std::string name) {
    for (char &c : name) c = char(tolower(static_cast<unsigned char>(c)));
    return name;
}

// A call of a command with literal arguments (numbers or quoted strings), no results.
std::string Call(const std::string &command, const std::vector<std::string> &args = {}) {
    std::string text = "  GETGLOBAL r0 \"" + Lower(command) + "\"\n";
    for (size_t i = 0; i < args.size(); i++)
        text += "  LOADCONST r" + std::to_string(i + 1) + " " + args[i] + "\n";
    return text + "  CALL r0 " + std::to_string(args.size() + 1) + " 1\n";
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

// A call with a table of options as its last argument: {key = value}.
std::string CallWithOption(const std::string &command, const std::vector<std::string> &args, const char *key,
                           const char *value) {
    std::string text = "  NEWTABLE r" + std::to_string(args.size() + 1) + " 0 0\n  SETINDEX r" +
                       std::to_string(args.size() + 1) + " \"" + key + "\" " + value + "\n";
    text += "  GETGLOBAL r0 \"" + command + "\"\n";
    for (size_t i = 0; i < args.size(); i++)
        text += "  LOADCONST r" + std::to_string(i + 1) + " " + args[i] + "\n";
    return text + "  CALL r0 " + std::to_string(args.size() + 2) + " 1\n";
}

class PluginApiPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((dir_ / "bin").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir_ / "bin/Plugins").c_str(), 0755), 0);
        CopyExecutable(KS_PLAYER_PATH, dir_ / "bin/kestrelle");
        CopyExecutable(std::string(KS_TEST_PLUGIN_DIR) + "/kspapi.ksp", dir_ / "bin/Plugins/kspapi.ksp");
    }
    // Runs the body in an applet whose source is "app.ks", with the environment settings and
    // options given; the output of the run.
    RunResult Run(const std::string &body, const std::string &settings = "",
                  const std::string &options = "") {
        const std::string program =
            ".function main\n.source \"app.ks\"\n.line 1\n" + body + "  RETURN r0 1\n.end\n";
        const std::string applet = WriteProgramApplet(dir_, "app.ksa", program);
        return RunCommand(settings + " timeout 120 " + (dir_ / "bin/kestrelle") + " " + applet +
                          " -PRINTERROR" + options);
    }
    TempDir dir_;
};

TEST_F(PluginApiPlayer, TheSlotsAnswerAsTheirFunctions) {
    const std::string png = dir_ / "rgba.png", jpg = dir_ / "photo.jpg", saved = dir_ / "saved.png";
    ASSERT_TRUE(WriteRgbaPng(png, 2, 1, {0xFF102030u, 0x80405060u}));
    jpegrecipe recipe{4, 4, false, false, 0, {}, 95};
    for (int i = 0; i < 16; i++)
        recipe.samples.insert(recipe.samples.end(), {uint8_t(i * 16), uint8_t(200), uint8_t(40)});
    ASSERT_TRUE(WriteJpegFile(jpg, recipe));

    const std::string body =
        Call("kspapiTables") + Call("kspapiLocalTime") + Call("kspapiStat", {Quoted(dir_.path())}) +
        Call("kspapiDigests", {"\"abc\""}) + Call("kspapiBase64") + Call("kspapiFill") +
        Call("kspapiCollate", {"\"abc\"", "\"ABC\"", "0"}) +
        Call("kspapiCollate", {"\"abc\"", "\"ABC\"", "1"}) +
        Call("kspapiLoadImage", {Quoted(png), "0", "1"}) + Call("kspapiLoadImage", {Quoted(png), "1", "1"}) +
        Call("kspapiLoadImage", {Quoted(png), "0", "0"}) +
        CallWithOption("loadbrush", {"1", Quoted(png)}, "loadalpha", "1") +
        Call("kspapiBrushARGB", {"1", "1"}) + Call("kspapiAdapterBitmap", {"1"}) +
        Call("kspapiLockBrush", {"1", "0"}) +
        CallWithOption("createbrush", {"2", "8", "8"}, "palette", "-999") +
        Call("kspapiLockBrush", {"2", "0"}) + Call("kspapiLockBrush", {"2", "1"}) +
        Call("kspapiSaveImage", {Quoted(saved)}) +
        CallWithOption("loadbrush", {"3", Quoted(saved)}, "loadalpha", "1") +
        Call("kspapiBrushARGB", {"3", "0"}) + Call("kspapiBrushARGB", {"3", "3"}) + Call("kspapiResolve") +
        Call("kspapiJpeg", {Quoted(jpg), "5"}) + Call("loadbrush", {"4", Quoted(jpg)}) +
        Call("kspapiBrushARGB", {"4", "5"}) + Call("kspapiUtf8", {"\"h\\195\\169!\""}) +
        Call("kspapiUtf8", {"\"\\255\\254\""}) + ".line 42\n" + Call("kspapiPosition") + ".line 43\n" +
        Call("kspapiRawPixels") + Call("kspapiNoModal") + Call("waitleftmouse");
    RunResult r = Run(body);
    struct Expect {
        const char *what;
        std::string line;
    } expects[] = {
        {"version 9.1, vmbase ninth, no NULL slot, no built-in fonts yet", "kspapi tables: 9 1 1 0 0\n"},
        {"one local-time record, overwritten", "kspapi localtime: 1 70 71 64\n"},
        {"a folder: directory and permission bits; NULL record -1", "kspapi stat: 0 0x2000b -1\n"},
        {"CRC-32 of nothing, MD5 of nothing and of abc",
         "kspapi digests: ffffffff untouched 900150983cd24fb0d6963f7d28e17f72\n"},
        {"Base64 of all byte values both ways", "kspapi base64: 1 1 256 1 344\n"},
        {"no bytes per row: nothing drawn; the clip keeps 4 pixels", "kspapi fill: 0 16 4 ff123456\n"},
        {"without case", "kspapi collate: 0\n"},
        {"with case", "kspapi collate: 1\n"},
        {"red and blue exchanged", "kspapi loadimage: ff302010 2 1 1\n"},
        {"tag 1 keeps them", "kspapi loadimage: ff102030 2 1 1\n"},
        {"scale 0 fails", "kspapi loadimage: NULL\n"},
        {"the brush's pixels with its alpha", "kspapi brushargb: 80405060 2 1 0\n"},
        {"no display adapter: no brush in its memory", "kspapi adapterbitmap: NULL\n"},
        {"a palette brush without tag 2", "kspapi lockbrush: NULL\n"},
        {"with it: pens at 64, palette at 80, format 14", "kspapi lockbrush: 1 1 14 8 8\n"},
        {"the saved picture read back: red", "kspapi brushargb: ffff0000 2 2 0\n"},
        {"the saved picture read back: half-transparent white", "kspapi brushargb: 80ffffff 2 2 0\n"},
        {"CENTER, anchored top-left and centred; BOTTOM on y", "kspapi resolve: 270 320 380\n"},
        {"UTF-8 counted", "kspapi utf8: 3\n"},
        {"invalid UTF-8", "kspapi utf8: -1\n"},
        {"the calling line and file", "kspapi position: 42 app.ks\n"},
        {"doubled, the corner through half alpha onto black, nothing beside the destination, pens of "
         "the four colours",
         "kspapi rawpixels: 1 ff102030 ffa0b0c0 1 ff081018 0 1 1\n"},
        {"the modal ban set", "kspapi nomodal: 1\n"},
        {"the waiting command then fails", "This command has been disabled by a plugin!"},
    };
    for (const Expect &e : expects)
        EXPECT_NE(r.out.find(e.line), std::string::npos) << e.what << "\n" << r.out;
    // The RGB brush is locked with its alpha plane: the lock has colour pixels, no pens.
    EXPECT_NE(r.out.find("kspapi lockbrush: 0 0 "), std::string::npos) << r.out;
    // The JPEG decoded through the table's libjpeg equals the brush LoadBrush makes of it.
    const std::string jpeg = "kspapi jpeg: 4 4 ";
    const size_t at = r.out.find(jpeg);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string pixel = r.out.substr(at + jpeg.size(), 6);
    EXPECT_NE(r.out.find("kspapi brushargb: ff" + pixel + " 4 4 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.status, 0);
}

// With a display adapter that keeps video bitmaps, a loaded brush lives in the adapter's memory: the
// slot finds that bitmap from the brush and the brush from the bitmap; a palette brush and a brush
// that does not exist have none.
TEST_F(PluginApiPlayer, BrushesInTheAdaptersMemoryAreFoundBothWays) {
    CopyExecutable(std::string(KS_TEST_PLUGIN_DIR) + "/kspadapter.ksp", dir_ / "bin/Plugins/kspadapter.ksp");
    const std::string png = dir_ / "rgb.png";
    ASSERT_TRUE(WriteRgbaPng(png, 2, 1, {0xFF102030u, 0xFF405060u}));
    const std::string body = Call("loadbrush", {"7", Quoted(png)}) + Call("kspapiAdapterBitmap", {"7"}) +
                             CallWithOption("createbrush", {"8", "8", "8"}, "palette", "-999") +
                             Call("kspapiAdapterBitmap", {"8"}) + Call("kspapiAdapterBitmap", {"9"});
    RunResult r = Run(body, "KSPADAPTER_CAPS=0x10 SDL_VIDEODRIVER=dummy", " -requireplugins kspadapter");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string lines[] = {"kspapi adapterbitmap: 1 7\n", "kspapi adapterbitmap: NULL\n"};
    size_t at = 0;
    for (const std::string &line : {lines[0], lines[1], lines[1]}) {
        at = r.out.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << r.out;
        at += line.size();
    }
}

} // namespace
