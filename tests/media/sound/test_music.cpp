// The music commands as the interpreter calls them, with the output on SDL's driver of the test run
// (dummy: silent, in real time): a module and a WAVE stream played, paused, resumed, stopped,
// sought, their positions and subsongs, "singlemusic", and a stream that ends and plays again.
#include "media/sound/soundlib.h"

#include "core/attrquery.h"
#include "core/attrs.h"
#include "core/objecttypes.h"
#include "media/sound/channels.h"
#include "module_fixture.h"
#include "platform/os/ksos.h"
#include "platform/tempdir.h"
#include "wave_builder.h"

#include "../../core/attribute_command.h"
#include "../../vmlib_fixture.h"

#include <chrono>
#include <functional>
#include <thread>

namespace {

using modfixture::ConstantSample;

// Each helper runs one command through Call and returns its error code; the command's own return
// values stay behind for Playing and Result, until the next command replaces them.
class Music : public VmLibraryTest {
protected:
    void SetUp() override {
        ASSERT_EQ(ksos_InitMessageQueue(), 0);
        OpenWith(InitSoundLibrary);
        ASSERT_EQ(Run(InstallAskAttributeRow), 0);
        // A module of 4 positions at speed 1 (a row every 20 ms): position 2 comes within 3 s.
        modwriter::Module m;
        m.SetSample(1, ConstantSample(60));
        m.SetOrder({0, 0, 0, 0});
        // F01 in the first row sets one tick per row, so the 64 rows take 1.28 s. All four
        // positions play this same pattern, and the whole song lasts about 5 s.
        m.SetCell(0, 0, 0, 428, 1, 0xF01);
        module_ = dir_ / "song.mod";
        const std::vector<uint8_t> bytes = m.Bytes();
        TempDir::Write(module_, std::string(bytes.begin(), bytes.end()));
        // Ten seconds at 8000 Hz, and a stream of 16 frames that ends at once.
        long_ = dir_ / "long.wav";
        // 8-bit WAVE samples are unsigned around 0x80, so 0x90 is a small constant offset and the
        // 0x80 of the short file is silence. The short file lasts 16 / 8000 s, or 2 ms.
        TempDir::Write(long_, wavetest::Wave(1, 8000, 8, std::string(80000, '\x90')));
        short_ = dir_ / "short.wav";
        TempDir::Write(short_, wavetest::Wave(1, 8000, 8, std::string(16, '\x80')));
    }
    void TearDown() override {
        // The library is freed while the interpreter state L still exists, so this comes before
        // Close; the message queue, set up first, goes last.
        FreeSoundLibrary(L);
        FreeAttrHandlers();
        Close();
        ksos_FreeMessageQueue();
    }

