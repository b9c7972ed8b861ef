// The Protracker loader and replayer on modules made by the module writer, rendered at 48000 Hz:
// the silence before the first row, levels and sides, row lengths at every speed and tempo,
// pitch, position jumps and breaks, pattern loops, effects that act at their ticks, the filter,
// arpeggio, and files that lie about their lengths.
#include "module_fixture.h"
#include "platform/os/ksos_audio.h"
#include "platform/tempdir.h"
#include "support/environment_for.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using modfixture::Cell;
using modfixture::ConstantSample;
using modfixture::Player;
using modfixture::Song;

constexpr int kC2 = 428;

// Renders one frame at a time until the published row changes; the frames rendered.
uint32_t FramesUntilNextRow(Player &p, uint32_t limit = 200000) {
    const int32_t row = GetModulePosition(p.get(), 1, 0), position = GetModulePosition(p.get(), 2, 0);
    for (uint32_t n = 1; n <= limit; n++) {
        p.Render(1);
        if (GetModulePosition(p.get(), 1, 0) != row || GetModulePosition(p.get(), 2, 0) != position) return n;
    }
    return 0;
}

TEST(ModuleReplayer, SilenceBeforeTheFirstRowThenLevelsBySide) {
    struct Case {
        int channel;
        int left, right;
    } const cases[] = {{0, 0, 15939}, {1, 15939, 0}, {2, 15939, 0}, {3, 0, 15939}};
    for (const Case &c : cases) {
        Player p(Song(ConstantSample(127), {{0, 0, c.channel, kC2, 1, 0xC40}}));
        ASSERT_TRUE(p);
        const std::vector<int16_t> out = p.Render(2000);
        for (int i = 0; i < 960 * 2; i++) ASSERT_EQ(out[i], 0) << "channel " << c.channel << " value " << i;
        for (int i = 960; i < 2000; i++) {
            ASSERT_EQ(out[2 * i], c.left) << "channel " << c.channel << " frame " << i;
            ASSERT_EQ(out[2 * i + 1], c.right) << "channel " << c.channel << " frame " << i;
        }
    }
}

TEST(ModuleReplayer, RowLengthsFollowSpeedAndTempo) {
    struct Case {
        int effect;
        uint32_t ticklength, rowframes;
    } const cases[] = {{0xF06, 1920, 5760}, {0xF20, 7500, 22500}, {0xF7D, 1920, 5760}, {0xF03, 1920, 2880}};
    for (const Case &c : cases) {
        Player p(Song(ConstantSample(10), {{0, 0, 0, kC2, 1, c.effect}}));
        EXPECT_EQ(FramesUntilNextRow(p), 961u) << std::hex << c.effect;
        EXPECT_EQ(p->ticklength, c.ticklength) << std::hex << c.effect;
        EXPECT_EQ(FramesUntilNextRow(p), c.rowframes) << std::hex << c.effect;
    }
}

// The rising edges of one side's square wave after frame from: the mean frequency between the
// first and the last.
double SquareFrequency(const std::vector<int16_t> &out, size_t from, int side) {
    long first = -1, last = -1, edges = 0;
    for (size_t i = from + 1; i < out.size() / 2; i++)
        if (out[2 * (i - 1) + side] <= 0 && out[2 * i + side] > 0) {
            if (first < 0) first = long(i);
            last = long(i);
            edges++;
        }
    return edges < 2 ? 0 : 48000.0 * double(edges - 1) / double(last - first);
}

TEST(ModuleReplayer, AOneCycleLoopAtPeriod428SoundsAt26129Hz) {
    modwriter::Sample s = ConstantSample(0);
    s.data = modwriter::MakeWave("square", 32);
    Player p(Song(s, {{0, 0, 1, kC2, 1, 0}}));
    EXPECT_EQ(p->channels[1].step, 0u);
    const std::vector<int16_t> out = p.Render(48000 * 2);
    EXPECT_EQ(p->channels[1].step, 1427u);
    EXPECT_NEAR(SquareFrequency(out, 1000, 0), 1427.0 * 96000 / 16384 / 32, 0.02);
}

