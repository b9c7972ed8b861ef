// Plugins in the real player: the "Plugins" folder next to a copy of the executable, the linked
// plugins of a linked executable, SKIPPLUGINS, REQUIREPLUGINS with REQUIRETAGS and the applet's
// REQUIRE declarations; applets assembled here call the commands that the test plugins add.
#include "core/applet/declarations.h"
#include "ksasm/ksapplet.h"
#include "platform/tempdir.h"

#include "run_command.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

void CopyFile(const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream(to, std::ios::binary) << in.rdbuf();
    chmod(to.c_str(), 0755);
}

// A copy of the player in bin/ with a Plugins folder beside it, an applet, and the plugins' trace.
class PluginPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((dir_ / "bin").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir_ / "bin/Plugins").c_str(), 0755), 0);
        player_ = dir_ / "bin/kestrelle";
        CopyFile(KS_PLAYER_PATH, player_);
    }
    void AddPlugin(const std::string &name) {
        std::string target = dir_ / ("bin/Plugins/" + name);
        CopyFile(std::string(KS_TEST_PLUGIN_DIR) + "/" + name, target);
    }
    static std::vector<uint8_t> Chunk(const std::string &text) {
        std::vector<uint8_t> chunk;
        ksasm::Error error;
        EXPECT_TRUE(ksasm::Assemble(text, &chunk, &error)) << error.message;
        return chunk;
    }
    // An applet that calls the command with one text argument.
    std::string WriteApplet(const char *command, const char *text,
                            const std::vector<ksasm::AppletDeclaration> &declarations = {},
                            ksasm::AppletWriter w = ksasm::AppletWriter()) {
        std::string program =
            std::string(" GETGLOBAL r0 \"") + command + "\"\n LOADCONST r1 \"" + text + "\"\n CALL r0 2 1\n";
        return WriteProgram(program, declarations, std::move(w));
    }
    // An applet whose main function runs the instructions.
    std::string WriteProgram(const std::string &body,
                             const std::vector<ksasm::AppletDeclaration> &declarations = {},
                             ksasm::AppletWriter w = ksasm::AppletWriter()) {
        w.Version(9, 1).Labels({{"start", 0}});
        if (!declarations.empty()) w.Declarations(declarations);
        w.Program(Chunk(".function\n" + body + " RETURN r0 1\n.end\n"));
        std::string path = dir_ / "app.ksa", error;
        EXPECT_TRUE(w.WriteFile(path, false, &error)) << error;
        return path;
    }
    RunResult Run(const std::string &program, const std::string &args) {
        return RunCommand("KSPTEST_LOG=" + (dir_ / "trace.log") + " " + program + " " + args);
    }
    std::string Trace() const { return TempDir::Read(dir_ / "trace.log"); }

    TempDir dir_;
    std::string player_;
};

bool InOrder(const std::string &text, const std::vector<std::string> &parts) {
    size_t at = 0;
    for (const std::string &part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos) return false;
        at += part.size();
    }
    return true;
}

} // namespace

TEST_F(PluginPlayer, AnAppletCallsTheCommandOfAPluginFromThePluginFolder) {
    AddPlugin("ksptest.ksp");
    AddPlugin("_kspunder.ksp");
    AddPlugin("kspnewer.ksp");
    std::string applet = WriteApplet("ksptestsay", "hello from the applet");
    RunResult r = Run(player_, applet + " -PRINTERROR");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Loading plugin ksptest.ksp...done\n"), std::string::npos) << r.out;
    // A plugin that fails during the scan only prints its reason.
    EXPECT_NE(
        r.out.find(
            "Loading plugin kspnewer.ksp...failed\n(Reason: This plugin requires at least Kestrelle 9.2!)\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ksptest says: hello from the applet\n"), std::string::npos) << r.out;
    // The "_" plugin is only listed; shutdown frees the library before it closes the plugin.
    EXPECT_EQ(Trace().find("kspunder"), std::string::npos) << Trace();
    EXPECT_TRUE(InOrder(
        Trace(), {"init ksptest\n", "initlibrary ksptest\n", "freelibrary ksptest\n", "close ksptest\n"}))
        << Trace();
}

