// The commands that make and change sample data, called as the interpreter calls them: CreateSample
// from values and memory blocks, MixSample, CopySample, InsertSample with the frame converter's
// options, and SaveSample's WAVE files read back byte by byte and through LoadSample.
#include "core/attrs.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "media/sound/samplepcmapi.h"
#include "media/sound/samples.h"
#include "media/sound/soundlib.h"
#include "platform/os/ksos.h"
#include "platform/tempdir.h"
#include "services/memblock/memblock.h"
#include "wave_builder.h"

#include "../../vmlib_fixture.h"

#include <cstring>
#include <variant>

namespace {

using namespace wavetest;

// Stops at the first library that fails and hands its error to OpenWith. The memory block library
// is needed besides sound because the memory cases call AllocMem.
int InitSoundAndMemory(vmstateinfo *L) {
    if (int err = InitSoundLibrary(L)) return err;
    return InitMemblockLibrary(L);
}

// A table value: a number, or a text where a number belongs.
using Value = std::variant<double, const char *>;
// One named entry of a command's table argument, such as {"offset", 45.0}. A text value is a
// borrowed pointer, so its string has to live until the call has pushed it.
struct Field {
    const char *name;
    Value value;
};

// Pushes exactly one value, chosen by the alternative the variant holds. PushTable relies on that
// count when it addresses the table below what was pushed.
void PushValue(vmstateinfo *S, const Value &v) {
    if (const double *n = std::get_if<double>(&v))
        vm_PushNumber(S, *n);
    else
        vm_PushString(S, std::get<const char *>(v));
}

// A table of values from index 0 and fields.
void PushTable(vmstateinfo *S, const std::vector<Value> &values, const std::vector<Field> &fields = {}) {
    vm_NewTable(S);
    for (size_t i = 0; i < values.size(); i++) {
        PushValue(S, values[i]);
        // Index -2 is the table, just below the value. Keys start at 0, so the first value is
        // element 0 and not 1.
        vm_RawSetIndex(S, -2, int(i));
    }
    for (const Field &f : fields) {
        vm_PushString(S, f.name);
        PushValue(S, f.value);
        // Key and value both lie above the table here, which puts it at -3. Fields are stored
        // after the values, in the same table.
        vm_SetTable(S, -3);
    }
}

// Doubles, because they go to the interpreter as plain numbers. 2 and 3 are the stereo formats,
// which hold two values per frame.
constexpr double kMono8 = 0, kMono16 = 1, kStereo8 = 2, kStereo16 = 3;

class SampleEditing : public VmLibraryTest {
protected:
    // The message queue is set up before the interpreter state opens. A failed assertion here
    // keeps the test body from running.
    void SetUp() override {
        ASSERT_EQ(ksos_InitMessageQueue(), 0);
        OpenWith(InitSoundAndMemory);
    }
    // Undoes SetUp backwards: both libraries are freed while L still exists, then the state is
    // closed, and the message queue goes last.
    void TearDown() override {
        FreeSoundLibrary(L);
        FreeMemoryLibrary(L);
        Close();
        ksos_FreeMessageQueue();
    }

