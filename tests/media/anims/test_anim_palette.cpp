// ExtractPalette of anims: an anim frame in pens gives its palette and transparent pen; frames
// outside the anim, frames in colours and missing anims give their errors.
#include "../../vmlib_fixture.h"
#include "palette_args.h"

#include "draw/palettes/palettelib.h"
#include "draw/palettes/palettes.h"
#include "image/brushlib.h"
#include "media/anims/animlib.h"
#include "media/anims/anims.h"

#include <utility>
#include <vector>

namespace {

// Runs palette and pen commands on anims inside a bare virtual machine that has just the brush,
// palette and anim libraries. The tests cut two anims from brushes that differ only in having
// palette 1 or not, so anim 7 holds pens and anim 8 holds colours. Commands go through one helper
// that can add an options table, and results are read back through other commands or straight from
// the library's own structures. Each test builds its palette, then the brushes, then the anims,
// since each step uses the one before.
class AnimPalette : public VmLibraryTest {
protected:
    // The first library that fails stops the later ones from starting, and its error is what
    // OpenWith gets.
    void SetUp() override {
        OpenWith([](vmstateinfo *S) {
            int error = InitBrushLibrary(S);
            if (!error) error = InitPaletteLibrary(S);
            return error ? error : InitAnimLibrary(S);
        });
    }
    // The libraries go in the reverse of the order they were set up, and before Close, because
    // each of them still needs L.
    void TearDown() override {
        FreeAnimLibrary(L);
        FreePaletteLibrary(L);
        FreeBrushLibrary(L);
        Close();
    }
    // A command with number arguments and, when fields are given, an options table last.
    int Command(const char *name, const std::vector<double> &args,
                const std::vector<std::pair<const char *, double>> &fields = {}) {
        return Call(name, [&](vmstateinfo *S) {
            for (double a : args) vm_PushNumber(S, a);
            if (fields.empty()) return;
            vm_NewTable(S);
            for (const auto &[key, value] : fields) {
                vm_PushString(S, key);
                vm_PushNumber(S, value);
                // At -3 lies the table, below the key and the value just pushed.
                vm_SetTable(S, -3);
            }
        });
    }
    // Gives null when the palette is not found, so callers assert on the pointer before they read
    // through it.
    static palettearrayinfo *Numbered(int number) {
        palettearrayinfo *p = nullptr;
        const ksidinfo id{number, nullptr};
        return FindPalette(&id, &p) == 0 ? p : nullptr;
    }
};

TEST_F(AnimPalette, ExtractPaletteTakesAFramesPens) {
    // Palette 1: four colours at depth 2.
    ASSERT_EQ(Call("CreatePalette", [](vmstateinfo *S) { PushFourColourPalette(S, 1); }), 0);
    const palettearrayinfo *source = Numbered(1);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->depth, 2u);
    ASSERT_EQ(Command("CreateBrush", {5, 8, 4}, {{"palette", 1}}), 0);
    ASSERT_EQ(Command("CreateBrush", {6, 8, 4}), 0);
    // The 8 x 4 brush gives two 4 x 4 frames side by side, so 1 and 2 are the valid frame numbers.
    ASSERT_EQ(Command("CreateAnim", {7, 5, 4, 4, 2, 2}), 0);
    ASSERT_EQ(Command("CreateAnim", {8, 6, 4, 4, 2, 2}), 0);
    const struct {
        const char *what;
        int anim, frame;
        int error;
    } cases[] = {
        {"the first frame", 7, 1, 0},
        {"the last frame", 7, 2, 0},
        {"a frame past the end", 7, 3, ERR_ANIMFRAME},
        {"frame 0", 7, 0, ERR_ANIMFRAME},
        {"an anim in colours", 8, 1, ERR_NEEDPALETTEIMAGE},
        {"a missing anim", 9, 1, ERR_FINDANIM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both good rows extract into palette 3, so the second one also covers a target number
        // that is already in use.
        ASSERT_EQ(Command("ExtractPalette", {3, KS_TYPE_ANIM, double(c.anim), double(c.frame)}), c.error);
        if (c.error) continue;
        const palettearrayinfo *x = Numbered(3);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->depth, 2u);
        // Depth 2 means four pens, hence four colours to compare.
        EXPECT_EQ(std::vector<uint32_t>(x->colours, x->colours + 4),
                  std::vector<uint32_t>(source->colours, source->colours + 4));
        EXPECT_EQ(x->transparentpen, source->transparentpen);
    }
    Run([](vmstateinfo *S) { FreeAnimLibrary(S); });
    EXPECT_EQ(Command("ExtractPalette", {3, KS_TYPE_ANIM, 7}), ERR_FINDANIM)
        << "without the anim library no anim is found";
    // The library is started again so that TearDown has one to free.
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitAnimLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
}

} // namespace

