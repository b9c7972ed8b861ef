// ExtractPalette of anims: an anim frame in pens gives its palette and transparent pen; frames
// outside the anim, frames in colours and missing anims give their errors.
#include "../../vmlib_fixture.h"

#include "draw/palettes/palettelib.h"
#include "draw/palettes/palettes.h"
#include "image/brushlib.h"
#include "media/anims/animlib.h"

#include <utility>
#include <vector>

namespace {

class AnimPalette : public VmLibraryTest {
protected:
    void SetUp() override {
        OpenWith([](vmstateinfo *S) {
            int error = InitBrushLibrary(S);
            if (!error) error = InitPaletteLibrary(S);
            return error ? error : InitAnimLibrary(S);
        });
    }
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
                vm_SetTable(S, -3);
            }
        });
    }
    static palettearrayinfo *Numbered(int number) {
        palettearrayinfo *p = nullptr;
        const ksidinfo id{number, nullptr};
        return FindPalette(&id, &p) == 0 ? p : nullptr;
    }
};

TEST_F(AnimPalette, ExtractPaletteTakesAFramesPens) {
    // Palette 1: four colours at depth 2.
    ASSERT_EQ(Call("CreatePalette",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_NewTable(S);
                       const double colours[] = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF};
                       for (int i = 0; i < 4; i++) {
                           vm_PushNumber(S, colours[i]);
                           vm_RawSetIndex(S, -2, i);
                       }
                       vm_NewTable(S);
                       vm_PushString(S, "depth");
                       vm_PushNumber(S, 2);
                       vm_SetTable(S, -3);
                   }),
              0);
    const palettearrayinfo *source = Numbered(1);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->depth, 2u);
    ASSERT_EQ(Command("CreateBrush", {5, 8, 4}, {{"palette", 1}}), 0);
    ASSERT_EQ(Command("CreateBrush", {6, 8, 4}), 0);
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
        ASSERT_EQ(Command("ExtractPalette", {3, KS_TYPE_ANIM, double(c.anim), double(c.frame)}), c.error);
        if (c.error) continue;
        const palettearrayinfo *x = Numbered(3);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->depth, 2u);
        EXPECT_EQ(std::vector<uint32_t>(x->colours, x->colours + 4),
                  std::vector<uint32_t>(source->colours, source->colours + 4));
        EXPECT_EQ(x->transparentpen, source->transparentpen);
    }
    Run([](vmstateinfo *S) { FreeAnimLibrary(S); });
    EXPECT_EQ(Command("ExtractPalette", {3, KS_TYPE_ANIM, 7}), ERR_FINDANIM)
        << "without the anim library no anim is found";
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitAnimLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
}

} // namespace