    // Sends id, table, pitch 8000, format and count in that order. With values in the table, count
    // 0 takes all of them: three values in MONO8 make three frames. With a memory source, count 0
    // is refused.
    int Create(double id, const std::vector<Value> &values, double format, double count = 0,
               const std::vector<Field> &fields = {}) {
        return Call("CreateSample", [&](vmstateinfo *S) {
            vm_PushNumber(S, id);
            PushTable(S, values, fields);
            vm_PushNumber(S, 8000);
            vm_PushNumber(S, format);
            vm_PushNumber(S, count);
        });
    }
    // MixSample(id, frames, 8000, format, source, {fields}).
    int Mix(double id, double frames, double format, double source, const std::vector<Field> &fields) {
        return Call("MixSample", [&](vmstateinfo *S) {
            for (double a : {id, frames, 8000.0, format, source}) vm_PushNumber(S, a);
            PushTable(S, {}, fields);
        });
    }
    // Length 0 inserts as many frames as the source has, so the two-frame sample 2 adds two
    // frames. The options table is passed even when it is empty.
    int Insert(double source, double destination, double position, double length = 0,
               const std::vector<Field> &options = {}) {
        return Call("InsertSample", [&](vmstateinfo *S) {
            for (double a : {source, destination, position, length}) vm_PushNumber(S, a);
            PushTable(S, {}, options);
        });
    }
    // For commands that take only numbers and texts. Those that need a table have their own
    // helpers above.
    int Command(const char *name, const std::vector<Value> &args) {
        return Call(name, [&](vmstateinfo *S) {
            for (const Value &a : args) PushValue(S, a);
        });
    }
    // GetSampleData's values.
    std::vector<int> Values(double id) {
        // Returns the values in stored order with the channels interleaved, so a stereo sample
        // gives two per frame. The result table stays at stack index 1 while it is read.
        EXPECT_EQ(Command("GetSampleData", {id}), 0);
        std::vector<int> out;
        // The expectation above doesn't stop the helper, so a failed call has to leave here:
        // without a result there is no table at index 1 to read.
        if (results < 1) return out;
        for (int i = 0;; i++) {
            vm_RawGetIndex(L, 1, i);
            const bool nil = vm_GetType(L, -1) == VMT_NIL;
            if (!nil) out.push_back(int(vm_ToNumber(L, -1)));
            // Drops the value just read, the closing nil included, so the stack doesn't grow with
            // the length of the sample.
            vm_SetTop(L, -2);
            if (nil) break;
        }
        return out;
    }
    // Looks the record up anew on each call, so a test sees the sample as the last command left
    // it.
    samplearrayinfo *Sample(int id) {
        samplearrayinfo *s = nullptr;
        EXPECT_EQ(FindSampleRecord(ksidinfo{id, nullptr}, &s), 0);
        return s;
    }

