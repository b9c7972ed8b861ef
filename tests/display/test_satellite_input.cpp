// What satellites feed back into their display, which displays get satellites at all, and what
// plugins read of a display.
#include "bgpic_fixture.h"
#include "core/events/dispatch.h"
#include "core/events/eventqueue.h"
#include "display/displaybridge.h"
#include "display/displayplugin.h"
#include "display/satelliteinput.h"

#include <cstring>
#include <vector>

namespace {

// For satellites whose messages do not matter to the test; attaching still needs a callback.
void Ignore(dispsatelliteinfo *, uint32_t, void *, void *) {}

// userdata must be a vector of uint32_t that lives at least until its satellite is detached.
void Record(dispsatelliteinfo *, uint32_t message, void *, void *userdata) {
    static_cast<std::vector<uint32_t> *>(userdata)->push_back(message);
}

// Starts with an empty event queue on top of the background picture fixture, so the events a test
// finds are the ones it caused.
class SatelliteTest : public BGPicTest {
protected:
    void SetUp() override {
        BGPicTest::SetUp();
        ASSERT_EQ(InitEventQueue(), 0);
        DropOSEvents(nullptr, 0xFFFFFFFFu, 1);
    }
    void TearDown() override {
        // Queued events point to their display, so they are dropped before the base class tears
        // its part down.
        DropOSEvents(nullptr, 0xFFFFFFFFu, 1);
        BGPicTest::TearDown();
    }
    // Events queued since the last call (dropped afterwards).
    std::vector<oseventcopyinfo> TakeEvents() {
        std::vector<oseventcopyinfo> out;
        LockOSEventQueue();
        oseventcopyinfo copy{};
        // Peeking leaves the events in place, so the index walks the queue until no event is left
        // at n. The lock keeps the positions steady meanwhile. A payload pointer in a returned
        // copy must not be followed, since the drop below frees what the queue owned.
        for (uint32_t n = 0; PeekOSEvent(nullptr, n, &copy, 0); n++) out.push_back(copy);
        UnlockOSEventQueue();
        DropOSEvents(nullptr, 0xFFFFFFFFu, 1);
        return out;
    }
};

struct inputcase {
    const char *label;
    int32_t kind;
    // The meaning depends on kind. Kinds 5 and 8 hold a key code, a pressed state and, for 5,
    // qualifiers; 1 and 4 hold x, y and a button state or wheel direction; 6 holds a character
    // code.
    uint32_t record[3];
    uint32_t eventtype; // 0: no event
    uint32_t qualifiers;
    int key, raw; // the key state expected set (-1: none)
};

class SatelliteInput : public SatelliteTest, public ::testing::WithParamInterface<inputcase> {};

// Checks each kind of input twice over: the event it queues and the state it leaves in the
// display.
TEST_P(SatelliteInput, ChangesTheInputStateAndPostsItsEvent) {
    const inputcase &c = GetParam();
    ASSERT_EQ(Create(1), 0);
    displayarrayinfo *d = Display(1);
    dispsatelliteinfo *s = AttachDisplaySatellite(ksidinfo{1, nullptr}, Ignore, nullptr, nullptr, 0);
    ASSERT_NE(s, nullptr);
    // A known start value: a row that expects 0x40 says that the input must not touch the
    // qualifiers.
    d->lastqualifiers = 0x40;
    PostSatelliteInput(s, c.kind, c.record);
    const std::vector<oseventcopyinfo> events = TakeEvents();
    if (c.eventtype) {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, c.eventtype);
        EXPECT_EQ(events[0].display, d);
    } else {
        EXPECT_TRUE(events.empty());
    }
    EXPECT_EQ(d->lastqualifiers, c.qualifiers);
    for (uint32_t k = 0; k < KS_NUM_KEYCODES; k++) {
        // For -1 the cast gives 0xFFFFFFFF, which no k reaches, so each key is then expected to be
        // up.
        EXPECT_EQ(d->input->keys[k].load(), k == uint32_t(c.key) ? 1 : 0) << k;
        EXPECT_EQ(d->input->rawkeys[k].load(), k == uint32_t(c.raw) ? 1 : 0) << k;
    }
    DetachDisplaySatellite(s);
    // A satellite that no display holds is ignored.
    PostSatelliteInput(s, c.kind, c.record);
    EXPECT_TRUE(TakeEvents().empty());
}

// Key 0 updates the qualifiers without an event, but a code beyond the table drops the whole
// record, qualifiers included. 313 is the last code taken and 314 the first refused. A move
// changes state and queues nothing. The labels become test names, so they must be unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, SatelliteInput,
    ::testing::Values(inputcase{"KeyZeroSetsQualifiersOnly", 5, {0, 1, 0x3}, 0, 0x3, -1, -1},
                      inputcase{"KeyOutsideTheTableIsDropped", 5, {700, 1, 0x5}, 0, 0x40, -1, -1},
                      inputcase{"LastKeyCodeIsTaken", 5, {313, 1, 0x1}, OSEV_KEY, 0x1, 313, -1},
                      inputcase{"Key", 5, {65, 1, 0x1}, OSEV_KEY, 0x1, 65, -1},
                      inputcase{"RawKeyOutsideTheTableIsDropped", 8, {314, 1, 0}, 0, 0x40, -1, -1},
                      inputcase{"RawKey", 8, {66, 1, 0}, OSEV_RAWKEY, 0x40, -1, 66},
                      inputcase{"LeftButton", 1, {10, 20, 1}, OSEV_LEFTMOUSE, 0x40, -1, -1},
                      inputcase{"WheelDown", 4, {3, 4, 1}, OSEV_WHEELDOWN, 0x40, -1, -1},
                      inputcase{"WheelUp", 4, {3, 4, 0}, OSEV_WHEELUP, 0x40, -1, -1},
                      inputcase{"Character", 6, {228, 0, 0}, OSEV_CHARACTER, 0x40, -1, -1},
                      inputcase{"Move", 0, {7, 8, 0}, 0, 0x40, -1, -1},
                      inputcase{"UnknownKind", 9, {1, 1, 1}, 0, 0x40, -1, -1}),
    [](const auto &info) { return info.param.label; });

