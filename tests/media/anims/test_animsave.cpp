// SaveAnim and the anim writer streams called as the interpreter calls them: the save options, the
// formats, frames of brushes placed in stream frames, stream look-ups and reuse, saver plugins with
// each kind of format, write failures, and streams that shutdown finishes.
#include "animwriter_files.h"

#include "../../image/brush_commands_fixture.h"
#include "core/errors/errors.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "image/brushlib.h"
#include "media/anims/animlib.h"
#include "media/anims/anims.h"
#include "media/anims/animsave.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <set>
#include <sstream>

namespace {

using namespace animwritertest;

// StreamsOfBrushes passes this as both x and y to centre a brush: a 10x10 brush in a 100x100 frame
// lands at (100 - 10) / 2 = 45 and covers 45 to 54 in each direction.
constexpr int kCenter = -100000;

struct field {
    const char *name;
    double value;
};

// Every test gets a fresh interpreter from BrushCommands with the anim library started and the
// saver plugin registered, so SaveAnim and the stream commands can be called by name through Run2
// or Call.
class AnimSaving : public BrushCommands {
protected:
    void SetUp() override {
        BrushCommands::SetUp();
        // The library is started inside a protected call with the globals table on the stack. A
        // failure is thrown, so that it shows up as a non-zero result of Run.
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitAnimLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        // The API table is set before the plugin is loaded, and the plugin's formats can be
        // registered only once LoadPluginFile has filled in the node.
        SetPluginApiTable(GetPluginApi());
        pluginnodeinfo *node = nullptr;
        ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspanimsaver.ksp").c_str(), 1, &node),
                  0);
        ASSERT_EQ(Run([&](vmstateinfo *S) { EXPECT_EQ(RegisterPluginFormats(S, node), 0); }), 0);
    }
    // The anim library goes first because freeing it finishes any stream a failed test left open,
    // and that needs the interpreter state, which the base class tears down last.
    void TearDown() override {
        FreeAnimLibrary(L);
        FreePluginLibraries(L);
        FreeLoaderChains();
        BrushCommands::TearDown();
    }
    // A table global of numbers.
    void Options(const char *name, const std::vector<field> &fields) {
        // Stores the table under the global name, replacing an earlier one of that name. Tests
        // refer to it as "@name" in the argument lists of Run2. An empty field list gives an empty
        // table, not nil.
        Run([&](vmstateinfo *S) {
            vm_PushString(S, name);
            vm_NewTable(S);
            for (const field &f : fields) SetFieldNumber(S, f.name, f.value);
            vm_SetTable(S, VM_GLOBALSINDEX);
        });
    }
    // An anim of `frames` w x h frames cut from one brush: soft colours, with a mask or alpha when asked
    // (kind 28 or 30), or pens of the standard palette (kind -2).
    void MakeAnim(int number, int w, int h, int frames, int kind = -1) {
        // The frames lie side by side in one strip, so pixel (x, y) of frame k is at y * w *
        // frames + k * w + x. Three frames of 24x16 make a strip 72 pixels wide.
        std::vector<uint32_t> px(size_t(w) * frames * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w * frames; x++) {
                // Red rises over the whole strip and not per frame, so the frames differ from each
                // other: with three frames of 24 pixels, the second one starts at red 24 * 255 /
                // 72 = 85.
                uint32_t c = uint32_t(x * 255 / (w * frames)) << 16 | uint32_t(y * 255 / h) << 8 | 0x40;
                if (kind == 28) c |= (x + y) % 3 ? 0 : 0xFF000000u; // a colour-key mask of opaque pixels
                // Alpha takes many levels instead of just clear and opaque; that is what sets this
                // kind apart from the mask of kind 28.
                if (kind == 30) c |= uint32_t((x * 7 + y) % 256) << 24;
                // Here the word is a pen number from 0 to 15 and replaces the colour computed
                // above. It moves on by one every three columns and every row.
                if (kind == -2) c = uint32_t(x / 3 + y) % 16;
                px[size_t(y) * w * frames + x] = c;
            }
        if (kind == -2) {
            // A failed ASSERT leaves only MakeAnim, not the test that called it, so such a test
            // goes on without its anim and fails again at the save.
            ASSERT_EQ(MakePens(50, w * frames, h, px), 0);
        } else {
            ASSERT_EQ(MakeRgb(50, w * frames, h, px, kind), 0);
        }
        // Brush 50 is only the source strip. Each call makes it anew, so tests can build several
        // anims in a row but must not use number 50 for a brush of their own.
        ASSERT_EQ(Run2("CreateAnim", {std::to_string(number), "50", std::to_string(w), std::to_string(h),
                                      std::to_string(frames), std::to_string(frames)}),
                  0);
    }
    std::string Message(int code) {
        char buf[256];
        FormatErrorMessage(code, buf, sizeof(buf));
        return buf;
    }
    // A newline at the end of the file adds no empty last line, so back() is the last line that
    // the plugin wrote.
    std::vector<std::string> Lines(const std::string &file) {
        std::istringstream in(TempDir::Read(file));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    TempDir dir_;
    // Counts the temporary files still there. Tests expect 0 once their writers have finished,
    // after failures as well as after successes.
    TempFolder temp_;
};

TEST_F(AnimSaving, OptionsAndFormats) {
    MakeAnim(1, 24, 16, 3);
    // Failing cases have no magic, which ends their checks early. The plane counts follow from the
    // options: 200 colours don't fit in 7 planes (128) and so take 8 (256), depth 5 means 32
    // colours, while 300 colours exceed what 8 planes hold and are refused.
    const struct {
        const char *name;
        std::string file;
        std::vector<std::string> args; // after the anim and the file
        std::vector<field> options;
        int error;
        const char *magic;
        uint32_t planes; // IFF ANIM files: BMHD planes
    } cases[] = {
        {"no format: GIF", dir_ / "a.gif", {}, {}, 0, "GIF89a", 0},
        {"colors 200", dir_ / "c200.anim", {"2", "@o"}, {{"colors", 200}}, 0, "FORM", 8},
        {"colors 300", dir_ / "c300.anim", {"2", "@o"}, {{"colors", 300}}, ERR_DEPTHRANGE, nullptr, 0},
        {"depth 5", dir_ / "d5.anim", {"2", "@o"}, {{"depth", 5}}, 0, "FORM", 5},
        {"depth 0", dir_ / "d0.anim", {"2", "@o"}, {{"depth", 0}}, ERR_DEPTHRANGE, nullptr, 0},
        {"MJPEG", dir_ / "m.avi", {"1", "@o"}, {{"quality", 80}, {"fps", 10}}, 0, "RIFF", 0},
        {"an unknown format", dir_ / "u.x", {"77"}, {}, ERR_UNKNOWNANMOUT, nullptr, 0},
        {"a missing folder", dir_ / "missing/a.anim", {"2"}, {}, ERR_WRITEFILE, nullptr, 0},
        {"a full device, GIF", "/dev/full", {"0"}, {}, ERR_WRITE, nullptr, 0},
        {"a full device, IFF ANIM", "/dev/full", {"2"}, {}, ERR_WRITE, nullptr, 0},
        {"a full device, MJPEG", "/dev/full", {"1"}, {}, ERR_WRITE, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The table is set again for every case, even an empty one, so that no option of the case
        // before is carried over.
        Options("o", c.options);
        // In these argument lists a file name is written with a leading "$" and an option table as
        // "@" and its global name; plain digits are numbers.
        std::vector<std::string> args = {"1", "$" + c.file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Cleared first, so that a file name left by an earlier failure can't satisfy the check of
        // the error string below.
        SetErrorString("");
        EXPECT_EQ(Run2("SaveAnim", args), c.error);
        if (c.error == ERR_WRITEFILE) {
            EXPECT_STREQ(GetErrorString(), c.file.c_str());
        }
        // Checked before the failing cases are skipped, because a save that breaks off on a full
        // device must also remove its temporary files.
        EXPECT_EQ(temp_.Files(), 0u);
        if (!c.magic) continue;
        const std::string bytes = TempDir::Read(c.file);
        EXPECT_EQ(bytes.substr(0, std::strlen(c.magic)), c.magic);
        readback r(c.file);
        ASSERT_EQ(r.error, 0);
        EXPECT_EQ(r.n, 3);
        // GIF and AVI cases have 0 here; what follows reads IFF chunks.
        if (!c.planes) continue;
        const auto forms = IffFrames(bytes);
        ASSERT_EQ(forms.size(), 3u);
        // Byte 8 of a BMHD is the number of planes, after four 16-bit fields for size and
        // position. Only the first FORM is asked, as later frames carry no BMHD.
        EXPECT_EQ(uint8_t(animwritertest::Find(forms[0], "BMHD")->data[8]), c.planes);
        for (int32_t i = 0; i < 3; i++) {
            const std::vector<uint32_t> f = r.Frame(i);
            // The check has force because each 24x16 source frame holds 384 different colours: the
            // depth 5 case must come down to at most 32 and the colors 200 case to at most 256.
            EXPECT_LE(std::set<uint32_t>(f.begin(), f.end()).size(), size_t(1) << c.planes) << "frame " << i;
        }
    }
}

TEST_F(AnimSaving, StreamsOfBrushes) {
    std::vector<uint32_t> red(100, 0xFF0000);
    ASSERT_EQ(MakeRgb(10, 10, 10, red), 0);
    // The fill colour shows wherever the red brush doesn't cover the frame, and the delay of 100
    // ms comes back as jiffies at the end of the test.
    Options("centre", {{"x", kCenter}, {"y", kCenter}, {"fillcolor", 0x0000FF}, {"delay", 100}});
    Options("none", {});
    const std::string centred = dir_ / "centred.anim", unknown = dir_ / "unknown.x";
    // The steps run in order and build on each other. The refused begins must leave stream 1
    // unopened, so the write after them finds no stream. A missing brush fails its own write but
    // leaves the stream usable. The unknown format 77 is accepted by the begin and reported by the
    // first frame, after which the stream can still be finished.
    const struct {
        const char *command;
        std::vector<std::string> args;
        int error;
    } steps[] = {
        {"BeginAnimStream", {"1", "$" + centred, "0", "100", "2"}, ERR_WRONGUSAGE},
        {"BeginAnimStream", {"1", "$", "100", "100", "2"}, ERR_WRONGUSAGE},
        {"WriteAnimFrame", {"1", "10"}, ERR_FINDANIMSTREAM},
        {"BeginAnimStream", {"1", "$" + centred, "100", "100", "2"}, 0},
        {"WriteAnimFrame", {"1", "10", "@centre"}, 0},
        {"WriteAnimFrame", {"1", "10", "@centre"}, 0},
        {"WriteAnimFrame", {"1", "11"}, ERR_FINDBRUSH},
        {"FinishAnimStream", {"1"}, 0},
        {"FinishAnimStream", {"1"}, ERR_FINDANIMSTREAM},
        {"BeginAnimStream", {"2", "$" + unknown, "10", "10", "77"}, 0},
        {"WriteAnimFrame", {"2", "10"}, ERR_UNKNOWNANMOUT},
        {"FinishAnimStream", {"2"}, 0},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(std::string(s.command) + " " + s.args[0]);
        EXPECT_EQ(Run2(s.command, s.args), s.error);
        if (s.error == ERR_FINDANIMSTREAM) {
            // Every step that expects this error uses stream 1, which is why the number in the
            // message can be fixed.
            EXPECT_EQ(Message(ERR_FINDANIMSTREAM), "Could not find anim stream 1!");
        }
    }
    readback r(centred);
    ASSERT_EQ(r.error, 0);
    // Three writes were tried on the open stream, but the one with the missing brush 11 must not
    // add a frame.
    ASSERT_EQ(r.n, 2);
    ASSERT_EQ(r.w, 100);
    // The second frame is the one to probe, since it is stored as a delta and not as a full
    // picture.
    const std::vector<uint32_t> f = r.Frame(1);
    ASSERT_EQ(f.size(), 10000u);
    // Opposite corners of the centred brush, (45, 45) and (54, 54), are red. The pixels one step
    // outside, at x = 44 and x = 55, already show the fill colour, so an offset wrong by one is
    // caught.
    const struct {
        int x, y;
        uint32_t colour;
    } probes[] = {
        {45, 45, 0xFF0000}, {54, 54, 0xFF0000}, {44, 45, 0x0000FF}, {55, 54, 0x0000FF}, {0, 0, 0x0000FF}};
    for (const auto &p : probes) EXPECT_EQ(f[size_t(p.y) * 100 + p.x], p.colour) << p.x << "," << p.y;
    // The 32-bit value at byte 14 of an ANHD is the frame's time in jiffies of 1/60 s: 100 ms * 60
    // / 1000 = 6.
    EXPECT_EQ(BE32(animwritertest::Find(IffFrames(TempDir::Read(centred))[1], "ANHD")->data, 14), 6u);
}

TEST_F(AnimSaving, ReusedNumbersAndShutdownFinishTheirFiles) {
    std::vector<uint32_t> px(16 * 16);
    for (size_t i = 0; i < px.size(); i++) px[i] = uint32_t(i * 0x010305);
    ASSERT_EQ(MakeRgb(10, 16, 16, px), 0);
    const std::string first = dir_ / "first.gif", second = dir_ / "second.gif", end = dir_ / "end.avi";
    // No step calls FinishAnimStream. The second begin on number 3 has to finish first.gif by
    // itself, and second.gif and end.avi are still open when the list ends.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"BeginAnimStream", "3", "$" + first, "16", "16"},
             {"WriteAnimFrame", "3", "10"},
             {"WriteAnimFrame", "3", "10"},
             {"BeginAnimStream", "3", "$" + second, "16", "16"},
             {"WriteAnimFrame", "3", "10"},
             {"BeginAnimStream", "4", "$" + end, "16", "16", "1"},
             {"WriteAnimFrame", "4", "10"},
             {"WriteAnimFrame", "4", "10"},
             {"WriteAnimFrame", "4", "10"},
         }) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        // The first string is the command and the rest are its arguments. ASSERT stops the test at
        // the first failure, since each step relies on the ones before.
        ASSERT_EQ(Run2(args[0].c_str(), std::vector<std::string>(args.begin() + 1, args.end())), 0);
    }
    {
        // first.gif must already be complete with its two frames although stream 3 is in use
        // again, now for second.gif.
        readback r(first);
        ASSERT_EQ(r.error, 0);
        EXPECT_EQ(r.n, 2);
    }
    // Streams 3 and 4: the reused number replaced its stream instead of adding a third.
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_ANIMSTREAM), 2);
    // What shutdown does: every open stream is finished.
    FreeAnimLibrary(L);
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_ANIMSTREAM), 0);
    EXPECT_EQ(TempDir::Read(second).substr(0, 6), "GIF89a");
    // ffprobe decodes the frames to count them, so this also shows that the AVI was completed and
    // not just cut off.
    EXPECT_EQ(Shell("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                    "-of csv=p=0 " +
                    end),
              "3\n");
    EXPECT_EQ(temp_.Files(), 0u);
    // TearDown frees the anim library again, so it is started once more to give that call
    // something to free.
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitAnimLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
}

