// The display list: lookups and their errors, freeing, opening, closing and the mode switch checks
// of the library's commands (on the dummy video driver).
#include "display_fixture.h"

namespace {

TEST_F(DisplayLibTest, ADisplayNumberThatDoesNotExistIsReportedWithTheNumber) {
    ASSERT_EQ(Create(1), 0);
    EXPECT_EQ(WithId("CloseDisplay", 7), ERR_FINDDISPLAY);
    // The number is read before the next failing call can replace it.
    EXPECT_EQ(GetErrorNumber(), 7);
    EXPECT_EQ(WithId("OpenDisplay", 2), ERR_FINDDISPLAY);
    EXPECT_EQ(WithId("FreeDisplay", 9), ERR_FINDDISPLAY);
}

TEST_F(DisplayLibTest, AStaleHandleIsReportedAsAMissingObject) {
    // With nil in place of a number, the new display is identified by the handle that the command
    // returns at stack index 1.
    ASSERT_EQ(Call("CreateDisplay", [](vmstateinfo *S) { vm_PushNil(S); }), 0);
    void *handle = vm_ToUserdata(L, 1);
    auto withHandle = [&](const char *command) {
        return Call(command, [&](vmstateinfo *S) { vm_PushLightUserdata(S, handle); });
    };
    ASSERT_EQ(withHandle("FreeDisplay"), 0);
    // The handle now points to a freed display, so the command has to find it in the list before
    // using it. A missing handle has its own error, different from the one for a missing number.
    EXPECT_EQ(withHandle("FreeDisplay"), ERR_FINDARRAY);
    EXPECT_EQ(withHandle("OpenDisplay"), ERR_FINDARRAY);
}

TEST_F(DisplayLibTest, OpeningSelectsAndTheCurrentDisplayCannotBeFreed) {
    ASSERT_EQ(Create(1), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    EXPECT_EQ(CurrentDisplay(), Display(1));
    EXPECT_EQ(Display(1)->state, DISPSTATE_OPEN);
    // Opening an open display is an error and not a silent success.
    EXPECT_EQ(WithId("OpenDisplay", 1), ERR_WRONGUSAGE);
    EXPECT_EQ(WithId("FreeDisplay", 1), ERR_FREEADISPLAY);
    EXPECT_EQ(Create(1), ERR_FREEADISPLAY); // replacing the current display is freeing it
    // The refused free and the refused replacement must both leave the old display in place and
    // open.
    ASSERT_NE(Display(1), nullptr);
    EXPECT_EQ(Display(1)->state, DISPSTATE_OPEN);
}

TEST_F(DisplayLibTest, ClosingKeepsTheDisplayAndAllowsReopening) {
    ASSERT_EQ(Create(1), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    ASSERT_EQ(WithId("CloseDisplay", 1), 0);
    EXPECT_EQ(Display(1)->state, DISPSTATE_CLOSED);
    // A second close is refused, but the display is still in the list and can be opened again.
    EXPECT_EQ(WithId("CloseDisplay", 1), ERR_WRONGUSAGE);
    EXPECT_EQ(WithId("OpenDisplay", 1), 0);
}

TEST_F(DisplayLibTest, AnotherDisplayIsFreedAndCreatingItsNumberAgainReplacesIt) {
    ASSERT_EQ(Create(1), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    ASSERT_EQ(Create(2, {{"width", 100}}), 0);
    ASSERT_EQ(WithId("OpenDisplay", 2), 0);
    // Opening display 2 made it current, and the current display cannot be replaced. Selecting
    // display 1 frees the number for the next step, although display 2 is still open.
    ASSERT_EQ(WithId("SelectDisplay", 1), 0);
    ASSERT_EQ(Create(2, {{"width", 200}}), 0);
    EXPECT_EQ(Display(2)->width, 200);
    // The replacement starts closed even though the display it replaced was open, which shows that
    // it is a new one.
    EXPECT_EQ(Display(2)->state, DISPSTATE_CLOSED);
    EXPECT_EQ(WithId("FreeDisplay", 2), 0);
    EXPECT_EQ(Display(2), nullptr);
}

TEST_F(DisplayLibTest, AFullScreenSmallerThanTheDisplayIsRefused) {
    ASSERT_EQ(Create(1), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    // The screen asked for is 320x200, while the display has its larger default size. The refusal
    // must leave the display open.
    EXPECT_EQ(Call("ChangeDisplayMode",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 2);
                       vm_PushNumber(S, 320);
                       vm_PushNumber(S, 200);
                   }),
              ERR_WRONGUSAGE);
    EXPECT_EQ(Display(1)->state, DISPSTATE_OPEN);
}

TEST_F(DisplayLibTest, ChangeDisplayModeNeedsAnOpenDisplay) {
    ASSERT_EQ(Create(1), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    ASSERT_EQ(WithId("CloseDisplay", 1), 0);
    // WithId just passes one number, here the mode and not a display. The command works on the
    // current display, which is still display 1 after closing.
    EXPECT_EQ(WithId("ChangeDisplayMode", 2), ERR_CLOSEDDISPLAY);
}

TEST_F(DisplayLibTest, HideAndShowCheckTheState) {
    ASSERT_EQ(Create(1), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    // Both commands take no argument and act on the current display. Each is refused when the
    // display is already in the state it leads to.
    EXPECT_EQ(Call("ShowDisplay"), ERR_WRONGUSAGE);
    ASSERT_EQ(Call("HideDisplay"), 0);
    EXPECT_EQ(Display(1)->state, DISPSTATE_MINIMIZED);
    EXPECT_EQ(Call("HideDisplay"), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("ShowDisplay"), 0);
    EXPECT_EQ(Display(1)->state, DISPSTATE_OPEN);
}

TEST_F(DisplayLibTest, ScreensOfOtherSystemsAreUnsupported) {
    // The command's name is added to the message, since a failure in the loop would not tell which
    // one it was.
    for (const char *command : {"ShowScreen", "HideScreen", "GetPubScreens", "SetSubtitle"})
        EXPECT_EQ(Call(command, [](vmstateinfo *S) { vm_PushNumber(S, 1); }), ERR_UNSUPPORTEDFEAT) << command;
}

TEST_F(DisplayLibTest, SetTitleTruncatesTo255Bytes) {
    ASSERT_EQ(Create(1), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    const std::string longtitle(300, 'x');
    // A title that is too long is no error: the call succeeds and keeps the first 255 of the 300
    // bytes.
    ASSERT_EQ(Call("SetTitle", [&](vmstateinfo *S) { vm_PushString(S, longtitle.c_str()); }), 0);
    EXPECT_EQ(std::string(Display(1)->title), std::string(255, 'x'));
}

TEST_F(DisplayLibTest, TwoFullScreensOnOneMonitorAreRefused) {
    ASSERT_EQ(Create(1, {{"mode", 0, "fullscreen"}}), 0);
    ASSERT_EQ(Create(2, {{"mode", 0, "fullscreen"}}), 0);
    // The first opening also finds out whether the driver has full-screen modes; without them
    // there is no conflict to test.
    const int first = WithId("OpenDisplay", 1);
    if (first != 0) GTEST_SKIP() << "this video driver has no full-screen modes: " << first;
    EXPECT_EQ(WithId("OpenDisplay", 2), ERR_MONITORFULLSCREEN);
    // The error number is the display that already holds the monitor, 1, and not the refused
    // display 2.
    EXPECT_EQ(GetErrorNumber(), 1);
}

} // namespace

namespace {

TEST_F(DisplayLibTest, TheModeSwitchGoesFullScreenAndBackToTheSameWindow) {
    ASSERT_EQ(Create(1, {{"x", 40}, {"y", 30}, {"sizeable", 1}}), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    displayarrayinfo *d = Display(1);
    // The position is taken from the open window, which need not be exactly at 40, 30, so that the
    // way back is compared with where it really was.
    const int32_t x = d->x, y = d->y;
    const int first = WithId("ChangeDisplayMode", DISPMODE_MODESWITCH);
    if (first != 0) GTEST_SKIP() << "this video driver has no full-screen modes: " << first;
    EXPECT_EQ(d->fullscreen, 1u);
    EXPECT_TRUE(d->style & DSTYLE_BORDERLESS);
    // The same call switches both ways: the first goes to full screen, the second returns to the
    // window.
    ASSERT_EQ(WithId("ChangeDisplayMode", DISPMODE_MODESWITCH), 0);
    EXPECT_EQ(d->fullscreen, 0u);
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    // The borderless style belongs to the full screen alone. The way back must remove it and bring
    // back the sizeable style from the creation.
    EXPECT_FALSE(d->style & DSTYLE_BORDERLESS);
    EXPECT_TRUE(d->style & DSTYLE_SIZEABLE);
    EXPECT_EQ(d->x, x);
    EXPECT_EQ(d->y, y);
}

} // namespace
