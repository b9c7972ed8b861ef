// The display adapter bridge with a real adapter plugin (tests/plugins/kspadapter.c, a C shared
// object that records every call it gets): windows open, draw, change and close through it, blits
// arrive scaled or unscaled as the adapter asks, pointers, direct drawing, sleeping, the vertical
// wait, the main loop, the event pump and wait, the main loop's wake-up, monitors, screen modes and
// screen grabs reach it with their arguments, what the player does when it refuses, and the display
// functions of the plugin interface answer it.
#include "core/attrs.h"
#include "core/events/eventlib.h"
#include "core/events/eventloop.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginhooks.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "display/displaybridge.h"
#include "display/displaymonitors.h"
#include "display/displayplugin.h"
#include "display/displaywindow.h"
#include "display/satellites.h"
#include "display_adapter_fixture.h"
#include "platform/tempdir.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

// What satellites hear, as "code" or "code:first word".
struct heard {
    std::vector<std::string> messages;
};
void Listen(dispsatelliteinfo *, uint32_t message, void *record, void *userdata) {
    std::string line = std::to_string(message);
    if (record) line += ":" + std::to_string(*static_cast<const uint32_t *>(record));
    static_cast<heard *>(userdata)->messages.push_back(line);
}

TEST_F(DisplayAdapterTest, TheAdapterOpensDrawsRetitlesAndClosesTheWindow) {
    Install(0);
    ASSERT_EQ(Create(1, {{"width", 64},
                         {"height", 32},
                         {"color", 0x336699},
                         {"x", 10},
                         {"y", 12},
                         {"title", 0, "Adapted"}}),
              0);
    EXPECT_EQ(Display(1)->window, nullptr); // no platform window record with an adapter
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    displayarrayinfo *d = Display(1);
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    EXPECT_NE(d->adapterwindow, nullptr);
    EXPECT_TRUE(d->style & DSTYLE_BORDERLESS); // the adapter's answer is taken over
    EXPECT_EQ(d->adapterbatching, 1u);
    EXPECT_EQ(d->borderwidth, 4);
    EXPECT_EQ(d->borderheight, 22);
    ASSERT_EQ(Call("SetTitle", [](vmstateinfo *S) { vm_PushString(S, "Renamed"); }), 0);
    ASSERT_EQ(WithId("CloseDisplay", 1), 0);
    EXPECT_EQ(d->adapterwindow, nullptr);
    const std::vector<std::string> expected = {
        "DetermineBorderSizes 0",
        "OpenDisplay Adapted 10 12 64 32 0 64x32",
        "BltBitMap 1 0,0 0,0 64x32 scaled 0x0 flags 0 first 336699 attrs 2 64x32",
        "SetDisplayTitle 1 Renamed",
        "CloseDisplay 1",
    };
    EXPECT_EQ(Trace(), expected);
}

// Kind-4 plugin hooks hear when a drop-file handler comes and goes on a display that the adapter's
// window shows; disabled hooks hear nothing.
struct drophooks {
    std::vector<std::pair<void *, int>> calls;
};
void HearDrop(void *window, int installed, void *userdata) {
    static_cast<drophooks *>(userdata)->calls.push_back({window, installed});
}
int NoDrop(vmstateinfo *) { return 0; }

TEST_F(DisplayAdapterTest, DropHooksHearTheDropHandlerComeAndGo) {
    displayarrayinfo *d = OpenDisplay1(0);
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitEventLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
    drophooks heard, silent;
    void *hearing = PluginSlot(HearDrop);
    ASSERT_NE(AddPluginHook(4, hearing, &heard, 0), nullptr);
    pluginhookinfo *off = AddPluginHook(4, hearing, &silent, 0);
    ASSERT_NE(off, nullptr);
    EnablePluginHook(off, 1);
    auto install = [&](bool handler) {
        return Call("InstallEventHandler", [&](vmstateinfo *S) {
            vm_NewTable(S);
            vm_PushString(S, "ondropfile");
            if (handler)
                vm_PushNativeClosure(S, NoDrop, 0);
            else
                vm_PushNumber(S, 0);
            vm_SetTable(S, -3);
        });
    };
    ASSERT_EQ(install(true), 0);
    ASSERT_EQ(install(true), 0); // still installed: no news
    ASSERT_EQ(install(false), 0);
    const std::vector<std::pair<void *, int>> expected = {{d->adapterwindow, 1}, {d->adapterwindow, 0}};
    EXPECT_EQ(heard.calls, expected);
    EXPECT_TRUE(silent.calls.empty());
    Run([](vmstateinfo *S) { FreeEventLibrary(S); });
}