TEST_F(AnimSaving, AutomaticHandles) {
    std::vector<uint32_t> px(64, 0x123456);
    ASSERT_EQ(MakeRgb(10, 8, 8, px), 0);
    const std::string file = dir_ / "auto.anim";
    // Call is used in place of Run2 because the stream number is nil here and the later calls pass
    // a light userdata. Given nil, BeginAnimStream returns a handle as its one result.
    ASSERT_EQ(Call("BeginAnimStream",
                   [&](vmstateinfo *S) {
                       vm_PushNil(S);
                       vm_PushString(S, file.c_str());
                       vm_PushNumber(S, 8);
                       vm_PushNumber(S, 8);
                       vm_PushNumber(S, 2);
                   }),
              0);
    ASSERT_EQ(results, 1);
    void *handle = vm_ToUserdata(L, 1);
    ASSERT_NE(handle, nullptr);
    // The handle takes the place of the stream number in every call. Once finished it is no longer
    // known, and the error is ERR_FINDARRAY, unlike the ERR_FINDANIMSTREAM of a numbered stream.
    const struct {
        const char *command;
        int error;
    } steps[] = {{"WriteAnimFrame", 0},
                 {"WriteAnimFrame", 0},
                 {"FinishAnimStream", 0},
                 {"FinishAnimStream", ERR_FINDARRAY}};
    for (const auto &s : steps) {
        const int error = Call(s.command, [&](vmstateinfo *S) {
            vm_PushLightUserdata(S, handle);
            // Only WriteAnimFrame takes a brush; FinishAnimStream gets just the handle.
            if (s.command[0] == 'W') vm_PushNumber(S, 10);
        });
        EXPECT_EQ(error, s.error) << s.command;
    }
    readback r(file);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.n, 2);
}

