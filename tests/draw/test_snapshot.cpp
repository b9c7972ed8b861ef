// SaveSnapshot and the snapshot of a BGPic: a display's picture saved as PNG and JPEG and read back
// through the platform's decoders, the desktop form against the root window of a private X server,
// and the rectangle of a picture that GetBGPicSnapshot gives.
#include "../gfx/picture_files.h"
#include "display/refresh/refresh.h"
#include "drawlibs_fixture.h"
#include "gfx/picture/loadrequest.h"
#include "platform/tempdir.h"
#include "support/sdl_on_xvfb.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A 64x48 pattern computed from the coordinates is painted into display 1 and compared with what
// comes back from a saved file, a picture's bitmap or the X screen, so no reference images are
// needed. Snapshots holds the shared steps: PatternDisplay goes first, then Save writes a file
// under dir. The parameterised suites take their cases from the tables beside them, and the X test
// runs the same fixture against a server. The size is tied to the pattern: x * 4 reaches 252 and y
// * 5 reaches 235, so no channel spills into the next.
constexpr int kWidth = 64, kHeight = 48;

// A smooth picture, so that JPEG keeps it within a few steps.
uint32_t PatternColour(int x, int y) { return uint32_t(x * 4) << 16 | uint32_t(y * 5) << 8 | 0x60; }

using picturefiles::DecodeFile;

// Takes the largest difference among the three low bytes and ignores the top one: 0x102030 against
// 0x122530 gives 5, from the middle channel.
int ChannelDistance(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return worst;
}

class Snapshots : public DrawLibrariesTest {
protected:
    TempDir dir;
    // Display 1, open, its picture painted with the pattern.
    void PatternDisplay() {
        OpenDisplay1();
        ASSERT_EQ(Call("SetDisplayAttributes",
                       [](vmstateinfo *S) {
                           PushTags(S, {{"width", kWidth}, {"height", kHeight}});
                       }),
                  0);
        // Read after the size has been set, so that the loops paint the bitmap the display has at
        // 64x48.
        bitmapinfo *rgb = Display(1)->bgpic->bitmaps.rgb;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) SetPixel(rgb, x, y, PatternColour(x, y));
        // SetPixel changes the bitmap alone; this refresh carries the pattern to the window, where
        // the X test looks for it.
        ASSERT_EQ(Run([](vmstateinfo *S) { RefreshDisplayRect(S, 0, 0, kWidth, kHeight, 0); }), 0);
    }
    // The numbers follow the path in order, first what to save and then the format. The call's
    // error code is returned, so refusals can be tested too.
    int Save(const std::string &path, std::vector<double> args) {
        return Call("SaveSnapshot", [&](vmstateinfo *S) {
            vm_PushString(S, path.c_str());
            for (double a : args) vm_PushNumber(S, a);
        });
    }
};

struct savecase {
    const char *name;
    uint32_t format;
    int tolerance;
};

class SnapshotFormats : public Snapshots, public ::testing::WithParamInterface<savecase> {};

TEST_P(SnapshotFormats, TheDisplaysPictureReadsBack) {
    const savecase &c = GetParam();
    PatternDisplay();
    const std::string path = dir / (std::string("snapshot.") + c.name);
    ASSERT_EQ(Save(path, {1, double(c.format)}), 0);
    uint32_t w = 0, h = 0;
    const std::vector<uint32_t> read = DecodeFile(path, &w, &h);
    // The size is settled before the loops, which index the pixels row by row with kWidth: (3, 2)
    // is element 2 * 64 + 3 = 131.
    ASSERT_EQ(w, uint32_t(kWidth));
    ASSERT_EQ(h, uint32_t(kHeight));
    int worst = 0;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            worst = std::max(worst, ChannelDistance(read[size_t(y) * kWidth + x], PatternColour(x, y)));
    EXPECT_LE(worst, c.tolerance);
}

