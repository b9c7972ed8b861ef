// The display modes that ask the user: "ask" and "moderequester" answered by a requester that the
// test installs, and by the console, which cannot be answered and reports Cancel.
#include "display/displayrequest.h"
#include "display_fixture.h"

namespace {

// What the requester was last asked. The preselected entry starts at -2, which is neither an entry
// nor the -1 for no choice, so a list that was never shown can be told apart.
struct asked {
    std::string title, body, buttons;
    std::vector<std::string> entries;
    int preselected = -2;
};
asked g_asked;
// SetUp clears the record of questions but not the answers, so a test has to set the answer it
// depends on.
int g_answer = 0;

int AnswerSystem(vmstateinfo *, const char *title, const char *body, const char *buttons) {
    g_asked.title = title, g_asked.body = body, g_asked.buttons = buttons;
    return g_answer;
}

// An index chooses that entry, -1 stands for no choice, and -3 makes AnswerList return the entry
// that was preselected.
int g_listanswer = -1;
int AnswerList(vmstateinfo *, const char *, const char *, const char *const *entries, int count,
               int preselected) {
    g_asked.entries.assign(entries, entries + count);
    g_asked.preselected = preselected;
    return g_listanswer == -3 ? preselected : g_listanswer;
}

constexpr displayrequesterlinks kAnswering = {AnswerSystem, AnswerList};

class DisplayRequestTest : public DisplayLibTest {
protected:
    void SetUp() override {
        DisplayLibTest::SetUp();
        g_asked = {};
        // The requester is installed after the base set-up and removed before the base clean-up,
        // so neither runs with it.
        SetDisplayRequesterLinks(&kAnswering);
    }
    void TearDown() override {
        SetDisplayRequesterLinks(nullptr);
        DisplayLibTest::TearDown();
    }
};

TEST_F(DisplayRequestTest, AskOffersTheFourChoicesWithTheDisplaysTitle) {
    g_answer = 2;
    ASSERT_EQ(Create(1, {{"mode", 0, "ask"}, {"title", 0, "Game"}}), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    EXPECT_EQ(g_asked.title, "Game");
    EXPECT_EQ(g_asked.body, "Please select desired display mode!");
    // The buttons are answered by their position from 1, except that the last one, Cancel, is 0.
    // The 2 given above is therefore "Windowed".
    EXPECT_EQ(g_asked.buttons, "Full screen (best fit)|Windowed|Full screen (manual select)|Cancel");
    // The answer replaces "ask" as the display's mode.
    EXPECT_EQ(Display(1)->mode.mode, DISPMODE_WINDOWED);
    EXPECT_EQ(Display(1)->state, DISPSTATE_OPEN);
    EXPECT_EQ(Display(1)->fullscreen, 0u);
}

TEST_F(DisplayRequestTest, CancelAbortsAndTheDisplayStaysClosed) {
    g_answer = 0;
    ASSERT_EQ(Create(1, {{"mode", 0, "ask"}}), 0);
    EXPECT_EQ(WithId("OpenDisplay", 1), ERR_USERABORT);
    EXPECT_EQ(Display(1)->state, DISPSTATE_CLOSED);
}

TEST_F(DisplayRequestTest, BestFitOpensAFullScreen) {
    g_answer = 1;
    ASSERT_EQ(Create(1, {{"mode", 0, "ask"}}), 0);
    const int err = WithId("OpenDisplay", 1);
    // This is checked before the skip, because the chosen mode is stored even when the driver then
    // fails to open a full screen.
    EXPECT_EQ(Display(1)->mode.mode, DISPMODE_FULLSCREEN);
    if (err != 0) GTEST_SKIP() << "this video driver has no full-screen modes: " << err;
    EXPECT_EQ(Display(1)->fullscreen, 1u);
}

TEST_F(DisplayRequestTest, ManualSelectListsTheScreenModesAndTakesTheChosenOne) {
    g_answer = 3;
    g_listanswer = -3; // the preselected entry
    // The small size leaves room for a fitting screen mode; the preselected mode must be at least
    // 320x200.
    ASSERT_EQ(Create(1, {{"mode", 0, "ask"}, {"width", 320}, {"height", 200}}), 0);
    const int err = WithId("OpenDisplay", 1);
    if (err == ERR_NODISPMODES) GTEST_SKIP() << "this video driver reports no screen modes";
    ASSERT_FALSE(g_asked.entries.empty());
    ASSERT_GE(g_asked.preselected, 0);
    const std::string chosen = g_asked.entries[size_t(g_asked.preselected)];
    // Entries are written as width, "x" and height, such as 640x480, and must match the screen
    // size stored in the display.
    EXPECT_EQ(chosen,
              std::to_string(Display(1)->mode.scrwidth) + "x" + std::to_string(Display(1)->mode.scrheight));
    EXPECT_GE(Display(1)->mode.scrwidth, 320);
    EXPECT_GE(Display(1)->mode.scrheight, 200);
    EXPECT_EQ(Display(1)->mode.mode, DISPMODE_FULLSCREEN);
}

TEST_F(DisplayRequestTest, NoChoiceInTheModeRequesterAborts) {
    // This mode goes to the list without the button question, so the answer for the buttons does
    // not matter here.
    g_listanswer = -1;
    ASSERT_EQ(Create(1, {{"mode", 0, "moderequester"}}), 0);
    const int err = WithId("OpenDisplay", 1);
    if (err == ERR_NODISPMODES) GTEST_SKIP() << "this video driver reports no screen modes";
    EXPECT_EQ(err, ERR_USERABORT);
    EXPECT_EQ(Display(1)->state, DISPSTATE_CLOSED);
}

TEST_F(DisplayRequestTest, TheConsoleCannotBeAnsweredAndReportsCancel) {
    // This takes out the requester that SetUp installed; with null links the questions go to the
    // console.
    SetDisplayRequesterLinks(nullptr);
    ASSERT_EQ(Create(1, {{"mode", 0, "ask"}}), 0);
    EXPECT_EQ(WithId("OpenDisplay", 1), ERR_USERABORT);
    ASSERT_EQ(Create(2, {{"mode", 0, "moderequester"}}), 0);
    const int err = WithId("OpenDisplay", 2);
    // Both results are right: a driver without screen modes has nothing to list and reports that
    // instead of the cancelled choice.
    EXPECT_TRUE(err == ERR_USERABORT || err == ERR_NODISPMODES) << err;
}

} // namespace
