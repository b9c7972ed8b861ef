// The sound library called as the interpreter calls it, with the output on SDL's driver of the
// test run (dummy: silent, in real time): channels, claiming and replacing, attribute commands,
// sample data, the start-up switches, CloseAudio, attributes, and the messages of passes.
#include "media/sound/soundlib.h"

#include "core/attrs.h"
#include "core/objecttypes.h"
#include "media/sound/channels.h"
#include "media/sound/samples.h"
#include "platform/os/ksos.h"
#include "platform/tempdir.h"
#include "sound_commands.h"
#include "wave_builder.h"

#include "../../core/attribute_command.h"

#include <chrono>
#include <thread>

namespace {

using namespace wavetest;

// Every test starts with its own VM, holding the sound library and no samples, and loads long_ or
// silence_ under an id it picks. Commands go through the VM as numbers and answer with an error
// code, with their results left on the VM's stack for the checks.
class SoundLibrary : public SoundCommandTest {
protected:
    void SetUp() override {
        ASSERT_EQ(ksos_InitMessageQueue(), 0);
        OpenWith(InitSoundLibrary);
        ASSERT_EQ(Run(InstallAskAttributeRow), 0);
        // Ten seconds at 8000 Hz: it plays through the whole test.
        long_ = dir_ / "long.wav";
        // One byte is one frame here, so 80000 bytes at 8000 Hz last the ten seconds. A test that
        // needed longer would see the sample end and its channels fall free.
        TempDir::Write(long_, Wave(1, 8000, 8, std::string(80000, '\x90')));
        silence_ = dir_ / "silence.wav";
        // Sixteen frames at the 8-bit midpoint 0x80 last 2 ms, which keeps the tests that wait for
        // a real end short.
        TempDir::Write(silence_, Wave(1, 8000, 8, std::string(16, '\x80')));
    }
    void TearDown() override {
        // The library goes while the VM is still open, because freeing it takes L. The message
        // queue was made first and goes last.
        FreeSoundLibrary(L);
        FreeAttrHandlers();
        Close();
        ksos_FreeMessageQueue();
    }

    // Reads the library's own record, so that a test can check stored fields without a command in
    // between. A failed lookup is only recorded and does not stop the test, so load the id before
    // calling this.
    samplearrayinfo *Sample(int id) {
        samplearrayinfo *s = nullptr;
        EXPECT_EQ(FindSampleRecord(ksidinfo{id, nullptr}, &s), 0);
        return s;
    }

