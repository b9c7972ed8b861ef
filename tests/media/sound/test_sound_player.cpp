// The sound library through the kestrelle executable: the example's sample played twice into SDL's
// disk driver and compared with the file, then its module compared with the replayer's rendering, and the start-up switches (NOSOUND, FORCESOUND,
// NUMCHANNELS) with an output that opens and one that cannot.
#include "assemble_applet.h"
#include "module_fixture.h"
#include "platform/tempdir.h"
#include "run_command.h"
#include "support/test_files.h"
#include "wave_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Folder(const std::string &path) { return path.substr(0, path.rfind('/')); }

std::vector<float> Floats(const std::string &bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// The data of a plain 44-byte-header WAVE file as signed 16-bit values.
std::vector<int16_t> WaveValues(const std::string &bytes) {
    std::vector<int16_t> values((bytes.size() - 44) / 2);
    std::memcpy(values.data(), bytes.data() + 44, values.size() * 2);
    return values;
}

TEST(SoundPlayer, ExamplePlaysTwiceIntoTheDiskDriver) {
    TempDir dir;
    const std::string capture = dir / "capture.raw";
    const std::string applet = testfiles::Example("sound.ksa");
    const RunResult r =
        RunCommand("cd '" + Folder(applet) + "' && SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 " +
                   "SDL_DISKAUDIOFILE='" + capture + "' '" + testfiles::Player() + "' sound.ksa");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("end: 200 ms, 2 starts"), std::string::npos) << r.out;

    const std::vector<int16_t> wave = WaveValues(TempDir::Read(testfiles::Example("sound.wav")));
    const std::vector<float> played = Floats(TempDir::Read(capture));
    size_t first = 0;
    while (first < played.size() && played[first] == 0.0f) first++;
    first -= first % 2; // the frame's left value
    ASSERT_GE(played.size(), first + 2 * wave.size()) << "the capture ends before both passes";
    for (size_t i = 0; i < 2 * wave.size(); i++)
        ASSERT_NEAR(played[first + i], wave[i % wave.size()] / 32768.0, 1e-6) << "value " << i;
    // Then the module: silence until its first row, then exactly what the replayer renders from a
    // fresh state, until the song reached position 2 and the applet stopped it.
    EXPECT_NE(r.out.find("module: 2"), std::string::npos) << r.out;
    const std::string mod = TempDir::Read(testfiles::Example("sound.mod"));
    modfixture::Player player(std::vector<uint8_t>(mod.begin(), mod.end()));
    ASSERT_TRUE(player);
    const std::vector<int16_t> rendered = player.Render(48000);
    size_t renderfirst = 0;
    while (renderfirst < rendered.size() && rendered[renderfirst] == 0) renderfirst++;
    renderfirst -= renderfirst % 2;
    EXPECT_EQ(renderfirst, 960u * 2) << "20 ms of silence before the first row";
    size_t modfirst = first + 2 * wave.size();
    while (modfirst < played.size() && played[modfirst] == 0.0f) modfirst++;
    modfirst -= modfirst % 2;
    const size_t compared = 2 * 40000;
    ASSERT_GE(played.size(), modfirst + compared) << "the capture ends before the module's second position";
    for (size_t i = 0; i < compared; i++)
        ASSERT_NEAR(played[modfirst + i], rendered[renderfirst + i] / 32768.0, 1e-6) << "module value " << i;
}

// Loads and plays a sample, then prints whether sound is there and the number of channels.
const char *kSwitchesApplet = R"(
.function main
.line 1
  GETGLOBAL r0 "loadsample"
  LOADCONST r1 1
  LOADCONST r2 "sound.wav"
  CALL r0 3 1
.line 2
  GETGLOBAL r0 "playsample"
  LOADCONST r1 1
  CALL r0 2 1
.line 3
  GETGLOBAL r0 "openaudio"
  CALL r0 1 1
.line 4
  GETGLOBAL r0 "issound"
  CALL r0 1 2
  LOADCONST r2 "sound: no"
  TEST r1 r0 1
  JUMP yes
  JUMP print
yes:
  LOADCONST r2 "sound: yes"
print:
  GETGLOBAL r3 "consoleprint"
  MOVE r4 r2
  CALL r3 2 1
.line 5
  GETGLOBAL r0 "getchannels"
  CALL r0 1 2
  LOADCONST r1 "channels: "
  MOVE r2 r0
  CONCAT r1 r1 r2
  GETGLOBAL r3 "consoleprint"
  MOVE r4 r1
  CALL r3 2 1
  RETURN r0 1
.end
)";