    TempDir dir_;
};

TEST_F(SampleEditing, CreateSampleFromValues) {
    // data stays empty in the cases that expect an error, since the loop goes on to the next case
    // before comparing it.
    struct Case {
        const char *what;
        double format;
        std::vector<Value> values;
        int error;
        std::vector<int> data = {};
    };
    // Five values leave half a stereo frame, six make three frames. The ranges are tested on both
    // sides of their limits: 127 and -128 fit in 8 bits, 128 and -129 don't. 3.9 is stored as 3,
    // so fractions are cut off and not rounded.
    const Case cases[] = {
        {"STEREO8 with 5 values", kStereo8, {1.0, 2.0, 3.0, 4.0, 5.0}, ERR_WRONGUSAGE},
        {"STEREO8 with 6 values", kStereo8, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, 0, {1, 2, 3, 4, 5, 6}},
        {"128 in 8 bits", kMono8, {1.0, 128.0}, ERR_SMPRANGE},
        {"-129 in 8 bits", kMono8, {-129.0}, ERR_SMPRANGE},
        {"127 and -128 in 8 bits", kMono8, {127.0, -128.0, 3.9}, 0, {127, -128, 3}},
        {"32768 in 16 bits", kMono16, {32768.0}, ERR_SMPRANGE},
        {"16-bit extremes", kStereo16, {32767.0, -32768.0}, 0, {32767, -32768}},
        {"a text", kMono8, {1.0, "loud"}, ERR_NUMCALLBACK},
        {"no values", kMono8, {}, ERR_WRONGUSAGE},
        {"format 4", 4, {1.0}, ERR_WRONGUSAGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Create(1, c.values, c.format), c.error);
        if (c.error) continue;
        EXPECT_EQ(Values(1), c.data);
        EXPECT_EQ(Sample(1)->pitch, 8000u);
    }
    // A count reads that many frames; a negative one is refused.
    ASSERT_EQ(Create(2, {1.0, 2.0, 3.0, 4.0}, kMono8, 2), 0);
    EXPECT_EQ(Values(2), (std::vector<int>{1, 2}));
    EXPECT_EQ(Create(2, {1.0}, kMono8, -1), ERR_WRONGUSAGE);
}

TEST_F(SampleEditing, CreateSampleFromMemory) {
    ASSERT_EQ(Command("AllocMem", {1.0, 8.0}), 0);
    memblockarrayinfo *block = nullptr;
    ASSERT_EQ(FindMemBlock(ksidinfo{1, nullptr}, &block), 0);
    // The first four bytes all differ, so a swapped pair shows. The last four hold -1, 127, -128
    // and 0 when read as signed 8-bit values.
    const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0xFF, 0x7F, 0x80, 0x00};
    std::memcpy(block->data, bytes, 8);
    struct Case {
        const char *what;
        double format, count, offset, swap;
        int error;
        std::vector<int> data = {};
    };
    // Offsets are in bytes, counts in frames. One STEREO16 frame at offset 4 takes bytes 4 to 7
    // and ends exactly at the block's end. Two MONO16 frames at offset 5 would end at 9, one past
    // the 8 bytes. Unswapped, the bytes 01 02 give 0x0201.
    const Case cases[] = {
        {"16-bit as stored", kMono16, 2, 0, 0, 0, {0x0201, 0x0403}},
        {"16-bit swapped", kMono16, 2, 0, 1, 0, {0x0102, 0x0304}},
        {"8-bit from an offset", kMono8, 4, 4, 0, 0, {-1, 127, -128, 0}},
        {"to the block's end", kStereo16, 1, 4, 0, 0, {0x7FFF, 0x0080}},
        {"one byte past the block", kMono16, 2, 5, 0, ERR_MEMRANGE},
        {"negative offset", kMono8, 1, -1, 0, ERR_WRONGUSAGE},
        {"count 0", kMono8, 0, 0, 0, ERR_WRONGUSAGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The value table holds no numbers, only fields: the source field turns the same command
        // from reading values to reading block 1.
        ASSERT_EQ(Create(2, {}, c.format, c.count,
                         {{"source", "memory"}, {"id", 1.0}, {"offset", c.offset}, {"swap", c.swap}}),
                  c.error);
        if (c.error) continue;
        EXPECT_EQ(Values(2), c.data);
    }
    EXPECT_EQ(Create(2, {}, kMono8, 1, {{"source", "tape"}}), ERR_WRONGUSAGE);
    // Only block 1 was allocated, so id 9 names no block.
    EXPECT_EQ(Create(2, {}, kMono8, 1, {{"source", "memory"}, {"id", 9.0}}), ERR_FINDMEMBLK);
}

TEST_F(SampleEditing, MixSample) {
    // Constant sources make the expected value independent of which source frame is read. Only
    // silence, sign, scale and clamping can change it.
    ASSERT_EQ(Create(1, std::vector<Value>(50, 100.0), kMono8), 0);
    ASSERT_EQ(Create(2, std::vector<Value>(50, -100.0), kMono8), 0);
    // expected is a plain function pointer, filled by lambdas without captures. It stays null in
    // the error cases, which leave the loop before it would be called.
    struct Case {
        const char *what;
        double source, frames, format;
        std::vector<Field> fields;
        int error;
        // Expected value of each output frame (first channel).
        int (*expected)(int frame) = nullptr;
    };
    // Going from 8 to 16 bits multiplies by 256, so 100 becomes 25600. The sources have 50 frames,
    // so 120 output frames need the loop, which is on unless the loop field is 0. Offset 45
    // without a loop leaves five frames of sound, then silence. Threshold 100 with length 10 fills
    // frames 100 to 109 only.
    const Case cases[] = {
        {"own pitch into MONO16", 1, 120, kMono16, {}, 0, [](int) { return 25600; }},
        {"into STEREO8", 1, 10, kStereo8, {}, 0, [](int) { return 100; }},
        {"into MONO8", 2, 10, kMono8, {}, 0, [](int) { return -100; }},
        {"threshold 100, length 10",
         1,
         200,
         kMono16,
         {{"threshold", 100.0}, {"length", 10.0}},
         0,
         [](int i) { return i >= 100 && i < 110 ? 25600 : 0; }},
        {"no loop", 1, 60, kMono16, {{"loop", 0.0}}, 0, [](int i) { return i < 50 ? 25600 : 0; }},
        {"offset 45 without loop",
         1,
         10,
         kMono16,
         {{"loop", 0.0}, {"offset", 45.0}},
         0,
         [](int i) { return i < 5 ? 25600 : 0; }},
        {"scale 1000 clamps", 1, 10, kMono16, {{"scale", 1000.0}}, 0, [](int) { return 32767; }},
        {"scale 1000 clamps below", 2, 10, kMono16, {{"scale", 1000.0}}, 0, [](int) { return -32768; }},
        {"scale 1e300 clamps", 1, 10, kMono8, {{"scale", 1e300}}, 0, [](int) { return 127; }},
        {"frames 0", 1, 0, kMono16, {}, ERR_WRONGUSAGE},
        {"pitch below 1", 1, 10, kMono16, {{"pitch", 0.5}}, ERR_WRONGUSAGE},
        {"negative offset", 1, 10, kMono16, {{"offset", -1.0}}, ERR_SMPRANGE},
        {"unknown source", 7, 10, kMono16, {}, ERR_FINDSAMPLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Mix(3, c.frames, c.format, c.source, c.fields), c.error);
        if (c.error) continue;
        const std::vector<int> values = Values(3);
        const int channels = c.format == kStereo8 || c.format == kStereo16 ? 2 : 1;
        ASSERT_EQ(values.size(), size_t(c.frames) * channels);
        // Steps over whole frames: in stereo, frame 3 is read at value 6. Stopping at the first
        // mismatch avoids one failure per frame.
        for (int i = 0; i < int(c.frames); i++) ASSERT_EQ(values[size_t(i) * channels], c.expected(i)) << i;
    }
    // Half the pitch reads every source frame twice; an odd argument count is refused.
    ASSERT_EQ(Create(4, {10.0, 20.0}, kMono8), 0);
    // The source position advances 4000 / 8000 = 0.5 per output frame: 0, 0.5, 1, 1.5. The
    // fraction is dropped and nothing is interpolated, so frames 0, 0, 1, 1 are read, and 10 and
    // 20 become 2560 and 5120.
    ASSERT_EQ(Mix(3, 4, kMono16, 4, {{"pitch", 4000.0}}), 0);
    EXPECT_EQ(Values(3), (std::vector<int>{2560, 2560, 5120, 5120}));
    EXPECT_EQ(Call("MixSample",
                   [](vmstateinfo *S) {
                       for (double a : {3.0, 4.0, 8000.0, kMono16, 4.0}) vm_PushNumber(S, a);
                       PushTable(S, {});
                       // A seventh argument after the six that Mix sends.
                       vm_PushNumber(S, 1);
                   }),
              ERR_WRONGUSAGE);
}

TEST_F(SampleEditing, CopyAndInsert) {
    ASSERT_EQ(Create(1, {1.0, 2.0, 3.0, 4.0}, kMono16), 0);
    ASSERT_EQ(Create(2, {1.0, 2.0}, kMono8), 0);
    EXPECT_EQ(Command("CopySample", {1.0, 1.0}), ERR_WRONGUSAGE);
    ASSERT_EQ(Command("CopySample", {1.0, 5.0}), 0);
    EXPECT_EQ(Values(5), (std::vector<int>{1, 2, 3, 4}));
    // Equal values in different memory: the copy has its own data, so changing one sample can't
    // alter the other.
    EXPECT_NE(Sample(5)->pcm->data, Sample(1)->pcm->data);
    struct Case {
        const char *what;
        double position, length;
        std::vector<Field> options;
        int error;
        std::vector<int> data = {};
    };
    // Sample 2 holds 1 and 2 in 8 bits, which become 256 and 512 in the 16-bit destination.
    // Positions outside the destination are clamped to its ends. Offset 1 reads source frame 1,
    // then wraps to frame 0, giving 512, 256. The source has two frames, so end 3 lies outside it
    // and start 2 leaves an empty range.
    const Case cases[] = {
        {"past the end appends", 100, 0, {}, 0, {1, 2, 3, 4, 256, 512}},
        {"at 1", 1, 0, {}, 0, {1, 256, 512, 2, 3, 4}},
        {"before the start", -5, 1, {}, 0, {256, 1, 2, 3, 4}},
        {"looped from offset 1", 4, 0, {{"offset", 1.0}}, 0, {1, 2, 3, 4, 512, 256}},
        {"no loop past the range is silence", 0, 0, {{"loop", 0.0}, {"offset", 5.0}}, 0, {0, 0, 1, 2, 3, 4}},
        {"end beyond the source", 0, 0, {{"end", 3.0}}, ERR_SMPRANGE},
        {"start at end", 0, 0, {{"start", 2.0}}, ERR_SMPRANGE},
        {"negative offset", 0, 0, {{"offset", -1.0}}, ERR_SMPRANGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Insert changes its destination in place, so each case begins with a fresh copy of sample
        // 5 in sample 6.
        ASSERT_EQ(Command("CopySample", {5.0, 6.0}), 0);
        ASSERT_EQ(Insert(2, 6, c.position, c.length, c.options), c.error);
        EXPECT_EQ(Values(6), (c.error ? std::vector<int>{1, 2, 3, 4} : c.data));
        // The record's length counts bytes, two for each 16-bit value: six values give 12.
        EXPECT_EQ(Sample(6)->length, Values(6).size() * 2);
    }
    EXPECT_EQ(Insert(6, 6, 0), ERR_WRONGUSAGE);
    // A playing destination is refused.
    ASSERT_EQ(Mix(7, 80000, kMono8, 1, {}), 0);
    // 80000 frames at 8000 a second last ten seconds, so sample 7 is still playing when the insert
    // is tried.
    ASSERT_EQ(Command("PlaySample", {7.0}), 0);
    EXPECT_EQ(Insert(2, 7, 0), ERR_MODIFYPSMP);
}

TEST_F(SampleEditing, SaveSampleWritesWaveFiles) {
    // A signed 8-bit sample of 5 bytes: 3 pad bytes, data length 5, RIFF length 44.
    ASSERT_EQ(Create(1, {0.0, 1.0, -1.0, 127.0, -128.0}, kMono8), 0);
    const std::string path = dir_ / "five.wav";
    ASSERT_EQ(Command("SaveSample", {1.0, path.c_str()}), 0);
    const std::string file = TempDir::Read(path);
    // 44 header bytes, 5 data bytes and 3 pad bytes.
    ASSERT_EQ(file.size(), 52u);
    // WAVE files keep 8-bit data unsigned, so 128 is added to each value: 0 becomes 0x80 and -128
    // becomes 0x00. The explicit length 5 keeps that last zero byte, where a plain literal would
    // end.
    std::string expected = Wave(1, 8000, 8, std::string("\x80\x81\x7F\xFF\x00", 5));
    // The builder pads the odd chunk by one byte; the writer pads to a multiple of 4.
    expected += std::string(2, '\0');
    // The RIFF length leaves out the first 8 bytes: 52 - 8 = 44. It is below 256, so changing the
    // lowest of its four bytes is enough.
    expected[4] = 44;
    EXPECT_EQ(file, expected);
    // Every format saved and loaded back keeps its values.
    const std::vector<Value> values = {0.0, 100.0, -100.0, 127.0};
    // The four values fit in signed 8 bits and form two whole stereo frames, so one list serves
    // all the formats.
    for (double format : {kMono8, kMono16, kStereo8, kStereo16}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(Create(2, values, format), 0);
        const std::string out = dir_ / "round.wav";
        ASSERT_EQ(Command("SaveSample", {2.0, out.c_str()}), 0);
        ASSERT_EQ(Command("LoadSample", {3.0, out.c_str()}), 0);
        EXPECT_EQ(Values(3), (std::vector<int>{0, 100, -100, 127}));
        EXPECT_EQ(Sample(3)->pitch, 8000u);
    }
    // A 16SV sample (big-endian in memory) is written little-endian.
    const std::string iff = dir_ / "be.16sv";
    // The literal is split after \x36 because a hex escape takes in all the hex digits that
    // follow, and the 1 and 6 of 16SV would join it. The lengths are given since the text contains
    // zero bytes. 0x1F40 in the header is the rate, 8000.
    TempDir::Write(iff, std::string("FORM\0\0\0\x36"
                                    "16SVVHDR\0\0\0\x14",
                                    20) +
                            std::string(12, '\0') +
                            std::string("\x1F\x40\x01\0\0\1\0\0BODY\0\0\0\x04\x12\x34\xAB\xCD", 20));
    ASSERT_EQ(Command("LoadSample", {4.0, iff.c_str()}), 0);
    const std::string le = dir_ / "le.wav";
    ASSERT_EQ(Command("SaveSample", {4.0, le.c_str()}), 0);
    // The bytes 12 34 from the BODY chunk must come out as 34 12, which is how 0x1234 is stored in
    // a WAVE file.
    EXPECT_EQ(TempDir::Read(le), Wave(1, 8000, 16, Samples16({0x1234, int16_t(0xABCD)})));
    // Formats without a saver and paths that cannot be written.
    EXPECT_EQ(Command("SaveSample", {1.0, path.c_str(), 7.0}), ERR_UNKNOWNSMPOUT);
    // The folder "missing" is not created, so the file can't be opened for writing.
    const std::string bad = dir_ / "missing/x.wav";
    EXPECT_EQ(Command("SaveSample", {1.0, bad.c_str()}), ERR_WRITEFILE);
    EXPECT_STREQ(GetErrorString(), bad.c_str());
}

// SaveSample through a saver plugin (tests/plugins/kspsmpsaver.c): the plugin receives the 40-byte
// record and the data; its answer 0 gives ERR_SAVESAMPLE naming the file.
class SampleSaverPlugin : public SampleEditing {
protected:
    // The base comes first because it opens L, which the attribute call needs.
    void SetUp() override {
        SampleEditing::SetUp();
        SetRuntimeAttr(L, RTATTR_QUIET, 1);
        SetPluginApiTable(GetPluginApi());
    }
    // Plugin libraries and loader chains are released while L is still open; the base closes it
    // last.
    void TearDown() override {
        FreePluginLibraries(L);
        FreeLoaderChains();
        SetRuntimeAttr(L, RTATTR_QUIET, 0);
        SampleEditing::TearDown();
    }
};

// Reads four bytes, lowest first: D0 07 00 00 gives 2000. The cast to uint8_t comes before the
// widening, as a negative char would otherwise set all the higher bits.
uint32_t Word(const std::string &b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

TEST_F(SampleSaverPlugin, SavesTheFormatsItLists) {
    ASSERT_EQ(Create(1, {1.0, -2.0, 3.0, -4.0}, kStereo16), 0);
    // Format 2000 is unknown until the plugin's formats are registered; the same number succeeds
    // further down.
    EXPECT_EQ(Command("SaveSample", {1.0, (dir_ / "none.raw").c_str(), 2000.0}), ERR_UNKNOWNSMPOUT);
    pluginnodeinfo *node = nullptr;
    ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspsmpsaver.ksp").c_str(), 1, &node), 0);
    ASSERT_EQ(Run([&](vmstateinfo *S) { EXPECT_EQ(RegisterPluginFormats(S, node), 0); }), 0);
    const std::string path = dir_ / "out.raw";
    ASSERT_EQ(Command("SaveSample", {1.0, path.c_str(), 2000.0}), 0);
    const std::string file = TempDir::Read(path);
    // The 4-byte mark, eight 32-bit words and the data: four 16-bit values, 8 bytes.
    ASSERT_EQ(file.size(), 4u + 32 + 8);
    EXPECT_EQ(file.substr(0, 4), "KSPM");
    // length, frames, channels, bits, rate, flags (signed), format
    const uint32_t expected[] = {8, 2, 2, 16, 8000, 2, 2000};
    // Word i lies at 4 + 4 * i, so the format, the seventh, is at byte 28. The eighth word isn't
    // compared, and the data begins at byte 36.
    for (size_t i = 0; i < std::size(expected); i++) EXPECT_EQ(Word(file, 4 + 4 * i), expected[i]) << i;
    EXPECT_EQ(file.substr(36), Samples16({1, -2, 3, -4}));
    // A saver that answers 0, and a format nobody lists.
    const std::string failing = dir_ / "fail";
    EXPECT_EQ(Command("SaveSample", {1.0, failing.c_str(), 2000.0}), ERR_SAVESAMPLE);
    EXPECT_STREQ(GetErrorString(), failing.c_str());
    EXPECT_EQ(Command("SaveSample", {1.0, path.c_str(), 7.0}), ERR_UNKNOWNSMPOUT);
}

TEST_F(SampleEditing, PluginsBorrowSampleData) {
    // Through the audio slots of the plugins' function table, as a plugin calls them.
    using LoadFn = void *(const ksidinfo *, int, void *, pluginsamplepcminfo *);
    using FreeFn = void(void *);
    LoadFn *lend = nullptr;
    FreeFn *giveBack = nullptr;
    // Copies the slot's bytes into a function pointer, which avoids a cast between object and
    // function pointers. The compiler can't check the match, so the types above must agree with
    // the functions in the slots.
    memcpy(&lend, &GetPluginAudioBase()->slot[0], sizeof(void *));
    memcpy(&giveBack, &GetPluginAudioBase()->slot[1], sizeof(void *));
    ASSERT_EQ(Create(1, {1.0, 2.0, 3.0, 4.0}, kMono16), 0);
    const ksidinfo id{1, nullptr};
    pluginsamplepcminfo d{};
    // Shared: the sample's own data.
    void *shared = lend(&id, 1, nullptr, &d);
    // The returned handle is separate from d: the data is reached through d.data, but the handle
    // is what has to be given back.
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(d.data, Sample(1)->pcm->data);
    EXPECT_EQ(d.length, 8u);
    EXPECT_EQ(d.frames, 4u);
    EXPECT_EQ(d.channels, 1u);
    EXPECT_EQ(d.bits, 16u);
    EXPECT_EQ(d.rate, 8000u);
    EXPECT_EQ(d.flags, 2u);
    giveBack(shared);
    // A private copy, changed and given back while the sample plays: the channel is stopped first.
    ASSERT_EQ(Mix(2, 80000, kMono16, 1, {}), 0);
    const ksidinfo playing{2, nullptr};
    void *copy = lend(&playing, 0, nullptr, &d);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(d.data, Sample(2)->pcm->data);
    // Writes to the copy only. The sample gets the 77 when the copy is given back.
    static_cast<int16_t *>(d.data)[0] = 77;
    ASSERT_EQ(Command("PlaySample", {2.0}), 0);
    giveBack(copy);
    ASSERT_EQ(Command("IsSamplePlaying", {2.0}), 0);
    // The sample lasts ten seconds, so it can't have ended by itself: giving the copy back stopped
    // it.
    EXPECT_FALSE(vm_ToBoolean(L, 1));
    EXPECT_EQ(Values(2)[0], 77);
    // A sample freed meanwhile only loses the copy; an unknown one lends nothing.
    copy = lend(&id, 0, nullptr, &d);
    ASSERT_EQ(Command("FreeSample", {1.0}), 0);
    giveBack(copy);
    EXPECT_EQ(lend(&id, 0, nullptr, &d), nullptr);
}

// Runs without the fixture, as the slots are reached without an interpreter state. They are shared
// by the whole process, so the test has to end with the stubs back in place.
TEST(SoundPluginSlots, TheSoundLibraryFillsTheAudioSlotsAndItsCleanupPutsTheStubsBack) {
    const pluginaudiobase *stubs = GetPluginApiDefaults()->audiobase;
    FillSoundPluginSlots(true);
    EXPECT_NE(GetPluginAudioBase()->slot[0], stubs->slot[0]);
    EXPECT_NE(GetPluginAudioBase()->slot[1], stubs->slot[1]);
    EXPECT_NE(GetPluginAudioBase()->slot[2], stubs->slot[2]); // SetAudioAdapter
    FillSoundPluginSlots(false);
    for (int i = 0; i < 3; i++) EXPECT_EQ(GetPluginAudioBase()->slot[i], stubs->slot[i]);
}

} // namespace