    TempDir dir_;
    std::string long_, silence_;
};

// The arguments are pairs of sample and times, and the last times may be left out: seven numbers
// are four pairs, nine are five. Two calls with four pairs therefore fill all eight channels.
TEST_F(SoundLibrary, ChannelsAreClaimedReplacedAndRangeChecked) {
    ASSERT_EQ(Command("IsChannelPlaying", {1}), 0);
    EXPECT_EQ(results, 1);
    EXPECT_FALSE(vm_ToBoolean(L, 1));
    ASSERT_EQ(Load(1, long_), 0);
    // Five pairs: refused before anything plays.
    EXPECT_EQ(Command("PlaySample", {1, 1, 1, 1, 1, 1, 1, 1, 1}), ERR_WRONGUSAGE);
    // Channel 1 is still the free one, which shows that the refused call claimed nothing.
    ASSERT_EQ(Command("HaveFreeChannel", {}), 0);
    EXPECT_EQ(Result(), 1);
    ASSERT_EQ(Command("PlaySample", {1, 1, 1, 1, 1, 1, 1}), 0);
    ASSERT_EQ(Command("PlaySample", {1, 1, 1, 1, 1, 1, 1}), 0);
    ASSERT_EQ(Command("HaveFreeChannel", {}), 0);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(Command("PlaySample", {1}), ERR_NOCHANNEL);
    // With all eight channels taken, a play that names its channel replaces what is there, while
    // the play above, which names none, gets ERR_NOCHANNEL.
    EXPECT_EQ(PlayWith(1, {{"channel", 3}, {"volume", 10}}), 0);
    EXPECT_EQ(PlayWith(1, {{"channel", 9}}), ERR_CHANNELRANGE);
    ASSERT_EQ(Command("IsChannelPlaying", {3}), 0);
    // A playing channel answers with three values (true, the object type and the id), an idle one
    // with false alone.
    ASSERT_EQ(results, 3);
    EXPECT_TRUE(vm_ToBoolean(L, 1));
    EXPECT_EQ(Result(2), KS_TYPE_SAMPLE);
    EXPECT_EQ(Result(3), 1);
    EXPECT_EQ(Command("IsChannelPlaying", {9}), ERR_CHANNELRANGE);
    ASSERT_EQ(Command("StopChannel", {3}), 0);
    // Channel 3 is the only one stopped, so the free channel reported has to be 3 and not the
    // lowest number.
    ASSERT_EQ(Command("HaveFreeChannel", {}), 0);
    EXPECT_EQ(Result(), 3);
    ASSERT_EQ(Command("GetChannels", {}), 0);
    EXPECT_EQ(Result(), 8);
    ASSERT_EQ(Command("StopSample", {1}), 0);
    ASSERT_EQ(Command("IsSamplePlaying", {1}), 0);
    EXPECT_FALSE(vm_ToBoolean(L, 1));
}

TEST_F(SoundLibrary, AnArmedSampleIsFreedByStopSample) {
    ASSERT_EQ(Load(1, long_), 0);
    // The second pair fails: the first pair's channel stays armed.
    EXPECT_EQ(Command("PlaySample", {1, 1, 99, 1}), ERR_FINDSAMPLE);
    // Channel 1 was claimed for the first pair before the lookup of sample 99 failed. It counts as
    // playing although the command returned an error, so StopSample has to release it.
    ASSERT_EQ(Command("IsChannelPlaying", {1}), 0);
    EXPECT_TRUE(vm_ToBoolean(L, 1));
    ASSERT_EQ(Command("StopSample", {1}), 0);
    ASSERT_EQ(Command("IsChannelPlaying", {1}), 0);
    EXPECT_EQ(results, 1);
    EXPECT_FALSE(vm_ToBoolean(L, 1));
}

TEST_F(SoundLibrary, AttributeCommandsClampAndCheck) {
    ASSERT_EQ(Load(1, long_), 0);
    struct Case {
        const char *command;
        double value;
        int error;
        uint32_t samplearrayinfo::*field;
        uint32_t stored;
    };
    // The rows run in order on one sample. The last one depends on the row before it: 255 is
    // refused and the stored pitch stays 256. Volumes are cut to 0 to 64 and lose their fraction
    // (33.9 gives 33). The three named panning values are negative, so they must be recognised
    // before clamping, which turns any other negative such as -5 into 0.
    const Case cases[] = {
        {"SetVolume", 80, 0, &samplearrayinfo::volume, 64},
        {"SetVolume", -1, 0, &samplearrayinfo::volume, 0},
        {"SetVolume", 33.9, 0, &samplearrayinfo::volume, 33},
        {"SetPanning", -80000, 0, &samplearrayinfo::panning, 255},  // RIGHT
        {"SetPanning", -90000, 0, &samplearrayinfo::panning, 0},    // LEFT
        {"SetPanning", -100000, 0, &samplearrayinfo::panning, 128}, // CENTER
        {"SetPanning", -5, 0, &samplearrayinfo::panning, 0},
        {"SetPanning", 300, 0, &samplearrayinfo::panning, 255},
        {"SetPitch", 256, 0, &samplearrayinfo::pitch, 256},
        {"SetPitch", 255, ERR_LOWFREQ, &samplearrayinfo::pitch, 256},
    };
    // Nothing else is playing, so the sample lands on channel 1, and the SetChannelVolume call at
    // the end relies on that.
    ASSERT_EQ(Command("PlaySample", {1, 0}), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.value));
        EXPECT_EQ(Command(c.command, {1, c.value}), c.error);
        EXPECT_EQ(Sample(1)->*c.field, c.stored);
    }
    EXPECT_EQ(PlayWith(1, {{"pitch", 255}}), ERR_LOWFREQ);
    EXPECT_EQ(PlayWith(1, {{"time", 0}}), ERR_WRONGUSAGE);
    // A percentage is taken of the full volume of 64, so "50%" stores 32. It is a string, so it is
    // pushed by hand.
    EXPECT_EQ(Call("SetVolume",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_PushString(S, "50%");
                   }),
              0);
    EXPECT_EQ(Sample(1)->volume, 32u);
    EXPECT_EQ(Command("SetVolume", {2, 10}), ERR_FINDSAMPLE);
    // Setting the volume by channel also changes the record of the sample playing there.
    EXPECT_EQ(Command("SetChannelVolume", {1, 20}), 0);
    EXPECT_EQ(Sample(1)->volume, 20u);
}

