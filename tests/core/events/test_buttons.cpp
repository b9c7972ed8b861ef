// Buttons against synthetic SDL input: press and release order, overlapping buttons, over and out,
// held buttons, a button that deletes itself in its handler, layer buttons through the fake layer
// side, and the refusals of MakeButton.
#include "eventlib_fixture.h"

namespace {

using namespace evtest;

// Pushes the arguments of a simple button with recording handlers for the names.
std::function<void(vmstateinfo *)> SimpleButton(double id, int x, int y, int w, int h,
                                                std::vector<const char *> names,
                                                const char *userdata = nullptr) {
    // The lambda copies the list of names, so it can run after the caller's list is gone. The
    // texts themselves are held as pointers and must live on, as string literals do.
    return [=](vmstateinfo *S) {
        vm_PushNumber(S, id);
        vm_PushNumber(S, BUTTON_SIMPLE);
        vm_PushNumber(S, x);
        vm_PushNumber(S, y);
        vm_PushNumber(S, w);
        vm_PushNumber(S, h);
        vm_NewTable(S);
        for (const char *name : names) {
            vm_PushString(S, name);
            vm_PushNativeClosure(S, RecordMessage, 0);
            vm_SetTable(S, -3);
        }
        // Without user data the handler table is the last thing pushed. Tests rely on this to add
        // further handlers at index -3 after calling the lambda.
        if (userdata) vm_PushString(S, userdata);
    };
}

// The keys are lower case, while the "action" field of the messages has mixed case: "onmouseover"
// arrives as "OnMouseOver".
const std::vector<const char *> kAll = {"onmouseover",    "onmouseout",       "onmousedown",
                                        "onmouseup",      "onrightmousedown", "onrightmouseup",
                                        "onmidmousedown", "onmidmouseup"};

class ButtonTest : public EventLibTest {
public:
    // "action:id" of every recorded message.
    std::vector<std::string> Trace() const {
        // Ids were recorded with %g, so button 1 gives "OnMouseDown:1". Only for messages that
        // have an id; at throws for others.
        std::vector<std::string> trace;
        for (const message &m : g_messages) trace.push_back(m.at("action") + ":" + m.at("id"));
        return trace;
    }
};

TEST_F(ButtonTest, ClickOverAndOutInOrderWithTheButtonsFields) {
    // Covers x 10 to 29 and y 10 to 19, so 15, 12 is inside and 100, 80 is outside.
    ASSERT_EQ(Call("makebutton", SimpleButton(1, 10, 10, 20, 10, kAll, "data")), 0);
    Move(15, 12);
    Deliver();
    Button(SDL_BUTTON_LEFT, true, 15, 12);
    Deliver(); // the fields are read when the handler is called
    Button(SDL_BUTTON_LEFT, false, 15, 12);
    Deliver();
    Move(100, 80);
    Deliver();
    ASSERT_EQ(Trace(),
              (std::vector<std::string>{"OnMouseOver:1", "OnMouseDown:1", "OnMouseUp:1", "OnMouseOut:1"}));
    const message &down = g_messages[1];
    // These are the position and size of the button, not the pointer, which was at 15, 12.
    EXPECT_EQ(down.at("x"), "10");
    EXPECT_EQ(down.at("y"), "10");
    EXPECT_EQ(down.at("width"), "20");
    EXPECT_EQ(down.at("height"), "10");
    EXPECT_EQ(down.at("mousedown"), "1");
    EXPECT_EQ(down.at("display"), "7");
    EXPECT_EQ(down.at("userdata"), "data");
    // The left button was already up when this handler ran, as the press had been delivered before
    // the release was pushed.
    EXPECT_EQ(g_messages[2].at("mousedown"), "0");
}

TEST_F(ButtonTest, RightAndMiddleButtonsAndTheResultTableId) {
    ASSERT_EQ(Call("makebutton", SimpleButton(4, 0, 0, 50, 50, kAll)), 0);
    Click(5, 5, SDL_BUTTON_RIGHT);
    Click(5, 5, SDL_BUTTON_MIDDLE);
    Deliver();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"OnRightMouseDown:4", "OnRightMouseUp:4", "OnMidMouseDown:4",
                                                 "OnMidMouseUp:4"}));
    // Empties the record of the right and middle clicks; the check that follows looks at the table
    // waitevent returns and not at the recorded messages.
    g_messages.clear();
    Click(5, 5);
    ASSERT_EQ(Call("waitevent"), 0);
    // The returned table is at index 1, because Call starts from an empty stack.
    vm_PushString(L, "id");
    vm_RawGet(L, 1);
    EXPECT_EQ(vm_ToNumber(L, -1), 4);
}