TEST_F(AnimSaving, SaverPlugins) {
    MakeAnim(1, 12, 6, 2);     // true colour
    MakeAnim(2, 12, 6, 2, 28); // with a mask
    MakeAnim(3, 12, 6, 2, -2); // pens
    MakeAnim(4, 12, 6, 2, 30); // with alpha
    // The plugin writes its calls as text lines, which the cases compare. Bytes per row tell the
    // pixel form: a 12 pixel row is 48 bytes as 32-bit colours and 12 bytes as pens. A null
    // frameflags stands for a save that is refused before any frame reaches the plugin.
    const struct {
        const char *name;
        int anim, format, error;
        const char *begin;      // the begin line
        const char *frameflags; // "bytes per row, colours, pen, delay, flags" of the frames
    } cases[] = {
        {"true colour to a true-colour format", 1, 900, 0, "begin 12 6 0 90 25", "900 48 0 0 0 0"},
        {"pens to a true-colour format", 3, 900, 0, "begin 12 6 0 90 25", "900 48 0 0 0 0"},
        {"true colour to a pen format", 1, 901, 0, "begin 12 6 1 90 25", "901 12 256 0 0 0"},
        {"a mask without the alpha flag", 2, 900, ERR_SAVERALPHA, "begin 12 6 0 90 25", nullptr},
        {"alpha without the alpha flag", 4, 901, ERR_SAVERALPHA, "begin 12 6 1 90 25", nullptr},
        {"a mask to the alpha format", 2, 902, 0, "begin 12 6 1 90 25", "902 12 256 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases with the same format write the same file, so each file must be read before the
        // next case. Format 902 occurs only once, which lets its file be read again after the
        // loop.
        const std::string file = dir_ / (std::to_string(c.format) + ".txt");
        EXPECT_EQ(Run2("SaveAnim", {std::to_string(c.anim), "$" + file, std::to_string(c.format)}), c.error);
        const std::vector<std::string> lines = Lines(file);
        // Must stop here when the file is short, because front() and back() of an empty vector are
        // undefined.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), c.begin);
        EXPECT_EQ(lines.back(), "finish");
        if (!c.frameflags) {
            // A refused save still gets its "finish" after the "begin", so the plugin can close
            // what it opened.
            EXPECT_EQ(lines.size(), 2u);
            continue;
        }
        ASSERT_EQ(lines.size(), 4u);
        for (size_t i = 1; i < 3; i++)
            EXPECT_EQ(
                lines[i].compare(0, 6 + std::strlen(c.frameflags), std::string("frame ") + c.frameflags), 0)
                << lines[i];
    }
    // A mask through the alpha format: pens with a transparent pen (flag 2).
    const std::vector<std::string> masked = Lines(dir_ / "902.txt");
    ASSERT_EQ(masked.size(), 4u);
    unsigned format = 0, bpr = 0, colours = 0, pen = 0, delay = 0, flags = 0;
    // The transparent pen is chosen during the save, so it is read out and only its range is
    // checked.
    ASSERT_EQ(std::sscanf(masked[1].c_str(), "frame %u %u %u %u %u %u", &format, &bpr, &colours, &pen, &delay,
                          &flags),
              6);
    EXPECT_EQ(flags, 2u);
    EXPECT_LT(pen, 256u);
}

} // namespace