TEST_F(SatelliteTest, PointerAndButtonInputMoveThePointer) {
    ASSERT_EQ(Create(1), 0);
    displayarrayinfo *d = Display(1);
    dispsatelliteinfo *s = AttachDisplaySatellite(ksidinfo{1, nullptr}, Ignore, nullptr, nullptr, 0);
    const uint32_t press[3] = {10, 20, 1};
    // A button record carries the position too, so a press moves the pointer without a separate
    // move record.
    PostSatelliteInput(s, 1, press);
    EXPECT_EQ(d->lastmousex, 10);
    EXPECT_EQ(d->lastmousey, 20);
    EXPECT_EQ(d->input->leftbutton.load(), 1u);
    const uint32_t move[2] = {30, 40};
    PostSatelliteInput(s, 0, move);
    EXPECT_EQ(d->lastmousex, 30);
    EXPECT_EQ(d->input->mousemoved.load(), 1u);
    TakeEvents();
    DetachDisplaySatellite(s);
}

TEST_F(SatelliteTest, ADroppedListIsCopiedForTheQueue) {
    ASSERT_EQ(Create(1), 0);
    dispsatelliteinfo *s = AttachDisplaySatellite(ksidinfo{1, nullptr}, Ignore, nullptr, nullptr, 0);
    static const char list[] = "/tmp/a\0/tmp/bb\0";
    uint32_t record[4] = {5, 6, 0, 0};
    const auto pointer = uint64_t(uintptr_t(list));
    // The list's address fills words 2 and 3 behind x and y. memcpy avoids a 64-bit store through
    // a uint32_t array, which may not be aligned for it.
    std::memcpy(&record[2], &pointer, sizeof pointer);
    PostSatelliteInput(s, 7, record);
    const std::vector<oseventcopyinfo> events = TakeEvents(); // the queue frees its copy
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, uint32_t(OSEV_DROPFILES));
    // The addresses alone are compared, because the payload has already been freed with its event.
    EXPECT_NE(events[0].payload, static_cast<const void *>(list));
    DetachDisplaySatellite(s);
}

TEST_F(SatelliteTest, ADisplayShowingTransparencyGetsNoSatellite) {
    ASSERT_EQ(Create(1), 0);
    ASSERT_NE(MakeHalfAlphaBGPic(7, 0x112233), nullptr);
    // DisplayBGPic is given just a picture id, so display 1 has to be the current one before the
    // call.
    SetCurrentDisplay(Display(1));
    ASSERT_EQ(WithId("DisplayBGPic", 7), 0);
    EXPECT_EQ(AttachDisplaySatellite(ksidinfo{1, nullptr}, Ignore, nullptr, nullptr, 0), nullptr);
}

TEST_F(SatelliteTest, PointerMessagesOnlyWhenAskedFor) {
    ASSERT_EQ(Create(1), 0);
    displayarrayinfo *d = Display(1);
    std::vector<uint32_t> without, with;
    // Tag 9 with 0 or 1 switches pointer messages off or on, and a zero tag ends the list. Both
    // satellites hang on the same display, so one notification tests both.
    satellitetaginfo off[] = {{9, 0, 0}, {0, 0, 0}}, on[] = {{9, 0, 1}, {0, 0, 0}};
    dispsatelliteinfo *a = AttachDisplaySatellite(ksidinfo{1, nullptr}, Record, &without, off, 0);
    dispsatelliteinfo *b = AttachDisplaySatellite(ksidinfo{1, nullptr}, Record, &with, on, 0);
    uint32_t show = 1;
    NotifyDisplaySatellites(d, SATMSG_SHOWPOINTER, &show);
    EXPECT_TRUE(without.empty());
    EXPECT_EQ(with, std::vector<uint32_t>{SATMSG_SHOWPOINTER});
    DetachDisplaySatellite(a);
    DetachDisplaySatellite(b);
}

TEST_F(SatelliteTest, PluginsReadTheAttributesTheyAskFor) {
    ASSERT_EQ(CreateBGPic(3, 120, 90), 0);
    ASSERT_EQ(Create(1), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    ASSERT_EQ(WithId("DisplayBGPic", 3), 0);
    displayarrayinfo *d = Display(1);
    int32_t width = 0, height = 0, other = -5;
    // Each entry carries the address the attribute is written to: 3 is the width and 4 the height.
    // The unknown 99 is skipped, keeps its -5 and is not counted, hence the result 2.
    plugintaginfo tags[] = {{3, 0, uint64_t(uintptr_t(&width))},
                            {4, 0, uint64_t(uintptr_t(&height))},
                            {99, 0, uint64_t(uintptr_t(&other))},
                            {0, 0, 0}};
    void *handle = DisplayWindowHandle(d);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(GetDisplayAttrsForPlugin(handle, tags), 2);
    EXPECT_EQ(width, 120);
    EXPECT_EQ(height, 90);
    EXPECT_EQ(other, -5);
    int32_t unused = 0;
    plugintaginfo one[] = {{3, 0, uint64_t(uintptr_t(&unused))}, {0, 0, 0}};
    // An address that is no display's window handle gives -1, which differs from 0 attributes
    // found.
    EXPECT_EQ(GetDisplayAttrsForPlugin(&unused, one), -1);
}

} // namespace
