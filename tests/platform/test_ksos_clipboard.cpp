// Clipboard text over SDL's clipboard (the dummy driver keeps it in the process): line ends become
// single line feeds, ISO-8859-1 texts travel through UTF-8, a write is posted to the open windows.
#include "vm/vm_errcodes.h"
#include "window_fixture.h"

namespace {

class ClipboardTest : public WindowTest {};

std::string Read() {
    ksos_clipboardinfo record{};
    int kind = -1;
    EXPECT_EQ(ksos_GetClipboard(nullptr, &record, &kind), 0);
    std::string text = kind == KSOS_CLIP_TEXT && record.text ? record.text : "<none>";
    ksos_FreeMem(record.text);
    return text;
}

int Write(const char *text) {
    ksos_clipboardinfo record{};
    record.text = const_cast<char *>(text);
    return ksos_SetClipboard(KSOS_CLIP_TEXT, &record);
}

TEST_F(ClipboardTest, LineEndsBecomeOneLineFeedEach) {
    const std::pair<const char *, const char *> cases[] = {
        {"a\r\nb\r\n", "a\nb\n"}, {"a\rb", "a\nb"},   {"a\n\rb", "a\n\nb"},
        {"\r\r\n", "\n\n"},       {"plain", "plain"},
    };
    for (const auto &[written, read] : cases) {
        ASSERT_EQ(Write(written), 0);
        EXPECT_EQ(Read(), read) << written;
    }
}

TEST_F(ClipboardTest, KindsPeekAndTheChangeIsPosted) {
    Open(0, 0, 40, 30);
    ASSERT_EQ(Write("x"), 0);
    int kind = -1;
    ASSERT_EQ(ksos_PeekClipboard(nullptr, &kind), 0);
    EXPECT_EQ(kind, KSOS_CLIP_TEXT);
    ASSERT_FALSE(g_rec.events.empty());
    EXPECT_EQ(g_rec.events.back().type, 15u);
    ksos_clipboardinfo record{};
    EXPECT_EQ(ksos_SetClipboard(KSOS_CLIP_IMAGE, &record), ERR_CLIPWRITE);
    ASSERT_EQ(ksos_ClearClipboard(), 0);
    EXPECT_EQ(Read(), "<none>");
}

TEST_F(ClipboardTest, Latin1TextsTravelThroughUtf8) {
    ksos_SetStringEncoding(KSOS_ENCODING_ISO8859_1);
    ASSERT_EQ(Write("caf\xE9"), 0);
    EXPECT_EQ(Read(), "caf\xE9");
    ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
    EXPECT_EQ(Read(), "caf\xC3\xA9");
}

// The application comes up with the first window; an applet whose displays are all hidden may use
// the clipboard before that, and the clipboard brings the application up itself.
TEST(ClipboardBeforeAnyWindow, BringsTheApplicationUp) {
    ASSERT_EQ(ksos_InitPlatform(), 0);
    ASSERT_FALSE(kslinux::ApplicationUp());
    ASSERT_EQ(Write("early"), 0);
    EXPECT_TRUE(kslinux::ApplicationUp());
    EXPECT_EQ(Read(), "early");
    ksos_CleanupCocoa();
}

} // namespace
