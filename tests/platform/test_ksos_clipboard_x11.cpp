// The clipboard on a real X server (a private Xvfb) with the desktop's clipboard program: texts
// through SDL, pictures as PNG through xclip, what PeekClipboard reports, and one change event for
// each change, whether this program or another one made it.
#include "platform/linux/ksos_piped.h"
#include "support/sdl_on_xvfb.h"
#include "tempdir.h"
#include "vm/vm_errcodes.h"
#include "window_fixture.h"

#include <algorithm>
#include <vector>

namespace {

class XClipboardTest : public SdlOnXvfb<WindowTest> {
protected:
    int WriteText(const char *text) {
        ksos_clipboardinfo record{};
        record.text = const_cast<char *>(text);
        return ksos_SetClipboard(KSOS_CLIP_TEXT, &record);
    }
    int WritePicture(std::vector<uint32_t> &pixels, uint32_t width, uint32_t height) {
        ksos_clipboardinfo record{};
        record.argb = pixels.data();
        record.width = width, record.height = height, record.hasalpha = 1;
        return ksos_SetClipboard(KSOS_CLIP_IMAGE, &record);
    }
    int Peek() {
        int kind = -1;
        EXPECT_EQ(ksos_PeekClipboard(nullptr, &kind), 0);
        return kind;
    }
    size_t ChangeEvents() const {
        return size_t(std::count_if(g_rec.events.begin(), g_rec.events.end(),
                                    [](const postedevent &e) { return e.type == 15; }));
    }
    // Pumps until the window has received n change events (or the wait's bound passed).
    bool AwaitChanges(size_t n) {
        return xvfb::WaitUntil([&] {
            ksos_PumpEvents(nullptr);
            return ChangeEvents() >= n;
        });
    }
    bool XserverUp() { return xserver.Running(); }
};

TEST_F(XClipboardTest, TextsAndPicturesGoBothWays) {
    if (!XserverUp()) return;
    ASSERT_EQ(ksos_ClearClipboard(), 0);
    EXPECT_EQ(Peek(), KSOS_CLIP_NONE);
    ASSERT_EQ(WriteText("one\r\ntwo\rthree"), 0);
    EXPECT_EQ(Peek(), KSOS_CLIP_TEXT);
    ksos_clipboardinfo read{};
    int kind = -1;
    ASSERT_EQ(ksos_GetClipboard(nullptr, &read, &kind), 0);
    ASSERT_EQ(kind, KSOS_CLIP_TEXT);
    EXPECT_STREQ(read.text, "one\ntwo\nthree");
    ksos_FreeMem(read.text);

    std::vector<uint32_t> pixels = {0xFF102030, 0x80FF0000, 0x0000FF00, 0x40FFFFFF, 0xFF000000, 0xC0123456};
    ASSERT_EQ(WritePicture(pixels, 3, 2), 0);
    EXPECT_EQ(Peek(), KSOS_CLIP_IMAGE);
    // Other programs see a PNG picture.
    std::string types;
    kslinux::pipedrun run;
    run.output = &types, run.cap = 4096;
    EXPECT_EQ(kslinux::RunPiped({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}, run), 0);
    EXPECT_NE(types.find("image/png"), std::string::npos) << types;

    read = {};
    ASSERT_EQ(ksos_GetClipboard(nullptr, &read, &kind), 0);
    ASSERT_EQ(kind, KSOS_CLIP_IMAGE);
    EXPECT_EQ(read.width, 3u);
    EXPECT_EQ(read.height, 2u);
    EXPECT_EQ(read.hasalpha, 1u);
    ASSERT_NE(read.argb, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(read.argb, read.argb + 6), pixels);
    ksos_FreeMem(read.argb);

    ASSERT_EQ(WriteText("back to text"), 0);
    EXPECT_EQ(Peek(), KSOS_CLIP_TEXT);
}

TEST_F(XClipboardTest, EveryChangePostsOneEvent) {
    if (!XserverUp()) return;
    Open(0, 0, 40, 30);
    std::vector<uint32_t> pixels(4, 0xFF00FF00);
    ASSERT_EQ(WriteText("ours"), 0);
    EXPECT_EQ(ChangeEvents(), 1u) << "a write is posted at once";
    ASSERT_EQ(WritePicture(pixels, 2, 2), 0);
    EXPECT_EQ(ChangeEvents(), 2u);
    ASSERT_EQ(WriteText("ours again"), 0);
    EXPECT_EQ(ChangeEvents(), 3u);
    // Another program takes the clipboard: SDL hears of it. Had the picture's write been reported a
    // second time, that notice would come before this one.
    TempDir dir;
    TempDir::Write(dir / "theirs.txt", "theirs");
    kslinux::pipedrun quiet;
    ASSERT_EQ(kslinux::RunPiped({"xclip", "-selection", "clipboard", "-i", dir / "theirs.txt"}, quiet), 0);
    EXPECT_TRUE(AwaitChanges(4));
    EXPECT_EQ(ChangeEvents(), 4u);
    ksos_clipboardinfo read{};
    int kind = -1;
    ASSERT_EQ(ksos_GetClipboard(nullptr, &read, &kind), 0);
    EXPECT_EQ(kind, KSOS_CLIP_TEXT);
    EXPECT_STREQ(read.text, "theirs");
    ksos_FreeMem(read.text);
}

TEST_F(XClipboardTest, WithoutTheClipboardProgramOnlyTextsWork) {
    if (!XserverUp()) return;
    xvfb::scopedenv path(xvfb::variables{{"PATH", "/nonexistent"}});
    std::vector<uint32_t> pixels(4, 0xFF0000FF);
    EXPECT_EQ(WritePicture(pixels, 2, 2), ERR_CLIPWRITE);
    ASSERT_EQ(WriteText("still text"), 0);
    EXPECT_EQ(Peek(), KSOS_CLIP_TEXT);
    ksos_clipboardinfo read{};
    int kind = -1;
    ASSERT_EQ(ksos_GetClipboard(nullptr, &read, &kind), 0);
    EXPECT_STREQ(read.text, "still text");
    ksos_FreeMem(read.text);
}

} // namespace
