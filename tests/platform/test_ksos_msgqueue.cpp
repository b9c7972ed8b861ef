// The message queue from other threads to the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/os/ksos.h"

namespace {

std::atomic<int> g_wakes{0};
void CountWake() { g_wakes++; }

class MessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ksos_InitMessageQueue(), 0); }
    void TearDown() override {
        ksos_FreeMessageQueue();
        ksos_SetWakeMainLoopHandler(nullptr);
    }
};

TEST_F(MessageQueueTest, ValuesFollowThePostersFigures) {
    struct Case {
        uint32_t type, a, b, c;
        uint32_t value1, value2;
    };
    const Case cases[] = {
        {KSOS_MSG_SAMPLEEND, 1000, 3, 250, 2250, 3}, // the start offset counts for ended samples
        {KSOS_MSG_SAMPLELOOP, 1000, 3, 250, 2000, 3},
        {KSOS_MSG_VIDEOEND, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases)
        ksos_PostMessage(c.type, ksidinfo{static_cast<int32_t>(c.type), nullptr}, c.a, c.b, c.c, 0);
    for (const Case &c : cases) {
        uint32_t type = 0, value1 = 0, value2 = 0;
        ksidinfo id{};
        ASSERT_EQ(ksos_GetMessage(&type, &id, &value1, &value2), 1);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(id.number, static_cast<int32_t>(c.type));
        EXPECT_EQ(value1, c.value1);
        EXPECT_EQ(value2, c.value2);
    }
    // Empty: 0 and the out-parameters untouched.
    uint32_t type = 77, value1 = 78, value2 = 79;
    ksidinfo id = {80, &type};
    EXPECT_EQ(ksos_GetMessage(&type, &id, &value1, &value2), 0);
    EXPECT_EQ(type, 77u);
    EXPECT_EQ(value1, 78u);
    EXPECT_EQ(value2, 79u);
    EXPECT_EQ(id.number, 80);
    EXPECT_EQ(id.handle, &type);
}

TEST_F(MessageQueueTest, WakesOnlyWhenAsked) {
    ksos_SetWakeMainLoopHandler(CountWake);
    int before = g_wakes;
    ksos_PostMessage(KSOS_MSG_MUSICEND, ksidinfo{1, nullptr}, 0, 0, 0, 0);
    EXPECT_EQ(g_wakes, before);
    ksos_PostMessage(KSOS_MSG_MUSICEND, ksidinfo{1, nullptr}, 0, 0, 0, 1);
    EXPECT_EQ(g_wakes, before + 1);
}

// Four threads post while the main thread takes: nothing is lost and each thread's messages come
// out in the order it posted them.
TEST_F(MessageQueueTest, ConcurrentPostersKeepTheirOrder) {
    constexpr int kThreads = 4;
    constexpr uint32_t kPerThread = 20000;
    std::atomic<int> ready{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; t++) {
        posters.emplace_back([t, &ready] {
            ready++;
            while (ready < kThreads) std::this_thread::yield();
            // value1 = (b - 1) * a = the sequence number.
            for (uint32_t seq = 0; seq < kPerThread; seq++)
                ksos_PostMessage(KSOS_MSG_VIDEOEND, ksidinfo{t, nullptr}, 1, seq + 1, 0, seq % 64 == 0);
        });
    }
    uint32_t next[kThreads] = {};
    uint32_t received = 0;
    bool ordered = true;
    auto drain = [&] {
        uint32_t type, value1, value2;
        ksidinfo id;
        while (ksos_GetMessage(&type, &id, &value1, &value2)) {
            if (id.number < 0 || id.number >= kThreads || value1 != next[id.number]) {
                ordered = false;
            } else {
                next[id.number]++;
            }
            received++;
        }
    };
    while (received < kThreads * kPerThread && ordered) {
        drain();
        std::this_thread::yield();
    }
    for (std::thread &poster : posters) poster.join();
    drain();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received, kThreads * kPerThread);
    for (uint32_t n : next) EXPECT_EQ(n, kPerThread);
}

// Owned blocks (types 12 to 15) are freed with the queue; a program record (type 10) is not: the
// leak and bad-free checks of the sanitizer build watch both.
TEST(MessageQueueFree, FreesOwnedBlocksOnly) {
    ASSERT_EQ(ksos_InitMessageQueue(), 0);
    int programrecord = 0;
    ksos_PostMessage(KSOS_MSG_RUNFINISHED, ksidinfo{0, &programrecord}, 0, 0, 0, 0);
    for (uint32_t type = KSOS_MSG_RUNOUTPUT; type <= KSOS_MSG_DIRENTRY; type++)
        ksos_PostMessage(type, ksidinfo{0, ksos_AllocMem(8, 1)}, 0, 0, 0, 0);
    ksos_FreeMessageQueue();
    // Posting after the queue is gone drops the message.
    ksos_PostMessage(KSOS_MSG_VIDEOEND, ksidinfo{1, nullptr}, 0, 0, 0, 0);
    uint32_t type, value1, value2;
    ksidinfo id;
    EXPECT_EQ(ksos_GetMessage(&type, &id, &value1, &value2), 0);
}

} // namespace
