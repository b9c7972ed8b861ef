// Legacy label events: a click, key or hover on a registered item makes the waiting command jump
// (as a subroutine) to the label named after it; programs are assembled, input is synthetic SDL.
#include "core/events/legacy.h"
#include "eventlib_fixture.h"
#include "ksasm/ksasm.h"

namespace {

using namespace evtest;

// The program counts in r0 how often a label subroutine ran, and returns it after the command.
// Label "one" adds 1, label "ten" adds 10; both return to the instruction after the command.
std::string Program(const char *command) {
    // The counter lives below the called function: the command's own stack starts above it.
    return std::string(".function main\n"
                       "  LOADCONST r0 0\n"
                       "  GETGLOBAL r1 \"") +
           command +
           "\"\n"
           "  CALL r1 1 1\n"
           "  RETURN r0 2\n"
           "one:\n"
           "  ADD r0 r0 1\n"
           "  RETURN r1 1 1\n"
           "ten:\n"
           "  ADD r0 r0 10\n"
           "  RETURN r1 1 1\n"
           ".end\n";
}

class LegacyTest : public EventLibTest {
public:
    // Registers the labels (name -> pc of "one" = 4 or "ten" = 6).
    void Labels(const std::vector<std::pair<const char *, int>> &labels) {
        ASSERT_EQ(Run([&](vmstateinfo *S) {
                      vm_PushString(S, "labels");
                      vm_NewTable(S);
                      for (const auto &[name, pc] : labels) {
                          vm_PushString(S, name);
                          vm_PushNumber(S, pc);
                          vm_RawSet(S, -3);
                      }
                      vm_RawSet(S, VM_REGISTRYINDEX);
                  }),
                  0);
    }
    // Runs the program around the command: its counter, or -1 after an error.
    double RunProgram(const char *command) {
        chunkbytes chunk;
        ksasm::Error e;
        EXPECT_TRUE(ksasm::Assemble(Program(command), &chunk.bytes, &e)) << e.message;
        vm_SetTop(L, 0);
        EXPECT_EQ(vm_Load(L, ReadChunk, &chunk, "legacy"), 0);
        int code = vm_ProtectedCall(L, 0, 1, 0);
        EXPECT_EQ(code, 0);
        return code == 0 ? vm_ToNumber(L, -1) : -1;
    }
    void Numbers(const char *command, std::vector<double> args) {
        ASSERT_EQ(Call(command,
                       [&](vmstateinfo *S) {
                           for (double a : args) vm_PushNumber(S, a);
                       }),
                  0);
    }
};

constexpr int kOne = 4, kTen = 6;

TEST_F(LegacyTest, AClickOnAButtonJumpsToItsLabel) {
    Labels({{"onbuttonclick1", kOne}});
    Numbers("createbutton", {1, 10, 10, 50, 50});
    Click(20, 20);
    EXPECT_EQ(RunProgram("waitevent"), 1);
}

TEST_F(LegacyTest, TwoQueuedClicksOnTwoButtonsJumpInOrder) {
    Labels({{"onbuttonclick1", kOne}, {"onbuttonclick2", kTen}});
    Numbers("createbutton", {1, 0, 0, 49, 49});
    Numbers("createbutton", {2, 100, 0, 149, 49});
    Click(10, 10);
    Click(110, 10);
    EXPECT_EQ(RunProgram("waitevent"), 1);
    EXPECT_EQ(RunProgram("waitevent"), 10);
}

TEST_F(LegacyTest, AllModeJumpsToTheAllLabelAndSetsTheEventCode) {
    Labels({{"onbuttonclickall", kTen}});
    Numbers("createbutton", {1, 0, 0, 49, 49});
    Numbers("createbutton", {2, 100, 0, 149, 49});
    Numbers("enableevent", {LEGACY_CLICKALL, 0});
    Click(110, 10);
    EXPECT_EQ(RunProgram("waitevent"), 10);
    ASSERT_EQ(Call("geteventcode"), 0);
    EXPECT_EQ(Result(), 2);
}

TEST_F(LegacyTest, DisableEventDisablesOnlyThatKindAndRightClicksStillJump) {
    Labels({{"onbuttonclick1", kOne}, {"onbuttonrightclick1", kTen}});
    Numbers("createbutton", {1, 0, 0, 49, 49});
    Numbers("disableevent", {LEGACY_CLICK, 1});
    Click(10, 10);
    Click(10, 10, SDL_BUTTON_RIGHT);
    EXPECT_EQ(RunProgram("waitevent"), 10);
}

TEST_F(LegacyTest, AMatchedClickConsumesTheEventsBeforeIt) {
    Labels({{"onbuttonclick1", kOne}});
    ASSERT_EQ(Install({"onkeydown"}), 0);
    Numbers("createbutton", {1, 0, 0, 49, 49});
    Key(SDLK_a, SDL_SCANCODE_A, true);
    Click(10, 10);
    EXPECT_EQ(RunProgram("checkevent"), 1);
    Deliver();
    EXPECT_TRUE(g_messages.empty()); // the key went with the click
}

TEST_F(LegacyTest, AKeyLabelAndWithoutALabelNothingHappens) {
    Labels({{"onkeydown3", kTen}});
    ASSERT_EQ(Call("createkeydown",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 3);
                       vm_PushString(S, "f2");
                   }),
              0);
    Numbers("createbutton", {9, 0, 0, 49, 49}); // no label ONBUTTONCLICK9
    Click(10, 10);
    Key(SDLK_F2, SDL_SCANCODE_F2, true);
    EXPECT_EQ(RunProgram("waitevent"), 10);
}

TEST_F(LegacyTest, HoverJumpsWhilePointerIsInsideAndWhileMouseOnEnds) {
    Labels({{"onbuttonover1", kOne}});
    Numbers("createbutton", {1, 0, 0, 49, 49});
    Move(10, 10);
    EXPECT_EQ(RunProgram("checkevent"), 1);
    // WhileMouseOn returns at once when the pointer has left.
    Move(100, 80);
    EXPECT_EQ(RunProgram("whilemouseon"), 0);
    ASSERT_EQ(Call("breakwhilemouseon"), 0);
}

TEST_F(LegacyTest, ItemsAreModifiedRemovedAndCleared) {
    Numbers("createbutton", {1, 0, 0, 9, 9});
    Numbers("modifybutton", {1, 5, 6, 7, 8});
    int count = 0;
    for (legacyeventinfo *item = FirstLegacyEvent(); item; item = item->next, count++) {
        EXPECT_EQ(item->left, 5);
        EXPECT_EQ(item->bottom, 8);
    }
    EXPECT_EQ(count, 3);
    ASSERT_EQ(Call("createkeydown",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_PushString(S, "a");
                   }),
              0);
    ASSERT_EQ(Call("modifykeydown",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_PushString(S, "ESC");
                   }),
              0);
    Numbers("removebutton", {1});
    ASSERT_NE(FirstLegacyEvent(), nullptr);
    EXPECT_STREQ(FirstLegacyEvent()->key, "ESC");
    EXPECT_EQ(FirstLegacyEvent()->next, nullptr);
    ASSERT_EQ(Call("clearevents"), 0);
    EXPECT_EQ(FirstLegacyEvent(), nullptr);
    Numbers("enableevent", {LEGACY_CLOSEWINDOW, 0});
    EXPECT_EQ(g_display.input.hasclosehandler.load(), 1u);
}

} // namespace