    int Open(double id, const std::string &file) {
        return Call("OpenMusic", [&](vmstateinfo *S) {
            vm_PushNumber(S, id);
            vm_PushString(S, file.c_str());
        });
    }
    int Command(const char *name, const std::vector<double> &args) {
        return Call(name, [&](vmstateinfo *S) {
            for (double a : args) vm_PushNumber(S, a);
        });
    }
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns bool. A call that leaves no single result counts as not playing.
    bool Playing(double id) {
        EXPECT_EQ(Command("IsMusicPlaying", {id}), 0);
        return results == 1 && vm_ToBoolean(L, 1);
    }
    // Waits (with a deadline) until the condition holds.
    bool WaitFor(const std::function<bool()> &condition, int seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The condition is tested before the deadline, so it is tried at least once even if the
        // time is already up.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    TempDir dir_;
    std::string module_, long_, short_;
};

TEST_F(Music, PlayPauseResumeAndStopStates) {
    struct Step {
        const char *command;
        std::vector<double> args;
        int error;
    };
    for (const char *file : {"module", "stream"}) {
        ASSERT_EQ(Open(1, std::string(file) == "module" ? module_ : long_), 0) << file;
        // The steps form one sequence, each relying on the state left by the one before. Without
        // an id, StopMusic and ResumeMusic need a music that is playing or paused and otherwise
        // give ERR_WRONGUSAGE; with an id, the error names the state that forbids the command.
        const Step steps[] = {
            {"PlayMusic", {1}, 0},
            {"PlayMusic", {1}, ERR_MUSPLAYING},
            {"PauseMusic", {1}, 0},
            {"PlayMusic", {1}, ERR_MUSPAUSED},
            {"ResumeMusic", {}, 0},
            {"ResumeMusic", {1}, ERR_MUSNOTPAUSED},
            {"StopMusic", {}, 0},
            {"StopMusic", {}, ERR_WRONGUSAGE},
            {"ResumeMusic", {}, ERR_WRONGUSAGE},
            {"PlayMusic", {1}, 0},
            {"StopMusic", {1}, 0},
            {"PlayMusic", {2}, ERR_FINDMUSIC},
        };
        for (const Step &s : steps)
            EXPECT_EQ(Command(s.command, s.args), s.error) << file << " " << s.command;
        // Closing releases id 1, so the second round can open the stream under the same number.
        ASSERT_EQ(Command("CloseMusic", {1}), 0);
        EXPECT_EQ(Command("PlayMusic", {1}), ERR_FINDMUSIC);
    }
}

TEST_F(Music, SingleMusicStopsTheCurrentOneAndResumeFindsTheLastPaused) {
    ASSERT_EQ(Open(1, module_), 0);
    ASSERT_EQ(Open(2, long_), 0);
    ASSERT_EQ(Command("PlayMusic", {1}), 0);
    // Music 1 is not stopped by the test: starting music 2 has to do it.
    ASSERT_EQ(Command("PlayMusic", {2}), 0);
    EXPECT_FALSE(Playing(1));
    EXPECT_TRUE(Playing(2));
    // Without an id the command acts on the current music, here 2.
    ASSERT_EQ(Command("PauseMusic", {}), 0);
    EXPECT_FALSE(Playing(2));
    ASSERT_EQ(Command("ResumeMusic", {}), 0);
    EXPECT_TRUE(Playing(2));
    ASSERT_EQ(Command("PauseMusic", {2}), 0);
    // Starting music 1 forgets the paused music 2.
    ASSERT_EQ(Command("PlayMusic", {1}), 0);
    EXPECT_EQ(Command("ResumeMusic", {}), ERR_WRONGUSAGE);
}

TEST_F(Music, SeekingAndSubsongs) {
    ASSERT_EQ(Open(1, module_), 0);
    ASSERT_EQ(Open(2, long_), 0);
    // SeekMusic takes the id first, PlaySubsong takes it last. The stream lasts 10000 ms, so 9999
    // is the last valid position and 10000 is already out of range. A stream accepts subsong 1 but
    // neither 0 nor 3.
    struct Step {
        const char *command;
        std::vector<double> args;
        int error;
    } const steps[] = {
        {"SeekMusic", {1, 0}, ERR_SEEKFORMAT},   {"SeekMusic", {2, 10000}, ERR_SEEKRANGE},
        {"SeekMusic", {2, -1}, ERR_SEEKRANGE},   {"SeekMusic", {2, 9999}, 0},
        {"PlaySubsong", {3, 2}, ERR_WRONGUSAGE}, {"PlaySubsong", {1, 2}, 0},
        {"PlaySubsong", {0, 2}, ERR_WRONGUSAGE}, {"SeekMusic", {2, 5000}, 0},
    };
    for (const Step &s : steps)
        EXPECT_EQ(Command(s.command, s.args), s.error) << s.command << " " << s.args[0];
    // No step calls PlayMusic, so the accepted steps above are what started the stream.
    EXPECT_TRUE(Playing(2));
}

TEST_F(Music, ModulePositionsFollowTheSong) {
    ASSERT_EQ(Command("GetSongPosition", {}), 0);
    EXPECT_EQ(Result(), -1);
    ASSERT_EQ(Open(1, module_), 0);
    ASSERT_EQ(Command("GetSongPosition", {}), 0);
    EXPECT_EQ(Result(), -1) << "not playing yet";
    // PlaySubsong on a stopped module sets the position and plays it.
    ASSERT_EQ(Command("PlaySubsong", {2, 1}), 0);
    EXPECT_TRUE(Playing(1));
    // The query must run before Result in the same condition, since Result reads what the latest
    // command returned.
    EXPECT_TRUE(WaitFor([&] { return Command("GetSongPosition", {}) == 0 && Result() >= 2; }));
    ASSERT_EQ(Command("WaitSongPosition", {3}), 0);
    // Position 3 lasts 1.28 s, which leaves time to read it after the wait returns.
    ASSERT_EQ(Command("GetSongPosition", {}), 0);
    EXPECT_GE(Result(), 3);
    ASSERT_EQ(Command("GetPatternPosition", {}), 0);
    EXPECT_GE(Result(), 0);
    EXPECT_LE(Result(), 63);
    ASSERT_EQ(Command("StopMusic", {1}), 0);
    ASSERT_EQ(Command("GetPatternPosition", {}), 0);
    EXPECT_EQ(Result(), -1);
}

TEST_F(Music, AStreamThatEndedPlaysAgain) {
    ASSERT_EQ(Open(1, short_), 0);
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(Command("PlayMusic", {1}), 0) << round;
        // The 2 ms stream may be over before the first poll, so the test waits only for the
        // stopped state. The second round would get ERR_MUSPLAYING if an ended stream still
        // counted as playing.
        EXPECT_TRUE(WaitFor([&] { return !Playing(1); })) << round;
    }
}

TEST_F(Music, VolumeOptionsAreClamped) {
    ASSERT_EQ(Open(1, long_), 0);
    ASSERT_EQ(Call("PlayMusic",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_NewTable(S);
                       vm_PushString(S, "volume");
                       vm_PushNumber(S, -1);
                       // Key and value lie above the table, which puts it at index -3.
                       vm_SetTable(S, -3);
                   }),
              0);
    int32_t type;
    ksidinfo id;
    bool found = false;
    // The test does not know which channel the music was given, so it looks through them all; the
    // found flag keeps the test from passing when none matches.
    for (int32_t c = 0; c < int32_t(GetAudioChannelCount()); c++)
        if (GetChannelStatus(c, &type, &id) == 0 && type == KS_TYPE_MUSIC) {
            found = true;
            EXPECT_EQ(GetAudioChannelRecord(c)->volume, 0u);
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(Command("SetMusicVolume", {1, 100}), 0);
}

TEST_F(Music, ScriptFedMusicsNeedTheirHandlerAndCallback) {
    struct Step {
        const char *command;
        std::vector<double> args;
        int error;
    } const steps[] = {
        {"CreateMusic", {1, 48000, 3}, ERR_NOFMBHANDLER},
        {"FlushMusicBuffer", {1}, ERR_FINDMUSIC},
    };
    for (const Step &s : steps) EXPECT_EQ(Command(s.command, s.args), s.error) << s.command;
    // Call is used directly because Command can push only numbers.
    EXPECT_EQ(Call("FillMusicBuffer",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_PushString(S, "mute");
                       vm_PushNumber(S, 10);
                   }),
              ERR_NOMUSICCB);
    // A file music is no script-fed one.
    ASSERT_EQ(Open(1, long_), 0);
    ASSERT_EQ(Command("PlayMusic", {1}), 0);
    // Music 1 now exists and plays, so the error changes from the ERR_FINDMUSIC above to
    // ERR_WRONGUSAGE.
    EXPECT_EQ(Command("FlushMusicBuffer", {1}), ERR_WRONGUSAGE);
}

} // namespace

namespace {

TEST_F(Music, AModulesPositionIsItsPlayTime) {
    const auto position = [&] {
        EXPECT_EQ(Command("GetAttribute", {KS_TYPE_MUSIC, 1, ATTRPOSITION}), 0);
        return Result();
    };
    ASSERT_EQ(Open(1, module_), 0);
    EXPECT_EQ(position(), 0) << "not played yet";
    ASSERT_EQ(Command("PlayMusic", {1}), 0);
    EXPECT_TRUE(WaitFor([&] { return position() >= 50; }));
    ASSERT_EQ(Command("PauseMusic", {1}), 0);
    // A pause holds the time; a resume goes on from it; a stop clears it.
    const double held = position();
    EXPECT_GE(held, 50);
    // Two separate queries must agree exactly; a clock still running during the pause could move
    // between them.
    EXPECT_EQ(position(), held);
    ASSERT_EQ(Command("ResumeMusic", {1}), 0);
    EXPECT_TRUE(WaitFor([&] { return position() > held; }));
    ASSERT_EQ(Command("StopMusic", {1}), 0);
    EXPECT_EQ(position(), 0);
}

} // namespace