TEST(ModuleReplayer, JumpsAndBreaksChooseTheNextPosition) {
    struct Case {
        const char *what;
        int songlength, start, effect;
        int position, row;
    } const cases[] = {
        {"D00 goes to the next position", 4, 1, 0xD00, 2, 0},
        {"D64 acts as D00", 4, 1, 0xD64, 2, 0},
        {"D12 starts the next position at row 12", 4, 1, 0xD12, 2, 12},
        {"D on the last position wraps", 4, 3, 0xD05, 0, 5},
        {"B00 on the last position restarts", 4, 3, 0xB00, 0, 0},
        {"B02 jumps", 4, 0, 0xB02, 2, 0},
        {"B7F past a 10-position song continues at 0", 10, 4, 0xB7F, 0, 0},
    };
    for (const Case &c : cases) {
        Player p(Song(ConstantSample(10), {{0, 0, 0, kC2, 1, c.effect}}, std::vector<int>(c.songlength, 0)));
        GetModulePosition(p.get(), 0, c.start);
        p.Render(961); // the first row
        EXPECT_EQ(GetModulePosition(p.get(), 2, 0), c.position) << c.what;
        EXPECT_EQ(GetModulePosition(p.get(), 1, 0), c.row) << c.what;
    }
}

TEST(ModuleReplayer, PendingPositionPastTheSongWrapsToTheStart) {
    Player p(Song(ConstantSample(10), {{0, 0, 0, kC2, 1, 0xF01}}, {0, 0, 0}));
    GetModulePosition(p.get(), 0, 200);
    p.Render(1);
    EXPECT_EQ(p->songposition, 0);
    GetModulePosition(p.get(), 0, -5);
    p.Render(1);
    EXPECT_EQ(p->songposition, 0);
}

TEST(ModuleReplayer, PatternLoopPlaysItsRowsAgain) {
    // Speed 1: one tick per row. E60 on row 5, E62 on row 8: rows 5-8 three times.
    Player p(
        Song(ConstantSample(10), {{0, 0, 0, kC2, 1, 0xF01}, {0, 5, 1, 0, 0, 0xE60}, {0, 8, 1, 0, 0, 0xE62}}));
    std::vector<int> rows;
    for (int n = 0; n < 18; n++) {
        FramesUntilNextRow(p);
        rows.push_back(GetModulePosition(p.get(), 1, 0));
    }
    // The row published after each processed row is the next one to play.
    EXPECT_EQ(rows, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8, 5, 6, 7, 8, 9, 10}));
}

// The channel's read position in bytes.
uint32_t Byte(const Player &p, int channel) { return p->channels[channel].position >> kModuleFraction; }

TEST(ModuleReplayer, PortamentoAndOffsetsKeepOrSetThePosition) {
    modwriter::Sample saw;
    saw.data = modwriter::MakeWave("saw", 8000);
    struct Case {
        const char *what;
        int first, second;
        uint32_t low, high; // the byte position right after the second row
    } const cases[] = {
        {"a plain note restarts", 0x000, 0x000, 0, 2},
        {"effect 3 does not restart", 0x000, 0x303, 1000, 1010},
        {"9 with 0 starts at the last offset", 0x904, 0x900, 1024, 1026},
        {"9 with a value starts there", 0x000, 0x902, 512, 514},
    };
    for (const Case &c : cases) {
        Player p(Song(saw, {{0, 0, 0, kC2, 1, c.first}, {0, 1, 0, kC2, 1, c.second}}));
        p.Render(960 + 5760 + 1);
        EXPECT_GE(Byte(p, 0), c.low) << c.what;
        EXPECT_LE(Byte(p, 0), c.high) << c.what;
    }
}

// The output frame (left) of a const-127 note on channel 1 at each tick of the first row.
std::vector<bool> SoundingTicks(int effect) {
    Player p(Song(ConstantSample(127), {{0, 0, 1, kC2, 1, effect}}));
    const std::vector<int16_t> out = p.Render(960 * 7);
    std::vector<bool> sounding;
    for (int tick = 0; tick < 6; tick++) sounding.push_back(out[2 * (960 * (tick + 1) + 480)] != 0);
    return sounding;
}

TEST(ModuleReplayer, CutAndDelayActAtTheirTicks) {
    struct Case {
        int effect;
        std::vector<bool> sounding;
    } const cases[] = {
        {0x000, {true, true, true, true, true, true}},
        {0xEC2, {true, true, false, false, false, false}},
        {0xEC0, {false, false, false, false, false, false}},
        {0xED3, {false, false, false, true, true, true}},
        {0xED1, {false, true, true, true, true, true}},
    };
    for (const Case &c : cases) EXPECT_EQ(SoundingTicks(c.effect), c.sounding) << std::hex << c.effect;
}