TEST_F(SoundLibrary, SampleDataAndAttributes) {
    struct Case {
        const char *what;
        std::string file;
        std::vector<double> values;
        double frames, type, duration, pitch;
    };
    // Unsigned bytes come back with 128 taken off: 0xFF gives 127 and 0x00 gives -128. Durations
    // are whole milliseconds: 3 frames at 8000 Hz are 0.375 ms and give 0, 2 frames at 1000 Hz
    // give 2. The last row lists no values, so only its count and attributes are checked.
    const Case cases[] = {
        {"unsigned 8-bit", Wave(1, 8000, 8, std::string("\x80\xFF\x00", 3)), {0, 127, -128}, 3, 0, 0, 8000},
        {"16-bit stereo",
         Wave(2, 1000, 16, Samples16({-32768, 32767, 5, -5})),
         {-32768, 32767, 5, -5},
         2,
         3,
         2,
         1000},
        {"22050 frames at 22050 Hz", Wave(1, 22050, 16, std::string(44100, '\0')), {}, 22050, 1, 1000, 22050},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_ / "data.wav";
        TempDir::Write(path, c.file);
        ASSERT_EQ(Load(5, path), 0);
        ASSERT_EQ(Command("GetSampleData", {5}), 0);
        ASSERT_EQ(results, 2);
        EXPECT_EQ(Result(2), c.frames);
        // The table counts from 0 and holds stereo as left, right, left, right, so two frames make
        // four values. Each value is popped again to keep the stack as it was.
        for (size_t i = 0; i < c.values.size(); i++) {
            vm_RawGetIndex(L, 1, int(i));
            EXPECT_EQ(vm_ToNumber(L, -1), c.values[i]) << i;
            vm_SetTop(L, -2);
        }
        const std::pair<int, double> attributes[] = {
            {ATTRNUMFRAMES, c.frames}, {ATTRTYPE, c.type}, {ATTRDURATION, c.duration}, {ATTRPITCH, c.pitch}};
        for (const auto &a : attributes) {
            ASSERT_EQ(Command("GetAttribute", {KS_TYPE_SAMPLE, 5, double(a.first)}), 0);
            EXPECT_EQ(Result(), a.second) << a.first;
        }
        ASSERT_EQ(Command("GetAttribute", {KS_TYPE_SAMPLE, 5, ATTRLOADER}), 0);
        EXPECT_EQ(ResultText(), "inbuilt");
    }
    EXPECT_EQ(Command("GetAttribute", {KS_TYPE_SAMPLE, 6, ATTRPITCH}), ERR_FINDSAMPLE);
}

TEST_F(SoundLibrary, NoSoundMakesTheCommandsDoNothing) {
    // The switch is set after the library has been initialised, so the commands have to look at it
    // when they are called.
    SetRuntimeAttr(L, RTATTR_NOSOUND, 1);
    ASSERT_EQ(Call("LoadSample",
                   [&](vmstateinfo *S) {
                       vm_PushNil(S);
                       vm_PushString(S, long_.c_str());
                   }),
              0);
    EXPECT_EQ(results, 0);
    ASSERT_EQ(Command("IsSound", {}), 0);
    EXPECT_FALSE(vm_ToBoolean(L, 1));
    ASSERT_EQ(Command("GetChannels", {}), 0);
    EXPECT_EQ(Result(), 0);
    ASSERT_EQ(Command("HaveFreeChannel", {}), 0);
    EXPECT_EQ(Result(), 0);
    // Sample 1 was never loaded, yet there is no ERR_FINDSAMPLE: the command returns before it
    // looks the sample up.
    EXPECT_EQ(Command("PlaySample", {1}), 0);
    EXPECT_FALSE(IsAudioEngineOpen());
}