TEST_F(ButtonTest, OverlappingButtonsTheNewerTakesTheClick) {
    ASSERT_EQ(Call("makebutton", SimpleButton(1, 0, 0, 100, 100, {"onmousedown", "onmouseup"})), 0);
    // Covers x 50 to 149 and y 50 to 99. The click at 60, 60 lies in both buttons and goes to this
    // one alone; the click at 10, 10 lies only in the first.
    ASSERT_EQ(Call("makebutton", SimpleButton(2, 50, 50, 100, 50, {"onmousedown", "onmouseup"})), 0);
    Click(60, 60);
    Click(10, 10);
    Deliver();
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{"OnMouseDown:2", "OnMouseUp:2", "OnMouseDown:1", "OnMouseUp:1"}));
}

TEST_F(ButtonTest, PressOnOneReleaseOnAnotherMakesNoRelease) {
    ASSERT_EQ(Call("makebutton", SimpleButton(1, 0, 0, 40, 40, {"onmousedown", "onmouseup"})), 0);
    ASSERT_EQ(Call("makebutton", SimpleButton(2, 100, 0, 40, 40, {"onmousedown", "onmouseup"})), 0);
    Button(SDL_BUTTON_LEFT, true, 10, 10);
    // This point is inside button 2, which was never pressed, and outside button 1, which was.
    // Neither gets a release message.
    Button(SDL_BUTTON_LEFT, false, 110, 10);
    Deliver();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"OnMouseDown:1"}));
    // New buttons go to the front of the list, so the head is button 2 and next is button 1. Its
    // pressed state must be cleared even though no release was reported, or it would still count
    // as held.
    EXPECT_EQ(g_display.buttons->next->leftpressed, 0u); // button 1 is the older one
}

TEST_F(ButtonTest, WhileHeldOnlyTheHeldButtonHearsOverAndOut) {
    ASSERT_EQ(Call("makebutton", SimpleButton(1, 0, 0, 40, 40, kAll)), 0);
    ASSERT_EQ(Call("makebutton", SimpleButton(2, 100, 0, 40, 40, kAll)), 0);
    Move(10, 10);
    Button(SDL_BUTTON_LEFT, true, 10, 10);
    Deliver();
    // Removes the over and down messages of button 1, so that the trace below shows only what the
    // move away caused.
    g_messages.clear();
    Move(110, 10); // over button 2 while 1 is held
    Deliver();
    // Button 2 has handlers for everything, so a missing "OnMouseOver:2" shows that the held
    // button blocks it.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"OnMouseOut:1"}));
}

// Records first, while the message table is the only thing it needs at index 1, then calls the
// global command from inside the handler. The id 1 is fixed, so it suits only a button made with
// that id.
int DeleteSelf(vmstateinfo *L) {
    RecordMessage(L);
    vm_PushString(L, "deletebutton");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushNumber(L, 1);
    vm_Call(L, 1, 0);
    return 0;
}

TEST_F(ButtonTest, AButtonDeletedInItsOwnHandlerIsGoneAndItsWaitingEventsToo) {
    ASSERT_EQ(Call("makebutton",
                   [](vmstateinfo *S) {
                       // Leaves the handler table on top, so the self-deleting press handler can
                       // be added next to the recording release handler.
                       SimpleButton(1, 0, 0, 40, 40, {"onmouseup"})(S);
                       vm_PushString(S, "onmousedown");
                       vm_PushNativeClosure(S, DeleteSelf, 0);
                       vm_SetTable(S, -3);
                   }),
              0);
    Click(5, 5); // the release event waits behind the press
    Deliver();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"OnMouseDown:1"}));
    EXPECT_EQ(g_display.buttons, nullptr);
    // The id is unknown by now, so a second deletion reports an error instead of succeeding
    // silently.
    EXPECT_EQ(Call("deletebutton", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), ERR_FINDBUTTON);
}