TEST(ModuleReplayer, RetriggerRestartsTheSampleEveryInterval) {
    modwriter::Sample saw;
    saw.data = modwriter::MakeWave("saw", 20000);
    Player p(Song(saw, {{0, 0, 1, kC2, 1, 0xE92}}));
    const std::vector<int16_t> out = p.Render(960 * 7);
    // Ticks 0, 2 and 4 start the sample: their frames match; tick 1 is further into the saw.
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(out[2 * (960 + i)], out[2 * (960 * 3 + i)]) << i;
        ASSERT_EQ(out[2 * (960 + i)], out[2 * (960 * 5 + i)]) << i;
    }
    EXPECT_NE(out[2 * (960 + 100)], out[2 * (960 * 2 + 100)]);
}

TEST(ModuleReplayer, FilterCoefficientsAndStepResponse) {
    Player plain(Song(ConstantSample(127), {{0, 0, 1, kC2, 1, 0xC40}}));
    EXPECT_NEAR(plain->filtera, 0.2038551f, 1e-7);
    EXPECT_NEAR(plain->filterb, 0.5922898f, 1e-7);
    Player filtered(Song(ConstantSample(127), {{0, 0, 1, kC2, 1, 0xC40}, {0, 0, 0, 0, 0, 0xE00}}));
    const std::vector<int16_t> out = filtered.Render(3000);
    EXPECT_EQ(filtered->filteron, 1);
    EXPECT_GT(out[2 * 960], 0);
    EXPECT_LT(out[2 * 960], 15939 / 2) << "the filter rises slowly";
    EXPECT_NEAR(out[2 * 2999], 15939, 2) << "and settles at the level";
    Player off(Song(ConstantSample(127),
                    {{0, 0, 1, kC2, 1, 0xC40}, {0, 0, 0, 0, 0, 0xE00}, {0, 1, 0, 0, 0, 0xE01}}));
    off.Render(960 + 5761);
    EXPECT_EQ(off->filteron, 0);
}

TEST(ModuleReplayer, ArpeggioPlaysBaseThenUpperNotesEachTick) {
    Player p(Song(ConstantSample(10), {{0, 0, 0, kC2, 1, 0x037}}));
    // C-2 (428), D#2 (360), G-2 (285): steps 1172874197 / (period x 96000 / 50).
    const uint32_t base = 1427, third = 1696, fifth = 2143;
    std::vector<uint32_t> steps;
    p.Render(960);
    for (int tick = 0; tick < 6; tick++) {
        p.Render(1);
        steps.push_back(p->channels[0].step);
        p.Render(959);
    }
    EXPECT_EQ(steps, (std::vector<uint32_t>{base, third, fifth, base, third, fifth}));
}

// A render may stop and go on at any frame count: one frame at a time (each channel read a value or
// two at a time), seven, and 4096 (whole spans between ticks, read 16 values at a time) give the
// same output at every rate, for looping waves, a long sample that ends, high notes whose step
// passes a byte per frame, volume slides, the filter and loud sums that clamp.
TEST(ModuleReplayer, TheOutputDoesNotDependOnTheFramesRenderedAtOnce) {
    modwriter::Module m;
    const char *waves[] = {"square", "saw", "sine"};
    for (int k = 1; k <= 3; k++) {
        modwriter::Sample s;
        s.data = modwriter::MakeWave(waves[k - 1], 16 << k);
        s.looplength = int(s.data.size());
        m.SetSample(k, s);
    }
    modwriter::Sample ending;
    ending.data = modwriter::MakeWave("saw", 3000);
    m.SetSample(4, ending);
    const int periods[] = {856, 428, 214, 113, 907, 120};
    const int effects[] = {0x000, 0xA02, 0x447, 0x037, 0x302, 0xC40, 0x000, 0x1F0};
    for (int row = 0; row < 64; row += 2)
        for (int c = 0; c < 4; c++)
            m.SetCell(0, row, c, periods[(row / 2 + c) % 6], 1 + (row / 2 + c) % 4, effects[(row + c) % 8]);
    m.SetCell(0, 32, 0, 428, 4, 0xE00);
    m.SetOrder({0, 0});
    const std::vector<uint8_t> bytes = m.Bytes();
    for (const uint32_t rate : {8000u, 22050u, 48000u}) {
        SCOPED_TRACE(rate);
        const uint32_t frames = rate * 3;
        Player whole(bytes, rate);
        ASSERT_TRUE(whole);
        std::vector<int16_t> expected;
        for (uint32_t done = 0; done < frames; done += 4096) {
            const std::vector<int16_t> part = whole.Render(std::min(4096u, frames - done));
            expected.insert(expected.end(), part.begin(), part.end());
        }
        for (const uint32_t block : {1u, 7u}) {
            SCOPED_TRACE(block);
            Player p(bytes, rate);
            std::vector<int16_t> out;
            for (uint32_t done = 0; done < frames; done += block) {
                const std::vector<int16_t> part = p.Render(std::min(block, frames - done));
                out.insert(out.end(), part.begin(), part.end());
            }
            ASSERT_EQ(out.size(), expected.size());
            size_t first = 0;
            while (first < out.size() && out[first] == expected[first]) first++;
            EXPECT_EQ(first, out.size()) << "first difference at value " << first;
        }
    }
}