// Waits until the sample's channel is free, the output having played it to its end.
bool WaitUntilEnded(const pcmbufferinfo *pcm) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // The channels must be serviced on each turn before asking, since nothing else in this
        // loop does it. The deadline turns a sample that never ends into a failed test instead of
        // a hang.
        ServiceAudioChannels();
        if (!IsPcmBufferPlaying(pcm)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(SoundLibrary, CloseAudioFreesSamplesAndTheOutputRestarts) {
    ASSERT_EQ(Load(1, long_), 0);
    ASSERT_EQ(Command("PlaySample", {1}), 0);
    ASSERT_EQ(Command("CloseAudio", {}), 0);
    EXPECT_EQ(Command("PlaySample", {1}), ERR_FINDSAMPLE);
    EXPECT_EQ(Command("FreeSample", {1}), ERR_FINDSAMPLE);
    // Loading and playing need no explicit reopening after CloseAudio.
    ASSERT_EQ(Load(2, silence_), 0);
    ASSERT_EQ(Command("PlaySample", {2}), 0);
    ASSERT_EQ(Command("IsSamplePlaying", {2}), 0);
    EXPECT_TRUE(vm_ToBoolean(L, 1));
    EXPECT_TRUE(WaitUntilEnded(Sample(2)->pcm));
    // WaitSampleEnd returns once the sample has played to its end.
    ASSERT_EQ(Command("PlaySample", {2, 3}), 0);
    ASSERT_EQ(Command("WaitSampleEnd", {2}), 0);
    ASSERT_EQ(Command("IsSamplePlaying", {2}), 0);
    EXPECT_FALSE(vm_ToBoolean(L, 1));
}

// The messages of a 100-ms sample (4800 frames at 48000 Hz): one "OnSampleLoop" per pass begun
// and the end, with their "time" and "starts".
TEST_F(SoundLibrary, PassesPostLoopAndEndMessages) {
    const std::string path = dir_ / "tenth.wav";
    TempDir::Write(path, Wave(1, 48000, 16, std::string(9600, '\x10')));
    SetRuntimeAttr(L, 12, 1);
    SetRuntimeAttr(L, 13, 1);
    ASSERT_EQ(Load(1, path), 0);
    struct Case {
        const char *field;
        double value;
        std::vector<uint32_t> loops; // times
        uint32_t endtime, starts;
    };
    // Passes start every 100 ms. A time of 250 cuts the third pass halfway, so it still counts as
    // a start. A time of 200 ends exactly where a third pass would begin, and neither a loop
    // message nor a start is counted for it.
    const Case cases[] = {
        {"times", 3, {0, 100, 200}, 300, 3},
        {"time", 250, {0, 100, 200}, 250, 3},
        {"time", 200, {0, 100}, 200, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value));
        ASSERT_EQ(PlayWith(1, {{c.field, c.value}}), 0);
        std::vector<uint32_t> loops;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            ServiceAudioChannels();
            uint32_t type, v1, v2;
            ksidinfo id;
            // The queue is emptied even after the end message has been seen, so a message that
            // follows it is still checked.
            while (ksos_GetMessage(&type, &id, &v1, &v2)) {
                EXPECT_EQ(id.number, 1);
                if (type == KSOS_MSG_SAMPLELOOP) {
                    loops.push_back(v1);
                    // The second value is the number of passes begun so far, counting this one,
                    // hence the comparison after the push: 1 for the first message.
                    EXPECT_EQ(v2, loops.size());
                } else if (type == KSOS_MSG_SAMPLEEND) {
                    EXPECT_EQ(v1, c.endtime);
                    EXPECT_EQ(v2, c.starts);
                    ended = true;
                }
            }
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(loops, c.loops);
    }
}

} // namespace