TEST_F(DisplayAdapterTest, HidingShowingMovingAndActivatingGoThroughTheAdapter) {
    Install(0);
    ASSERT_EQ(Create(1, {{"width", 64}, {"height", 32}}), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    ClearTrace();
    ASSERT_EQ(Call("HideDisplay"), 0);
    ASSERT_EQ(Call("ShowDisplay"), 0);
    ASSERT_EQ(Call("MoveDisplay",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 30);
                       vm_PushNumber(S, 40);
                   }),
              0);
    ASSERT_EQ(WithId("ActivateDisplay", 1), 0);
    const std::vector<std::string> expected = {
        "ShowHideDisplay 1 0",
        "ShowHideDisplay 1 1",
        "SizeMoveDisplay 1 30 40 0 0",
        "ActivateDisplay 1 1",
    };
    EXPECT_EQ(Trace(), expected);
}

struct scalecase {
    const char *name;
    uint32_t caps;
    const char *blit;
};

class DisplayAdapterScaling : public DisplayAdapterTest, public ::testing::WithParamInterface<scalecase> {};

// A 64x32 picture shown at 128x64: an adapter that scales gets the picture and the size, any other
// the picture scaled already.
TEST_P(DisplayAdapterScaling, TheBlitArrivesAsTheAdapterAsks) {
    Install(GetParam().caps);
    ASSERT_EQ(Create(1, {{"width", 64},
                         {"height", 32},
                         {"color", 0x102030},
                         {"scalemode", 1},
                         {"scalewidth", 128},
                         {"scaleheight", 64}}),
              0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    EXPECT_EQ(LastBlit(), GetParam().blit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayAdapterScaling,
    ::testing::Values(
        scalecase{"PreScaled", 0,
                  "BltBitMap 1 0,0 0,0 128x64 scaled 0x0 flags 0x20 first 102030 attrs 2 64x32"},
        scalecase{"AdapterScales", ADAPTERCAP_SCALES,
                  "BltBitMap 1 0,0 0,0 64x32 scaled 128x64 flags 0 first 102030 attrs 2 64x32"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DisplayAdapterTest, PointersGoThroughTheAdapterWhileTheWindowIsOpen) {
    displayarrayinfo *d = OpenDisplay1(0);
    heard satellite;
    satellitetaginfo tags[] = {{9, 0, 1}, {0, 0, 0}}; // pointer messages
    ASSERT_NE(AttachDisplaySatellite(ksidinfo{1, nullptr}, Listen, &satellite, tags, 0), nullptr);
    const uint32_t argb[4] = {0xFF112233u, 0, 0, 0};
    void *pointer = nullptr;
    int32_t width = 20, height = 2;
    ASSERT_EQ(CreateDisplayPointer(argb, nullptr, 1, 0, &pointer, &width, &height), 0);
    EXPECT_NE(pointer, nullptr);
    EXPECT_EQ(width, 16); // the adapter's answer
    SetDisplayPointer(d, pointer, 2);
    ShowHideDisplayPointer(d, 0);
    MoveDisplayPointer(d, 5, 6);
    int32_t x = 0, y = 0;
    GetDisplayMousePos(d, &x, &y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 34);
    EXPECT_EQ(GetDisplayQualifiers(d), 1u);
    // Closed: nothing reaches the adapter, and the pointer is where it was last seen.
    ASSERT_EQ(WithId("CloseDisplay", 1), 0);
    MoveDisplayPointer(d, 7, 8);
    GetDisplayMousePos(d, &x, &y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(GetDisplayQualifiers(d), 1u);
    FreeDisplayPointer(pointer);
    const std::vector<std::string> expected = {
        "CreatePointer ff112233 1,0 20x2",
        "SetPointer 1 2 1",
        "ShowHidePointer 1 1",
        "ShowHidePointer 1 0",
        "MovePointer 1 5 6",
        "GetMousePos 1",
        "GetQualifiers 1",
        "CloseDisplay 1",
        "FreePointer 1",
    };
    EXPECT_EQ(Trace(), expected);
    const std::vector<std::string> messages = {"7:1", "6:2", "7:0", "8:5"};
    EXPECT_EQ(satellite.messages, messages);
}

TEST_F(DisplayAdapterTest, APointerTheAdapterRefusesIsAnError) {
    Install(0);
    setenv("KSPADAPTER_REFUSE", "CreatePointer", 1);
    const uint32_t argb[1] = {0xFF000000u};
    void *pointer = &pointer;
    int32_t width = 1, height = 1;
    EXPECT_EQ(CreateDisplayPointer(argb, nullptr, 0, 0, &pointer, &width, &height), ERR_POINTERIMG);
    EXPECT_EQ(pointer, nullptr);
    // An adapter takes pixels only: a second source is refused before it is asked.
    EXPECT_EQ(CreateDisplayPointer(argb, argb, 0, 0, &pointer, &width, &height), ERR_POINTERIMG);
    EXPECT_EQ(Trace(), std::vector<std::string>{"CreatePointer ff000000 0,0 1x1"});
}

struct drawcase {
    const char *name;
    uint32_t caps;
    bool hidden;         // the window is minimised (its handle lives on)
    bool reachesadapter; // the drawing reaches the adapter
};

class DisplayAdapterDrawing : public DisplayAdapterTest, public ::testing::WithParamInterface<drawcase> {};

// Drawing straight onto the window reaches an open window, and a minimised one only when the adapter
// draws into closed windows; the satellites hear of it in every case.
TEST_P(DisplayAdapterDrawing, ReachesTheWindowAsTheAdapterAllows) {
    displayarrayinfo *d = OpenDisplay1(GetParam().caps);
    heard satellite;
    ASSERT_NE(AttachDisplaySatellite(ksidinfo{1, nullptr}, Listen, &satellite, nullptr, 0), nullptr);
    if (GetParam().hidden) {
        ASSERT_EQ(Call("HideDisplay"), 0);
        ClearTrace();
    }
    FillDisplayRect(d, 1, 2, 3, 4, 0x123456);
    WriteDisplayPixel(d, 5, 6, 0xABCDEF);
    DrawDisplayLine(d, 0, 1, 20, 21, 0x00FF00);
    ClearDisplay(d, 0x010203);
    std::vector<std::string> expected;
    if (GetParam().reachesadapter)
        expected = {"RectFill 1 1 2 3 4 00123456", "WritePixel 1 5 6 00abcdef", "Line 1 0 1 20 21 0000ff00"};
    expected.push_back("Cls 1 00010203"); // clearing needs only the handle
    EXPECT_EQ(Trace(), expected);
    const std::vector<std::string> messages = {"1:1", "3:5", "2:0"};
    EXPECT_EQ(satellite.messages, messages);
}

INSTANTIATE_TEST_SUITE_P(Table, DisplayAdapterDrawing,
                         ::testing::Values(drawcase{"Open", 0, false, true},
                                           drawcase{"MinimisedWithoutClosedDrawing", 0, true, false},
                                           drawcase{"MinimisedWithClosedDrawing", ADAPTERCAP_DRAWCLOSED, true,
                                                    true}),
                         [](const auto &info) { return std::string(info.param.name); });

// What the fake graphics library reports as the script's pointer.
struct scriptpointer {
    int hidden;
    void *handle;
    int kind;
} g_script;
int FakeScriptPointer(const displayarrayinfo *, void **handle, int *kind) {
    if (g_script.handle || g_script.kind) *handle = g_script.handle, *kind = g_script.kind;
    return g_script.hidden;
}

struct reopencase {
    const char *name;
    scriptpointer script;
    bool linked, image;
    std::vector<std::string> pointer; // the pointer operations of the reopening
};
class DisplayAdapterReopen : public DisplayAdapterTest, public ::testing::WithParamInterface<reopencase> {};

// A reopened window gets the pointer the script chose: hidden, its image, the busy pointer, or the
// default arrow untouched. The reopened window is the adapter's second.
TEST_P(DisplayAdapterReopen, RestoresTheScriptsPointer) {
    const reopencase &c = GetParam();
    OpenDisplay1(0);
    const uint32_t argb[4] = {0xFF112233u, 0, 0, 0};
    void *image = nullptr;
    int32_t width = 2, height = 2;
    if (c.image) {
        ASSERT_EQ(CreateDisplayPointer(argb, nullptr, 0, 0, &image, &width, &height), 0);
    }
    g_script = c.script;
    if (c.image) g_script.handle = image;
    SetScriptPointerLink(c.linked ? FakeScriptPointer : nullptr);
    ASSERT_EQ(WithId("CloseDisplay", 1), 0);
    ClearTrace();
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    SetScriptPointerLink(nullptr);
    if (image) FreeDisplayPointer(image);
    std::vector<std::string> pointer;
    for (const std::string &line : Trace())
        if (line.rfind("SetPointer", 0) == 0 || line.rfind("ShowHidePointer", 0) == 0)
            pointer.push_back(line);
    EXPECT_EQ(pointer, c.pointer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayAdapterReopen,
    ::testing::Values(
        reopencase{"Unlinked", {1, nullptr, 0}, false, false, {}},
        reopencase{"NoneChosen", {0, nullptr, 0}, true, false, {}},
        reopencase{"Hidden", {1, nullptr, 0}, true, false, {"ShowHidePointer 2 0"}},
        reopencase{"Busy", {0, nullptr, 1}, true, false, {"SetPointer 2 1 0", "ShowHidePointer 2 1"}},
        reopencase{"Image", {0, nullptr, 2}, true, true, {"SetPointer 2 2 1", "ShowHidePointer 2 1"}}),
    [](const auto &info) { return std::string(info.param.name); });

int ChunkResult(vmstateinfo *) { return 7; }

TEST_F(DisplayAdapterTest, SleepVerticalWaitAndTheMainLoopGoThroughTheAdapterThatOffersThem) {
    displayarrayinfo *d = OpenDisplay1(ADAPTERCAP_SLEEP | ADAPTERCAP_VWAIT);
    EXPECT_EQ(DisplaySleep(L, 25), 0);
    WaitDisplayVSync(L, d, 1);
    WaitDisplayVSync(L, d, 0);
    EXPECT_EQ(ForceAdapterEventLoop(), 1);
    EXPECT_EQ(RunMainChunkThroughAdapter(L, ChunkResult), 7);
    const std::vector<std::string> expected = {
        "Sleep 25",
        "VWait 1 flip 1",
        "VWait 1 flip 0",
        "ForceEventLoopIteration 0",
        "AdapterMainLoop 1", // handed the script state as its callback's data
        "AdapterMainLoop done 7",
    };
    EXPECT_EQ(Trace(), expected);
    // A sleep that the adapter breaks off is the script's error.
    setenv("KSPADAPTER_REFUSE", "Sleep", 1);
    EXPECT_EQ(DisplaySleep(L, 5), ERR_USERABORT);
}

TEST_F(DisplayAdapterTest, WithoutTheCapabilitiesThePlatformSleepsAndPacesFrames) {
    displayarrayinfo *d = OpenDisplay1(0);
    EXPECT_EQ(DisplaySleep(L, 1), 0);
    WaitDisplayVSync(L, d, 0);
    EXPECT_TRUE(Trace().empty());
}

// The platform's wake-up of the main loop, from any thread, asks the installed adapter for one turn
// of its event loop; once the adapter is removed the adapter is not asked any longer.
TEST_F(DisplayAdapterTest, TheMainLoopsWakeUpAsksTheAdapterForATurnOfItsLoop) {
    Install(0);
    ClearTrace();
    ksos_WakeMainLoop();
    std::thread(ksos_WakeMainLoop).join();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"ForceEventLoopIteration 0", "ForceEventLoopIteration 0"}));
    ASSERT_EQ(InstallDisplayAdapter(nullptr, 0, nullptr), 0);
    ClearTrace();
    std::thread(ksos_WakeMainLoop).join();
    EXPECT_TRUE(Trace().empty());
}

// A screen grab through the adapter that offers it: the adapter's pixels become an RGB bitmap of
// the rectangle and its buffer goes back to it; a grab it refuses is ERR_GRABSCREEN;
// without the capability the adapter is not asked.
TEST_F(DisplayAdapterTest, ScreenGrabsGoThroughTheAdapterThatOffersThem) {
    displayarrayinfo *d = OpenDisplay1(ADAPTERCAP_GRABSCREEN);
    bitmapinfo *grab = nullptr;
    ASSERT_EQ(GrabDisplayPixels(d, 10, 20, 3, 2, &grab), 0);
    ASSERT_NE(grab, nullptr);
    EXPECT_EQ(grab->width, 3u);
    EXPECT_EQ(grab->height, 2u);
    bitmaplockinfo lock{};
    ASSERT_NE(LockBitmapPixels(grab, LOCKF_READONLY, &lock), 0u);
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(ReadLockedPixel(&lock, i, j), uint32_t(10 + i) << 12 | uint32_t(20 + j))
                << i << "," << j;
    UnlockBitmapPixels(&lock);
    DeleteRGBBitmap(grab);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"GrabScreenPixels 1 10,20 3x2", "FreeGrabScreenPixels 1"}));

    ClearTrace();
    setenv("KSPADAPTER_REFUSE", "GrabScreenPixels", 1);
    EXPECT_EQ(GrabDisplayPixels(d, 0, 0, 4, 4, &grab), ERR_GRABSCREEN);
    EXPECT_EQ(grab, nullptr);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"GrabScreenPixels 1 0,0 4x4"}));
    // An empty rectangle is refused before anyone is asked.
    ClearTrace();
    EXPECT_EQ(GrabDisplayPixels(d, 0, 0, 0, 4, &grab), ERR_WRONGUSAGE);
    EXPECT_TRUE(Trace().empty());
}