TEST(ModuleLoader, PatternCountComesFromTheWholeOrderList) {
    modwriter::Module m;
    m.SetSample(1, ConstantSample(5));
    m.SetOrder({0});
    m.SetOrderEntry(40, 5);
    std::vector<uint8_t> bytes = m.Bytes();
    ASSERT_EQ(bytes.size(), 7228u + 32);
    Player p(bytes);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->patterns, 6);
    EXPECT_EQ(p->songlength, 1);
    bytes.resize(7227);
    EXPECT_EQ(CheckModuleData(bytes.data(), bytes.size()), ERR_NOTPROTRACKER);
    EXPECT_EQ(InitModulePlayer(nullptr, bytes.data(), bytes.size(), 48000), 0u);
}

TEST(ModuleLoader, RefusedFiles) {
    const std::vector<uint8_t> good = Song(ConstantSample(5), {{0, 0, 0, kC2, 1, 0}});
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
        size_t size;
        int error;
    } const cases[] = {
        {"a good file", 0, 0, good.size(), 0},
        {"song length 0", 950, 0, good.size(), ERR_NOTPROTRACKER},
        {"another tag", 1080, 'X', good.size(), ERR_NOTPROTRACKER},
        {"cut in the header", 0, 0, 1000, ERR_NOTPROTRACKER},
        {"cut in the patterns", 0, 0, 1084 + 1023, ERR_NOTPROTRACKER},
        {"no sample data", 0, 0, 1084 + 1024, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = good;
        if (c.at != 0) bytes[c.at] = c.value;
        bytes.resize(c.size);
        EXPECT_EQ(CheckModuleData(bytes.data(), bytes.size()), c.error) << c.what;
    }
    std::vector<uint8_t> longsong = good;
    longsong[950] = 200;
    Player p(longsong);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->songlength, 128);
}

TEST(ModuleLoader, SamplesLoopsAndFinetunesAreLimitedToTheFile) {
    modwriter::Module m;
    m.SetOrder({0});
    for (int k = 1; k <= 3; k++) m.SetSample(k, ConstantSample(k, 100));
    modwriter::Sample pastend = ConstantSample(4, 50);
    pastend.loopstart = 80;
    pastend.looplength = 40; // ends 20 bytes past the sample
    m.SetSample(4, pastend);
    modwriter::Sample startpast = ConstantSample(5, 50);
    startpast.loopstart = 100;
    startpast.looplength = 40;
    m.SetSample(5, startpast);
    std::vector<uint8_t> bytes = m.Bytes();
    bytes[20 + 30 * 0 + 24] = 0x1F; // sample 1's finetune byte
    {
        Player p(bytes);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->samples[1].finetune, 15u);
        EXPECT_EQ(p->samples[4].looplength >> kModuleFraction, 20u);
        EXPECT_EQ(p->samples[4].loopend >> kModuleFraction, 100u);
        EXPECT_EQ(p->samples[5].looplength, 0u);
    }
    // Cut 50 bytes into sample 2: sample 1 whole, sample 2 shortened, the rest without data.
    bytes.resize(1084 + 1024 + 200 + 50);
    Player cut(bytes);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->samples[1].length >> kModuleFraction, 200u);
    EXPECT_EQ(cut->samples[2].length >> kModuleFraction, 50u);
    EXPECT_EQ(cut->samples[2].looplength >> kModuleFraction, 50u) << "the whole-sample loop is cut too";
    for (int k = 3; k <= 5; k++) {
        EXPECT_EQ(cut->samples[k].length, 0u) << k;
        EXPECT_EQ(cut->samples[k].data, nullptr) << k;
    }
}