TEST_F(ButtonTest, DisabledButtonsGetNothingAndANumberedIdReplaces) {
    ASSERT_EQ(Call("makebutton", SimpleButton(1, 0, 0, 40, 40, {"onmousedown"})), 0);
    ASSERT_EQ(Call("disablebutton", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
    Click(5, 5);
    Deliver();
    EXPECT_TRUE(g_messages.empty());
    // Enabled again before the replacement, so the old button is an ordinary live one when its id
    // is used a second time.
    ASSERT_EQ(Call("enablebutton", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
    ASSERT_EQ(Call("makebutton", SimpleButton(1, 100, 0, 40, 40, {"onmousedown"})), 0);
    ASSERT_NE(g_display.buttons, nullptr);
    // The list holds one button, and its left edge of 100 shows that it is the new one and not the
    // old one at 0.
    EXPECT_EQ(g_display.buttons->next, nullptr);
    EXPECT_EQ(g_display.buttons->left, 100);
}

TEST_F(ButtonTest, AnAutomaticIdIsAHandle) {
    // The number 0 is an ordinary id and returns nothing. Only nil, as in the next call, asks for
    // an automatic id.
    ASSERT_EQ(Call("makebutton", SimpleButton(0, 0, 0, 10, 10, {"onmousedown"})), 0);
    EXPECT_EQ(results, 0);
    ASSERT_EQ(Call("makebutton",
                   [](vmstateinfo *S) {
                       vm_PushNil(S);
                       SimpleButton(0, 0, 0, 10, 10, {"onmousedown"})(S);
                       // The stack is command, nil, 0, kind and so on. Taking out index 3 leaves
                       // nil in the place of the id and moves the other arguments down by one.
                       vm_Remove(S, 3); // the 0 behind the nil (the command is at 1)
                   }),
              0);
    ASSERT_EQ(results, 1);
    EXPECT_EQ(vm_GetType(L, 1), VMT_LIGHTUSERDATA);
    // Must be read before the next Call, which empties the stack. A handle that is no longer valid
    // gives ERR_FINDARRAY, where an unknown numbered id gives ERR_FINDBUTTON.
    void *handle = vm_ToUserdata(L, 1);
    EXPECT_EQ(Call("deletebutton", [&](vmstateinfo *S) { vm_PushLightUserdata(S, handle); }), 0);
    EXPECT_EQ(Call("deletebutton", [&](vmstateinfo *S) { vm_PushLightUserdata(S, handle); }), ERR_FINDARRAY);
}

struct makecase {
    const char *name;
    std::function<void(vmstateinfo *)> push;
    int error;
};

// ButtonTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MakeButtonErrors : public ButtonTest, public ::testing::WithParamInterface<makecase> {};

TEST_P(MakeButtonErrors, AreRefused) {
    // One layer exists, so the case that asks for layer 5 fails on the range and not on an empty
    // picture. Each refused call must also leave the list empty, with no half-made button in it.
    g_display.layers.resize(1);
    EXPECT_EQ(Call("makebutton", GetParam().push), GetParam().error);
    EXPECT_EQ(g_display.buttons, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MakeButtonErrors,
    ::testing::Values(makecase{"NoHandler", SimpleButton(1, 0, 0, 10, 10, {}), ERR_WRONGUSAGE},
                      makecase{"ZeroWidth", SimpleButton(1, 0, 0, 0, 10, {"onmouseup"}), ERR_WRONGUSAGE},
                      makecase{"HandlerNotAFunction",
                               [](vmstateinfo *S) {
                                   SimpleButton(1, 0, 0, 10, 10, {})(S);
                                   vm_PushString(S, "onmouseup");
                                   vm_PushNumber(S, 3);
                                   vm_SetTable(S, -3);
                               },
                               ERR_FUNCEXPECTED},
                      makecase{"UnknownKind",
                               [](vmstateinfo *S) {
                                   // Id 1, then 7 as the kind, which is neither simple nor layer.
                                   for (double v : {1.0, 7.0, 0.0, 0.0}) vm_PushNumber(S, v);
                               },
                               ERR_WRONGUSAGE},
                      makecase{"NoSuchLayer",
                               [](vmstateinfo *S) {
                                   // Id 1, kind 1 for a layer button, then layer 5.
                                   for (double v : {1.0, 1.0, 5.0}) vm_PushNumber(S, v);
                                   vm_NewTable(S);
                               },
                               ERR_LAYERRANGE}),
    [](const auto &info) { return std::string(info.param.name); });

// A layer button: arguments id, LAYERBUTTON, layer, options table with the handlers.
std::function<void(vmstateinfo *)> LayerButton(double id, int layer, int pixelexact, int noautohide) {
    // Both options are always written, also when they are 0, so the tests pass "off" explicitly
    // and do not cover a missing field.
    return [=](vmstateinfo *S) {
        vm_PushNumber(S, id);
        vm_PushNumber(S, BUTTON_LAYER);
        vm_PushNumber(S, layer);
        vm_NewTable(S);
        vm_PushString(S, "pixelexact");
        vm_PushNumber(S, pixelexact);
        vm_SetTable(S, -3);
        vm_PushString(S, "noautohide");
        vm_PushNumber(S, noautohide);
        vm_SetTable(S, -3);
        for (const char *name : kAll) {
            vm_PushString(S, name);
            vm_PushNativeClosure(S, RecordMessage, 0);
            vm_SetTable(S, -3);
        }
    };
}

TEST_F(ButtonTest, LayerButtonsFollowTheirLayer) {
    g_display.layers.resize(2);
    // The reference stays good because the vector is not resized again in this test.
    fakelayer &layer = g_display.layers[1];
    layer.name = "ship";
    // Visible, at 20, 20 and 30 by 30, so x and y from 20 to 49 are inside. The clip fields are
    // zero until the mask part below.
    layer.geometry = buttonlayerinfo{1, 20, 20, 30, 30, 0, 0, 0, 0, 0, nullptr, 0};
    ASSERT_EQ(Call("makebutton", LayerButton(5, 2, 0, 0)), 0);
    // The layer and the picture's list must point to the same button object.
    EXPECT_EQ(layer.button, g_display.buttons);
    // A second button on the same layer is refused.
    EXPECT_EQ(Call("makebutton", LayerButton(6, 2, 0, 0)), ERR_WRONGUSAGE);

    Click(25, 25);
    Click(50, 50); // half-open: x 50 is outside
    Deliver();
    ASSERT_EQ(Trace(), (std::vector<std::string>{"OnMouseDown:5", "OnMouseUp:5"}));
    // Counted from 1 by the layerposition link: element 1 of the vector is layer 2.
    EXPECT_EQ(g_messages[0].at("layer"), "2");
    EXPECT_EQ(g_messages[0].at("layername"), "ship");
    EXPECT_EQ(g_messages[0].at("width"), "0");

    // Hidden: no events, unless it has no auto hide.
    g_messages.clear();
    // Changing the layer is enough, with no call to the library, because the geometry is asked for
    // through the link.
    layer.geometry.visible = 0;
    Click(25, 25);
    Deliver();
    EXPECT_TRUE(g_messages.empty());

    // A clip mask with a hole, and the pixel-exact test.
    static const uint8_t mask[2] = {0x80, 0x00}; // 8x2 clip rectangle: only its corner pixel is set
    // The clip rectangle starts at 20, 20 with one byte per row. Point 21, 20 is column 1 of row
    // 0, whose bit is clear, so that click falls through; point 20, 20 is column 0, the top bit
    // 0x80, and hits. Only one press and release may therefore appear in the trace.
    layer.geometry.visible = 1;
    layer.geometry.hasclip = 1;
    layer.geometry.clipleft = 20, layer.geometry.cliptop = 20, layer.geometry.clipwidth = 8,
    layer.geometry.clipheight = 2;
    layer.geometry.clipmask = mask;
    layer.geometry.clipmodulo = 1;
    Click(21, 20);
    Click(20, 20);
    Deliver();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"OnMouseDown:5", "OnMouseUp:5"}));

    ASSERT_EQ(Call("deletebutton", [](vmstateinfo *S) { vm_PushNumber(S, 5); }), 0);
    // Deleting by id must also take the button off the layer, or the layer would keep a pointer to
    // a freed button.
    EXPECT_EQ(layer.button, nullptr);
}

TEST_F(ButtonTest, PixelExactAndNoAutoHideLayerButtons) {
    g_display.layers.resize(1);
    fakelayer &layer = g_display.layers[0];
    // The first 0 makes the layer hidden, so both clicks get past the visibility check only
    // through noautohide. What differs between them is the opaque answer alone.
    layer.geometry = buttonlayerinfo{0, 0, 0, 10, 10, 0, 0, 0, 0, 0, nullptr, 0};
    layer.opaque = false;
    ASSERT_EQ(Call("makebutton", LayerButton(1, 1, 1, 1)), 0);
    Click(5, 5);
    Deliver();
    EXPECT_TRUE(g_messages.empty()); // pixel exact over a transparent pixel
    layer.opaque = true;
    Click(5, 5);
    Deliver();
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{"OnMouseDown:1", "OnMouseUp:1"})); // hidden, but no auto hide
}

TEST_F(ButtonTest, DumpButtonsListsThem) {
    ASSERT_EQ(Call("makebutton", SimpleButton(1, 1, 2, 3, 4, {"onmouseup"})), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Call("dumpbuttons"), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // The size is part of the expected text, so any change to the size of ksBGPicButton needs a
    // new number here.
    EXPECT_NE(out.find("sizeof(ksBGPicButton): 120\nButtons: 1\n"), std::string::npos) << out;
    // The printed right and bottom edges are inclusive: x 1 with width 3 ends at 1 + 3 - 1 = 3,
    // and y 2 with height 4 ends at 2 + 4 - 1 = 5.
    EXPECT_NE(out.find("(1) Type: 0 - X1: 1 - Y1: 2 - X2: 3 - Y2: 5\n"), std::string::npos) << out;
}

} // namespace