namespace {

using namespace animwritertest;

// A GIF of difference frames (the default "optimize") read back by ours and by FFmpeg gives the
// frames exactly when they have fewer colours than the palette holds.
TEST_F(AnimSaving, AGifReadsBackWithOursAndFfmpeg) {
    const int w = 40, h = 30, frames = 5;
    std::vector<uint32_t> colours(40);
    // The largest value, 39 * 0x050A03 + 0x102030, stays below 0x1000000, so nothing wraps and all
    // 40 colours differ.
    for (size_t i = 0; i < colours.size(); i++) colours[i] = uint32_t(i * 0x050A03 + 0x102030) & 0xFFFFFF;
    std::vector<uint32_t> px(size_t(w) * frames * h);
    // The same pixels are kept twice: px is the strip that CreateAnim cuts up, want holds each
    // frame by itself for the comparison.
    std::vector<std::vector<uint32_t>> want(frames, std::vector<uint32_t>(size_t(w) * h));
    for (int k = 0; k < frames; k++)
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // A still pattern with a block that moves right.
                const bool block = x >= 4 + 6 * k && x < 12 + 6 * k && y >= 10 && y < 18;
                // Colour 39 is kept for the block and the pattern uses the first 39, so the block
                // always stands out from what it covers.
                const uint32_t c = block ? colours[39] : colours[size_t(x / 4 + y / 3) % 39];
                px[size_t(y) * w * frames + size_t(k) * w + x] = c;
                want[size_t(k)][size_t(y) * w + x] = c;
            }
    ASSERT_EQ(MakeRgb(50, w * frames, h, px), 0);
    ASSERT_EQ(Run2("CreateAnim", {"1", "50", std::to_string(w), std::to_string(h), std::to_string(frames),
                                  std::to_string(frames)}),
              0);
    const std::string file = dir_ / "moving.gif";
    ASSERT_EQ(Run2("SaveAnim", {"1", "$" + file}), 0);
    readback r(file);
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.n, frames);
    const std::string theirs = FfmpegFrames(file, "gif");
    const size_t pixels = size_t(w) * h;
    // The size is checked first because the frames are then cut out of this string by position, 4
    // bytes for each pixel.
    ASSERT_EQ(theirs.size(), pixels * 4 * frames);
    for (int k = 0; k < frames; k++) {
        EXPECT_EQ(r.Frame(k), want[size_t(k)]) << "ours, frame " << k;
        EXPECT_EQ(BgraFrame(theirs, pixels, size_t(k)), want[size_t(k)]) << "ffmpeg, frame " << k;
    }
}

} // namespace
