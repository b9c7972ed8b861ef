// The platform event queue: posting, the merge of size changes, expiry, dropping and peeking.
#include "core/events/eventqueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Stand-ins for two display records; the queue only compares their addresses.
int g_displayA, g_displayB;
displayarrayinfo *const A = reinterpret_cast<displayarrayinfo *>(&g_displayA);
displayarrayinfo *const B = reinterpret_cast<displayarrayinfo *>(&g_displayB);

// A non-zero answer makes PostOSEvent turn away a size change for that display, so with this hook
// installed A is refused and B still gets through.
int SuppressForA(displayarrayinfo *display) { return display == A; }

// Each test starts with a freshly opened, empty queue. The expiry age and the links are set
// through free functions and would carry over into the next test, so TearDown puts both back. It
// also closes the queue a second time after a test that closed it itself, so CloseEventQueue has
// to accept a closed queue.
class EventQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(InitEventQueue(), 0); }
    void TearDown() override {
        CloseEventQueue(nullptr);
        SetEventExpiryAge(KS_EVENT_EXPIRY_DEFAULT);
        SetEventQueueLinks(nullptr);
    }
    // (type, display) of every queued entry.
    std::vector<std::pair<uint32_t, displayarrayinfo *>> Entries() {
        // The pairs are copied while the lock is held, so callers can compare them after other
        // threads or later calls change the list. It takes the lock itself, and the tests call it
        // only after releasing theirs.
        std::vector<std::pair<uint32_t, displayarrayinfo *>> entries;
        LockOSEventQueue();
        for (oseventinfo *e = OSEventQueueHead(); e; e = e->next) entries.emplace_back(e->type, e->display);
        UnlockOSEventQueue();
        return entries;
    }
};

using EntryList = std::vector<std::pair<uint32_t, displayarrayinfo *>>;