// A truncated plugin and a FIFO are refused with their reason, and the start goes on: a truncated
// library handed to the dynamic loader would kill every start, a FIFO would block it.
TEST_F(PluginPlayer, HostilePluginFilesAreRefusedAndTheStartGoesOn) {
    AddPlugin("ksptest.ksp");
    TempDir::Write(dir_ / "bin/Plugins/kspcut.ksp",
                   TempDir::Read(dir_ / "bin/Plugins/ksptest.ksp").substr(0, 5000));
    chmod((dir_ / "bin/Plugins/kspcut.ksp").c_str(), 0755);
    ASSERT_EQ(mkfifo((dir_ / "bin/Plugins/kspfifo.ksp").c_str(), 0644), 0);
    std::string applet = WriteApplet("ksptestsay", "still here");
    RunResult r = RunCommand("timeout 60 " + player_ + " " + applet + " -PRINTERROR");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Loading plugin kspcut.ksp...failed\n(Reason: Cannot load plugin: " +
                         (dir_ / "bin/Plugins/kspcut.ksp") + " is no complete library for this system)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Loading plugin kspfifo.ksp...failed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ksptest says: still here\n"), std::string::npos) << r.out;
}

TEST_F(PluginPlayer, SkipAllListsEveryPluginWithoutLoadingOne) {
    AddPlugin("ksptest.ksp");
    std::string applet = WriteApplet("ksptestsay", "never");
    RunResult r = Run(player_, applet + " -PRINTERROR -QUIET -SKIPPLUGINS \"*\"");
    EXPECT_EQ(Trace(), "");
    EXPECT_EQ(r.out.find("ksptest says"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1) << r.out; // the command does not exist
}

TEST_F(PluginPlayer, AMissingRequiredPluginEndsStartUpWithItsMessage) {
    std::string applet = WriteApplet("ksptestsay", "never");
    RunResult r = Run(player_, applet + " -PRINTERROR -QUIET -REQUIREPLUGINS nothere");
    EXPECT_EQ(r.out, "\nError: This program requires nothere.ksp!\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(PluginPlayer, AnUnderscorePluginLoadsWhenFirstRequired) {
    AddPlugin("_kspunder.ksp");
    std::string applet = WriteApplet("kspundersay", "required");
    RunResult r = Run(
        player_,
        applet +
            " -PRINTERROR -QUIET -REQUIREPLUGINS kspunder -REQUIRETAGS \"kspunder[smooth=1, title='a b']\"");
    EXPECT_EQ(r.out, "kspunder says: required\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Trace(), "init kspunder\ninitlibrary kspunder\nrequire 0.0 kspunder\ntag smooth=1 kspunder\n"
                       "tag title='a b' kspunder\nfreelibrary kspunder\nclose kspunder\n");
}

TEST_F(PluginPlayer, TheAppletsRequireDeclarationsLoadTheirPlugins) {
    AddPlugin("_kspunder.ksp");
    ksasm::AppletWriter w;
    ksasm::AppletDeclaration require;
    require.kind = DECL_REQUIRE;
    require.nameoffset = w.AddText("kspunder");
    require.namelength = 8;
    require.value = 1;
    require.flags = 1;
    require.payload = ksasm::ByteWriter().U32(1).U32(0).String("smooth").U8(0).Double(1).data;
    std::string applet = WriteApplet("kspundersay", "declared", {require}, w);
    RunResult r = Run(player_, applet + " -PRINTERROR -QUIET");
    EXPECT_EQ(r.out, "kspunder says: declared\n");
    EXPECT_TRUE(InOrder(Trace(), {"require 1.1 kspunder\n", "tag smooth=1 kspunder\n"})) << Trace();

    // A newer version than the plugin has is refused, naming it.
    ksasm::AppletWriter w2;
    require.nameoffset = w2.AddText("kspunder");
    require.value = 3;
    require.flags = 0;
    applet = WriteApplet("kspundersay", "never", {require}, w2);
    r = Run(player_, applet + " -PRINTERROR -QUIET");
    EXPECT_EQ(r.out, "\nError: This program requires kspunder.ksp 3.0!\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(PluginPlayer, ALinkedExecutableLoadsItsPluginsFromThePrivateFolder) {
    std::string applet = WriteApplet("ksptestsay", "linked");
    ASSERT_EQ(mkdir((dir_ / "tmp").c_str(), 0700), 0);
    std::string link = std::string(KS_KSLINK_PATH) + " -player " + KS_PLAYER_PATH + " -o " + (dir_ / "game") +
                       " -plugin ksptest " + KS_TEST_PLUGIN_DIR + "/ksptest.ksp " + applet;
    ASSERT_EQ(system(link.c_str()), 0);
    RunResult r = Run(dir_ / "game", "-PRINTERROR -TEMPDIR " + (dir_ / "tmp"));
    EXPECT_EQ(r.out, "ksptest says: linked\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(InOrder(Trace(), {"init ksptest\n", "close ksptest\n"})) << Trace();
}

// An IPC adapter takes over the message ports while it initialises: CreatePort and SendMessage
// reach it with the message text and its buffer size, and shutdown frees the open port.
TEST_F(PluginPlayer, MessagePortsGoThroughTheIPCAdapter) {
    AddPlugin("kspipc.ksp");
    std::string applet = WriteProgram(" GETGLOBAL r0 \"createport\"\n LOADCONST r1 \"myport\"\n CALL r0 2 1\n"
                                      " GETGLOBAL r0 \"sendmessage\"\n LOADCONST r1 \"peer\"\n"
                                      " LOADCONST r2 \"open\"\n LOADCONST r3 \"a b\"\n LOADCONST r4 \"c\"\n"
                                      " CALL r0 5 1\n"
                                      " GETGLOBAL r0 \"sendmessage\"\n LOADCONST r1 \"nobody\"\n"
                                      " LOADCONST r2 \"x\"\n CALL r0 3 1\n");
    RunResult r = Run(player_, applet + " -PRINTERROR -QUIET");
    EXPECT_NE(r.out.find("Error sending message!"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    // The buffer: the command's length + 5, each argument's length + 4.
    EXPECT_EQ(Trace(), "setipcadapter 0 kspipc\ncreateport myport 0 kspipc\n"
                       "send peer 21 0 [open \"a b\" \"c\"] kspipc\nsend nobody 6 0 [x] kspipc\n"
                       "freeport kspipc\nclose kspipc\n");
}

TEST_F(PluginPlayer, APortTheIPCAdapterCannotMakeFailsWithItsMessage) {
    AddPlugin("kspipc.ksp");
    std::string applet = WriteApplet("createport", "refused");
    RunResult r = Run(player_, applet + " -PRINTERROR -QUIET");
    EXPECT_NE(r.out.find("Could not create message port!"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(Trace(), "setipcadapter 0 kspipc\ncreateport refused 0 kspipc\nclose kspipc\n");
}

// Through the runtime tags a plugin forbids the commands that block.
TEST_F(PluginPlayer, APluginForbidsModalCommands) {
    AddPlugin("kspnomodal.ksp");
    std::string applet = WriteProgram(" GETGLOBAL r0 \"waitleftmouse\"\n CALL r0 1 1\n");
    RunResult r = Run(player_, applet + " -PRINTERROR -QUIET");
    EXPECT_NE(r.out.find("This command has been disabled by a plugin!"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(InOrder(Trace(), {"setipcadapter 0 kspnomodal\n", "runtimetags 1 kspnomodal\n"})) << Trace();
}