TEST(SoundPlayer, StartUpSwitchesAndOutputsThatCannotOpen) {
    TempDir dir;
    const std::string applet = AssembleApplet(dir, "switches.ksa", kSwitchesApplet);
    TempDir::Write(dir / "sound.wav", TempDir::Read(testfiles::Example("sound.wav")));
    struct Case {
        const char *driver, *options;
        int status;
        const char *output;
    };
    const Case cases[] = {
        {"dummy", "", 0, "sound: yes\nchannels: 8"},
        {"dummy", "-NUMCHANNELS 16", 0, "sound: yes\nchannels: 16"},
        {"dummy", "-NOSOUND", 0, "sound: no\nchannels: 0"},
        {"nosuchdriver", "", 0, "sound: no\nchannels: 8"},
        {"nosuchdriver", "-FORCESOUND -PRINTERROR", 1, "Cannot open audio device!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.options);
        const RunResult r = RunCommand("cd '" + dir.path() + "' && SDL_AUDIODRIVER=" + c.driver + " '" +
                                       testfiles::Player() + "' switches.ksa -QUIET " + c.options);
        EXPECT_EQ(r.status != 0, c.status != 0) << r.out;
        EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
    }
}

// A script-fed music: CreateMusic asks its "FillMusicBuffer" handler for data at once; the handler
// hands in the frames of its first fill (@FILL@: values 1000, 2000, 3000 and 4000 as "pcm" frames
// or sample 1, which the applet loads from values.wav) and a second of "mute" frames, then (asked
// again) the "end" block; the music ends with "OnMusicEnd".
const char *kScriptFedApplet = R"(
.function main
.line 1
  GETGLOBAL r0 "loadsample"
  LOADCONST r1 1
  LOADCONST r2 "values.wav"
  CALL r0 3 1
  NEWTABLE r1 0 0
  CLOSURE r2 fill
  SETINDEX r1 "fillmusicbuffer" r2
  CLOSURE r2 ended
  SETINDEX r1 "onmusicend" r2
  GETGLOBAL r0 "installeventhandler"
  CALL r0 2 1
.line 2
  GETGLOBAL r0 "createmusic"
  LOADCONST r1 1
  LOADCONST r2 48000
  LOADCONST r3 1
  CALL r0 4 1
.line 3
  GETGLOBAL r0 "playmusic"
  LOADCONST r1 1
  CALL r0 2 1
wait:
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  GETGLOBAL r0 "finished"
  EQ 0 r0 1
  JUMP wait
  RETURN r0 1

  .function fill
  .params 1
    GETINDEX r1 r0 "count"
    EQ 0 r1 0
    JUMP later
    NEWTABLE r2 0 0
    NEWTABLE r3 0 0
    SETINDEX r3 0 1000
    SETINDEX r3 1 2000
    SETINDEX r3 2 3000
    SETINDEX r3 3 4000
    SETINDEX r2 "data" r3
    SETINDEX r2 "id" 1
@FILL@
    GETGLOBAL r4 "fillmusicbuffer"
    LOADCONST r5 1
    MOVE r8 r2
    CALL r4 5 1
    GETGLOBAL r4 "fillmusicbuffer"
    LOADCONST r5 1
    LOADCONST r6 "mute"
    LOADCONST r7 48000
    CALL r4 4 1
    RETURN r0 1
  later:
    GETGLOBAL r4 "fillmusicbuffer"
    LOADCONST r5 1
    LOADCONST r6 "end"
    LOADCONST r7 0
    CALL r4 4 1
    RETURN r0 1
  .end

  .function ended
  .params 1
    GETGLOBAL r1 "consoleprint"
    LOADCONST r2 "music ended"
    CALL r1 2 1
    LOADCONST r1 1
    SETGLOBAL r1 "finished"
    RETURN r0 1
  .end
.end
)";

struct ScriptFedCase {
    const char *fill; // the type, the count and the options of the first fill
    std::vector<int16_t> played;
};

// One player run per case, each a test of its own.
class ScriptFedMusic : public ::testing::TestWithParam<ScriptFedCase> {};

const ScriptFedCase kScriptFedCases[] = {
    {"LOADCONST r6 \"pcm\"\n LOADCONST r7 4", {1000, 2000, 3000, 4000}},
    {"LOADCONST r6 \"pcm\"\n LOADCONST r7 4\n SETINDEX r2 \"offset\" 1", {2000, 3000, 4000, 1000}},
    {"LOADCONST r6 \"sample\"\n LOADCONST r7 6", {1000, 2000, 3000, 4000, 1000, 2000}},
    {"LOADCONST r6 \"sample\"\n LOADCONST r7 4\n SETINDEX r2 \"loop\" 0\n SETINDEX r2 \"offset\" 2",
     {3000, 4000, 0, 0}},
    {"LOADCONST r6 \"sample\"\n LOADCONST r7 4\n SETINDEX r2 \"start\" 1\n SETINDEX r2 \"end\" 3",
     {2000, 3000, 2000, 3000}},
};

TEST_P(ScriptFedMusic, PlaysItsBlocksAndEnds) {
    const ScriptFedCase &c = GetParam();
    {
        SCOPED_TRACE(c.fill);
        TempDir dir;
        const int16_t data[] = {1000, 2000, 3000, 4000};
        TempDir::Write(dir / "values.wav",
                       wavetest::Wave(1, 48000, 16, std::string(reinterpret_cast<const char *>(data), 8)));
        std::string source = kScriptFedApplet;
        source.replace(source.find("@FILL@"), 6, c.fill);
        const std::string applet = AssembleApplet(dir, "fed.ksa", source.c_str());
        const std::string capture = dir / "capture.raw";
        const RunResult r =
            RunCommand("cd '" + dir.path() + "' && SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=0 " +
                       "SDL_DISKAUDIOFILE='" + capture + "' '" + testfiles::Player() + "' fed.ksa -QUIET");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("music ended"), std::string::npos) << r.out;
        const std::vector<float> played = Floats(TempDir::Read(capture));
        size_t first = 0;
        while (first < played.size() && played[first] == 0.0f) first++;
        ASSERT_GE(played.size(), first + 2 * c.played.size());
        // The mono frames on both sides (a centred mono bus has the gain of the square root of a
        // half per side), then silence to the end.
        for (size_t i = 0; i < c.played.size(); i++) {
            EXPECT_NEAR(played[first + 2 * i], c.played[i] / 32768.0 * std::sqrt(0.5), 1e-6) << i;
            EXPECT_NEAR(played[first + 2 * i + 1], c.played[i] / 32768.0 * std::sqrt(0.5), 1e-6) << i;
        }
        EXPECT_TRUE(std::all_of(played.begin() + first + 2 * c.played.size(), played.end(),
                                [](float v) { return v == 0.0f; }));
    }
}

INSTANTIATE_TEST_SUITE_P(SoundPlayer, ScriptFedMusic, ::testing::ValuesIn(kScriptFedCases));

} // namespace