namespace {

// The pen and palette commands on a selected anim: each frame keeps its own pens, colours, depth and
// transparent pen; frames outside the anim, anims in colours and disk anims are refused.
TEST_F(AnimPalette, PenAndPaletteCommandsChangeOneFrame) {
    ASSERT_EQ(Call("CreatePalette", [](vmstateinfo *S) { PushFourColourPalette(S, 1); }), 0);
    ASSERT_EQ(Command("CreateBrush", {5, 8, 4}, {{"palette", 1}}), 0);
    ASSERT_EQ(Command("CreateBrush", {6, 8, 4}), 0);
    ASSERT_EQ(Command("CreateAnim", {7, 5, 4, 4, 2, 2}), 0);
    ASSERT_EQ(Command("CreateAnim", {8, 6, 4, 4, 2, 2}), 0);
    ASSERT_EQ(Command("SelectPalette", {KS_TYPE_ANIM, 7}), 0);
    // Reads the result the last command left at stack index 1, so it has to be called before the
    // next command.
    const auto answer = [&]() {
        double v = 0;
        Run([&](vmstateinfo *S) { v = vm_ToNumber(S, 1); });
        return int64_t(v);
    };
    // Changes on frame 2 only, each followed by what frames 1 and 2 answer.
    const struct {
        const char *what;
        const char *command;
        std::vector<double> args;
        const char *reader;
        std::vector<double> readargs;
        int64_t frame1, frame2;
    } changes[] = {
        {"a pen's colour", "SetPen", {1, 0xABCDEF}, "GetPen", {1}, 0xFF0000, 0xABCDEF},
        {"a pixel's pen", "WritePen", {2, 1, 3}, "ReadPen", {2, 1}, 0, 3},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Command(c.command, c.args, {{"frame", 2}}), 0);
        ASSERT_EQ(Command(c.reader, c.readargs, {{"frame", 2}}), 0);
        EXPECT_EQ(answer(), c.frame2);
        // Without the frame option the reader answers for frame 1. After SetPen on frame 2, pen 1
        // is 0xABCDEF there while frame 1 still says 0xFF0000.
        ASSERT_EQ(Command(c.reader, c.readargs), 0);
        EXPECT_EQ(answer(), c.frame1);
    }
    ASSERT_EQ(Command("SetTransparentPen", {3}, {{"frame", 2}}), 0);
    ASSERT_EQ(Command("SetDepth", {4}, {{"frame", 2}}), 0);
    animarrayinfo *a = nullptr;
    ASSERT_EQ(FindAnim(L, ksidinfo{7, nullptr}, &a, 0), 0);
    // The array counts from 0, so frame 2 of the commands is frames[1] here.
    EXPECT_EQ(a->frames[1].transparent, 3);
    EXPECT_EQ(a->frames[1].depth, 4u);
    EXPECT_EQ(a->frames[0].transparent, -1);
    EXPECT_NE(a->frames[0].depth, 4u);
    // The pens above the old depth start black; the pen set before stays.
    ASSERT_EQ(Command("GetPen", {15}, {{"frame", 2}}), 0);
    EXPECT_EQ(answer(), 0);
    ASSERT_EQ(Command("GetPen", {1}, {{"frame", 2}}), 0);
    EXPECT_EQ(answer(), 0xABCDEF);
    const struct {
        const char *what;
        int anim;
        double frame;
        int error;
    } refusals[] = {
        {"a frame past the end", 7, 3, ERR_ANIMFRAME},
        {"a pen past the depth", 7, 1, ERR_PENRANGE},
        {"an anim in colours", 8, 1, ERR_NEEDPALETTEIMAGE},
        {"a missing anim", 9, 1, ERR_FINDANIM},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.what);
        // Selecting succeeds even for the missing anim 9; its error comes only when SetPen looks
        // the anim up.
        ASSERT_EQ(Command("SelectPalette", {KS_TYPE_ANIM, double(r.anim)}), 0);
        // Only the pen range row uses pen 200. The others use pen 1, valid at depth 2, so the
        // frame or the anim is what gets refused.
        EXPECT_EQ(Command("SetPen", {r.error == ERR_PENRANGE ? 200.0 : 1.0, 0}, {{"frame", r.frame}}),
                  r.error);
    }
}

} // namespace