// PNG is lossless, so no channel may differ; JPEG may be off by up to 8.
INSTANTIATE_TEST_SUITE_P(Table, SnapshotFormats,
                         ::testing::Values(savecase{"png", IMGFMT_PNG, 0}, savecase{"jpeg", IMGFMT_JPEG, 8}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Snapshots, TheFormatMayComeInTheOptionsAndBadTypesAreRefused) {
    PatternDisplay();
    const std::string path = dir / "options.png";
    // Save can push only numbers after the path, so this call is built by hand to put a table with
    // the format there.
    ASSERT_EQ(Call("SaveSnapshot",
                   [&](vmstateinfo *S) {
                       vm_PushString(S, path.c_str());
                       vm_PushNumber(S, 1);
                       PushTags(S, {{"format", IMGFMT_PNG}});
                   }),
              0);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(DecodeFile(path, &w, &h).size(), size_t(kWidth) * kHeight);
    // Tried while the display is still open, so the refusal comes from the type 7 and not from a
    // closed display.
    EXPECT_EQ(Save(dir / "bad.png", {7, IMGFMT_PNG}), ERR_WRONGUSAGE);
    ASSERT_EQ(WithId("CloseDisplay", 1), 0);
    EXPECT_EQ(Save(dir / "closed.png", {0, IMGFMT_PNG}), ERR_CLOSEDDISPLAY);
}

// ---- GetBGPicSnapshot ----

struct rectcase {
    const char *name;
    bool shown; // the picture is the current display's
    // The rectangle must lie inside the picture, as the check reads its pixels directly:
    // OtherPicture ends exactly at the right edge, 30 + 34 = 64.
    int x, y, width, height;
};

class BGPicSnapshot : public Snapshots, public ::testing::WithParamInterface<rectcase> {};

TEST_P(BGPicSnapshot, TheRectangleEqualsThePicturesRectangle) {
    const rectcase &c = GetParam();
    PatternDisplay();
    bgpicarrayinfo *b = Display(1)->bgpic;
    if (!c.shown) {
        ASSERT_EQ(CreateBGPic(2, kWidth, kHeight), 0);
        b = BGPic(2);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) SetPixel(b->bitmaps.rgb, x, y, PatternColour(x, y));
    }
    bitmapinfo *rgb = nullptr, *pens = nullptr;
    int mustfree = 0;
    ASSERT_EQ(Run([&](vmstateinfo *S) {
                  // The returned code is thrown so that it becomes the result of Run, which the
                  // assertion compares with 0.
                  vm_Throw(S, GetBGPicSnapshot(S, b, c.x, c.y, c.width, c.height, &rgb, &pens, &mustfree));
              }),
              0);
    ASSERT_NE(rgb, nullptr);
    int wrong = 0;
    // The bitmap is read at the picture's own coordinates, not from the rectangle's corner:
    // ShownPicture checks x 5 to 24 and y 7 to 17.
    for (int y = c.y; y < c.y + c.height; y++)
        for (int x = c.x; x < c.x + c.width; x++) wrong += Pixel(rgb, x, y) != PatternColour(x, y);
    EXPECT_EQ(wrong, 0);
    // The bitmap is the caller's to delete only when the call set mustfree; otherwise it must be
    // left alone.
    if (mustfree) DeleteRGBBitmap(rgb);
}

INSTANTIATE_TEST_SUITE_P(Table, BGPicSnapshot,
                         ::testing::Values(rectcase{"ShownPicture", true, 5, 7, 20, 11},
                                           rectcase{"OtherPicture", false, 30, 2, 34, 40},
                                           rectcase{"WholeOtherPicture", false, 0, 0, kWidth, kHeight}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The desktop on a private X server ----

using SnapshotOnX = SdlOnXvfb<Snapshots>;

TEST_F(SnapshotOnX, TheDesktopFormMatchesTheRootWindow) {
    if (!sdl) return;
    // This colour has 0x99 in its low byte where the pattern has 0x60, so the bare desktop cannot
    // be taken for the pattern below.
    xserver.PaintDesktop(0x336699);
    PatternDisplay();
    // The window has been shown once the server shows the pattern somewhere.
    const xvfb::shot screen = xserver.AwaitScreen(
        [](const xvfb::shot &s) {
            // The colour searched for is that of the last pixel painted, (63, 47), which is
            // 0xFCEB60.
            for (uint32_t p : s.rgb)
                if (p == PatternColour(kWidth - 1, kHeight - 1)) return true;
            return false;
        },
        [] {
            int error = 0;
            ksos_HandleEvents(nullptr, &error);
        });
    EXPECT_TRUE(xvfb::SaveShot(screen, "snapshot_screen.png"));
    const std::string path = dir / "desktop.png";
    ASSERT_EQ(Save(path, {2, IMGFMT_PNG}), 0);
    uint32_t w = 0, h = 0;
    const std::vector<uint32_t> read = DecodeFile(path, &w, &h);
    ASSERT_EQ(int(w), screen.width);
    ASSERT_EQ(int(h), screen.height);
    // Exact equality is possible because PNG loses nothing, but it needs the screen to stay
    // unchanged between the shot and the save.
    EXPECT_TRUE(read == screen.rgb);
    xvfb::shot saved{int(w), int(h), read};
    EXPECT_TRUE(xvfb::SaveShot(saved, "snapshot_desktop.png"));
}

} // namespace