TEST(ModuleLoader, HostileCellsRenderWithoutReadingOutside) {
    // Every sample played with loops cut at the end of the file, sample numbers above 31, periods
    // that slide below 0, 9xx offsets past every sample, jumps past the song and loops that wrap
    // (the sanitizers watch every read).
    modwriter::Module m;
    m.SetOrder({0, 1});
    modwriter::Sample s = ConstantSample(-100, 40);
    s.loopstart = 60;
    s.looplength = 60;
    m.SetSample(1, s);
    const int effects[] = {0x9FF, 0xE2F, 0xE1F, 0xB50, 0xE6F, 0xEFF,
                           0x1FF, 0x2FF, 0x3FF, 0x0FF, 0x4FF, 0x7FF};
    for (int row = 0; row < 64; row++)
        for (int c = 0; c < 4; c++)
            m.SetCell(row % 2, row, c, row % 3 == 0 ? 1 + row * 60 : 0, row % 4 == 0 ? 1 : 200 + row,
                      effects[(row + c) % 12]);
    std::vector<uint8_t> bytes = m.Bytes();
    bytes.resize(bytes.size() - 30);
    Player p(bytes);
    ASSERT_TRUE(p);
    p.Render(48000 * 3);
    for (int c = 0; c < 4; c++) {
        if (p->channels[c].position == kModuleSilent) continue;
        EXPECT_LE(p->channels[c].position >> kModuleFraction, 120u + (p->channels[c].step >> 14) + 1);
    }
}

} // namespace

namespace {

// A module rendered by the replayer and played by the output device on SDL's disk driver: the
// capture holds the rendered frames exactly (after the device's own leading silence), so the
// 20 ms before the first row, the square's pitch and its level reach the output unchanged.
TEST(ModuleReplayer, RenderedModulePlaysThroughTheDiskDriver) {
    TempDir dir;
    const std::string capture = dir / "capture.raw";
    EnvironmentFor disk(
        {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIODELAY", "0"}, {"SDL_DISKAUDIOFILE", capture}});
    modwriter::Sample s = ConstantSample(0);
    s.data = modwriter::MakeWave("square", 32);
    Player p(Song(s, {{0, 0, 1, kC2, 1, 0xC20}, {0, 0, 0, kC2 * 2, 1, 0xC10}}));
    const std::vector<int16_t> rendered = p.Render(24000);

    ASSERT_EQ(ksos_SetAudioBusCount(1), 0);
    ASSERT_EQ(ksos_OpenAudioGraph(0), 0);
    ASSERT_EQ(ksos_GetMixerRate(), 48000u);
    const ksos_audiosource source{
        reinterpret_cast<const uint8_t *>(rendered.data()), 24000, 16, 2, KSOS_PCM_SIGNED, 48000, 1, 24000};
    ASSERT_EQ(ksos_AttachChannelStream(0, &source, 64, 128), 0);
    ksos_StartChannel(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ksos_ChannelEnded(0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(ksos_ChannelEnded(0));
    ksos_DisposeAudioGraph();
    ASSERT_EQ(ksos_SetAudioBusCount(0), 0);

    const std::string bytes = TempDir::Read(capture);
    std::vector<float> played(bytes.size() / sizeof(float));
    std::memcpy(played.data(), bytes.data(), played.size() * sizeof(float));
    // The first sounding frame is the first row's, 960 frames into the render.
    size_t first = 0;
    while (first < played.size() && played[first] == 0.0f) first++;
    first -= first % 2;
    ASSERT_GE(first, 960u * 2);
    const size_t start = first - 960 * 2;
    ASSERT_GE(played.size(), start + rendered.size());
    for (size_t i = 0; i < rendered.size(); i++)
        ASSERT_NEAR(played[start + i], rendered[i] / 32768.0, 1e-6) << "value " << i;
    std::vector<int16_t> captured(played.size() - start);
    for (size_t i = 0; i < captured.size(); i++)
        captured[i] = int16_t(std::lround(played[start + i] * 32768.0));
    EXPECT_NEAR(SquareFrequency(captured, 1000, 0), 1427.0 * 96000 / 16384 / 32, 0.05);
}

} // namespace