TEST_F(DisplayAdapterTest, WithoutTheGrabCapabilityThePlatformGrabs) {
    displayarrayinfo *d = OpenDisplay1(0);
    bitmapinfo *grab = nullptr;
    // The platform's answer depends on the display server here; the adapter is not asked.
    if (GrabDisplayPixels(d, 0, 0, 2, 2, &grab) == 0) DeleteRGBBitmap(grab);
    EXPECT_TRUE(Trace().empty());
}

// The event loop pumps and waits through the adapter, with the reason of each caller; the pump's
// user abort sets the flag and ends the loop, the wait's error is the loop's.
TEST_F(DisplayAdapterTest, TheEventLoopPumpsAndWaitsThroughTheAdapter) {
    Install(0);
    int code = -1;
    EXPECT_EQ(PollEvents(L, EVREASON_BLOCKING, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(WaitForEvents(L, 1), 0);
    EXPECT_EQ(CheckEventRun(L, EVLOOP_ALL), 0);
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{"HandleEvents 2", "WaitEvents 1 scratch 0", "HandleEvents 4"}));

    ClearTrace();
    setenv("KSPADAPTER_REFUSE", "HandleEvents", 1);
    EXPECT_EQ(WaitEventRun(L), 0);
    EXPECT_EQ(vm_GetUserAbort(), 1);
    vm_SetUserAbort(0);
    EXPECT_EQ(PollEvents(L, EVREASON_LINEHOOK, &code), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(vm_GetUserAbort(), 1);
    vm_SetUserAbort(0);
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{"WaitEvents 0 scratch 0", "HandleEvents 8", "HandleEvents 1"}));

    setenv("KSPADAPTER_REFUSE", "WaitEvents", 1);
    EXPECT_EQ(WaitEventRun(L), ERR_WINDOW);
}