TEST_F(EventQueueTest, OnlyTheNewestSizeChangeOfADisplayStays) {
    // The second post marks the first entry superseded and the fourth marks the second. Marked
    // entries keep their place, so four posts leave four entries, and B's is untouched.
    for (displayarrayinfo *d : {A, A, B, A}) ASSERT_EQ(PostOSEvent(d, OSEV_SIZEWINDOW, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(
        Entries(),
        (EntryList{{OSEV_SUPERSEDED, A}, {OSEV_SUPERSEDED, A}, {OSEV_SIZEWINDOW, B}, {OSEV_SIZEWINDOW, A}}));
}

TEST_F(EventQueueTest, ScaledWindowReportsNoSizeChange) {
    ASSERT_EQ(PostOSEvent(A, OSEV_SIZEWINDOW, 0, 0, 0, nullptr), 1);
    eventqueuelinks links = {SuppressForA};
    SetEventQueueLinks(&links);
    // A refused post must not supersede either: the entry queued for A before the hook was
    // installed keeps its type.
    EXPECT_EQ(PostOSEvent(A, OSEV_SIZEWINDOW, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(PostOSEvent(B, OSEV_SIZEWINDOW, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(Entries(), (EntryList{{OSEV_SIZEWINDOW, A}, {OSEV_SIZEWINDOW, B}}));
}

// Only the leading run of old entries goes; an old entry behind a young one stays.
TEST_F(EventQueueTest, ExpiryDropsTheLeadingRunOnly) {
    for (uint32_t type : {OSEV_KEY, OSEV_CLOSEWINDOW, OSEV_MOVEWINDOW, OSEV_HOTKEY, OSEV_TOUCH})
        ASSERT_EQ(PostOSEvent(A, type, 0, 0, 0, ksos_AllocMem(16, 1)), 1);
    // Ages: 61 s, 60.5 s, 1 s, 120 s, 0 s.
    const uint32_t agesms[] = {61000, 60500, 1000, 120000, 0};
    LockOSEventQueue();
    int i = 0;
    for (oseventinfo *e = OSEventQueueHead(); e; e = e->next, i++) {
        // Moves the post time back by the age, split into seconds and microseconds: 60500 ms
        // becomes 60 s and 500000 us.
        ksos_timeval age = {agesms[i] / 1000, agesms[i] % 1000 * 1000};
        ksos_SubTime(&e->posted, &age);
    }
    UnlockOSEventQueue();

    SetEventExpiryAge(KS_EVENT_EXPIRY_OFF);
    ExpireOSEvents(nullptr);
    EXPECT_EQ(Entries().size(), 5u);

    SetEventExpiryAge(KS_EVENT_EXPIRY_DEFAULT);
    // The walk drops 61 s and 60.5 s and stops at 1 s, so the 120 s entry behind it survives. This
    // needs a default age between 1 s and 60.5 s.
    ExpireOSEvents(nullptr);
    EXPECT_EQ(Entries(), (EntryList{{OSEV_MOVEWINDOW, A}, {OSEV_HOTKEY, A}, {OSEV_TOUCH, A}}));
}

TEST_F(EventQueueTest, DropAndPeek) {
    oseventcopyinfo copy{};
    copy.x = -7;
    LockOSEventQueue();
    // The result is the index plus one, which leaves 0 to mean that no entry is there.
    EXPECT_EQ(PeekOSEvent(nullptr, 0, &copy, 0), 0u);
    DropOSEvents(nullptr, 0, 0); // empty: nothing happens
    EXPECT_EQ(OSEventQueueHead(), nullptr);
    UnlockOSEventQueue();

    char *payload = static_cast<char *>(ksos_AllocMem(4, 1));
    ASSERT_EQ(PostOSEvent(A, OSEV_LEFTMOUSE, 10, 20, 1, nullptr), 1);
    // For a key the three numbers arrive as state, qualifiers and key code, not as x, y and state
    // as for the mouse button above.
    ASSERT_EQ(PostOSEvent(B, OSEV_KEY, 1, KSQUAL_LSHIFT, 275, nullptr), 1);
    ASSERT_EQ(PostOSEvent(A, OSEV_MENUSELECT, 0, 0, 1, payload), 1);
    ASSERT_EQ(PostOSEvent(nullptr, OSEV_QUIT, 0, 0, 0, nullptr), 1);

    LockOSEventQueue();
    EXPECT_EQ(PeekOSEvent(nullptr, 4, &copy, 0), 0u); // beyond the tail: copy untouched
    EXPECT_EQ(copy.x, -7);
    ASSERT_EQ(PeekOSEvent(nullptr, 0, &copy, 0), 1u);
    EXPECT_EQ(copy.display, A);
    EXPECT_EQ(copy.x, 10);
    EXPECT_EQ(copy.y, 20);
    EXPECT_EQ(copy.state, 1u);
    ASSERT_EQ(PeekOSEvent(nullptr, 1, &copy, 0), 2u);
    EXPECT_EQ(copy.type, OSEV_KEY);
    EXPECT_EQ(copy.state, 1u);
    EXPECT_EQ(copy.qualifiers, KSQUAL_LSHIFT);
    EXPECT_EQ(copy.keycode, 275u);
    EXPECT_EQ(copy.x, 10); // not a field of key events: kept
    // Taking the payload moves it to the copy.
    ASSERT_EQ(PeekOSEvent(nullptr, 2, &copy, 1), 3u);
    EXPECT_EQ(copy.payload, payload);
    EXPECT_EQ(OSEventQueueHead()->next->next->payload, nullptr);
    UnlockOSEventQueue();
    ksos_FreeMem(payload);

    DropOSEvents(nullptr, 0, 1);
    EXPECT_EQ(Entries(), (EntryList{{OSEV_KEY, B}, {OSEV_MENUSELECT, A}, {OSEV_QUIT, nullptr}}));
    // The second argument is the index of the last entry to drop, so 1 removes two entries; an
    // index past the tail, as below, empties the queue.
    DropOSEvents(nullptr, 1, 1);
    EXPECT_EQ(Entries(), (EntryList{{OSEV_QUIT, nullptr}}));
    DropOSEvents(nullptr, 0xFFFFFFFFu, 1);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(EventQueueTest, ForgottenDisplayAndClosedQueue) {
    ASSERT_EQ(PostOSEvent(A, OSEV_DROPFILES, 1, 2, 0, ksos_AllocMem(8, 1)), 1);
    ASSERT_EQ(PostOSEvent(B, OSEV_CLOSEWINDOW, 0, 0, 0, nullptr), 1);
    // The entry stays queued with a null display, so nothing in the queue points to A any more.
    ForgetDisplayEvents(A);
    EXPECT_EQ(Entries(), (EntryList{{OSEV_DROPFILES, nullptr}, {OSEV_CLOSEWINDOW, B}}));

    // Shutdown frees the waiting payloads and refuses further posts, leaving the payload with the
    // poster.
    CloseEventQueue(nullptr);
    void *payload = ksos_AllocMem(8, 1);
    EXPECT_EQ(PostOSEvent(A, OSEV_CLOSEWINDOW, 0, 0, 0, payload), 0);
    EXPECT_TRUE(Entries().empty());
    ksos_FreeMem(payload);
}

} // namespace