// Without an adapter, and once it is gone, the platform pumps and waits: the adapter hears nothing.
TEST_F(DisplayAdapterTest, WithoutTheAdapterThePlatformPumpsAndWaits) {
    Install(0);
    ASSERT_EQ(InstallDisplayAdapter(nullptr, 0, nullptr), 0);
    int code = -1;
    EXPECT_EQ(PollEvents(L, EVREASON_BLOCKING, &code), 0);
    EXPECT_EQ(CheckEventRun(L, EVLOOP_ALL), 0);
    Install(0);
    FreeDisplayBridge();
    EXPECT_EQ(PollEvents(L, EVREASON_CHECKEVENT, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(Trace().empty());
}

TEST_F(DisplayAdapterTest, MonitorsAndScreenModesComeFromTheAdapter) {
    Install(ADAPTERCAP_MONITORS);
    EXPECT_EQ(CountMonitors(), 2);
    ksos_monitorinfo m{};
    ASSERT_EQ(GetMonitorRect(1, &m), 0);
    EXPECT_EQ(m.x, 1920);
    EXPECT_EQ(m.width, 1280);
    EXPECT_EQ(m.height, 1024);
    EXPECT_EQ(GetMonitorRect(2, &m), ERR_GETMONITORINFO);
    // Opening on the second monitor centres the window there (frame 2 + 2 wide, 20 + 2 high).
    ASSERT_EQ(Create(1, {{"width", 64}, {"height", 32}, {"monitor", 2}}), 0);
    std::vector<screenmodeinfo> modes;
    ASSERT_EQ(GetMonitorDisplayModes(Display(1), &modes), 0);
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_EQ(modes[0].width, 800);
    EXPECT_EQ(modes[1].width, 1024);
    EXPECT_EQ(modes[1].height, 600);
    EXPECT_EQ(modes[2].height, 768);
    ClearTrace();
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    EXPECT_EQ(Display(1)->x, 1920 + (1280 - 68) / 2);
    EXPECT_EQ(TraceFrom("OpenDisplay").front(),
              "OpenDisplay Kestrelle " + std::to_string(1920 + (1280 - 68) / 2) + " " +
                  std::to_string((1024 - 54) / 2) + " 64 32 0 64x32 monitor 1");
    // Every report is given back as it was handed out.
    for (const std::string &line : Trace())
        EXPECT_TRUE(line.rfind("FreeMonitorInfo", 0) != 0 || line.back() == '1') << line;
}

TEST_F(DisplayAdapterTest, WhenTheAdapterRefusesMonitorsNoDisplayOpens) {
    Install(ADAPTERCAP_MONITORS);
    ASSERT_EQ(Create(1, {{"width", 64}, {"height", 32}}), 0);
    setenv("KSPADAPTER_REFUSE", "GetMonitorInfo1", 1);
    std::vector<screenmodeinfo> modes;
    EXPECT_EQ(GetMonitorDisplayModes(Display(1), &modes), ERR_GETMONITORINFO); // the adapter's error
    setenv("KSPADAPTER_REFUSE", "GetMonitorInfo0", 1);
    EXPECT_EQ(CountMonitors(), 0);
    EXPECT_EQ(WithId("OpenDisplay", 1), ERR_GETMONITORINFO);
    EXPECT_EQ(Display(1)->state, DISPSTATE_CLOSED);
    EXPECT_TRUE(TraceFrom("OpenDisplay").empty());
}

TEST_F(DisplayAdapterTest, AWindowTheAdapterRefusesToOpenOrCloseStaysAsItWas) {
    Install(0);
    ASSERT_EQ(Create(1, {{"width", 64}, {"height", 32}}), 0);
    setenv("KSPADAPTER_REFUSE", "OpenDisplay", 1);
    EXPECT_EQ(WithId("OpenDisplay", 1), ERR_WINDOW);
    EXPECT_EQ(Display(1)->state, DISPSTATE_CLOSED);
    setenv("KSPADAPTER_REFUSE", "CloseDisplay", 1);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    EXPECT_EQ(WithId("CloseDisplay", 1), ERR_WINDOW);
    EXPECT_EQ(Display(1)->state, DISPSTATE_OPEN);
    EXPECT_NE(Display(1)->adapterwindow, nullptr);
    unsetenv("KSPADAPTER_REFUSE");
}

TEST_F(DisplayAdapterTest, SettingTheAdapterAfterStartUpFails) {
    ASSERT_EQ(RequirePluginProtected(L, "kspadapter", 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{"SetDisplayAdapter 1518"});
    EXPECT_EQ(HasDisplayAdapter(), 0);
    plugindescinfo plain{};
    EXPECT_EQ(SetDisplayAdapter(&plain, 0, nullptr), ERR_WRONGUSAGE); // not a display adapter
}

TEST_F(DisplayAdapterTest, HandlesThatNoDisplayHasAreRefused) {
    Install(0);
    int dummy = 0;
    plugintaginfo tags[] = {{1, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(GetDisplayAttrsForPlugin(&dummy, tags), -1);
    EXPECT_EQ(RefreshDisplayByHandle(&dummy), ERR_FINDDISPLAY);
    EXPECT_EQ(GetErrorNumber(), 0);
}

} // namespace
